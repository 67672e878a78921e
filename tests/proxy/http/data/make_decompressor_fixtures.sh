#!/bin/sh
# Makes the encoded bodies of http_decompressor_test from one generated page,
# each with the tool that servers use for it: gzip, pigz, python's zlib (zlib
# wrapped and raw deflate), brotli. Run from anywhere; writes next to itself.
# The tests decode them and compare with zcat / brotli -dc at test time.
set -eu
cd "$(dirname "$0")"

# A deterministic HTML page with inline script, about 24 KB.
python3 - <<'PY'
words = ("div span class item price cart banner window document function return "
         "var let const true false null header footer section article link href "
         "https example com image png width height style color margin").split()
state = 12345
def rand(n):
    global state
    state = (state * 1103515245 + 12345) % 2**31
    return state % n
out = ["<!DOCTYPE html>\n<html><head><title>page</title></head><body>\n"]
for i in range(300):
    w = [words[rand(len(words))] for _ in range(6)]
    if i % 7 == 0:
        out.append("<script>function f%d(a){return a.%s+'%s';}</script>\n" % (i, w[0], w[1]))
    else:
        out.append('<div class="%s %s" id="n%d"><a href="https://%s.com/%s">%s %s</a></div>\n'
                   % (w[0], w[1], i, w[2], w[3], w[4], w[5]))
out.append("</body></html>\n")
open("page.html", "w").write("".join(out))
PY

gzip -9 -n -c page.html > page.html.gz
pigz -9 -n -c page.html > page.html.pigz.gz
brotli -q 11 -c page.html > page.html.br

python3 - <<'PY'
import struct, zlib
data = open("page.html", "rb").read()
def deflate(wbits):
    c = zlib.compressobj(9, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()
open("page.html.zlib", "wb").write(deflate(15))
open("page.html.deflate", "wb").write(deflate(-15))
# Every optional header part: FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT.
header = bytes([0x1f, 0x8b, 8, 0x1f]) + struct.pack("<I", 0) + bytes([2, 3])
extra = b"AB" + struct.pack("<H", 3) + b"xyz"
header += struct.pack("<H", len(extra)) + extra + b"page.html\0" + b"a comment\0"
header += struct.pack("<H", zlib.crc32(header) & 0xffff)
trailer = struct.pack("<II", zlib.crc32(data), len(data))
open("page.html.fields.gz", "wb").write(header + deflate(-15) + trailer)
PY

# Two members: what `cat a.gz b.gz` gives.
head -c 10000 page.html | gzip -n -c > page.html.two.gz
tail -c +10001 page.html | gzip -n -c >> page.html.two.gz

# 1 GiB of zeros in 841 bytes.
head -c 1073741824 /dev/zero | brotli -q 11 -c > zeros-1g.br
