#!/bin/sh
# Makes the URL request tests' own certificates in DIR (a fresh temporary
# directory): two CAs made here and now, and server certificates for the
# loopback peers. Nothing is downloaded; the keys never leave DIR.
#   ca.pem             the test CA the requests trust
#   server.pem/key     CN and SAN test.ovcore.internal, IP SAN 127.0.0.1 (by ca)
#   wrongname.pem/key  SAN other.ovcore.internal only (by ca)
#   expired.pem/key    test.ovcore.internal, expired in 2020 (by ca)
#   unknownca.pem/key  test.ovcore.internal, by a second CA nobody trusts
#   selfsigned.pem/key test.ovcore.internal, signed by itself
set -eu
dir=$1
cd "$dir"

cat > ca.cnf <<'CNF'
[ca]
default_ca = ca_section
[ca_section]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = policy_any
copy_extensions = copy
unique_subject = no
[policy_any]
commonName = supplied
[v3_leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
CNF

make_ca() {  # name
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$1.key" -out "$1.pem" -subj "/CN=ovcore test $1" -days 2 \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        2>/dev/null
}

# name, CA, SAN, then optional start and end dates (YYMMDDHHMMSSZ)
make_leaf() {
    : > index.txt
    echo 01 > serial
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=${3%%,*}" \
        -addext "subjectAltName=$(echo "$3" | sed 's/\([^,]*\)/DNS:\1/g; s/DNS:\([0-9.]*\)$/IP:\1/; s/DNS:\([0-9.]*\),/IP:\1,/g')" \
        2>/dev/null
    if [ $# -ge 5 ]; then
        dates="-startdate $4 -enddate $5"
    else
        dates="-days 2"
    fi
    # shellcheck disable=SC2086
    openssl ca -batch -config ca.cnf -extensions v3_leaf -cert "$2.pem" -keyfile "$2.key" \
        -in "$1.csr" -out "$1.pem" -notext $dates 2>/dev/null
}

make_ca ca
make_ca otherca
make_leaf server ca test.ovcore.internal,127.0.0.1
make_leaf wrongname ca other.ovcore.internal
make_leaf expired ca test.ovcore.internal 200101000000Z 200102000000Z
make_leaf unknownca otherca test.ovcore.internal
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout selfsigned.key \
    -out selfsigned.pem -subj /CN=test.ovcore.internal -days 2 \
    -addext subjectAltName=DNS:test.ovcore.internal 2>/dev/null
