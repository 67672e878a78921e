// The target of GM_xmlhttpRequest tests: a Node HTTP/1.1 server on
// 127.0.0.1 that prints its port, answers by path, and exits when its
// standard input closes. /seen reports what it saw: the requests (method,
// target, raw header list, body) and the requests whose client went away
// before the answer.
import http from 'node:http';
import zlib from 'node:zlib';

const seen = [];
const aborted = [];

function echo(req, res, body) {
  const text = JSON.stringify({ method: req.method, url: req.url, headers: req.rawHeaders, body });
  res.writeHead(200, { 'content-type': 'application/json', 'x-echo': 'yes, really' });
  res.end(text);
}

function answer(req, res, body) {
  const url = new URL(req.url, 'http://x');
  const q = (name, fallback) => url.searchParams.get(name) ?? fallback;
  switch (url.pathname) {
    case '/echo':
      return echo(req, res, body);
    case '/gzip':
      res.writeHead(200, { 'content-type': 'text/plain', 'content-encoding': 'gzip' });
      return res.end(zlib.gzipSync('unpacked text '.repeat(100)));
    case '/size':
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(Buffer.alloc(Number(q('n', '0')), 0x61));
    case '/bytes':
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(Buffer.from([0, 1, 2, 0xfe, 0xff, 0x80]));
    case '/html':
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end('<script>document.title = "ran"; window.ranInOrigin = 1;</script><p>hi</p>');
    case '/redirect':
      res.writeHead(Number(q('code', '302')), { location: q('to', '/echo') });
      return res.end();
    case '/loop':
      res.writeHead(302, { location: '/loop' });
      return res.end();
    case '/auth':
      if (req.headers.authorization) {
        return echo(req, res, body);
      }
      res.writeHead(401, q('challenge', '1') === '1' ? { 'www-authenticate': 'Basic realm="t"' } : {});
      return res.end('who are you');
    case '/early':
      res.writeEarlyHints({ link: '</x.css>; rel=preload' });
      res.writeHead(200, { 'content-type': 'text/plain' });
      return res.end('after hints');
    case '/slow':
      setTimeout(() => {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end(`slow ${q('id', '')}`);
      }, Number(q('ms', '500')));
      return undefined;
    case '/silent':
      return undefined;
    case '/seen':
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ seen, aborted }));
    default:
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('no such path');
  }
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    if (!req.url.startsWith('/seen')) {
      seen.push({ method: req.method, url: req.url, headers: req.rawHeaders, body });
    }
    res.on('close', () => {
      if (!res.writableFinished) {
        aborted.push(req.url);
      }
    });
    answer(req, res, body);
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
