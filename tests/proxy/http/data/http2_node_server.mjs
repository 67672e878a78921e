// A Node http2 server over cleartext on 127.0.0.1 for the HTTP/2 session
// tests: prints its port, then answers by path. With --goaway-first it sends
// GOAWAY (last stream 0) as each connection opens, so that every request is
// refused. It exits when its standard input closes.
import http2 from 'node:http2';

const { NGHTTP2_ENHANCE_YOUR_CALM } = http2.constants;

const routes = {
  // Trailers after the body, sent when the stream asks for them.
  '/trailers': (stream) => {
    stream.respond({ ':status': 200 }, { waitForTrailers: true });
    stream.on('wantTrailers', () => stream.sendTrailers({ 'x-checksum': '42' }));
    stream.end('body with trailers');
  },
  // An interim 103 before the final head.
  '/early-hints': (stream) => {
    stream.additionalHeaders({ ':status': 103, link: '</style.css>; rel=preload' });
    stream.respond({ ':status': 200, 'content-length': '5' });
    stream.end('final');
  },
  // Part of a declared body, then RST_STREAM: the transfer did not complete.
  '/reset': (stream) => {
    stream.respond({ ':status': 200, 'content-length': '100000' });
    stream.write('x'.repeat(1000));
    setTimeout(() => stream.destroy(new Error('cut')), 50);
  },
  // An error GOAWAY that names this stream as processed, then the
  // connection ends with no answer.
  '/goaway-error': (stream) => {
    stream.session.goaway(NGHTTP2_ENHANCE_YOUR_CALM);
    setTimeout(() => stream.session.destroy(), 50);
  },
  // A full answer, then a graceful GOAWAY naming this stream as the last.
  '/goaway-after': (stream) => {
    stream.respond({ ':status': 200, 'content-length': '4' });
    stream.end('done', () => stream.session.goaway(0, stream.id));
  },
};

const server = http2.createServer();
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  const route = routes[headers[':path']];
  if (route) {
    route(stream);
  } else {
    stream.respond({ ':status': 404 });
    stream.end();
  }
});
server.on('sessionError', () => {});
if (process.argv.includes('--goaway-first')) {
  server.on('session', (session) => session.goaway(0));
}
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
