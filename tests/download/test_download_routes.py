"""The local service's file content route (GET <file path>?mode=bin) against the real program
over TLS: revisions, ranges and their edges, the ignore-range fault, and no compression."""

import hashlib
import unittest

from lshelper import ServiceTestCase

CONTENT = bytes(range(256)) * 20  # 5120 bytes
NEWER = b"the second revision"


class DownloadRouteTest(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        files = [{"device": "PC", "mountpoint": "Docs", "path": "a b/f+1.bin", "content_b64": _b64(CONTENT)},
                 {"device": "PC", "mountpoint": "Docs", "path": "a b/f+1.bin", "content_b64": _b64(NEWER)},
                 {"device": "PC", "mountpoint": "Docs", "path": "lost.bin", "size": 5, "md5": "0" * 32}]
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})
        self.url = f"/pfs/{self.USER}/PC/Docs/a%20b/f%2B1.bin?mode=bin"

    async def test_revisions(self):
        cases = [("", 200, NEWER), ("&revision=1", 200, CONTENT), ("&revision=2", 200, NEWER),
                 ("&revision=0", 404, None), ("&revision=9", 404, None)]
        for query, status, body in cases:
            got_status, headers, got = await self.request("GET", self.url + query)
            self.assertEqual(got_status, status, query)
            if body is not None:
                self.assertEqual(got, body, query)
                self.assertEqual(headers["Content-Length"], str(len(body)))
        self.assertEqual((await self.request("GET", f"/pfs/{self.USER}/PC/Docs/none.bin?mode=bin"))[0], 404)

    async def test_ranges(self):
        size = len(CONTENT)
        cases = [  # header, status, first byte, end (exclusive), Content-Range
            ("bytes=1000-5000", 206, 1000, 5001, f"bytes 1000-5000/{size}"),
            (f"bytes=1000-{size}", 206, 1000, size, f"bytes 1000-{size - 1}/{size}"),
            (f"bytes=1000-{size * 4}", 206, 1000, size, f"bytes 1000-{size - 1}/{size}"),
            ("bytes=5000-", 206, 5000, size, f"bytes 5000-{size - 1}/{size}"),
            (f"bytes={size}-{size + 10}", 416, None, None, f"bytes */{size}"),
        ]
        for header, status, start, end, content_range in cases:
            got_status, headers, body = await self.request("GET", self.url + "&revision=1",
                                                           headers={"Range": header})
            self.assertEqual((got_status, headers.get("Content-Range")), (status, content_range), header)
            if start is not None:
                self.assertEqual(body, CONTENT[start:end], header)
                self.assertEqual(headers["Content-Length"], str(end - start))

    async def test_ignore_range_fault_sends_the_whole_file(self):
        await self.admin("POST", "/admin/faults", {"kind": "ignore-range", "times": 1})
        status, headers, body = await self.request("GET", self.url + "&revision=1", headers={"Range": "bytes=10-20"})
        self.assertEqual((status, body, "Content-Range" in headers), (200, CONTENT, False))
        status, _, body = await self.request("GET", self.url + "&revision=1", headers={"Range": "bytes=10-20"})
        self.assertEqual((status, body), (206, CONTENT[10:21]))

    async def test_never_compressed(self):
        for encoding in ("none", "gzip, deflate"):
            _, headers, body = await self.request("GET", self.url + "&revision=1",
                                                  headers={"Accept-Encoding": encoding})
            self.assertNotIn("Content-Encoding", headers)
            self.assertEqual(hashlib.md5(body).hexdigest(), hashlib.md5(CONTENT).hexdigest())

    async def test_content_the_service_lost_is_a_physical_file_error(self):
        status, _, body = await self.request("GET", f"/pfs/{self.USER}/PC/Docs/lost.bin?mode=bin")
        self.assertEqual(status, 500)
        self.assertIn(b"Physical file not found on DFS", body)

    async def test_credentials_are_checked(self):
        status, _, _ = await self.request("GET", self.url, auth={"Authorization": "Basic eDp5"})
        self.assertEqual(status, 401)


def _b64(data):
    import base64
    return base64.b64encode(data).decode("ascii")


if __name__ == "__main__":
    unittest.main()
