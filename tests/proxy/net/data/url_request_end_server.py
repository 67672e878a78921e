"""HTTP/1.1 answers that end the connection in chosen ways, on 127.0.0.1,
for the URL request tests (curl's exit codes on the same answers are the
oracle): prints its port, then for each connection reads a request head
"GET /<case> ..." and answers. With --tls CERT KEY the answers go over TLS.
Exits when its standard input closes.

Cases (the body is 100 bytes when complete):
  full-close-notify  Content-Length body, then close_notify and close
  full-fin           Content-Length body, then a bare close (no close_notify)
  cut-close-notify   10 of 100 announced bytes, then close_notify and close
  cut-fin            10 of 100 announced bytes, then a bare close
  eof-close-notify   no Content-Length: the body ends with close_notify
  eof-fin            no Content-Length: the body ends with a bare close
  silent             reads the request and never answers (until stdin closes)
"""
import socket
import ssl
import sys
import threading

BODY = b'b' * 100
HEADS = {
    'full': b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n' + BODY,
    'cut': b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n' + BODY[:10],
    'eof': b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n' + BODY,
}


def read_head(conn):
    head = b''
    while b'\r\n\r\n' not in head:
        piece = conn.recv(4096)
        if not piece:
            return None
        head += piece
    return head.split(b' ')[1].decode().strip('/')


def finish(conn, how):
    if how == 'close-notify' and isinstance(conn, ssl.SSLSocket):
        try:
            conn.unwrap().close()
            return
        except (OSError, ssl.SSLError):
            pass
    conn.close()


def serve(conn, context):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        case = read_head(conn)
        if case is None:
            conn.close()
            return
        if case == 'silent':
            conn.recv(1)  # until the client gives up
            conn.close()
            return
        kind, _, how = case.partition('-')
        conn.sendall(HEADS.get(kind, b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n'))
        finish(conn, how)
    except (OSError, ssl.SSLError):
        conn.close()


def main():
    context = None
    if len(sys.argv) >= 4 and sys.argv[1] == '--tls':
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, context), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()


main()
