"""A DNS-over-HTTPS hash-prefix server on 127.0.0.1 for the lookup tests:
HTTP/2 over TLS (ALPN h2, python3-h2), answering POSTed application/dns-message
queries for TXT records of names "XXXX.[XXXX....]ZONE." with the SHA-256
hashes (hex) of the listed names under each asked 16-bit prefix. Prints its
port, then serves until its standard input closes.

  doh_server.py CERT KEY [ZONE=NAME]...     e.g. sb.test.=evil.example.org
  doh_server.py --silent                    accepts TCP and never speaks

The request path picks how the server misbehaves (any other path answers
correctly):
  /split        each hash as one TXT record of two 32-character strings
  /truncated    the TC bit set
  /servfail     RCODE 2, no answers
  /nxdomain     RCODE 3, no answers
  /query        QR 0 (a query, not a response)
  /other-name   the question and answers for another name
  /other-class  answers of class CH
  /other-owner  the right question, answers owned by another name
  /unasked      the right answers plus the hash of "victim.example.net" in
                the same record set, under a prefix nobody asked for
  /bad-hashes   a 63-digit string and a 64-character one with a non-hex digit
                beside the right answers
  /cut          the message cut in the middle of its answers
  /text         the right answer with Content-Type text/plain
  /param        Content-Type "application/dns-message; charset=x"
  /500          HTTP 500
  /slow         never answers

POST /sfbrhash.html is a Safe Browsing v2 full-hash request ("4:N\n" and the
4-byte prefixes): the answer lists, under orvane-malware-shavar, the full
hashes of "NAME/" for every name of the zone sb.test. under an asked prefix.
"""
import asyncio
import hashlib
import ssl
import struct
import sys

import h2.config
import h2.connection
import h2.events

LISTED = {}  # zone (lower case, with trailing dot) -> list of 32-byte hashes
NAMES = {}  # zone -> the listed names


def hashes_of(zone, prefix):
    return [h for h in LISTED.get(zone, []) if h[:2] == prefix]


def parse_question(query):
    """The question name's labels and the question's bytes."""
    at = 12
    labels = []
    while at < len(query) and query[at] != 0:
        size = query[at]
        labels.append(query[at + 1:at + 1 + size].decode('ascii', 'replace'))
        at += 1 + size
    return labels, query[12:at + 5]


def encode_name(labels):
    out = b''
    for label in labels:
        out += bytes([len(label)]) + label.encode()
    return out + b'\0'


def txt_record(strings, owner=b'\xc0\x0c', rclass=1):
    rdata = b''.join(bytes([len(s)]) + s for s in strings)
    return owner + struct.pack('>HHIH', 16, rclass, 300, len(rdata)) + rdata


def answer(query, mode):
    labels, question = parse_question(query)
    prefixes = []
    rest = labels
    while rest and len(rest[0]) == 4:
        try:
            prefixes.append(bytes.fromhex(rest[0]))
        except ValueError:
            break
        rest = rest[1:]
    zone = '.'.join(rest).lower() + '.'
    found = []
    for prefix in prefixes:
        for h in hashes_of(zone, prefix):
            if h not in found:
                found.append(h)
    flags = 0x8180
    records = []
    if mode == 'split':
        records = [txt_record([h.hex()[:32].encode(), h.hex()[32:].encode()]) for h in found]
    elif mode == 'other-owner':
        owner = encode_name(['x'] + rest)
        records = [txt_record([h.hex().encode()], owner=owner) for h in found]
    elif mode == 'other-class':
        records = [txt_record([h.hex().encode()], rclass=3) for h in found]
    else:
        records = [txt_record([h.hex().encode()]) for h in found]
    if mode == 'unasked':
        victim = hashlib.sha256(b'victim.example.net').digest()
        records.append(txt_record([victim.hex().encode()]))
    if mode == 'bad-hashes':
        records.append(txt_record([b'a' * 63]))
        records.append(txt_record([b'g' * 64]))
    if mode == 'truncated':
        flags |= 0x0200
    if mode == 'servfail':
        flags, records = 0x8182, []
    if mode == 'nxdomain':
        flags, records = 0x8183, []
    if mode == 'query':
        flags &= 0x7fff
    if mode == 'other-name':
        question = encode_name(['0000', 'other'] + rest) + question[-4:]
    message = query[:2] + struct.pack('>HHHHH', flags, 1, len(records), 0, 0) + question
    message += b''.join(records)
    if mode == 'cut':
        message = message[:len(message) - 10]
    return message


class DohProtocol(asyncio.Protocol):
    def __init__(self):
        self.conn = h2.connection.H2Connection(
            config=h2.config.H2Configuration(client_side=False, header_encoding='utf-8'))
        self.streams = {}

    def connection_made(self, transport):
        self.transport = transport
        self.conn.initiate_connection()
        self.transport.write(self.conn.data_to_send())

    def data_received(self, data):
        try:
            events = self.conn.receive_data(data)
        except Exception:
            self.transport.close()
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                self.streams[event.stream_id] = [dict(event.headers), b'']
            elif isinstance(event, h2.events.DataReceived):
                self.streams[event.stream_id][1] += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                self.respond(event.stream_id)
        self.transport.write(self.conn.data_to_send())

    def respond(self, stream_id):
        headers, body = self.streams.pop(stream_id)
        mode = headers.get(':path', '/').strip('/')
        if mode == 'slow':
            return
        if mode == 'sfbrhash.html':
            self.full_hashes(stream_id, body)
            return
        if mode == '500':
            self.conn.send_headers(stream_id, [(':status', '500'), ('content-length', '0')],
                                   end_stream=True)
            return
        kind = {'text': 'text/plain', 'param': 'application/dns-message; charset=x'}.get(
            mode, 'application/dns-message')
        reply = answer(body, mode)
        self.conn.send_headers(stream_id, [(':status', '200'), ('content-type', kind),
                                           ('content-length', str(len(reply)))])
        self.conn.send_data(stream_id, reply, end_stream=True)


    def full_hashes(self, stream_id, body):
        head, _, prefixes = body.partition(b'\n')
        asked = {prefixes[i:i + 4] for i in range(0, len(prefixes), 4)}
        hashes = [hashlib.sha256(name.encode() + b'/').digest() for name in NAMES.get('sb.test.', [])]
        found = b''.join(h for h in hashes if h[:4] in asked)
        reply = b''
        if found:
            reply = b'orvane-malware-shavar:1:%d\n' % len(found) + found
        self.conn.send_headers(stream_id, [(':status', '200'), ('content-length', str(len(reply)))])
        self.conn.send_data(stream_id, reply, end_stream=True)


class SilentProtocol(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport


async def main():
    loop = asyncio.get_running_loop()
    if sys.argv[1] == '--silent':
        server = await loop.create_server(SilentProtocol, '127.0.0.1', 0)
    else:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        context.set_alpn_protocols(['h2'])
        for entry in sys.argv[3:]:
            zone, name = entry.split('=', 1)
            LISTED.setdefault(zone.lower(), []).append(hashlib.sha256(name.encode()).digest())
            NAMES.setdefault(zone.lower(), []).append(name)
        server = await loop.create_server(DohProtocol, '127.0.0.1', 0, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
