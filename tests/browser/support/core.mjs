// What the core itself renders, from the program ctest builds (OVCORE_BIN):
// the script templates through `ovcore page`, scriptlet calls through the
// script filter's output (`ovcore cosmetic`). The browser tests run these
// texts, so that they check the core and not a copy of its renderer.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

export const BIN = process.env.OVCORE_BIN;
export const NO_BIN = !BIN && 'OVCORE_BIN is not set';

const run = promisify(execFile);
const OPTIONS = { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 };

export const CONTENT_SCRIPT = 5;
export const STEALTH_SCRIPT = 6;

// Template `index` as the core renders it with `pairs`, [name, value,
// isString] each (a string value is inserted as a JSON string, any other as
// it stands).
export async function renderTemplate(index, pairs = []) {
  const args = ['page', String(index)];
  for (const [name, value, isString] of pairs) {
    args.push(isString ? '--string' : '--raw', `${name}=${value}`);
  }
  return (await run(BIN, args, OPTIONS)).stdout;
}

const text = (v) => (v === undefined || v === null ? ['null', false] : [v, true]);
const flag = (v) => [v ? 'true' : 'false', false];

// The content script for one page, with the pairs the core sends. Every
// value may be left out; CSS texts and the script are then null.
export function contentScript(values = {}) {
  return renderTemplate(CONTENT_SCRIPT, [
    ['commonCss', ...text(values.commonCss)],
    ['specificCss', ...text(values.specificCss)],
    ['extendedCss', ...text(values.extendedCss)],
    ['script', ...text(values.script)],
    ['filteringContext', JSON.stringify(values.filteringContext ??
      { isReferrerRuleJsInject: false, isReferrerRuleElemhide: false }), false],
    ['interceptionContext', JSON.stringify(values.interceptionContext ?? {}), false],
    ['nonce', values.nonce ?? '', true],
    ['safeBrowsingUrl', ...text(values.safeBrowsingUrl)],
  ]);
}

// The stealth script; options left out take their defaults (null or false).
export function stealthScript(values = {}) {
  return renderTemplate(STEALTH_SCRIPT, [
    ['userAgent', ...text(values.userAgent)],
    ['blockWebRtc', ...flag(values.blockWebRtc)],
    ['blockPush', ...flag(values.blockPush)],
    ['blockLocation', ...flag(values.blockLocation)],
    ['blockFlash', ...flag(values.blockFlash)],
    ['blockJava', ...flag(values.blockJava)],
    ['doNotTrack', ...flag(values.doNotTrack)],
    ['referrer', ...text(values.referrer)],
    ['nonce', values.nonce ?? '', true],
    ['cookieTtl', values.cookieTtl === undefined || values.cookieTtl === null ? 'null' : String(values.cookieTtl), false],
  ]);
}

// A scriptlet rule for pages on 127.0.0.1 in the core's own syntax: every
// argument in single quotes, a backslash before a quote or a backslash.
export function scriptletRule(name, args = []) {
  const quote = (value) => `'${String(value).replace(/[\\']/g, '\\$&')}'`;
  return `127.0.0.1#%#//scriptlet(${[name, ...args].map(quote).join(', ')})`;
}

// A script rule after each scriptlet rule: the script filter renders rules
// in the order they were added, so the markers cut its script into calls.
const marker = (n) => `/*ovcore-call ${n}*/`;
const MARKERS = /\/\*ovcore-call (\d+)\*\/;\n/;

// The rendered calls of `rules`, all verbose or all not, in one program run.
async function renderCalls(rules, verbose) {
  const args = ['cosmetic', '--domain', '127.0.0.1', ...(verbose ? ['--verbose'] : [])];
  rules.forEach((rule, n) => args.push('--rule', rule, '--rule', `127.0.0.1#%#${marker(n)}`));
  const script = JSON.parse((await run(BIN, args, OPTIONS)).stdout).script ?? '';
  const parts = script.split(MARKERS);
  const calls = new Map();
  rules.forEach((rule, n) => {
    if (parts[2 * n + 1] !== String(n) || !parts[2 * n].endsWith(']);\n')) {
      throw new Error(`the core rendered no call for ${rule}: ${JSON.stringify(parts[2 * n])}`);
    }
    calls.set(rule, parts[2 * n]);
  });
  return calls;
}

// The call text the script filter renders for each of `calls` ({name, args,
// verbose}), in order; one program run for the plain calls and one for the
// verbose ones.
export async function scriptletCalls(calls) {
  const rules = calls.map((c) => scriptletRule(c.name, c.args));
  const rendered = new Map();
  for (const verbose of [false, true]) {
    const chosen = [...new Set(rules.filter((_, i) => Boolean(calls[i].verbose) === verbose))];
    if (chosen.length > 0) rendered.set(verbose, await renderCalls(chosen, verbose));
  }
  return rules.map((rule, i) => rendered.get(Boolean(calls[i].verbose)).get(rule));
}
