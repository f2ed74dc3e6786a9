"""The device check: the service asks a client (task "DEVICE_CHECK") to compare its
backup folders with the service's lists of their files.

    GET  /opin/tasks/{user}/DEVICE_CHECK/getInfo
         header x-client-mountpoint-list: {"username", "device", "mountpoints": [names]}
    GET  /opin/devicecheck/{user}/getMountPointFileList/{device}/{name}
         the folder's files, streamed: <File deleted="0|1"><size/><md5/><path/></File>,
         path = /user/device/folder/relative path
    POST /opin/tasks/{user}/DEVICE_CHECK/storeTaskStats
         form field stats: the JSON report; kept decoded, and the task is done

The client sends Basic credentials without a login token here (other task requests
need one), so these routes are registered before the general task routes.

    GET  /admin/devicecheck/reports
         {"reports": [{"user", "raw": the body as sent, "content_type"}]}
    POST /admin/devicecheck/{user}/generate
         {"device", "mountpoint", "count", "prefix": "f", "deleted_every": 0, "size": 1}
         makes `count` files <prefix><i> at the folder's top in one transaction, for
         lists too long to add file by file
"""

import json
import time
import uuid
from urllib.parse import parse_qsl
from xml.sax.saxutils import escape, quoteattr

from aiohttp import web

from . import xmlreplies as X
from .admin import AdminError, _account_or_404, _device, _json, _mountpoint
from .common import ServiceError, authenticate, only, segments, service, xml_response
from .streaming import BodyTooLarge, prepare_stream, read_body

TASK = "DEVICE_CHECK"
REPORT_LIMIT = 64 * 1024 * 1024


async def _account(request):
    return await authenticate(request, path_user=segments(request)[2])


def _json_or_400(text, what):
    try:
        return json.loads(text)
    except (ValueError, TypeError):
        raise ServiceError(400, "BadJson", f"{what} is not JSON") from None


async def get_info(request):
    only(request, "GET")
    account = await _account(request)
    listing = _json_or_400(request.headers.get("x-client-mountpoint-list", ""), "x-client-mountpoint-list")
    if not isinstance(listing, dict) or str(listing.get("username", "")).lower() != account["name"]:
        raise ServiceError(400, "BadMountpointList", "The list does not name this user")
    names = listing.get("mountpoints")
    if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
        raise ServiceError(400, "BadMountpointList", "mountpoints must be a list of names")
    return xml_response(f'<?xml version="1.0" encoding="UTF-8"?>\n<deviceCheck><mountpoints>{len(names)}'
                        f'</mountpoints></deviceCheck>\n')


def _reports(svc):
    if not hasattr(svc, "devicecheck_reports"):
        svc.devicecheck_reports = []
    return svc.devicecheck_reports


async def store_stats(request):
    only(request, "POST")
    account = await _account(request)
    try:
        body = await read_body(request, REPORT_LIMIT)
    except BodyTooLarge:
        raise ServiceError(413, "RequestTooLarge", "Request body too large") from None
    _reports(service(request)).append({"user": account["name"], "raw": body.decode("latin-1"),
                                       "content_type": request.headers.get("Content-Type", "")})
    try:
        form = dict(parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True,
                              encoding="utf-8", errors="strict"))
    except (UnicodeDecodeError, ValueError):
        raise ServiceError(400, "BadForm", "Body is not a valid form") from None
    if "stats" not in form:
        raise ServiceError(400, "MissingField", "Missing stats")
    _json_or_400(form["stats"], "stats")
    service(request).store.finish_client_task(account["id"], TASK, form["stats"])
    return xml_response(X.task_stats_stored(TASK))


async def file_list(request):
    only(request, "GET")
    account = await _account(request)
    segs = segments(request)
    device_name, folder_name = segs[4], segs[5]
    store = service(request).store
    device = store.get_device(account["id"], device_name)
    folder = store.get_mountpoint(device["id"], folder_name) if device else None
    if folder is None:
        raise ServiceError(404, "NoSuchMountpoint", "No such backup folder")
    prefix = f"/{account['name']}/{device['name']}/{folder['name']}/"
    resp, out = await prepare_stream(request)
    await out.write('<?xml version="1.0" encoding="UTF-8"?>\n<files>\n')
    for page in store.files_below(folder["id"], ""):
        parts = []
        for f in page:
            rev = f["rev"] or {"size": 0, "md5": ""}
            rel = f"{f['dir']}/{f['name']}" if f["dir"] else f["name"]
            parts.append(f'<File deleted={quoteattr("1" if f["deleted"] else "0")}><size>{rev["size"]}</size>'
                         f'<md5>{escape(rev["md5"])}</md5><path>{escape(prefix + rel)}</path></File>\n')
        await out.write("".join(parts))
    await out.write("</files>\n")
    await out.finish()
    return resp


async def generate(request):
    svc = request.config_dict["service"]
    account = _account_or_404(request)
    desc = await _json(request)
    try:
        count = int(desc.get("count", 0))
        size = int(desc.get("size", 1))
        deleted_every = int(desc.get("deleted_every", 0))
    except (TypeError, ValueError):
        raise AdminError(400, "count, size and deleted_every are numbers") from None
    if count < 0 or count > 5_000_000:
        raise AdminError(400, "count out of range")
    prefix = str(desc.get("prefix", "f"))
    store = svc.store
    device = _device(store, account, desc.get("device", ""))
    folder = _mountpoint(store, device, desc.get("mountpoint", ""))
    now = int(time.time())
    md5 = "d41d8cd98f00b204e9800998ecf8427e"
    db = store.db
    with store.transaction():
        first = db.execute("SELECT COALESCE(MAX(id), 0) + 1 FROM entries").fetchone()[0]
        db.executemany(
            "INSERT INTO entries(id, mountpoint_id, dir, name, is_folder, deleted, uuid, time, current_rev)"
            " VALUES(?,?,?,?,0,?,?,?,NULL)",
            ((first + i, folder["id"], "", f"{prefix}{i}", int(deleted_every > 0 and i % deleted_every == 0),
              uuid.uuid4().hex, now) for i in range(count)))
        rev_first = db.execute("SELECT COALESCE(MAX(id), 0) + 1 FROM revisions").fetchone()[0]
        db.executemany(
            "INSERT INTO revisions(id, entry_id, number, state, size, md5, mime, created, modified, updated)"
            " VALUES(?,?,1,'COMPLETED',?,?,'',?,?,?)",
            ((rev_first + i, first + i, size, md5, now, now, now) for i in range(count)))
        db.execute("UPDATE entries SET current_rev = id - ? + ? WHERE id >= ? AND id < ?",
                   (first, rev_first, first, first + count))
    return web.json_response({"added": count}, status=201)


async def reports(request):
    """Every report body as it arrived (oldest first), for tests to parse themselves."""
    return web.json_response({"reports": _reports(request.config_dict["service"])})


def add_routes(app, svc):
    r = app.router
    r.add_route("*", "/opin/tasks/{user}/DEVICE_CHECK/getInfo", get_info)
    r.add_route("*", "/opin/tasks/{user}/DEVICE_CHECK/storeTaskStats", store_stats)
    r.add_route("*", "/opin/devicecheck/{user}/getMountPointFileList/{device}/{name}", file_list)
    r.add_route("POST", "/admin/devicecheck/{user}/generate", generate)
    r.add_route("GET", "/admin/devicecheck/reports", reports)
