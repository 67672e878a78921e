// `ovcore serve` in Chromium: a fixture site filtered through the content
// script the server injects, the warning pages with the calls the core signs
// into them, and a hostile origin (evil.site.test) that tries every way a
// page has to change the rules or read them. Names map to
// the server as on a real machine, so origins and cookie domains are real.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, REPO } from './support/harness.mjs';
import {
  get, launchServeBrowser, servedName, startServe, stopServe, unlockParentalPage, visitCounting,
} from './support/serve.mjs';

const BIN = process.env.OVCORE_BIN;
const SITE = path.join(REPO, 'tests/browser/data/serve_site');
const RULES = [
  'site.test##.ad',
  'site.test#?#.box:has(> .inner)',
  'site.test#%#window.ovcoreRan = true;',
];

function serveArgs() {
  const args = ['--site', SITE, '--warn', 'malware:bad.site.test',
    '--warn', 'phishing:worse.site.test', '--warn', 'parental:kids.site.test',
    '--parental-password', PASSWORD, '--stealth',
    `st-dnt&st-ua=${encodeURIComponent(Buffer.from(USER_AGENT).toString('base64'))}`];
  for (const rule of RULES) args.push('--rule', rule);
  return args;
}

const PASSWORD = 'open sesame & more';
const USER_AGENT = 'OvcoreTest/1.0 (stealth; ü)';
const CONTENT_SCRIPT = '/.ovcore-api?type=content-script&dmn=a.site.test&pth=%2F&js=1&css=3';

describe('ovcore serve in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  let serve;
  let browser;

  before(async () => {
    serve = await startServe(serveArgs());
    browser = await launchServeBrowser(serve.port);
  });
  after(async () => {
    await browser?.close();
    if (serve) await stopServe(serve);
  });

  async function visit(url) {
    const opened = await openPage(browser, servedName);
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
    const cer = await get(serve.port, { host: 'api.ovcore.test' }, '/cert.cer');
    assert.equal(cer.status, 200);
  });

  const showsSite = (page) => page.waitForSelector('#text', { timeout: 10000 });

  test('the safebrowsing warning: proceed with the signed call, once, for that host only', async () => {
    const { page, documents, pageErrors } = await visitCounting(browser, 'http://bad.site.test/?q=1&r=%C3%BC');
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
      const worse = await visitCounting(browser, 'http://worse.site.test/');
      assert.equal(await worse.page.isVisible('#reason-phishing'), true);
      await worse.page.close();
      // A forged value for the right host is refused too.
      await browser.context.addCookies([{ name: exception.name, value: `${exception.value.split('.')[0]}.${'0'.repeat(64)}`,
        domain: 'worse.site.test', path: '/' }]);
      const forged = await visitCounting(browser, 'http://worse.site.test/');
      assert.equal(await forged.page.isVisible('#reason-phishing'), true);
      await forged.page.close();
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
  });

  test('the parental page: a wrong password is refused, the right one opens the site', async () => {
    await unlockParentalPage(browser, 'http://kids.site.test/', 'guess', PASSWORD);
    // Another site cannot spend the page's signed call: it is bound to the
    // parental page's origin.
    const warned = await get(serve.port, { host: 'kids.site.test', accept: 'text/html' }, '/');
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
    const before = await get(serve.port, { host: 'a.site.test' }, CONTENT_SCRIPT);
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
    assert.deepEqual(serve.events, []);
    const afterAttacks = await get(serve.port, { host: 'a.site.test' }, CONTENT_SCRIPT);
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
