"""Starts the real local service for one test and talks to it over TLS.

Paths come from the environment that CTest sets: PELTO_LOCALSERVICE_SCRIPT,
PELTO_DEV_CA_CERT, PELTO_DEV_SERVER_CERT, PELTO_DEV_SERVER_KEY (and optionally
PELTO_TEST_TMP for the data folders).
"""

import asyncio
import base64
import os
import selectors
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import aiohttp
from yarl import URL

PYTHON = "/usr/bin/python3"
READY_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0


def _env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run these tests through CTest")
    return value


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode("utf-8")).decode("ascii")


def client_ssl_context():
    """Trusts the development CA and nothing else."""
    ctx = ssl.create_default_context(cafile=_env("PELTO_DEV_CA_CERT"))
    return ctx


class ServiceProcess:
    """One service instance with a fresh data folder and free ports."""

    def __init__(self, data_dir=None, extra_args=()):
        root = os.environ.get("PELTO_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(root, exist_ok=True)
        self.owns_data = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="ls-", dir=root)
        self.extra_args = list(extra_args)
        self.proc = None
        self.api_port = self.notify_port = None
        self.admin_token = None

    def start(self):
        cmd = [PYTHON, _env("PELTO_LOCALSERVICE_SCRIPT"), "serve", "--data", self.data_dir,
               "--cert", _env("PELTO_DEV_SERVER_CERT"), "--key", _env("PELTO_DEV_SERVER_KEY"),
               "--api-port", "0", "--notify-port", "0", "--exit-with-parent"] + self.extra_args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self._read_line(READY_TIMEOUT)
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError(f"service did not start: {line!r}")
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        self.api_port, self.notify_port = int(fields["api"]), int(fields["notify"])
        self.admin_token = fields["admin-token"]
        return self

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        buf = b""
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            while b"\n" not in buf:
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    return buf.decode(errors="replace")
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                buf += chunk
        return buf.split(b"\n", 1)[0].decode(errors="replace")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            self.proc.stdout.close()
        return self.proc.returncode if self.proc else None

    def remove(self):
        if self.owns_data:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    @property
    def origin(self):
        return f"https://127.0.0.1:{self.api_port}"

    @property
    def base(self):
        return self.origin + "/pfs"


class ServiceTestCase(unittest.IsolatedAsyncioTestCase):
    """Each test gets its own service (fresh folder, free port) and a TLS client session."""

    USER, PASSWORD = "anna", "s3cret pass"
    EXTRA_ARGS = ()

    async def asyncSetUp(self):
        loop = asyncio.get_running_loop()
        loop.slow_callback_duration = 10  # big listings are built on purpose; no debug noise
        self.svc = await loop.run_in_executor(None, ServiceProcess(extra_args=self.EXTRA_ARGS).start)
        self.addCleanup(self.svc.remove)
        self.session = aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=client_ssl_context()))
        await self.admin("POST", "/admin/accounts", {"user": self.USER, "password": self.PASSWORD,
                                                      "capacity": 10 ** 9})

    async def asyncTearDown(self):
        await self.session.close()
        await asyncio.get_running_loop().run_in_executor(None, self.svc.stop)

    async def restart(self):
        """Stops the service and starts it again on the same data folder (new ports)."""
        loop = asyncio.get_running_loop()
        await self.session.close()
        await loop.run_in_executor(None, self.svc.stop)
        self.svc = await loop.run_in_executor(
            None, ServiceProcess(data_dir=self.svc.data_dir, extra_args=self.EXTRA_ARGS).start)
        self.svc.owns_data = True
        self.session = aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=client_ssl_context()))

    # --- requests -------------------------------------------------------------

    def auth(self, user=None, password=None):
        return {"Authorization": basic(user or self.USER, self.PASSWORD if password is None else password)}

    async def request(self, method, url, headers=None, data=None, params=None, auth=True):
        """(status, headers, body bytes); `url` may be a path below the origin."""
        if url.startswith("/"):
            url = self.svc.origin + url
        h = dict(self.auth()) if auth is True else dict(auth or {})
        h.update(headers or {})
        async with self.session.request(method, URL(url, encoded=True), headers=h, data=data,
                                        params=params) as resp:
            return resp.status, resp.headers, await resp.read()

    async def get_xml(self, url, expect=200, **kw):
        status, headers, body = await self.request("GET", url, **kw)
        self.assertEqual(status, expect, body[:500])
        return ET.fromstring(body), body.decode("utf-8")

    async def admin(self, method, path, body=None, expect=None):
        async with self.session.request(method, self.svc.origin + path, json=body,
                                        headers={"X-Admin-Token": self.svc.admin_token}) as resp:
            data = await resp.json(content_type=None)
            if expect is None:
                self.assertLess(resp.status, 300, data)
            else:
                self.assertEqual(resp.status, expect, data)
            return data

    async def recorded(self, path=None):
        entries = (await self.admin("GET", "/admin/requests"))["requests"]
        return [e for e in entries if path is None or e["path"] == path]

    async def token(self):
        root, _ = await self.get_xml(f"/rest/token/{self.USER}/createToken")
        return root.findtext("authToken")

    async def wait_for(self, predicate, timeout=10.0, interval=0.02):
        """Polls an async predicate until it holds; bounded."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if await predicate():
                return True
            await asyncio.sleep(interval)
        return False
