#!/usr/bin/env node
// Writes k copies of the network rules of some filter lists, each copy a
// distinct, realistically shaped rule set: larger rule sets for measuring how
// an engine scales (see README.md, "Scaled lists").
//
//   node scale_lists.mjs --copies K --out FILE LIST...
//
// Copy 1 is the lists' network rules as they are. In copy k >= 2 the letters
// of the registrable label of every host name move k - 1 places on in the
// alphabet, its digits too (ads.example.com becomes ads.fybnqmf.com in copy
// 2), in the pattern and in domain=, denyallow=, to= and from=; a pattern
// without a host has its longest run of letters and digits moved so
// (/ads/banner. becomes /ads/cboofs.). Regular expressions and rules with
// nothing to rename stay in copy 1 only. At most 26 copies.

import { readFileSync, writeFileSync } from 'node:fs';

const HOST_OPTIONS = new Set(['domain', 'denyallow', 'to', 'from']);
const COSMETIC = /#[@?$%]*#|\$@?\$/;

// Comments, list headers and cosmetic rules are not network rules.
export function isNetworkRule(line) {
  return line !== '' && !line.startsWith('!') && !line.startsWith('[') && !COSMETIC.test(line);
}

export const MAX_COPIES = 26;

// Letters and digits moved k - 1 places on (z wraps to a, 9 to 0): the same
// length and characters classes, and as many distinct pieces as the text had.
export function shift(text, k) {
  return text.replace(/[a-z0-9]/gi, (c) => {
    const code = c.charCodeAt(0);
    const [base, size] = c >= '0' && c <= '9' ? [48, 10] : c >= 'a' ? [97, 26] : [65, 26];
    return String.fromCharCode(base + ((code - base + k - 1) % size));
  });
}

// "ads.example.com" -> "ads.fybnqmf.com" in copy 2; a host ending in a dot
// or a "*" label ("ads.example.", "example.*") renames the label before it;
// a single label is renamed itself. Null when no label has a letter or digit.
export function renameHost(host, k) {
  const labels = host.split('.');
  let last = labels.length - 1;
  if (labels[last] === '' || labels[last] === '*') last -= 1;
  const at = labels.length >= 2 && last === labels.length - 1 ? last - 1 : last;
  for (let i = at; i >= 0; i--) {
    if (/[a-z0-9]/i.test(labels[i])) {
      labels[i] = shift(labels[i], k);
      return labels.join('.');
    }
  }
  return null;
}

// The host part of a pattern ("||host^...", "|https://host/..."), as
// [start, end] offsets; null when the pattern has none.
function hostSpan(pattern) {
  const m = /^(\|\||\|?(?:https?|wss?):\/\/)/.exec(pattern);
  if (!m) return null;
  const start = m[0].length;
  let end = start;
  while (end < pattern.length && /[a-z0-9.*_-]/i.test(pattern[end])) end++;
  return end > start && pattern.slice(start, end).includes('.') ? [start, end] : null;
}

function renamePattern(pattern, k) {
  const span = hostSpan(pattern);
  if (span) {
    const host = renameHost(pattern.slice(span[0], span[1]), k);
    if (host) return pattern.slice(0, span[0]) + host + pattern.slice(span[1]);
  }
  let best = null;
  for (const m of pattern.matchAll(/[a-z0-9]+/gi)) {
    if (!best || m[0].length > best[0].length) best = m;
  }
  if (!best) return null;
  const end = best.index + best[0].length;
  return pattern.slice(0, best.index) + shift(best[0], k) + pattern.slice(end);
}

function renameOption(option, k) {
  const eq = option.indexOf('=');
  if (eq < 0 || !HOST_OPTIONS.has(option.slice(0, eq).replace(/^~/, ''))) return option;
  const values = option.slice(eq + 1).split('|').map((v) => {
    const negated = v.startsWith('~');
    const host = renameHost(negated ? v.slice(1) : v, k);
    return host ? (negated ? '~' : '') + host : v;
  });
  return option.slice(0, eq + 1) + values.join('|');
}

// "/expression/" or "/expression/$options", told from a path such as
// "/ads/" by the expression's special characters.
function isRegex(body) {
  const close = body.lastIndexOf('/');
  return body.startsWith('/') && close > 0 && /^(\$.*)?$/.test(body.slice(close + 1)) &&
    /[\\^$|()[\]{}+?]/.test(body.slice(1, close));
}

// The rule of copy k, or null when it would only repeat copy 1.
export function renameRule(line, k) {
  if (k === 1) return line;
  const exception = line.startsWith('@@') ? '@@' : '';
  const body = line.slice(exception.length);
  if (isRegex(body)) return null;
  const dollar = body.indexOf('$');
  const pattern = dollar < 0 ? body : body.slice(0, dollar);
  const options = dollar < 0 ? [] : body.slice(dollar + 1).split(',');
  const renamedOptions = options.map((o) => renameOption(o, k));
  const optionsChanged = renamedOptions.some((o, i) => o !== options[i]);
  const renamedPattern = renamePattern(pattern, k) ?? (optionsChanged ? pattern : null);
  if (renamedPattern === null) return null;
  return exception + renamedPattern + (dollar < 0 ? '' : '$' + renamedOptions.join(','));
}

// The k copies of the network rules of `texts`, one rule a line.
export function scaleLists(texts, copies) {
  const rules = texts.flatMap((t) => t.split(/\r?\n/).map((l) => l.trim()).filter(isNetworkRule));
  const out = [];
  for (let k = 1; k <= copies; k++) {
    for (const rule of rules) {
      const renamed = renameRule(rule, k);
      if (renamed !== null) out.push(renamed);
    }
  }
  return out.join('\n') + '\n';
}

function main(argv) {
  let copies = 1;
  let out = null;
  const lists = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--copies') copies = Number(argv[++i]);
    else if (argv[i] === '--out') out = argv[++i];
    else lists.push(argv[i]);
  }
  if (!Number.isInteger(copies) || copies < 1 || copies > MAX_COPIES || !out || lists.length === 0) {
    process.stderr.write('usage: scale_lists.mjs --copies K --out FILE LIST...\n');
    process.exit(2);
  }
  writeFileSync(out, scaleLists(lists.map((f) => readFileSync(f, 'utf8')), copies));
}

if (import.meta.url === `file://${process.argv[1]}`) main(process.argv.slice(2));
