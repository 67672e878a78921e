#!/usr/bin/env node
// ovcore alone on 1, 2, 4 and 8 copies of the lists (scale_lists.mjs), one or
// more builds side by side, each measurement repeated and the repeats
// interleaved, so that builds are compared within one run on a noisy machine.
// Prints the median of the repeats for each build and scale, and the growth
// of the load time from one scale to the next.
//
//   node scale_ovcore.mjs [--bin OVCORE]... [--scale 1,2,4,8] [--repeat 3]
//                         [--rounds 3] [--requests FILE] [LIST...]

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { scaleLists } from './scale_lists.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const LISTS = '/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/';
const KEYS = ['load_ms', 'load_cpu_ms', 'rss_growth_mib', 'median_us', 'p99_us'];

const o = { bins: [], scales: [1, 2, 4, 8], repeat: 3, rounds: 3, lists: [] };
o.requests = join(ROOT, '../shared/data/requests-adblock.jsonl');
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === '--bin') o.bins.push(argv[++i]);
  else if (a === '--scale') o.scales = argv[++i].split(',').map(Number);
  else if (a === '--repeat') o.repeat = Number(argv[++i]);
  else if (a === '--rounds') o.rounds = Number(argv[++i]);
  else if (a === '--requests') o.requests = argv[++i];
  else o.lists.push(a);
}
if (o.bins.length === 0) o.bins.push(join(ROOT, 'build/bench/app/ovcore'));
if (o.lists.length === 0) o.lists = [LISTS + 'easylist.txt', LISTS + 'easyprivacy.txt'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const dir = mkdtempSync(join(tmpdir(), 'ovcore-scale-'));
try {
  const texts = o.lists.map((f) => readFileSync(f, 'utf8'));
  const files = new Map(o.scales.map((k) => [k, join(dir, `rules-${k}x.txt`)]));
  for (const [k, file] of files) writeFileSync(file, scaleLists(texts, k));
  const runs = new Map(); // "bin k" -> results
  for (let r = 0; r < o.repeat; r++) {
    for (const k of o.scales) {
      for (const bin of o.bins) {
        const out = execFileSync(bin, ['bench', '--rules', files.get(k), '--requests', o.requests,
          '--rounds', String(o.rounds)], { encoding: 'utf8', maxBuffer: 1 << 26 });
        const json = JSON.parse(out.trim().split('\n').pop());
        const key = `${bin} ${k}`;
        runs.set(key, [...(runs.get(key) ?? []), json]);
      }
    }
  }
  console.log(`medians of ${o.repeat} interleaved runs; ${o.rounds} match rounds each`);
  console.log(['build', 'scale', 'rules', ...KEYS, 'bytes/rule', 'load growth', 'cpu growth'].join('\t'));
  for (const bin of o.bins) {
    let prev = null;
    for (const k of o.scales) {
      const rs = runs.get(`${bin} ${k}`);
      const m = Object.fromEntries(KEYS.map((key) => [key, median(rs.map((j) => j[key]))]));
      const growth = (key) => (prev ? (m[key] / prev[key]).toFixed(2) : '-');
      console.log([bin, `${k}x`, rs[0].rules, ...KEYS.map((key) => m[key]),
        Math.round((m.rss_growth_mib * 1048576) / rs[0].rules), growth('load_ms'), growth('load_cpu_ms')].join('\t'));
      prev = m;
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
