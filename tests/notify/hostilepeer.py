"""A raw TLS WebSocket server that misbehaves on purpose, for the transport's hostile-peer
tests and the notification benchmark. One thread per connection, blocking sockets.

Modes:
  tlsclose      upgrades, sends one text message, then a TLS close_notify while the TCP
                connection stays open (the client must notice the close at once).
  tlsclose_fin  the same, followed by the TCP close.
  pingflood     upgrades, stops reading and sends pings until the client goes away.
  pingflood_reading, pongflood
                upgrades, then for --seconds sends pings (or pongs nobody asked for) while it
                keeps reading what the client sends; then a text "done", and stays open.
  events        upgrades, answers the subscription, then sends --count EVENT messages as
                ready-made frames in large writes, then stays open.

Prints "PORT <n>" once listening, and "RESULT <json>" lines as things happen.
"""

import argparse
import base64
import hashlib
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "localservice"))
from notify import ws_frame as frame  # noqa: E402  the local server's own frame writer

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def report(**fields):
    print("RESULT " + json.dumps(fields), flush=True)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the request")
        data += chunk
    request, rest = data.split(b"\r\n\r\n", 1)
    return request, rest


def upgrade(conn):
    request, rest = read_request(conn)
    key = b""
    for line in request.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return rest


def read_client_frame(conn, pending):
    """One masked client frame: (opcode, payload, rest of the bytes)."""
    def need(n):
        nonlocal pending
        while len(pending) < n:
            chunk = conn.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            pending += chunk
    need(2)
    opcode = pending[0] & 0x0F
    length = pending[1] & 0x7F
    at = 2
    if length == 126:
        need(4)
        length = int.from_bytes(pending[2:4], "big")
        at = 4
    elif length == 127:
        need(10)
        length = int.from_bytes(pending[2:10], "big")
        at = 10
    need(at + 4 + length)
    mask = pending[at:at + 4]
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(pending[at + 4:at + 4 + length]))
    return opcode, body, pending[at + 4 + length:]


def flood_while_reading(conn, opcode, seconds):
    """Control frames in batches, reading the client's replies between the batches so that
    only the client's own handling can hold bytes back."""
    batch = frame(b"p" * 125, opcode) * 64
    sent = received = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        conn.sendall(batch)
        sent += 64
        while conn.pending() or select.select([conn], [], [], 0)[0]:
            chunk = conn.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            received += len(chunk)
    conn.sendall(frame(b"done"))
    report(event="flooded", frames=sent, received=received)


def event_frames(count):
    frames = []
    now = int(time.time() * 1000)
    for i in range(count):
        event = {"EVENT": {"T": "PATH", "ST": "DELETE", "U": "bench", "A": "bench", "TS": now,
                           "D": {"FROM": "/bench/file-%d" % i, "uuid": str(uuid.uuid1())}}}
        frames.append(frame(json.dumps(event).encode()))
    return b"".join(frames)


def serve_connection(raw, context, args):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        report(event="error", what=repr(e))
        return
    try:
        upgrade(conn)
        if args.mode in ("tlsclose", "tlsclose_fin"):
            conn.sendall(frame(b"hello"))
            time.sleep(0.3)
            conn.settimeout(1)
            try:
                plain = conn.unwrap()
            except (socket.timeout, ssl.SSLError, OSError):
                plain = None
            report(event="closed_tls")
            if args.mode == "tlsclose_fin":
                raw.close()
                report(event="closed_tcp")
            else:
                time.sleep(30)
        elif args.mode == "pingflood":
            ping = frame(b"p" * 125, 0x9)
            batch = ping * 512
            sent = 0
            try:
                while True:
                    conn.sendall(batch)
                    sent += len(batch)
            except (OSError, ssl.SSLError):
                report(event="gone", sent=sent)
        elif args.mode in ("pingflood_reading", "pongflood"):
            flood_while_reading(conn, 0x9 if args.mode == "pingflood_reading" else 0xA, args.seconds)
            time.sleep(300)
        elif args.mode == "events":
            opcode, body, pending = read_client_frame(conn, b"")
            conn.sendall(frame(json.dumps({"SUBSCRIBE": {"LAST_UUID": "", "PATH": "ALL"}}).encode()))
            blob = event_frames(args.count)
            report(event="subscribed")
            start = time.monotonic()
            conn.sendall(blob)
            report(event="sent", seconds=time.monotonic() - start, bytes=len(blob))
            time.sleep(300)
    except (OSError, ssl.SSLError, ConnectionError) as e:
        report(event="error", what=repr(e))
    finally:
        try:
            raw.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=("tlsclose", "tlsclose_fin", "pingflood", "pingflood_reading", "pongflood", "events"))
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    server.settimeout(300)
    try:
        while True:
            raw, _ = server.accept()
            threading.Thread(target=serve_connection, args=(raw, context, args), daemon=True).start()
    except (socket.timeout, KeyboardInterrupt):
        sys.exit(0)


if __name__ == "__main__":
    main()
