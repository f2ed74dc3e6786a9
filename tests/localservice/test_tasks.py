"""Server-assigned client tasks: task list, checksum list, re-uploads and reports."""

import hashlib
import os
import unittest
import xml.etree.ElementTree as ET

from lshelper import ServiceTestCase

CONTENT = b"content the service lost" * 100
MD5 = hashlib.md5(CONTENT).hexdigest()


class ClientTaskTest(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.tok = await self.token()

    def task_headers(self, token=None):
        return {"x-client-taskversion": "1", "x-client-device": "My%20PC", "Accept": "application/xml",
                "x-client-cid": "1234567890123456", "x-auth-token": self.tok if token is None else token}

    async def test_task_list(self):
        url = f"/opin/tasks/{self.USER}/getTasks"
        root, text = await self.get_xml(url, headers=self.task_headers())
        self.assertEqual(root.findall("clientTask"), [])
        await self.admin("PUT", f"/admin/accounts/{self.USER}/client-tasks", {"tasks": ["UPLOAD_CHECKSUMS", "DEVICE_CHECK"]})
        root, text = await self.get_xml(url, headers=self.task_headers())
        # The identifier is the element's whole text: no white space inside.
        self.assertEqual([t.text for t in root.iter("clientTask")], ["UPLOAD_CHECKSUMS", "DEVICE_CHECK"])

    async def test_token_is_required(self):
        url = f"/opin/tasks/{self.USER}/getTasks"
        await self.admin("POST", "/admin/accounts", {"user": "bob", "password": "bobpass"})
        bob_root, _ = await self.get_xml("/rest/token/bob/createToken", headers=self.auth("bob", "bobpass"))
        for token, expect in (("", 403), ("made-up", 403), (bob_root.findtext("authToken"), 403)):
            with self.subTest(token=token):
                status, _, body = await self.request("GET", url, headers=self.task_headers(token))
                self.assertEqual(status, expect)
                self.assertIn(b"<errorId>InvalidToken</errorId>", body)
        status, _, _ = await self.request("GET", url, headers=self.task_headers(), auth=False)
        self.assertEqual(status, 401)

    async def test_checksum_list(self):
        await self.admin("PUT", f"/admin/accounts/{self.USER}/reupload", {"checksums": [MD5, "f" * 32]})
        root, _ = await self.get_xml(f"/opin/tasks/{self.USER}/UPLOAD_CHECKSUMS/getInfo", headers=self.task_headers())
        self.assertEqual([c.text for c in root.iter("checksum")], [MD5, "f" * 32])
        status, _, _ = await self.request("GET", f"/opin/tasks/{self.USER}/OTHER/getInfo", headers=self.task_headers())
        self.assertEqual(status, 404)

    async def upload(self, checksum, body, size=None):
        headers = dict(self.task_headers(), **{"Content-Type": "application/octet-stream",
                                               "x-file-size": str(len(body) if size is None else size)})
        return await self.request("POST", f"/opin/reupload/{self.USER}/{checksum}", headers=headers, data=body)

    async def test_reupload_makes_the_revision_whole(self):
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"device": "PC", "mountpoint": "Docs", "path": "lost.bin", "size": len(CONTENT),
                          "md5": MD5, "state": "CORRUPT"})
        await self.admin("PUT", f"/admin/accounts/{self.USER}/reupload", {"checksums": [MD5]})
        status, _, body = await self.upload(MD5, CONTENT)
        self.assertEqual(status, 200, body)
        self.assertEqual(ET.fromstring(body).findtext("state"), "COMPLETED")
        with open(os.path.join(self.svc.data_dir, "blobs", MD5[:2], MD5), "rb") as f:
            self.assertEqual(f.read(), CONTENT)
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/lost.bin")
        self.assertEqual(root.findtext("currentRevision/state"), "COMPLETED")
        self.assertEqual((await self.admin("GET", f"/admin/accounts/{self.USER}"))["reupload"], [])
        self.assertEqual((await self.recorded(f"/opin/reupload/{self.USER}/{MD5}"))[0]["body_size"], len(CONTENT))

    async def test_refused_reuploads(self):
        await self.admin("PUT", f"/admin/accounts/{self.USER}/reupload", {"checksums": [MD5]})
        cases = [("wrong content", MD5, b"x" * len(CONTENT), None, 400, b"ChecksumMismatch"),
                 ("short body", MD5, CONTENT[:-1], len(CONTENT), 400, b"SizeMismatch"),
                 ("long body", MD5, CONTENT + b"x", len(CONTENT), 400, b"SizeMismatch"),
                 ("not asked for", "e" * 32, CONTENT, None, 404, b"NotRequested"),
                 ("not a digest", "../../x", CONTENT, None, 400, b""),
                 ("upper case", MD5.upper(), CONTENT, None, 400, b"InvalidChecksum")]
        for name, checksum, body, size, expect, error in cases:
            with self.subTest(name):
                status, _, reply = await self.upload(checksum, body, size)
                self.assertEqual(status, expect, reply)
                self.assertIn(error, reply)
        self.assertFalse(os.path.exists(os.path.join(self.svc.data_dir, "blobs", MD5[:2], MD5)))
        self.assertEqual(os.listdir(os.path.join(self.svc.data_dir, "tmp")), [])
        status, _, _ = await self.upload(MD5, CONTENT, size="12x")
        self.assertEqual(status, 400)

    async def test_report_closes_the_task(self):
        await self.admin("PUT", f"/admin/accounts/{self.USER}/client-tasks", {"tasks": ["UPLOAD_CHECKSUMS"]})
        report = "Found 2 / 3 files locally\nUploaded 2 / 2 found files 30 bytes"
        headers = dict(self.task_headers(), **{"Content-Type": "application/x-www-form-urlencoded"})
        # Sent as the client builds it: "stats=" and the text without further encoding.
        status, _, body = await self.request("POST", f"/opin/tasks/{self.USER}/UPLOAD_CHECKSUMS/storeTaskStats",
                                             headers=headers, data=("stats=" + report).encode())
        self.assertEqual(status, 200, body)
        account = await self.admin("GET", f"/admin/accounts/{self.USER}")
        self.assertEqual(account["client_tasks"], [])
        self.assertEqual([(s["task"], s["stats"]) for s in account["task_stats"]], [("UPLOAD_CHECKSUMS", report)])
        status, _, _ = await self.request("POST", f"/opin/tasks/{self.USER}/UPLOAD_CHECKSUMS/storeTaskStats",
                                          headers=headers, data=b"other=1")
        self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main()
