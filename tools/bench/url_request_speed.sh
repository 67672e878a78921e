#!/bin/sh
# The URL request client's speed table: requests per second and p50/p99
# latency for {plain, TLS} x {HTTP/1.1, HTTP/2} x {1 KiB, 1 MiB}, one
# request at a time and 50 at once, against h2load and curl on the same
# servers in the same run. Servers on 127.0.0.1: nghttpd for HTTP/2 (TLS and
# prior knowledge), Node's http and https modules for HTTP/1.1; the
# certificates are made by the tests' PKI script.
# Usage: url_request_speed.sh PATH/TO/url_request_speed [REQUESTS]
# Our client opens one connection per request, as do curl's runs here;
# h2load keeps one connection per client and sends its requests on it.
set -eu
tool=$1
requests=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
pids=
trap 'kill $pids 2>/dev/null; rm -rf "$root"' EXIT
sh "$here/../../tests/proxy/net/data/make_test_pki.sh" "$root"
head -c 1024 /dev/zero | tr '\0' z > "$root/1k"
head -c 1048576 /dev/zero | tr '\0' z > "$root/1m"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
    for _ in $(seq 100); do
        python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return
        sleep 0.1
    done
}

h2_tls=$(free_port)
nghttpd --address=127.0.0.1 -d "$root" "$h2_tls" "$root/server.key" "$root/server.pem" \
    </dev/null >/dev/null 2>&1 &
pids="$pids $!"
h2_plain=$(free_port)
nghttpd --address=127.0.0.1 --no-tls -d "$root" "$h2_plain" </dev/null >/dev/null 2>&1 &
pids="$pids $!"
h1_plain=$(free_port)
h1_tls=$(free_port)
node -e '
const fs = require("fs"), http = require("http"), https = require("https");
const [dir, plain, tls] = process.argv.slice(1);
const serve = (req, res) => fs.readFile(dir + req.url, (e, d) => {
  res.writeHead(e ? 404 : 200, { "content-length": e ? 0 : d.length }); res.end(e ? "" : d); });
http.createServer(serve).listen(plain, "127.0.0.1");
https.createServer({ cert: fs.readFileSync(dir + "/server.pem"),
                     key: fs.readFileSync(dir + "/server.key") }, serve).listen(tls, "127.0.0.1");
' "$root" "$h1_plain" "$h1_tls" </dev/null >/dev/null 2>&1 &
pids="$pids $!"
for port in $h2_tls $h2_plain $h1_plain $h1_tls; do wait_port "$port"; done

# p50 and p99 of durations in ms, one per line on stdin
percentiles() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- -"; exit }
        printf "%.2f %.2f\n", v[int((NR - 1) * 0.5) + 1], v[int((NR - 1) * 0.99) + 1] }'
}
h2load_run() {  # url parallel h1flag
    rm -f "$root/h2load.log"
    h2load -n "$requests" -c "$2" -m 1 $3 --log-file="$root/h2load.log" "$1" >"$root/h2load.out" 2>&1
    rate=$(awk '/^finished in/ { print $4 }' "$root/h2load.out")
    echo "$rate $(awk '{ print $3 / 1000 }' "$root/h2load.log" | percentiles)"
}
curl_run() {  # url parallel h2flag
    start=$(date +%s.%N)
    seq "$requests" | xargs -P "$2" -I{} curl -s -o /dev/null $3 --cacert "$root/ca.pem" \
        -w '%{time_total}\n' "$1" > "$root/curl.times"
    end=$(date +%s.%N)
    rate=$(echo "$requests / ($end - $start)" | bc -l | xargs printf '%.0f')
    echo "$rate $(awk '{ print $1 * 1000 }' "$root/curl.times" | percentiles)"
}

printf '%-6s %-3s %-5s %3s | %-22s | %-22s | %-22s\n' scheme ver size par \
    'ovcore req/s p50 p99' 'h2load req/s p50 p99' 'curl req/s p50 p99'
for scheme in http https; do
    for version in 1 2; do
        for size in 1k 1m; do
            for parallel in 1 50; do
                case $scheme$version in
                    http1) port=$h1_plain ;; https1) port=$h1_tls ;;
                    http2) port=$h2_plain ;; https2) port=$h2_tls ;;
                esac
                url="$scheme://127.0.0.1:$port/$size"
                h2=; h1flag=--h1; curlflag=--http1.1
                if [ "$version" = 2 ]; then
                    h2=--h2; h1flag=
                    curlflag=--http2; [ "$scheme" = http ] && curlflag=--http2-prior-knowledge
                fi
                ours=$("$tool" "$url" $h2 --requests "$requests" --parallel "$parallel" \
                    --ca "$root/ca.pem" | awk '{ print $1, $2, $3 }')
                theirs=$(h2load_run "$url" "$parallel" "$h1flag")
                curls=$(curl_run "$url" "$parallel" "$curlflag")
                printf '%-6s %-3s %-5s %3s | %-22s | %-22s | %-22s\n' "$scheme" "h$version" \
                    "$size" "$parallel" "$ours" "$theirs" "$curls"
            done
        done
    done
done
