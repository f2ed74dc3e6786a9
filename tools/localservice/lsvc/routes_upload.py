"""Uploads of backup files: the hash post and the resumable multipart upload,
both POSTs on a file path below a backup folder.

Hash post (query cphash=MD5, empty body, headers PMd5, PSize, PCreated,
PModified): when the service holds content of that MD5 the file gets a new
revision and the reply is its file element (COMPLETED); when a partial upload
of the path begun with the same PMd5 exists, the reply is the file element
INCOMPLETE with the bytes held (a hash post with another MD5 drops the
partial); when a test marked the MD5 (admin below), the reply is the file
element in that state; otherwise 404 with the error body.

Upload (no query, body multipart/form-data): the fields md5, modified and
created and the part "file". The boundary may be unquoted and hold "+", "/"
and "="; a boundary line that follows another directly is an empty part, as
the client writes its body. The head of each part is bounded, the file's bytes
go to disk as they arrive. "Content-range: bytes O-(N-1)/T" resumes a partial
upload: O must be the bytes held (else 416) and Content-Length T - O. When the
body is complete, content whose MD5 equals PMd5 becomes the file's COMPLETED
revision; other content is dropped with 500 and the service's "Illegal state
final server generated md5 ..." message. A body cut short stays the partial.
An upload beyond the account's capacity is refused with 507.

Admin: POST /admin/upload/mark {"md5": M, "state": "CORRUPT"} makes hash posts
of M answer that state; DELETE /admin/upload/mark clears the marks.
GET /admin/upload/partials lists the partial uploads held.
"""

import asyncio
import datetime
import hashlib
import os
import re
import time

from aiohttp import web

from . import routes_sync, syncevents
from . import xmlreplies as X
from .common import ServiceError, service, xml_response
from .faults import REQUEST_BODY_KINDS, RequestBodyPolicy
from .routes_sync import Target, _file_reply
from .store import Conflict
from .streaming import CHUNK, drain

ILLEGAL_MD5 = ("no.pelto.backup.api.exception.PeltoWsException: Illegal state final server generated md5 "
               "and header md5 don't match up.")
NO_STORAGE = "Account has insufficient storage available."
HEAD_LIMIT = 16 * 1024       # bytes of one part's head, boundary lines included
FIELD_LIMIT = 4 * 1024       # bytes of a form field's value
MAX_PARTS = 64

SCHEMA = """
CREATE TABLE IF NOT EXISTS upload_partials(
    mountpoint_id INTEGER NOT NULL,
    rel TEXT NOT NULL,
    md5 TEXT NOT NULL,
    size INTEGER NOT NULL,
    held INTEGER NOT NULL DEFAULT 0,
    file TEXT NOT NULL,
    PRIMARY KEY (mountpoint_id, rel));
CREATE TABLE IF NOT EXISTS upload_marks(md5 TEXT PRIMARY KEY, state TEXT NOT NULL);
"""

# Bodies being received, by (mountpoint id, path): tests wait for bytes to arrive.
_RECEIVING = {}
_TIME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?(Z)?([+-]\d\d:\d\d)?$")
_RANGE = re.compile(r"^bytes (\d+)-(\d+)/(\d+)$")


def add_routes(app, svc):
    svc.store.db.executescript(SCHEMA)
    (svc.data_dir / "partial").mkdir(exist_ok=True)
    if (_claims, _serve) not in routes_sync.HANDLERS:
        routes_sync.HANDLERS.append((_claims, _serve))
    svc.admin_routes.extend([
        web.post("/admin/upload/mark", _mark),
        web.delete("/admin/upload/mark", _clear_marks),
        web.get("/admin/upload/partials", _partials),
    ])


def _claims(request):
    if request.method != "POST":
        return False
    if "cphash" in request.query:
        return True
    ctype = request.headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
    return not request.query and ctype == "multipart/form-data"


async def _serve(request, store, account, device_name, rest):
    target = syncevents.from_request(routes_sync._target(store, account, device_name, rest), request)
    if not target.rel:
        raise ServiceError(400, "BadPath", "A file path is needed")
    if "cphash" in request.query:
        if not await drain(request, 0):
            raise ServiceError(400, "UnexpectedBody", "The hash post carries no body")
        return hash_post(request, target, request.query["cphash"])
    # Faults on the body as it is read (cut, paused, paced) apply to the upload itself.
    faults = service(request).faults.take(request.method, request.path, request.query, REQUEST_BODY_KINDS)
    if faults:
        request.setdefault("fault_ids", []).extend(f.id for f in faults)
        request["request_body_policy"] = RequestBodyPolicy.from_faults(faults)
    return await upload(request, target, account)


# --- times and headers ------------------------------------------------------------

def header_time(request, name):
    """Seconds of a header time: ISO 8601, and the client's "...Z+00:00" form."""
    text = (request.headers.get(name) or "").strip()
    if not text:
        return None
    m = _TIME.match(text)
    if not m:
        raise ServiceError(400, "BadTime", f"{name} is not a time")
    stamp = datetime.datetime.fromisoformat(m.group(1)).replace(tzinfo=datetime.timezone.utc)
    if m.group(4):
        sign = 1 if m.group(4)[0] == "+" else -1
        hours, minutes = int(m.group(4)[1:3]), int(m.group(4)[4:6])
        stamp -= sign * datetime.timedelta(hours=hours, minutes=minutes)
    return int(stamp.timestamp())


def _md5_text(text, what):
    md5 = (text or "").strip().lower()
    if len(md5) != 32 or any(c not in "0123456789abcdef" for c in md5):
        raise ServiceError(400, "BadChecksum", f"{what} needs an MD5 digest")
    return md5


def _size_header(request):
    text = request.headers.get("PSize")
    if text is None:
        return None
    try:
        size = int(text.strip())
    except ValueError:
        raise ServiceError(400, "BadSize", "PSize is not a number") from None
    if size < 0:
        raise ServiceError(400, "BadSize", "PSize is negative")
    return size


# --- partial uploads ----------------------------------------------------------------

def _partial(store, target):
    row = store.db.execute("SELECT md5, size, held, file FROM upload_partials WHERE mountpoint_id = ? AND rel = ?",
                           (target.mountpoint["id"], target.rel)).fetchone()
    if row is None:
        return None
    return {"md5": row[0], "size": row[1], "held": row[2], "file": row[3]}


def _drop_partial(store, target):
    p = _partial(store, target)
    if p is None:
        return
    store.db.execute("DELETE FROM upload_partials WHERE mountpoint_id = ? AND rel = ?",
                     (target.mountpoint["id"], target.rel))
    try:
        os.unlink(p["file"])
    except FileNotFoundError:
        pass


def _new_partial(svc, target, md5, size):
    key = hashlib.sha1(f"{target.mountpoint['id']}/{target.rel}".encode("utf-8")).hexdigest()
    path = str(svc.data_dir / "partial" / key)
    # One commit: each costs a disk flush, which bounds how many small files a second the
    # service takes.
    with svc.store.transaction():
        _drop_partial(svc.store, target)
        open(path, "wb").close()
        svc.store.db.execute("INSERT INTO upload_partials(mountpoint_id, rel, md5, size, held, file)"
                             " VALUES(?,?,?,?,0,?)", (target.mountpoint["id"], target.rel, md5, size, path))
    return _partial(svc.store, target)


def _set_held(store, target, held):
    store.db.execute("UPDATE upload_partials SET held = ? WHERE mountpoint_id = ? AND rel = ?",
                     (held, target.mountpoint["id"], target.rel))


def _state_reply(store, target, state, size, md5):
    """A file element in `state` without a new revision (INCOMPLETE, CORRUPT)."""
    entry = target.entry()
    now = int(time.time())
    f = {"name": target.rel.rsplit("/", 1)[-1], "uuid": entry["uuid"] if entry else "0" * 32,
         "time": entry["time"] if entry else now, "deleted": 0,
         "rev": {"number": 0, "state": state, "size": size, "md5": md5, "mime": "", "created": now,
                 "modified": now, "updated": now}}
    directory = target.rel.rsplit("/", 1)[0] if "/" in target.rel else ""
    base = f"/{target.account['name']}/{target.device['name']}/{target.mountpoint['name']}"
    return xml_response(X.file_reply(f, f"{base}/{directory}" if directory else base, []))


def _new_revision(request, store, target, size, md5):
    entry = target.entry()
    if entry is not None and entry["is_folder"]:
        raise routes_sync._conflict(True, target.abspath)
    try:
        with store.transaction():
            entry = store.put_file(target.mountpoint["id"], target.rel, size, md5, "COMPLETED",
                                   created=header_time(request, "PCreated"),
                                   modified=header_time(request, "PModified"))
    except Conflict:
        raise routes_sync._conflict(True, target.abspath) from None
    syncevents.changed(target, "INTERN_COPY" if "cphash" in request.query else "NEW_UPLOAD")
    return _file_reply(store, target, entry)


# --- hash post ------------------------------------------------------------------------

def hash_post(request, target, cphash):
    store = target.store
    md5 = _md5_text(cphash, "cphash")
    mark = store.db.execute("SELECT state FROM upload_marks WHERE md5 = ?", (md5,)).fetchone()
    if mark is not None:
        return _state_reply(store, target, mark[0], _size_header(request) or 0, md5)
    if store.has_blob(md5):
        size = store.blob_path(md5).stat().st_size
        claimed = _size_header(request)
        if claimed is not None and claimed != size:
            raise ServiceError(400, "SizeMismatch", "PSize does not match the content")
        return _new_revision(request, store, target, size, md5)
    partial = _partial(store, target)
    if partial is not None:
        if partial["md5"] == md5:
            return _state_reply(store, target, "INCOMPLETE", partial["held"], md5)
        _drop_partial(store, target)
    raise ServiceError(404, "ContentNotFound", "The service holds no content with that digest")


# --- multipart upload -------------------------------------------------------------------

def _boundary(request):
    ctype = request.headers.get("Content-Type", "")
    m = re.search(r";\s*boundary=(\"([^\"]*)\"|[^;\s]*)", ctype, re.IGNORECASE)
    if not m:
        raise ServiceError(400, "BadMultipart", "No boundary")
    b = m.group(2) if m.group(2) is not None else m.group(1)
    if not b or len(b) > 200:
        raise ServiceError(400, "BadMultipart", "Bad boundary")
    return b.encode("latin-1")


class BodyCut(Exception):
    """The body ended before its announced length."""


class MultipartReader:
    """A streaming reader of one multipart body: parts' heads bounded, contents streamed."""

    def __init__(self, request, boundary):
        self.request = request
        self.line = b"--" + boundary
        self.delimiter = b"\r\n" + self.line
        self.buf = bytearray()
        self.eof = False
        self.read_total = 0
        self.policy = request.get("request_body_policy")

    async def _fill(self):
        if self.eof:
            return False
        try:
            if self.policy is not None:
                chunk = await self.policy.read(self.request, CHUNK)
            else:
                chunk = await self.request.content.read(CHUNK)
        except Exception:
            raise BodyCut() from None
        if not chunk:
            self.eof = True
            return False
        self.read_total += len(chunk)
        self.request["body_size"] = self.read_total
        self.buf += chunk
        return True

    async def _line(self, limit):
        while True:
            i = self.buf.find(b"\r\n")
            if i >= 0:
                line = bytes(self.buf[:i])
                del self.buf[:i + 2]
                return line
            if len(self.buf) > limit:
                raise ServiceError(400, "BadMultipart", "Part head too long")
            if not await self._fill():
                raise BodyCut()

    async def start(self):
        """Skips the preamble up to the first boundary line."""
        used = 0
        while True:
            line = await self._line(HEAD_LIMIT)
            used += len(line) + 2
            if line.rstrip(b" \t") == self.line:
                return
            if used > HEAD_LIMIT:
                raise ServiceError(400, "BadMultipart", "No opening boundary")

    async def head(self):
        """The next part's headers (lower-case names); None after the closing boundary."""
        headers, used = {}, 0
        while True:
            line = await self._line(HEAD_LIMIT)
            used += len(line) + 2
            if used > HEAD_LIMIT:
                raise ServiceError(400, "BadMultipart", "Part head too long")
            if not headers and line.rstrip(b" \t") == self.line:
                continue  # a boundary line right after another: an empty part
            if not headers and line.rstrip(b" \t") == self.line + b"--":
                return None
            if line == b"":
                return headers
            name, sep, value = line.partition(b":")
            if not sep:
                raise ServiceError(400, "BadMultipart", "Bad part header")
            headers[name.strip().lower().decode("latin-1")] = value.strip().decode("utf-8", "replace")

    async def content(self, sink):
        """Streams the part's content to `sink(bytes)`; True when the closing boundary followed."""
        keep = len(self.delimiter) - 1
        while True:
            i = self.buf.find(self.delimiter)
            if i >= 0:
                if i:
                    await sink(bytes(self.buf[:i]))
                del self.buf[:i + len(self.delimiter)]
                while len(self.buf) < 2:
                    if not await self._fill():
                        raise BodyCut()
                if self.buf[:2] == b"--":
                    return True
                rest = await self._line(HEAD_LIMIT)  # transport padding up to the line end
                if rest.strip(b" \t"):
                    raise ServiceError(400, "BadMultipart", "Bad boundary line")
                return False
            if len(self.buf) > keep:
                await sink(bytes(self.buf[:len(self.buf) - keep]))
                del self.buf[:len(self.buf) - keep]
            try:
                more = await self._fill()
            except (BodyCut, asyncio.CancelledError):
                more = None
            if not more:
                # Cut short: what was held back is content too, unless it may begin the
                # delimiter.
                await sink(bytes(self.buf[:len(self.buf) - self._delimiter_prefix()]))
                self.buf.clear()
                raise BodyCut()

    def _delimiter_prefix(self):
        """The length of the longest end of the buffer that begins the delimiter."""
        for n in range(min(len(self.buf), len(self.delimiter) - 1), 0, -1):
            if self.buf.endswith(self.delimiter[:n]):
                return n
        return 0


def _disposition(headers):
    text = headers.get("content-disposition", "")
    out = {}
    for m in re.finditer(r';\s*([a-zA-Z0-9_*-]+)="([^"]*)"|;\s*([a-zA-Z0-9_*-]+)=([^;\s]*)', text):
        out[(m.group(1) or m.group(3)).lower()] = m.group(2) if m.group(1) else m.group(4)
    return out


def _capacity_left(store, account):
    capacity = account["capacity"]
    if capacity is None or capacity < 0:
        return None
    return capacity - store.usage(store.get_user(account["name"]))


async def upload(request, target, account):
    svc = request.config_dict["service"]
    store = target.store
    length = request.content_length
    if length is None:
        raise ServiceError(411, "LengthRequired", "An upload needs Content-Length")
    boundary = _boundary(request)
    md5 = _md5_text(request.headers.get("PMd5"), "PMd5")
    size = _size_header(request)
    offset, total_size = 0, size
    range_text = request.headers.get("Content-range")
    if range_text:
        m = _RANGE.match(range_text.strip())
        if not m:
            raise ServiceError(400, "BadRange", "Content-range is not bytes O-E/T")
        offset, last, whole = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if last < offset - 1 or length != whole - offset:
            raise ServiceError(400, "BadLength", "Content-Length does not match Content-range")
        total_size = last + 1
    if total_size is None:
        raise ServiceError(400, "BadSize", "PSize is needed")
    left = _capacity_left(store, account)
    if left is not None and total_size - offset > left:
        raise ServiceError(507, "InsufficientStorage", NO_STORAGE, NO_STORAGE)

    partial = _partial(store, target)
    if offset:
        if partial is None or partial["md5"] != md5 or partial["held"] != offset:
            held = partial["held"] if partial is not None and partial["md5"] == md5 else 0
            raise ServiceError(416, "RangeNotSatisfiable", f"The service holds {held} bytes of this upload",
                               headers={"Content-Range": f"bytes */{held}"})
    else:
        partial = _new_partial(svc, target, md5, total_size)

    reader = MultipartReader(request, boundary)
    key = (target.mountpoint["id"], target.rel)
    _RECEIVING[key] = reader
    fields = {}
    held = partial["held"]
    out = open(partial["file"], "r+b")
    whole = False
    try:
        out.seek(held)
        out.truncate()
        await reader.start()
        closed, parts = False, 0
        while not closed:
            headers = await reader.head()
            if headers is None:
                break
            parts += 1
            if parts > MAX_PARTS:
                raise ServiceError(400, "BadMultipart", "Too many parts")
            disp = _disposition(headers)
            name = disp.get("name", "")
            if name == "file" or "filename" in disp:
                # As sent (percent-encoded): tests read which file the client named.
                request["upload_filename"] = disp.get("filename", "")
                async def to_file(data):
                    nonlocal held
                    if held + len(data) > total_size:
                        raise ServiceError(400, "BadLength", "More file bytes than announced")
                    out.write(data)
                    held += len(data)
                closed = await reader.content(to_file)
                fields["file"] = True
            else:
                value = bytearray()

                async def to_field(data):
                    if len(value) + len(data) > FIELD_LIMIT:
                        raise ServiceError(400, "BadMultipart", "Field too long")
                    value.extend(data)
                closed = await reader.content(to_field)
                fields[name] = value.decode("utf-8", "replace")
        # The epilogue after the closing boundary (curl ends with a line end).
        await drain(request, HEAD_LIMIT)
        whole = "file" in fields
    except BodyCut:
        raise ServiceError(400, "IncompleteBody",
                           f"The body ended after {reader.read_total} of {length} bytes") from None
    finally:
        # Whatever ends the body short (a cut, a refusal, the handler cancelled when the
        # client goes away) the bytes on disk are what the partial holds. A whole body ends
        # the partial below.
        out.close()
        _RECEIVING.pop(key, None)
        if not whole:
            _set_held(store, target, held)
    if not whole:
        raise ServiceError(400, "BadMultipart", "No file part")
    digest = hashlib.md5()
    with open(partial["file"], "rb") as f:
        for block in iter(lambda: f.read(CHUNK), b""):
            digest.update(block)
    if digest.hexdigest() != md5:
        _drop_partial(store, target)
        raise ServiceError(500, "PeltoWsException", ILLEGAL_MD5, "Illegal state")
    if not store.has_blob(md5):
        store.install_blob(partial["file"], md5)
    # The partial's end and the new revision in one commit; the partial ends also when the
    # revision is refused.
    try:
        with store.transaction():
            _drop_partial(store, target)
            return _new_revision(request, store, target, held, md5)
    except ServiceError:
        _drop_partial(store, target)
        raise


# --- admin ------------------------------------------------------------------------------

async def _mark(request):
    desc = await request.json()
    md5 = _md5_text(desc.get("md5"), "md5")
    state = str(desc.get("state") or "CORRUPT")
    svc = request.config_dict["service"]
    svc.store.db.execute("INSERT OR REPLACE INTO upload_marks(md5, state) VALUES(?, ?)", (md5, state))
    return web.json_response({"md5": md5, "state": state})


async def _clear_marks(request):
    request.config_dict["service"].store.db.execute("DELETE FROM upload_marks")
    return web.json_response({})


async def _partials(request):
    rows = request.config_dict["service"].store.db.execute(
        "SELECT mountpoint_id, rel, md5, size, held FROM upload_partials ORDER BY rel").fetchall()
    out = []
    for r in rows:
        reader = _RECEIVING.get((r[0], r[1]))
        out.append({"mountpoint_id": r[0], "rel": r[1], "md5": r[2], "size": r[3], "held": r[4],
                    "receiving": reader.read_total if reader is not None else None})
    return web.json_response(out)
