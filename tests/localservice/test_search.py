"""The search of an account's files by name: matches over every device and backup
folder, the reply's elements, order and paging, refused parameters, faults and the
record."""

import unittest

from lshelper import ServiceTestCase


class SearchTestCase(ServiceTestCase):
    async def seed(self, files):
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": files})

    async def search(self, query, expect=200):
        root, _ = await self.get_xml(f"/pfs/{self.USER}?{query}", expect=expect)
        return root


class SearchRepliesTest(SearchTestCase):
    async def test_matches_over_devices_and_folders_ignoring_case(self):
        await self.seed([
            {"device": "PC", "mountpoint": "Docs", "path": "Report.txt", "content": "one", "mime": "text/plain"},
            {"device": "PC", "mountpoint": "Docs", "path": "Report.txt", "content": "one, again"},
            {"device": "PC", "mountpoint": "Docs", "path": "2014/old report.pdf", "content": "two"},
            {"device": "Laptop", "mountpoint": "Home", "path": "a/b/REPORTING.odt", "content": "three"},
            {"device": "Laptop", "mountpoint": "Home", "path": "gone report.txt", "content": "x", "deleted": True},
            {"device": "PC", "mountpoint": "Docs", "path": "notes.txt", "content": "not found"},
            {"device": "PC", "mountpoint": "Docs", "path": "Ärger.txt", "content": "non-ASCII"},
        ])
        await self.admin("POST", f"/admin/accounts/{self.USER}/public-links",
                         {"device": "PC", "mountpoint": "Docs", "path": "Report.txt", "public_id": "Ab12_x"})
        root = await self.search("search=rEpOrT&first=0&max=100&asc=true")
        self.assertEqual(root.tag, "files")
        files = list(root)
        self.assertEqual([f.get("name") for f in files],
                         ["gone report.txt", "old report.pdf", "Report.txt", "REPORTING.odt"])
        by_name = {f.get("name"): f for f in files}
        # path is the folder that holds the file: the client appends the name itself.
        self.assertEqual({n: (f.findtext("path"), f.findtext("abspath")) for n, f in by_name.items()}, {
            "gone report.txt": ("/anna/Laptop/Home", "/anna/Laptop/Home"),
            "old report.pdf": ("/anna/PC/Docs/2014", "/anna/PC/Docs/2014"),
            "Report.txt": ("/anna/PC/Docs", "/anna/PC/Docs"),
            "REPORTING.odt": ("/anna/Laptop/Home/a/b", "/anna/Laptop/Home/a/b"),
        })
        self.assertEqual({n: f.get("deleted") for n, f in by_name.items()},
                         {"gone report.txt": "true", "old report.pdf": None, "Report.txt": None,
                          "REPORTING.odt": None})
        self.assertEqual({n: f.findtext("publicURI") for n, f in by_name.items() if f.find("publicURI") is not None},
                         {"Report.txt": "Ab12_x"})
        report = by_name["Report.txt"]
        self.assertEqual(report.findtext("currentRevision/number"), "2")
        self.assertEqual(report.findtext("currentRevision/size"), str(len("one, again")))
        self.assertEqual(report.findtext("currentRevision/state"), "COMPLETED")
        self.assertEqual([f.get("name") for f in await self.search("search=%C3%A4&first=0&max=5")], ["Ärger.txt"])

    async def test_order_and_pages(self):
        await self.seed([{"device": "PC", "mountpoint": "Docs", "path": f"r/report-{i:03}.txt", "content": str(i)}
                         for i in range(1, 26)])
        names = lambda root: [f.get("name") for f in root]
        self.assertEqual(names(await self.search("search=report&first=0&max=10&asc=true")),
                         [f"report-{i:03}.txt" for i in range(1, 11)])
        self.assertEqual(names(await self.search("search=report&first=20&max=10&asc=true")),
                         [f"report-{i:03}.txt" for i in range(21, 26)])
        self.assertEqual(names(await self.search("search=report&first=0&max=3&asc=false")),
                         ["report-025.txt", "report-024.txt", "report-023.txt"])
        self.assertEqual(names(await self.search("search=report&first=25&max=1000")), [])
        self.assertEqual(names(await self.search("search=nothing&first=0&max=100")), [])

    async def test_refused_parameters(self):
        cases = {
            "missing first": "search=a&max=100",
            "missing max": "search=a&first=0",
            "max zero": "search=a&first=0&max=0",
            "max above a thousand": "search=a&first=0&max=1001",
            "negative first": "search=a&first=-1&max=10",
            "first not a number": "search=a&first=x&max=10",
            "max with a sign": "search=a&first=0&max=%2B5",
            "asc neither": "search=a&first=0&max=10&asc=yes",
        }
        for case, query in cases.items():
            with self.subTest(case):
                root = await self.search(query, expect=400)
                self.assertEqual(root.findtext("code"), "400")
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}?search=a&first=0&max=10", auth=False)
        self.assertEqual(status, 401)
        await self.admin("POST", "/admin/accounts", {"user": "bert", "password": "other"})
        status, _, _ = await self.request("GET", "/pfs/bert?search=a&first=0&max=10")
        self.assertEqual(status, 403)

    async def test_recorded_and_faults_apply(self):
        await self.seed([{"device": "PC", "mountpoint": "Docs", "path": "a b.txt", "content": "x"}])
        await self.admin("POST", "/admin/faults", {"kind": "status", "path": f"/pfs/{self.USER}", "status": 500,
                                                   "query": {"search": "a b"}, "times": 1})
        await self.search("search=a%20b&first=0&max=100&asc=true", expect=500)
        self.assertEqual([f.get("name") for f in await self.search("search=a%20b&first=0&max=100&asc=true")],
                         ["a b.txt"])
        entries = await self.recorded(f"/pfs/{self.USER}")
        self.assertEqual([(e["raw_query"], e["status"]) for e in entries],
                         [("search=a%20b&first=0&max=100&asc=true", 500), ("search=a%20b&first=0&max=100&asc=true", 200)])
        # Without a search item the user's root is the account, as before.
        root, _ = await self.get_xml(f"/pfs/{self.USER}")
        self.assertEqual(root.tag, "user")


if __name__ == "__main__":
    unittest.main()
