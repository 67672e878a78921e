// The harness itself: the core's call text, the network fence, a scriptlet
// run in a page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { NO_BIN, scriptletCalls } from './support/core.mjs';
import { launchBrowser, openPage, REPO, scriptletCases, startServer } from './support/harness.mjs';

// The source of a scriptlet as assets/scriptlets/ holds it.
function scriptletSource(file) {
  return fs.readFileSync(path.join(REPO, 'assets/scriptlets', file), 'utf8').trim();
}

test('the core renders the call that the case pages run', { skip: NO_BIN }, async () => {
  const [quoted, bare, verbose] = await scriptletCalls([
    { name: 'aopr.js', args: ['a', 'b"c', "d'\\e"] },
    { name: 'log' },
    { name: 'log', verbose: true },
  ]);
  assert.equal(quoted, `(${scriptletSource('abort-on-property-read.js')})` +
    '({name:"aopr.js",engine:"quillon",version:"1.10.4",verbose:false},["a","b\\"c","d\'\\\\e",]);\n');
  assert.equal(bare, `(${scriptletSource('log.js')})` +
    '({name:"log",engine:"quillon",version:"1.10.4",verbose:false},[]);\n');
  assert.equal(verbose, `(${scriptletSource('log.js')})` +
    '({name:"log",engine:"quillon",version:"1.10.4",verbose:true,ruleText:"127.0.0.1#%#\\/\\/scriptlet(\'log\')"},[]);\n');
});

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer(new Map([['/', { body: '<p>here</p>' }]]));
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('pages reach 127.0.0.1 and nothing else', async () => {
  const { page } = await openPage(browser);
  await page.goto(`${server.origin}/`);
  assert.equal(await page.textContent('p'), 'here');
  const outside = await page.evaluate(() => fetch('http://example.com/').then(() => 'reached', () => 'refused'));
  assert.equal(outside, 'refused');
  await page.close();
});

scriptletCases('a scriptlet in a page', [
  { scriptlet: 'no-topics', check: "(await document.browsingTopics()).length === 0" },
  { scriptlet: 'no-topics', name: 'ubo-no-topics', verbose: true, check: "(await document.browsingTopics()).length === 0",
    console: 'ubo-no-topics: browsingTopics() answered with no topics' },
]);
