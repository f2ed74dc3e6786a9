"""The service object, its listeners and the middleware every request passes.

Contract for the notification module (tools/localservice/notify.py)
-------------------------------------------------------------------
When that file exists, the service imports it and calls
`notify.make_app(service)` once, before any listener starts; the aiohttp
application it returns is served on a second TLS listener (--notify-port, same
certificate). Without the file no notification listener starts. The
`service` object offers:

    service.check_token(user, token) -> bool
        True for a login token that the token request (/rest/token/<user>/createToken)
        issued for that user and that has not expired, or for the admin token.
    service.record(entry: dict) -> dict
        Adds one entry to the request record (memory, admin interface and
        requests.jsonl); "seq" and "time" are filled in when missing. Use
        "listener": "notify", "method", "path", "headers", "status", ...
    service.data_dir        pathlib.Path of the data folder
    service.faults          the FaultRegistry (lsvc/faults.py): `take(method, path,
                            query, kinds, user=None)` uses up and returns the faults
                            of those kinds that match
    service.admin_token     the admin token (text)
    service.admin_routes    a list of aiohttp route definitions (web.get(...), ...)
                            served on the API listener; append to it inside
                            make_app. Their paths must begin with /admin/ (e.g.
                            /admin/notify/push): such paths answer only loopback
                            peers with the admin token in "X-Admin-Token", and
                            are neither recorded nor subject to faults
    service.store           the Store (lsvc/store.py), for reading accounts
    service.event_sink      None until the module sets it to a callable
                            (user, events) -> events: the service hands it the
                            notification events of its own changes (lsvc/syncevents.py,
                            lsvc/routes_syncrequests.py), each a dict with "T", "ST",
                            "A" and "D" but without "D.uuid"; it answers them
                            completed (uuid, "U", "TS") once they are written to the
                            user's connections

Listeners
---------
The API listener serves the REST interface below the context path (default
/pfs), the public requests (/rest/..., /api/rest/mobile, /opin/...), the update
folder (default /download) and the admin interface (/admin/, see admin.py).
Once both listeners are up, one line goes to standard output (notify=0 when
no notification listener runs); everything else goes to standard error:

    READY api=<port> notify=<port> admin-token=<token>

The data folder holds service.db (SQLite), blobs/ (file contents by MD5),
download/ (the update folder), keys/ (the service's RSA key pair), tmp/ and
requests.jsonl (the request record).
"""

import asyncio
import hmac
import logging
import secrets
import signal
import ssl
import sys
import time
import traceback
from pathlib import Path

from aiohttp import web

from . import (admin, auth, routes_backupfolders, routes_devicecheck, routes_download, routes_public, routes_tasks,
               routes_tree, routes_upload)
from . import remotechanges, routes_pelto, routes_search, routes_share, routes_syncrequests, routes_thumbs
from .auth import Authenticator
from .common import ServiceError, error_response, service
from .faults import BodyPolicy, FaultRegistry
from .keys import ensure_key_pair
from .paths import BadPath, set_windows_names, split_raw_path
from .recording import Recorder
from .store import Store
from .streaming import ConnectionCut, drain, send_with_policy

log = logging.getLogger("localservice")
UNREAD_BODY_LIMIT = 64 * 1024 * 1024
SHUTDOWN_TIMEOUT = 2.0  # seconds granted to running requests at a stop


class Config:
    """Settings of one run (see localservice.py for the command line)."""

    def __init__(self, data, cert, key, host="127.0.0.1", api_port=8443, notify_port=8444,
                 context_path="/pfs", download_path="/download", admin_token=None, api_keys=None,
                 signup_capacity=5 * 1024 ** 3, max_upload_bytes=4 * 1024 ** 3,
                 token_lifetime=auth.TOKEN_LIFETIME, notify=True, windows_names=False):
        self.data = Path(data)
        self.cert, self.key = cert, key
        self.host = host
        self.api_port, self.notify_port = api_port, notify_port
        self.context_path, self.download_path = context_path, download_path
        self.admin_token = admin_token
        self.api_keys = api_keys or {}
        self.signup_capacity = signup_capacity
        self.max_upload_bytes = max_upload_bytes
        self.token_lifetime = token_lifetime
        self.notify = notify
        self.windows_names = windows_names


def _segments_of(prefix):
    segs = split_raw_path(prefix)
    if not segs:
        raise ValueError(f"Prefix {prefix!r} must name at least one path segment")
    return segs


class Service:
    def __init__(self, config):
        self.config = config
        set_windows_names(config.windows_names)
        self.data_dir = Path(config.data).resolve()
        self.data_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        (self.data_dir / "download").mkdir(exist_ok=True)
        self.context_segments = _segments_of(config.context_path)
        self.download_segments = _segments_of(config.download_path)
        self.store = Store(self.data_dir)
        self.auth = Authenticator(self.store)
        self.faults = FaultRegistry()
        self.recorder = Recorder(self.data_dir / "requests.jsonl")
        self.admin_token = config.admin_token or secrets.token_urlsafe(24)
        self.admin_routes = []
        self.event_sink = None
        self._public_key = None
        self.api_port = None
        self.notify_port = None

    # --- the contract offered to the notification module ---------------------------

    def check_token(self, user, token):
        if not token:
            return False
        if hmac.compare_digest(token.encode("utf-8"), self.admin_token.encode("utf-8")):
            return True
        owner = self.auth.token_owner(token)
        return owner is not None and owner == (user or "").lower()

    def record(self, entry):
        entry = dict(entry)
        entry.setdefault("listener", "notify")
        return self.recorder.record(entry)

    def publish(self, user, events):
        """Notification events of a change the service made; [] when no listener runs."""
        if self.event_sink is None or not events:
            return []
        return self.event_sink(user, events)

    async def public_key(self):
        """The service's public key as PEM bytes; made in the background at the first start."""
        if self._public_key is None:
            self._public_key = asyncio.get_running_loop().run_in_executor(None, ensure_key_pair, self.data_dir)
        return await self._public_key

    # --- accounts ----------------------------------------------------------------

    async def hash_password(self, password):
        return await asyncio.get_running_loop().run_in_executor(None, auth.hash_password, password)

    async def create_account(self, name, password, **fields):
        return self.store.create_user(name, await self.hash_password(password), **fields)

    # --- applications -------------------------------------------------------------

    def make_api_app(self):
        app = web.Application(middlewares=[admin.admin_mw, record_mw, error_mw, guard_mw, fault_mw])
        app["service"] = self
        routes_download.add_routes(app, self)
        routes_thumbs.add_routes(app, self)
        routes_share.add_routes(app, self)
        routes_pelto.add_routes(app, self)
        routes_public.add_routes(app, self)
        routes_devicecheck.add_routes(app, self)  # before the general task routes
        routes_tasks.add_routes(app, self)
        routes_upload.add_routes(app, self)
        routes_backupfolders.add_routes(app, self)
        routes_syncrequests.add_routes(app, self)
        remotechanges.add_routes(app, self)
        routes_search.add_routes(app, self)  # before the tree's routes
        ctx = "/" + "/".join(self.context_segments)
        app.router.add_route("*", ctx, routes_tree.dispatch)
        app.router.add_route("*", ctx + "/{tail:.*}", routes_tree.dispatch)
        app.router.add_routes(admin.routes())
        for route in self.admin_routes:
            if not route.path.startswith("/admin/"):
                raise ValueError(f"Admin route {route.path} must begin with /admin/")
        app.router.add_routes(self.admin_routes)
        app.router.add_route("*", "/{tail:.*}", not_found)
        return app

    def ssl_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.config.cert, self.config.key)
        return ctx

    async def run(self, stop_event=None):
        # Making a key pair can take a second; it needn't delay the listeners.
        self._public_key = asyncio.get_running_loop().run_in_executor(None, ensure_key_pair, self.data_dir)
        notify_app = None
        if self.config.notify:
            notify_module = load_notify()
            if notify_module is not None:
                notify_app = notify_module.make_app(self)
        api_app = self.make_api_app()
        tls = self.ssl_context()
        runners = []
        try:
            api_runner = web.AppRunner(api_app, access_log=None, handle_signals=False)
            await api_runner.setup()
            runners.append(api_runner)
            await web.TCPSite(api_runner, self.config.host, self.config.api_port, ssl_context=tls,
                              shutdown_timeout=SHUTDOWN_TIMEOUT).start()
            self.api_port = api_runner.addresses[0][1]
            self.notify_port = 0
            if notify_app is not None:
                notify_runner = web.AppRunner(notify_app, access_log=None, handle_signals=False)
                await notify_runner.setup()
                runners.append(notify_runner)
                await web.TCPSite(notify_runner, self.config.host, self.config.notify_port,
                                  ssl_context=tls, shutdown_timeout=SHUTDOWN_TIMEOUT).start()
                self.notify_port = notify_runner.addresses[0][1]
            print(f"READY api={self.api_port} notify={self.notify_port} admin-token={self.admin_token}",
                  flush=True)
            stop_event = stop_event or asyncio.Event()
            loop = asyncio.get_running_loop()
            for sig in (signal.SIGTERM, signal.SIGINT):
                loop.add_signal_handler(sig, stop_event.set)
            await stop_event.wait()
        finally:
            for runner in reversed(runners):
                await runner.cleanup()
            self.recorder.close()
            self.store.close()


def load_notify():
    """The notification module beside this package, or None when it does not exist."""
    here = str(Path(__file__).resolve().parent.parent)
    if here not in sys.path:
        sys.path.insert(0, here)
    try:
        import notify
    except ModuleNotFoundError as e:
        if e.name == "notify":
            return None
        raise
    return notify


_is_admin = admin.is_admin


async def not_found(request):
    raise ServiceError(404, "NotFound", "No such resource")


@web.middleware
async def record_mw(request, handler):
    """Every request that is not the admin interface's ends up in the record."""
    if _is_admin(request):
        return await handler(request)
    started = time.monotonic()
    query = [[k, v] for k, v in request.query.items()]
    entry = {"listener": "api", "method": request.method, "path": request.path,
             "raw_path": request.raw_path.split("?", 1)[0], "query": query,
             "query_string": request.query_string, "raw_query": request.raw_path.partition("?")[2],
             "headers": {k.lower(): ", ".join(request.headers.getall(k)) for k in request.headers.keys()},
             "remote": request.remote}
    status, outcome = 0, "ok"
    try:
        resp = await handler(request)
        status = resp.status
        if request.get("body_size") is None and request.can_read_body and not resp.prepared:
            if not await drain(request, UNREAD_BODY_LIMIT):
                resp.force_close()
        return resp
    except ConnectionCut as e:
        status, outcome = e.response.status if e.response is not None else 0, "cut"
        return e.response
    except asyncio.CancelledError:
        outcome = "cancelled"
        raise
    except ConnectionError:
        outcome = "disconnected"
        raise
    except Exception:
        outcome = "error"
        raise
    finally:
        entry.update(status=status, outcome=outcome, body_size=request.get("body_size", 0),
                     auth_user=request.get("auth_user"), faults=request.get("fault_ids", []),
                     duration_ms=round((time.monotonic() - started) * 1000, 1))
        if request.get("upload_filename") is not None:
            entry["upload_filename"] = request["upload_filename"]
        service(request).record(entry)


@web.middleware
async def error_mw(request, handler):
    """Turns refusals and failures into the area's error body."""
    if _is_admin(request):
        return await handler(request)
    try:
        return await handler(request)
    except ServiceError as e:
        return error_response(request, e.status, e.error_id, e.message, e.reason, e.headers)
    except web.HTTPException as e:
        if e.status < 400:
            raise
        headers = {k: v for k, v in e.headers.items() if k.lower() in ("allow", "www-authenticate")}
        return error_response(request, e.status, e.reason.replace(" ", ""), e.reason, headers=headers)
    except (ConnectionCut, asyncio.CancelledError, ConnectionError):
        raise
    except Exception:
        log.error("Request %s %s failed:\n%s", request.method, request.path, traceback.format_exc())
        return error_response(request, 500, "InternalError", "Internal server error")


@web.middleware
async def guard_mw(request, handler):
    """Refuses paths with empty, "." or ".." segments, bad encoding or control characters."""
    try:
        request["segments"] = split_raw_path(request.raw_path)
    except BadPath as e:
        raise ServiceError(400, "BadPath", str(e)) from None
    return await handler(request)


@web.middleware
async def fault_mw(request, handler):
    if _is_admin(request):
        return await handler(request)
    svc = service(request)
    faults = svc.faults.take(request.method, request.path, request.query, ("status", "stall", "cut", "slow"))
    request["fault_ids"] = [f.id for f in faults]
    for f in faults:
        if f.kind == "stall" and f.after_bytes is None and f.seconds:
            await asyncio.sleep(f.seconds)
    policy = BodyPolicy.from_faults(faults)
    request["body_policy"] = policy
    status = next((f for f in faults if f.kind == "status"), None)
    if status is not None:
        if status.body is None:
            resp = error_response(request, status.status, "InjectedFault", f"Injected status {status.status}")
        else:
            resp = web.Response(status=status.status, body=status.body.encode("utf-8"),
                                headers={"Content-Type": status.content_type})
        for name, value in status.headers.items():
            resp.headers[name] = str(value)
        if status.reason:
            resp.set_status(status.status, status.reason)
    else:
        resp = await handler(request)
    if policy is not None and isinstance(resp, web.Response) and not resp.prepared:
        return await send_with_policy(request, resp)
    return resp
