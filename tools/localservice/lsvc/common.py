"""What every route needs: the service object, replies, errors, authentication."""

import re
from urllib.parse import parse_qsl

from aiohttp import web

from . import auth, xmlreplies
from .streaming import BodyTooLarge, read_body

USER_NAME = re.compile(r"^[a-z0-9][a-z0-9._@+-]{0,63}$")


class ServiceError(Exception):
    """A request the service answers with an error status and the area's error body."""

    def __init__(self, status, error_id, message, reason=None, headers=None):
        super().__init__(message)
        self.status = status
        self.error_id = error_id
        self.message = message
        self.reason = reason or error_id
        self.headers = headers or {}


def service(request):
    return request.config_dict["service"]


def area(request):
    """Which error vocabulary the path's readers know: 'tree', 'task' or 'file'."""
    segments = request.get("segments")
    if segments is None:
        segments = [s for s in request.raw_path.split("?", 1)[0].split("/") if s]
    ctx = service(request).context_segments
    if segments[:len(ctx)] == ctx:
        return "tree"
    if segments and segments[0] in ("rest", "api", "opin"):
        return "task"
    return "file"


def error_body(request, status, error_id, message, reason=None):
    kind = area(request)
    if kind == "tree":
        return xmlreplies.tree_error(status, error_id, message, reason or error_id)
    if kind == "task":
        return xmlreplies.task_error(status, error_id, message)
    return xmlreplies.server_error(status, message, reason or error_id)


def error_response(request, status, error_id, message, reason=None, headers=None):
    return web.Response(status=status, text=error_body(request, status, error_id, message, reason),
                        content_type=xmlreplies.CONTENT_TYPE, charset="utf-8", headers=headers)


def xml_response(text, status=200, headers=None):
    return web.Response(status=status, text=text, content_type=xmlreplies.CONTENT_TYPE, charset="utf-8",
                        headers=headers)


def segments(request):
    return request["segments"]


def only(request, *methods):
    if request.method not in methods:
        raise ServiceError(405, "MethodNotAllowed", f"{request.method} is not allowed here",
                           headers={"Allow": ", ".join(methods)})


async def read_form(request, limit=None):
    """The urlencoded body as an ordered list of (name, value); 400 when it is not one."""
    try:
        body = await read_body(request) if limit is None else await read_body(request, limit)
    except BodyTooLarge:
        raise ServiceError(413, "RequestTooLarge", "Request body too large") from None
    try:
        text = body.decode("ascii")
        return parse_qsl(text, keep_blank_values=True, strict_parsing=bool(text), encoding="utf-8",
                         errors="strict")
    except (UnicodeDecodeError, ValueError):
        raise ServiceError(400, "BadForm", "Body is not a valid form") from None


def unauthorized(message):
    return ServiceError(401, "Unauthorized", message,
                        headers={"WWW-Authenticate": f'Basic realm="{auth.REALM}"'})


async def authenticate(request, path_user=None):
    """The account behind the request's Basic credentials, checked against the path's user.

    401 with a challenge for missing, refused or wrong credentials; 403 when the
    path names another user; 423 when the account is locked.
    """
    svc = service(request)
    creds = auth.parse_basic(request.headers.get("Authorization"))
    if creds is None:
        raise unauthorized("Authentication required")
    user_name, password = creds
    if svc.faults.take(request.method, request.path, request.query, ("refuse-auth",), user=user_name):
        raise unauthorized("Credentials refused")
    account = await svc.auth.check(user_name, password)
    if account is None:
        raise unauthorized("Invalid user name or password")
    request["auth_user"] = account["name"]
    if path_user is not None and path_user.lower() != account["name"]:
        raise ServiceError(403, "Forbidden", "Access to another account is not allowed")
    if account["locked"]:
        raise ServiceError(423, "AccountLocked", "Account is locked")
    return account
