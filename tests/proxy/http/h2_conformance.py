#!/usr/bin/python3
"""HTTP/2 conformance of the session codec, both sides, on 127.0.0.1.

Usage: h2_conformance.py PATH_TO_H2PEER [CASE_NAME_PART]

Plays a misbehaving peer frame by frame, as h2spec's sections 4 to 8 do,
against `h2peer serve` (our local side, as a client) and `h2peer fetch` (our
remote side, as a server), and checks each answer against RFC 9113: a GOAWAY
or RST_STREAM with the right error code, and a session that stays sound
afterwards (a fresh stream on the same connection, or a new connection, is
still served). Frames are built byte by byte (the misbehaviour is mostly
what h2's own frame builders refuse); hyperframe parses what comes back and
hpack decodes the answers' header blocks. Exits 0 when every case passes.
"""

import socket
import struct
import subprocess
import sys
import time

import hpack
from hyperframe.frame import Frame

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

# Frame types and flags (RFC 9113, 6).
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE = 0, 1, 2, 3, 4, 5
PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY_FLAG = 0x1, 0x1, 0x4, 0x8, 0x20

# Error codes (RFC 9113, 7).
ERRORS = {
    0x0: "NO_ERROR", 0x1: "PROTOCOL_ERROR", 0x2: "INTERNAL_ERROR",
    0x3: "FLOW_CONTROL_ERROR", 0x4: "SETTINGS_TIMEOUT", 0x5: "STREAM_CLOSED",
    0x6: "FRAME_SIZE_ERROR", 0x7: "REFUSED_STREAM", 0x8: "CANCEL",
    0x9: "COMPRESSION_ERROR", 0xA: "CONNECT_ERROR", 0xB: "ENHANCE_YOUR_CALM",
    0xC: "INADEQUATE_SECURITY", 0xD: "HTTP_1_1_REQUIRED",
}
CODES = {name: code for code, name in ERRORS.items()}

# SETTINGS identifiers (RFC 9113, 6.5.2).
SETTINGS_ENABLE_PUSH = 0x2
SETTINGS_INITIAL_WINDOW_SIZE = 0x4
SETTINGS_MAX_FRAME_SIZE = 0x5

MAX_WINDOW = 2**31 - 1
# The header-list cap both sides advertise (SETTINGS_MAX_HEADER_LIST_SIZE).
MAX_HEADER_LIST = 81920
WAIT = 5.0  # seconds to wait for one expected answer


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- building frames -------------------------------------------------------

def frame(type_, flags, stream_id, payload=b""):
    """A frame: 24-bit length, type, flags, 31-bit stream id, payload."""
    return (struct.pack(">I", len(payload))[1:] + bytes([type_, flags])
            + struct.pack(">I", stream_id) + payload)


def settings(*pairs, flags=0):
    return frame(SETTINGS, flags, 0,
                 b"".join(struct.pack(">HI", key, value) for key, value in pairs))


def window_update(stream_id, increment):
    return frame(WINDOW_UPDATE, 0, stream_id, struct.pack(">I", increment))


def hpack_int(value, prefix_bits, first_byte=0):
    """An HPACK integer with an N-bit prefix (RFC 7541, 5.1)."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first_byte | value])
    out = bytearray([first_byte | limit])
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def literal(name, value, indexing=False):
    """A field with a literal name, without Huffman coding; with `indexing`
    it enters the decoder's dynamic table (RFC 7541, 6.2.1), else it does
    not (6.2.2), so that the peer's table never needs tracking here."""
    name, value = name.encode(), value.encode()
    return (bytes([0x40 if indexing else 0x00]) + hpack_int(len(name), 7) + name
            + hpack_int(len(value), 7) + value)


def field_block(fields):
    return b"".join(literal(name, value) for name, value in fields)


def request_fields(path="/5", method="GET", extra=()):
    return [(":method", method), (":scheme", "http"), (":path", path),
            (":authority", "127.0.0.1")] + list(extra)


def request(stream_id, path="/5", method="GET", extra=(), end_stream=True):
    flags = END_HEADERS | (END_STREAM if end_stream else 0)
    return frame(HEADERS, flags, stream_id,
                 field_block(request_fields(path, method, extra)))


def response(stream_id, status=200, extra=(), end_stream=False):
    flags = END_HEADERS | (END_STREAM if end_stream else 0)
    return frame(HEADERS, flags, stream_id,
                 field_block([(":status", str(status))] + list(extra)))


def continued_block(stream_id, block_head, pieces, end_stream=True):
    """HEADERS carrying `block_head`, then one CONTINUATION per piece, the last
    one ending the block."""
    frames = [frame(HEADERS, END_STREAM if end_stream else 0, stream_id, block_head)]
    for index, piece in enumerate(pieces):
        last = index == len(pieces) - 1
        frames.append(frame(CONTINUATION, END_HEADERS if last else 0, stream_id, piece))
    return b"".join(frames)


def bomb_block(head_fields, repeats):
    """A field block that enters one 4,000-byte field into the dynamic table
    and then names it again by index, one byte per copy: a few KiB on the wire,
    `repeats` times 4,032 bytes of header list once decoded."""
    return (field_block(head_fields) + literal("x-bomb", "b" * 4000, indexing=True)
            + bytes([0x80 | 62]) * repeats)  # indexed field 62: the newest entry


# --- one end of a connection ------------------------------------------------

class Peer:
    """Our half of one connection: sends raw bytes, reads frames into events.

    Events: ("headers", stream, fields, end_stream), ("data", stream, length,
    end_stream), ("rst", stream, code), ("goaway", last_stream, code),
    ("settings", flags), ("ping", flags, payload), ("window", stream, increment),
    ("push", stream, promised), ("eof",). A SETTINGS frame is acknowledged as
    it is read; header blocks are decoded in order to keep the HPACK state.
    """

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.decoder = hpack.Decoder()
        self.decoder.max_header_list_size = 1 << 24
        self.block = None  # (stream, end_stream, bytes) of a header block in progress
        self.events = []

    def send(self, *chunks):
        self.sock.sendall(b"".join(chunks))

    def read_exactly(self, count, deadline):
        while len(self.buffer) < count:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return b""
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def read_frame(self, deadline):
        """The next frame, b"" at the end of the connection, None on timeout."""
        head = self.read_exactly(9, deadline)
        if not head:
            return head
        parsed, length = Frame.parse_frame_header(memoryview(head))
        body = self.read_exactly(length, deadline) if length else b""
        if length and not body:
            return body
        parsed.parse_body(memoryview(body))
        return parsed

    def next_event(self, deadline):
        """The next event, ("eof",) or None when time runs out."""
        while True:
            parsed = self.read_frame(deadline)
            if parsed is None:
                return None
            event = ("eof",) if parsed == b"" else self.event_of(parsed)
            if event is not None:
                self.events.append(event)
                return event

    def event_of(self, f):
        flags = f.flags
        if f.type in (HEADERS, CONTINUATION):
            return self.header_piece(f)
        if f.type == DATA:
            return ("data", f.stream_id, len(f.data), "END_STREAM" in flags)
        if f.type == RST_STREAM:
            return ("rst", f.stream_id, f.error_code)
        if f.type == GOAWAY:
            return ("goaway", f.last_stream_id, f.error_code)
        if f.type == SETTINGS:
            if "ACK" not in flags:
                self.send(settings(flags=ACK))
            return ("settings", "ACK" if "ACK" in flags else "")
        if f.type == PING:
            return ("ping", "ACK" if "ACK" in flags else "", bytes(f.opaque_data))
        if f.type == WINDOW_UPDATE:
            return ("window", f.stream_id, f.window_increment)
        if f.type == PUSH_PROMISE:
            return ("push", f.stream_id, f.promised_stream_id)
        return None

    def header_piece(self, f):
        if f.type == HEADERS:
            self.block = (f.stream_id, "END_STREAM" in f.flags, bytes(f.data))
        else:
            stream_id, end_stream, data = self.block
            self.block = (stream_id, end_stream, data + bytes(f.data))
        if "END_HEADERS" not in f.flags:
            return None
        stream_id, end_stream, data = self.block
        self.block = None
        return ("headers", stream_id, self.decoder.decode(data), end_stream)

    def wait(self, match, what, timeout=WAIT):
        """The first event for which `match` holds; fails on eof or timeout."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next_event(deadline)
            check(event is not None, f"no {what} within {timeout} s; got {self.events}")
            if match(event):
                return event
            check(event[0] != "eof", f"connection closed before {what}; got {self.events}")

    def expect_goaway(self, code):
        event = self.wait(lambda e: e[0] == "goaway", "GOAWAY")
        check(event[2] == CODES[code],
              f"GOAWAY {ERRORS.get(event[2], event[2])}, expected {code}")
        self.wait(lambda e: e[0] == "eof", "the close after the GOAWAY")

    def expect_rst(self, stream_id, code):
        event = self.wait(lambda e: e[0] in ("rst", "goaway"), f"RST_STREAM on {stream_id}")
        check(event[0] == "rst" and event[1] == stream_id and event[2] == CODES[code],
              f"got {describe(event)}, expected RST_STREAM {stream_id} {code}")

    def expect_response(self, stream_id, size):
        """A 200 answer on `stream_id` whose body is `size` bytes."""
        head = self.wait(lambda e: e[0] in ("headers", "rst", "goaway") and
                         (e[0] == "goaway" or e[1] == stream_id), f"answer on {stream_id}")
        check(head[0] == "headers" and (":status", "200") in head[2],
              f"got {describe(head)}, expected a 200 head on {stream_id}")
        received, ended = 0, head[3]
        while not ended:
            data = self.wait(lambda e: e[0] in ("data", "rst", "goaway") and
                             (e[0] == "goaway" or e[1] == stream_id), f"body on {stream_id}")
            check(data[0] == "data", f"got {describe(data)} in the body of {stream_id}")
            received += data[2]
            ended = data[3]
        check(received == size, f"body of {received} bytes on {stream_id}, expected {size}")


def describe(event):
    if event[0] in ("rst", "goaway"):
        return f"{event[0].upper()} {event[1]} {ERRORS.get(event[2], event[2])}"
    return repr(event)


# --- the local side, driven as a client ---------------------------------------

class Server:
    """`h2peer serve` for the whole run."""

    def __init__(self, h2peer):
        # It ends when its standard input, a pipe, closes.
        self.process = subprocess.Popen([h2peer, "serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def connect(self, *client_settings, preface=PREFACE):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        peer = Peer(sock)
        peer.send(preface, settings(*client_settings))
        return peer

    def check_sound(self):
        """The server lives and serves a new connection."""
        check(self.process.poll() is None, f"the server exited with {self.process.returncode}")
        peer = self.connect()
        peer.send(request(1, "/3"))
        peer.expect_response(1, 3)
        peer.sock.close()

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise


def serves_again(peer, stream_id=3):
    """After a stream error the same connection serves a fresh stream."""
    peer.send(request(stream_id, "/5"))
    peer.expect_response(stream_id, 5)


def local_goaway(frames, code, client_settings=()):
    def run(server):
        peer = server.connect(*client_settings)
        peer.send(*frames)
        peer.expect_goaway(code)
    return run


def local_rst(frames, stream_id, code):
    def run(server):
        peer = server.connect()
        peer.send(*frames)
        peer.expect_rst(stream_id, code)
        serves_again(peer, stream_id + 2)
    return run


def local_window_zero_then_update(server):
    """With a stream window of 0 the answer's body waits (the PING answered
    after the head proves no DATA went out with it), then flows after a
    WINDOW_UPDATE."""
    peer = server.connect((SETTINGS_INITIAL_WINDOW_SIZE, 0))
    peer.send(request(1, "/100"))
    peer.wait(lambda e: e[0] == "headers" and e[1] == 1, "the head on 1")
    peer.send(frame(PING, 0, 0, b"12345678"))
    peer.wait(lambda e: e[0] == "ping" and e[1] == "ACK", "the PING answer")
    check(not [e for e in peer.events if e[0] == "data"], f"DATA went out: {peer.events}")
    peer.send(window_update(1, 60))
    first = peer.wait(lambda e: e[0] == "data", "DATA after the WINDOW_UPDATE")
    check(first[2] == 60 and not first[3], f"got {first}, expected 60 bytes")
    peer.send(window_update(1, 40))
    last = peer.wait(lambda e: e[0] == "data", "the rest after the WINDOW_UPDATE")
    check(last[2] == 40 and last[3], f"got {last}, expected the last 40 bytes")


def local_stream_window_overflow(server):
    """An upload still open (no answer sent yet), then an increment that
    takes the stream's send window past 2^31-1."""
    peer = server.connect()
    peer.send(request(1, "/5", "POST", end_stream=False), window_update(1, MAX_WINDOW))
    peer.expect_rst(1, "FLOW_CONTROL_ERROR")
    serves_again(peer)


def local_continuations(value_size, answer_code):
    """A request head spread over HEADERS and 100 CONTINUATION frames, one
    field each: 100 * (6 + value_size + 32) bytes of header list."""
    def run(server):
        peer = server.connect()
        pieces = [literal(f"x-c-{i:02}", "v" * value_size) for i in range(100)]
        peer.send(continued_block(1, field_block(request_fields("/7")), pieces))
        if answer_code is None:
            peer.expect_response(1, 7)
        else:
            peer.expect_rst(1, answer_code)
        serves_again(peer)
    return run


def local_serves(frames, stream_id=1, size=5):
    """What the frames carry besides the request is ignored: it is served."""
    def run(server):
        peer = server.connect()
        peer.send(*frames)
        peer.expect_response(stream_id, size)
    return run


def local_ping_answered(server):
    """RFC 9113, 4.1 and 6.7: unknown flags are ignored, and a PING is
    answered with an ACK carrying the same payload."""
    peer = server.connect()
    peer.send(frame(PING, 0xFE, 0, b"abcdefgh"))
    event = peer.wait(lambda e: e[0] == "ping", "the PING answer")
    check(event[1:] == ("ACK", b"abcdefgh"), f"got {event}")


def local_too_many_streams(server):
    """RFC 9113, 5.1.2: a stream past SETTINGS_MAX_CONCURRENT_STREAMS (100)
    is refused; once one of the open uploads ends, a new stream is served."""
    peer = server.connect()
    peer.send(*[request(i, "/5", "POST", end_stream=False) for i in range(1, 202, 2)])
    peer.expect_rst(201, "REFUSED_STREAM")
    peer.send(frame(DATA, END_STREAM, 1, b"up"))
    peer.expect_response(1, 5)
    serves_again(peer, 203)


def local_lower_stream_id(server):
    """nghttp2 forgets streams once closed, and an endpoint must ignore frames
    on a stream it reset, so it ignores HEADERS on an unknown lower id rather
    than ending the connection: no answer on 3, and 7 is served after it."""
    peer = server.connect()
    peer.send(request(5), request(3), request(7))
    peer.expect_response(7, 5)
    check(not [e for e in peer.events if e[0] in ("headers", "data", "rst") and e[1] == 3],
          f"stream 3 was answered: {peer.events}")


def local_continuation_flood(server):
    """A header block that never ends: past HTTP2_SESSION_MAX_CONTINUATIONS
    (160) frames the connection is closed; nghttp2 sends no GOAWAY then."""
    peer = server.connect()
    peer.send(frame(HEADERS, END_STREAM, 1, field_block(request_fields())),
              frame(CONTINUATION, 0, 1) * 200)
    event = peer.wait(lambda e: e[0] in ("goaway", "eof"), "the close")
    check(event[0] == "eof", f"got {describe(event)}")


def local_invalid_preface(server):
    """RFC 9113, 3.4: a PROTOCOL_ERROR connection error, whose GOAWAY may be
    left out; nghttp2 leaves it out: the server's SETTINGS, then the close."""
    peer = server.connect(preface=b"PRI * HTTP/1.1\r\n\r\nSM\r\n\r\n")
    peer.wait(lambda e: e[0] == "eof", "the close")
    check([e[0] for e in peer.events] == ["settings", "window", "eof"], f"got {peer.events}")


def local_unknown_frame_ignored(server):
    """RFC 9113, 5.5: frames of unknown type are ignored, also inside a stream."""
    peer = server.connect()
    peer.send(frame(0x20, 0xFF, 1, b"extension"), request(1, "/5"))
    peer.expect_response(1, 5)


POST_OPEN = request(1, "/5", "POST", [("content-length", "10")], end_stream=False)
BIG = 16385  # one byte over SETTINGS_MAX_FRAME_SIZE

LOCAL_CASES = [
    # Sections 5.1, 6.1: DATA on an idle stream and DATA on stream 0.
    ("local: DATA before HEADERS", local_goaway(
        [frame(DATA, END_STREAM, 1, b"hello")], "PROTOCOL_ERROR")),
    ("local: DATA on stream 0", local_goaway(
        [frame(DATA, 0, 0, b"hello")], "PROTOCOL_ERROR")),
    ("local: RST_STREAM on an idle stream", local_goaway(
        [frame(RST_STREAM, 0, 1, struct.pack(">I", 8))], "PROTOCOL_ERROR")),
    ("local: WINDOW_UPDATE on an idle stream", local_goaway(
        [window_update(1, 1)], "PROTOCOL_ERROR")),
    # Section 5.1.1: client streams are odd and only grow.
    ("local: HEADERS on an even stream", local_goaway(
        [request(2)], "PROTOCOL_ERROR")),
    ("local: HEADERS on a lower stream id never opened: ignored (nghttp2; RFC 9113 5.1.1 "
     "asks for a PROTOCOL_ERROR GOAWAY)", local_lower_stream_id),
    ("local: unknown frame type ignored", local_unknown_frame_ignored),
    ("local: streams past SETTINGS_MAX_CONCURRENT_STREAMS", local_too_many_streams),
    # A stream error that nghttp2 treats as a connection error (5.4 allows it).
    ("local: DATA on a half-closed (remote) stream", local_goaway(
        [request(1, "/1000"), frame(DATA, 0, 1, b"x")], "STREAM_CLOSED",
        [(SETTINGS_INITIAL_WINDOW_SIZE, 0)])),
    # Sections 5.3.1, 6.1 to 6.4, 6.7 to 6.9: frame rules.
    ("local: HEADERS depending on its own stream (connection error)", local_goaway(
        [frame(HEADERS, END_HEADERS | END_STREAM | PRIORITY_FLAG, 1,
               struct.pack(">IB", 1, 15) + field_block(request_fields()))],
        "PROTOCOL_ERROR")),
    ("local: DATA with a pad length past the frame", local_goaway(
        [POST_OPEN, frame(DATA, PADDED, 1, b"\x05ab")], "PROTOCOL_ERROR")),
    ("local: HEADERS with a pad length past the frame", local_goaway(
        [frame(HEADERS, END_HEADERS | END_STREAM | PADDED, 1,
               b"\xff" + field_block(request_fields()))], "PROTOCOL_ERROR")),
    ("local: PRIORITY of 4 bytes (connection error)", local_goaway(
        [frame(PRIORITY, 0, 1, b"\0\0\0\0")], "FRAME_SIZE_ERROR")),
    ("local: RST_STREAM of 3 bytes", local_goaway(
        [POST_OPEN, frame(RST_STREAM, 0, 1, b"\0\0\0")], "FRAME_SIZE_ERROR")),
    ("local: PING with unknown flags", local_ping_answered),
    ("local: PING on stream 1", local_goaway(
        [frame(PING, 0, 1, b"12345678")], "PROTOCOL_ERROR")),
    ("local: GOAWAY on stream 1", local_goaway(
        [frame(GOAWAY, 0, 1, bytes(8))], "PROTOCOL_ERROR")),
    ("local: WINDOW_UPDATE of 3 bytes", local_goaway(
        [frame(WINDOW_UPDATE, 0, 0, b"\0\0\1")], "FRAME_SIZE_ERROR")),
    # Section 4.2: frame size.
    ("local: DATA over SETTINGS_MAX_FRAME_SIZE", local_goaway(
        [POST_OPEN, frame(DATA, 0, 1, b"d" * BIG)], "FRAME_SIZE_ERROR")),
    ("local: HEADERS over SETTINGS_MAX_FRAME_SIZE", local_goaway(
        [frame(HEADERS, END_HEADERS | END_STREAM, 1,
               field_block(request_fields(extra=[("x-big", "v" * BIG)])))],
        "FRAME_SIZE_ERROR")),
    ("local: PING of 7 bytes", local_goaway(
        [frame(PING, 0, 0, b"1234567")], "FRAME_SIZE_ERROR")),
    # Section 6.5: SETTINGS.
    ("local: SETTINGS ACK with a payload", local_goaway(
        [settings((SETTINGS_ENABLE_PUSH, 0), flags=ACK)], "FRAME_SIZE_ERROR")),
    ("local: SETTINGS on stream 1", local_goaway(
        [frame(SETTINGS, 0, 1)], "PROTOCOL_ERROR")),
    ("local: SETTINGS of 7 bytes", local_goaway(
        [frame(SETTINGS, 0, 0, b"\0\4\0\0\0\0\0")], "FRAME_SIZE_ERROR")),
    ("local: SETTINGS_MAX_FRAME_SIZE under 16384", local_goaway(
        [settings((SETTINGS_MAX_FRAME_SIZE, 16383))], "PROTOCOL_ERROR")),
    ("local: SETTINGS_MAX_FRAME_SIZE over 2^24-1", local_goaway(
        [settings((SETTINGS_MAX_FRAME_SIZE, 1 << 24))], "PROTOCOL_ERROR")),
    ("local: unknown setting ignored", local_serves([settings((0xFF, 1)), request(1)])),
    ("local: SETTINGS_ENABLE_PUSH 2", local_goaway(
        [settings((SETTINGS_ENABLE_PUSH, 2))], "PROTOCOL_ERROR")),
    ("local: SETTINGS_INITIAL_WINDOW_SIZE over 2^31-1", local_goaway(
        [settings((SETTINGS_INITIAL_WINDOW_SIZE, MAX_WINDOW + 1))], "FLOW_CONTROL_ERROR")),
    ("local: invalid preface", local_invalid_preface),
    # Sections 6.9, 6.9.1, 6.9.2: flow control.
    ("local: INITIAL_WINDOW_SIZE 0 then WINDOW_UPDATE", local_window_zero_then_update),
    ("local: stream window over 2^31-1", local_stream_window_overflow),
    ("local: connection window over 2^31-1", local_goaway(
        [window_update(0, MAX_WINDOW)], "FLOW_CONTROL_ERROR")),
    ("local: WINDOW_UPDATE of 0 on the connection", local_goaway(
        [window_update(0, 0)], "PROTOCOL_ERROR")),
    # A stream error that nghttp2 treats as a connection error, which RFC 9113,
    # 5.4 allows.
    ("local: WINDOW_UPDATE of 0 on a stream", local_goaway(
        [POST_OPEN, window_update(1, 0)], "PROTOCOL_ERROR")),
    # Section 6.10 and 4.3: header blocks and HPACK.
    ("local: CONTINUATION interrupted by PING", local_goaway(
        [frame(HEADERS, END_STREAM, 1, field_block(request_fields())),
         frame(PING, 0, 0, b"12345678")], "PROTOCOL_ERROR")),
    ("local: CONTINUATION on another stream", local_goaway(
        [frame(HEADERS, END_STREAM, 1, field_block(request_fields())),
         frame(CONTINUATION, END_HEADERS, 3)], "PROTOCOL_ERROR")),
    ("local: unknown frame type inside a header block", local_goaway(
        [frame(HEADERS, END_STREAM, 1, field_block(request_fields())),
         frame(0x20, 0, 0, b"x"), frame(CONTINUATION, END_HEADERS, 1)], "PROTOCOL_ERROR")),
    ("local: CONTINUATION without HEADERS", local_goaway(
        [frame(CONTINUATION, END_HEADERS, 1, field_block(request_fields()))],
        "PROTOCOL_ERROR")),
    ("local: CONTINUATION flood", local_continuation_flood),
    ("local: HPACK index out of range", local_goaway(
        [frame(HEADERS, END_HEADERS | END_STREAM, 1, bytes([0x80 | 120]))],
        "COMPRESSION_ERROR")),
    ("local: 100 CONTINUATION frames within the header-list cap",
     local_continuations(600, None)),
    ("local: 100 CONTINUATION frames over the header-list cap",
     local_continuations(900, "INTERNAL_ERROR")),
    # A header list over the cap resets its stream with the code the codec
    # chose (RFC 9113, 10.5.1 names none). The bomb is 40 MB of header list
    # from 14 KB of frame.
    ("local: HPACK bomb", local_rst(
        [frame(HEADERS, END_HEADERS | END_STREAM, 1, bomb_block(request_fields(), 10000))],
        1, "INTERNAL_ERROR")),
    # Section 8.1.1, 8.2, 8.3: malformed requests are stream errors.
    ("local: content-length above the body", local_rst(
        [POST_OPEN, frame(DATA, END_STREAM, 1, b"12345")], 1, "PROTOCOL_ERROR")),
    ("local: content-length below the body", local_rst(
        [POST_OPEN, frame(DATA, END_STREAM, 1, b"123456789012")], 1, "PROTOCOL_ERROR")),
    ("local: upper-case field name", local_rst(
        [request(1, extra=[("X-Upper", "1")])], 1, "PROTOCOL_ERROR")),
    ("local: connection field", local_rst(
        [request(1, extra=[("connection", "keep-alive")])], 1, "PROTOCOL_ERROR")),
    ("local: te other than trailers", local_rst(
        [request(1, extra=[("te", "gzip")])], 1, "PROTOCOL_ERROR")),
    ("local: no :path", local_rst(
        [frame(HEADERS, END_HEADERS | END_STREAM, 1, field_block(
            [(":method", "GET"), (":scheme", "http"), (":authority", "a")]))],
        1, "PROTOCOL_ERROR")),
    ("local: pseudo-header after a field", local_rst(
        [frame(HEADERS, END_HEADERS | END_STREAM, 1, field_block(
            [(":method", "GET"), (":scheme", "http"), ("x", "1"), (":path", "/5")]))],
        1, "PROTOCOL_ERROR")),
    ("local: trailers without END_STREAM", local_rst(
        [POST_OPEN, frame(HEADERS, END_HEADERS, 1, field_block([("x-t", "1")]))],
        1, "PROTOCOL_ERROR")),
    ("local: pseudo-header in trailers", local_rst(
        [POST_OPEN, frame(DATA, 0, 1, b"1234567890"),
         frame(HEADERS, END_HEADERS | END_STREAM, 1, field_block([(":path", "/x")]))],
        1, "PROTOCOL_ERROR")),
    ("local: unknown pseudo-header", local_rst(
        [request(1, extra=[(":foo", "1")])], 1, "PROTOCOL_ERROR")),
]


# --- the remote side, driven as a server ------------------------------------

def run_fetch(h2peer, act, path="/"):
    """Listens, starts `h2peer fetch`, takes its request on stream 1, lets
    `act(peer)` answer, and returns (exit code, output lines)."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    process = subprocess.Popen([h2peer, "fetch", str(port), path],
                               stdout=subprocess.PIPE, text=True)
    try:
        listener.settimeout(WAIT)
        sock, _ = listener.accept()
        peer = Peer(sock)
        check(peer.read_exactly(len(PREFACE), time.monotonic() + WAIT) == PREFACE,
              "no client preface")
        peer.send(settings())
        peer.wait(lambda e: e[0] == "headers" and e[1] == 1, "the request")
        act(peer)
        output, _ = process.communicate(timeout=WAIT * 2)
        sock.close()
        return process.returncode, output.splitlines()
    finally:
        listener.close()
        if process.poll() is None:
            process.kill()
            process.wait()


def remote_goaway(frames, code):
    def run(h2peer):
        def act(peer):
            peer.send(*frames)
            peer.expect_goaway(code)
        status, lines = run_fetch(h2peer, act)
        check(status == 1 and "input -2" in lines, f"fetch: {status} {lines}")
    return run


def remote_rst(frames, code):
    """The stream is reset; the fetch reports the close with that code and
    its codec stays sound: it ends the connection with a NO_ERROR GOAWAY."""
    def run(h2peer):
        def act(peer):
            peer.send(*frames)
            peer.expect_rst(1, code)
            peer.expect_goaway("NO_ERROR")
        status, lines = run_fetch(h2peer, act)
        check(status == 1 and f"close 1 {CODES[code]}" in lines and
              not [line for line in lines if line.startswith("input")],
              f"fetch: {status} {lines}")
    return run


def remote_answer(frames, expected_lines):
    """A valid answer: the fetch succeeds and prints `expected_lines` in order."""
    def run(h2peer):
        status, lines = run_fetch(h2peer, lambda peer: peer.send(*frames))
        check(status == 0, f"fetch: {status} {lines}")
        position = 0
        for line in lines:
            if position < len(expected_lines) and line == expected_lines[position]:
                position += 1
        check(position == len(expected_lines), f"fetch printed {lines}, expected {expected_lines}")
    return run


def remote_fails(frames, expected_lines):
    """The server ends the stream early: the fetch reports it and fails."""
    def run(h2peer):
        status, lines = run_fetch(h2peer, lambda peer: peer.send(*frames))
        check(status == 1 and lines == expected_lines, f"fetch: {status} {lines}")
    return run


FIVE = [("content-length", "5")]
CONTINUED_FIELDS = [literal(f"x-c-{i:02}", "v" * 600) for i in range(100)]

REMOTE_CASES = [
    ("remote: a plain answer", remote_answer(
        [response(1, extra=FIVE), frame(DATA, END_STREAM, 1, b"12345")],
        ["head 1 200", "data 1 5", "finished 1", "close 1 0", "result ok"])),
    ("remote: 103, answer and trailers", remote_answer(
        [response(1, 103, [("link", "</a>")]), response(1, extra=FIVE),
         frame(DATA, 0, 1, b"12345"),
         frame(HEADERS, END_HEADERS | END_STREAM, 1, field_block([("x-t", "1")]))],
        ["interim 1 103", "head 1 200", "data 1 5", "trailers 1", "field x-t 1",
         "finished 1", "result ok"])),
    ("remote: RST_STREAM in the body", remote_fails(
        [response(1, extra=FIVE), frame(DATA, 0, 1, b"12"),
         frame(RST_STREAM, 0, 1, struct.pack(">I", CODES["CANCEL"]))],
        ["head 1 200", "field content-length 1", "data 1 2", "close 1 8", "result failed"])),
    ("remote: GOAWAY before the answer", remote_fails(
        [frame(GOAWAY, 0, 0, struct.pack(">II", 0, CODES["NO_ERROR"]))],
        ["goaway 0 0", "close 1 7", "result failed"])),
    ("remote: DATA before HEADERS", remote_goaway(
        [frame(DATA, END_STREAM, 1, b"hello")], "PROTOCOL_ERROR")),
    ("remote: DATA on an idle stream", remote_goaway(
        [frame(DATA, END_STREAM, 3, b"hello")], "PROTOCOL_ERROR")),
    ("remote: DATA on stream 0", remote_goaway(
        [frame(DATA, 0, 0, b"hello")], "PROTOCOL_ERROR")),
    ("remote: HEADERS on a stream the client did not open", remote_goaway(
        [response(2, extra=FIVE)], "PROTOCOL_ERROR")),
    ("remote: PUSH_PROMISE with push disabled", remote_goaway(
        [frame(PUSH_PROMISE, END_HEADERS, 1,
               struct.pack(">I", 2) + field_block(request_fields("/pushed")))],
        "PROTOCOL_ERROR")),
    ("remote: HEADERS over SETTINGS_MAX_FRAME_SIZE", remote_goaway(
        [response(1, extra=[("x-big", "v" * BIG)])], "FRAME_SIZE_ERROR")),
    ("remote: SETTINGS ACK with a payload", remote_goaway(
        [settings((SETTINGS_ENABLE_PUSH, 0), flags=ACK)], "FRAME_SIZE_ERROR")),
    ("remote: connection window over 2^31-1", remote_goaway(
        [window_update(0, MAX_WINDOW)], "FLOW_CONTROL_ERROR")),
    ("remote: stream window over 2^31-1", remote_rst(
        [window_update(1, MAX_WINDOW)], "FLOW_CONTROL_ERROR")),
    ("remote: HPACK bomb", remote_rst(
        [frame(HEADERS, END_HEADERS, 1, bomb_block([(":status", "200")], 10000))],
        "INTERNAL_ERROR")),
    ("remote: 100 CONTINUATION frames within the header-list cap", remote_answer(
        [continued_block(1, field_block([(":status", "200"), ("content-length", "5")]),
                         CONTINUED_FIELDS, end_stream=False),
         frame(DATA, END_STREAM, 1, b"12345")],
        ["head 1 200", "field x-c-99 600", "data 1 5", "result ok"])),
    ("remote: content-length mismatch", remote_rst(
        [response(1, extra=FIVE), frame(DATA, END_STREAM, 1, b"123")], "PROTOCOL_ERROR")),
    ("remote: upper-case field name", remote_rst(
        [response(1, extra=[("X-Upper", "1")])], "PROTOCOL_ERROR")),
    ("remote: connection field", remote_rst(
        [response(1, extra=[("connection", "close")])], "PROTOCOL_ERROR")),
]


def main():
    h2peer = sys.argv[1]
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    failures = 0
    server = Server(h2peer)
    try:
        cases = [(name, lambda run=run: (run(server), server.check_sound()))
                 for name, run in LOCAL_CASES]
        cases += [(name, lambda run=run: run(h2peer)) for name, run in REMOTE_CASES]
        for name, run in cases:
            if only not in name:
                continue
            try:
                run()
                print(f"ok    {name}")
            except Exception as error:  # an unparsable answer fails its case too
                failures += 1
                print(f"FAIL  {name}: {error}")
    finally:
        server.stop()
    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
