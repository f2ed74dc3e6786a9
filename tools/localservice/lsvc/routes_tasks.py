"""Server-assigned client tasks: the task list, the checksums the service wants
uploaded again, those uploads, and the task reports.

Beside the Basic credentials these requests carry a login token of the same
user in "x-auth-token".
"""

import os
import re
import secrets

from . import xmlreplies as X
from .common import ServiceError, authenticate, only, read_form, segments, service, xml_response
from .streaming import BodyTooLarge, receive_to_file

TASK_NAME = re.compile(r"^[A-Z][A-Z0-9_]{0,63}$")
CHECKSUM = re.compile(r"^[0-9a-f]{32}$")
KNOWN_INFO = ("UPLOAD_CHECKSUMS",)


async def _task_account(request):
    account = await authenticate(request, path_user=segments(request)[2])
    token = request.headers.get("x-auth-token", "")
    if service(request).auth.token_owner(token) != account["name"]:
        raise ServiceError(403, "InvalidToken", "Missing or invalid login token")
    return account


def _task_name(request):
    name = segments(request)[3]
    if not TASK_NAME.match(name):
        raise ServiceError(400, "InvalidTask", "Invalid task identifier")
    return name


async def get_tasks(request):
    only(request, "GET")
    account = await _task_account(request)
    return xml_response(X.client_tasks(service(request).store.client_tasks(account["id"])))


async def get_info(request):
    only(request, "GET")
    account = await _task_account(request)
    task = _task_name(request)
    if task not in KNOWN_INFO:
        raise ServiceError(404, "UnknownTask", f"No information for task {task}")
    return xml_response(X.checksums(service(request).store.reupload_list(account["id"])))


async def store_stats(request):
    only(request, "POST")
    account = await _task_account(request)
    task = _task_name(request)
    form = dict(await read_form(request))
    if "stats" not in form:
        raise ServiceError(400, "MissingField", "Missing stats")
    service(request).store.finish_client_task(account["id"], task, form["stats"])
    return xml_response(X.task_stats_stored(task))


async def reupload(request):
    """One file's content, streamed to disk and checked against its digest and size."""
    only(request, "POST")
    account = await _task_account(request)
    checksum = segments(request)[3]
    if not CHECKSUM.match(checksum):
        raise ServiceError(400, "InvalidChecksum", "Checksum must be 32 lower-case hex digits")
    svc = service(request)
    size_text = request.headers.get("x-file-size", "")
    if not size_text.isdigit():
        raise ServiceError(400, "MissingFileSize", "Missing or invalid x-file-size")
    size = int(size_text)
    if size > svc.config.max_upload_bytes:
        raise ServiceError(413, "FileTooLarge", "File too large")
    if not svc.store.reupload_wanted(account["id"], checksum):
        raise ServiceError(404, "NotRequested", "No re-upload was requested for this checksum")
    tmp_dir = svc.data_dir / "tmp"
    tmp_dir.mkdir(exist_ok=True)
    tmp = tmp_dir / f"reupload-{secrets.token_hex(8)}"
    try:
        try:
            got_size, got_md5 = await receive_to_file(request, tmp, size)
        except BodyTooLarge:
            raise ServiceError(400, "SizeMismatch", "Body longer than x-file-size") from None
        if got_size != size:
            raise ServiceError(400, "SizeMismatch", f"Received {got_size} of {size} bytes")
        if got_md5 != checksum:
            raise ServiceError(400, "ChecksumMismatch", "Content does not match the checksum")
        svc.store.install_blob(tmp, checksum)
    finally:
        if tmp.exists():
            os.unlink(tmp)
    svc.store.complete_reupload(account["id"], checksum)
    return xml_response(X.reupload_state(checksum, "COMPLETED"))


def add_routes(app, svc):
    r = app.router
    r.add_route("*", "/opin/tasks/{user}/getTasks", get_tasks)
    r.add_route("*", "/opin/tasks/{user}/{task}/getInfo", get_info)
    r.add_route("*", "/opin/tasks/{user}/{task}/storeTaskStats", store_stats)
    r.add_route("*", "/opin/reupload/{user}/{checksum}", reupload)
