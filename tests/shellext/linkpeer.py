#!/usr/bin/python3
"""An independent peer of the Explorer link, written from the protocol with the standard
library only: frames are '>qqqq' headers, QString is a '>I' byte count and UTF-16BE text
(0xFFFFFFFF for a null string), bool one byte, folder and member counts '>h'.

Roles:
  main       plays the main program: connects to the extension's local socket, sends what it
             is told, answers queries when told to, and reports every frame it receives.
  extension  plays the extension: listens, answers pings, and on 'bench' sends path queries
             to the main program that connects, timing each round trip. With --record it
             also reports every frame of the main program (answers, roots, shared folders,
             pings), so that tests can check the main program's end.

Commands arrive on stdin and reports leave on stdout, one JSON object per line. Frames are described as:
  {"type": "Ping"|"Pong"|"IconQuery"|"UserCommandMessage"|"RootPaths"|"SharedFolderUpdate"|<int>,
   "seq": n, "auth": n?, "len": n?, "payload_hex": "..."?, ...fields of the payload}
"""

import argparse
import json
import os
import selectors
import socket
import struct
import sys
import time

LINK_CONSTANT = 0x50454C54534C4E4B
TYPES = {
    "Ping": 29729384,
    "Pong": 29729385,
    "IconQuery": 2312308,
    "UserCommandMessage": 12352,
    "RootPaths": 18023,
    "SharedFolderUpdate": -1896493872,
}
NAMES = {v: k for k, v in TYPES.items()}
HEADER = struct.Struct(">qqqq")


def qstring(text):
    if text is None:
        return struct.pack(">I", 0xFFFFFFFF)
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


class Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            self.pos = len(self.data)
            return 0
        value = struct.unpack_from(fmt, self.data, self.pos)[0]
        self.pos += size
        return value

    def string(self):
        if self.pos + 4 > len(self.data):
            self.pos = len(self.data)
            return None
        count = struct.unpack_from(">I", self.data, self.pos)[0]
        self.pos += 4
        if count == 0xFFFFFFFF:
            return None
        text = self.data[self.pos:self.pos + count].decode("utf-16-be", errors="replace")
        self.pos += count
        return text


def encode_payload(frame):
    if "payload_hex" in frame:
        return bytes.fromhex(frame["payload_hex"])
    kind = frame.get("type")
    if kind == "IconQuery":
        if "path" in frame:  # a question, as the extension asks it
            return struct.pack(">q", frame.get("query_seq", frame["seq"])) + qstring(frame["path"])
        return struct.pack(">qq", frame.get("answer_seq", frame["seq"]), frame.get("which", 0))
    if kind == "RootPaths":
        roots = frame.get("roots", [])
        out = struct.pack(">q", frame.get("count", len(roots))) + qstring(frame.get("language", ""))
        return out + b"".join(qstring(r) for r in roots)
    if kind == "SharedFolderUpdate":
        folders = frame.get("folders", [])
        out = struct.pack(">h", frame.get("count", len(folders)))
        for f in folders:
            members = f.get("members", [])
            out += qstring(f["path"]) + qstring(f.get("owner", "")) + struct.pack(">?", f.get("mine", False))
            out += struct.pack(">h", f.get("member_count", len(members)))
            out += b"".join(qstring(m) for m in members)
        return out
    if kind == "UserCommandMessage":
        paths = frame.get("paths", [])
        return struct.pack(">qq", frame.get("code", 0), frame.get("count", len(paths))) + \
            b"".join(qstring(p) for p in paths)
    return b""


def encode_frame(frame):
    payload = encode_payload(frame)
    kind = frame.get("type_value", TYPES.get(frame.get("type"), frame.get("type")))
    header = HEADER.pack(frame.get("auth", LINK_CONSTANT), frame.get("seq", 1), kind,
                         frame.get("len", len(payload)))
    return header + payload


def decode_from_main(kind, payload):
    """What the main program sends: answers, roots with the language, shared folders."""
    c = Cursor(payload)
    if kind == TYPES["IconQuery"]:
        seq = c.take(">q")
        return {"seq": seq, "which": c.take(">q")}
    if kind == TYPES["RootPaths"]:
        count = c.take(">q")
        language = c.string()
        roots = []
        while len(roots) < count and c.pos < len(payload):
            roots.append(c.string())
        return {"count": count, "language": language, "roots": roots}
    if kind == TYPES["SharedFolderUpdate"]:
        count = c.take(">h")
        folders = []
        while len(folders) < count and c.pos < len(payload):
            folder = {"path": c.string(), "owner": c.string(), "mine": bool(c.take(">?"))}
            folder["member_count"] = c.take(">h")
            folder["members"] = []
            while len(folder["members"]) < folder["member_count"] and c.pos < len(payload):
                folder["members"].append(c.string())
            folders.append(folder)
        return {"count": count, "folders": folders}
    return {"hex": payload.hex()}


def decode_payload(kind, payload):
    c = Cursor(payload)
    if kind == TYPES["IconQuery"]:
        seq = c.take(">q")
        return {"seq": seq, "path": c.string()}
    if kind == TYPES["UserCommandMessage"]:
        code = c.take(">q")
        count = c.take(">q")
        paths = []
        while len(paths) < count and c.pos < len(payload):
            paths.append(c.string())
        return {"code": code, "count": count, "paths": paths}
    return {"hex": payload.hex()}


def report(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def peer_uid(sock):
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[1]


class Link:
    """One connection: frames in, bytes out."""

    def __init__(self, peer, sock):
        self.peer = peer
        self.sock = sock
        self.inbox = b""
        self.outbox = b""
        self.queued = b""
        sock.setblocking(False)
        peer.sel.register(sock, selectors.EVENT_READ, self)

    def send(self, data):
        self.outbox += data
        self.pump()

    def pump(self):
        while self.outbox:
            try:
                n = self.sock.send(self.outbox)
            except BlockingIOError:
                break
            except OSError:
                self.outbox = b""
                break
            self.outbox = self.outbox[n:]
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.outbox else 0)
        self.peer.sel.modify(self.sock, events, self)

    def readable(self):
        try:
            data = self.sock.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close("peer")
            return
        self.inbox += data
        frames = []
        while len(self.inbox) >= HEADER.size:
            auth, seq, kind, length = HEADER.unpack_from(self.inbox)
            if length < 0 or len(self.inbox) < HEADER.size + length:
                break
            payload = self.inbox[HEADER.size:HEADER.size + length]
            self.inbox = self.inbox[HEADER.size + length:]
            frames.append((auth, seq, kind, length, payload))
        for frame in frames:
            self.peer.on_frame(self, *frame)

    def close(self, by):
        if self.sock is None:
            return
        self.peer.sel.unregister(self.sock)
        self.sock.close()
        self.sock = None
        self.peer.on_closed(self, by)


class Peer:
    def __init__(self, args):
        self.args = args
        self.sel = selectors.DefaultSelector()
        self.link = None
        self.listener = None
        self.auto = None
        self.quiet = False
        self.counts = {}
        self.pinger = None
        self.next_ping = 0
        self.ping_seq = 0
        self.bench = None
        os.set_blocking(sys.stdin.fileno(), False)
        self.stdin_buffer = b""
        self.sel.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")

    # --- commands -----------------------------------------------------------------
    def command(self, cmd):
        op = cmd.get("op")
        if op == "connect":
            self.connect(cmd["path"])
        elif op == "listen":
            self.listen(cmd["path"])
        elif op == "queue":
            for frame in cmd["frames"]:
                self.link.queued += encode_frame(frame)
        elif op == "flush":
            count = cmd.get("bytes", len(self.link.queued))
            chunk, self.link.queued = self.link.queued[:count], self.link.queued[count:]
            self.link.send(chunk)
            report(event="flushed", sent=len(chunk), left=len(self.link.queued))
        elif op == "send":
            self.link.send(b"".join(encode_frame(s) for s in cmd["frames"]))
            report(event="sent", frames=len(cmd["frames"]))
        elif op == "auto":
            self.auto = cmd if cmd.get("enabled", True) else None
        elif op == "pinger":
            self.pinger = cmd.get("interval_ms")
            self.next_ping = time.monotonic()
        elif op == "quiet":
            self.quiet = cmd.get("enabled", True)
        elif op == "stats":
            report(event="stats", frames=self.counts)
        elif op == "reset_stats":
            self.counts = {}
        elif op == "close":
            if self.link:
                self.link.close("us")
        elif op == "bench":
            self.start_bench(cmd)
        elif op == "quit":
            sys.exit(0)
        else:
            report(event="error", text="unknown op %r" % op)

    def connect(self, path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
        except OSError as error:
            report(event="connect_failed", error=str(error))
            sock.close()
            return
        self.adopt(sock)

    def adopt(self, sock):
        """Takes a connection whose other end runs as this user; drops any other."""
        uid = peer_uid(sock)
        if uid != os.geteuid():
            report(event="refused", peer_uid=uid)
            sock.close()
            return
        self.link = Link(self, sock)
        report(event="connected", peer_uid=uid)

    def listen(self, path):
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        os.chmod(path, 0o700)
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.sel.register(self.listener, selectors.EVENT_READ, "listener")
        report(event="listening", path=path)

    def accept(self):
        sock, _ = self.listener.accept()
        self.adopt(sock)

    # --- frames -------------------------------------------------------------------
    def on_frame(self, link, auth, seq, kind, length, payload):
        name = NAMES.get(kind, str(kind))
        self.counts[name] = self.counts.get(name, 0) + 1
        if self.args.role == "extension":
            if kind == TYPES["Ping"]:
                link.send(HEADER.pack(LINK_CONSTANT, seq, TYPES["Pong"], 0))
            elif kind == TYPES["IconQuery"] and self.bench:
                self.bench_answer(payload)
            if self.args.record and not self.quiet:
                report(event="frame", auth=str(auth), seq=seq, type=kind, name=name, len=length,
                       bytes=HEADER.size + len(payload), payload=decode_from_main(kind, payload),
                       t=time.monotonic())
            return
        decoded = decode_payload(kind, payload)
        if self.auto and kind == TYPES["IconQuery"]:
            which = self.auto.get("table", {}).get(decoded["path"], self.auto.get("which", 1))
            if self.auto.get("rule") == "length":
                which = len(decoded["path"] or "") % 4
            link.send(encode_frame({"type": "IconQuery", "seq": decoded["seq"], "which": which}))
        if not self.quiet:
            report(event="frame", auth=str(auth), seq=seq, type=kind, name=name, len=length,
                   bytes=HEADER.size + len(payload), payload=decoded)

    def on_closed(self, link, by):
        if link is self.link:
            self.link = None
        report(event="closed", by=by)

    # --- the extension's side of the benchmark ------------------------------------
    def start_bench(self, cmd):
        self.bench = {
            "paths": ["%s%d" % (cmd["prefix"], i % cmd.get("distinct", cmd["n"])) for i in range(cmd["n"])],
            "window": cmd.get("window", 8),
            "next": 0,
            "seq": 13,
            "out": {},
            "rtts": [],
            "started": time.perf_counter(),
        }
        self.bench_fill()

    def bench_fill(self):
        b = self.bench
        data = b""
        while len(b["out"]) < b["window"] and b["next"] < len(b["paths"]):
            b["seq"] += 1
            path = b["paths"][b["next"]]
            b["next"] += 1
            b["out"][b["seq"]] = time.perf_counter()
            data += encode_frame({"type": "IconQuery", "seq": b["seq"], "path": path})
        if data:
            self.link.send(data)
        if not b["out"] and b["next"] >= len(b["paths"]):
            rtts = sorted(b["rtts"])
            elapsed = time.perf_counter() - b["started"]
            report(event="bench", count=len(rtts), elapsed_s=elapsed,
                   median_ms=rtts[len(rtts) // 2] * 1000 if rtts else 0,
                   p99_ms=rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))] * 1000 if rtts else 0)
            self.bench = None

    def bench_answer(self, payload):
        seq = struct.unpack_from(">q", payload)[0] if len(payload) >= 8 else 0
        sent = self.bench["out"].pop(seq, None)
        if sent is not None:
            self.bench["rtts"].append(time.perf_counter() - sent)
        self.bench_fill()

    # --- loop ---------------------------------------------------------------------
    def read_stdin(self):
        try:
            data = os.read(sys.stdin.fileno(), 1 << 16)
        except BlockingIOError:
            return
        if not data:
            sys.exit(0)
        self.stdin_buffer += data
        while b"\n" in self.stdin_buffer:
            line, self.stdin_buffer = self.stdin_buffer.split(b"\n", 1)
            if line.strip():
                self.command(json.loads(line))

    def run(self):
        if self.args.socket:
            if self.args.role == "main":
                self.connect(self.args.socket)
            else:
                self.listen(self.args.socket)
        report(event="ready")
        while True:
            timeout = None
            if self.pinger and self.link:
                timeout = max(0.0, self.next_ping - time.monotonic())
            for key, events in self.sel.select(timeout):
                if key.data == "stdin":
                    self.read_stdin()
                elif key.data == "listener":
                    self.accept()
                else:
                    if events & selectors.EVENT_WRITE:
                        key.data.pump()
                    if events & selectors.EVENT_READ and key.data.sock is not None:
                        key.data.readable()
            if self.pinger and self.link and time.monotonic() >= self.next_ping:
                self.ping_seq += 1
                self.link.send(encode_frame({"type": "Ping", "seq": self.ping_seq}))
                self.next_ping = time.monotonic() + self.pinger / 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--role", choices=["main", "extension"], default="main")
    parser.add_argument("--socket", help="connect (main) or listen (extension) at once")
    parser.add_argument("--record", action="store_true",
                        help="as the extension, also report every frame received (with its monotonic time t)")
    Peer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
