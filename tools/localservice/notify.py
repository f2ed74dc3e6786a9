"""Notification server of the local service.

Serves the notification WebSocket at "/ws/{user}/{token}" (user name and token
percent-encoded) and speaks the client's JSON protocol:

  client -> server   {"SUBSCRIBE":{"path":P,"UA":UA}}   answered by
                     {"SUBSCRIBE":{"PATH":P,"LAST_UUID":id}} (LAST_UUID absent when
                     the user has no event yet)
                     {"PING":"Ok"}                      answered by {"PONG":"ok"}
                     {"GET_RANGE":{"FROM":a,"TO":b}}     answered by a LIST of the
                     user's events after a up to b
  server -> client   {"EVENT":{...event...}}
                     {"LIST":{"EVENTS":[...],"LAST_UUID":id}} or {"LIST":{"TOMANY":true}}
                     {"error":"401 Unauthorized"} for a refused token, then the close

An event object carries "U" (user), "A" (actor), "T" (PATH, META, JOB), "ST" (the
sub-event name), "TS" (milliseconds since 1970) and "D" (data, with "uuid", a
time-based UUID, and the paths and file attributes). Times in "created" and
"modified" use the service's form yyyy-MM-dd-'T'HH:mm:ss'Z'.

Admin routes for tests (JSON bodies; header X-Admin-Token when the service has an
admin token), all under /admin/notify/:

  POST push       {"user":u, "events":[event...], "as":"event"|"list", "tomany":bool}
                  or {"user":u, "template":event, "count":n}: n copies, "{n}" in the
                  template's texts replaced by the copy's number.
                  Answers {"sent":n, "connections":k} and the new ids: "uuids" for up
                  to 1000 events, else "first_uuid" and "last_uuid".
                  Missing fields are filled in: U, A (the user), T (PATH), TS (now),
                  D.uuid (now, or now + "uuid_offset_ms" of the event).
  POST drop       {"user":u?, "how":"abort"|"close"}: ends the connections.
  POST keepalive  {"user":u?, "answer":bool}: stop or resume answering pings.
  POST send       {"user":u?, "text":t} sends one text message;
                  {"user":u?, "raw_b64":b} writes raw bytes to the connections' sockets.
  POST stall      {"mode":"none"|"upgrade"|"subscribe"}: hold new connections before
                  the upgrade reply, or leave their subscription unanswered.
  GET  state      the live connections and every client message received.
  POST burst      {"user":u, "count":n, "folders":f?, "subtype":"NEW_UPLOAD"?, "root":r?,
                  "size":bytes?, "stall_seconds":s?}: n file events spread over f folders
                  (1000) below r (/u/Pelto/Sync), made up front as ready frames and then
                  written to every connection of u at once, each at its own pace. Answers
                  {"sent":n, "connections":k, "stalled":j, "first_uuid", "last_uuid",
                  "build_ms", "send_ms"} once every connection took the last frame, went
                  away or, the j stalled ones, took nothing for s seconds (30).

Events of the REST interface: the service calls `service.event_sink(user, events)`
(set by make_app to NotifyHub.publish) with events lacking their id; they are completed,
kept for range requests and written to every connection of the user (user names
compared ignoring case) before the request that made them is answered.

make_app(service) builds the aiohttp Application of the notification listener;
`service` offers check_token(user, token) -> bool, record(entry), data_dir, faults,
admin_token, admin_routes (a list of aiohttp routes that the service serves) and
optionally event_sink, which make_app sets.
Run as a program, the module serves itself alone over TLS with a stub service:

  python3 notify.py --port 0 --cert dev-server.pem --key dev-server.key

and prints "LISTENING <port>" once it accepts connections.
"""

import argparse
import asyncio
import base64
import hmac
import json
import math
import os
import pathlib
import random
import ssl
import sys
import tempfile
import time
import uuid

from aiohttp import web, WSMsgType

# 100 ns intervals between the UUID epoch (1582-10-15) and the Unix epoch.
UUID_EPOCH_OFFSET = 0x01B21DD213814000
# Events kept per user for range requests.
MAX_KEPT_EVENTS = 200000
# Above this many events a push writes ready-made frames in batches.
BULK_THRESHOLD = 1000
BULK_BATCH = 500
WRITE_BUFFER_LIMIT = 4 * 1024 * 1024
# A connection whose buffer does not shrink for this long is given up by a bulk write,
# so that a client that stopped reading cannot hold the admin request for good.
BULK_STALL_SECONDS = 30.0
# Events made between two returns to the event loop while a burst is built.
BUILD_SLICE = 2000
BURST_FOLDERS = 1000
BURST_SIZE = 1024
BURST_TIME = "2024-01-02-T03:04:05Z"


class UuidClock:
    """Time-based UUIDs that never repeat and order like their time stamps."""

    def __init__(self):
        self.last_ticks = 0
        self.node = random.getrandbits(48) | 0x010000000000
        self.clock_seq = random.getrandbits(14)
        # Variant bits, clock sequence and node: the same in every id of this clock.
        self.suffix = "%02x%02x-%012x" % (((self.clock_seq >> 8) & 0x3F) | 0x80, self.clock_seq & 0xFF, self.node)

    def next_ticks(self, count=1):
        """The first of `count` consecutive tick values, each later than any handed out before."""
        ticks = max(time.time_ns() // 100 + UUID_EPOCH_OFFSET, self.last_ticks + 1)
        self.last_ticks = ticks + count - 1
        return ticks

    def text(self, ticks):
        return "%08x-%04x-%04x-%s" % (ticks & 0xFFFFFFFF, (ticks >> 32) & 0xFFFF,
                                      ((ticks >> 48) & 0x0FFF) | 0x1000, self.suffix)

    def make(self, ms=None):
        if ms is None:
            return self.text(self.next_ticks())
        return self.text(int(ms) * 10000 + UUID_EPOCH_OFFSET + random.randrange(10000))


def uuid_ticks(text):
    try:
        u = uuid.UUID(text)
    except (ValueError, TypeError, AttributeError):
        return None
    if u.version != 1:
        return None
    return u.time


def ws_frame(payload, opcode=0x1):
    """One unmasked server frame with FIN set."""
    n = len(payload)
    if n <= 125:
        header = bytes((0x80 | opcode, n))
    elif n <= 0xFFFF:
        header = bytes((0x80 | opcode, 126)) + n.to_bytes(2, "big")
    else:
        header = bytes((0x80 | opcode, 127)) + n.to_bytes(8, "big")
    return header + payload


def event_frame(text):
    """The frame of an EVENT message around one event object's JSON text."""
    return ws_frame(('{"EVENT":' + text + "}").encode("utf-8"))


def list_message(texts, last_uuid):
    """A LIST message of event objects' JSON texts; the events come first in key order."""
    tail = ',"LAST_UUID":%s' % json.dumps(last_uuid) if last_uuid is not None else ""
    return '{"LIST":{"EVENTS":[' + ",".join(texts) + "]" + tail + "}}"


def masked_path(user):
    """The request path for the record: the token never goes into it."""
    return "/ws/%s/***" % user


class Connection:
    def __init__(self, user, ws, request):
        self.user = user
        self.key = user.lower()
        self.ws = ws
        self.request = request
        self.subscribed = False
        self.user_agent = None

    @property
    def transport(self):
        return self.request.transport


class NotifyHub:
    def __init__(self, service):
        self.service = service
        self.clock = UuidClock()
        self.connections = set()
        self.events = {}        # lower-case user -> list of (ticks, uuid, event JSON text)
        self.messages = []      # every client message, for tests
        self.answer_pings = {}  # user (or None for all) -> bool
        self.stall_mode = "none"
        self.connections_made = 0
        self.stall_release = asyncio.Event()

    # -- helpers ---------------------------------------------------------------------

    def record(self, entry):
        recorder = getattr(self.service, "record", None)
        if recorder is not None:
            try:
                recorder(entry)
            except Exception:  # recording must never break the protocol
                pass

    def pings_answered(self, user):
        if user in self.answer_pings:
            return self.answer_pings[user]
        return self.answer_pings.get(None, True)

    def targets(self, user):
        key = None if user is None else user.lower()
        return [c for c in list(self.connections) if key is None or c.key == key]

    def last_uuid(self, user):
        kept = self.events.get(user.lower())
        if not kept:
            return None
        return kept[-1][1]

    def complete_event(self, user, event, base_ms):
        event = dict(event)
        offset = event.pop("uuid_offset_ms", None)
        event.setdefault("U", user)
        event.setdefault("A", user)
        event.setdefault("T", "PATH")
        event.setdefault("TS", int(time.time() * 1000))
        data = dict(event.get("D") or {})
        if "uuid" not in data:
            data["uuid"] = self.clock.make(None if offset is None else base_ms + int(offset))
        event["D"] = data
        return event

    def keep(self, user, event):
        """Keeps an event for range requests; returns its JSON text."""
        text = json.dumps(event, separators=(",", ":"))
        self.keep_text(user, uuid_ticks(event["D"].get("uuid")), event["D"].get("uuid"), text)
        return text

    def keep_text(self, user, ticks, event_uuid, text):
        kept = self.events.setdefault(user.lower(), [])
        kept.append((ticks if ticks is not None else 0, event_uuid, text))
        if len(kept) > MAX_KEPT_EVENTS:
            del kept[: len(kept) - MAX_KEPT_EVENTS]

    def write(self, conn, data):
        """Writes whole frames at once; frames never interleave with those of the WebSocket writer."""
        transport = conn.transport
        if transport is None or transport.is_closing():
            self.connections.discard(conn)
            return
        transport.write(data)

    def publish(self, user, events):
        """Events of the service's own changes: completed, kept and written to every
        connection of the user before the caller answers its request. Returns them."""
        base_ms = int(time.time() * 1000)
        done = [self.complete_event(user, e, base_ms) for e in events]
        data = b"".join(event_frame(self.keep(user, e)) for e in done)
        if data:
            for conn in self.targets(user):
                self.write(conn, data)
        return done

    # -- the WebSocket -----------------------------------------------------------------

    async def handle_ws(self, request):
        user = request.match_info["user"]
        token = request.match_info["token"]
        self.connections_made += 1
        if self.stall_mode == "upgrade":
            # Hold the request without an answer until the client gives up.
            try:
                await asyncio.wait_for(self.stall_release.wait(), timeout=300)
            except asyncio.TimeoutError:
                pass
            if request.transport is None:  # the client gave up meanwhile
                return web.Response(status=408)
        # No compression: every frame is written as it is made, also by write() above.
        ws = web.WebSocketResponse(autoping=True, heartbeat=None, max_msg_size=4 * 1024 * 1024, compress=False)
        await ws.prepare(request)
        conn = Connection(user, ws, request)
        checker = getattr(self.service, "check_token", None)
        accepted = bool(checker(user, token)) if checker is not None else bool(token)
        self.record({"listener": "notify", "method": "GET", "path": masked_path(user),
                     "user": user, "status": 101 if accepted else 401})
        if not accepted:
            await ws.send_str(json.dumps({"error": "401 Unauthorized"}))
            await ws.close()
            return ws
        self.connections.add(conn)
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    await self.on_text(conn, msg.data)
                elif msg.type in (WSMsgType.ERROR, WSMsgType.CLOSE):
                    break
        finally:
            self.connections.discard(conn)
        return ws

    async def on_text(self, conn, text):
        entry = {"user": conn.user, "text": text}
        self.messages.append(entry)
        try:
            message = json.loads(text)
        except ValueError:
            entry["invalid"] = True
            return
        if not isinstance(message, dict):
            return
        if "PING" in message:
            if self.pings_answered(conn.user):
                await conn.ws.send_str('{"PONG":"ok"}')
            return
        self.record({"listener": "notify", "method": "WS", "path": masked_path(conn.user),
                     "user": conn.user, "message": message})
        if "SUBSCRIBE" in message:
            body = message["SUBSCRIBE"] if isinstance(message["SUBSCRIBE"], dict) else {}
            conn.user_agent = body.get("UA")
            if self.stall_mode == "subscribe":
                return
            reply = {"PATH": body.get("path", "ALL")}
            last = self.last_uuid(conn.user)
            if last is not None:
                reply["LAST_UUID"] = last
            conn.subscribed = True
            await conn.ws.send_str(json.dumps({"SUBSCRIBE": reply}))
        elif "GET_RANGE" in message:
            body = message["GET_RANGE"] if isinstance(message["GET_RANGE"], dict) else {}
            start = uuid_ticks(body.get("FROM")) or 0
            end = uuid_ticks(body.get("TO"))
            found = [(u, t) for ticks, u, t in self.events.get(conn.key, [])
                     if ticks > start and (end is None or ticks <= end)]
            await conn.ws.send_str(list_message([t for _, t in found], found[-1][0] if found else None))

    # -- admin -------------------------------------------------------------------------

    def authorised(self, request):
        expected = getattr(self.service, "admin_token", None)
        if not expected:
            return True
        given = request.headers.get("X-Admin-Token", "")
        return hmac.compare_digest(given.encode(), str(expected).encode())

    async def body(self, request):
        if not self.authorised(request):
            raise web.HTTPForbidden(text="admin token required")
        if request.can_read_body:
            try:
                data = await request.json()
            except ValueError:
                raise web.HTTPBadRequest(text="JSON body expected")
            if isinstance(data, dict):
                return data
        return {}

    async def admin_push(self, request):
        body = await self.body(request)
        user = body.get("user")
        if not user:
            raise web.HTTPBadRequest(text="user expected")
        base_ms = int(time.time() * 1000)
        raw_events = list(body.get("events", []))
        template = body.get("template")
        if isinstance(template, dict):
            # "{n}" in the template's paths becomes the number of each copy.
            text = json.dumps(template)
            raw_events += [json.loads(text.replace("{n}", str(i))) for i in range(int(body.get("count", 0)))]
        events = [self.complete_event(user, e, base_ms) for e in raw_events]
        texts = [self.keep(user, e) for e in events]
        targets = self.targets(user)
        mode = body.get("as", "event")
        if mode == "list":
            if body.get("tomany"):
                message = '{"LIST":{"TOMANY":true}}'
            else:
                message = list_message(texts, events[-1]["D"]["uuid"] if events else None)
            for conn in targets:
                await self.safe_send(conn, message)
        elif len(events) > BULK_THRESHOLD:
            batches = [b"".join(event_frame(t) for t in texts[i:i + BULK_BATCH])
                       for i in range(0, len(texts), BULK_BATCH)]
            await self.send_all(targets, batches)
        else:
            for t in texts:
                message = '{"EVENT":' + t + "}"
                for conn in targets:
                    await self.safe_send(conn, message)
        answer = {"sent": len(events), "connections": len(targets)}
        if len(events) <= BULK_THRESHOLD:
            answer["uuids"] = [e["D"]["uuid"] for e in events]
        elif events:
            answer["first_uuid"] = events[0]["D"]["uuid"]
            answer["last_uuid"] = events[-1]["D"]["uuid"]
        return web.json_response(answer)

    async def admin_burst(self, request):
        body = await self.body(request)
        user = body.get("user")
        try:
            count = int(body.get("count", 0))
            folders = int(body.get("folders", BURST_FOLDERS))
            size = int(body.get("size", BURST_SIZE))
            stall_seconds = float(body.get("stall_seconds", BULK_STALL_SECONDS))
        except (TypeError, ValueError):
            raise web.HTTPBadRequest(text="count, folders and size are numbers")
        if not user or count < 1 or folders < 1:
            raise web.HTTPBadRequest(text="user, a positive count and a positive folders expected")
        started = time.monotonic()
        batches, first, last = await self.build_burst(user, count, folders, str(body.get("subtype", "NEW_UPLOAD")),
                                                      str(body.get("root", "/%s/Pelto/Sync" % user)), size)
        built = time.monotonic()
        targets = self.targets(user)
        stalled = await self.send_all(targets, batches, stall_seconds)
        return web.json_response({"sent": count, "connections": len(targets), "stalled": stalled,
                                  "first_uuid": first, "last_uuid": last,
                                  "build_ms": round((built - started) * 1000),
                                  "send_ms": round((time.monotonic() - built) * 1000)})

    async def build_burst(self, user, count, folders, subtype, root, size):
        """Frames of `count` file events in batches, the loop served between slices.

        Files are numbered through and fill their folders one after another, as an
        upload of a tree would report them. Returns (batches, first uuid, last uuid)."""
        per_folder = max(1, math.ceil(count / folders))
        ts = int(time.time() * 1000)
        name = json.dumps(user)
        head = '{"U":%s,"A":%s,"T":"PATH","ST":%s,"TS":%d,"D":{"uuid":"' % (name, name, json.dumps(subtype), ts)
        path_head = '","FROM":' + json.dumps(root)[:-1] + "/folder"
        tail = ('.txt","md5":"%032x","size":' + str(size) + ',"revision":1,"created":"' + BURST_TIME
                + '","modified":"' + BURST_TIME + '","actorDevice":"BenchDevice"}}')
        first_ticks = self.clock.next_ticks(count)
        clock_text = self.clock.text
        batches, batch = [], []
        for start in range(0, count, BUILD_SLICE):
            for i in range(start, min(count, start + BUILD_SLICE)):
                ticks = first_ticks + i
                event_uuid = clock_text(ticks)
                text = "%s%s%s%04d/file%07d%s" % (head, event_uuid, path_head, i // per_folder, i, tail % i)
                self.keep_text(user, ticks, event_uuid, text)
                batch.append(event_frame(text))
                if len(batch) == BULK_BATCH:
                    batches.append(b"".join(batch))
                    batch = []
            await asyncio.sleep(0)
        if batch:
            batches.append(b"".join(batch))
        return batches, clock_text(first_ticks), clock_text(first_ticks + count - 1)

    async def safe_send(self, conn, text):
        try:
            await conn.ws.send_str(text)
        except (ConnectionError, RuntimeError):
            self.connections.discard(conn)

    async def send_all(self, targets, batches, stall_seconds=BULK_STALL_SECONDS):
        """Writes the batches to every connection at once, each at its own pace, so a
        slow reader holds back no other. Returns how many connections were given up."""
        results = await asyncio.gather(*(self.bulk_write(c, batches, stall_seconds) for c in targets))
        return sum(1 for done in results if not done)

    async def bulk_write(self, conn, batches, stall_seconds):
        """False when the connection took nothing for `stall_seconds`."""
        transport = conn.transport
        for blob in batches:
            if transport is None or transport.is_closing():
                return True
            transport.write(blob)
            size = transport.get_write_buffer_size()
            since = time.monotonic()
            while size > WRITE_BUFFER_LIMIT:
                if transport.is_closing():
                    return True
                await asyncio.sleep(0.001)
                now_size = transport.get_write_buffer_size()
                if now_size < size:
                    size, since = now_size, time.monotonic()
                elif time.monotonic() - since > stall_seconds:
                    return False
        return True

    async def admin_drop(self, request):
        body = await self.body(request)
        targets = self.targets(body.get("user"))
        how = body.get("how", "abort")
        for conn in targets:
            if how == "close":
                await conn.ws.close()
            elif conn.transport is not None:
                conn.transport.abort()
            self.connections.discard(conn)
        return web.json_response({"dropped": len(targets)})

    async def admin_keepalive(self, request):
        body = await self.body(request)
        self.answer_pings[body.get("user")] = bool(body.get("answer", True))
        return web.json_response({"ok": True})

    async def admin_send(self, request):
        body = await self.body(request)
        targets = self.targets(body.get("user"))
        if "raw_b64" in body:
            raw = base64.b64decode(body["raw_b64"])
            for conn in targets:
                if conn.transport is not None:
                    conn.transport.write(raw)
        else:
            for conn in targets:
                await self.safe_send(conn, body.get("text", ""))
        return web.json_response({"sent": len(targets)})

    async def admin_stall(self, request):
        body = await self.body(request)
        mode = body.get("mode", "none")
        if mode not in ("none", "upgrade", "subscribe"):
            raise web.HTTPBadRequest(text="unknown stall mode")
        self.stall_mode = mode
        if mode == "none":
            self.stall_release.set()
            self.stall_release = asyncio.Event()
        return web.json_response({"mode": mode})

    async def admin_state(self, request):
        await self.body(request)
        return web.json_response({
            "connections": [{"user": c.user, "subscribed": c.subscribed, "ua": c.user_agent}
                            for c in self.connections],
            "connections_made": self.connections_made,
            "messages": self.messages,
        })

    def admin_routes(self):
        return [
            web.post("/admin/notify/push", self.admin_push),
            web.post("/admin/notify/burst", self.admin_burst),
            web.post("/admin/notify/drop", self.admin_drop),
            web.post("/admin/notify/keepalive", self.admin_keepalive),
            web.post("/admin/notify/send", self.admin_send),
            web.post("/admin/notify/stall", self.admin_stall),
            web.get("/admin/notify/state", self.admin_state),
        ]


def make_app(service):
    """The aiohttp Application of the notification listener."""
    hub = NotifyHub(service)
    app = web.Application()
    app["notify_hub"] = hub
    app.router.add_get("/ws/{user}/{token}", hub.handle_ws)
    routes = getattr(service, "admin_routes", None)
    if routes is not None:
        routes.extend(hub.admin_routes())
    if hasattr(service, "event_sink"):
        service.event_sink = hub.publish
    return app


class StubService:
    """What the module needs of the local service, for running it alone."""

    def __init__(self, data_dir, admin_token=None, token=None):
        self.data_dir = pathlib.Path(data_dir)
        self.faults = {}
        self.admin_token = admin_token
        self.admin_routes = []
        self.token = token
        self.records = []

    def check_token(self, user, token):
        if not user or not token:
            return False
        if self.token is not None:
            return hmac.compare_digest(token.encode(), self.token.encode())
        return True

    def record(self, entry):
        self.records.append(entry)


async def serve(args):
    data_dir = args.data_dir or tempfile.mkdtemp(prefix="pelto-notify-")
    service = StubService(data_dir, admin_token=args.admin_token, token=args.token)
    app = make_app(service)
    app.add_routes(service.admin_routes)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    runner = web.AppRunner(app, handle_signals=True, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, args.host, args.port, ssl_context=context, reuse_address=True)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print("LISTENING %d" % port, flush=True)
    try:
        while True:
            await asyncio.sleep(3600)
    finally:
        await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="The local notification server, alone.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8444)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--data-dir")
    parser.add_argument("--admin-token")
    parser.add_argument("--token", help="the only token accepted (default: any non-empty token)")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
