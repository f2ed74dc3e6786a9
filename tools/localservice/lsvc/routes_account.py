"""The account and its devices: GET of the user (log-in, account check), GET of a
device, and POST of a device (register this computer, or link to a device of
that name)."""

import re

from . import xmlreplies
from .common import ServiceError, authenticate, only, read_form, service, xml_response
from .paths import BadPath, check_name
from .store import MOBILE_TYPES, SYNC_DEVICE_TYPE, Conflict

DEVICE_TYPE = re.compile(r"^[A-Za-z0-9_]{1,32}$")
MAX_CID = 256


def user_xml(store, account):
    account = dict(account)
    usage = store.usage(account)
    if account["capacity"] >= 0 and usage >= account["capacity"]:
        account["quota_write_locked"] = 1
    return xmlreplies.user(account, store.devices(account["id"]), usage)


async def user_request(request, user_name):
    only(request, "GET", "HEAD")
    account = await authenticate(request, path_user=user_name)
    return xml_response(user_xml(service(request).store, account))


def device_or_404(store, account, name):
    device = store.get_device(account["id"], name)
    if device is None:
        raise ServiceError(404, "DeviceNotFound", f"No device '{name}'")
    return device


async def device_request(request, user_name, device_name):
    only(request, "GET", "HEAD", "POST")
    account = await authenticate(request, path_user=user_name)
    store = service(request).store
    if request.method == "POST":
        return await _register_device(request, store, account, device_name)
    device = device_or_404(store, account, device_name)
    return xml_response(xmlreplies.device(device, account["name"], store.mountpoints(device["id"])))


async def _register_device(request, store, account, name):
    form = dict(await read_form(request))
    cid, dtype = form.get("cid", ""), form.get("type", "")
    try:
        check_name(name, "device name")
    except BadPath as e:
        raise ServiceError(400, "InvalidDeviceName", str(e)) from None
    if not DEVICE_TYPE.match(dtype):
        raise ServiceError(400, "InvalidDeviceType", "Missing or invalid device type")
    dtype = dtype.upper()
    if dtype == SYNC_DEVICE_TYPE:
        raise ServiceError(400, "InvalidDeviceType", "That device type belongs to the service")
    if len(cid) > MAX_CID:
        raise ServiceError(400, "InvalidClientId", "Client id too long")
    existing = store.get_device(account["id"], name)
    if existing is not None:
        if existing["type"] == SYNC_DEVICE_TYPE:
            raise ServiceError(409, "ReservedDeviceName", "That name belongs to the sync device")
        store.set_device_cid(existing["id"], cid)
        device, status = store.get_device(account["id"], name), 200
    else:
        counted = dtype not in MOBILE_TYPES
        if counted and account["max_devices"] >= 0 and store.computer_count(account["id"]) >= account["max_devices"]:
            raise ServiceError(403, "MaxDevicesReached", "The account has no room for another device")
        try:
            device, status = store.create_device(account["id"], name, dtype, cid), 201
        except Conflict as e:
            raise ServiceError(409, "DeviceExists", str(e)) from None
    return xml_response(xmlreplies.device(device, account["name"], store.mountpoints(device["id"])), status=status)
