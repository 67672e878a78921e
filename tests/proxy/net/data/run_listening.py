"""Runs a server program that cannot report its own port (openssl s_server,
nghttpd) as a test peer: picks a free port on 127.0.0.1, puts it in place of
every "{port}" in the arguments, waits until the port accepts connections,
prints the port and stops the program when standard input closes."""
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main():
    port = free_port()
    args = [a.replace('{port}', str(port)) for a in sys.argv[1:]]
    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    for _ in range(600):
        if child.poll() is not None:
            break
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            print(port, flush=True)
            break
        except OSError:
            time.sleep(0.05)
    sys.stdin.read()
    child.kill()
    child.wait()


main()
