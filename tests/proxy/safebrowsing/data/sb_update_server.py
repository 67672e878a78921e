"""A Safe Browsing v2 update server on 127.0.0.1 for the safebrowsing tests.

Usage: sb_update_server.py SCENARIO.json CERT.pem KEY.pem. Serves HTTPS with
that certificate, prints its port, then answers the POSTs of update rounds
from the scenario's "exchanges", in order, and exits when its standard input
closes. Each exchange:

  "path"    the request path it expects (default "/sfbrdata.html");
  "expect"  the request body it expects (optional);
  "status"  the HTTP status it answers (default 200);
  "text"    a text body, "{host}" replaced by "127.0.0.1:PORT";
  "chunks"  shavar chunks: {"a": N, "entries": [[host_key, [prefix, ...]]]}
            or {"s": N, "entries": [[add_number, host_key, prefix or ""]]},
            4-byte host keys and prefixes;
  "hex"     raw body bytes in hexadecimal.

GET /report answers "ok", or one line per request that did not match its
exchange (and "unused N" for exchanges never asked for).
"""
import json
import ssl
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def add_chunk(number, entries):
    data = b''
    for host_key, prefixes in entries:
        data += host_key.encode() + bytes([len(prefixes)]) + b''.join(p.encode() for p in prefixes)
    return b'a:%d:4:%d\n' % (number, len(data)) + data


def sub_chunk(number, entries):
    data = b''
    for add_number, host_key, prefix in entries:
        data += host_key.encode() + bytes([1 if prefix else 0])
        data += struct.pack('>I', add_number) + prefix.encode()
    return b's:%d:4:%d\n' % (number, len(data)) + data


def body_of(exchange, host):
    if 'text' in exchange:
        return exchange['text'].replace('{host}', host).encode()
    if 'hex' in exchange:
        return bytes.fromhex(exchange['hex'])
    out = b''
    for chunk in exchange.get('chunks', []):
        if 'a' in chunk:
            out += add_chunk(chunk['a'], chunk['entries'])
        else:
            out += sub_chunk(chunk['s'], chunk['entries'])
    return out


class State:
    def __init__(self, exchanges):
        self.lock = threading.Lock()
        self.exchanges = exchanges
        self.next = 0
        self.problems = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        state = self.server.state
        with state.lock:
            lines = list(state.problems)
            if state.next < len(state.exchanges):
                lines.append('unused %d' % (len(state.exchanges) - state.next))
        self.answer(200, ('\n'.join(lines) or 'ok').encode())

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length).decode('latin-1')
        state = self.server.state
        host = '127.0.0.1:%d' % self.server.server_address[1]
        with state.lock:
            index = state.next
            if index >= len(state.exchanges):
                state.problems.append('unexpected %s %r' % (self.path, body))
                self.answer(500, b'')
                return
            state.next += 1
            exchange = state.exchanges[index]
            path = exchange.get('path', '/sfbrdata.html')
            if self.path != path:
                state.problems.append('exchange %d: path %s, expected %s' % (index, self.path, path))
            expected = exchange.get('expect')
            if expected is not None and body != expected:
                state.problems.append('exchange %d: body %r, expected %r' % (index, body, expected))
        self.answer(exchange.get('status', 200), body_of(exchange, host))


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.state = State(scenario['exchanges'])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == '__main__':
    main()
