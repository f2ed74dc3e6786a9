"""Backup folders that the client makes and restores, and the paths below them
that it deletes because they vanished from disk.

    POST /pfs/USER/DEVICE/NAME               empty body: makes the backup folder and
                                             answers its mountPoint (201); a live one of
                                             that name is answered as it is (200), one
                                             marked deleted with its deleted child,
                                             unchanged (200)
    POST /pfs/USER/DEVICE/NAME?rs=true       restores a deleted backup folder (200; made
                                             when missing, 201)
    POST /pfs/USER/DEVICE/NAME/PATH?dl=true      marks the file deleted (its file element)
    POST /pfs/USER/DEVICE/NAME/PATH?dlDir=true   marks the folder and everything below it
                                             deleted (its folder element)

An unknown or already deleted path answers 404, a folder asked for with dl (or a
file with dlDir) 400. The requests are recorded and take the faults like every
other request. The deletion of the backup folder itself (dl=true on NAME) stays
with lsvc/routes_tree.py.

Admin: POST /admin/backupfolders/reject-csid {"user": U, "times": N} makes the next N
requests of this module by that user fail with 403 and the reason phrase
"Invalid CSID", as the service refuses a client id it no longer knows;
DELETE /admin/backupfolders/reject-csid forgets them.
"""

from xml.sax.saxutils import quoteattr

from aiohttp import web

from . import routes_sync, syncevents
from . import xmlreplies as X
from .common import ServiceError, error_body, service, xml_response
from .routes_account import device_or_404
from .store import Conflict
from .streaming import drain

INVALID_CSID = "Invalid CSID"
_MULTIPART = "multipart/form-data"


def add_routes(app, svc):
    svc.backupfolder_csid_rejects = {}
    if (_claims, _serve) not in routes_sync.HANDLERS:
        routes_sync.HANDLERS.append((_claims, _serve))
    svc.admin_routes.extend([
        web.post("/admin/backupfolders/reject-csid", _reject_csid),
        web.delete("/admin/backupfolders/reject-csid", _forget_csid_rejects),
    ])


def _rest(request):
    """The path segments after user and device."""
    return request["segments"][len(service(request).context_segments) + 2:]


def _is_create(request, rest):
    ctype = request.headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
    keys = set(request.query.keys())
    return len(rest) == 1 and ctype != _MULTIPART and (not keys or (keys == {"rs"} and request.query["rs"] == "true"))


def _is_path_delete(request, rest):
    q = request.query
    return len(rest) >= 2 and (q.get("dl") == "true" or q.get("dlDir") == "true")


def _claims(request):
    if request.method != "POST":
        return False
    rest = _rest(request)
    return _is_create(request, rest) or _is_path_delete(request, rest)


async def _serve(request, store, account, device_name, rest):
    if not await drain(request, 0):
        raise ServiceError(400, "UnexpectedBody", "These requests carry no body")
    rejects = service(request).backupfolder_csid_rejects
    if rejects.get(account["name"], 0) > 0:
        rejects[account["name"]] -= 1
        # The phrase is what the client reads the refusal by.
        return web.Response(status=403, reason=INVALID_CSID,
                            text=error_body(request, 403, "InvalidCsid", INVALID_CSID),
                            content_type=X.CONTENT_TYPE, charset="utf-8")
    device = device_or_404(store, account, device_name)
    if _is_create(request, rest):
        return _create(request, store, account, device, rest[0])
    return _delete_path(request, store, account, device, rest)


def _mountpoint_reply(store, account, device, name, status):
    m = store.get_mountpoint(device["id"], name)
    return xml_response(X.mountpoint_only(m, device["name"], account["name"]), status=status)


def _create(request, store, account, device, name):
    restore = request.query.get("rs") == "true"
    m = store.get_mountpoint(device["id"], name)
    if m is None:
        try:
            with store.transaction():
                store.create_mountpoint(device["id"], name)
        except Conflict as e:
            raise ServiceError(409, "MountPointExists", str(e)) from None
        return _mountpoint_reply(store, account, device, name, 201)
    if restore and m["deleted"]:
        store.set_mountpoint_deleted(m["id"], False)
    return _mountpoint_reply(store, account, device, name, 200)


def _delete_path(request, store, account, device, rest):
    m = store.get_mountpoint(device["id"], rest[0])
    if m is None or m["deleted"]:
        raise ServiceError(404, "MountPointNotFound", f"No backup folder '{rest[0]}'")
    rel = "/".join(rest[1:])
    entry = store.entry(m["id"], rel)
    if entry is None or entry["deleted"]:
        raise ServiceError(404, "PathNotFound", "No such file or folder")
    folder = request.query.get("dlDir") == "true"
    if bool(entry["is_folder"]) != folder:
        raise ServiceError(400, "NotAFolder" if folder else "NotAFile",
                           "dlDir deletes folders and dl files")
    store.mark_deleted(m["id"], entry, rel)
    target = syncevents.from_request(routes_sync.Target(store, account, device, m, rel), request)
    syncevents.changed(target, "DELETE_DIR" if folder else "DELETE")
    if folder:
        return xml_response(X.XML_DECL + f"<folder name={quoteattr(entry['name'])} deleted=\"true\"/>\n")
    return routes_sync._file_reply(store, target, store.entry(m["id"], rel))


async def _reject_csid(request):
    desc = await request.json()
    user = str(desc.get("user", "")).lower()
    times = int(desc.get("times", 1))
    if not user or times < 1:
        return web.json_response({"error": "user and a positive times are needed"}, status=400)
    service(request).backupfolder_csid_rejects[user] = times
    return web.json_response({"user": user, "times": times})


async def _forget_csid_rejects(request):
    service(request).backupfolder_csid_rejects.clear()
    return web.json_response({"ok": True})
