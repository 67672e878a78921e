#!/bin/sh
# h2load against our HTTP/2 local side (h2peer serve, a release build) and
# against nghttpd on the same machine, in one run: the same request (1 KiB
# answers), the same load, rounds taken in turn so that both see the same
# machine. Usage: h2load_compare.sh PATH/TO/h2peer [ROUNDS]
set -eu
h2peer=$1
rounds=${2:-3}
root=$(mktemp -d)
trap 'kill $ours $theirs 2>/dev/null; rm -rf "$root"' EXIT
head -c 1024 /dev/zero | tr '\0' z > "$root/1024"

"$h2peer" serve > "$root/port" </dev/null 2>/dev/null &
ours=$!
nghttpd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nghttpd --no-tls -d "$root" "$nghttpd_port" </dev/null >/dev/null 2>&1 &
theirs=$!
sleep 1
ours_port=$(head -1 "$root/port")

rate() {
    h2load -n 100000 -c 10 -m 100 "http://127.0.0.1:$1/1024" 2>&1 |
        awk '/^requests:/ { ok = $8 } /^finished in/ { rate = $4 } END { print rate, ok }'
}

printf '%-8s %-10s %14s %10s\n' round server 'req/s' succeeded
for round in $(seq "$rounds"); do
    set -- $(rate "$ours_port")
    printf '%-8s %-10s %14s %10s\n' "$round" ovcore "$1" "$2"
    set -- $(rate "$nghttpd_port")
    printf '%-8s %-10s %14s %10s\n' "$round" nghttpd "$1" "$2"
done
