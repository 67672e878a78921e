// GM_xmlhttpRequest through `ovcore serve --userscripts` in Chromium: a
// userscript on page.site.test asks the core for requests to a Node target
// on 127.0.0.1, which the test alone lets it reach (--allow-connect). What
// the target saw and what the script's callbacks got are compared case by
// case; a hostile origin (evil.site.test) with everything it can scrape gets
// nothing sent, and requests toward this machine or a private network are
// refused whatever way the address is written.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, REPO } from './support/harness.mjs';

const BIN = process.env.OVCORE_BIN;
const DATA = path.join(REPO, 'tests/browser/data');
const TARGET = path.join(REPO, 'tests/proxy/browserapi/data/gmxhr_target.mjs');
const RELAY = 'https://ovcore.test/gmxhr\nRelay';
const PAGE = 'http://page.site.test/';

// Spawns a program that prints its port on its first line.
function spawnWithPort(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve({ child, port: Number(line) }));
    child.once('exit', (code) => reject(new Error(`${program} exited with ${code}`)));
  });
}

function get(port, headers, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    }).on('error', reject);
  });
}

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

// The query of a call as the wrapper sends it, with `capability`.
function callQuery(members, capability) {
  const signed = ['type', 'unique_name', 'variable_key', 'variable_value', 'url']
    .map((name) => members[name] ?? '').join('');
  const query = Object.entries(members)
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join('&');
  return `/orvane-ajax-api/api?${query}&sn=${sha256(signed)}&ust=${encodeURIComponent(capability)}`;
}

describe('GM_xmlhttpRequest through ovcore serve in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  let target;
  let serve;
  let browser;
  let capability;
  const mapped = (host) => host === 'api.ovcore.test' || host.endsWith('.site.test');
  const url = (p) => `http://127.0.0.1:${target.port}${p}`;
  const seenByTarget = async () => JSON.parse((await get(target.port, {}, '/seen')).body);

  before(async () => {
    target = await spawnWithPort('node', [TARGET]);
    serve = await spawnWithPort(BIN, ['serve', '--port', '0',
      '--site', path.join(DATA, 'gmxhr_site'), '--userscripts', path.join(DATA, 'gmxhr_scripts'),
      '--allow-connect', `127.0.0.1:${target.port}`]);
    browser = await launchBrowser({
      maps: [`MAP api.ovcore.test 127.0.0.1:${serve.port}`, `MAP *.site.test 127.0.0.1:${serve.port}`],
      bypass: '*.test',
    });
    const wrapper = await get(serve.port, { host: 'page.site.test', origin: 'http://page.site.test' },
      `/.ovcore-api?type=user-script&name=${encodeURIComponent(RELAY)}`);
    capability = JSON.parse(/\n {4}capability: (.*),\n/.exec(wrapper.body)[1]);
  });
  after(async () => {
    await browser?.close();
    if (serve) {
      const exited = new Promise((resolve) => serve.child.once('exit', resolve));
      serve.child.kill('SIGTERM');
      assert.equal(await exited, 0);
    }
    target?.child.stdin.end();
  });

  // Runs `work(page)` on a fresh page of `origin` once the script is ready.
  async function onPage(work, origin = PAGE) {
    const opened = await openPage(browser, mapped);
    try {
      await opened.page.goto(origin, { waitUntil: 'load' });
      if (origin === PAGE) {
        await opened.page.waitForFunction(() => typeof window.gmx === 'function', null, { timeout: 10000 });
      }
      return await work(opened.page);
    } finally {
      await opened.page.close();
    }
  }
  const gmx = (details, options) => onPage((page) => page.evaluate(
    ([d, o]) => window.gmx(d, o), [details, options ?? {}]));
  const echoOf = (result) => JSON.parse(result.responseText);
  const headerOf = (echo, name) => {
    const values = [];
    for (let i = 0; i < echo.headers.length; i += 2) {
      if (echo.headers[i].toLowerCase() === name.toLowerCase()) values.push(echo.headers[i + 1]);
    }
    return values;
  };

  test('GET and POST with a body, as onload sees them', async () => {
    const got = await gmx({ url: url('/echo?q=1') });
    assert.equal(got.kind, 'load');
    assert.equal(got.status, 200);
    assert.equal(got.readyState, 4);
    assert.equal(got.finalUrl, url('/echo?q=1'));
    assert.match(got.responseHeaders, /^content-type: application\/json\r\n/m);
    assert.match(got.responseHeaders, /x-echo: yes, really\r\n/);
    assert.deepEqual(got.calls.slice(0, 2), ['onloadstart', 'onreadystatechange']);
    assert.deepEqual(got.calls.slice(-3), ['onreadystatechange', 'onload', 'onloadend']);
    assert.equal(echoOf(got).method, 'GET');
    const posted = await gmx({ method: 'POST', url: url('/echo'), data: 'a=1&b=2 é',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.equal(echoOf(posted).body, 'a=1&b=2 é');
    assert.deepEqual(headerOf(echoOf(posted), 'content-type'), ['application/x-www-form-urlencoded']);
  });

  test('headers: a comma stays in its value, CRLF is refused, forbidden ones are dropped', async () => {
    const comma = await gmx({ url: url('/echo'), headers: { Accept: 'a, b', 'X-A': '1' } });
    assert.deepEqual(headerOf(echoOf(comma), 'accept'), ['a, b']);
    const before = (await seenByTarget()).seen.length;
    const crlf = await gmx({ url: url('/echo'), headers: { 'X-A': '1\r\nHost: evil.test\r\nContent-Length: 0' } });
    assert.equal(crlf.kind, 'error');
    assert.equal(crlf.error, "header 'X-A' holds CR, LF or NUL");
    assert.equal((await seenByTarget()).seen.length, before);
    const forbidden = await gmx({ url: url('/echo'), headers: {
      Cookie: 'a=b', 'Sec-Fetch-Mode': 'cors', Host: 'evil.test', Referer: 'http://evil.test/', 'X-Kept': 'yes' } });
    const echo = echoOf(forbidden);
    assert.deepEqual(headerOf(echo, 'cookie'), []);
    assert.deepEqual(headerOf(echo, 'sec-fetch-mode'), []);
    assert.deepEqual(headerOf(echo, 'referer'), []);
    assert.deepEqual(headerOf(echo, 'host'), [`127.0.0.1:${target.port}`]);
    assert.deepEqual(headerOf(echo, 'x-kept'), ['yes']);
  });

  test('methods: lower case is upper-cased, PATCH goes, TRACE is refused', async () => {
    assert.equal(echoOf(await gmx({ method: 'post', url: url('/echo'), data: 'x' })).method, 'POST');
    assert.equal(echoOf(await gmx({ method: 'PATCH', url: url('/echo'), data: 'p' })).method, 'PATCH');
    const trace = await gmx({ method: 'TRACE', url: url('/echo') });
    assert.equal(trace.kind, 'error');
    assert.equal(trace.error, 'unsupported method');
  });

  test('401 with and without a challenge reach onload; credentials go along', async () => {
    for (const challenge of ['1', '0']) {
      const got = await gmx({ url: url(`/auth?challenge=${challenge}`) });
      assert.equal(got.kind, 'load');
      assert.equal(got.status, 401);
      assert.equal(got.responseText, 'who are you');
    }
    const authed = await gmx({ url: url('/auth'), user: 'u', password: 'p' });
    assert.deepEqual(headerOf(echoOf(authed), 'authorization'), ['Basic dTpw']);
  });

  test('bodies: 5 MiB fails, gzip is decoded, bytes arrive as arraybuffer and blob', async () => {
    const big = await gmx({ url: url('/size?n=5242880') });
    assert.equal(big.kind, 'error');
    assert.equal(big.error, 'GM_xmlhttpRequest response exceeds 4194304 bytes');
    const gzip = await gmx({ url: url('/gzip') });
    assert.equal(gzip.responseText, 'unpacked text '.repeat(100));
    const bytes = [0, 1, 2, 0xfe, 0xff, 0x80];
    assert.deepEqual((await gmx({ url: url('/bytes'), responseType: 'arraybuffer' })).bytes, bytes);
    const blob = await gmx({ url: url('/bytes'), responseType: 'blob' });
    assert.deepEqual(blob.bytes, bytes);
    assert.equal(blob.blobType, 'application/octet-stream');
  });

  test('302 is followed, 103 is skipped, a silent target times out', async () => {
    const hop = await gmx({ url: url('/redirect?to=/echo%3Fafter%3D1') });
    assert.equal(hop.status, 200);
    assert.equal(hop.finalUrl, url('/echo?after=1'));
    const hints = await gmx({ url: url('/early') });
    assert.equal(hints.status, 200);
    assert.equal(hints.responseText, 'after hints');
    const silent = await gmx({ url: url('/silent?t=1'), timeout: 500 });
    assert.equal(silent.kind, 'timeout');
  });

  test('GM.xmlHttpRequest is a promise', async () => {
    const loaded = await onPage((page) => page.evaluate((u) => window.gmxPromise({ url: u }), url('/echo')));
    assert.equal(loaded.kind, 'load');
    assert.equal(loaded.status, 200);
    const refused = await onPage((page) => page.evaluate(() => window.gmxPromise({ url: 'gopher://x.test/' })));
    assert.equal(refused.kind, 'rejected');
  });

  test('abort() and a page closing mid-request end the request at the target', async () => {
    const aborted = await gmx({ url: url('/silent?abort=1') }, { abortAfter: 300 });
    assert.equal(aborted.kind, 'abort');
    const opened = await openPage(browser, mapped);
    await opened.page.goto(PAGE, { waitUntil: 'load' });
    await opened.page.waitForFunction(() => typeof window.gmx === 'function');
    await opened.page.evaluate((u) => { window.gmx({ url: u }); }, url('/silent?close=1'));
    for (let i = 0; i < 100 && !(await seenByTarget()).seen.some((s) => s.url === '/silent?close=1'); i++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await opened.page.close();
    let seen;
    for (let i = 0; i < 100; i++) {
      seen = await seenByTarget();
      if (seen.aborted.includes('/silent?abort=1') && seen.aborted.includes('/silent?close=1')) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(seen.aborted.includes('/silent?abort=1'), JSON.stringify(seen.aborted));
    assert.ok(seen.aborted.includes('/silent?close=1'), JSON.stringify(seen.aborted));
  });

  test('requests toward this machine or a private network are refused however written', async () => {
    const before = (await seenByTarget()).seen.length;
    for (const refused of ['http://127.0.0.1:1/', 'http://2130706433/', 'http://0x7f.1/',
      'http://[::1]/', 'http://169.254.169.254/latest/meta-data/', 'http://localhost/',
      `http://127.1:${target.port + 1}/`]) {
      const got = await gmx({ url: refused });
      assert.equal(got.kind, 'error', refused);
      assert.equal(got.error, "userscript isn't allowed to access the specified host", refused);
    }
    const gopher = await gmx({ url: 'gopher://127.0.0.1/' });
    assert.equal(gopher.error, 'only http and https URLs can be requested');
    assert.equal((await seenByTarget()).seen.length, before);
  });

  test('a hostile origin with everything it can scrape gets nothing sent', async () => {
    const before = (await seenByTarget()).seen.length;
    const members = { type: 'gm-xml-http-request', unique_name: RELAY, url: url('/echo') };
    const results = await onPage((page) => page.evaluate(async ([query, own]) => {
      const out = {};
      // The page's scraped capability, and a capability of its own.
      for (const [name, q] of Object.entries({ scraped: query, own })) {
        // A refusal carries no CORS header: the page sees a network error.
        out[name] = await fetch(`http://api.ovcore.test${q}`, { headers: { 'X-Ovcore-Api': '1' } })
          .then((a) => a.status, () => 'refused');
      }
      return { ...out, gmx: typeof window.gmx };
    }, [callQuery(members, capability), callQuery(members, 'x')]), 'http://evil.site.test/');
    assert.deepEqual(results, { scraped: 'refused', own: 'refused', gmx: 'undefined' });
    assert.equal((await seenByTarget()).seen.length, before);
  });

  test('a navigation to a relay URL never renders the target HTML', async () => {
    const relay = `http://api.ovcore.test${callQuery(
      { type: 'gm-xml-http-request', unique_name: RELAY, url: url('/html') }, capability)}`;
    const outcome = await onPage(async (page) => {
      const response = await page.goto(relay, { waitUntil: 'load' });
      const ran = await page.evaluate(() => ({ title: document.title, ran: window.ranInOrigin ?? null }));
      return { status: response.status(), ...ran };
    });
    assert.equal(outcome.status, 403);
    assert.deepEqual([outcome.title, outcome.ran], ['', null]);
    // Even with the call header, what comes back is JSON in a sandbox.
    const answer = await get(serve.port, { host: 'api.ovcore.test', origin: 'http://page.site.test',
      'x-ovcore-api': '1' }, callQuery({ type: 'gm-xml-http-request', unique_name: RELAY, url: url('/html') },
      capability));
    assert.equal(answer.status, 200);
    assert.equal(answer.headers['content-type'], 'application/json');
    assert.equal(answer.headers['content-security-policy'], 'sandbox');
    assert.equal(answer.headers['x-content-type-options'], 'nosniff');
    assert.equal(answer.headers['access-control-allow-origin'], 'http://page.site.test');
    assert.equal(answer.headers['access-control-allow-credentials'], undefined);
  });

  test('calls on one keep-alive connection answer in order, a slow one among them', async () => {
    const call = (p) => `GET ${callQuery({ type: 'gm-xml-http-request', unique_name: RELAY, url: url(p) },
      capability)} HTTP/1.1\r\nHost: api.ovcore.test\r\nOrigin: http://page.site.test\r\nX-Ovcore-Api: 1\r\n\r\n`;
    const bodies = await new Promise((resolve, reject) => {
      const socket = net.connect(serve.port, '127.0.0.1');
      let text = '';
      socket.on('data', (chunk) => {
        text += chunk;
        const found = [...text.matchAll(/"body":"([^"]*)"/g)].map((m) => Buffer.from(m[1], 'base64').toString());
        if (found.length === 3) {
          socket.end();
          resolve(found);
        }
      });
      socket.on('error', reject);
      socket.write(call('/slow?ms=600&id=1') + call('/slow?ms=10&id=2') + call('/slow?ms=10&id=3'));
    });
    assert.deepEqual(bodies, ['slow 1', 'slow 2', 'slow 3']);
  });
});
