"""The record of every request, for tests to read.

Each request becomes one entry: sequence number, time, listener, method, path,
query, headers, body size, status, the authenticated user and the faults that
applied. Entries are kept in memory (the admin interface serves them, complete)
and appended as JSON lines to requests.jsonl in the data folder, where
credentials and tokens are left out (a Basic header keeps its user name): the
file outlives the run and must not hold secrets.
"""

import base64
import binascii
import collections
import json
import threading
import time

MEMORY_LIMIT = 200_000
SECRET_HEADERS = ("authorization", "x-auth-token", "x-admin-token", "cookie", "proxy-authorization")


REDACTED = "(redacted)"


def redact_headers(headers):
    out = {}
    for name, value in headers.items():
        if name in SECRET_HEADERS:
            scheme, _, rest = value.partition(" ")
            if name == "authorization" and scheme.lower() == "basic":
                try:
                    user = base64.b64decode(rest, validate=True).decode("utf-8").partition(":")[0]
                except (binascii.Error, UnicodeDecodeError):
                    user = "?"
                out[name] = f"Basic user={user} {REDACTED}"
            else:
                out[name] = REDACTED
        else:
            out[name] = value
    return out


class Recorder:
    def __init__(self, path):
        self.path = path
        self._file = open(path, "a", encoding="utf-8")
        self._entries = collections.deque(maxlen=MEMORY_LIMIT)
        self._seq = self._last_seq()
        self._lock = threading.Lock()

    def _last_seq(self):
        last = 0
        try:
            with open(self.path, "rb") as f:
                f.seek(0, 2)
                size = f.tell()
                f.seek(max(0, size - 65536))
                lines = f.read().splitlines()
            for line in reversed(lines):
                try:
                    last = int(json.loads(line)["seq"])
                    break
                except (ValueError, KeyError, TypeError):
                    continue
        except OSError:
            pass
        return last

    def record(self, entry):
        """Adds one entry (a dict); fills in seq and time. Returns the stored entry."""
        with self._lock:
            self._seq += 1
            entry = dict(entry)
            entry["seq"] = self._seq
            entry.setdefault("time", time.time())
            self._entries.append(entry)
            disk = dict(entry)
            if isinstance(disk.get("headers"), dict):
                disk["headers"] = redact_headers(disk["headers"])
            self._file.write(json.dumps(disk, ensure_ascii=False, default=str) + "\n")
            self._file.flush()
        return entry

    def entries(self, since=0):
        with self._lock:
            return [e for e in self._entries if e["seq"] > since]

    def clear(self):
        with self._lock:
            self._entries.clear()

    @property
    def last_seq(self):
        return self._seq

    def close(self):
        with self._lock:
            self._file.close()
