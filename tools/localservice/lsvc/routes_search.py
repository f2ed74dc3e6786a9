"""The search of an account's files by name, and the public links that its replies show.

    GET /pfs/USER?search=T&first=F&max=M&asc=true

answers <files> with one <file> element per file of the account whose name holds T,
ignoring case, over every device and backup folder: the attribute name (and
deleted="true" for a deleted file, or one in a deleted backup folder), the children
path (the folder that holds the file, "/" + user + "/" + device + "/" + backup folder +
sub-folders), abspath (the same folder), publicURI when the file has a public link, and
the current revision. The files are sorted by name ignoring case (then by name and
folder), descending when asc=false; the reply holds those from index F (0 and up), at
most M (1 to 1000). A missing or malformed first or max, or an asc other than true or
false, answers 400. The request is authenticated, recorded and takes the faults like
every other; a GET of the user without "search" is the account's reply as before.

Admin:
    POST /admin/accounts/{user}/public-links  {"device", "mountpoint", "path": "a/b.txt",
                                               "public_id": "Ab12"}: the file's public link
                                               (an empty id removes it)
"""

from xml.sax.saxutils import escape, quoteattr

from aiohttp import web

from . import publiclinks, routes_tree
from . import xmlreplies as X
from .common import ServiceError, authenticate, service, xml_response
from .paths import BadPath, check_rel_path

MAX_RESULTS = 1000

_FILES_OF_USER = (
    "SELECT e.id, e.dir, e.name, e.deleted, e.uuid, e.time, r.number, r.state, r.size, r.md5, r.mime,"
    " r.created, r.modified, r.updated, d.name, m.name, m.deleted, p.public_id"
    " FROM entries e JOIN mountpoints m ON m.id = e.mountpoint_id JOIN devices d ON d.id = m.device_id"
    " LEFT JOIN revisions r ON r.id = e.current_rev LEFT JOIN public_links p ON p.entry_id = e.id"
    " WHERE d.user_id = ? AND e.is_folder = 0")


def add_routes(app, svc):
    publiclinks.ensure_schema(svc.store)
    ctx = "/" + "/".join(svc.context_segments)
    # Ahead of the tree's routes, which answer every other request of the user's root.
    app.router.add_route("GET", ctx + "/{user}", _user_root)
    svc.admin_routes.append(web.post("/admin/accounts/{user}/public-links", _set_public_link))


async def _user_root(request):
    if "search" not in request.query:
        return await routes_tree.dispatch(request)
    svc = service(request)
    if request["segments"][:len(svc.context_segments)] != svc.context_segments:
        return await routes_tree.dispatch(request)
    user = request["segments"][len(svc.context_segments)]
    account = await authenticate(request, path_user=user)
    first = _number(request, "first", 0, None)
    count = _number(request, "max", 1, MAX_RESULTS)
    asc = request.query.get("asc", "true")
    if asc not in ("true", "false"):
        raise ServiceError(400, "BadParameter", "asc must be true or false")
    found = search(svc.store, account, request.query["search"], asc == "true")
    parts = [X.XML_DECL, "<files>\n"]
    parts.extend("  " + _file_element(account["name"], row) + "\n" for row in found[first:first + count])
    parts.append("</files>\n")
    return xml_response("".join(parts))


def _number(request, name, lowest, highest):
    text = request.query.get(name)
    if text is None or not text.isascii() or not text.isdigit():
        raise ServiceError(400, "BadParameter", f"{name} must be a whole number")
    value = int(text)
    if value < lowest or (highest is not None and value > highest):
        raise ServiceError(400, "BadParameter", f"{name} is out of range")
    return value


def search(store, account, term, ascending):
    """The rows of the account's files whose name holds the term, in reply order."""
    key = term.casefold()
    rows = [r for r in store.db.execute(_FILES_OF_USER, (account["id"],)) if key in r[2].casefold()]
    rows.sort(key=lambda r: (r[2].casefold(), r[2], r[14], r[15], r[1]), reverse=not ascending)
    return rows


def _file_element(user, row):
    directory = f"/{user}/{row[14]}/{row[15]}" + (f"/{row[1]}" if row[1] else "")
    attrs = f"name={quoteattr(row[2])}"
    if row[3] or row[16]:
        attrs += ' deleted="true"'
    parts = [f"<file {attrs}>", f"<path>{escape(directory)}</path>", f"<abspath>{escape(directory)}</abspath>"]
    if row[17]:
        parts.append(f"<publicURI>{escape(row[17])}</publicURI>")
    if row[6] is not None:
        parts.append(X.revision("currentRevision", {
            "number": row[6], "state": row[7], "size": row[8], "md5": row[9], "mime": row[10],
            "created": row[11], "modified": row[12], "updated": row[13]}))
    parts.append("</file>")
    return "".join(parts)


async def _set_public_link(request):
    svc = service(request)
    desc = await request.json()
    account = svc.store.get_user(request.match_info["user"].lower())
    if account is None:
        return web.json_response({"error": "no such account"}, status=404)
    try:
        rel = check_rel_path(str(desc.get("path", "")))
    except BadPath as e:
        return web.json_response({"error": str(e)}, status=400)
    device = svc.store.get_device(account["id"], str(desc.get("device", "")))
    mountpoint = svc.store.get_mountpoint(device["id"], str(desc.get("mountpoint", ""))) if device else None
    entry = svc.store.entry(mountpoint["id"], rel) if mountpoint else None
    if entry is None or entry["is_folder"]:
        return web.json_response({"error": "no such file"}, status=404)
    public_id = str(desc.get("public_id", ""))
    publiclinks.set_link(svc.store, entry["id"], public_id)
    return web.json_response({"path": rel, "public_id": public_id})
