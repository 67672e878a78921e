"""A DNS-over-HTTPS hash-prefix server on 127.0.0.1 for the lookup tests:
HTTP/2 over TLS (ALPN h2, python3-h2), answering POSTed application/dns-message
queries for TXT records of names "XXXX.[XXXX....]ZONE." with the SHA-256
hashes (hex) of the listed names under each asked 16-bit prefix. Prints its
port, then serves until its standard input closes.

dnspython (python3-dnspython) reads the queries and writes the replies, so the
messages our client parses come from an implementation other than our own;
a query it cannot read gets HTTP 400. The records of one set come in
dnspython's order, not necessarily the order they were added in.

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
  /cut          the message's last 10 bytes cut off, in the middle of its
                answers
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
import sys

import dns.exception
import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdataclass
import dns.rdatatype
import dns.rdtypes.ANY.TXT
import dns.rrset

import h2.config
import h2.connection
import h2.events

LISTED = {}  # zone (lower case, with trailing dot) -> list of 32-byte hashes
NAMES = {}  # zone -> the listed names


def hashes_of(zone, prefix):
    return [h for h in LISTED.get(zone, []) if h[:2] == prefix]


def asked(name):
    """The 16-bit prefixes leading the name and the zone after them."""
    labels = list(name.labels)
    prefixes = []
    while labels and len(labels[0]) == 4:
        try:
            prefixes.append(bytes.fromhex(labels[0].decode('ascii')))
        except ValueError:
            break
        labels = labels[1:]
    return prefixes, dns.name.Name(labels)


def txt_rrset(owner, rdclass, texts):
    """One record set of TXT records, each made of the given strings."""
    rrset = dns.rrset.RRset(owner, rdclass, dns.rdatatype.TXT)
    for strings in texts:
        rrset.add(dns.rdtypes.ANY.TXT.TXT(rdclass, dns.rdatatype.TXT, strings), 300)
    return rrset


def answer(body, mode):
    query = dns.message.from_wire(body)
    if len(query.question) != 1:
        raise dns.exception.FormError('not one question')
    question = query.question[0]
    prefixes, zone = asked(question.name)
    found = []
    for prefix in prefixes:
        for h in hashes_of(zone.to_text().lower(), prefix):
            if h not in found:
                found.append(h)
    texts = [[h.hex()] for h in found]
    if mode == 'split':
        texts = [[h.hex()[:32], h.hex()[32:]] for h in found]
    if mode == 'unasked':
        texts.append([hashlib.sha256(b'victim.example.net').hexdigest()])
    if mode == 'bad-hashes':
        texts += [['a' * 63], ['g' * 64]]
    owner = question.name
    if mode == 'other-owner':
        owner = dns.name.Name([b'x']).concatenate(zone)
    if mode == 'other-name':
        owner = dns.name.Name([b'0000', b'other']).concatenate(zone)
    rdclass = dns.rdataclass.CH if mode == 'other-class' else dns.rdataclass.IN

    reply = dns.message.make_response(query)
    reply.flags |= dns.flags.RA
    if mode == 'other-name':
        reply.question = [dns.rrset.RRset(owner, question.rdclass, question.rdtype)]
    if mode in ('servfail', 'nxdomain'):
        reply.set_rcode(dns.rcode.SERVFAIL if mode == 'servfail' else dns.rcode.NXDOMAIN)
    elif texts:
        reply.answer.append(txt_rrset(owner, rdclass, texts))
    if mode == 'truncated':
        reply.flags |= dns.flags.TC
    if mode == 'query':
        reply.flags &= ~dns.flags.QR
    wire = reply.to_wire()
    if mode == 'cut':
        # dnspython writes only whole messages: cut its bytes, inside the
        # last answer's data.
        wire = wire[:-10]
    return wire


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
        try:
            reply = answer(body, mode)
        except dns.exception.DNSException:
            self.conn.send_headers(stream_id, [(':status', '400'), ('content-length', '0')],
                                   end_stream=True)
            return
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
