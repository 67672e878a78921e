// The safebrowsing and parental-control filters in Chromium, through
// `ovcore serve --browsing` against a DNS-over-HTTPS lookup server on
// 127.0.0.1 (python3-h2, with certificates of a CA made for the test). A
// listed site is found by the content script's check, warned of after the
// reload it asks for, and opened once the user proceeds, without a loop; an
// adult site gets the parental page, which a password with a space opens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { REPO } from './support/harness.mjs';
import { startLookupServer } from './support/lookups.mjs';
import {
  launchServeBrowser, startServe, stopServe, unlockParentalPage, visitCounting,
} from './support/serve.mjs';

const BIN = process.env.OVCORE_BIN;
const SITE = path.join(REPO, 'tests/browser/data/serve_site');
const PASSWORD = 'two words';

describe('browsing filters in Chromium', { skip: !BIN && 'OVCORE_BIN is not set' }, () => {
  const pki = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-browsing-pki-'));
  let lookups;
  let serve;
  let browser;

  before(async () => {
    execFileSync('sh', [path.join(REPO, 'tests/proxy/net/data/make_test_pki.sh'), pki]);
    lookups = await startLookupServer(pki, ['sb.test.=listed.site.test', 'pc.test.=adult.site.test']);
    serve = await startServe([
      '--site', SITE, '--parental-password', PASSWORD,
      '--browsing', `127.0.0.1:${lookups.port}`, '--browsing-ca', path.join(pki, 'ca.pem'),
      '--browsing-zones', 'sb.test.,pc.test.',
    ]);
    browser = await launchServeBrowser(serve.port);
  });
  after(async () => {
    await browser?.close();
    if (serve) await stopServe(serve);
    lookups?.child.stdin.end();
    fs.rmSync(pki, { recursive: true, force: true });
  });

  const visit = (url) => visitCounting(browser, url);

  const showsSite = (page) => page.waitForSelector('#text', { timeout: 10000 });

  test('a clean site loads once, with no warning', async () => {
    const { page, documents } = await visit('http://clean.site.test/');
    try {
      await showsSite(page);
      await page.waitForTimeout(1000);
      assert.equal(documents.length, 1);
    } finally {
      await page.close();
    }
  });

  test('the content script finds a listed site; proceeding opens it without a loop', async () => {
    const { page, documents, pageErrors } = await visit('http://listed.site.test/');
    try {
      // The first load passes (nothing known yet); the page's check asks
      // the lookup server and reloads into the warning.
      await page.waitForSelector('#reason-malware', { state: 'visible', timeout: 10000 });
      assert.equal(documents.length, 2);
      const reloaded = page.waitForEvent('load');
      await page.click('#advanced');
      await page.click('#proceed');
      await reloaded;
      await showsSite(page);
      await page.waitForTimeout(1500);
      assert.equal(documents.length, 3);
      assert.deepEqual(pageErrors, []);
    } finally {
      await page.close();
    }
    // Another tab of the same browser keeps the exception: no warning.
    const again = await visit('http://listed.site.test/');
    try {
      await showsSite(again.page);
      assert.equal(again.documents.length, 1);
    } finally {
      await again.page.close();
      await browser.context.clearCookies();
    }
  });

  test('an adult site gets the parental page; a password with a space opens it', async () => {
    await unlockParentalPage(browser, 'http://adult.site.test/', 'two  words', PASSWORD);
  });
});
