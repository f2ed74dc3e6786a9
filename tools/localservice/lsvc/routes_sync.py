"""The sync folder's path requests: create a folder (mkDir=true), restore a
deleted folder (rsDir=true), move or rename a file (mv=DEST) or a folder
(mvDir=DEST); making a file from content the service already holds
(cphash=MD5) is the hash post of lsvc/routes_upload.py. A move
takes whatever stands at the path, deleted or not: the client moves a deleted
folder out of the way of a new one, and a file out of a folder's way with mvDir.

All are POSTs with an empty body on a path below a backup folder. DEST is the
remote path of the target, "/" + user + "/" + device + "/" + backup folder +
"/" + path, in the same backup folder. A destination that exists (deleted or
not) is refused with 409 and the service's unique-path message, which the
client answers by moving the item in the way aside and sending the request
again; a folder asked for while the service holds it as deleted is answered
with its folder element marked deleted, for the same reason.
"""

import time
import uuid as _uuid
from xml.sax.saxutils import quoteattr

from . import syncevents
from . import xmlreplies as X
from .common import ServiceError, xml_response
from .paths import BadPath, check_name, join_rel, split_rel
from .routes_account import device_or_404
from .store import Conflict
from .streaming import drain

QUERIES = ("mkDir", "rsDir", "mv", "mvDir", "cphash")
UNIQUE_PATH = "no.pelto.backup.api.exception.PeltoWsException: no.pelto.backup.errors.UniquePathException: " \
              "Destination directory {} already exists"
UNIQUE_FILE = "no.pelto.backup.api.exception.PeltoWsException: no.pelto.backup.errors.UniqueFileException: " \
              "Destination file {} already exists"


# Path requests that other modules serve: (handles(request), async post(request, store,
# account, device_name, rest)) pairs, asked before the requests of this module.
HANDLERS = []


def handles(request):
    """True for a POST that carries one of the path requests' query items."""
    if any(claims(request) for claims, _ in HANDLERS):
        return True
    return request.method == "POST" and any(q in request.query for q in QUERIES)


def _folder_element(name, deleted=False, body=""):
    attr = ' deleted="true"' if deleted else ""
    if body:
        return X.XML_DECL + f"<folder name={quoteattr(name)}{attr}>\n{body}</folder>\n"
    return X.XML_DECL + f"<folder name={quoteattr(name)}{attr}/>\n"


def _conflict(folder, abspath):
    text = (UNIQUE_PATH if folder else UNIQUE_FILE).format(abspath)
    return ServiceError(409, "UniquePathException" if folder else "UniqueFileException", text)


class Target:
    """A path below a backup folder named by a request."""

    def __init__(self, store, account, device, mountpoint, rel):
        self.store, self.account, self.device, self.mountpoint, self.rel = store, account, device, mountpoint, rel

    @property
    def abspath(self):
        base = f"/{self.account['name']}/{self.device['name']}/{self.mountpoint['name']}"
        return f"{base}/{self.rel}" if self.rel else base

    def entry(self):
        return self.store.entry(self.mountpoint["id"], self.rel) if self.rel else None


def _target(store, account, device_name, rest):
    device = device_or_404(store, account, device_name)
    if not rest:
        raise ServiceError(400, "BadPath", "A path below a backup folder is needed")
    mountpoint = store.get_mountpoint(device["id"], rest[0])
    if mountpoint is None:
        raise ServiceError(404, "MountPointNotFound", f"No backup folder '{rest[0]}'")
    try:
        for p in rest[1:]:
            check_name(p, "path segment")
    except BadPath as e:
        raise ServiceError(400, "BadPath", str(e)) from None
    return Target(store, account, device, mountpoint, "/".join(rest[1:]))


def _destination(source, text):
    """The target of a move: a remote path in the source's backup folder."""
    parts = [p for p in (text or "").split("/") if p != ""]
    try:
        for p in parts:
            check_name(p, "path segment")
    except BadPath as e:
        raise ServiceError(400, "BadPath", str(e)) from None
    if len(parts) < 4:
        raise ServiceError(400, "BadPath", "The destination must lie below a backup folder")
    user, device, mountpoint = parts[:3]
    if (user.lower() != source.account["name"] or device.lower() != source.device["name"].lower()
            or mountpoint.lower() != source.mountpoint["name"].lower()):
        raise ServiceError(400, "CrossFolderMove", "Moves stay inside one backup folder")
    return Target(source.store, source.account, source.device, source.mountpoint, "/".join(parts[3:]))


async def post(request, store, account, device_name, rest):
    for claims, serve in HANDLERS:
        if claims(request):
            return await serve(request, store, account, device_name, rest)
    if not await drain(request, 0):
        raise ServiceError(400, "UnexpectedBody", "These requests carry no body")
    target = syncevents.from_request(_target(store, account, device_name, rest), request)
    q = request.query
    if q.get("mkDir") == "true":
        return make_folder(target)
    if q.get("rsDir") == "true":
        return restore_folder(target)
    if "mvDir" in q:
        return move(target, _destination(target, q["mvDir"]), folder=True)
    if "mv" in q:
        return move(target, _destination(target, q["mv"]), folder=False)
    raise ServiceError(400, "UnsupportedOperation", "Unsupported operation")


def make_folder(target):
    if not target.rel:
        raise ServiceError(400, "UnsupportedOperation", "Backup folders are not made with mkDir")
    entry = target.entry()
    name = split_rel(target.rel)[1]
    if entry is not None:
        if not entry["is_folder"]:
            raise _conflict(True, target.abspath)
        return xml_response(_folder_element(name, bool(entry["deleted"])))
    try:
        with target.store.transaction():
            target.store.put_folder(target.mountpoint["id"], target.rel)
    except Conflict:
        raise _conflict(True, target.abspath) from None
    syncevents.changed(target, "CREATE_DIR")
    return xml_response(_folder_element(name), status=201)


def restore_folder(target):
    entry = target.entry()
    if entry is None:
        raise ServiceError(404, "PathNotFound", "No such folder")
    if not entry["is_folder"]:
        raise ServiceError(400, "NotAFolder", "Only folders are restored")
    if not entry["deleted"]:
        # Nothing to restore: the folder as it stands, with its contents.
        store, mid = target.store, target.mountpoint["id"]
        names = [f["name"] for f in store.child_folders(mid, target.rel) if not f["deleted"]]
        files = [f for page in store.files_in(mid, target.rel) for f in page]
        body = X.folders_block(names) + "  <files>\n"
        body += "".join("    " + X.file_entry(f, target.abspath) + "\n" for f in files)
        body += "  </files>\n"
        return xml_response(_folder_element(entry["name"], False, body))
    target.store.db.execute("UPDATE entries SET deleted = 0 WHERE id = ?", (entry["id"],))
    syncevents.changed(target, "RESTORE_DIR")
    return xml_response(_folder_element(entry["name"]))


def move(source, dest, folder):
    entry = source.entry()
    if entry is None:
        raise ServiceError(404, "PathNotFound", "No such file or folder")
    folder = bool(entry["is_folder"])  # the item moves whichever of the two asked
    if dest.rel == source.rel or dest.rel.startswith(source.rel + "/"):
        raise ServiceError(400, "BadMove", "A folder cannot move into itself")
    if dest.entry() is not None:
        raise _conflict(folder, dest.abspath)
    store, mid = source.store, source.mountpoint["id"]
    new_dir, new_name = split_rel(dest.rel)
    try:
        with store.transaction():
            store._ensure_folders(mid, new_dir, int(time.time()))
            store.db.execute("UPDATE entries SET dir = ?, name = ? WHERE id = ?", (new_dir, new_name, entry["id"]))
            if folder:
                old = source.rel
                for row in store.db.execute(
                        "SELECT id, dir FROM entries WHERE mountpoint_id = ? AND (dir = ? OR (dir >= ? AND dir < ?))",
                        (mid, old, old + "/", old + "0")).fetchall():
                    store.db.execute("UPDATE entries SET dir = ? WHERE id = ?", (dest.rel + row[1][len(old):], row[0]))
    except Conflict:
        raise _conflict(True, dest.abspath) from None
    moved = store.entry(mid, dest.rel)
    if not entry["deleted"]:
        syncevents.changed(source, "MOVE_DIR" if folder else "MOVE_FILE", dest.rel)
    if folder:
        return xml_response(_folder_element(moved["name"]))
    return _file_reply(store, dest, moved)


def _file_reply(store, target, entry):
    f = {"name": entry["name"], "uuid": entry["uuid"], "time": entry["time"], "deleted": entry["deleted"],
         "rev": store.revision(entry["current_rev"])}
    directory = split_rel(target.rel)[0]
    base = f"/{target.account['name']}/{target.device['name']}/{target.mountpoint['name']}"
    return xml_response(X.file_reply(f, f"{base}/{directory}" if directory else base, []))
