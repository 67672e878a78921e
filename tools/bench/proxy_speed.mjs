// Speed of `ovcore proxy` against a direct connection and against a minimal
// TCP relay (tcp_relay, built beside this bench), in one run, on loopback:
// the latency of a small page (median and p99 of sequential keep-alive
// requests), the throughput of a 50 MiB download, and requests per second
// with 50 concurrent keep-alive clients.
//   node tools/bench/proxy_speed.mjs BUILD/app/ovcore [SECONDS]
// SECONDS (default 5) sizes the 50-client runs: 10,000 requests for each
// second given, which takes a path about that long on two cores.
//
// The clients are C programs, so that the bench measures the paths rather
// than its own client: h2load (HTTP/1.1) for the small pages, one connection
// for the latency and 50 for the rate, and curl for the download. Node
// clients saturate a small machine's CPU and hide the differences. The relay
// does nothing but copy bytes with blocking reads and writes, so its column
// is what a plain copying relay reaches on the machine, and "proxy vs
// relay" is the part of the cost that is the proxy's own. Each measure takes
// the paths in turn, round after round, so that all three see the same
// machine; single runs on loopback are noisy, hence medians.
//
// The origin is a Node server on 127.0.0.1 in a process of its own. The
// proxy has one blocking rule (so every request is matched) and its CA in a
// temporary directory; h2load reaches it with origin-form requests (which it
// forwards to their Host field), curl with absolute-form ones as a browser.
// Prints a Markdown table; fails loudly if any request fails.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);
const BIN = process.argv[2];
const SECONDS = Number(process.argv[3] ?? 5);
if (!BIN || !(SECONDS > 0)) {
  console.error('usage: node tools/bench/proxy_speed.mjs BUILD/app/ovcore [SECONDS]');
  process.exit(2);
}
const RELAY = path.join(path.dirname(BIN), '..', 'tools', 'bench', 'tcp_relay');
for (const file of [BIN, RELAY]) {
  if (!fs.existsSync(file)) {
    console.error(`${file} is missing: build the tree with the benchmarks (-DOVCORE_BENCH=ON)`);
    process.exit(2);
  }
}
const LATENCY_REQUESTS = 2000;
const LOAD_REQUESTS = Math.round(10000 * SECONDS);
const ROUNDS = 5;
const DOWNLOADS = 15;
const SMALL = 1024;
const BIG = 50 * 1024 * 1024;

// The origin ends with this process: it exits when its standard input closes.
const ORIGIN_SCRIPT = `
const http = require('node:http');
const small = 'x'.repeat(${SMALL});
const big = require('node:crypto').randomBytes(${BIG});
const server = http.createServer((request, response) => {
  const wantsBig = request.url.endsWith('/big');
  response.writeHead(200, { 'content-type': wantsBig ? 'application/octet-stream' : 'text/plain',
    'cache-control': 'max-age=3600' });
  response.end(wantsBig ? big : small);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0)).resume();`;

const children = [];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-proxy-bench-'));

function cleanUp() {
  for (const child of children) {
    child.kill('SIGTERM');
  }
  fs.rmSync(dir, { recursive: true, force: true });
}
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    cleanUp();
    process.exit(1);
  });
}

// Starts a program that prints its port on its first line of output.
async function startListening(file, args) {
  const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${file} exited (${code}) before listening`)));
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// Runs h2load over HTTP/1.1 with `clients` connections and checks that every
// request got a 2xx answer with the whole small page (a blocked request
// would get an empty 2xx). Gives the requests per second and each request's
// milliseconds; a failure names the statuses that h2load's log holds.
async function h2load(pathKind, clients, requests) {
  const log = path.join(dir, 'h2load.log');
  const { stdout } = await run('h2load', ['--h1', '-c', String(clients), '-n', String(requests),
    `--log-file=${log}`, ...pathKind.h2load]);
  const counts = stdout.match(/^requests: (\d+) total, \d+ started, \d+ done, (\d+) succeeded, (\d+) failed, (\d+) errored, (\d+) timeout/m);
  const statuses = stdout.match(/^status codes: (\d+) 2xx/m);
  const data = stdout.match(/^traffic: .* \((\d+)\) data/m);
  const rate = stdout.match(/^finished in [\d.]+\w*s, ([\d.]+) req\/s/m);
  if (!counts || !statuses || !data || !rate) {
    throw new Error(`${pathKind.name}: h2load output not understood:\n${stdout}`);
  }
  const rows = fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.split('\t'));
  const [, total, succeeded, failed, errored, timedOut] = counts.map(Number);
  if (total !== requests || succeeded !== total || failed + errored + timedOut !== 0 ||
      Number(statuses[1]) !== total || Number(data[1]) !== total * SMALL) {
    const others = {};
    for (const [, status] of rows.filter(([, status]) => status !== '200')) {
      others[status] = (others[status] ?? 0) + 1;
    }
    throw new Error(`${pathKind.name}: not every request got the small page with a 2xx ` +
      `(other statuses: ${JSON.stringify(others)}, -1 = no answer):\n${stdout}`);
  }
  return { rate: Number(rate[1]), milliseconds: rows.map((row) => Number(row[2]) / 1000) };
}

// MB/s of one 50 MiB download, checked for status and length.
async function download(pathKind) {
  const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w',
    '%{http_code} %{size_download} %{speed_download}', ...pathKind.curl, `${pathKind.origin}/big`]);
  const [status, size, speed] = stdout.split(' ').map(Number);
  if (status !== 200 || size !== BIG) {
    throw new Error(`${pathKind.name}: download gave status ${status}, ${size} bytes`);
  }
  return speed / 1e6;
}

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

// Takes the paths in turn, `rounds` times; gives each path's results.
async function interleaved(paths, rounds, measure) {
  const results = paths.map(() => []);
  for (let round = 0; round < rounds; round += 1) {
    for (const [index, pathKind] of paths.entries()) {
      results[index].push(await measure(pathKind));
    }
  }
  return results;
}

try {
  fs.writeFileSync(path.join(dir, 'rules.txt'), '||ads.example^\n');
  const originPort = await startListening(process.execPath, ['-e', ORIGIN_SCRIPT]);
  const relayPort = await startListening(RELAY, ['0', String(originPort)]);
  const proxyPort = await startListening(BIN, ['proxy', '--listen', '127.0.0.1:0', '--data-dir', dir,
    '--rules', path.join(dir, 'rules.txt'), '--log-level', 'warn']);
  const origin = `http://127.0.0.1:${originPort}`;
  const paths = [
    { name: 'direct', origin, h2load: [`${origin}/small`], curl: [] },
    { name: 'minimal relay', origin, h2load: [`--connect-to=127.0.0.1:${relayPort}`, `${origin}/small`],
      curl: ['--connect-to', `::127.0.0.1:${relayPort}`] },
    { name: 'ovcore proxy', origin, h2load: [`--connect-to=127.0.0.1:${proxyPort}`, `${origin}/small`],
      curl: ['-x', `127.0.0.1:${proxyPort}`] },
  ];

  // A first short round warms every path (connections, page cache, JIT).
  await interleaved(paths, 1, (pathKind) => h2load(pathKind, 10, 2000));
  const latency = (await interleaved(paths, ROUNDS, async (pathKind) =>
    (await h2load(pathKind, 1, LATENCY_REQUESTS)).milliseconds)).map((rounds) => rounds.flat());
  const downloads = await interleaved(paths, DOWNLOADS, download);
  const loads = await interleaved(paths, ROUNDS, async (pathKind) =>
    (await h2load(pathKind, 50, LOAD_REQUESTS)).rate);
  const mbps = downloads.map(median);
  const rps = loads.map(median);

  const ms = (value) => value.toFixed(3);
  const added = (values, from) => `${values[2] >= values[from] ? '+' : ''}${ms(values[2] - values[from])} ms`;
  const share = (values, of) => `${(100 * values[2] / values[of]).toFixed(0)}%`;
  const row = (measure, values, format, compare) =>
    console.log(`| ${measure} | ${values.map(format).join(' | ')} | ${compare(values, 0)} | ${compare(values, 1)} |`);
  console.log('| measure | direct | minimal relay | ovcore proxy | proxy vs direct | proxy vs relay |');
  console.log('|---|---|---|---|---|---|');
  row('small page, median ms', latency.map(median), ms, added);
  row('small page, p99 ms', latency.map((values) => percentile(values, 0.99)), ms, added);
  row('50 MiB download, MB/s', mbps, (value) => value.toFixed(0), share);
  row('50 clients, requests/s', rps, (value) => value.toFixed(0), share);
  console.log(`\nLatency: h2load, 1 connection, ${ROUNDS} x ${LATENCY_REQUESTS} requests of ${SMALL} bytes per path; ` +
    `download: median of ${DOWNLOADS} curl runs per path; requests/s: median of ${ROUNDS} h2load runs ` +
    `of ${LOAD_REQUESTS} requests on 50 connections; all taken in turn.`);
  // Loopback runs scatter widely, so the spread goes with the medians.
  const spread = (runs) => paths.map((pathKind, index) =>
    `${pathKind.name} ${Math.min(...runs[index]).toFixed(0)}-${Math.max(...runs[index]).toFixed(0)}`).join(', ');
  console.log(`Lowest-highest run: download MB/s ${spread(downloads)}; requests/s ${spread(loads)}.`);
} finally {
  cleanUp();
}
