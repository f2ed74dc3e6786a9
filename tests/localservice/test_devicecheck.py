"""The device check's three requests: Basic credentials without a login token, the
folder list header, the streamed file list and the stored report."""

import json
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote

from lshelper import ServiceTestCase


class DeviceCheckTest(ServiceTestCase):
    def headers(self, listing=None):
        h = {"x-client-taskversion": "1", "x-client-device": "LAPTOP", "Accept": "application/xml"}
        if listing is not None:
            h["x-client-mountpoint-list"] = listing
        return h

    async def test_get_info_needs_the_users_json_list(self):
        url = f"/opin/tasks/{self.USER}/DEVICE_CHECK/getInfo"
        good = json.dumps({"username": self.USER, "device": "LAPTOP", "mountpoints": ["Docs", 'a"b']})
        cases = ((good, 200), (None, 400), ("not json", 400),
                 (json.dumps({"username": "bob", "mountpoints": []}), 400),
                 (json.dumps({"username": self.USER, "mountpoints": "Docs"}), 400),
                 (json.dumps({"username": self.USER, "mountpoints": [1]}), 400))
        for listing, expect in cases:
            with self.subTest(listing=listing):
                status, _, body = await self.request("GET", url, headers=self.headers(listing))
                self.assertEqual(status, expect, body)
        # No token, but credentials: other task requests still need the token.
        status, _, _ = await self.request("GET", url, headers=self.headers(good), auth=False)
        self.assertEqual(status, 401)
        status, _, _ = await self.request("GET", f"/opin/tasks/{self.USER}/getTasks", headers=self.headers())
        self.assertEqual(status, 403)

    async def test_store_stats_keeps_the_decoded_json_and_completes_the_task(self):
        await self.admin("PUT", f"/admin/accounts/{self.USER}/client-tasks", {"tasks": ["DEVICE_CHECK"]})
        url = f"/opin/tasks/{self.USER}/DEVICE_CHECK/storeTaskStats"
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        status, _, _ = await self.request("POST", url, headers=form, data=b"stats=" + quote("{no").encode())
        self.assertEqual(status, 400)
        status, _, _ = await self.request("POST", url, headers=form, data=b"other=1")
        self.assertEqual(status, 400)
        stats = json.dumps({"username": self.USER, "mountpoints": [{"Name": "a&b=c+d%e", "Stats": {"total": "1"}}]})
        status, _, body = await self.request("POST", url, headers=form, data=b"stats=" + quote(stats).encode())
        self.assertEqual(status, 200, body)
        account = await self.admin("GET", f"/admin/accounts/{self.USER}")
        self.assertEqual(account["client_tasks"], [])
        self.assertEqual(account["task_stats"][-1]["stats"], stats)

    async def test_file_list_streams_every_file_with_its_deleted_mark(self):
        files = [{"device": "LAPTOP", "mountpoint": "Docs", "path": "letters/a & b.txt", "content": "hello"},
                 {"device": "LAPTOP", "mountpoint": "Docs", "path": "gone.txt", "content": "x", "deleted": True}]
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})
        await self.admin("POST", f"/admin/devicecheck/{self.USER}/generate",
                         {"device": "LAPTOP", "mountpoint": "Docs", "count": 5000, "prefix": "g"})
        root, _ = await self.get_xml(f"/opin/devicecheck/{self.USER}/getMountPointFileList/LAPTOP/Docs",
                                     headers=self.headers())
        records = {f.findtext("path"): (f.get("deleted"), f.findtext("size"), f.findtext("md5"))
                   for f in root.iter("File")}
        self.assertEqual(len(records), 5002)
        self.assertEqual(records["/anna/LAPTOP/Docs/letters/a & b.txt"],
                         ("0", "5", "5d41402abc4b2a76b9719d911017c592"))
        self.assertEqual(records["/anna/LAPTOP/Docs/gone.txt"][0], "1")
        self.assertIn("/anna/LAPTOP/Docs/g4999", records)
        status, _, _ = await self.request("GET", f"/opin/devicecheck/{self.USER}/getMountPointFileList/LAPTOP/None",
                                          headers=self.headers())
        self.assertEqual(status, 404)


if __name__ == "__main__":
    unittest.main()
