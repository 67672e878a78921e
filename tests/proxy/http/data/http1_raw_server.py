"""Raw HTTP/1 responses on 127.0.0.1 for the session tests: prints its port,
then for each connection reads a request head "GET /<case>/<cut> ..." and
sends that case's canned bytes, cut in two at byte <cut> (0: one piece) with
a pause between, and closes. Exits when its standard input closes."""
import socket
import sys
import threading
import time

CASES = {
    'upper_chunks': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                    b'A\r\n0123456789\r\n1A\r\n' + b'z' * 26 + b'\r\n0\r\n\r\n',
    'chunk_ext': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                 b'3;name="va;l"\r\nabc\r\n0;last\r\n\r\n',
    'lf_only': b'HTTP/1.1 200 OK\nContent-Length: 2\n\nok',
    'cl_chunked': b'HTTP/1.1 200 OK\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n'
                  b'2\r\nok\r\n0\r\n\r\n',
    'hex17': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
             b'10000000000000001\r\nabc\r\n0\r\n\r\n',
    'dup_cl': b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc',
    'neg_cl': b'HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc',
    'unrequested_101': b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
                       b'Connection: Upgrade\r\n\r\n',
    'big_head': b'HTTP/1.1 200 OK\r\nX-Big: ' + b'a' * (81 * 1024) + b'\r\nContent-Length: 2\r\n\r\nok',
    'short_body': b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc',
}


def serve(conn):
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        head = b''
        while b'\r\n\r\n' not in head:
            piece = conn.recv(4096)
            if not piece:
                return
            head += piece
        parts = head.split(b' ')[1].decode().strip('/').split('/')
        body = CASES.get(parts[0], b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
        cut = int(parts[1]) if len(parts) > 1 else 0
        if 0 < cut < len(body):
            conn.sendall(body[:cut])
            time.sleep(0.002)
            conn.sendall(body[cut:])
        else:
            conn.sendall(body)


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
