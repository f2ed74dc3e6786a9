"""The names the service refuses: a backslash always, and in Windows-names mode the
characters and device names a Windows file system cannot store, in request paths and in
move destinations alike."""

import os
import sys
import unittest
from urllib.parse import quote

from lshelper import ServiceTestCase

sys.path.insert(0, os.path.dirname(os.environ.get("PELTO_LOCALSERVICE_SCRIPT", "")))
from lsvc import paths  # noqa: E402

SYNC = "/pfs/anna/Pelto/Sync"

# (name, refused always, refused in Windows-names mode)
NAMES = [
    ("plain.txt", False, False),
    ("x\\y", True, True),
    ("a:b", False, True),
    ("why?", False, True),
    ("star*", False, True),
    ("<tag>", False, True),
    ('say "hi"', False, True),
    ("pipe|", False, True),
    ("CON.txt", False, True),
    ("con", False, True),
    ("Nul.tar.gz", False, True),
    ("COM1", False, True),
    ("lpt9.log", False, True),
    ("com10", False, False),
    ("console", False, False),
    ("aux-notes.txt", False, False),
    ("tab\there", True, True),
    ("日本.txt", False, False),
]


class NameRuleTest(unittest.TestCase):
    def tearDown(self):
        paths.set_windows_names(False)

    def test_names_by_mode(self):
        for windows in (False, True):
            paths.set_windows_names(windows)
            for name, always, in_windows in NAMES:
                refused = in_windows if windows else always
                with self.subTest(name=name, windows=windows):
                    if refused:
                        with self.assertRaises(paths.BadPath):
                            paths.check_name(name)
                    else:
                        self.assertEqual(paths.check_name(name), name)

    def test_only_items_below_a_backup_folder_are_held_to_the_rule(self):
        paths.set_windows_names(True)
        for what in ("device name", "backup folder name"):
            self.assertEqual(paths.check_name("Q\\uote:Back", what), "Q\\uote:Back")
        with self.assertRaises(paths.BadPath):
            paths.check_name("tab\there", "device name")

    def test_reserved_name_is_the_whole_name_or_before_a_dot(self):
        self.assertTrue(paths.is_reserved_device_name("PRN"))
        self.assertTrue(paths.is_reserved_device_name("prn."))
        self.assertFalse(paths.is_reserved_device_name("prn-"))
        self.assertFalse(paths.is_reserved_device_name("xcon"))


class NamesCase(ServiceTestCase):
    async def mkdir(self, name):
        status, _, body = await self.request("POST", f"{SYNC}/{quote(name, safe='')}?mkDir=true", data=b"")
        return status, body


class NamesOverRequestsTest(NamesCase):
    async def test_backslash_is_refused_other_characters_kept(self):
        status, body = await self.mkdir("x\\y")
        self.assertEqual(status, 400, body)
        self.assertIn(b"BadPath", body)
        for name in ("a:b", "CON.txt"):
            status, body = await self.mkdir(name)
            self.assertEqual(status, 201, (name, body))


class WindowsNamesOverRequestsTest(NamesCase):
    EXTRA_ARGS = ("--windows-names",)

    async def test_windows_names_are_refused(self):
        for name in ("x\\y", "a:b", "CON.txt", "lpt1", "q?"):
            status, body = await self.mkdir(name)
            self.assertEqual(status, 400, (name, body))
            self.assertIn(b"BadPath", body)
        for name in ("com10", "Docs"):
            status, body = await self.mkdir(name)
            self.assertEqual(status, 201, (name, body))
        # A move may not bring such a name in either.
        status, _, body = await self.request(
            "POST", f"{SYNC}/Docs?mvDir={quote('/anna/Pelto/Sync/aux.d', safe='')}", data=b"")
        self.assertEqual(status, 400, body)
        status, _, body = await self.request(
            "POST", f"{SYNC}/Docs?mvDir={quote('/anna/Pelto/Sync/Papers', safe='')}", data=b"")
        self.assertLess(status, 300, body)
