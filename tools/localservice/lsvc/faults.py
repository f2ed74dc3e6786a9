"""Faults on request: the ways a test can make the service misbehave.

A fault is a dict given to `FaultRegistry.add`:

    kind        "status" | "stall" | "cut" | "slow" | "refuse-auth" | "ignore-range" |
                "cut-request" | "stall-request" | "slow-request"
    path        glob on the decoded request path ("*" crosses "/"); default "*"
    path_regex  a regular expression instead of `path` (searched from the start)
    method      only this method (e.g. "GET"); default any
    query       {name: value} that the request's query must hold (a null value: the
                item must be absent); default none
    user        "refuse-auth" only: only this user name; default any
    times       how many requests it applies to; default every request

    status:      status (int), body (text, default the area's error body),
                 content_type (default application/xml), headers ({name: value}),
                 reason (the reason phrase of the status line, default the usual one)
    stall:       seconds (float) before the reply; with after_bytes, the pause
                 comes after that many body bytes instead
    cut:         after_bytes (int): the connection is dropped after that many
                 body bytes (0: right after the headers)
    slow:        rate (bytes per second) for the reply body
    refuse-auth: the credentials are answered with 401 even when they are right
    ignore-range: a file content request is answered 200 with the whole body,
                 whatever its Range header asks (lsvc/routes_download.py)

The -request kinds act on the request body as an upload route reads it (the
routes that stream a body take them with `RequestBodyPolicy`):

    cut-request:   after_bytes (int): the connection is dropped once that many
                   body bytes were read
    stall-request: after_bytes (int), seconds (float): reading pauses that long
                   once that many body bytes were read
    slow-request:  rate (bytes per second) at which the body is read

Faults never apply to the admin interface. Each matching request uses up one
of a fault's `times`; a fault is gone when they are used up.
"""

import fnmatch
import itertools
import re

REQUEST_BODY_KINDS = ("cut-request", "stall-request", "slow-request")
KINDS = ("status", "stall", "cut", "slow", "refuse-auth", "ignore-range") + REQUEST_BODY_KINDS


class FaultError(ValueError):
    pass


def _whole(value):
    """JSON writers may send 100 as 100.0."""
    return int(value) if isinstance(value, float) and value.is_integer() else value


class Fault:
    def __init__(self, fault_id, desc):
        self.id = fault_id
        self.kind = desc.get("kind")
        if self.kind not in KINDS:
            raise FaultError(f"Unknown fault kind {self.kind!r}")
        self.path = desc.get("path", "*")
        self.path_regex = desc.get("path_regex")
        self._regex = None
        if self.path_regex is not None:
            try:
                self._regex = re.compile(self.path_regex)
            except re.error as e:
                raise FaultError(f"Bad path_regex: {e}") from None
        self.method = (desc.get("method") or "").upper() or None
        self.query = desc.get("query") or {}
        if not isinstance(self.query, dict):
            raise FaultError("query must be an object")
        self.user = (desc.get("user") or "").lower() or None
        self.times = _whole(desc.get("times"))
        if self.times is not None and (not isinstance(self.times, int) or self.times < 1):
            raise FaultError("times must be a positive integer")
        self.hits = 0
        self.status = _whole(desc.get("status"))
        self.body = desc.get("body")
        self.content_type = desc.get("content_type", "application/xml")
        self.headers = desc.get("headers") or {}
        self.seconds = float(desc.get("seconds", 0))
        self.after_bytes = _whole(desc.get("after_bytes"))
        self.rate = desc.get("rate")
        self.reason = desc.get("reason")
        self._validate()

    def _validate(self):
        if self.kind == "status" and not (isinstance(self.status, int) and 100 <= self.status <= 599):
            raise FaultError("status fault needs a status between 100 and 599")
        if self.kind == "stall" and not (0 <= self.seconds <= 3600):
            raise FaultError("stall fault needs seconds between 0 and 3600")
        if self.kind == "cut" and not (isinstance(self.after_bytes, int) and self.after_bytes >= 0):
            raise FaultError("cut fault needs after_bytes >= 0")
        if self.after_bytes is not None and not (isinstance(self.after_bytes, int) and self.after_bytes >= 0):
            raise FaultError("after_bytes must be an integer >= 0")
        if self.kind in ("slow", "slow-request") and not (isinstance(self.rate, (int, float)) and self.rate > 0):
            raise FaultError("slow fault needs a rate > 0")
        if self.kind in ("cut-request", "stall-request") and not (
                isinstance(self.after_bytes, int) and self.after_bytes >= 0):
            raise FaultError(f"{self.kind} fault needs after_bytes >= 0")
        if self.kind == "stall-request" and not (0 < self.seconds <= 3600):
            raise FaultError("stall-request fault needs seconds between 0 and 3600")
        if self.reason is not None and (not isinstance(self.reason, str) or any(c in self.reason for c in "\r\n")):
            raise FaultError("reason must be one line of text")

    def matches(self, method, path, query, user=None):
        if self.method and self.method != method:
            return False
        if self._regex is not None:
            if not self._regex.match(path):
                return False
        elif not fnmatch.fnmatchcase(path, self.path):
            return False
        for name, value in self.query.items():
            if value is None:
                if name in query:
                    return False
            elif query.get(name) != str(value):
                return False
        if self.user and (user or "").lower() != self.user:
            return False
        return True

    def describe(self):
        d = {"id": self.id, "kind": self.kind, "path": self.path, "hits": self.hits,
             "times_left": None if self.times is None else self.times - self.hits}
        for key in ("path_regex", "method", "user", "status", "after_bytes", "rate", "reason"):
            if getattr(self, key) is not None:
                d[key] = getattr(self, key)
        if self.query:
            d["query"] = self.query
        if self.kind in ("stall", "stall-request"):
            d["seconds"] = self.seconds
        return d


class FaultRegistry:
    def __init__(self):
        self._faults = []
        self._ids = itertools.count(1)

    def add(self, desc):
        if not isinstance(desc, dict):
            raise FaultError("A fault is a JSON object")
        fault = Fault(next(self._ids), desc)
        self._faults.append(fault)
        return fault

    def remove(self, fault_id):
        before = len(self._faults)
        self._faults = [f for f in self._faults if f.id != fault_id]
        return len(self._faults) != before

    def clear(self):
        self._faults = []

    def describe(self):
        return [f.describe() for f in self._faults]

    def take(self, method, path, query, kinds, user=None):
        """The faults of these kinds that match, each using up one of its times."""
        taken = []
        for fault in list(self._faults):
            if fault.kind in kinds and fault.matches(method, path, query, user):
                fault.hits += 1
                taken.append(fault)
                if fault.times is not None and fault.hits >= fault.times:
                    self._faults.remove(fault)
        return taken


class BodyPolicy:
    """How the body of one reply is to be sent: paced, paused or cut."""

    def __init__(self):
        self.rate = None
        self.cut_at = None
        self.stall_at = None
        self.stall_seconds = 0.0

    @classmethod
    def from_faults(cls, faults):
        policy = None
        for f in faults:
            if f.kind == "slow":
                policy = policy or cls()
                policy.rate = min(policy.rate or f.rate, f.rate)
            elif f.kind == "cut":
                policy = policy or cls()
                policy.cut_at = f.after_bytes if policy.cut_at is None else min(policy.cut_at, f.after_bytes)
            elif f.kind == "stall" and f.after_bytes is not None:
                policy = policy or cls()
                policy.stall_at = f.after_bytes
                policy.stall_seconds = f.seconds
        return policy


class RequestBodyPolicy:
    """How the body of one request is to be read: cut, paused or paced."""

    def __init__(self):
        self.cut_at = None
        self.stall_at = None
        self.stall_seconds = 0.0
        self.rate = None
        self.done = 0
        self._started = None

    @classmethod
    def from_faults(cls, faults):
        policy = None
        for f in faults:
            if f.kind not in REQUEST_BODY_KINDS:
                continue
            policy = policy or cls()
            if f.kind == "cut-request":
                policy.cut_at = f.after_bytes if policy.cut_at is None else min(policy.cut_at, f.after_bytes)
            elif f.kind == "stall-request":
                policy.stall_at = f.after_bytes
                policy.stall_seconds = f.seconds
            else:
                policy.rate = min(policy.rate or f.rate, f.rate)
        return policy

    async def read(self, request, size):
        """Up to `size` body bytes through the policy; b"" at the body's end. A cut drops the
        connection and raises ConnectionResetError once the bytes before it were read."""
        import asyncio
        import time
        if self._started is None:
            self._started = time.monotonic()
        if self.cut_at is not None and self.done >= self.cut_at:
            self._cut(request)
        if self.stall_at is not None and self.done >= self.stall_at and self.stall_seconds:
            seconds, self.stall_seconds = self.stall_seconds, 0
            await asyncio.sleep(seconds)
        for mark in (self.cut_at, self.stall_at if self.stall_seconds else None):
            if mark is not None and self.done < mark:
                size = min(size, mark - self.done)
        if self.rate:
            size = min(size, max(1, int(self.rate / 20)))
        chunk = await request.content.read(size)
        self.done += len(chunk)
        if self.rate and chunk:
            delay = self._started + self.done / self.rate - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
        return chunk

    @staticmethod
    def _cut(request):
        transport = request.transport
        if transport is not None:
            transport.abort()
        raise ConnectionResetError("request body cut")
