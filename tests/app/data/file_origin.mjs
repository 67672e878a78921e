// A file server on 127.0.0.1 for the proxy's program tests: answers GET
// /NAME with the file DIR/NAME (keep-alive, Content-Length), 404 otherwise.
// Plain HTTP/1.1, or with a certificate and key HTTPS that offers h2 and
// http/1.1 by ALPN. Prints its port; exits when its standard input closes.
//   node file_origin.mjs DIR [CERT KEY]
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import path from 'node:path';

const [dir, certFile, keyFile] = process.argv.slice(2);

function answer(request, response) {
  const name = path.basename(new URL(request.url, 'http://x').pathname);
  let body;
  try {
    body = fs.readFileSync(path.join(dir, name));
  } catch {
    response.writeHead(404, { 'content-length': '0' });
    response.end();
    return;
  }
  response.writeHead(200, { 'content-type': 'application/octet-stream',
    'content-length': String(body.length) });
  response.end(body);
}

const server = certFile
  ? http2.createSecureServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile),
    allowHTTP1: true }, answer)
  : http.createServer({ keepAliveTimeout: 60000 }, answer);
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
