// Speed of `ovcore proxy` against a direct connection, in one run, on
// loopback: the added latency of a small cached page (median and p99 of
// sequential keep-alive requests), the throughput of a 50 MiB download, and
// requests per second with 50 concurrent keep-alive clients.
//   node tools/bench/proxy_speed.mjs BUILD/app/ovcore [SECONDS]
// Prints a Markdown table. The origin is a Node server on 127.0.0.1 in a
// process of its own; the
// proxy runs with no rules file beyond one blocking rule (so every request
// is matched) and its CA in a temporary directory.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const BIN = process.argv[2];
const SECONDS = Number(process.argv[3] ?? 5);
// The origin runs in a process of its own, so that the clients here do not
// share its event loop.
const ORIGIN_SCRIPT = `
const http = require('node:http');
const small = 'x'.repeat(1024);
const big = require('node:crypto').randomBytes(50 * 1024 * 1024);
const server = http.createServer((request, response) => {
  const wantsBig = request.url.endsWith('/big');
  response.writeHead(200, { 'content-type': wantsBig ? 'application/octet-stream' : 'text/plain',
    'cache-control': 'max-age=3600' });
  response.end(wantsBig ? big : small);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));`;
const origin = spawn(process.execPath, ['-e', ORIGIN_SCRIPT], { stdio: ['ignore', 'pipe', 'inherit'] });
const originPort = await new Promise((resolve) => {
  readline.createInterface({ input: origin.stdout }).once('line', (line) => resolve(Number(line)));
});
const ORIGIN = `http://127.0.0.1:${originPort}`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovcore-proxy-bench-'));
fs.writeFileSync(path.join(dir, 'rules.txt'), '||ads.example^\n');
const proxy = spawn(BIN, ['proxy', '--listen', '127.0.0.1:0', '--data-dir', dir,
  '--rules', path.join(dir, 'rules.txt'), '--log-level', 'warn'], { stdio: ['ignore', 'pipe', 'inherit'] });
const proxyPort = await new Promise((resolve) => {
  readline.createInterface({ input: proxy.stdout }).once('line', (line) => resolve(Number(line)));
});

// One GET, directly or through the proxy (absolute-form), with `agent`.
function get(agent, viaProxy, target) {
  const options = viaProxy
    ? { host: '127.0.0.1', port: proxyPort, path: `${ORIGIN}${target}`, agent }
    : { host: '127.0.0.1', port: originPort, path: target, agent };
  return new Promise((resolve, reject) => {
    http.get(options, (response) => {
      let length = 0;
      response.on('data', (chunk) => { length += chunk.length; });
      response.on('end', () => resolve(length));
    }).on('error', reject);
  });
}

async function latency(viaProxy) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  for (let i = 0; i < 2000; i += 1) {
    const start = process.hrtime.bigint();
    await get(agent, viaProxy, '/small');
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  agent.destroy();
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], p99: times[Math.floor(times.length * 0.99)] };
}

async function throughput(viaProxy) {
  const agent = new http.Agent({ keepAlive: false });
  let best = 0;
  for (let i = 0; i < 3; i += 1) {
    const start = process.hrtime.bigint();
    const length = await get(agent, viaProxy, '/big');
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.max(best, length / seconds / 1e6);
  }
  return best;
}

async function requestsPerSecond(viaProxy) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 50 });
  const end = Date.now() + SECONDS * 1000;
  let done = 0;
  await Promise.all(Array.from({ length: 50 }, async () => {
    while (Date.now() < end) {
      await get(agent, viaProxy, '/small');
      done += 1;
    }
  }));
  agent.destroy();
  return done / SECONDS;
}

// A first round of each warms both paths (JIT, connections, page cache).
await latency(false);
await latency(true);
const direct = { latency: await latency(false), mbps: await throughput(false), rps: await requestsPerSecond(false) };
const through = { latency: await latency(true), mbps: await throughput(true), rps: await requestsPerSecond(true) };
const ms = (value) => value.toFixed(3);
console.log('| measure | direct | through ovcore proxy | difference |');
console.log('|---|---|---|---|');
console.log(`| small page, median ms | ${ms(direct.latency.median)} | ${ms(through.latency.median)} | +${ms(through.latency.median - direct.latency.median)} ms |`);
console.log(`| small page, p99 ms | ${ms(direct.latency.p99)} | ${ms(through.latency.p99)} | +${ms(through.latency.p99 - direct.latency.p99)} ms |`);
console.log(`| 50 MiB download, MB/s | ${direct.mbps.toFixed(0)} | ${through.mbps.toFixed(0)} | ${(100 * through.mbps / direct.mbps).toFixed(0)}% |`);
console.log(`| 50 clients, requests/s | ${direct.rps.toFixed(0)} | ${through.rps.toFixed(0)} | ${(100 * through.rps / direct.rps).toFixed(0)}% |`);

proxy.kill('SIGTERM');
origin.kill('SIGTERM');
fs.rmSync(dir, { recursive: true, force: true });
