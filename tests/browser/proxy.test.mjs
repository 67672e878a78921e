// `ovcore proxy` in Chromium: a local "internet" of sites on 127.0.0.1
// under *.site.test (the proxy maps the names; Chromium resolves nothing
// itself), an HTTPS site that speaks HTTP/2 only, one that speaks HTTP/1.1
// only, a plain HTTP one, one with a bad certificate, and a bypassed one.
// The sites' certificates come from a test CA the proxy is given with
// --upstream-ca; Chromium trusts the proxy's own CA by its SPKI hash.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, REPO } from './support/harness.mjs';
import { startLookupServer } from './support/lookups.mjs';

const PASSWORD = 'two words';
const BIN = process.env.OVCORE_BIN;
const BIG = crypto.randomBytes(50 * 1024 * 1024);

// The 32-bit FNV-1a hash of the bytes; runs in the page too.
function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i += 1) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
  return hash;
}

const RULES = [
  '||site.test^*/ad.js',
  '||site.test^*/ad.png',
  '||site.test^*/redirected.js$redirect=noopjs',
  '||site.test^*/allowed-ad.js',
  '@@||site.test^*/allowed-ad.js',
  '$removeparam=utm_source',
  'site.test##.banner',
  'site.test#%#window.ovcoreScriptlet = true;',
  '||csp.site.test^$csp=script-src \'self\'',
];

// A userscript for the sites behind the proxy: it counts visits in its GM
// values, which the core keeps in the proxy's data directory.
const COUNTER = `// ==UserScript==
// @name         Proxy visit counter
// @namespace    https://ovcore.test/proxy
// @match        *://*.site.test/*
// @grant        GM_getValue
// @grant        GM.setValue
// @run-at       document-end
// ==/UserScript==
window.proxyVisits = GM_getValue('visits', 0) + 1;
window.proxyVisitSaved = GM.setValue('visits', window.proxyVisits).then(() => true);
`;

const PAGE = `<!doctype html><html><head><title>site</title></head><body>
<div class="banner" id="banner">ad</div><p id="text">text</p>
<script>window.inline = true;</script>
<script src="/own.js"></script><script src="/ad.js"></script>
<script src="/redirected.js"></script><script src="/allowed-ad.js"></script>
<img id="adimg" src="/ad.png"><img id="ownimg" src="/own.png">
</body></html>`;
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// Every site answers the same paths; `seen` keeps the URLs and protocols.
function handler(seen) {
  return (request, response) => {
    seen.push({ url: request.url, version: request.httpVersion });
    const pathname = new URL(request.url, 'http://x').pathname;
    const send = (type, body) => {
      response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
      response.end(body);
    };
    if (pathname === '/' || pathname === '/page') send('text/html; charset=utf-8', PAGE);
    else if (pathname === '/own.js') send('text/javascript', 'window.own = true;');
    else if (pathname === '/ad.js') send('text/javascript', 'window.ad = true;');
    else if (pathname === '/redirected.js') send('text/javascript', 'window.redirected = true;');
    else if (pathname === '/allowed-ad.js') send('text/javascript', 'window.allowedAd = true;');
    else if (pathname.endsWith('.png')) send('image/png', PNG);
    else if (pathname === '/big') send('application/octet-stream', BIG);
    else { response.writeHead(404); response.end(); }
  };
}

// A leaf for *.site.test from the test CA (and one that has expired).
function makePki() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-proxy-pki-'));
  execFileSync('sh', [path.join(REPO, 'tests/proxy/net/data/make_test_pki.sh'), dir], { stdio: 'ignore' });
  fs.writeFileSync(path.join(dir, 'site.ext'), 'subjectAltName=DNS:*.site.test,DNS:site.test\n');
  execFileSync('openssl', ['req', '-new', '-key', 'server.key', '-subj', '/CN=site.test', '-out', 'site.csr'],
               { cwd: dir });
  execFileSync('openssl', ['x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-days', '30', '-extfile', 'site.ext', '-out', 'site.pem'], { cwd: dir, stdio: 'ignore' });
  return dir;
}

// A HOME whose NSS database trusts the CAs in `pems` (files), as a user
// trusts the proxy's CA with certutil.
function homeTrusting(pems) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-proxy-home-'));
  const db = `sql:${path.join(home, '.pki/nssdb')}`;
  fs.mkdirSync(path.join(home, '.pki/nssdb'), { recursive: true });
  execFileSync('certutil', ['-N', '-d', db, '--empty-password']);
  pems.forEach((pem, i) => execFileSync('certutil', ['-A', '-d', db, '-n', `ca${i}`, '-t', 'C,,', '-i', pem]));
  return home;
}

async function listen(server) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
}

// A WebSocket echo of one text frame, by hand: the handshake and short
// unmasked frames back.
function acceptWebSocket(request, socket) {
  // The proxy closing the tunnel at the end resets the socket: not an error here.
  socket.on('error', () => {});
  const key = crypto.createHash('sha1')
    .update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${key}\r\n\r\n`);
  socket.on('data', (frame) => {
    const length = frame[1] & 0x7f;
    const mask = frame.subarray(2, 6);
    const text = Buffer.from(frame.subarray(6, 6 + length).map((b, i) => b ^ mask[i % 4]));
    socket.write(Buffer.concat([Buffer.from([0x81, text.length]), text]));
  });
}

function startProxy(args) {
  const child = spawn(BIN, ['proxy', '--listen', '127.0.0.1:0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  readline.createInterface({ input: child.stderr }).on('line', (line) => log.push(line));
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, port: Number(line), log }));
    child.once('exit', (code) => reject(new Error(`ovcore proxy exited with ${code}`)));
  });
}

describe('ovcore proxy in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  const seen = { h2: [], h1: [], plain: [] };
  const servers = [];
  const ports = {};
  let pki;
  let dataDir;
  let home;
  let proxy;
  let lookups;
  let browser;

  before(async () => {
    pki = makePki();
    const tls = { key: fs.readFileSync(path.join(pki, 'server.key')), cert: fs.readFileSync(path.join(pki, 'site.pem')) };
    const h2 = http2.createSecureServer({ ...tls, allowHTTP1: false }, handler(seen.h2));
    const h1 = https.createServer({ ...tls, ALPNProtocols: ['http/1.1'] }, handler(seen.h1));
    const plain = http.createServer(handler(seen.plain));
    plain.on('upgrade', acceptWebSocket);
    const expired = https.createServer({ key: fs.readFileSync(path.join(pki, 'expired.key')),
      cert: fs.readFileSync(path.join(pki, 'expired.pem')) }, handler([]));
    servers.push(h2, h1, plain, expired);
    ports.h2 = await listen(h2);
    ports.h1 = await listen(h1);
    ports.plain = await listen(plain);
    ports.expired = await listen(expired);
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-proxy-data-'));
    const rules = path.join(dataDir, 'rules.txt');
    fs.writeFileSync(rules, `${RULES.join('\n')}\n`);
    const userscripts = path.join(dataDir, 'userscripts');
    fs.mkdirSync(userscripts);
    fs.writeFileSync(path.join(userscripts, 'counter.user.js'), COUNTER);
    lookups = await startLookupServer(pki, ['sb.test.=listed.site.test', 'pc.test.=adult.site.test']);
    proxy = await startProxy(['--rules', rules, '--data-dir', dataDir,
      '--upstream-ca', path.join(pki, 'ca.pem'), '--map-host', 'site.test=127.0.0.1',
      '--bypass', 'bypassed.site.test', '--browsing', `127.0.0.1:${lookups.port}`,
      '--browsing-ca', path.join(pki, 'ca.pem'), '--browsing-zones', 'sb.test.,pc.test.',
      '--parental-password', PASSWORD, '--userscripts', userscripts]);
    // The proxy's CA, and the sites' own for the tunnelled one.
    home = homeTrusting([path.join(dataDir, 'ovcore-ca.pem'), path.join(pki, 'ca.pem')]);
    browser = await launchBrowser({ proxy: `http://127.0.0.1:${proxy.port}`, home });
  });
  after(async () => {
    await browser?.close();
    if (proxy) {
      const exited = new Promise((resolve) => proxy.child.once('exit', resolve));
      proxy.child.kill('SIGTERM');
      assert.equal(await exited, 0);
    }
    lookups?.child.stdin.end();
    for (const server of servers) server.close();
    for (const dir of [pki, dataDir, home]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  async function visit(url) {
    const page = await browser.context.newPage();
    const response = await page.goto(url, { waitUntil: 'load' });
    return { page, response };
  }

  async function checkFiltered(url) {
    const { page, response } = await visit(url);
    try {
      await page.waitForFunction(() => window.ovcoreScriptlet === true, null, { timeout: 10000 });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('banner')).display === 'none',
                                 null, { timeout: 10000 });
      // The blocked image gets the core's transparent pixel.
      assert.deepEqual(await page.evaluate(() => [window.own, window.ad, window.redirected, window.allowedAd,
        document.getElementById('ownimg').complete]), [true, undefined, undefined, true, true]);
      return await response.securityDetails();
    } finally {
      await page.close();
    }
  }

  test('a plain http site: ads blocked, own scripts load, $redirect, exception, cosmetics', async () => {
    await checkFiltered(`http://www.site.test:${ports.plain}/`);
    for (const blocked of ['/ad.js', '/ad.png', '/redirected.js']) {
      assert.ok(!seen.plain.some((r) => r.url === blocked), blocked);
    }
  });

  test('an HTTPS site that speaks HTTP/2 only, intercepted', async () => {
    const details = await checkFiltered(`https://h2.site.test:${ports.h2}/`);
    assert.match(details.issuer, /ovcore proxy CA/);
    assert.ok(seen.h2.length > 0 && seen.h2.every((r) => r.version === '2.0'));
  });

  test('an HTTPS site that speaks HTTP/1.1 only, intercepted', async () => {
    await checkFiltered(`https://h1.site.test:${ports.h1}/`);
    assert.ok(seen.h1.length > 0 && seen.h1.every((r) => r.version === '1.1'));
  });

  test('removeparam strips utm_source from a navigation', async () => {
    const { page } = await visit(`https://h1.site.test:${ports.h1}/page?utm_source=mail&id=7`);
    await page.close();
    assert.ok(seen.h1.some((r) => r.url === '/page?id=7'));
    assert.ok(!seen.h1.some((r) => r.url.includes('utm_source')));
  });

  test('a csp rule stops the inline script', async () => {
    const { page } = await visit(`http://csp.site.test:${ports.plain}/`);
    try {
      assert.deepEqual(await page.evaluate(() => [window.inline, window.own]), [undefined, true]);
    } finally {
      await page.close();
    }
  });

  test('a bypassed host is tunnelled: the browser sees the site\'s own certificate', async () => {
    const { page, response } = await visit(`https://bypassed.site.test:${ports.h1}/`);
    try {
      assert.match((await response.securityDetails()).issuer, /ovcore test ca/);
      // Untouched: no content script, so no cosmetic filtering.
      assert.equal(await page.evaluate(() => window.ad), true);
    } finally {
      await page.close();
    }
    assert.ok(proxy.log.some((line) => line.includes(`CONNECT bypassed.site.test:${ports.h1} tunnel`)));
  });

  // Opens `url` in a new tab, counting the tab's document loads.
  async function visitCounting(url) {
    const page = await browser.context.newPage();
    const documents = [];
    page.on('request', (request) => {
      if (request.resourceType() === 'document') documents.push(request.url());
    });
    await page.goto(url, { waitUntil: 'load' });
    return { page, documents };
  }

  test('a listed site is found by the content script, warned of, and opened once the user proceeds', async () => {
    const url = `http://listed.site.test:${ports.plain}/`;
    const { page, documents } = await visitCounting(url);
    try {
      // The first load passes; the page's check asks the core, whose answer
      // reloads it into the warning.
      await page.waitForSelector('#reason-malware', { state: 'visible', timeout: 15000 });
      const reloaded = page.waitForEvent('load');
      await page.click('#advanced');
      await page.click('#proceed');
      await reloaded;
      await page.waitForFunction(() => window.own === true, null, { timeout: 10000 });
      await page.waitForTimeout(1000);
      assert.equal(documents.length, 3);
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
    assert.ok(proxy.log.some((line) => line.includes(`GET ${url} warn`)));
  });

  test('an adult site behind intercepted TLS gets the parental page; the password opens it', async () => {
    const { page, documents } = await visitCounting(`https://adult.site.test:${ports.h1}/`);
    try {
      await page.waitForSelector('#password-form', { state: 'visible' });
      await page.fill('#password', 'wrong');
      await page.click('#submit-password');
      await page.waitForSelector('#wrong-password', { state: 'visible' });
      const reloaded = page.waitForEvent('load');
      await page.fill('#password', PASSWORD);
      await page.click('#submit-password');
      await reloaded;
      await page.waitForFunction(() => window.own === true, null, { timeout: 10000 });
      assert.equal(documents.length, 2);
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
  });

  test('a userscript runs on the intercepted site and keeps its value across a reload', async () => {
    const page = await browser.context.newPage();
    try {
      const visits = [];
      for (let i = 0; i < 2; i += 1) {
        await (i === 0 ? page.goto(`https://h1.site.test:${ports.h1}/`, { waitUntil: 'load' })
          : page.reload({ waitUntil: 'load' }));
        await page.waitForFunction(() => window.proxyVisitSaved !== undefined, null, { timeout: 10000 });
        assert.equal(await page.evaluate(() => window.proxyVisitSaved), true);
        visits.push(await page.evaluate(() => window.proxyVisits));
      }
      // Earlier tests visited the site too: the count goes on from theirs.
      assert.ok(visits[0] >= 1, String(visits));
      assert.equal(visits[1], visits[0] + 1);
    } finally {
      await page.close();
    }
  });

  test('a hostile page cannot change the rules through the proxy', async () => {
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://evil.site.test:${ports.plain}/`, { waitUntil: 'load' });
      const answers = await page.evaluate(async () => {
        const enc = encodeURIComponent;
        const forged = `&origin=${enc(location.origin)}&exp=${Math.floor(Date.now() / 1000) + 60}` +
          `&sn=${'0'.repeat(64)}`;
        const calls = [
          `type=remove&rule=${enc('site.test##.banner')}`,
          `type=add&rule=${enc('@@||site.test^$document')}`,
          `type=change-filtering-state&domain=www.site.test&state=false`,
          `type=notblock&rule=${enc('@@||evil.site.test^$document')}&timeout=600`,
        ];
        const out = [];
        for (const call of calls) {
          for (const base of ['http://api.ovcore.test/', '/.ovcore-api']) {
            try {
              const response = await fetch(`${base}?${call}${forged}`, { headers: { 'X-Ovcore-Api': '1' } });
              out.push(`${response.status} ${await response.text()}`);
            } catch (error) {
              out.push('unreadable');
            }
          }
        }
        return out;
      });
      for (const answer of answers) {
        assert.ok(answer === 'unreadable' || answer.startsWith('403 Forbidden: '), answer);
      }
      assert.ok(answers.some((answer) => answer === '403 Forbidden: bad signature'));
    } finally {
      await page.close();
    }
    // The rules are as they were: the site is still filtered.
    await checkFiltered(`http://www.site.test:${ports.plain}/`);
  });

  test('a site with a bad certificate gets the error page', async () => {
    const { page, response } = await visit(`https://bad.site.test:${ports.expired}/`);
    try {
      assert.equal(response.status(), 502);
      assert.match(await page.content(), /certificate/);
    } finally {
      await page.close();
    }
  });

  test('a 50 MiB download passes intact, over HTTP/2 and plain HTTP', async () => {
    for (const origin of [`https://h2.site.test:${ports.h2}`, `http://www.site.test:${ports.plain}`]) {
      const { page } = await visit(`${origin}/`);
      try {
        // FNV-1a: plain http pages have no crypto.subtle.
        const hash = await page.evaluate(`(async () => {
          const body = new Uint8Array(await (await fetch('/big')).arrayBuffer());
          return [body.length, (${fnv1a.toString()})(body)];
        })()`);
        assert.deepEqual(hash, [BIG.length, fnv1a(BIG)], origin);
      } finally {
        await page.close();
      }
    }
  });

  test('a WebSocket goes through a tunnel', async () => {
    const { page } = await visit(`http://www.site.test:${ports.plain}/`);
    try {
      const echoed = await page.evaluate((port) => new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://ws.site.test:${port}/`);
        socket.onopen = () => socket.send('hello');
        socket.onmessage = (event) => resolve(event.data);
        socket.onerror = () => reject(new Error('websocket failed'));
      }), ports.plain);
      assert.equal(echoed, 'hello');
    } catch (e) { fs.writeFileSync('/tmp/u3ws.log', proxy.log.join('\n')); throw e; } finally {
      await page.close();
    }
  });

  test('every request is logged with its decision and rule', () => {
    assert.ok(proxy.log.some((line) => / INFO \[conn=\d+\] GET http:\/\/www\.site\.test:\d+\/ad\.js block by \|\|site\.test\^\*\/ad\.js$/.test(line)));
    assert.ok(proxy.log.some((line) => / GET https:\/\/h2\.site\.test:\d+\/own\.js pass$/.test(line)));
  });
});
