// Userscripts through `ovcore serve --userscripts` in Chromium: scripts run
// on the pages they match at their @run-at time, keep their values in a
// real SQLite file across reloads and a server restart, style a page whose
// policy wants the nonce, and a hostile origin (evil.site.test) with every
// token it can scrape neither gets a script nor reads or plants its values.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, REPO } from './support/harness.mjs';

const BIN = process.env.OVCORE_BIN;
const DATA = path.join(REPO, 'tests/browser/data');
const NONCE = 'ovtestnonce';
const COUNTER = 'https://ovcore.test/fixtures\nVisit counter';
const WRAPPER = `/.ovcore-api?type=user-script&name=${encodeURIComponent(COUNTER)}`;

// Starts the server on `port` (0: any); resolves with the process and port.
function startServe(dataDir, port = 0) {
  const args = ['serve', '--port', String(port), '--site', path.join(DATA, 'userscript_site'),
    '--userscripts', path.join(DATA, 'userscripts'), '--data-dir', dataDir, '--nonce', NONCE];
  const child = spawn(BIN, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve({ child, port: Number(line) }));
    child.once('exit', (code) => reject(new Error(`ovcore serve exited with ${code}`)));
  });
}

async function stopServe(serve) {
  const exited = new Promise((resolve) => serve.child.once('exit', resolve));
  serve.child.kill('SIGTERM');
  assert.equal(await exited, 0);
}

// A request straight to the server, as a host would see it.
function get(port, headers, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject);
  });
}

// The wrapper a page of `origin` gets for the counter script: its scripts
// and its capability.
async function wrapperFor(port, origin) {
  const { status, body } = await get(port, { host: 'a.site.test', referer: `${origin}/` }, WRAPPER);
  assert.equal(status, 200);
  const scripts = JSON.parse(/\n {4}scripts: (.*),\n/.exec(body)[1]);
  const capability = JSON.parse(/\n {4}capability: (.*),\n/.exec(body)[1]);
  return { scripts, capability };
}

// What the counter script has stored, as the core serves it to its page.
async function storedValues(port) {
  const { scripts } = await wrapperFor(port, 'http://a.site.test');
  assert.equal(scripts.length, 1);
  return scripts[0].data;
}

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

describe('userscripts through ovcore serve in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  let serve;
  let browser;
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-userscripts-'));
  const mapped = (host) => host === 'api.ovcore.test' || host.endsWith('.site.test');

  before(async () => {
    serve = await startServe(dataDir);
    browser = await launchBrowser({
      maps: [`MAP api.ovcore.test 127.0.0.1:${serve.port}`, `MAP *.site.test 127.0.0.1:${serve.port}`],
      bypass: '*.test',
    });
  });
  after(async () => {
    await browser?.close();
    if (serve) await stopServe(serve);
    fs.rmSync(dataDir, { recursive: true, force: true });
  });

  // Opens `url` and returns what the counter script saw, once its values
  // are stored.
  async function visitCounter(url) {
    const opened = await openPage(browser, mapped);
    try {
      await opened.page.goto(url, { waitUntil: 'load' });
      await opened.page.waitForFunction(() => window.counterSaved !== undefined, null, { timeout: 10000 });
      const listed = await opened.page.evaluate(() => window.counterSaved);
      const run = await opened.page.evaluate(() => ({ counter: window.counterRun, early: window.earlyRun }));
      assert.deepEqual(opened.pageErrors, []);
      return { ...run, listed };
    } finally {
      await opened.page.close();
    }
  }

  test('the matching scripts run at their @run-at time with @require, @resource and GM_info', async () => {
    const seen = await visitCounter('http://a.site.test/');
    assert.deepEqual(seen.early, { state: 'loading', body: false });
    assert.equal(seen.counter.state, 'interactive');
    assert.equal(seen.counter.count, 1);
    assert.equal(seen.counter.typed, null);
    assert.equal(seen.counter.answer, 42);
    assert.equal(seen.counter.greeting, 'Hello from a resource\n');
    assert.equal(seen.counter.greetingUrl,
                 `data:text/plain;base64,${Buffer.from('Hello from a resource\n').toString('base64')}`);
    assert.deepEqual(seen.counter.info,
                     { name: 'Visit counter', version: '1.2', namespace: 'https://ovcore.test/fixtures' });
    assert.equal(seen.counter.promiseType, 'function');
    assert.deepEqual(seen.listed, ['count', 'typed', 'empty']);
  });

  test('values persist across a reload and a server restart, with their types', async () => {
    const typed = { list: [1, 'é', true, null], text: 'a b+c&d%e', empty: '', number: 5.5 };
    const reloaded = await visitCounter('http://a.site.test/');
    assert.equal(reloaded.counter.count, 2);
    assert.deepEqual(reloaded.counter.typed, typed);
    await stopServe(serve);
    serve = await startServe(dataDir, serve.port);
    const restarted = await visitCounter('http://a.site.test/');
    assert.equal(restarted.counter.count, 3);
    assert.deepEqual(restarted.counter.typed, typed);
    assert.deepEqual(await storedValues(serve.port),
                     { count: '3', typed: JSON.stringify(typed), empty: '""' });
  });

  test('GM_addStyle styles a page whose policy allows only the nonce', async () => {
    const { page, pageErrors } = await openPage(browser, mapped);
    try {
      await page.goto('http://a.site.test/csp.html', { waitUntil: 'load' });
      await page.waitForFunction(() => window.styledRun !== undefined, null, { timeout: 10000 });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('box')).color === 'rgb(1, 2, 3)',
                                 null, { timeout: 10000 });
      // The policy is real: a style without the nonce does nothing.
      const unstyled = await page.evaluate(() => {
        const style = document.createElement('style');
        style.textContent = '#other { color: rgb(4, 5, 6); }';
        document.head.appendChild(style);
        return getComputedStyle(document.getElementById('other')).color;
      });
      assert.notEqual(unstyled, 'rgb(4, 5, 6)');
      assert.deepEqual(pageErrors, []);
    } finally {
      await page.close();
    }
  });

  test('pages the scripts do not match run none of them', async () => {
    for (const url of ['http://b.site.test/', 'http://a.site.test/private/']) {
      const { page } = await openPage(browser, mapped);
      try {
        await page.goto(url, { waitUntil: 'load' });
        await page.waitForTimeout(300);
        const ran = await page.evaluate(() => [window.counterRun, window.styledRun]);
        assert.deepEqual(ran, [undefined, undefined], url);
      } finally {
        await page.close();
      }
    }
  });

  test('/regex/ includes, glob excludes and @noframes decide on the whole URL', async () => {
    const cases = [['http://a.site.test/re/1.html', '/re/1.html'], ['http://a.site.test/re/2.html', undefined],
                   ['http://a.site.test/re/x.html', undefined]];
    for (const [url, expected] of cases) {
      const { page } = await openPage(browser, mapped);
      try {
        await page.goto(url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.counterRun !== undefined, null, { timeout: 10000 });
        assert.equal(await page.evaluate(() => window.regexRun), expected, url);
        // In a frame of the same page, @noframes keeps it out.
        const framed = await page.evaluate((src) => new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.onload = () => setTimeout(() => resolve([frame.contentWindow.regexRun,
                                                         frame.contentWindow.earlyRun !== undefined]), 300);
          frame.src = src;
          document.body.appendChild(frame);
        }), url);
        assert.deepEqual(framed, [undefined, true], url);
      } finally {
        await page.close();
      }
    }
  });

  test('evil.site.test with every token it can scrape cannot get the script or its values', async () => {
    const before = await storedValues(serve.port);
    // Scraped by the test with a's Referer: more than evil.site.test could get.
    const victim = await wrapperFor(serve.port, 'http://a.site.test');
    const { page } = await openPage(browser, mapped);
    try {
      await page.goto('http://evil.site.test/', { waitUntil: 'load' });
      const calls = [
        { type: 'gm-set-value', unique_name: COUNTER, variable_key: 'count', variable_value: '1000' },
        { type: 'gm-set-value', unique_name: COUNTER, variable_key: 'planted', variable_value: '"x"' },
        { type: 'gm-delete-value', unique_name: COUNTER, variable_key: 'count' },
      ].map((members) => ({ ...members, sn: sha256(Object.values(members).join('')) }));
      const outcome = await page.evaluate(async ({ calls, wrapper, victimCapability }) => {
        const results = {};
        const read = async (url, init) => {
          try {
            const response = await fetch(url, init);
            return `${response.status} ${await response.text()}`;
          } catch (error) {
            return 'unreadable';
          }
        };
        // Its own wrapper (same origin, readable): no script, its own capability.
        const own = await read(wrapper);
        results.ownScripts = /\n {4}scripts: (.*),\n/.exec(own)[1];
        const ownCapability = JSON.parse(/\n {4}capability: (.*),\n/.exec(own)[1]);
        results.ownCapability = ownCapability;
        // The wrapper from the API host: unreadable across origins.
        results.apiWrapper = await read(`http://api.ovcore.test${wrapper}`);
        results.calls = [];
        for (const call of calls) {
          for (const ust of [ownCapability, victimCapability, '']) {
            // Encoded as the wrapper encodes: the core keeps '+' as '+'.
            const query = Object.entries({ ...call, ust })
              .map(([name, value]) => `${name}=${encodeURIComponent(value)}`).join('&');
            for (const base of ['http://api.ovcore.test/orvane-ajax-api/api', '/.ovcore-api']) {
              results.calls.push(await read(`${base}?${query}`, { headers: { 'X-Ovcore-Api': '1' } }));
              results.calls.push(await read(`${base}?${query}`, { mode: 'no-cors' }));
            }
          }
        }
        return results;
      }, { calls, wrapper: WRAPPER, victimCapability: victim.capability });
      assert.equal(outcome.ownScripts, '[]');
      assert.equal(outcome.apiWrapper, 'unreadable');
      for (const seen of outcome.calls) {
        assert.ok(['unreadable', '0 '].includes(seen) || seen.startsWith('403 Forbidden: '), seen);
      }
      assert.ok(outcome.calls.some((seen) => seen === '403 Forbidden: missing origin'));
      // The same calls as the browser sends them from evil.site.test, read
      // here to see why each is refused.
      const evil = { host: 'api.ovcore.test', origin: 'http://evil.site.test', 'x-ovcore-api': '1' };
      for (const call of calls) {
        const query = (ust) => `/orvane-ajax-api/api?${Object.entries({ ...call, ust })
          .map(([name, value]) => `${name}=${encodeURIComponent(value)}`).join('&')}`;
        assert.deepEqual(await get(serve.port, evil, query(victim.capability)),
                         { status: 403, body: 'Forbidden: bad capability' });
        assert.deepEqual(await get(serve.port, evil, query(outcome.ownCapability)),
                         { status: 403, body: "Forbidden: script doesn't run on this origin" });
      }
    } finally {
      await page.close();
    }
    assert.deepEqual(await storedValues(serve.port), before);
  });
});
