// A Node http server on 127.0.0.1 for the HTTP/1 session tests: prints its
// port, then answers by path. It exits when its standard input closes.
import http from 'node:http';

const routes = {
  '/length': (req, res) => res.end('hello'),
  '/chunked': (req, res) => {
    res.writeHead(200, { 'Transfer-Encoding': 'chunked', Trailer: 'X-Sum' });
    res.write('abc');
    res.write('defgh');
    res.addTrailers({ 'X-Sum': '8' });
    res.end();
  },
  '/early': (req, res) => {
    res.writeEarlyHints({ link: '</style.css>;rel=preload' });
    res.end('final');
  },
  '/head': (req, res) => {
    res.setHeader('Content-Length', '10');
    res.end(req.method === 'HEAD' ? undefined : '0123456789');
  },
  '/204': (req, res) => { res.statusCode = 204; res.end(); },
  '/304': (req, res) => { res.statusCode = 304; res.end(); },
  // Written in two pieces: an HTTP/1.0 client gets a body that ends at close.
  '/close': (req, res) => {
    res.write('until the connection ');
    res.end('closes');
  },
};

const server = http.createServer((req, res) => {
  const route = routes[req.url];
  if (route) {
    route(req, res);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
