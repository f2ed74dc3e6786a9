"""The request record, restarts, and the update folder."""

import json
import os
import unittest

from lshelper import ServiceTestCase, basic


class RecordingTest(ServiceTestCase):
    async def test_every_request_is_recorded(self):
        await self.request("GET", f"/pfs/{self.USER}?x=1&y=%20z",
                           headers={"User-Agent": "Desktop_Test 3.0.21.201 Linux", "X-PeltoAPIVersion": "2.1",
                                    "X-Pfs-DeviceName": "My PC"})
        await self.request("POST", f"/pfs/{self.USER}/PC", data=b"cid=1&type=LAPTOP",
                           headers={"Content-Type": "application/x-www-form-urlencoded"})
        await self.request("GET", "/pfs/nobody", auth=False)
        entries = await self.recorded()
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in entries],
                         [("GET", "/pfs/anna", 200), ("POST", "/pfs/anna/PC", 201), ("GET", "/pfs/nobody", 401)])
        first, second, third = entries
        self.assertEqual(first["query"], [["x", "1"], ["y", " z"]])
        self.assertEqual(first["headers"]["user-agent"], "Desktop_Test 3.0.21.201 Linux")
        self.assertEqual(first["headers"]["x-peltoapiversion"], "2.1")
        self.assertEqual(first["headers"]["authorization"], basic(self.USER, self.PASSWORD))
        self.assertEqual(first["auth_user"], self.USER)
        self.assertEqual(second["body_size"], len(b"cid=1&type=LAPTOP"))
        self.assertIsNone(third["auth_user"])
        self.assertEqual([e["seq"] for e in entries], sorted(e["seq"] for e in entries))
        since = (await self.admin("GET", f"/admin/requests?since={second['seq']}"))["requests"]
        self.assertEqual([e["seq"] for e in since], [third["seq"]])

    async def test_unread_bodies_are_counted(self):
        # Refused before the body is read: the size is still known.
        await self.request("POST", f"/pfs/{self.USER}/PC/Docs?dl=true", data=b"z" * 5000, auth=False)
        self.assertEqual((await self.recorded(f"/pfs/{self.USER}/PC/Docs"))[0]["body_size"], 5000)

    async def test_file_record_holds_no_secrets(self):
        token = await self.token()
        await self.request("GET", f"/opin/tasks/{self.USER}/getTasks", headers={"x-auth-token": token})
        path = os.path.join(self.svc.data_dir, "requests.jsonl")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = [json.loads(line) for line in text.splitlines()]
        self.assertEqual([e["path"] for e in lines], [f"/rest/token/{self.USER}/createToken",
                                                        f"/opin/tasks/{self.USER}/getTasks"])
        self.assertEqual(lines[0]["headers"]["authorization"], f"Basic user={self.USER} (redacted)")
        self.assertEqual(lines[1]["headers"]["x-auth-token"], "(redacted)")
        self.assertNotIn(basic(self.USER, self.PASSWORD).split()[1], text)
        self.assertNotIn(token, text)

    async def test_admin_requests_are_not_recorded(self):
        await self.admin("GET", "/admin/faults")
        self.assertEqual(await self.recorded(), [])


class RestartTest(ServiceTestCase):
    async def test_restart_keeps_the_data(self):
        status, _, body = await self.request("POST", f"/pfs/{self.USER}/PC", data=b"cid=1&type=LAPTOP",
                                             headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 201)
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"device": "PC", "mountpoint": "Docs", "path": "a/b.txt", "content": "kept"})
        token = await self.token()
        before = await self.admin("GET", f"/admin/accounts/{self.USER}")
        last_seq = (await self.recorded())[-1]["seq"]
        await self.restart()
        self.assertEqual(await self.admin("GET", f"/admin/accounts/{self.USER}"), before)
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/a")
        self.assertEqual([f.get("name") for f in root.iter("file")], ["b.txt"])
        status, _, _ = await self.request("GET", f"/opin/tasks/{self.USER}/getTasks", headers={"x-auth-token": token})
        self.assertEqual(status, 200)
        self.assertGreater((await self.recorded())[0]["seq"], last_seq)


class UpdateFolderTest(ServiceTestCase):
    async def test_manifest_and_files(self):
        payload = bytes(range(256)) * 40
        async with self.session.put(self.svc.origin + "/admin/download/peltonest-3.0.22.1", data=payload,
                                    headers={"X-Admin-Token": self.svc.admin_token}) as resp:
            self.assertEqual(resp.status, 201)
        manifest = "<versions><pc><number>3.0.22.1</number></pc></versions>"
        async with self.session.put(self.svc.origin + "/admin/download/versions.xml", data=manifest.encode(),
                                    headers={"X-Admin-Token": self.svc.admin_token}) as resp:
            self.assertEqual(resp.status, 201)
        # The update check sends no credentials.
        status, headers, body = await self.request("GET", "/download/versions.xml", auth=False)
        self.assertEqual((status, body.decode()), (200, manifest))
        status, headers, body = await self.request("GET", "/download/peltonest-3.0.22.1", auth=False)
        self.assertEqual((status, body), (200, payload))
        status, headers, body = await self.request("GET", "/download/peltonest-3.0.22.1", auth=False,
                                                   headers={"Range": "bytes=1000-"})
        self.assertEqual((status, body, headers["Content-Range"]), (206, payload[1000:], f"bytes 1000-{len(payload) - 1}/{len(payload)}"))
        status, _, _ = await self.request("GET", "/download/peltonest-3.0.22.1", auth=False,
                                          headers={"Range": f"bytes={len(payload)}-"})
        self.assertEqual(status, 416)
        self.assertEqual((await self.request("GET", "/download/missing.xml", auth=False))[0], 404)

    async def test_other_update_path(self):
        await self.restart_with("--download-path", "/software/pc")
        os.makedirs(os.path.join(self.svc.data_dir, "download"), exist_ok=True)
        with open(os.path.join(self.svc.data_dir, "download", "versions.xml"), "w") as f:
            f.write("<versions/>")
        self.assertEqual((await self.request("GET", "/software/pc/versions.xml", auth=False))[0], 200)
        self.assertEqual((await self.request("GET", "/download/versions.xml", auth=False))[0], 404)

    async def restart_with(self, *args):
        self.EXTRA_ARGS = args
        await self.restart()


if __name__ == "__main__":
    unittest.main()


NOTIFY_MODULE = os.path.join(os.path.dirname(os.environ.get("PELTO_LOCALSERVICE_SCRIPT", "")), "notify.py")


@unittest.skipUnless(os.path.exists(NOTIFY_MODULE), "no notification module")
class NotifyListenerTest(ServiceTestCase):
    """The service's side of the notification module's contract."""

    async def test_tokens_are_checked_and_recorded(self):
        self.assertGreater(self.svc.notify_port, 0)
        token = await self.token()
        for user, tok in ((self.USER, token), (self.USER, "made-up"), ("bob", token), ("Anna", token)):
            async with self.session.ws_connect(f"wss://127.0.0.1:{self.svc.notify_port}/ws/{user}/{tok}"):
                pass

        async def four_connects():
            entries = await self.recorded()
            return len(handshakes(entries)) >= 4

        def handshakes(entries):
            return [e for e in entries if e.get("listener") == "notify" and e.get("method") == "GET"]

        self.assertTrue(await self.wait_for(four_connects))
        statuses = [e["status"] for e in handshakes(await self.recorded())]
        self.assertEqual(statuses, [101, 401, 401, 101])
        self.assertFalse(any(token in json.dumps(e) for e in await self.recorded() if e.get("listener") == "notify"))
        # The module's admin routes sit behind the admin token on the API listener.
        self.assertIsInstance(await self.admin("GET", "/admin/notify/state"), dict)
        async with self.session.get(self.svc.origin + "/admin/notify/state") as resp:
            self.assertEqual(resp.status, 401)
