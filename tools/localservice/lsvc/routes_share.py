"""Public links of files: GET <file path>?mode=enableShare and ?mode=disableShare below the
context path, the path naming a file as the listings do ("/" + user + "/" + device + "/" +
backup folder + the path below it).

enableShare gives the file a public link when it has none: an id of ten characters of
[A-Za-z0-9_-], random and used by no other file, kept until the link is dropped, so a second
call answers the same id. disableShare drops the link (a file without one stays without).
Both answer the file element as the GET of the file does, with <publicURI>id</publicURI>
after enableShare and without it after disableShare. The account itself, a device, a backup
folder or a folder answers 400; an unknown path, a deleted file or a file of a deleted
backup folder 404. The folder listings and the search show the link afterwards
(lsvc/publiclinks.py).

The route is a middleware inside the fault middleware (as lsvc/routes_download.py), so the
requests are authenticated, recorded and take the status, stall, cut and slow faults like
every other.
"""

from aiohttp import web

from . import publiclinks, routes_tree
from .common import ServiceError, authenticate, service

MODES = ("enableShare", "disableShare")


def _is_share_request(request, svc):
    segs = request.get("segments")
    ctx = svc.context_segments
    return (request.method == "GET" and request.query.get("mode") in MODES and segs is not None
            and segs[:len(ctx)] == ctx and len(segs) > len(ctx))


@web.middleware
async def share_mw(request, handler):
    svc = service(request)
    if not _is_share_request(request, svc):
        return await handler(request)
    return await share(request, svc, request["segments"][len(svc.context_segments):],
                       request.query["mode"] == "enableShare")


async def share(request, svc, segs, on):
    account = await authenticate(request, path_user=segs[0])
    store = svc.store
    if len(segs) < 2:
        raise ServiceError(400, "NotAFile", "Only files can be shared")
    scope = routes_tree.resolve(store, account, segs[1], segs[2:])
    entry = scope.entry
    if entry is None or entry["is_folder"]:
        raise ServiceError(400, "NotAFile", "Only files can be shared")
    if entry["deleted"] or scope.mountpoint["deleted"]:
        raise ServiceError(404, "PathNotFound", "No such file")
    if on:
        publiclinks.enable(store, entry["id"])
    else:
        publiclinks.disable(store, entry["id"])
    return routes_tree.file_reply(store, scope)


def add_routes(app, svc):
    publiclinks.ensure_schema(svc.store)
    # Innermost: after the path guard (segments) and the fault middleware.
    app.middlewares.append(share_mw)
