"""The sync folder's path requests: create and restore a folder, move a file or a
folder, and copy by hash; conflicts answer with the unique-path messages that the
client moves aside for."""

import hashlib
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote

import clientreaders
from lshelper import ServiceTestCase

SYNC = "/pfs/anna/Pelto/Sync"


def q(text):
    return quote(text, safe="")


class SyncRequestsTestCase(ServiceTestCase):
    async def seed(self, files):
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})

    async def post(self, path, query, headers=None):
        return await self.request("POST", f"{SYNC}/{path}?{query}", headers=headers, data=b"")

    async def listing(self):
        _, _, body = await self.request("GET", f"{SYNC}?mode=list")
        got, folders, _ = clientreaders.sync_listing(body, "/anna/Pelto/Sync")
        return sorted(f["relative"] for f in got), folders


class MakeFolderTest(SyncRequestsTestCase):
    async def test_create_then_again(self):
        status, _, body = await self.post("Docs/New", "mkDir=true")
        self.assertEqual(status, 201, body)
        root = ET.fromstring(body)
        self.assertEqual((root.tag, root.get("name"), root.get("deleted")), ("folder", "New", None))
        _, folders = await self.listing()
        self.assertIn("/anna/Pelto/Sync/Docs/New", folders)
        status, _, body = await self.post("Docs/New", "mkDir=true")
        self.assertEqual(status, 200)
        self.assertIsNone(ET.fromstring(body).get("deleted"))

    async def test_deleted_folder_is_reported_and_a_file_conflicts(self):
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "Old", "folder": True, "deleted": True},
                         {"device": "Pelto", "mountpoint": "Sync", "path": "b", "content": "x"}])
        status, _, body = await self.post("Old", "mkDir=true")
        self.assertEqual(status, 200)
        self.assertEqual(ET.fromstring(body).get("deleted"), "true")
        status, _, body = await self.post("b", "mkDir=true")
        self.assertEqual(status, 409)
        valid, text = clientreaders.server_error(body)
        self.assertTrue(valid)
        self.assertIn("UniquePathException", text)


class RestoreFolderTest(SyncRequestsTestCase):
    async def test_restore(self):
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "Old/a.txt", "content": "x"}])
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "Old", "folder": True, "deleted": True}])
        status, _, body = await self.post("Old", "rsDir=true")
        self.assertEqual(status, 200)
        root = ET.fromstring(body)
        self.assertEqual((root.get("deleted"), root.find("files")), (None, None))
        # A live folder has nothing to restore: the answer lists its contents.
        status, _, body = await self.post("Old", "rsDir=true")
        self.assertEqual(status, 200)
        self.assertIsNotNone(ET.fromstring(body).find("files"))
        status, _, _ = await self.post("Nope", "rsDir=true")
        self.assertEqual(status, 404)


class MoveTest(SyncRequestsTestCase):
    async def test_move_file_and_folder(self):
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "a/x.txt", "content": "x"},
                         {"device": "Pelto", "mountpoint": "Sync", "path": "a/deep/y.txt", "content": "y"}])
        status, _, body = await self.post("a/x.txt", "mv=" + q("/anna/Pelto/Sync/a/z + 1.txt"))
        self.assertEqual(status, 200, body)
        self.assertEqual(ET.fromstring(body).get("name"), "z + 1.txt")
        status, _, body = await self.post("a", "mvDir=" + q("/anna/Pelto/Sync/b"))
        self.assertEqual(status, 200, body)
        files, folders = await self.listing()
        self.assertEqual(files, ["/b/deep/y.txt", "/b/z + 1.txt"])
        self.assertIn("/anna/Pelto/Sync/b/deep", folders)

    async def test_conflicts_and_refusals(self):
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "c.txt", "content": "1"},
                         {"device": "Pelto", "mountpoint": "Sync", "path": "c (1).txt", "content": "2"},
                         {"device": "Pelto", "mountpoint": "Sync", "path": "d/e.txt", "content": "3"}])
        status, _, body = await self.post("c.txt", "mv=" + q("/anna/Pelto/Sync/c (1).txt"))
        self.assertEqual(status, 409)
        self.assertIn("UniqueFileException", clientreaders.server_error(body)[1])
        status, _, body = await self.post("d", "mvDir=" + q("/anna/Pelto/Sync/c.txt"))
        self.assertEqual(status, 409)
        self.assertIn("UniquePathException", clientreaders.server_error(body)[1])
        for query, expect in (("mv=" + q("/anna/PC/Docs/c.txt"), 400), ("mv=" + q("/anna/Pelto/Sync/../x"), 400)):
            with self.subTest(query=query):
                status, _, _ = await self.post("c.txt", query)
                self.assertEqual(status, expect)
        status, _, _ = await self.post("d", "mvDir=" + q("/anna/Pelto/Sync/d/inner"))
        self.assertEqual(status, 400)
        status, _, _ = await self.post("nope.txt", "mv=" + q("/anna/Pelto/Sync/n.txt"))
        self.assertEqual(status, 404)
        # A file moves out of a folder's way with mvDir.
        status, _, _ = await self.post("c.txt", "mvDir=" + q("/anna/Pelto/Sync/moved.txt"))
        self.assertEqual(status, 200)


class CopyByHashTest(SyncRequestsTestCase):
    async def test_known_and_unknown_content(self):
        await self.seed([{"device": "Pelto", "mountpoint": "Sync", "path": "src.txt", "content": "hello"}])
        md5 = hashlib.md5(b"hello").hexdigest()
        headers = {"PMd5": md5, "PSize": "5", "PCreated": "2014-03-01T12:30:00+00:00",
                   "PModified": "2014-03-01T12:31:00+00:00"}
        status, _, body = await self.post("copy.txt", "cphash=" + md5, headers)
        self.assertEqual(status, 200, body)
        root = ET.fromstring(body)
        self.assertEqual(root.findtext("currentRevision/state"), "COMPLETED")
        self.assertEqual(root.findtext("currentRevision/modified"), "2014-03-01-T12:31:00Z")
        status, _, _ = await self.post("other.txt", "cphash=" + "0" * 32)
        self.assertEqual(status, 404)
        status, _, _ = await self.post("bad.txt", "cphash=" + md5, {"PSize": "6"})
        self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main()
