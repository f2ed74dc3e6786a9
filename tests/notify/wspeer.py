"""WebSocket peers for the transport tests, over TLS on 127.0.0.1.

Modes:
  echo       python3-websockets server: reports every message it receives (the library
             rejects unmasked client frames, so receiving at all shows masking) and
             echoes it back as "echo:" + text.
  frames     python3-websockets server: sends a fragmented message with a ping between
             its fragments, an empty message, an empty ping, text messages of 125, 126,
             65535 and 65536 bytes, then closes; reports the pongs it got and the close.
  coalesced  a raw TLS peer: writes the 101 reply and two frames in one write, then a
             lone two-byte ping, and reports the pong.

Prints "PORT <n>" once listening, and "RESULT <json>" lines as things happen.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import ssl
import sys

import websockets

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def report(**fields):
    print("RESULT " + json.dumps(fields), flush=True)


async def echo(ws, path=None):
    report(event="open", path=getattr(ws, "path", path))
    try:
        async for message in ws:
            report(event="message", text=message, length=len(message))
            await ws.send("echo:" + message)
    except websockets.ConnectionClosed as closed:
        report(event="closed", code=closed.code)


async def frames(ws, path=None):
    report(event="open")
    try:
        waiters = {}

        async def fragments():
            yield "Hel"
            waiters["between"] = await ws.ping(b"pp")
            yield "l"
            yield "o"

        await ws.send(fragments())
        await asyncio.wait_for(waiters["between"], 10)
        report(event="pong", which="between")
        await ws.send("")
        empty = await ws.ping(b"")
        await asyncio.wait_for(empty, 10)
        report(event="pong", which="empty")
        for n in (125, 126, 65535, 65536):
            await ws.send("s" * n)
        await ws.send("last")
        # Wait for the client to acknowledge everything, then close from the server side.
        message = await asyncio.wait_for(ws.recv(), 20)
        report(event="message", text=message)
        await ws.close(code=1000, reason="bye")
        report(event="closed", code=ws.close_code)
    except (websockets.ConnectionClosed, asyncio.TimeoutError) as e:
        report(event="error", what=repr(e))


async def coalesced_client(reader, writer):
    try:
        request = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 20)
        key = b""
        for line in request.split(b"\r\n"):
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        reply = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        one = b"first"
        two = b"second"
        writer.write(reply + bytes((0x81, len(one))) + one + bytes((0x81, len(two))) + two)
        await writer.drain()
        report(event="sent")
        await asyncio.sleep(0.2)
        writer.write(b"\x89\x00")
        await writer.drain()
        head = await asyncio.wait_for(reader.readexactly(2), 20)
        opcode = head[0] & 0x0F
        masked = bool(head[1] & 0x80)
        length = head[1] & 0x7F
        mask = await reader.readexactly(4) if masked else b""
        payload = await reader.readexactly(length)
        report(event="pong", opcode=opcode, masked=masked, length=len(payload))
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as e:
        report(event="error", what=repr(e))
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=("echo", "frames", "coalesced"))
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    if args.mode == "coalesced":
        server = await asyncio.start_server(coalesced_client, "127.0.0.1", 0, ssl=context)
    else:
        handler = echo if args.mode == "echo" else frames
        server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None,
                                        close_timeout=2)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    # The test ends this process; stop on its own after a while all the same.
    await asyncio.sleep(300)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
