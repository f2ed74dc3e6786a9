"""The account's tree below a device: backup-folder, folder and file replies,
the three listings (mode=list for sync, mode=changelog for restores, mode=ic
for incomplete files), and the deletion of a backup folder (dl=true).

Files with a public link carry it as <publicURI> in the folder listings and the
file's reply (lsvc/publiclinks.py).

Remote paths in replies are "/" + user + "/" + device + "/" + backup folder +
sub-folders, with the stored names. Listings are written as they are read
from the store, page by page.
"""

from . import publiclinks, routes_sync
from . import xmlreplies as X
from .common import ServiceError, authenticate, only, service, xml_response
from .paths import join_rel
from .routes_account import device_or_404, device_request, user_request
from .routes_public import public_key
from .store import SYNC_DEVICE_TYPE, SYNC_MOUNTPOINT
from .streaming import drain, prepare_stream

MODES = ("list", "changelog", "ic")


async def dispatch(request):
    """Everything below the context path."""
    svc = service(request)
    segs = request["segments"][len(svc.context_segments):]
    if segs == ["PublicKey"]:
        return await public_key(request)
    if not segs:
        raise ServiceError(404, "NotFound", "No such resource")
    if len(segs) == 1:
        return await user_request(request, segs[0])
    mode = request.query.get("mode")
    if len(segs) == 2 and mode is None:
        return await device_request(request, segs[0], segs[1])
    return await tree_request(request, segs[0], segs[1], segs[2:], mode)


class Scope:
    """What a path below a device names: the device, a backup folder, or an entry in one."""

    def __init__(self, account, device, mountpoint=None, rel="", entry=None):
        self.account, self.device, self.mountpoint, self.rel, self.entry = account, device, mountpoint, rel, entry

    @property
    def device_path(self):
        return f"/{self.account['name']}/{self.device['name']}"

    def mountpoint_path(self, m=None):
        return f"{self.device_path}/{(m or self.mountpoint)['name']}"

    def abspath(self, directory, m=None):
        base = self.mountpoint_path(m)
        return f"{base}/{directory}" if directory else base


def resolve(store, account, device_name, rest):
    device = device_or_404(store, account, device_name)
    if not rest:
        return Scope(account, device)
    mountpoint = store.get_mountpoint(device["id"], rest[0])
    if mountpoint is None:
        raise ServiceError(404, "MountPointNotFound", f"No backup folder '{rest[0]}'")
    rel = "/".join(rest[1:])
    entry = None
    if rel:
        entry = store.entry(mountpoint["id"], rel)
        if entry is None:
            raise ServiceError(404, "PathNotFound", "No such file or folder")
    return Scope(account, device, mountpoint, rel, entry)


async def tree_request(request, user_name, device_name, rest, mode):
    only(request, "GET", "POST")
    account = await authenticate(request, path_user=user_name)
    store = service(request).store
    if routes_sync.handles(request):
        return await routes_sync.post(request, store, account, device_name, rest)
    scope = resolve(store, account, device_name, rest)
    if request.method == "POST":
        return await _post(request, store, scope)
    if mode is not None:
        if mode not in MODES:
            raise ServiceError(400, "UnsupportedMode", f"Unsupported mode '{mode}'")
        if scope.entry is not None and not scope.entry["is_folder"]:
            raise ServiceError(400, "NotAFolder", "Listings are of folders")
        return await {"list": sync_listing, "changelog": changelog, "ic": incomplete}[mode](request, store, scope)
    if scope.entry is None:
        return await mountpoint_listing(request, store, scope)
    if scope.entry["is_folder"]:
        return await folder_listing(request, store, scope)
    return file_reply(store, scope)


async def _post(request, store, scope):
    if request.query.get("dl") == "true" and scope.mountpoint is not None and not scope.rel:
        return await delete_mountpoint(request, store, scope)
    raise ServiceError(400, "UnsupportedOperation", "Unsupported operation")


async def delete_mountpoint(request, store, scope):
    await drain(request, 0)
    m = scope.mountpoint
    if scope.device["type"] == SYNC_DEVICE_TYPE and m["name"] == SYNC_MOUNTPOINT:
        raise ServiceError(403, "Forbidden", "The sync folder cannot be deleted")
    store.set_mountpoint_deleted(m["id"], True)
    m = store.get_mountpoint(scope.device["id"], m["name"])
    return xml_response(X.mountpoint_only(m, scope.device["name"], scope.account["name"]))


def _live_folder_names(store, mountpoint_id, rel):
    return [f["name"] for f in store.child_folders(mountpoint_id, rel) if not f["deleted"]]


async def _write_files(out, store, scope, directory, indent="    "):
    abspath = scope.abspath(directory)
    links = publiclinks.links_in(store, scope.mountpoint["id"], directory)
    for page in store.files_in(scope.mountpoint["id"], directory):
        for f in page:
            f["public_id"] = links.get(f["name"])
        await out.write("".join(indent + X.file_entry(f, abspath) + "\n" for f in page))


async def mountpoint_listing(request, store, scope):
    m = scope.mountpoint
    resp, out = await prepare_stream(request)
    await out.write(X.mountpoint_open(m, scope.device["name"], scope.account["name"]))
    await out.write(X.folders_block(_live_folder_names(store, m["id"], "")))
    await out.write("  <files>\n")
    await _write_files(out, store, scope, "")
    await out.write("  </files>\n</mountPoint>\n")
    await out.finish()
    return resp


async def folder_listing(request, store, scope):
    resp, out = await prepare_stream(request)
    await out.write(X.folder_open(scope.entry["name"]))
    await out.write(X.folders_block(_live_folder_names(store, scope.mountpoint["id"], scope.rel)))
    await out.write("  <files>\n")
    await _write_files(out, store, scope, scope.rel)
    await out.write("  </files>\n</folder>\n")
    await out.finish()
    return resp


def file_reply(store, scope):
    e = scope.entry
    f = {"name": e["name"], "uuid": e["uuid"], "time": e["time"], "deleted": e["deleted"],
         "rev": store.revision(e["current_rev"]), "public_id": publiclinks.link_of(store, e["id"])}
    return xml_response(X.file_reply(f, scope.abspath(e["dir"]), store.older_revisions(e)))


def _mountpoints_of(store, scope):
    return [scope.mountpoint] if scope.mountpoint else store.mountpoints(scope.device["id"])


async def sync_listing(request, store, scope):
    """Flat folder sequence; each folder carries the path of its parent and its own files.

    The headers give the number of folder and file elements (deleted ones included).
    """
    mountpoints = _mountpoints_of(store, scope)
    folders_total = 0 if scope.mountpoint else 1  # a device listing starts with the device
    files_total = 0
    for m in mountpoints:
        folders_total += 1 + store.count_below(m["id"], scope.rel, 1)
        files_total += store.count_below(m["id"], scope.rel, 0)
    headers = {"path_list_total_folders": str(folders_total), "path_list_total_files": str(files_total)}
    resp, out = await prepare_stream(request, headers=headers)
    await out.write(X.XML_DECL + "<listing>\n")
    if scope.mountpoint is None:
        await out.write(X.list_folder(scope.device["name"], f"/{scope.account['name']}", False) + X.LIST_FOLDER_END)
    for m in mountpoints:
        if scope.entry is not None:
            top = scope.entry
            await _list_one_folder(out, store, m["id"], scope.rel, top["name"], scope.abspath(top["dir"], m),
                                   top["deleted"])
        else:
            await _list_one_folder(out, store, m["id"], "", m["name"], scope.device_path, m["deleted"])
        for folder in store.folders_below(m["id"], scope.rel):
            await _list_one_folder(out, store, m["id"], join_rel(folder["dir"], folder["name"]), folder["name"],
                                   scope.abspath(folder["dir"], m), folder["deleted"])
    await out.write("</listing>\n")
    await out.finish()
    return resp


async def _list_one_folder(out, store, mountpoint_id, rel, name, parent_path, deleted):
    await out.write(X.list_folder(name, parent_path, deleted))
    for page in store.files_in(mountpoint_id, rel):
        await out.write("".join(X.list_file(f) for f in page))
    await out.write(X.LIST_FOLDER_END)


async def changelog(request, store, scope):
    base = scope.abspath(scope.rel) if scope.mountpoint else scope.device_path
    resp, out = await prepare_stream(request)
    await out.write(X.changelog_open(base))
    for m in _mountpoints_of(store, scope):
        for page in store.files_below(m["id"], scope.rel):
            await out.write("".join(X.changelog_file(f, scope.abspath(f["dir"], m)) for f in page))
    await out.write("</changelog>\n")
    await out.finish()
    return resp


async def incomplete(request, store, scope):
    resp, out = await prepare_stream(request)
    await out.write(X.XML_DECL + "<files>\n")
    for m in _mountpoints_of(store, scope):
        for page in store.files_below(m["id"], scope.rel, states=("INCOMPLETE", "CORRUPT")):
            await out.write("".join("  " + X.file_entry(f, scope.abspath(f["dir"], m)) + "\n"
                                    for f in page if not f["deleted"]))
    await out.write("</files>\n")
    await out.finish()
    return resp
