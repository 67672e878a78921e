// The built-in pages as the core renders them (`ovcore page`), in Chromium:
// their language, the calls they send to a stub browser API on their own
// host and the cookies they set, the blocked page's one-time pass and the
// pop-up rule. serve.test.mjs runs the warning pages against the real API.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { launchBrowser, openPage, REPO, startServer } from './support/harness.mjs';

const BIN = process.env.OVCORE_BIN;
const MESSAGES = JSON.parse(fs.readFileSync(path.join(REPO, 'assets/templates/locales.json'), 'utf8'));
const PAGES = {
  blocked: 0, error: 1, safebrowsing: 2, parental: 3, pixel: 4, certificate: 7,
};
// Signed calls as the core renders them into a page; the stub does not check them.
const PROCEED = 'type=sfbr-tmp-exception&url=http%3A%2F%2Fevil.example%2F&origin=o&exp=1&sn=ab';
const PASSWORD = 'type=check-password&domain=kids.example&origin=o&exp=1&sn=cd';

// pairs: [name, value] for strings, [name, value, 'raw'] for raw JSON.
function render(index, pairs = []) {
  const args = ['page', String(index)];
  for (const [name, value, raw] of pairs) {
    args.push(raw === 'raw' ? '--raw' : '--string', `${name}=${value}`);
  }
  return execFileSync(BIN, args);
}

// Logs every cookie the page writes, with the page's clock, through the
// console, which outlives the page's reloads.
function recordCookieWrites() {
  const descriptor = Object.getOwnPropertyDescriptor(Document.prototype, 'cookie');
  Object.defineProperty(Document.prototype, 'cookie', {
    configurable: true,
    get() {
      return descriptor.get.call(this);
    },
    set(text) {
      console.log('cookie-write ' + JSON.stringify({ text, now: Date.now() }));
      descriptor.set.call(this, text);
    },
  });
}

function cookieWrites(consoleLines, name) {
  return consoleLines.filter((line) => line.startsWith('cookie-write '))
    .map((line) => JSON.parse(line.slice('cookie-write '.length)))
    .filter((write) => write.text.startsWith(`${name}=`));
}

describe('built-in pages', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  let browser;
  let site;
  const API = '/.ovcore-api';
  before(async () => {
    browser = await launchBrowser();
    site = await startServer();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });
  afterEach(async () => {
    await browser.context.clearCookies();
    site.routes.clear();
  });

  // The stub browser API on the page's own host answers every call with
  // `body` and the cookies in X-Set-Cookie.
  function stubApi(body, cookies = '') {
    site.routes.set(API, {
      type: 'text/plain',
      body,
      headers: cookies ? { 'x-set-cookie': cookies } : {},
    });
  }

  const isApiCall = (request) => request.url().startsWith(`${site.origin}${API}?`);

  // Opens a rendered page; `documents` collects the page's document
  // requests (two after a reload). `watch(page)` runs before navigating.
  async function open(name, pairs, { init, watch, waitUntil = 'load' } = {}) {
    const pagePath = `/page/${name}`;
    site.routes.set(pagePath, { body: render(PAGES[name], pairs) });
    const opened = await openPage(browser);
    if (init) await opened.page.addInitScript(init);
    const documents = [];
    opened.page.on('request', (request) => {
      if (request.resourceType() === 'document') documents.push(request);
    });
    const watched = watch ? watch(opened.page) : undefined;
    await opened.page.goto(site.origin + pagePath, { waitUntil });
    return { ...opened, documents, watched };
  }

  // Waits for the document that a reload brought.
  async function reloadedDocument(page) {
    await page.waitForFunction(() => document.readyState === 'complete' &&
      performance.getEntriesByType('navigation')[0].type === 'reload');
  }

  async function text(page, key) {
    return page.textContent(`[data-key="${key}"]`);
  }

  test('every page speaks the configured language, English for an unknown one', async () => {
    const rows = [
      ['blocked', 'blockedContentTitle'],
      ['error', 'errorPageHeader'],
      ['safebrowsing', 'safeHeaderTitle'],
      ['parental', 'parentalHeaderTitle'],
      ['certificate', 'download'],
    ];
    const locales = [['de', 'de'], ['xx', 'en'], ['de-AT', 'de'], ['pt-BR', 'pt-br'], ['zh-TW', 'zh-tw']];
    for (const [name, key] of rows) {
      for (const [locale, expected] of locales) {
        const { page, pageErrors } = await open(name, [['locale', locale]]);
        assert.equal(await text(page, key), MESSAGES[expected][key], `${name} in ${locale}`);
        assert.equal(await page.getAttribute('html', 'lang'), expected);
        assert.deepEqual(pageErrors, [], `${name} in ${locale}`);
        await page.close();
      }
    }
    assert.notEqual(MESSAGES.de.download, MESSAGES.en.download);
  });

  test('the page name, the title and the message variables', async () => {
    const { page } = await open('safebrowsing', [
      ['locale', 'de'], ['host', 'evil.example'], ['url', 'http://evil.example/x'],
      ['isPhishing', 'true', 'raw'],
    ]);
    assert.equal(await page.getAttribute('body', 'data-page-name'), 'safebrowsing');
    assert.equal(await page.title(), MESSAGES.de.pageTitle);
    assert.equal(await text(page, 'safeContentTitle'),
                 MESSAGES.de.safeContentTitle.replace('(var.Host)', 'evil.example'));
    assert.equal(await page.isVisible('#reason-phishing'), true);
    assert.equal(await page.isVisible('#reason-malware'), false);
    await page.close();
  });

  test('safebrowsing: proceed sends the signed exception call and keeps its cookies', async () => {
    // The core's exception cookie (its Domain empty for a host without a
    // dot), then two plain cookies in one header.
    stubApi('', 'sb_x=true; Domain=; Path=/; sb_a=1; sb_b=2');
    await browser.context.addCookies([{ name: 'session', value: 's', url: site.origin }]);
    const url = 'http://evil.example/';
    const { page, documents } = await open('safebrowsing', [
      ['apiPath', API], ['proceedQuery', PROCEED], ['url', url], ['isMalware', 'true', 'raw'],
    ]);
    const reports = [];
    page.on('request', (request) => {
      if (request.url().includes('/sb-report.html')) reports.push(request);
    });
    const call = page.waitForRequest(isApiCall);
    const reloaded = page.waitForEvent('load');
    await page.click('#advanced');
    await page.click('#proceed');
    const request = await call;
    await reloaded;
    // The call exactly as the core signed it, with the call header.
    assert.equal(request.url(), `${site.origin}${API}?${PROCEED}`);
    const headers = await request.allHeaders();
    assert.equal(headers['x-ovcore-api'], '1');
    assert.match(headers.cookie ?? '', /session=s/);
    assert.equal(documents.length, 2);
    const cookies = Object.fromEntries((await browser.context.cookies()).map((c) => [c.name, c]));
    assert.equal(cookies.sb_x?.value, 'true');
    assert.equal(cookies.sb_x.path, '/');
    assert.equal(cookies.sb_a?.value, '1');
    assert.equal(cookies.sb_b?.value, '2');
    assert.equal(cookies.Domain, undefined);
    assert.equal(cookies.Path, undefined);
    assert.equal(reports.length, 0);
    await page.close();
  });

  test('safebrowsing: anonymous statistics request the report image', async () => {
    const url = 'http://evil.example/';
    const { page, watched } = await open('safebrowsing', [
      ['url', url], ['locale', 'fr'], ['sendAnonymousStatistics', 'true', 'raw'],
    ], { watch: (p) => p.waitForRequest((request) => request.url().includes('/sb-report.html')) });
    const reportUrl = new URL((await watched).url());
    assert.equal(reportUrl.pathname, '/sb-report.html');
    assert.deepEqual([...reportUrl.searchParams.keys()], ['url', 'referrer', 'locale', 'r']);
    assert.equal(reportUrl.searchParams.get('url'), url);
    assert.equal(reportUrl.searchParams.get('locale'), 'fr');
    assert.match(reportUrl.searchParams.get('r'), /^\d+$/);
    await page.close();
  });

  test('safebrowsing and parental: without the signed call the button reports a failure', async () => {
    stubApi('True');
    const sb = await open('safebrowsing', [['url', 'http://evil.example/']]);
    await sb.page.click('#advanced');
    await sb.page.click('#proceed');
    await sb.page.waitForSelector('#failure', { state: 'visible' });
    await sb.page.close();
    const pc = await open('parental', [['isPasswordSet', 'true', 'raw']]);
    await pc.page.fill('#password', 'x');
    await pc.page.click('#submit-password');
    await pc.page.waitForSelector('#failure', { state: 'visible' });
    assert.equal(pc.documents.length, 1);
    await pc.page.close();
  });

  test('parental: the password check, its three answers and the hidden form', async () => {
    const pairs = [
      ['apiPath', API], ['passwordQuery', PASSWORD], ['domain', 'kids.example'],
      ['isPasswordSet', 'true', 'raw'],
    ];
    const { page, documents } = await open('parental', pairs);

    async function submit(password) {
      const call = page.waitForRequest(isApiCall);
      const answered = page.waitForResponse((response) => isApiCall(response.request()));
      await page.fill('#password', password);
      await page.click('#submit-password');
      const request = await call;
      await answered;
      return request.url();
    }

    stubApi('False');
    // A space travels as "%20": the core keeps a "+" as it is.
    assert.equal(await submit('a b&c'), `${site.origin}${API}?${PASSWORD}&password=a%20b%26c`);
    await page.waitForSelector('#wrong-password', { state: 'visible' });
    assert.equal(await page.isVisible('#failure'), false);

    stubApi('');
    await submit('again');
    await page.waitForSelector('#failure', { state: 'visible' });
    assert.equal(await page.isVisible('#wrong-password'), false);

    stubApi('True', 'pc_ok=true; Domain=; Path=/');
    const reloaded = page.waitForEvent('load');
    await submit('secret');
    await reloaded;
    assert.equal(documents.length, 2);
    const cookies = await browser.context.cookies(site.origin);
    assert.deepEqual(cookies.filter((c) => c.name === 'pc_ok').map((c) => [c.value, c.path]), [['true', '/']]);
    await page.close();

    const hidden = await open('parental', pairs.slice(0, -1).concat([['isPasswordSet', 'false', 'raw']]));
    assert.equal(await hidden.page.isVisible('#password-form'), false);
    await hidden.page.close();
  });

  test('blocked page: a rule text holding markup stays text', async () => {
    // "<!--<script" would put the HTML parser into the script's escaped
    // states if it reached the page unescaped, and "</script>" would end it.
    const rules = ['<!--<script>', '||ads.example^$domain=a.example</script><b>x</b>&amp;'];
    for (const ruleText of rules) {
      const { page, pageErrors } = await open('blocked', [['ruleText', ruleText], ['strictMode', 'true', 'raw']]);
      assert.equal(await page.textContent('#rule-text'), ruleText);
      assert.equal(await page.getAttribute('body', 'data-page-name'), 'adBlockedPage');
      assert.deepEqual(pageErrors, [], ruleText);
      await page.close();
    }
  });

  test('blocked page: the one-time pass cookie', async () => {
    const requestUrl = ['requestUrl', 'http://127.0.0.1/ads.js'];
    const rows = [
      { title: 'default name', pairs: [requestUrl], name: '__orvane_adblock_whitelisted', passes: true },
      { title: 'configured name', pairs: [requestUrl, ['cookieName', 'pass_me']], name: 'pass_me', passes: true },
      { title: 'strict mode', pairs: [requestUrl, ['strictMode', 'true', 'raw']], name: '__orvane_adblock_whitelisted', passes: false },
      { title: 'no request url', pairs: [], name: '__orvane_adblock_whitelisted', passes: false },
      { title: 'already present', pairs: [requestUrl], name: '__orvane_adblock_whitelisted', passes: false, present: true },
    ];
    for (const row of rows) {
      if (row.present) {
        await browser.context.addCookies([{ name: row.name, value: '1', url: site.origin }]);
      }
      const { page, consoleLines, documents } = await open('blocked', row.pairs,
                                                           { init: recordCookieWrites, waitUntil: 'commit' });
      if (row.passes) {
        await reloadedDocument(page);
      } else {
        await page.waitForLoadState('load');
      }
      // Console events arrive before the answer to a later call.
      await page.evaluate(() => 0);
      const writes = cookieWrites(consoleLines, row.name);
      if (row.passes) {
        assert.equal(writes.length, 1, row.title);
        const attributes = Object.fromEntries(writes[0].text.split(';').map((part) => {
          const [name, ...value] = part.trim().split('=');
          return [name.toLowerCase(), value.join('=')];
        }));
        assert.equal(attributes[row.name.toLowerCase()], '1', row.title);
        const lifetime = Date.parse(attributes.expires) - writes[0].now;
        // toUTCString() drops the milliseconds, and the page read its clock
        // a little before the write was recorded: 5 s less up to a second.
        assert.ok(lifetime > 3500 && lifetime <= 5000, `${row.title}: lifetime ${lifetime}`);
        assert.equal(documents.length, 2, row.title);
        assert.match((await documents[1].allHeaders()).cookie ?? '', new RegExp(`${row.name}=1`));
      } else {
        assert.deepEqual(writes, [], row.title);
        assert.equal(documents.length, 1, row.title);
      }
      await page.close();
      await browser.context.clearCookies();
    }
  });

  test('blocked page: no pass inside a frame', async () => {
    site.routes.set('/page/blocked', { body: render(PAGES.blocked, [['requestUrl', 'http://127.0.0.1/x']]) });
    site.routes.set('/framed', { body: '<iframe src="/page/blocked"></iframe>' });
    const { page, consoleLines } = await openPage(browser);
    await page.addInitScript(recordCookieWrites);
    await page.goto(`${site.origin}/framed`, { waitUntil: 'load' });
    const frame = page.frames().find((f) => f.url().endsWith('/page/blocked'));
    assert.ok(frame);
    assert.equal(await frame.getAttribute('body', 'data-page-name'), 'adBlockedPage');
    assert.deepEqual(cookieWrites(consoleLines, '__orvane_adblock_whitelisted'), []);
    await page.close();
  });

  test('blockPopups: a page opened as a pop-up closes itself', async () => {
    site.routes.set('/page/popup', { body: render(PAGES.blocked, [['blockPopups', 'true', 'raw']]) });
    site.routes.set('/page/kept', { body: render(PAGES.blocked, []) });
    site.routes.set('/opener', { body: '<p>opener</p>' });
    const { page } = await openPage(browser);
    await page.goto(`${site.origin}/opener`);
    const [popup] = await Promise.all([
      page.waitForEvent('popup'),
      page.evaluate(() => { window.open('/page/popup'); }),
    ]);
    await popup.waitForEvent('close');
    const [kept] = await Promise.all([
      page.waitForEvent('popup'),
      page.evaluate(() => { window.open('/page/kept'); }),
    ]);
    await kept.waitForLoadState('load');
    assert.equal(kept.isClosed(), false);
    await kept.close();
    await page.close();
  });

  test('the 1x1 image', async () => {
    site.routes.set('/pixel.png', { type: 'image/png', body: render(PAGES.pixel) });
    site.routes.set('/img', { body: '<img src="/pixel.png">' });
    const { page } = await openPage(browser);
    await page.goto(`${site.origin}/img`, { waitUntil: 'load' });
    assert.deepEqual(await page.$eval('img', (img) => [img.complete, img.naturalWidth, img.naturalHeight]),
                     [true, 1, 1]);
    await page.close();
  });
});
