"""Requests that need no account: the public key, partner links, sign-up and its
validation, and the update manifest with its files."""

import hmac
import json
import mimetypes
import re

from aiohttp import web

from . import xmlreplies
from .common import USER_NAME, ServiceError, authenticate, only, read_form, segments, service, xml_response
from .streaming import send_file_range

PARTNER_CODE = re.compile(r"^[A-Za-z0-9_.-]{1,64}$")
EMAIL = re.compile(r"^[^@\s]{1,64}@[^@\s]+\.[^@\s]+$")
MIN_PASSWORD = 6
SIGNUP_FIELDS = ("username", "email", "password", "firstName", "lastName", "countryCode")


def check_api_key(request, kind):
    expected = service(request).config.api_keys.get(kind)
    given = request.query.get("APIKEY", "")
    if not given or (expected and not hmac.compare_digest(given.encode(), expected.encode())):
        raise ServiceError(403, "InvalidApiKey", "Missing or wrong API key")


async def public_key(request):
    only(request, "GET", "HEAD")
    encoding = request.query.get("encoding", "pem")
    if encoding != "pem":
        raise ServiceError(400, "UnsupportedEncoding", f"Unsupported key encoding '{encoding}'")
    return web.Response(body=await service(request).public_key(), content_type="application/x-pem-file")


def _links_for(request, partner):
    path = service(request).data_dir / "links.json"
    if path.is_file():
        table = json.loads(path.read_text(encoding="utf-8"))
        values = table.get(partner, table.get("*"))
        if values is None:
            raise ServiceError(404, "UnknownPartner", f"No links for partner '{partner}'")
        return values
    origin = f"https://{request.host}"
    return {"facebookLink": f"{origin}/web/social", "supportLink": f"{origin}/web/support",
            "faqLink": f"{origin}/web/faq", "forumLink": f"{origin}/web/forum",
            "homePageLink": f"{origin}/web/"}


async def partner_links(request):
    only(request, "GET")
    partner = segments(request)[2]
    if not PARTNER_CODE.match(partner):
        raise ServiceError(400, "BadPartnerCode", "Invalid partner code")
    check_api_key(request, "partner")
    return xml_response(xmlreplies.links(_links_for(request, partner)))


def _field_problem(store, field, value):
    """None when the value is acceptable, else (status, error id, message)."""
    if field == "username":
        if not USER_NAME.match(value.lower()) or value.lower() == "publickey":
            return 400, "InvalidUsername", "User name not allowed"
        if store.get_user(value):
            return 409, "UsernameTaken", "User name already in use"
    elif field == "email":
        if len(value) > 254 or not EMAIL.match(value):
            return 400, "InvalidEmail", "Not an e-mail address"
        if store.user_by_email(value):
            return 409, "EmailTaken", "E-mail address already in use"
    else:
        return 400, "UnknownField", f"Field '{field}' cannot be validated"
    return None


async def validate(request):
    only(request, "POST")
    check_api_key(request, "validation")
    form = await read_form(request)
    if len(form) != 1:
        raise ServiceError(400, "BadForm", "Expected one field")
    field, value = form[0]
    problem = _field_problem(service(request).store, field, value)
    if problem:
        raise ServiceError(*problem)
    return xml_response(xmlreplies.XML_DECL + f"<validation>\n  <field>{field}</field>\n"
                        "  <state>ACCEPTED</state>\n</validation>\n")


async def signup(request):
    only(request, "POST")
    check_api_key(request, "signup")
    form = dict(await read_form(request))
    missing = [f for f in SIGNUP_FIELDS if f not in form]
    if missing:
        raise ServiceError(400, "MissingField", f"Missing fields: {', '.join(missing)}")
    svc = service(request)
    for field in ("username", "email"):
        problem = _field_problem(svc.store, field, form[field])
        if problem:
            raise ServiceError(*problem)
    if len(form["password"]) < MIN_PASSWORD:
        raise ServiceError(400, "WeakPassword", f"Password needs at least {MIN_PASSWORD} characters")
    if len(form["password"]) > 1024 or any(len(form[f]) > 256 for f in ("firstName", "lastName", "countryCode")):
        raise ServiceError(400, "FieldTooLong", "Field too long")
    account = await svc.create_account(form["username"], form["password"], email=form["email"].lower(),
                                       first_name=form["firstName"], last_name=form["lastName"],
                                       country=form["countryCode"], capacity=svc.config.signup_capacity)
    return xml_response(xmlreplies.signed_up(account["name"]), status=201)


async def create_token(request):
    only(request, "GET")
    account = await authenticate(request, path_user=segments(request)[2])
    token = service(request).auth.issue_token(account, service(request).config.token_lifetime)
    return xml_response(xmlreplies.token(token, account["name"]))


async def update_file(request):
    """A file of the update folder (the manifest and what it names), with ranges."""
    only(request, "GET")
    svc = service(request)
    prefix = len(svc.download_segments)
    parts = segments(request)[prefix:]
    if not parts:
        raise ServiceError(404, "NotFound", "No such file")
    root = (svc.data_dir / "download").resolve()
    path = root.joinpath(*parts).resolve()
    if root not in path.parents or not path.is_file():
        raise ServiceError(404, "NotFound", "No such file")
    size = path.stat().st_size
    start, end = 0, size
    status = 200
    headers = {"Accept-Ranges": "bytes"}
    if "Range" in request.headers:
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", request.headers["Range"].strip())
        if not m or int(m.group(1)) >= max(size, 1):
            raise ServiceError(416, "RangeNotSatisfiable", "Range not satisfiable",
                               headers={"Content-Range": f"bytes */{size}"})
        start = int(m.group(1))
        end = min(size, int(m.group(2)) + 1) if m.group(2) else size
        status = 206
        headers["Content-Range"] = f"bytes {start}-{end - 1}/{size}"
    ctype = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
    return await send_file_range(request, path, start, end, status, ctype, headers)


def add_routes(app, svc):
    r = app.router
    r.add_route("*", "/rest/info/{partner}/links", partner_links)
    r.add_route("*", "/rest/customer/validate", validate)
    r.add_route("*", "/api/rest/mobile", signup)
    r.add_route("*", "/rest/token/{user}/createToken", create_token)
    prefix = "/" + "/".join(svc.download_segments)
    r.add_route("*", prefix + "/{name:.+}", update_file)
