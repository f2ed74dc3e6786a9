"""The four listings the service keeps under the sync device "Pelto" of every account, whether
or not the account has that device:

    GET /pfs/USER/Pelto/Latest?web=true&sort=updated&max=N
        the account's live files (not deleted, in a backup folder that is not deleted), the
        newest upload first (the current revision's updated time, then the newest revision), at
        most N (1 to 1000); web other than true, sort other than updated, or a missing or
        malformed max answers 400
    GET /pfs/USER/Pelto/Links      the live files that have a public link
    GET /pfs/USER/Pelto/Trash      the deleted folders (those whose parent is not deleted
                                   itself) and the deleted files, also those of deleted
                                   backup folders
    GET /pfs/USER/Pelto/archive    an empty listing

Each answers a `folder` element named after the listing with a <folders> block (Trash: the
deleted folders' names) and <files>, whose file elements carry abspath and path (the folder
that holds the file, "/" + user + "/" + device + "/" + backup folder + sub-folders), the
public link and the current revision, as the folder listings do. Anything below these four
(e.g. /Pelto/Latest/x) answers 404.

A middleware inside the fault middleware (as lsvc/routes_share.py), so the requests are
authenticated, recorded and take the faults like every other.
"""

from aiohttp import web

from . import routes_search
from . import xmlreplies as X
from .common import ServiceError, authenticate, service, xml_response
from .store import SYNC_DEVICE

LISTINGS = ("Latest", "Links", "Trash", "archive")
MAX_LATEST = 1000

# The same rows as the search reads: each file of the account with its device, backup folder and link.
_FILES = routes_search._FILES_OF_USER


def _is_listing(request, svc):
    segs = request.get("segments")
    ctx = svc.context_segments
    if request.method != "GET" or segs is None or segs[:len(ctx)] != ctx or "mode" in request.query:
        return False
    rest = segs[len(ctx):]
    return len(rest) >= 3 and rest[1].lower() == SYNC_DEVICE.lower() and rest[2] in LISTINGS


@web.middleware
async def pelto_mw(request, handler):
    svc = service(request)
    if not _is_listing(request, svc):
        return await handler(request)
    rest = request["segments"][len(svc.context_segments):]
    account = await authenticate(request, path_user=rest[0])
    if len(rest) > 3:
        raise ServiceError(404, "PathNotFound", "No such file or folder")
    name = rest[2]
    rows, folders = {"Latest": _latest, "Links": _links, "Trash": _trash, "archive": _archive}[name](
        request, svc.store, account)
    parts = [X.folder_open(name), X.folders_block(folders), "  <files>\n"]
    parts.extend("    " + _file_element(account["name"], row) + "\n" for row in rows)
    parts.append("  </files>\n</folder>\n")
    return xml_response("".join(parts))


def _latest(request, store, account):
    q = request.query
    if q.get("web") != "true" or q.get("sort") != "updated":
        raise ServiceError(400, "BadParameter", "Latest is listed with web=true and sort=updated")
    text = q.get("max", "")
    if not text.isascii() or not text.isdigit() or not 1 <= int(text) <= MAX_LATEST:
        raise ServiceError(400, "BadParameter", f"max must be a whole number from 1 to {MAX_LATEST}")
    sql = _FILES + " AND e.deleted = 0 AND m.deleted = 0 ORDER BY r.updated DESC, r.id DESC LIMIT ?"
    return store.db.execute(sql, (account["id"], int(text))).fetchall(), []


def _links(request, store, account):
    sql = _FILES + " AND e.deleted = 0 AND m.deleted = 0 AND p.public_id IS NOT NULL ORDER BY e.name, e.id"
    return store.db.execute(sql, (account["id"],)).fetchall(), []


def _trash(request, store, account):
    files = store.db.execute(_FILES + " AND (e.deleted = 1 OR m.deleted = 1) ORDER BY e.name, e.id",
                             (account["id"],)).fetchall()
    deleted = store.db.execute(
        "SELECT e.mountpoint_id, e.dir, e.name FROM entries e JOIN mountpoints m ON m.id = e.mountpoint_id"
        " JOIN devices d ON d.id = m.device_id WHERE d.user_id = ? AND e.is_folder = 1 AND e.deleted = 1"
        " ORDER BY e.name", (account["id"],)).fetchall()
    deleted_paths = {(mid, f"{d}/{n}" if d else n) for mid, d, n in deleted}
    # The top of each deleted subtree only: its contents are deleted with it.
    folders = [n for mid, d, n in deleted if not d or (mid, d) not in deleted_paths]
    return files, sorted(set(folders))


def _archive(request, store, account):
    return [], []


def _file_element(user, row):
    directory = f"/{user}/{row[14]}/{row[15]}" + (f"/{row[1]}" if row[1] else "")
    f = {"name": row[2], "uuid": row[4], "time": row[5], "deleted": row[3] or row[16], "public_id": row[17],
         "rev": None}
    if row[6] is not None:
        f["rev"] = {"number": row[6], "state": row[7], "size": row[8], "md5": row[9], "mime": row[10],
                    "created": row[11], "modified": row[12], "updated": row[13]}
    return X.file_entry(f, directory)


def add_routes(app, svc):
    # Innermost with the share route: after the path guard (segments) and the fault middleware.
    app.middlewares.append(pelto_mw)
