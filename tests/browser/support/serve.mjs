// `ovcore serve` for the browser tests: started with its arguments, stopped
// with SIGTERM (it must exit with 0), and asked directly as a host would ask.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { launchBrowser, openPage } from './harness.mjs';

const BIN = process.env.OVCORE_BIN;

// Resolves with the process, its port and the lines it prints after the
// port (the changes pages made, as a host is told of them).
export function startServe(args) {
  const child = spawn(BIN, ['serve', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = [];
  return new Promise((resolve, reject) => {
    let port = 0;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (port === 0) {
        port = Number(line);
        resolve({ child, port, events });
        return;
      }
      events.push(line);
    });
    child.once('exit', (code) => reject(new Error(`ovcore serve exited with ${code}`)));
  });
}

export async function stopServe(serve) {
  const exited = new Promise((resolve) => serve.child.once('exit', resolve));
  serve.child.kill('SIGTERM');
  assert.equal(await exited, 0);
}

// A request straight to the server: its status and body.
export function get(port, headers, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject);
  });
}

// The names the serve tests map to the server: the API host and the sites.
export const servedName = (host) => host === 'api.ovcore.test' || host.endsWith('.site.test');

// Chromium with the API host and *.site.test mapped to the server at `port`.
export function launchServeBrowser(port) {
  return launchBrowser({
    maps: [`MAP api.ovcore.test 127.0.0.1:${port}`, `MAP *.site.test 127.0.0.1:${port}`],
    bypass: '*.test',
  });
}

// Opens `url` in a new tab of `browser`, counting the tab's document loads
// (a reload is a second one) in `documents`.
export async function visitCounting(browser, url) {
  const opened = await openPage(browser, servedName);
  const documents = [];
  opened.page.on('request', (request) => {
    if (request.resourceType() === 'document') documents.push(request.url());
  });
  await opened.page.goto(url, { waitUntil: 'load' });
  return { ...opened, documents };
}

// On the parental page of `url`: a wrong password is refused, the right one
// reloads into the site (whose fixture page holds #text), after exactly two
// document loads.
export async function unlockParentalPage(browser, url, wrong, right) {
  const { page, documents } = await visitCounting(browser, url);
  try {
    await page.waitForSelector('#password-form', { state: 'visible' });
    await page.fill('#password', wrong);
    await page.click('#submit-password');
    await page.waitForSelector('#wrong-password', { state: 'visible' });
    const reloaded = page.waitForEvent('load');
    await page.fill('#password', right);
    await page.click('#submit-password');
    await reloaded;
    await page.waitForSelector('#text', { timeout: 10000 });
    assert.equal(documents.length, 2);
  } finally {
    await page.close();
    await browser.context.clearCookies();
  }
}
