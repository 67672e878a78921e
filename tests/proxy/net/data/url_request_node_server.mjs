// A Node HTTP/2 server over TLS that also answers HTTP/1.1 (ALPN h2 or
// http/1.1), on 127.0.0.1, for the URL request tests: prints its port, then
// answers by path. Arguments: the certificate and key files, then options:
// --goaway-first sends GOAWAY (last stream 0) as each connection opens.
// Exits when its standard input closes.
import http2 from 'node:http2';
import fs from 'node:fs';
import zlib from 'node:zlib';

const [certFile, keyFile] = process.argv.slice(2);
const { NGHTTP2_ENHANCE_YOUR_CALM } = http2.constants;
const page = 'the quick brown fox jumps over the lazy dog\n'.repeat(100);

function fill(size) {
  return Buffer.alloc(size, 'a');
}

// Routes that need HTTP/2 frames, through the request's stream.
const http2Routes = {
  '/reset': (req, res) => {
    res.writeHead(200);
    res.write('x'.repeat(1000), () => req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR));
  },
  '/goaway-error': (req) => {
    const { session } = req.stream;
    session.goaway(NGHTTP2_ENHANCE_YOUR_CALM, req.stream.id);
    setTimeout(() => session.destroy(), 50);
  },
  '/goaway-after': (req, res) => {
    res.writeHead(200, { 'content-length': '4' });
    res.end('done', () => req.stream.session.goaway(0, req.stream.id));
  },
};

function answer(req, res) {
  const url = new URL(req.url, 'https://x');
  const size = Number(url.searchParams.get('size') ?? '0');
  switch (url.pathname) {
    case '/early-hints':
      res.writeEarlyHints({ link: '</style.css>; rel=preload' });
      res.writeHead(200, { 'content-length': '5', 'x-final': 'yes' });
      res.end('final');
      return;
    case '/trailers':
      res.writeHead(200, { 'x-head': 'head' });
      res.addTrailers({ 'x-checksum': '42' });
      res.end('body with trailers');
      return;
    case '/hello':
      res.writeHead(200, { 'content-type': 'text/plain', 'x-protocol': req.httpVersion });
      res.end('hello');
      return;
    case '/echo': {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const fields = Object.entries(req.headers).filter(([k]) => !k.startsWith(':'))
          .map(([k, v]) => `${k}: ${v}`).join('\n');
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end(`${req.method} ${req.url} ${req.headers[':authority'] ?? req.headers.host}\n` +
                `${fields}\n\n${Buffer.concat(chunks).toString()}`);
      });
      return;
    }
    case '/size':
      res.writeHead(200, { 'content-length': String(size) });
      res.end(fill(size));
      return;
    case '/size-chunked':
      res.writeHead(200);
      for (let sent = 0; sent < size; sent += 65536) {
        res.write(fill(Math.min(65536, size - sent)));
      }
      res.end();
      return;
    case '/gzip':
      res.writeHead(200, { 'content-encoding': 'gzip' });
      res.end(zlib.gzipSync(page));
      return;
    case '/br':
      res.writeHead(200, { 'content-encoding': 'br' });
      res.end(zlib.brotliCompressSync(page));
      return;
    case '/gzip-bomb':
      res.writeHead(200, { 'content-encoding': 'gzip' });
      res.end(zlib.gzipSync(fill(size)));
      return;
    case '/no-content':
      res.writeHead(204);
      res.end();
      return;
    case '/silent':
      return;
    default:
      res.writeHead(404);
      res.end();
  }
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: true,
});
server.on('request', (req, res) => {
  const route = http2Routes[req.url];
  if (req.httpVersionMajor === 2 && route) {
    req.stream.on('error', () => {});
    route(req, res);
  } else {
    answer(req, res);
  }
});
server.on('sessionError', () => {});
server.on('tlsClientError', () => {});
if (process.argv.includes('--goaway-first')) {
  server.on('session', (session) => session.goaway(0));
}
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
