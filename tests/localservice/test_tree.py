"""Backup folders, folders and files: the listing replies, the three listing modes,
the deletion of a backup folder, and bad paths."""

import hashlib
import io
import re
import time
import unittest
import xml.etree.ElementTree as ET

import clientreaders
from lshelper import ServiceTestCase

TIME = re.compile(r"^\d{4}-\d\d-\d\d-T\d\d:\d\d:\d\dZ$")
T0 = 1402995352  # 2014-06-17 08:55:52 UTC


def revision_fields(el):
    return {c.tag: c.text for c in el}


class TreeTestCase(ServiceTestCase):
    async def seed(self, files):
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})

    async def seed_docs(self):
        await self.seed([
            {"device": "PC", "mountpoint": "Docs", "path": "a.txt", "content": "first", "mime": "text/plain",
             "created": T0, "modified": T0 + 1},
            {"device": "PC", "mountpoint": "Docs", "path": "a.txt", "content": "second version"},
            {"device": "PC", "mountpoint": "Docs", "path": "gone.txt", "content": "x", "deleted": True},
            {"device": "PC", "mountpoint": "Docs", "path": "sub/b.txt", "size": 7, "md5": "0" * 32,
             "state": "INCOMPLETE"},
            {"device": "PC", "mountpoint": "Docs", "path": "sub/deep/c.txt", "size": 3, "md5": "1" * 32,
             "state": "CORRUPT"},
            {"device": "PC", "mountpoint": "Docs", "path": "old", "folder": True, "deleted": True},
        ])


class ListingRepliesTest(TreeTestCase):
    async def test_backup_folder_reply(self):
        await self.seed_docs()
        root, text = await self.get_xml(f"/pfs/{self.USER}/PC/Docs")
        self.assertEqual(root.tag, "mountPoint")
        self.assertEqual([root.findtext("name"), root.findtext("device"), root.findtext("user")], ["Docs", "PC", "anna"])
        self.assertIsNone(root.find("deleted"))
        self.assertEqual([f.get("name") for f in root.find("folders")], ["sub"])  # deleted folders left out
        files = {f.get("name"): f for f in root.find("files")}
        self.assertEqual(set(files), {"a.txt", "gone.txt"})
        self.assertEqual(files["gone.txt"].get("deleted"), "true")
        self.assertIsNone(files["a.txt"].get("deleted"))
        a = files["a.txt"]
        self.assertEqual(a.findtext("abspath"), "/anna/PC/Docs")
        current = revision_fields(a.find("currentRevision"))
        self.assertEqual(current["number"], "2")
        self.assertEqual(current["state"], "COMPLETED")
        self.assertEqual(current["size"], str(len("second version")))
        self.assertEqual(list(current)[-1], "updated")  # the revision reader stops at </updated>
        for key in ("created", "modified", "updated"):
            self.assertRegex(current[key], TIME)
        # Readers skip one token after <files> and <folders>: white space must follow them.
        self.assertRegex(text, r"<files>\n")
        self.assertRegex(text, r"<folders>\n")

    async def test_folder_and_file_replies(self):
        await self.seed_docs()
        root, text = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/sub")
        self.assertEqual((root.tag, root.get("name")), ("folder", "sub"))
        self.assertEqual([f.get("name") for f in root.find("folders")], ["deep"])
        self.assertEqual([f.get("name") for f in root.find("files")], ["b.txt"])
        self.assertLess(text.index("<folders>"), text.index("<files>"))  # the reader stops at </files>
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/a.txt")
        self.assertEqual(root.tag, "file")
        self.assertTrue(root.get("uuid"))
        self.assertRegex(root.get("time"), TIME)
        self.assertEqual(root.findtext("currentRevision/number"), "2")
        self.assertEqual(root.findtext("latestRevision/number"), "2")
        older = root.find("revisions")
        self.assertEqual([r.findtext("number") for r in older], ["1"])
        first = revision_fields(older[0])
        self.assertEqual(first["created"], "2014-06-17-T08:55:52Z")
        self.assertEqual(first["modified"], "2014-06-17-T08:55:53Z")
        self.assertEqual(first["mime"], "text/plain")

    async def test_unknown_paths(self):
        await self.seed_docs()
        for path in ("/pfs/anna/Nope", "/pfs/anna/PC/Nope", "/pfs/anna/PC/Docs/nope.txt", "/pfs/anna/PC/Docs/sub/x/y"):
            with self.subTest(path=path):
                status, _, body = await self.request("GET", path)
                self.assertEqual(status, 404)
                # Task readers and file-request readers meet on these paths: both must read it.
                valid, text = clientreaders.task_error(body)
                self.assertTrue(valid)
                self.assertRegex(text, r"^404 - \w+NotFound - ")
                valid, text = clientreaders.server_error(body)
                self.assertTrue(valid)
                self.assertRegex(text, r"^ERROR 404 : .+ host localservice$")


class SyncListingTest(TreeTestCase):
    async def test_flat_folders_with_counts(self):
        await self.seed_docs()
        status, headers, body = await self.request("GET", f"/pfs/{self.USER}/PC/Docs?mode=list")
        self.assertEqual(status, 200)
        root = ET.fromstring(body)
        folders = root.findall("folder")
        # Each folder names the path that holds it; the client adds the folder's name.
        paths = [(f.findtext("path") + "/" + f.get("name"), f.get("deleted")) for f in folders]
        self.assertEqual(paths, [("/anna/PC/Docs", None), ("/anna/PC/Docs/old", "true"),
                                 ("/anna/PC/Docs/sub", None), ("/anna/PC/Docs/sub/deep", None)])
        self.assertEqual(headers["path_list_total_folders"], str(len(folders)))
        files = {f.get("name"): (folder.findtext("path") + "/" + folder.get("name"), f)
                 for folder in folders for f in folder.iter("file")}
        self.assertEqual(headers["path_list_total_files"], str(len(files)))
        self.assertEqual(files["c.txt"][0], "/anna/PC/Docs/sub/deep")
        self.assertEqual(files["gone.txt"][1].get("deleted"), "true")
        self.assertEqual(files["b.txt"][1].findtext("currentRevision/state"), "INCOMPLETE")
        # No folder element is nested in another: the client keeps one current folder.
        self.assertFalse(any(f.find(".//folder") is not None for f in folders))
        self.assertEqual(headers.get("Transfer-Encoding"), "chunked")
        # Read the way the client reads it: paths, relative paths and counts agree.
        got, announced, n = clientreaders.sync_listing(body, "/anna/PC/Docs")
        self.assertEqual(announced, ["/anna/PC/Docs", "/anna/PC/Docs/sub", "/anna/PC/Docs/sub/deep"])
        self.assertEqual([(f["relative"], f["state"], f["number"]) for f in got],
                         [("/a.txt", "COMPLETED", 2), ("/sub/b.txt", "INCOMPLETE", 1),
                          ("/sub/deep/c.txt", "CORRUPT", 1)])
        self.assertEqual(got[0]["size"], len("second version"))
        self.assertEqual(got[0]["md5"], hashlib.md5(b"second version").hexdigest())
        self.assertEqual((n["files_seen"], n["folders_seen"], n["deleted_files"], n["deleted_folders"]),
                         (int(headers["path_list_total_files"]), int(headers["path_list_total_folders"]), 1, 1))

    async def test_subfolder_and_sync_device(self):
        await self.seed_docs()
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/sub?mode=list")
        self.assertEqual([f.findtext("path") + "/" + f.get("name") for f in root.findall("folder")],
                         ["/anna/PC/Docs/sub", "/anna/PC/Docs/sub/deep"])
        root, _ = await self.get_xml(f"/pfs/{self.USER}/Pelto/Sync?mode=list")
        self.assertEqual([(f.findtext("path"), f.get("name")) for f in root.findall("folder")], [("/anna/Pelto", "Sync")])

    async def test_large_listing_streams(self):
        count = 100_000
        files = [{"device": "Pelto", "mountpoint": "Sync", "path": f"d{i // 1000}/f{i}.bin", "size": i,
                  "md5": f"{i:032x}"} for i in range(count)]
        started = time.monotonic()
        await self.seed(files)
        seeded = time.monotonic()
        first_byte = None
        size = 0
        async with self.session.get(f"{self.svc.base}/{self.USER}/Pelto/Sync?mode=list", headers=self.auth()) as resp:
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.headers["path_list_total_files"], str(count))
            self.assertEqual(resp.headers["path_list_total_folders"], "101")
            async for chunk in resp.content.iter_any():
                first_byte = first_byte or time.monotonic()
                size += len(chunk)
                text_tail = chunk
        done = time.monotonic()
        self.assertTrue(text_tail.rstrip().endswith(b"</listing>"))
        self.assertGreater(size, count * 100)
        # The first bytes arrive long before the whole listing has been made.
        self.assertLess(first_byte - seeded, (done - seeded) / 2)
        self.assertLess(done - started, 120)
        print(f"\n100k: seeded in {seeded - started:.1f}s, listed {size} bytes in {done - seeded:.1f}s",
              flush=True)


class ChangelogAndIncompleteTest(TreeTestCase):
    async def test_changelog(self):
        await self.seed_docs()
        root, text = await self.get_xml(f"/pfs/{self.USER}/PC/Docs/sub?mode=changelog")
        self.assertEqual(root.tag, "changelog")
        first = root[0]
        self.assertEqual((first.tag, first.text), ("basepath", "/anna/PC/Docs/sub"))
        files = [(f.get("name"), f.findtext("abspath")) for f in root.iter("file")]
        self.assertEqual(files, [("b.txt", "/anna/PC/Docs/sub"), ("c.txt", "/anna/PC/Docs/sub/deep")])
        rev = [c.tag for c in root.find("file/currentRevision")]
        # The change-log reader finishes a record at its md5: everything it needs comes before.
        self.assertLess(max(rev.index(t) for t in ("number", "state", "size", "created", "modified")), rev.index("md5"))
        records = clientreaders.changelog(text, self.USER)
        self.assertEqual([(r["relative"], r["remote"], r["state"]) for r in records],
                         [("/sub/b.txt", "/anna/PC/Docs/sub/b.txt", "INCOMPLETE"),
                          ("/sub/deep/c.txt", "/anna/PC/Docs/sub/deep/c.txt", "CORRUPT")])
        root, text = await self.get_xml(f"/pfs/{self.USER}/PC/Docs?mode=changelog")
        self.assertEqual(root.find("file[@name='gone.txt']").get("deleted"), "true")
        records = {r["name"]: r for r in clientreaders.changelog(text, self.USER)}
        self.assertEqual(records["a.txt"]["relative"], "/Docs/a.txt")
        self.assertEqual(records["a.txt"]["number"], 2)
        self.assertTrue(records["gone.txt"]["deleted"])
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC?mode=changelog")
        self.assertEqual(root.findtext("basepath"), "/anna/PC")
        self.assertEqual(len(root.findall("file")), 4)

    async def test_incomplete_files(self):
        await self.seed_docs()
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC?mode=ic")
        found = [(f.get("name"), f.findtext("currentRevision/state"), f.findtext("abspath")) for f in root.iter("file")]
        self.assertEqual(found, [("b.txt", "INCOMPLETE", "/anna/PC/Docs/sub"), ("c.txt", "CORRUPT", "/anna/PC/Docs/sub/deep")])
        for f in root.iter("file"):
            rev = f.find("currentRevision")
            self.assertTrue(rev.findtext("number") != "0" and rev.findtext("md5") and rev.findtext("state"))
        root, _ = await self.get_xml(f"/pfs/{self.USER}/Pelto?mode=ic")
        self.assertEqual(len(root), 0)

    async def test_mode_refusals(self):
        await self.seed_docs()
        for path, expect in (("/pfs/anna/PC/Docs?mode=thumb", 400), ("/pfs/anna/PC/Docs/a.txt?mode=list", 400)):
            with self.subTest(path=path):
                status, _, _ = await self.request("GET", path)
                self.assertEqual(status, expect)


class DeleteBackupFolderTest(TreeTestCase):
    async def post(self, path):
        return await self.request("POST", path, headers={"Content-Type": "application/octet-stream"}, data=b"")

    async def test_delete_marks_the_folder_deleted(self):
        await self.seed_docs()
        status, _, body = await self.post(f"/pfs/{self.USER}/PC/Docs?dl=true")
        self.assertEqual(status, 200)
        root = ET.fromstring(body)
        self.assertEqual((root.tag, root.findtext("name"), root.findtext("deleted")), ("mountPoint", "Docs", "true"))
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC")
        self.assertEqual(root.find("mountPoints/mountPoint").findtext("deleted"), "true")
        # Asked again (a retry): still deleted.
        status, _, body = await self.post(f"/pfs/{self.USER}/PC/Docs?dl=true")
        self.assertEqual((status, ET.fromstring(body).findtext("deleted")), (200, "true"))

    async def test_refused_deletions(self):
        await self.seed_docs()
        cases = [("/pfs/anna/PC/Nope?dl=true", 404), ("/pfs/anna/Nope/Docs?dl=true", 404),
                 ("/pfs/anna/Pelto/Sync?dl=true", 403), ("/pfs/anna/PC/Docs?dl=false", 400),
                 ("/pfs/anna/PC/Docs?mkDir=true", 400)]
        for path, expect in cases:
            with self.subTest(path=path):
                status, _, _ = await self.post(path)
                self.assertEqual(status, expect)


class BadInputTest(TreeTestCase):
    async def test_bad_paths_are_refused(self):
        await self.seed_docs()
        paths = ["/pfs/anna/PC/Docs/..", "/pfs/anna/PC/../../etc/passwd", "/pfs/anna/PC/Docs/./a.txt",
                 "/pfs/anna//PC", "/pfs/anna/PC/Docs/a%2Fb", "/pfs/anna/PC/Docs/%00", "/pfs/anna/PC/Docs/%ff",
                 "/pfs/anna/PC/Docs/%zz", "/pfs/anna/PC/Docs/%0a", "/download/..%2f..%2fservice.db",
                 "/download/../service.db", "/pfs/" + "x" * 5000]
        for path in paths:
            with self.subTest(path=path[:60]):
                status, _, body = await self.request("GET", path)
                self.assertEqual(status, 400, body[:200])
        # The service is still there.
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual(status, 200)

    async def test_unknown_routes_and_methods(self):
        cases = [("GET", "/nothing/here", 404), ("DELETE", f"/pfs/{self.USER}", 405),
                 ("PUT", f"/pfs/{self.USER}/PC/Docs", 405), ("GET", "/pfs", 404)]
        for method, path, expect in cases:
            with self.subTest(method=method, path=path):
                status, headers, _ = await self.request(method, path)
                self.assertEqual(status, expect)

    async def test_huge_form_body(self):
        status, _, _ = await self.request("POST", f"/pfs/{self.USER}/PC", data=io.BytesIO(b"cid=" + b"x" * (1 << 20)),
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 413)


if __name__ == "__main__":
    unittest.main()
