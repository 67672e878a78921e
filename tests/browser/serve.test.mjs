// `ovcore serve` in Chromium: a fixture site filtered through the content
// script the server injects, the warning pages with the calls the core signs
// into them, and a hostile origin (evil.site.test) that tries every way a
// page has to change the rules or read them. Names map to
// the server as on a real machine, so origins and cookie domains are real.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, REPO } from './support/harness.mjs';

const BIN = process.env.OVCORE_BIN;
const SITE = path.join(REPO, 'tests/browser/data/serve_site');
const RULES = [
  'site.test##.ad',
  'site.test#?#.box:has(> .inner)',
  'site.test#%#window.ovcoreRan = true;',
];

// Starts the server; resolves with its process, its port and the lines it
// prints after the port (the rule changes pages made, as a host sees them).
function startServe() {
  const args = ['serve', '--site', SITE, '--warn', 'malware:bad.site.test',
    '--warn', 'phishing:worse.site.test', '--warn', 'parental:kids.site.test',
    '--parental-password', PASSWORD, '--stealth',
    `st-dnt&st-ua=${encodeURIComponent(Buffer.from(USER_AGENT).toString('base64'))}`];
  for (const rule of RULES) args.push('--rule', rule);
  const child = spawn(BIN, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (lines.length === 0 && !line.startsWith('event')) {
        resolve({ child, port: Number(line), events: lines });
        lines.push('port');
        return;
      }
      lines.push(line);
    });
    child.once('exit', (code) => reject(new Error(`ovcore serve exited with ${code}`)));
  });
}

// A request straight to the server, as a host would see it.
function get(port, host, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers: { host } }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject);
  });
}

const PASSWORD = 'open sesame & more';
const USER_AGENT = 'OvcoreTest/1.0 (stealth; ü)';
const CONTENT_SCRIPT = '/.ovcore-api?type=content-script&dmn=a.site.test&pth=%2F&js=1&css=3';

describe('ovcore serve in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  let serve;
  let browser;
  const mapped = (host) => host === 'api.ovcore.test' || host.endsWith('.site.test');

  before(async () => {
    serve = await startServe();
    browser = await launchBrowser({
      maps: [`MAP api.ovcore.test 127.0.0.1:${serve.port}`, `MAP *.site.test 127.0.0.1:${serve.port}`],
      bypass: '*.test',
    });
  });
  after(async () => {
    await browser?.close();
    if (serve) {
      const exited = new Promise((resolve) => serve.child.once('exit', resolve));
      serve.child.kill('SIGTERM');
      assert.equal(await exited, 0);
    }
  });

  async function visit(url) {
    const opened = await openPage(browser, mapped);
    await opened.page.goto(url, { waitUntil: 'load' });
    return opened;
  }

  test('a page of the site gets its content script from the server and is filtered', async () => {
    const { page, pageErrors } = await visit('http://a.site.test/');
    try {
      await page.waitForFunction(() => window.ovcoreRan === true, null, { timeout: 10000 });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('box')).display === 'none',
                                 null, { timeout: 10000 });
      assert.deepEqual(await page.evaluate(() => ['ad', 'box', 'text']
        .map((id) => getComputedStyle(document.getElementById(id)).display)), ['none', 'none', 'block']);
      // The stealth options the tag carries reach the page.
      assert.deepEqual(await page.evaluate(() => [navigator.doNotTrack, navigator.userAgent]),
                       ['1', USER_AGENT]);
      assert.deepEqual(pageErrors, []);
    } finally {
      await page.close();
    }
  });

  test('the certificate paths answer on the API host', async () => {
    const { page } = await visit('http://api.ovcore.test/cert');
    try {
      assert.ok((await page.content()).includes('<html'));
    } finally {
      await page.close();
    }
    const cer = await get(serve.port, 'api.ovcore.test', '/cert.cer');
    assert.equal(cer.status, 200);
  });

  // Opens `url` and counts its document loads (a reload is a second one).
  async function visitCounting(url) {
    const opened = await openPage(browser, mapped);
    const documents = [];
    opened.page.on('request', (request) => {
      if (request.resourceType() === 'document') documents.push(request.url());
    });
    await opened.page.goto(url, { waitUntil: 'load' });
    return { ...opened, documents };
  }

  const showsSite = (page) => page.waitForSelector('#text', { timeout: 10000 });

  test('the safebrowsing warning: proceed with the signed call, once, for that host only', async () => {
    const { page, documents, pageErrors } = await visitCounting('http://bad.site.test/?q=1&r=%C3%BC');
    try {
      assert.equal(await page.isVisible('#reason-malware'), true);
      assert.equal(await page.textContent('#blocked-url'), 'http://bad.site.test/?q=1&r=%C3%BC');
      const call = page.waitForRequest((request) => request.url().includes('/.ovcore-api?'));
      const reloaded = page.waitForEvent('load');
      await page.click('#advanced');
      await page.click('#proceed');
      const sent = new URL((await call).url());
      await reloaded;
      await showsSite(page);
      assert.equal(sent.host, 'bad.site.test');
      assert.equal(sent.searchParams.get('type'), 'sfbr-tmp-exception');
      assert.equal(sent.searchParams.get('origin'), 'http://bad.site.test');
      // The warning, the exception call's page reload, and no loop after it.
      await page.waitForTimeout(500);
      assert.equal(documents.length, 2);
      assert.deepEqual(pageErrors, []);
      // The cookie does not carry over to another warned host, even when a
      // page copies it there by name and value.
      const cookies = await browser.context.cookies('http://bad.site.test/');
      const exception = cookies.find((cookie) => /^[0-9a-f-]{36}$/.test(cookie.name));
      assert.ok(exception, JSON.stringify(cookies));
      await browser.context.addCookies([{ name: exception.name, value: exception.value,
        domain: 'worse.site.test', path: '/' }]);
      const worse = await visitCounting('http://worse.site.test/');
      assert.equal(await worse.page.isVisible('#reason-phishing'), true);
      await worse.page.close();
      // A forged value for the right host is refused too.
      await browser.context.addCookies([{ name: exception.name, value: `${exception.value.split('.')[0]}.${'0'.repeat(64)}`,
        domain: 'worse.site.test', path: '/' }]);
      const forged = await visitCounting('http://worse.site.test/');
      assert.equal(await forged.page.isVisible('#reason-phishing'), true);
      await forged.page.close();
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
  });

  test('the parental page: a wrong password is refused, the right one opens the site', async () => {
    const { page, documents } = await visitCounting('http://kids.site.test/');
    try {
      assert.equal(await page.isVisible('#password-form'), true);
      await page.fill('#password', 'guess');
      await page.click('#submit-password');
      await page.waitForSelector('#wrong-password', { state: 'visible' });
      const reloaded = page.waitForEvent('load');
      await page.fill('#password', PASSWORD);
      await page.click('#submit-password');
      await reloaded;
      await showsSite(page);
      assert.equal(documents.length, 2);
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
    // Another site cannot spend the page's signed call: it is bound to the
    // parental page's origin.
    const warned = await get(serve.port, 'kids.site.test', '/');
    const query = JSON.parse(JSON.parse(warned.body.match(/JSON\.parse\(("(?:[^"\\]|\\.)*")\)/)[1])).passwordQuery;
    const { page: evil } = await visit('http://evil.site.test/');
    try {
      const answer = await evil.evaluate(async ([q, pw]) => {
        const response = await fetch(`/.ovcore-api?${q}&password=${encodeURIComponent(pw)}`,
                                     { headers: { 'X-Ovcore-Api': '1' } });
        return `${response.status} ${await response.text()}`;
      }, [query, PASSWORD]);
      assert.equal(answer, '403 Forbidden: wrong host');
    } finally {
      await evil.close();
    }
  });

  test('evil.site.test cannot change or read the rules, with or without an Origin', async () => {
    const before = await get(serve.port, 'a.site.test', CONTENT_SCRIPT);
    assert.equal(before.status, 200);
    const { page } = await visit('http://evil.site.test/');
    try {
      const outcomes = await page.evaluate(async () => {
        const enc = encodeURIComponent;
        const api = 'http://api.ovcore.test/';
        const own = '/.ovcore-api';
        // Everything it could have scraped, and guesses at what it could not.
        const forged = `&origin=${enc(location.origin)}&exp=${Math.floor(Date.now() / 1000) + 60}` +
          `&sn=${'0'.repeat(64)}`;
        const calls = [
          `type=add&rule=${enc('||a.site.test^$document')}`,
          `type=add&rule=${enc('@@||evil.site.test^$document')}`,
          `type=remove&rule=${enc('site.test##.ad')}`,
          `type=change-filtering-state&domain=evil.site.test&state=false`,
          `type=change-filtering-state&domain=a.site.test&state=false`,
          `type=notblock&rule=${enc('@@||evil.site.test^$document')}&timeout=31536000`,
          `type=sfbr-tmp-exception&url=${enc('http://evil.site.test/')}`,
          `type=is-filtered&url=${enc('http://a.site.test/')}`,
        ];
        const outcome = [];
        const image = (url) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('error');
          img.src = url;
        });
        const form = (query) => new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.name = `f${Math.random()}`.replace('.', '');
          document.body.appendChild(frame);
          const f = document.createElement('form');
          f.method = 'GET';
          f.action = api;
          f.target = frame.name;
          for (const [name, value] of new URLSearchParams(query)) {
            const input = document.createElement('input');
            input.name = name;
            input.value = value;
            f.appendChild(input);
          }
          document.body.appendChild(f);
          frame.onload = () => resolve('submitted');
          f.submit();
        });
        const read = async (url, init) => {
          try {
            const response = await fetch(url, init);
            return `${response.status} ${await response.text()}`;
          } catch (error) {
            return 'unreadable';
          }
        };
        for (const call of calls) {
          for (const query of [call, call + forged]) {
            outcome.push(await image(api + '?' + query));
            outcome.push(await form(query));
            outcome.push(await read(api + '?' + query, { mode: 'no-cors' }));
            outcome.push(await read(api + '?' + query, { headers: { 'X-Ovcore-Api': '1' } }));
            outcome.push(await read(own + '?' + query, { headers: { 'X-Ovcore-Api': '1' } }));
          }
        }
        return outcome;
      });
      // Nothing a page can read says anything but "no".
      for (const seen of outcomes) {
        assert.ok(['loaded', 'error', 'submitted', 'unreadable', '0 '].includes(seen) ||
                  seen.startsWith('403 Forbidden: '), seen);
      }
      assert.ok(outcomes.some((seen) => seen.startsWith('403 Forbidden: bad signature')));
    } finally {
      await page.close();
    }
    // The rules are as they were: the host heard of no change, the content
    // script of the site is the same, and its page is still filtered.
    assert.deepEqual(serve.events, ['port']);
    const afterAttacks = await get(serve.port, 'a.site.test', CONTENT_SCRIPT);
    assert.equal(afterAttacks.body, before.body);
    const again = await visit('http://a.site.test/');
    try {
      await again.page.waitForFunction(() => window.ovcoreRan === true, null, { timeout: 10000 });
      assert.equal(await again.page.evaluate(() => getComputedStyle(document.getElementById('ad')).display),
                   'none');
    } finally {
      await again.page.close();
    }
  });
});
