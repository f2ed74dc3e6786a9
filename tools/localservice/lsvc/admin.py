"""The admin interface: how tests arrange accounts and data, read the request
record and set faults. JSON over the API listener, below /admin/, answered only
to loopback peers that send the admin token in "X-Admin-Token". Admin requests
are neither recorded nor subject to faults.

    GET    /admin/health                        {"ok": true}
    GET    /admin/requests?since=SEQ            {"requests": [...], "last": SEQ}
    DELETE /admin/requests                      forget the recorded requests (memory only)
    GET    /admin/faults                        {"faults": [...]}
    POST   /admin/faults                        a fault (see faults.py) -> {"id": N}
    DELETE /admin/faults                        remove every fault
    DELETE /admin/faults/{id}                   remove one fault
    POST   /admin/accounts                      {"user", "password", fields...} -> the account
    GET    /admin/accounts/{user}               the account with devices, backup folders and tasks
    PATCH  /admin/accounts/{user}               change fields (password, locked, capacity, usage, ...)
    POST   /admin/accounts/{user}/devices       {"name", "type"}
    POST   /admin/accounts/{user}/mountpoints   {"device", "name", "description", "deleted"}
    POST   /admin/accounts/{user}/files         {"files": [file, ...]} or one file (below)
    PUT    /admin/accounts/{user}/client-tasks  {"tasks": ["UPLOAD_CHECKSUMS", ...]}
    PUT    /admin/accounts/{user}/reupload      {"checksums": ["<md5>", ...]}
    PUT    /admin/download/{name}               the body becomes a file of the update folder

Account fields: email, first_name, last_name, country, capacity (-1 unlimited),
usage (null: the sum of the stored files), locked, read_locked, write_locked,
quota_write_locked, max_devices (-1 unlimited), business_role ("ADMIN", "USER"
or ""), business_name.

A file: {"device", "mountpoint", "path": "a/b.txt", "folder": false,
"content_b64" or "content" (text) or "size" + "md5", "state": "COMPLETED",
"mime", "created", "modified" (seconds since 1970), "deleted": false,
"device_type": "WORKSTATION"}. Missing devices, backup folders and folders are
made; a file that exists gets a new revision.
"""

import base64
import hashlib
import hmac
import ipaddress
import json

from aiohttp import web

from .common import USER_NAME, ServiceError
from .faults import FaultError
from .paths import BadPath, check_name, check_rel_path
from .store import USER_FIELDS, Conflict
from .streaming import BodyTooLarge, read_body

JSON_LIMIT = 512 * 1024 * 1024
DOWNLOAD_LIMIT = 1024 * 1024 * 1024
BOOL_FIELDS = ("locked", "read_locked", "write_locked", "quota_write_locked")
INT_FIELDS = ("capacity", "max_devices")
TEXT_FIELDS = ("email", "first_name", "last_name", "country", "business_role", "business_name")


class AdminError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _svc(request):
    return request.config_dict["service"]


def is_admin(request):
    path = request.raw_path
    return path == "/admin" or path.startswith(("/admin/", "/admin?"))


@web.middleware
async def admin_mw(request, handler):
    """Outermost: admin paths (ours and the notification module's) need a loopback
    peer and the admin token; their errors are JSON."""
    if not is_admin(request):
        return await handler(request)
    peer = request.remote or ""
    try:
        loopback = ipaddress.ip_address(peer.split("%", 1)[0]).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        return web.json_response({"error": "admin interface is for loopback peers only"}, status=403)
    token = request.headers.get("X-Admin-Token", "")
    if not hmac.compare_digest(token.encode(), _svc(request).admin_token.encode()):
        return web.json_response({"error": "wrong or missing admin token"}, status=401)
    try:
        return await handler(request)
    except AdminError as e:
        return web.json_response({"error": e.message}, status=e.status)
    except (BadPath, FaultError, ValueError, TypeError) as e:
        return web.json_response({"error": str(e)}, status=400)
    except Conflict as e:
        return web.json_response({"error": str(e)}, status=409)
    except ServiceError as e:
        return web.json_response({"error": e.message}, status=e.status)


async def _json(request):
    try:
        body = await read_body(request, JSON_LIMIT)
        return json.loads(body or b"{}")
    except BodyTooLarge:
        raise AdminError(413, "body too large") from None
    except (ValueError, UnicodeDecodeError):
        raise AdminError(400, "body is not JSON") from None


def _account_or_404(request):
    account = _svc(request).store.get_user(request.match_info["user"])
    if account is None:
        raise AdminError(404, "no such account")
    return account


def account_fields(desc):
    """Store fields from an admin or command-line account description."""
    fields = {}
    for key in BOOL_FIELDS:
        if key in desc:
            fields[key] = int(bool(desc[key]))
    for key in INT_FIELDS:
        if key in desc:
            fields[key] = int(desc[key])
    for key in TEXT_FIELDS:
        if key in desc:
            fields[key] = str(desc[key])
    if "email" in fields:
        fields["email"] = fields["email"].lower()
    if "usage" in desc:
        fields["usage_override"] = None if desc["usage"] is None else int(desc["usage"])
    if fields.get("business_role") not in (None, "", "ADMIN", "USER"):
        raise ValueError("business_role must be ADMIN, USER or empty")
    assert set(fields) <= set(USER_FIELDS)
    return fields


def describe_account(store, account):
    devices = []
    for d in store.devices(account["id"]):
        devices.append({"name": d["name"], "type": d["type"], "sid": d["sid"], "cid": d["cid"],
                        "created": d["created"],
                        "mountpoints": [{"name": m["name"], "description": m["description"],
                                         "deleted": bool(m["deleted"])} for m in store.mountpoints(d["id"])]})
    out = {k: v for k, v in account.items() if k not in ("password", "id", "usage_override")}
    for key in BOOL_FIELDS:
        out[key] = bool(out[key])
    out["user"] = out.pop("name")
    out["usage"] = store.usage(account)
    out["devices"] = devices
    out["client_tasks"] = store.client_tasks(account["id"])
    out["reupload"] = store.reupload_list(account["id"])
    out["task_stats"] = store.task_stats(account["id"])
    return out


async def health(request):
    return web.json_response({"ok": True})


async def get_requests(request):
    since = int(request.query.get("since", "0"))
    rec = _svc(request).recorder
    return web.json_response({"requests": rec.entries(since), "last": rec.last_seq},
                             dumps=lambda o: json.dumps(o, default=str))


async def clear_requests(request):
    _svc(request).recorder.clear()
    return web.json_response({"ok": True})


async def get_faults(request):
    return web.json_response({"faults": _svc(request).faults.describe()})


async def add_fault(request):
    fault = _svc(request).faults.add(await _json(request))
    return web.json_response({"id": fault.id, "fault": fault.describe()}, status=201)


async def clear_faults(request):
    _svc(request).faults.clear()
    return web.json_response({"ok": True})


async def remove_fault(request):
    if not _svc(request).faults.remove(int(request.match_info["id"])):
        raise AdminError(404, "no such fault")
    return web.json_response({"ok": True})


async def create_account(request):
    desc = await _json(request)
    name, password = str(desc.get("user", "")), desc.get("password")
    if not USER_NAME.match(name.lower()) or name.lower() == "publickey":
        raise AdminError(400, "invalid user name")
    if not isinstance(password, str) or not password:
        raise AdminError(400, "password required")
    svc = _svc(request)
    account = await svc.create_account(name, password, **account_fields(desc))
    return web.json_response(describe_account(svc.store, account), status=201)


async def get_account(request):
    return web.json_response(describe_account(_svc(request).store, _account_or_404(request)))


async def patch_account(request):
    svc = _svc(request)
    account = _account_or_404(request)
    desc = await _json(request)
    fields = account_fields(desc)
    if "password" in desc:
        fields["password"] = await svc.hash_password(str(desc["password"]))
    account = svc.store.update_user(account["name"], **fields)
    return web.json_response(describe_account(svc.store, account))


async def add_device(request):
    svc = _svc(request)
    account = _account_or_404(request)
    desc = await _json(request)
    name = check_name(str(desc.get("name", "")), "device name")
    device = svc.store.create_device(account["id"], name, str(desc.get("type", "WORKSTATION")).upper(),
                                     str(desc.get("cid", "")))
    return web.json_response({"name": device["name"], "type": device["type"], "sid": device["sid"]}, status=201)


def _device(store, account, name, dtype="WORKSTATION"):
    name = check_name(str(name), "device name")
    return store.get_device(account["id"], name) or store.create_device(account["id"], name, dtype.upper())


def _mountpoint(store, device, name, description="", deleted=False):
    name = check_name(str(name), "backup folder name")
    return store.get_mountpoint(device["id"], name) or store.create_mountpoint(device["id"], name, description,
                                                                              deleted)


async def add_mountpoint(request):
    svc = _svc(request)
    account = _account_or_404(request)
    desc = await _json(request)
    device = _device(svc.store, account, desc.get("device", ""))
    m = svc.store.create_mountpoint(device["id"], check_name(str(desc.get("name", "")), "backup folder name"),
                                    str(desc.get("description", "")), bool(desc.get("deleted", False)))
    return web.json_response({"name": m["name"], "deleted": bool(m["deleted"])}, status=201)


def file_content(store, desc):
    """(size, md5) of a file description's "content_b64", "content" or "size" and "md5";
    given content is kept as the blob of its digest."""
    content = None
    if "content_b64" in desc:
        content = base64.b64decode(desc["content_b64"], validate=True)
    elif "content" in desc:
        content = str(desc["content"]).encode("utf-8")
    if content is None:
        md5 = str(desc.get("md5", "")).lower()
        store.blob_path(md5)  # validates the digest
        return int(desc.get("size", 0)), md5
    md5 = hashlib.md5(content).hexdigest()
    path = store.blob_path(md5)
    if not path.exists():
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(content)
    return len(content), md5


def _put_one(svc, account, desc, cache):
    store = svc.store
    key = (desc.get("device", ""), desc.get("mountpoint", ""))
    m = cache.get(key)
    if m is None:
        device = _device(store, account, desc.get("device", ""), str(desc.get("device_type", "WORKSTATION")))
        m = cache[key] = _mountpoint(store, device, desc.get("mountpoint", ""))
    rel = check_rel_path(str(desc.get("path", "")))
    if desc.get("folder"):
        store.put_folder(m["id"], rel, bool(desc.get("deleted", False)))
        return
    size, md5 = file_content(store, desc)
    store.put_file(m["id"], rel, size, md5, str(desc.get("state", "COMPLETED")), str(desc.get("mime", "")),
                   desc.get("created"), desc.get("modified"), bool(desc.get("deleted", False)), cache["dirs"])


async def add_files(request):
    svc = _svc(request)
    account = _account_or_404(request)
    desc = await _json(request)
    files = desc["files"] if isinstance(desc, dict) and "files" in desc else [desc]
    cache = {"dirs": set()}
    with svc.store.transaction():
        for f in files:
            _put_one(svc, account, f, cache)
    return web.json_response({"added": len(files)}, status=201)


async def set_client_tasks(request):
    svc = _svc(request)
    account = _account_or_404(request)
    tasks = (await _json(request)).get("tasks", [])
    svc.store.set_client_tasks(account["id"], [str(t) for t in tasks])
    return web.json_response({"tasks": svc.store.client_tasks(account["id"])})


async def set_reupload(request):
    svc = _svc(request)
    account = _account_or_404(request)
    checksums = [str(c) for c in (await _json(request)).get("checksums", [])]
    svc.store.set_reupload(account["id"], checksums)
    return web.json_response({"checksums": svc.store.reupload_list(account["id"])})


async def put_download(request):
    svc = _svc(request)
    parts = [check_name(p, "file name") for p in request.match_info["name"].split("/")]
    root = svc.data_dir / "download"
    target = root.joinpath(*parts)
    try:
        body = await read_body(request, DOWNLOAD_LIMIT)
    except BodyTooLarge:
        raise AdminError(413, "body too large") from None
    target.parent.mkdir(parents=True, exist_ok=True)
    tmp = target.with_name(target.name + ".part")
    tmp.write_bytes(body)
    tmp.replace(target)
    return web.json_response({"size": len(body), "md5": hashlib.md5(body).hexdigest()}, status=201)


def routes():
    return [
        web.get("/admin/health", health),
        web.get("/admin/requests", get_requests),
        web.delete("/admin/requests", clear_requests),
        web.get("/admin/faults", get_faults),
        web.post("/admin/faults", add_fault),
        web.delete("/admin/faults", clear_faults),
        web.delete("/admin/faults/{id:\\d+}", remove_fault),
        web.post("/admin/accounts", create_account),
        web.get("/admin/accounts/{user}", get_account),
        web.patch("/admin/accounts/{user}", patch_account),
        web.post("/admin/accounts/{user}/devices", add_device),
        web.post("/admin/accounts/{user}/mountpoints", add_mountpoint),
        web.post("/admin/accounts/{user}/files", add_files),
        web.put("/admin/accounts/{user}/client-tasks", set_client_tasks),
        web.put("/admin/accounts/{user}/reupload", set_reupload),
        web.put("/admin/download/{name:.+}", put_download),
    ]
