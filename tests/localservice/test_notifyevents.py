"""Notification events of the service's own changes, read over TLS by a python3-websockets
client: path events of the sync folder's requests and of the admin's remote changes,
meta events of share changes, and the burst of file events for measuring clients."""

import asyncio
import hashlib
import json
import time
import unittest
import uuid
from urllib.parse import quote

import aiohttp
import websockets

import clientreaders
from lshelper import ServiceTestCase, client_ssl_context

SYNC = "/pfs/anna/Pelto/Sync"
REMOTE = "/anna/Pelto/Sync"
TIMEOUT = 30.0
DEVICE = "Büro PC"


def uuid_time(text):
    return uuid.UUID(text).time


class Listener:
    """One notification connection, subscribed."""

    def __init__(self, ws, subscription):
        self.ws = ws
        self.subscription = subscription

    async def event(self):
        return (await self.events(1))[0]

    async def events(self, count, timeout=TIMEOUT):
        # One bound for them all: the test loop runs in debug mode, where a bound per
        # message costs a millisecond.
        return await asyncio.wait_for(self._read(count), timeout)

    async def _read(self, count):
        events = []
        while len(events) < count:
            message = json.loads(await self.ws.recv())
            if "EVENT" not in message:
                raise AssertionError(f"not an event: {message}")
            events.append(message["EVENT"])
        return events


class NotifyTestCase(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.seeded = []

    async def add_user(self, name):
        await self.admin("POST", "/admin/accounts", {"user": name, "password": self.PASSWORD})

    async def listen(self, user=None, path_user=None, **options):
        """A subscribed connection of `user` (the path may name the user in other letter case)."""
        user = user or self.USER
        root, _ = await self.get_xml(f"/rest/token/{user}/createToken", auth=self.auth(user))
        ws = await websockets.connect(
            f"wss://127.0.0.1:{self.svc.notify_port}/ws/{quote(path_user or user)}/{quote(root.findtext('authToken'))}",
            ssl=client_ssl_context(), compression=None, max_size=None, ping_interval=None, open_timeout=TIMEOUT,
            **options)
        self.addAsyncCleanup(ws.close)
        await ws.send('{"SUBSCRIBE":{"path":"ALL","UA":"test"}}')
        reply = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
        return Listener(ws, reply["SUBSCRIBE"])

    async def seed(self, files):
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"files": [dict(device="Pelto", mountpoint="Sync", **f) for f in files]})

    async def post(self, path, query, headers=None, base=SYNC):
        h = {"X-Pfs-DeviceName": DEVICE}
        h.update(headers or {})
        return await self.request("POST", f"{base}/{path}?{query}", headers=h, data=b"")

    async def upload(self, path, content, base=SYNC):
        md5 = hashlib.md5(content).hexdigest()
        form = aiohttp.FormData()
        form.add_field("md5", md5)
        form.add_field("file", content, filename=path.rsplit("/", 1)[-1], content_type="application/octet-stream")
        headers = {"X-Pfs-DeviceName": DEVICE, "PMd5": md5, "PSize": str(len(content)),
                   "PCreated": "2024-05-01T09:00:00Z+00:00", "PModified": "2024-05-01T10:00:00Z+00:00"}
        return await self.request("POST", f"{base}/{path}", headers=headers, data=form)

    async def hash_post(self, path, md5, size):
        headers = {"PMd5": md5, "PSize": str(size), "PCreated": "2024-05-02T09:00:00Z+00:00",
                   "PModified": "2024-05-02T10:00:00Z+00:00"}
        return await self.post(path, f"cphash={md5}", headers)

    def assertRecord(self, event, **expected):
        """The event as the client's notification record reads it."""
        rec = clientreaders.notification(event)
        self.assertIsNotNone(rec, f"the client would drop {event}")
        self.assertEqual({k: rec[k] for k in expected}, expected, event)
        return rec


class PathEventsTest(NotifyTestCase):
    async def test_each_sync_folder_request_gives_its_event_to_every_connection_of_the_user(self):
        await self.seed([{"path": "a.txt", "content": "hello"}, {"path": "Docs/f.txt", "content": "f"}])
        hello = hashlib.md5(b"hello").hexdigest()
        up = b"uploaded bytes"
        await self.add_user("bob")
        first, second = await self.listen(), await self.listen(path_user="Anna")
        other = await self.listen("bob")

        steps = [
            (lambda: self.post("Docs/New", "mkDir=true"), 201, "CREATE_DIR",
             dict(type=1, sub=7, path=f"{REMOTE}/Docs/New")),
            (lambda: self.upload("Docs/up.txt", up), 200, "NEW_UPLOAD",
             dict(sub=2, path=f"{REMOTE}/Docs/up.txt", md5=hashlib.md5(up).hexdigest(), size=len(up), revision=1,
                  created="2024-05-01-T09:00:00Z", modified="2024-05-01-T10:00:00Z")),
            (lambda: self.hash_post("Docs/copy.txt", hello, 5), 200, "INTERN_COPY",
             dict(sub=4, path=f"{REMOTE}/Docs/copy.txt", path2=f"{REMOTE}/a.txt", md5=hello, size=5, revision=1,
                  created="2024-05-02-T09:00:00Z")),
            (lambda: self.post("a.txt", "mv=" + quote(f"{REMOTE}/Docs/moved.txt")), 200, "MOVE_FILE",
             dict(sub=6, path=f"{REMOTE}/a.txt", path2=f"{REMOTE}/Docs/moved.txt", md5=hello, size=5, revision=1)),
            (lambda: self.post("Docs/New", "mvDir=" + quote(f"{REMOTE}/Docs/Newer")), 200, "MOVE_DIR",
             dict(sub=5, path=f"{REMOTE}/Docs/New", path2=f"{REMOTE}/Docs/Newer", md5="")),
            (lambda: self.post("Docs/moved.txt", "dl=true"), 200, "DELETE", dict(sub=1, path=f"{REMOTE}/Docs/moved.txt")),
            (lambda: self.post("Docs", "dlDir=true"), 200, "DELETE_DIR", dict(sub=1, path=f"{REMOTE}/Docs")),
            (lambda: self.post("Docs", "rsDir=true"), 200, "RESTORE_DIR", dict(sub=8, path=f"{REMOTE}/Docs")),
        ]
        last_time = 0
        for send, status, name, expected in steps:
            started_ms = int(time.time() * 1000)
            got, _, body = await send()
            self.assertEqual(got, status, (name, body[:300]))
            event = await first.event()
            self.assertEqual(await second.event(), event, "every connection of the user gets the same event")
            self.assertEqual((event["ST"], event["T"], event["U"], event["A"]), (name, "PATH", "anna", "anna"))
            self.assertGreaterEqual(event["TS"], started_ms - 1000)
            self.assertRecord(event, user="anna", actor="anna", device=DEVICE, **expected)
            self.assertEqual(uuid.UUID(event["D"]["uuid"]).version, 1)
            self.assertGreater(uuid_time(event["D"]["uuid"]), last_time, "ids order like the changes")
            last_time = uuid_time(event["D"]["uuid"])

        # Nothing of anna's reached bob: his own change is the first event he sees.
        self.assertEqual((await self.request("POST", "/pfs/bob/Pelto/Sync/Mine?mkDir=true", auth=self.auth("bob"),
                                             data=b""))[0], 201)
        self.assertEqual((await other.event())["D"]["FROM"], "/bob/Pelto/Sync/Mine")

    async def test_refused_unchanged_and_backup_folder_requests_give_none(self):
        await self.seed([{"path": "Docs/f.txt", "content": "f"}, {"path": "b.txt", "content": "b"},
                         {"path": "Gone", "folder": True, "deleted": True}])
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"device": "My PC", "mountpoint": "Data", "path": "x.txt", "content": "x"})
        listener = await self.listen()
        data = "/pfs/anna/My%20PC/Data"
        for send, status in [
                (lambda: self.post("Docs", "mkDir=true"), 200),                                  # exists
                (lambda: self.post("b.txt", "mv=" + quote(f"{REMOTE}/Docs/f.txt")), 409),        # in the way
                (lambda: self.post("missing.txt", "dl=true"), 404),
                (lambda: self.hash_post("c.txt", "0" * 32, 1), 404),                             # content unknown
                (lambda: self.post("Gone", "mvDir=" + quote(f"{REMOTE}/Gone (1)")), 200),        # held as deleted
                (lambda: self.post("x.txt", "dl=true", base=data), 200),                         # a backup folder
                (lambda: self.upload("y.txt", b"y", base=data), 200)]:
            self.assertEqual((await send())[0], status)
        self.assertEqual((await self.post("Marker", "mkDir=true"))[0], 201)
        self.assertEqual((await listener.event())["D"]["FROM"], f"{REMOTE}/Marker")

    async def test_events_are_kept_for_the_subscription_and_range_requests(self):
        late_ids = []
        first = await self.listen()
        self.assertNotIn("LAST_UUID", first.subscription)
        for name in ("One", "Two", "Three"):
            await self.post(name, "mkDir=true")
            late_ids.append((await first.event())["D"]["uuid"])
        late = await self.listen()
        self.assertEqual(late.subscription["LAST_UUID"], late_ids[-1])
        await late.ws.send(json.dumps({"GET_RANGE": {"FROM": late_ids[0], "TO": late_ids[-1]}}))
        text = await asyncio.wait_for(late.ws.recv(), TIMEOUT)
        listed = json.loads(text)["LIST"]
        # The client takes the events from the entry that sorts first.
        self.assertEqual(sorted(listed)[0], "EVENTS")
        self.assertEqual([e["D"]["uuid"] for e in listed["EVENTS"]], late_ids[1:])
        self.assertEqual(listed["LAST_UUID"], late_ids[-1])
        self.assertEqual([clientreaders.notification(e)["path"] for e in listed["EVENTS"]],
                         [f"{REMOTE}/Two", f"{REMOTE}/Three"])


class RemoteChangeTest(NotifyTestCase):
    async def change(self, expect=None, **desc):
        return await self.admin("POST", f"/admin/accounts/{self.USER}/sync-change", desc, expect=expect)

    async def test_changes_as_another_device_reach_the_client_and_the_tree(self):
        listener = await self.listen()
        cases = [
            (dict(op="put", path="Team/notes.txt", content="v1", device="Laptop", modified=1700000000),
             dict(sub=2, path=f"{REMOTE}/Team/notes.txt", md5=hashlib.md5(b"v1").hexdigest(), size=2, revision=1,
                  modified="2023-11-14-T22:13:20Z", device="Laptop")),
            (dict(op="put", path="Team/notes.txt", content="second", device="Laptop"),
             dict(sub=2, md5=hashlib.md5(b"second").hexdigest(), size=6, revision=2)),
            (dict(op="mkdir", path="Team/Sub"), dict(sub=7, path=f"{REMOTE}/Team/Sub", device="Another device")),
            (dict(op="move", path="Team/notes.txt", to="Team/Sub/n.txt"),
             dict(sub=6, path=f"{REMOTE}/Team/notes.txt", path2=f"{REMOTE}/Team/Sub/n.txt", revision=2)),
            (dict(op="move", path="Team/Sub", to="Moved"), dict(sub=5, path2=f"{REMOTE}/Moved")),
            (dict(op="delete", path="Moved/n.txt"), dict(sub=1, path=f"{REMOTE}/Moved/n.txt")),
            (dict(op="delete", path="Team"), dict(sub=1, path=f"{REMOTE}/Team")),
        ]
        for desc, expected in cases:
            answer = await self.change(**desc)
            event = await listener.event()
            self.assertEqual(answer["event"], event)
            self.assertRecord(event, **expected)
        _, _, body = await self.request("GET", f"{SYNC}?mode=list")
        files, folders, counts = clientreaders.sync_listing(body, REMOTE)
        self.assertEqual((files, folders, counts["deleted_files"]), ([], [REMOTE, f"{REMOTE}/Moved"], 1))

    async def test_refusals(self):
        await self.seed([{"path": "Docs/f.txt", "content": "f"}, {"path": "g.txt", "content": "g"}])
        listener = await self.listen()
        for desc, status in [(dict(op="delete", path="missing"), 404),
                             (dict(op="put", path="Docs", content="x"), 409),
                             (dict(op="put", path="g.txt/inner", content="x"), 409),
                             (dict(op="move", path="g.txt", to="Docs/f.txt"), 409),
                             (dict(op="move", path="nothing", to="x"), 404),
                             (dict(op="rename", path="g.txt"), 400),
                             (dict(op="mkdir", path="../up"), 400)]:
            await self.change(expect=status, **desc)
        self.assertEqual((await self.change(op="mkdir", path="Docs"))["event"], None)
        await self.change(op="mkdir", path="Marker")
        self.assertEqual((await listener.event())["D"]["FROM"], f"{REMOTE}/Marker")


class ShareEventsTest(NotifyTestCase):
    async def test_a_share_from_making_to_ending_reaches_the_owner_and_every_member(self):
        for name in ("bob", "carl"):
            await self.add_user(name)
        await self.seed([{"path": "Team", "folder": True}])
        anna, bob, carl = await self.listen(), await self.listen("bob"), await self.listen("carl")
        views = {"anna": f"{REMOTE}/Team", "bob": "/bob/Pelto/Sync/Team", "carl": "/carl/Pelto/Sync/Team"}
        listeners = {"anna": anna, "bob": bob, "carl": carl}

        async def expect(recipients, sub, actor, **extra):
            for user in recipients:
                event = await listeners[user].event()
                self.assertEqual((event["T"], event["U"]), ("META", user))
                rec = self.assertRecord(event, sub=sub, actor=actor, path=views[user])
                self.assertEqual({k: rec["extra"].get(k) for k in extra}, extra, event)

        token = await self.token()
        status, _, body = await self.request("POST", f"/rest/webrest/anna/action/initFolderShare?authToken={token}",
                                             data=f"path={quote(REMOTE + '/Team')}", auth=False,
                                             headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 201, body)
        share_id = (await self.admin("GET", "/admin/shares"))[0]["uuid"]
        await expect(["anna"], 16, "anna", owner="anna", SHAREID=share_id, members="")

        await self.admin("POST", f"/admin/shares/{share_id}/members", {"user": "bob"})
        await expect(["anna", "bob"], 17, "bob", owner="anna", members="bob", SHAREID=share_id)
        await self.admin("POST", f"/admin/shares/{share_id}/members", {"user": "Carl"})
        await expect(["anna", "bob", "carl"], 17, "carl", members="bob,carl")

        carl_token = (await self.get_xml("/rest/token/carl/createToken", auth=self.auth("carl")))[0].findtext("authToken")
        status, _, _ = await self.request("POST", f"/rest/webrest/carl/action/leaveFolderShare?authToken={carl_token}",
                                          data=f"uuid={share_id}&deleteMembersFolder=true", auth=False,
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        await expect(["anna", "bob", "carl"], 18, "carl", members="bob")

        await self.admin("DELETE", f"/admin/shares/{share_id}/members/bob")
        await expect(["anna", "bob"], 19, "bob", USERREMOVED="bob", members="")
        await self.admin("POST", f"/admin/shares/{share_id}/members", {"user": "bob"})
        await expect(["anna", "bob"], 17, "bob")

        status, _, _ = await self.request("POST", f"/rest/webrest/anna/action/unshareFolderShare?authToken={token}",
                                          data=f"uuid={share_id}&deleteMembersFolder=true", auth=False,
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        await expect(["anna", "bob"], 20, "anna", owner="anna", members="bob", deleteOnUnshare="true")
        # Carl left: nothing more reached him.
        await self.post("Marker", "mkDir=true", base="/pfs/carl/Pelto/Sync", headers=self.auth("carl"))
        self.assertEqual((await carl.event())["ST"], "CREATE_DIR")

    async def test_an_admin_share_with_members_announces_each_joining(self):
        await self.add_user("bob")
        anna, bob = await self.listen(), await self.listen("bob")
        share = await self.admin("POST", "/admin/shares", {"owner": "anna", "path": f"{REMOTE}/T", "members": ["bob"]})
        self.assertEqual(share["members"], ["bob"])
        self.assertEqual([(e["ST"], e["A"]) for e in await anna.events(2)],
                         [("INIT_SHARE_FOLDER", "anna"), ("ACCEPT_SHARE_FOLDER_INVITE", "bob")])
        self.assertRecord(await bob.event(), sub=17, actor="bob", path="/bob/Pelto/Sync/T",
                          extra={"owner": "anna", "members": "bob", "SHAREID": share["uuid"]})
        for method, path, body, status in [
                ("POST", "/admin/shares/nope/members", {"user": "carl"}, 404),
                ("POST", f"/admin/shares/{share['uuid']}/members", {"user": "bob"}, 409),
                ("POST", f"/admin/shares/{share['uuid']}/members", {"user": "anna"}, 409),
                ("DELETE", f"/admin/shares/{share['uuid']}/members/carl", None, 404)]:
            async with self.session.request(method, self.svc.origin + path, json=body,
                                            headers={"X-Admin-Token": self.svc.admin_token}) as resp:
                self.assertEqual(resp.status, status, path)


class BurstTest(NotifyTestCase):
    async def test_file_events_in_folders_reach_every_connection_in_order(self):
        count, folders = 2500, 10
        listeners = [await self.listen(), await self.listen()]
        answer = await self.admin("POST", "/admin/notify/burst", {"user": "anna", "count": count, "folders": folders})
        self.assertEqual((answer["sent"], answer["connections"], answer["stalled"]), (count, 2, 0))
        for listener in listeners:
            events = await listener.events(count)
            self.assertEqual((events[0]["D"]["uuid"], events[-1]["D"]["uuid"]),
                             (answer["first_uuid"], answer["last_uuid"]))
            times = [uuid_time(e["D"]["uuid"]) for e in events]
            self.assertEqual(times, sorted(set(times)), "distinct ids in order")
            records = [clientreaders.notification(e) for e in events]
            self.assertNotIn(None, records)
            self.assertEqual({(r["sub"], r["size"], r["revision"]) for r in records}, {(2, 1024, 1)})
            self.assertEqual(records[0]["path"], f"{REMOTE}/folder0000/file0000000.txt")
            self.assertEqual(records[count - 1]["path"], f"{REMOTE}/folder0009/file0002499.txt")
            self.assertEqual(len({r["path"].rsplit("/", 1)[0] for r in records}), folders)
            self.assertEqual(len({r["md5"] for r in records}), count)
        late = await self.listen()
        self.assertEqual(late.subscription["LAST_UUID"], answer["last_uuid"])

    # Well over what the write buffer and the socket buffers of a reader that stopped hold.
    BIG = 40000

    async def stopped_reader(self):
        return await self.listen(max_queue=1, read_limit=2 ** 12)

    async def test_a_reader_that_stops_holds_back_no_other(self):
        reader, stopped = await self.listen(), await self.stopped_reader()
        # More than the socket buffers of both ends of the stopped reader absorb (see below).
        count = 4 * self.BIG
        burst = asyncio.ensure_future(self.admin("POST", "/admin/notify/burst",
                                                 {"user": "anna", "count": count, "stall_seconds": 120}))
        # 160,000 events through a debug-mode loop: on two busy cores that takes longer than
        # the bound of a few events (the burst itself waits up to 120 s).
        events = await reader.events(count, 110.0)
        self.assertEqual(clientreaders.notification(events[-1])["path"],
                         f"{REMOTE}/folder0999/file{count - 1:07d}.txt")
        self.assertFalse(burst.done(), "the stopped reader is still being waited for")
        stopped.ws.transport.abort()
        answer = await asyncio.wait_for(burst, TIMEOUT)
        self.assertEqual((answer["connections"], answer["stalled"]), (2, 0))

    async def test_a_reader_that_takes_nothing_is_given_up(self):
        await self.stopped_reader()
        # Far more than the socket buffers of both ends absorb, which grow up to several MiB
        # each: the writer must come to a standstill for the reader to be given up.
        answer = await asyncio.wait_for(self.admin("POST", "/admin/notify/burst",
                                                   {"user": "anna", "count": 4 * self.BIG, "stall_seconds": 1}),
                                        TIMEOUT)
        self.assertEqual((answer["connections"], answer["stalled"]), (1, 1))

    async def test_bad_requests(self):
        for body in ({"count": 5}, {"user": "anna", "count": 0}, {"user": "anna", "count": "many"},
                     {"user": "anna", "count": 5, "folders": 0}):
            async with self.session.post(self.svc.origin + "/admin/notify/burst", json=body,
                                         headers={"X-Admin-Token": self.svc.admin_token}) as resp:
                self.assertEqual(resp.status, 400, body)


if __name__ == "__main__":
    unittest.main()
