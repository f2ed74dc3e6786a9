"""File content: GET <file path>?mode=bin[&revision=N] below the context path.

The path names a file as the listings do ("/" + user + "/" + device + "/" +
backup folder + the path below it). Without "revision" the current revision
is sent, else the revision of that number; an unknown path or revision is 404.
A revision whose content the service does not hold answers 500 with "Physical
file not found on DFS", as the real service does when its storage lost a file.

"Range: bytes=a-b" gives 206 with Content-Range; an end at or past the size is
clamped to the last byte (the client sends the size as the end), an open end
means the rest of the file, and a start past the last byte gives 416.
Content-Length is always sent and the body is never compressed, whatever
Accept-Encoding says. The "ignore-range" fault (lsvc/faults.py) makes the
route answer 200 with the whole body, as a server without range support does.

The route is a middleware inside the fault middleware, so status, stall, cut
and slow faults apply to it like to every other request.
"""

import re

from aiohttp import web

from . import routes_tree
from .common import ServiceError, authenticate, service
from .streaming import send_file_range

RANGE = re.compile(r"bytes=(\d+)-(\d*)")


def _wants_content(request, svc):
    segs = request.get("segments")
    ctx = svc.context_segments
    return (request.method == "GET" and request.query.get("mode") == "bin" and segs is not None
            and segs[:len(ctx)] == ctx)


@web.middleware
async def content_mw(request, handler):
    svc = service(request)
    if not _wants_content(request, svc):
        return await handler(request)
    return await file_content(request, svc, request["segments"][len(svc.context_segments):])


def _revision(store, entry, text):
    if text is None:
        return store.revision(entry["current_rev"])
    try:
        number = int(text)
    except ValueError:
        raise ServiceError(400, "BadRevision", "The revision is not a number") from None
    return store._one("SELECT * FROM revisions WHERE entry_id = ? AND number = ?", (entry["id"], number))


def _range(header, size):
    """(start, end) of the bytes to send, end exclusive; None for the whole file."""
    m = RANGE.fullmatch(header.strip())
    if not m or int(m.group(1)) >= size:
        raise ServiceError(416, "RangeNotSatisfiable", "Range not satisfiable",
                           headers={"Content-Range": f"bytes */{size}"})
    start = int(m.group(1))
    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
    if last < start:
        raise ServiceError(416, "RangeNotSatisfiable", "Range not satisfiable",
                           headers={"Content-Range": f"bytes */{size}"})
    return start, last + 1


async def revision_blob(request, svc, segs):
    """The stored content of the file that the path below the context path names, in the
    revision that the "revision" query item asks for (the current one without it)."""
    if len(segs) < 4:
        raise ServiceError(404, "PathNotFound", "No such file")
    account = await authenticate(request, path_user=segs[0])
    store = svc.store
    scope = routes_tree.resolve(store, account, segs[1], segs[2:])
    entry = scope.entry
    if entry is None or entry["is_folder"]:
        raise ServiceError(404, "PathNotFound", "No such file")
    rev = _revision(store, entry, request.query.get("revision"))
    if rev is None:
        raise ServiceError(404, "RevisionNotFound", "No such revision")
    try:
        path = store.blob_path(rev["md5"])
    except ValueError:
        path = None
    if path is None or not path.is_file():
        raise ServiceError(500, "PhysicalFileMissing", "Physical file not found on DFS")
    return path, rev["md5"]


async def file_content(request, svc, segs):
    path, _ = await revision_blob(request, svc, segs)
    size = path.stat().st_size

    ignore = svc.faults.take(request.method, request.path, request.query, ("ignore-range",))
    request["fault_ids"] = request.get("fault_ids", []) + [f.id for f in ignore]
    start, end, status = 0, size, 200
    headers = {"Accept-Ranges": "bytes"}
    if "Range" in request.headers and not ignore:
        start, end = _range(request.headers["Range"], size)
        status = 206
        headers["Content-Range"] = f"bytes {start}-{end - 1}/{size}"
    return await send_file_range(request, path, start, end, status, "application/octet-stream", headers)


def add_routes(app, svc):
    # Innermost: after the path guard (segments) and the fault middleware.
    app.middlewares.append(content_mw)
