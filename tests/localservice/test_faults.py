"""Faults on request: status, stall, cut, slow stream, refused credentials."""

import time
import unittest

import aiohttp

from lshelper import ServiceTestCase

KEY = "/pfs/PublicKey"


class FaultTest(ServiceTestCase):
    async def fault(self, rule):
        return (await self.admin("POST", "/admin/faults", rule))["id"]

    async def test_status_for_n_requests(self):
        await self.fault({"kind": "status", "path": f"/pfs/{self.USER}", "status": 503, "times": 2})
        statuses = [(await self.request("GET", f"/pfs/{self.USER}"))[0] for _ in range(3)]
        self.assertEqual(statuses, [503, 503, 200])
        self.assertEqual((await self.admin("GET", "/admin/faults"))["faults"], [])

    async def test_status_with_body_method_and_query(self):
        body = "<mountPoint>\n  <name>Docs</name>\n</mountPoint>\n"
        await self.fault({"kind": "status", "path": "/pfs/*/PC/Docs", "method": "POST", "query": {"dl": "true"},
                          "status": 200, "body": body, "headers": {"X-Extra": "1"}})
        status, headers, reply = await self.request("POST", f"/pfs/{self.USER}/PC/Docs?dl=true")
        self.assertEqual((status, reply.decode(), headers["X-Extra"]), (200, body, "1"))
        # Other methods and queries pass through (here to a 404: the folder does not exist).
        self.assertEqual((await self.request("GET", f"/pfs/{self.USER}/PC/Docs?dl=true"))[0], 404)
        self.assertEqual((await self.request("POST", f"/pfs/{self.USER}/PC/Docs?dl=false"))[0], 404)
        entries = await self.recorded(f"/pfs/{self.USER}/PC/Docs")
        self.assertEqual([bool(e["faults"]) for e in entries], [True, False, False])

    async def test_path_regex(self):
        await self.fault({"kind": "status", "path_regex": r"/pfs/[a-z]+$", "status": 500})
        self.assertEqual((await self.request("GET", f"/pfs/{self.USER}"))[0], 500)
        self.assertEqual((await self.request("GET", KEY))[0], 200)

    async def test_stall(self):
        await self.fault({"kind": "stall", "path": KEY, "seconds": 0.6, "times": 1})
        started = time.monotonic()
        self.assertEqual((await self.request("GET", KEY))[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.6)
        started = time.monotonic()
        await self.request("GET", KEY)
        self.assertLess(time.monotonic() - started, 0.6)

    async def test_stall_mid_body(self):
        await self.fault({"kind": "stall", "path": KEY, "seconds": 0.6, "after_bytes": 20})
        async with self.session.get(self.svc.origin + KEY) as resp:
            first = await resp.content.readexactly(20)
            started = time.monotonic()
            rest = await resp.content.read()
            self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertTrue((first + rest).startswith(b"-----BEGIN PUBLIC KEY-----"))

    async def test_cut_mid_body(self):
        _, _, whole = await self.request("GET", KEY)
        await self.fault({"kind": "cut", "path": KEY, "after_bytes": 100, "times": 1})
        with self.assertRaises(aiohttp.ClientPayloadError):
            async with self.session.get(self.svc.origin + KEY) as resp:
                self.assertEqual(resp.headers["Content-Length"], str(len(whole)))
                await resp.read()
        self.assertEqual((await self.request("GET", KEY))[2], whole)
        entry = (await self.recorded(KEY))[1]
        self.assertEqual(entry["outcome"], "cut")

    async def test_cut_streamed_listing(self):
        files = [{"device": "PC", "mountpoint": "Docs", "path": f"f{i}", "size": 1, "md5": f"{i:032x}"}
                 for i in range(2000)]
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})
        await self.fault({"kind": "cut", "path": "/pfs/*", "query": {"mode": "list"}, "after_bytes": 5000})
        received = b""
        with self.assertRaises(aiohttp.ClientPayloadError):
            async with self.session.get(f"{self.svc.base}/{self.USER}/PC/Docs?mode=list", headers=self.auth()) as resp:
                async for chunk in resp.content.iter_any():
                    received += chunk
        self.assertEqual(len(received), 5000)

    async def test_slow_stream(self):
        await self.fault({"kind": "slow", "path": KEY, "rate": 1000})
        started = time.monotonic()
        _, _, body = await self.request("GET", KEY)
        elapsed = time.monotonic() - started
        self.assertGreaterEqual(elapsed, (len(body) - 100) / 1000)
        self.assertLess(elapsed, len(body) / 1000 + 5)

    async def test_refused_credentials(self):
        await self.fault({"kind": "refuse-auth", "user": self.USER, "times": 1})
        status, headers, _ = await self.request("GET", KEY)  # needs no credentials: the fault stays
        self.assertEqual(status, 200)
        status, headers, _ = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual((status, headers["WWW-Authenticate"]), (401, 'Basic realm="pfs"'))
        self.assertEqual((await self.request("GET", f"/pfs/{self.USER}"))[0], 200)

    async def test_fault_management(self):
        first = await self.fault({"kind": "status", "path": KEY, "status": 500})
        await self.fault({"kind": "status", "path": "/x", "status": 500})
        await self.admin("DELETE", f"/admin/faults/{first}")
        self.assertEqual([f["path"] for f in (await self.admin("GET", "/admin/faults"))["faults"]], ["/x"])
        await self.admin("DELETE", "/admin/faults/999", expect=404)
        await self.admin("DELETE", "/admin/faults")
        self.assertEqual((await self.admin("GET", "/admin/faults"))["faults"], [])
        for bad in ({"kind": "explode"}, {"kind": "status"}, {"kind": "status", "status": 99},
                    {"kind": "cut"}, {"kind": "slow", "rate": 0}, {"kind": "status", "status": 500, "times": 0},
                    {"kind": "status", "status": 500, "path_regex": "("}):
            with self.subTest(bad=bad):
                await self.admin("POST", "/admin/faults", bad, expect=400)

    async def test_admin_interface_needs_its_token(self):
        for headers in ({}, {"X-Admin-Token": "wrong"}):
            async with self.session.get(self.svc.origin + "/admin/requests", headers=headers) as resp:
                self.assertEqual(resp.status, 401)
        # Faults never reach the admin interface.
        await self.fault({"kind": "status", "path": "*", "status": 500})
        self.assertEqual((await self.admin("GET", "/admin/health"))["ok"], True)


if __name__ == "__main__":
    unittest.main()
