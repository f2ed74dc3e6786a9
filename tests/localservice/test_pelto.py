"""The listings under the sync device "Pelto": Latest (newest uploads first, capped by max),
Links (files with a public link), Trash (deleted folders and files) and archive (empty);
their refusals, and the record."""

import unittest

from lshelper import ServiceTestCase


class PeltoListingsTest(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        # Uploaded one after another: b.txt last, and a.txt again after c.txt.
        for path in ("a.txt", "docs/c.txt", "a.txt", "b.txt"):
            await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                             {"device": "PC", "mountpoint": "Photos", "path": path, "content": path})
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": [
            {"device": "PC", "mountpoint": "Photos", "path": "gone.txt", "content": "x", "deleted": True},
            {"device": "PC", "mountpoint": "Photos", "path": "old/inner/x.txt", "content": "x", "deleted": True},
            {"device": "PC", "mountpoint": "Old", "path": "e.txt", "content": "e"},
        ]})
        # A folder deleted with what it holds, and a whole backup folder.
        await self.request("POST", f"/pfs/{self.USER}/PC/Old?dl=true")
        for folder in ("old", "old/inner"):
            await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                             {"device": "PC", "mountpoint": "Photos", "path": folder, "folder": True, "deleted": True})

    async def listing(self, name, query="", expect=200):
        root, _ = await self.get_xml(f"/pfs/{self.USER}/Pelto/{name}{query}", expect=expect)
        return root

    @staticmethod
    def files(root):
        return [(f.get("name"), f.findtext("abspath"), f.get("deleted")) for f in root.find("files")]

    # Faults caught: Latest in name order instead of upload order, the cap ignored, deleted
    # files listed as recent, files without the folder they are in (the browser cannot
    # open their revisions), a listing the client's folder reader cannot take.
    async def test_latest_lists_newest_uploads_first_up_to_max(self):
        root = await self.listing("Latest", "?web=true&sort=updated&max=3")
        self.assertEqual(root.tag, "folder")
        self.assertEqual(root.get("name"), "Latest")
        self.assertEqual(self.files(root), [("b.txt", "/anna/PC/Photos", None), ("a.txt", "/anna/PC/Photos", None),
                                            ("c.txt", "/anna/PC/Photos/docs", None)])
        first = root.find("files")[0]
        self.assertEqual(first.findtext("path"), "/anna/PC/Photos/b.txt")
        self.assertEqual(first.findtext("currentRevision/number"), "1")
        everything = await self.listing("Latest", "?web=true&sort=updated&max=1000")
        self.assertEqual([n for n, _, _ in self.files(everything)], ["b.txt", "a.txt", "c.txt"])

    async def test_latest_refuses_other_queries(self):
        for query in ("", "?web=true&sort=updated", "?web=true&sort=updated&max=0",
                      "?web=true&sort=updated&max=1001", "?web=true&sort=updated&max=x",
                      "?web=false&sort=updated&max=5", "?web=true&sort=name&max=5"):
            with self.subTest(query=query):
                await self.listing("Latest", query, expect=400)

    # Faults caught: links of deleted files offered, a link the listing does not carry.
    async def test_links_lists_the_shared_live_files(self):
        shared, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Photos/b.txt?mode=enableShare")
        public_id = shared.findtext("publicURI")
        root = await self.listing("Links")
        self.assertEqual(self.files(root), [("b.txt", "/anna/PC/Photos", None)])
        self.assertEqual(root.find("files")[0].findtext("publicURI"), public_id)
        await self.get_xml(f"/pfs/{self.USER}/PC/Photos/b.txt?mode=disableShare")
        self.assertEqual(self.files(await self.listing("Links")), [])

    # Faults caught: deleted files missing from the Trash, a deleted folder's inner folders
    # listed beside it, live files shown as deleted.
    async def test_trash_lists_deleted_folders_and_files(self):
        root = await self.listing("Trash")
        self.assertEqual([f.get("name") for f in root.find("folders")], ["old"])
        self.assertEqual(sorted(self.files(root)), [
            ("e.txt", "/anna/PC/Old", "true"), ("gone.txt", "/anna/PC/Photos", "true"),
            ("x.txt", "/anna/PC/Photos/old/inner", "true")])

    async def test_archive_is_empty_and_nothing_lies_below_the_listings(self):
        root = await self.listing("archive")
        self.assertEqual((root.get("name"), len(root.find("folders")), len(root.find("files"))), ("archive", 0, 0))
        await self.listing("Latest/x", "?web=true&sort=updated&max=5", expect=404)
        await self.listing("Links/b.txt", expect=404)

    # Faults caught: another account's files readable, requests that bypass the record or
    # the fault middleware (the client's failure paths could not be tested).
    async def test_listings_are_authenticated_recorded_and_take_faults(self):
        await self.admin("POST", "/admin/accounts", {"user": "bob", "password": "pw"})
        status, _, _ = await self.request("GET", "/pfs/bob/Pelto/Links")
        self.assertEqual(status, 403)
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}/Pelto/Links", auth=False)
        self.assertEqual(status, 401)
        await self.admin("POST", "/admin/faults", {"kind": "status", "path": f"/pfs/{self.USER}/Pelto/*",
                                                   "status": 500, "times": 1})
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}/Pelto/Trash")
        self.assertEqual(status, 500)
        await self.listing("Trash")
        self.assertEqual([e["status"] for e in await self.recorded(f"/pfs/{self.USER}/Pelto/Trash")], [500, 200])


if __name__ == "__main__":
    unittest.main()
