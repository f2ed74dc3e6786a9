"""Reads change events from the notification server with python3-websockets, as a
reference for the library's own client: subscribes, prints READY, then parses every EVENT
message until it has the expected count and prints its figures as one JSON line: the
events, the wall time and the process CPU time from the first event to the last."""

import argparse
import asyncio
import json
import ssl
import time
import urllib.parse

import websockets


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--count", type=int, required=True)
    args = parser.parse_args()
    context = ssl.create_default_context(cafile=args.ca)
    path = "/ws/%s/%s" % (urllib.parse.quote(args.user, safe=""), urllib.parse.quote(args.token, safe=""))
    async with websockets.connect("wss://127.0.0.1:%d%s" % (args.port, path), ssl=context,
                                  max_size=None, ping_interval=None) as ws:
        await ws.send(json.dumps({"SUBSCRIBE": {"path": "ALL", "UA": "bench"}}))
        json.loads(await ws.recv())
        print("READY", flush=True)
        got = 0
        first = last = None
        first_cpu = last_cpu = 0.0
        while got < args.count:
            message = json.loads(await ws.recv())
            if "EVENT" in message:
                got += 1
                last = time.monotonic()
                if first is None:
                    first = last
                    first_cpu = time.process_time()
        last_cpu = time.process_time()
        print(json.dumps({"events": got, "first_to_last_s": last - first, "cpu_s": last_cpu - first_cpu}),
              flush=True)


asyncio.run(main())
