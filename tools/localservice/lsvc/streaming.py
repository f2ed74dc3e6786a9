"""Request bodies in, reply bodies out.

Every reply body goes through a `BodyWriter`, which applies the body faults of
its request (pace, pause, cut). Large replies are produced piece by piece and
written as they are made, so a listing of 100,000 files never sits in memory.
"""

import asyncio
import hashlib
import os
import time

from aiohttp import web

CHUNK = 64 * 1024
FILE_CHUNK = 256 * 1024
FORM_LIMIT = 64 * 1024


class BodyTooLarge(Exception):
    pass


class ConnectionCut(Exception):
    """The connection was dropped on purpose (a cut fault)."""

    def __init__(self, response):
        super().__init__("connection cut")
        self.response = response


class BodyWriter:
    def __init__(self, request, response):
        self.request = request
        self.response = response
        self.policy = request.get("body_policy")
        self.sent = 0
        self._buffer = []
        self._buffered = 0
        self._started = None

    async def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not data:
            return
        self._buffer.append(data)
        self._buffered += len(data)
        if self._buffered >= CHUNK:
            await self.flush()

    async def flush(self):
        if not self._buffer:
            return
        data = b"".join(self._buffer)
        self._buffer, self._buffered = [], 0
        await self._send(data)

    async def finish(self):
        await self.flush()
        await self.response.write_eof()

    async def _send(self, data):
        p = self.policy
        if p is None:
            await self.response.write(data)
            self.sent += len(data)
            return
        if self._started is None:
            self._started = time.monotonic()
        view = memoryview(data)
        while view:
            piece = len(view)
            if p.rate:
                piece = min(piece, max(1, int(p.rate / 20)))
            for mark in (p.cut_at, p.stall_at):
                if mark is not None and self.sent < mark:
                    piece = min(piece, mark - self.sent)
            if p.cut_at is not None and self.sent >= p.cut_at:
                self.cut()
            await self.response.write(bytes(view[:piece]))
            self.sent += piece
            view = view[piece:]
            if p.stall_at is not None and self.sent >= p.stall_at and p.stall_seconds:
                await asyncio.sleep(p.stall_seconds)
                p.stall_seconds = 0
            if p.rate:
                due = self._started + self.sent / p.rate
                delay = due - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
        if p.cut_at is not None and self.sent >= p.cut_at:
            self.cut()

    def cut(self):
        transport = self.request.transport
        if transport is not None:
            transport.abort()
        raise ConnectionCut(self.response)


async def prepare_stream(request, status=200, content_type="application/xml", headers=None,
                         content_length=None):
    resp = web.StreamResponse(status=status, headers=headers or {})
    resp.content_type = content_type
    if content_type.startswith(("application/xml", "text/")):
        resp.charset = "utf-8"
    if content_length is not None:
        resp.content_length = content_length
    else:
        resp.enable_chunked_encoding()
    await resp.prepare(request)
    return resp, BodyWriter(request, resp)


async def send_file_range(request, path, start, end, status, content_type, headers):
    """Streams bytes start..end (end exclusive) of the file at `path` as the reply body."""
    resp, out = await prepare_stream(request, status, content_type, headers, content_length=end - start)
    with open(path, "rb") as f:
        f.seek(start)
        left = end - start
        while left:
            chunk = f.read(min(FILE_CHUNK, left))
            if not chunk:
                break
            left -= len(chunk)
            await out.write(chunk)
    await out.finish()
    return resp


async def send_with_policy(request, response):
    """Sends a finished in-memory reply through the request's body faults."""
    body = response.body
    if body is None:
        body = b""
    if not isinstance(body, (bytes, bytearray)):
        return response  # a payload object: sent as it is
    stream = web.StreamResponse(status=response.status, reason=response.reason, headers=response.headers)
    stream.content_length = len(body)
    await stream.prepare(request)
    writer = BodyWriter(request, stream)
    await writer.write(bytes(body))
    await writer.finish()
    return stream


async def read_body(request, limit=FORM_LIMIT):
    """The whole request body, refused when longer than `limit`."""
    if request.content_length is not None and request.content_length > limit:
        raise BodyTooLarge()
    data = bytearray()
    while True:
        chunk = await request.content.read(CHUNK)
        if not chunk:
            break
        data += chunk
        if len(data) > limit:
            request["body_size"] = len(data)
            raise BodyTooLarge()
    request["body_size"] = len(data)
    return bytes(data)


async def receive_to_file(request, path, limit):
    """Streams the request body into `path`; returns (size, md5 hex)."""
    md5 = hashlib.md5()
    size = 0
    with open(path, "wb") as out:
        while True:
            chunk = await request.content.read(CHUNK)
            if not chunk:
                break
            size += len(chunk)
            request["body_size"] = size
            if size > limit:
                raise BodyTooLarge()
            md5.update(chunk)
            out.write(chunk)
        out.flush()
        os.fsync(out.fileno())
    return size, md5.hexdigest()


async def drain(request, limit):
    """Reads and counts a body the handler left unread; False when it was longer than `limit`."""
    size = request.get("body_size", 0)
    while True:
        chunk = await request.content.read(CHUNK)
        if not chunk:
            request["body_size"] = size
            return True
        size += len(chunk)
        if size > limit:
            request["body_size"] = size
            return False
