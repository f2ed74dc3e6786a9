"""Remote changes for tests: the admin changes an account's sync folder as another device
of that account, and the change goes out as the same path event that a client's request
gives (lsvc/syncevents.py).

    POST /admin/accounts/{user}/sync-change
        {"op": "put", "path": "a/b.txt", "content": TEXT | "content_b64": B64,
         "created": S, "modified": S}       a new file, or a new revision of one (seconds
                                            since 1970, now when missing); folders that are
                                            missing are made without events of their own
        {"op": "mkdir", "path": "a/new"}
        {"op": "delete", "path": "a/b.txt"} a file, or a folder with everything below it
        {"op": "move", "path": "a/b", "to": "c/d"}
    "device" names the acting device ("Another device" when missing).

Answers {"event": the event as it was sent, or null when no notification listener runs
or nothing changed (mkdir of a live folder)}. Refusals are JSON errors with the REST
interface's statuses: 404 for an unknown path, 409 for what stands in the way.
"""

from aiohttp import web

from . import admin, routes_sync, syncevents
from .paths import check_rel_path
from .store import SYNC_DEVICE, SYNC_MOUNTPOINT

DEFAULT_DEVICE = "Another device"
OPS = ("put", "mkdir", "delete", "move")


def add_routes(app, svc):
    svc.admin_routes.append(web.post("/admin/accounts/{user}/sync-change", _sync_change))


def _sync_target(svc, account, rel, device_name):
    store = svc.store
    device = store.get_device(account["id"], SYNC_DEVICE)
    mountpoint = store.get_mountpoint(device["id"], SYNC_MOUNTPOINT)
    return syncevents.bind(routes_sync.Target(store, account, device, mountpoint, rel), svc, device_name)


async def _sync_change(request):
    svc = request.config_dict["service"]
    store = svc.store
    account = store.get_user(request.match_info["user"])
    if account is None:
        raise admin.AdminError(404, "no such account")
    desc = await admin._json(request)
    op = desc.get("op")
    if op not in OPS:
        raise admin.AdminError(400, "op is one of " + ", ".join(OPS))
    target = _sync_target(svc, account, check_rel_path(str(desc.get("path", ""))),
                          str(desc.get("device") or DEFAULT_DEVICE))
    entry = target.entry()
    mountpoint_id = target.mountpoint["id"]
    if op == "put":
        if entry is not None and entry["is_folder"]:
            raise admin.AdminError(409, "a folder stands where the file should be")
        size, md5 = admin.file_content(store, desc)
        with store.transaction():
            store.put_file(mountpoint_id, target.rel, size, md5, created=desc.get("created"),
                           modified=desc.get("modified"))
        syncevents.changed(target, "NEW_UPLOAD")
    elif op == "mkdir":
        routes_sync.make_folder(target)
    elif op == "delete":
        if entry is None or entry["deleted"]:
            raise admin.AdminError(404, "no such file or folder")
        store.mark_deleted(mountpoint_id, entry, target.rel)
        syncevents.changed(target, "DELETE_DIR" if entry["is_folder"] else "DELETE")
    else:
        dest = routes_sync.Target(store, account, target.device, target.mountpoint,
                                  check_rel_path(str(desc.get("to", ""))))
        routes_sync.move(target, dest, folder=False)
    events = target.origin.events
    return web.json_response({"event": events[0] if events else None})
