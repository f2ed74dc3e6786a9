"""Public links of files: mode=enableShare and mode=disableShare, the links in the listings,
the file's reply and the search afterwards, refused paths, faults and the record."""

import re
import unittest

from lshelper import ServiceTestCase

PUBLIC_ID = re.compile(r"^[A-Za-z0-9_-]{10}$")


class ShareTestCase(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": [
            {"device": "PC", "mountpoint": "Photos", "path": "a.jpg", "content": "one", "mime": "image/jpeg"},
            {"device": "PC", "mountpoint": "Photos", "path": "a.jpg", "content": "one, again", "mime": "image/jpeg"},
            {"device": "PC", "mountpoint": "Photos", "path": "b.jpg", "content": "two", "mime": "image/jpeg"},
            {"device": "PC", "mountpoint": "Photos", "path": "2014/c d.jpg", "content": "three"},
            {"device": "PC", "mountpoint": "Photos", "path": "gone.jpg", "content": "x", "deleted": True},
            {"device": "PC", "mountpoint": "Old", "path": "e.txt", "content": "e"},
        ]})
        await self.request("POST", f"/pfs/{self.USER}/PC/Old?dl=true")

    async def share(self, path, mode="enableShare", expect=200):
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/{path}?mode={mode}", expect=expect)
        return root

    async def links(self, folder):
        """{name: public id} of the files of a folder listing that carry a link."""
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/{folder}")
        return {f.get("name"): f.findtext("publicURI") for f in root.find("files") if f.find("publicURI") is not None}


class ShareRepliesTest(ShareTestCase):
    # Faults caught: a new id per call (a link the user copied stops working), a link only
    # the share reply knows of, one id for two files.
    async def test_enabled_link_is_kept_and_listed(self):
        reply = await self.share("Photos/a.jpg")
        self.assertEqual(reply.tag, "file")
        self.assertEqual(reply.get("name"), "a.jpg")
        self.assertEqual(reply.findtext("path"), "/anna/PC/Photos/a.jpg")
        self.assertEqual(reply.findtext("currentRevision/number"), "2")
        self.assertEqual([r.findtext("number") for r in reply.find("revisions")], ["1"])
        public_id = reply.findtext("publicURI")
        self.assertRegex(public_id, PUBLIC_ID)
        self.assertEqual((await self.share("Photos/a.jpg")).findtext("publicURI"), public_id)

        self.assertEqual(await self.links("Photos"), {"a.jpg": public_id})
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC/Photos/a.jpg")
        self.assertEqual(root.findtext("publicURI"), public_id)
        found, _ = await self.get_xml(f"/pfs/{self.USER}?search=jpg&first=0&max=100&asc=true")
        self.assertEqual({f.get("name"): f.findtext("publicURI") for f in found},
                         {"a.jpg": public_id, "b.jpg": None, "c d.jpg": None, "gone.jpg": None})

        nested = (await self.share("Photos/2014/c%20d.jpg")).findtext("publicURI")
        self.assertRegex(nested, PUBLIC_ID)
        self.assertNotEqual(nested, public_id)
        self.assertEqual(await self.links("Photos/2014"), {"c d.jpg": nested})
        self.assertEqual(await self.links("Photos"), {"a.jpg": public_id})

    # Fault caught: a dropped link still listed, or a new share answering the old id.
    async def test_disabled_link_is_gone(self):
        public_id = (await self.share("Photos/b.jpg")).findtext("publicURI")
        reply = await self.share("Photos/b.jpg", "disableShare")
        self.assertEqual(reply.get("name"), "b.jpg")
        self.assertIsNone(reply.find("publicURI"))
        self.assertEqual(await self.links("Photos"), {})
        # Dropping a link that is not there answers the file as it is.
        self.assertIsNone((await self.share("Photos/b.jpg", "disableShare")).find("publicURI"))
        again = (await self.share("Photos/b.jpg")).findtext("publicURI")
        self.assertRegex(again, PUBLIC_ID)
        self.assertNotEqual(again, public_id)

    async def test_refused_paths(self):
        cases = {
            "a backup folder": ("Photos", 400),
            "a folder": ("Photos/2014", 400),
            "an unknown file": ("Photos/none.jpg", 404),
            "an unknown backup folder": ("Nothing/a.jpg", 404),
            "a deleted file": ("Photos/gone.jpg", 404),
            "a file of a deleted backup folder": ("Old/e.txt", 404),
        }
        for case, (path, status) in cases.items():
            for mode in ("enableShare", "disableShare"):
                with self.subTest(case, mode=mode):
                    root = await self.share(path, mode, expect=status)
                    self.assertEqual(root.findtext("code"), str(status))
        for path in (f"/pfs/{self.USER}", f"/pfs/{self.USER}/PC"):
            with self.subTest(path):
                status, _, _ = await self.request("GET", path + "?mode=enableShare")
                self.assertEqual(status, 400)
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}/PC/Photos/a.jpg?mode=enableShare", auth=False)
        self.assertEqual(status, 401)
        await self.admin("POST", "/admin/accounts", {"user": "bert", "password": "other"})
        status, _, _ = await self.request("GET", "/pfs/bert/PC/Photos/a.jpg?mode=enableShare")
        self.assertEqual(status, 403)
        self.assertEqual(await self.links("Photos"), {})

    # Fault caught: a share the service failed (500) that still made a link.
    async def test_recorded_and_faults_apply(self):
        path = f"/pfs/{self.USER}/PC/Photos/a.jpg"
        await self.admin("POST", "/admin/faults", {"kind": "status", "path": path, "status": 500,
                                                   "query": {"mode": "enableShare"}, "times": 1})
        await self.share("Photos/a.jpg", expect=500)
        self.assertEqual(await self.links("Photos"), {})
        public_id = (await self.share("Photos/a.jpg")).findtext("publicURI")
        self.assertEqual(await self.links("Photos"), {"a.jpg": public_id})
        entries = await self.recorded(path)
        self.assertEqual([(e["raw_query"], e["status"]) for e in entries],
                         [("mode=enableShare", 500), ("mode=enableShare", 200)])


if __name__ == "__main__":
    unittest.main()
