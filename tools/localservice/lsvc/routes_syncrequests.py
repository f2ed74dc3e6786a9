"""The sync engine's web actions on shared folders, on the web host:

    GET  /rest/webrest/USER/action/listFolderShares      Basic credentials; the shares the
                                                          user owns or is a member of
    POST /rest/webrest/USER/action/initFolderShare?authToken=T     form: path=REMOTE PATH
    POST /rest/webrest/USER/action/unshareFolderShare?authToken=T  form: uuid=ID&deleteMembersFolder=true
    POST /rest/webrest/USER/action/leaveFolderShare?authToken=T    form: uuid=ID&deleteMembersFolder=true

The three POSTs carry no credentials: the authToken must be an unexpired login token of
USER (lsvc/routes_public.py issues them), else 401. A share names a live folder below a
backup folder of its owner, "/" + owner + "/" + device + "/" + backup folder + "/" + path;
sharing a path that is shared already answers 409, a path the service does not hold 404
with the message ending in "no.pelto.backup.errors.NoSuchPathException". Only the owner
unshares and only a member leaves (403 otherwise); an unknown share id answers 404.
Errors carry the file requests' error body (code, message, reason, hostname).

Listing: <sharedFolders> with one <sharedFolder uuid status title owner path> per share
and a <member username> child per member; the path is the owner's. Sharing answers
<shareResult><sharedFolder time uuid title host path/><webGuiRedirUrl url/></shareResult>,
the url a path on the web host ("/share/edit?uuid=ID"). Unsharing and leaving answer the
share's element with an <operation type="delete"|"leave">SUCCESS</operation> child.

Shares are held in memory. Admin:
    POST   /admin/shares   {"owner": U, "path": P, "members": [..], "uuid": optional}
                           shares as any user (a member's own invite accepted); answers
                           the share
    GET    /admin/shares   every share
    DELETE /admin/shares   forgets them all, without events
    POST   /admin/shares/{uuid}/members    {"user": M}: M accepts an invitation (404 for an
                                           unknown share, 409 for the owner or a member)
    DELETE /admin/shares/{uuid}/members/{user}   the owner removes a member (404 when not one)

Every change of a share becomes a META event on the connections of the owner and of
every member, the member the change is about included; each user's event carries the
share's path as that user's client holds it, the owner's path with its first section
replaced by the user's name (as the share listing's reader places it):

    change                       "ST"                          "A" (actor)
    initFolderShare, admin add   INIT_SHARE_FOLDER             the owner
    a member joins (admin)       ACCEPT_SHARE_FOLDER_INVITE    the member
    leaveFolderShare             LEAVE_SHARE_FOLDER            the member
    a member removed (admin)     OWNER_REMOVED_MEMBER          the member removed
    unshareFolderShare           UNSHARE_SHARED_FOLDER         the owner

"D" holds "FROM" (the path), "shareId", "owner" and "members" (the members after the
change, joined by ","); the removal adds "userRemoved", the unshare "deleteOnUnshare"
(the form's deleteMembersFolder). An admin share made with members announces its making
to the owner, then each member's joining in turn.
"""

import time
import uuid as _uuid
from xml.sax.saxutils import quoteattr

from aiohttp import web

from . import xmlreplies as X
from .common import ServiceError, authenticate, only, read_form, service
from .paths import BadPath, check_name

NO_SUCH_PATH = "no.pelto.backup.errors.NoSuchPathException"
_ACTIONS = ("listFolderShares", "initFolderShare", "unshareFolderShare", "leaveFolderShare")


def add_routes(app, svc):
    svc.folder_shares = []  # dicts: uuid, owner, path, title, members, time
    app.router.add_route("*", "/rest/webrest/{user}/action/{action}", _dispatch)
    svc.admin_routes.extend([
        web.post("/admin/shares", _admin_add),
        web.get("/admin/shares", _admin_list),
        web.delete("/admin/shares", _admin_clear),
        web.post("/admin/shares/{uuid}/members", _admin_join),
        web.delete("/admin/shares/{uuid}/members/{user}", _admin_remove),
    ])


def _error(status, message, reason):
    return web.Response(status=status, text=X.server_error(status, message, reason),
                        content_type=X.CONTENT_TYPE, charset="utf-8")


def _share_element(share, body=""):
    head = (f"<sharedFolder uuid={quoteattr(share['uuid'])} status=\"ACTIVE\" title={quoteattr(share['title'])}"
            f" owner={quoteattr(share['owner'])} path={quoteattr(share['path'])}>\n")
    members = "".join(f"  <member username={quoteattr(m)}/>\n" for m in share["members"])
    return head + members + body + "</sharedFolder>\n"


def _find_folder(store, path):
    """The owner's account name when the path is a live folder below one of its backup folders."""
    parts = [p for p in path.split("/")]
    if len(parts) < 5 or parts[0] != "" or any(p in ("", ".", "..") for p in parts[1:]):
        return None
    account = store.get_user(parts[1].lower())
    if account is None:
        return None
    device = store.get_device(account["id"], parts[2])
    if device is None:
        return None
    mountpoint = store.get_mountpoint(device["id"], parts[3])
    if mountpoint is None or mountpoint["deleted"]:
        return None
    entry = store.entry(mountpoint["id"], "/".join(parts[4:]))
    if entry is None or not entry["is_folder"] or entry["deleted"]:
        return None
    return account["name"]


def _view_of(path, user):
    """The share's path as the client of `user` holds it: the first section is that user."""
    parts = path.split("/")
    return "/".join(parts[:1] + [user] + parts[2:]) if len(parts) > 2 else path


def _announce(svc, share, subtype, actor, recipients, **data):
    """One META event for each of the users concerned, in the order given, each once."""
    for user in dict.fromkeys(recipients):
        body = {"FROM": _view_of(share["path"], user), "shareId": share["uuid"], "owner": share["owner"],
                "members": ",".join(share["members"])}
        body.update(data)
        svc.publish(user, [{"T": "META", "ST": subtype, "A": actor, "D": body}])


def _everyone(share, *more):
    return [share["owner"]] + share["members"] + list(more)


def _new_share(owner, path, members=(), share_id=None):
    return {"uuid": share_id or str(_uuid.uuid4()), "owner": owner, "path": path,
            "title": path.rstrip("/").rsplit("/", 1)[-1], "members": list(members), "time": int(time.time())}


async def _dispatch(request):
    action = request.match_info["action"]
    user = request.match_info["user"].lower()
    if action not in _ACTIONS:
        raise ServiceError(404, "NotFound", "No such action")
    svc = service(request)
    if action == "listFolderShares":
        only(request, "GET")
        account = await authenticate(request, path_user=user)
        mine = [s for s in svc.folder_shares if s["owner"] == account["name"] or account["name"] in s["members"]]
        body = X.XML_DECL + "<sharedFolders>\n" + "".join(_share_element(s) for s in mine) + "</sharedFolders>\n"
        return web.Response(text=body, content_type=X.CONTENT_TYPE, charset="utf-8")
    only(request, "POST")
    token = request.query.get("authToken", "")
    if not svc.check_token(user, token) or token == svc.admin_token:
        return _error(401, "A valid authToken of the user is needed", "Unauthorized")
    request["auth_user"] = user
    form = dict(await read_form(request))
    if action == "initFolderShare":
        path = form.get("path", "")
        owner = _find_folder(svc.store, path)
        if owner is None or owner != user:
            return _error(404, f"No folder {path} - {NO_SUCH_PATH}", "NoSuchPathException")
        if any(s["path"].lower() == path.lower() for s in svc.folder_shares):
            return _error(409, f"{path} is shared already", "AlreadyShared")
        share = _new_share(owner, path)
        svc.folder_shares.append(share)
        _announce(svc, share, "INIT_SHARE_FOLDER", owner, [owner])
        stamp = time.strftime("%Y-%m-%d-T%H:%M:%SZ", time.gmtime(share["time"]))
        body = (X.XML_DECL + "<shareResult>\n"
                f"<sharedFolder time={quoteattr(stamp)} uuid={quoteattr(share['uuid'])}"
                f" title={quoteattr(share['title'])} host={quoteattr(request.host)} path={quoteattr(path)}/>\n"
                f"<webGuiRedirUrl url={quoteattr('/share/edit?uuid=' + share['uuid'])}/>\n"
                "</shareResult>\n")
        return web.Response(status=201, text=body, content_type=X.CONTENT_TYPE, charset="utf-8")
    share_id = form.get("uuid", "")
    share = next((s for s in svc.folder_shares if s["uuid"] == share_id), None)
    if share is None:
        return _error(404, f"No share {share_id}", "NoSuchShare")
    if action == "unshareFolderShare":
        if share["owner"] != user:
            return _error(403, "Only the owner removes a share", "Forbidden")
        svc.folder_shares.remove(share)
        operation = "delete"
        _announce(svc, share, "UNSHARE_SHARED_FOLDER", user, _everyone(share),
                  deleteOnUnshare=form.get("deleteMembersFolder", "false"))
    else:
        if user not in share["members"]:
            return _error(403, "Only a member leaves a share", "Forbidden")
        share["members"].remove(user)
        operation = "leave"
        _announce(svc, share, "LEAVE_SHARE_FOLDER", user, _everyone(share, user))
    body = X.XML_DECL + _share_element(share, f"  <operation type=\"{operation}\">SUCCESS</operation>\n")
    return web.Response(text=body, content_type=X.CONTENT_TYPE, charset="utf-8")


async def _admin_add(request):
    desc = await request.json()
    owner = str(desc.get("owner", "")).lower()
    path = str(desc.get("path", ""))
    if not owner or not path:
        return web.json_response({"error": "owner and path are needed"}, status=400)
    members = [str(m).lower() for m in desc.get("members", [])]
    svc = service(request)
    share = _new_share(owner, path, (), desc.get("uuid"))
    svc.folder_shares.append(share)
    _announce(svc, share, "INIT_SHARE_FOLDER", owner, [owner])
    for member in dict.fromkeys(members):
        _join(svc, share, member)
    return web.json_response(share)


def _join(svc, share, member):
    share["members"].append(member)
    _announce(svc, share, "ACCEPT_SHARE_FOLDER_INVITE", member, _everyone(share))


def _admin_share(request):
    share_id = request.match_info["uuid"]
    share = next((s for s in service(request).folder_shares if s["uuid"] == share_id), None)
    if share is None:
        raise web.HTTPNotFound(text=f"No share {share_id}")
    return share


def _member_name(text):
    try:
        return check_name(str(text or "").lower(), "user name")
    except BadPath as e:
        raise web.HTTPBadRequest(text=str(e)) from None


async def _admin_join(request):
    share = _admin_share(request)
    member = _member_name((await request.json()).get("user"))
    if member == share["owner"] or member in share["members"]:
        raise web.HTTPConflict(text=f"{member} is in the share already")
    _join(service(request), share, member)
    return web.json_response(share)


async def _admin_remove(request):
    share = _admin_share(request)
    member = _member_name(request.match_info["user"])
    if member not in share["members"]:
        raise web.HTTPNotFound(text=f"{member} is no member of the share")
    share["members"].remove(member)
    _announce(service(request), share, "OWNER_REMOVED_MEMBER", member, _everyone(share, member),
              userRemoved=member)
    return web.json_response(share)


async def _admin_list(request):
    return web.json_response(service(request).folder_shares)


async def _admin_clear(request):
    service(request).folder_shares.clear()
    return web.json_response({"ok": True})
