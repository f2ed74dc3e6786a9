"""The local service's hash post and multipart upload on a path below a backup
folder, over TLS: bodies as the client writes them (unquoted boundary with "+",
"/" and "=", the doubled boundary line) and as curl -F writes them, resumes,
wrong digests, cut bodies and a full account."""

import asyncio
import base64
import hashlib
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest
import uuid
import xml.etree.ElementTree as ET

from yarl import URL

from lshelper import ServiceTestCase, basic, _env

FOLDER = "/pfs/anna/My%20PC/Data"
ILLEGAL = ("no.pelto.backup.api.exception.PeltoWsException: Illegal state final server generated md5 "
           "and header md5 don't match up.")


def client_boundary():
    text = str(uuid.uuid4()).encode("ascii")
    return base64.b64encode(hashlib.sha1(text).digest()).decode("ascii")


def client_body(boundary, md5, content, name="/home/u/a%20b.txt",
                modified="2024-05-01T10:00:00Z+00:00", created="2024-05-01T09:00:00Z+00:00"):
    """Head, content and tail exactly as the client's upload body writes them."""
    b = boundary.encode("ascii")
    line = b"--" + b + b"\r\n"

    def field(n, v):
        return line + b'Content-Disposition: form-data; name="' + n + b'"\r\n\r\n' + v.encode("ascii") + b"\r\n"
    head = field(b"md5", md5) + field(b"modified", modified) + field(b"created", created)
    head += line + line
    head += b'Content-Disposition: form-data; name="file"; filename="' + name.encode("ascii") + b'"\r\n'
    head += b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
    tail = b"\r\n--" + b + b"--"
    return head, content, tail


class UploadTestCase(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        await self.admin("POST", f"/admin/accounts/{self.USER}/mountpoints", {"device": "My PC", "name": "Data"})

    def file_headers(self, md5, size, **extra):
        h = {"PCreated": "2024-05-01T09:00:00Z+00:00", "PModified": "2024-05-01T10:00:00Z+00:00",
             "PMd5": md5, "PSize": str(size), "px_csid": "Y2lk", "Content-Type": "application/octet-stream"}
        h.update(extra)
        return h

    async def hash_post(self, path, md5, size):
        return await self.request("POST", f"{FOLDER}/{path}?cphash={md5}", headers=self.file_headers(md5, size),
                                  data=b"")

    async def upload(self, path, content, md5=None, offset=0, boundary=None, body_md5=None, cut=None):
        md5 = md5 or hashlib.md5(content).hexdigest()
        boundary = boundary or client_boundary()
        head, part, tail = client_body(boundary, body_md5 or md5, content[offset:])
        headers = self.file_headers(md5, len(content),
                                    **{"Content-Type": "multipart/form-data; boundary=" + boundary})
        if offset:
            headers["Content-range"] = f"bytes {offset}-{len(content) - 1}/{len(head) + len(content) + len(tail)}"
        body = head + part + tail
        if cut is not None:
            return await self.raw_post(f"{FOLDER}/{path}", headers, body, cut)
        return await self.request("POST", f"{FOLDER}/{path}", headers=headers, data=body)

    async def raw_post(self, path, headers, body, cut):
        """Sends the head of a request announcing the whole body, then `cut` bytes of it, then closes."""
        ctx = ssl.create_default_context(cafile=_env("PELTO_DEV_CA_CERT"))
        reader, writer = await asyncio.open_connection("127.0.0.1", self.svc.api_port, ssl=ctx,
                                                       server_hostname="127.0.0.1")
        lines = [f"POST {path} HTTP/1.1", f"Host: 127.0.0.1:{self.svc.api_port}",
                 "Authorization: " + basic(self.USER, self.PASSWORD), f"Content-Length: {len(body)}"]
        lines += [f"{k}: {v}" for k, v in headers.items()]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body[:cut])
        await writer.drain()

        async def arrived():
            return any(p["receiving"] == cut for p in await self.partials())
        # Bytes the service has not read when the connection drops are lost to it.
        self.assertTrue(await self.wait_for(arrived, timeout=60))
        writer.transport.abort()

    @staticmethod
    def state(body):
        root = ET.fromstring(body)
        return (root.findtext("currentRevision/state"), int(root.findtext("currentRevision/size")),
                root.findtext("currentRevision/md5"))

    async def partials(self):
        return await self.admin("GET", "/admin/upload/partials")


class HashPostTest(UploadTestCase):
    async def test_unknown_known_and_marked_content(self):
        content = b"x" * 1000
        md5 = hashlib.md5(content).hexdigest()
        status, _, body = await self.hash_post("a.txt", md5, 1000)
        self.assertEqual(status, 404, body)
        self.assertIsNotNone(ET.fromstring(body).findtext("message"))
        status, _, body = await self.upload("a.txt", content)
        self.assertEqual(status, 200, body)
        # The same content elsewhere is a new revision without a body.
        status, _, body = await self.hash_post("b.txt", md5, 1000)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.state(body), ("COMPLETED", 1000, md5))
        root = ET.fromstring(body)
        # The client's "...Z+00:00" header times are read.
        self.assertEqual(root.findtext("currentRevision/modified"), "2024-05-01-T10:00:00Z")
        self.assertEqual(root.findtext("currentRevision/created"), "2024-05-01-T09:00:00Z")
        await self.admin("POST", "/admin/upload/mark", {"md5": md5, "state": "CORRUPT"})
        status, _, body = await self.hash_post("c.txt", md5, 1000)
        self.assertEqual((status, self.state(body)[0]), (200, "CORRUPT"))

    async def test_partial_is_reported_and_another_digest_drops_it(self):
        content = os.urandom(3000)
        md5 = hashlib.md5(content).hexdigest()
        head, part, tail = client_body(client_boundary(), md5, content)
        await self.upload("p.bin", content, cut=len(head) + 1200)
        self.assertTrue(await self.wait_for(lambda: self._held_is(1200), timeout=60))
        status, _, body = await self.hash_post("p.bin", md5, 3000)
        self.assertEqual((status, self.state(body)), (200, ("INCOMPLETE", 1200, md5)))
        status, _, _ = await self.hash_post("p.bin", "0" * 32, 3000)
        self.assertEqual(status, 404)
        self.assertEqual(await self.partials(), [])

    async def _held_is(self, held):
        return [p["held"] for p in await self.partials()] == [held]


class UploadTest(UploadTestCase):
    async def test_client_bodies_with_awkward_boundaries(self):
        for boundary in ("ab+/cd=", client_boundary(), "x" * 27 + "="):
            for content in (b"", b"--" + boundary.encode() + b"\r\n", os.urandom(70000)):
                with self.subTest(boundary=boundary, size=len(content)):
                    status, _, body = await self.upload("f.bin", content, boundary=boundary)
                    self.assertEqual(status, 200, body)
                    self.assertEqual(self.state(body), ("COMPLETED", len(content), hashlib.md5(content).hexdigest()))

    async def test_curl_form_body(self):
        content = os.urandom(5000)
        md5 = hashlib.md5(content).hexdigest()
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "c.bin")
        with open(path, "wb") as f:
            f.write(content)
        cmd = ["curl", "-sS", "--cacert", _env("PELTO_DEV_CA_CERT"), "-u", f"{self.USER}:{self.PASSWORD}",
               "-H", f"PMd5: {md5}", "-H", "PSize: 5000", "-F", "md5=" + md5, "-F", f"file=@{path}",
               "-w", "\n%{http_code}", self.svc.origin + FOLDER + "/curl.bin"]
        out = await asyncio.get_running_loop().run_in_executor(
            None, lambda: subprocess.run(cmd, capture_output=True, timeout=60))
        body, _, code = out.stdout.rpartition(b"\n")
        self.assertEqual(code, b"200", out.stdout + out.stderr)
        self.assertEqual(self.state(body), ("COMPLETED", 5000, md5))

    async def test_resume_from_the_bytes_held(self):
        content = os.urandom(1000)
        md5 = hashlib.md5(content).hexdigest()
        head, _, _ = client_body(client_boundary(), md5, content)
        await self.upload("r.bin", content, cut=len(head) + 400)
        self.assertTrue(await self.wait_for(lambda: self._held(400), timeout=60))
        status, _, _ = await self.upload("r.bin", content, offset=300)
        self.assertEqual(status, 416)
        status, _, body = await self.upload("r.bin", content, offset=400)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.state(body), ("COMPLETED", 1000, md5))
        _, _, got = await self.request("GET", f"{FOLDER}/r.bin?mode=bin")
        self.assertEqual(await self.partials(), [])

    async def _held(self, held):
        return [p["held"] for p in await self.partials()] == [held]

    async def test_whole_body_ends_the_partial_also_when_the_revision_is_refused(self):
        # Fault caught: a whole body whose revision is refused (a folder stands at the path)
        # leaving a partial behind that names content already moved to the store.
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"device": "My PC", "mountpoint": "Data", "path": "taken", "folder": True})
        status, _, body = await self.upload("taken", b"z" * 300)
        self.assertEqual(status, 409, body)
        self.assertEqual(await self.partials(), [])
        status, _, body = await self.upload("free.bin", b"z" * 300)
        self.assertEqual((status, self.state(body)[0]), (200, "COMPLETED"))
        self.assertEqual(await self.partials(), [])

    async def test_wrong_digest_length_and_capacity(self):
        content = b"y" * 100
        status, _, body = await self.upload("w.bin", content, md5="1" * 32)
        self.assertEqual(status, 500)
        self.assertIn(ILLEGAL, body.decode())
        self.assertEqual(await self.partials(), [])
        # A resumed length that is not the range's rest is refused.
        boundary = client_boundary()
        head, _, tail = client_body(boundary, hashlib.md5(content).hexdigest(), content[10:])
        headers = self.file_headers(hashlib.md5(content).hexdigest(), 100, **{
            "Content-Type": "multipart/form-data; boundary=" + boundary,
            "Content-range": f"bytes 10-99/{len(head) + 100 + len(tail) + 5}"})
        status, _, _ = await self.request("POST", f"{FOLDER}/w.bin", headers=headers,
                                          data=head + content[10:] + tail)
        self.assertEqual(status, 400)
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"capacity": 50})
        status, _, body = await self.upload("big.bin", content)
        self.assertEqual(status, 507)
        self.assertEqual(ET.fromstring(body).findtext("reason"), "Account has insufficient storage available.")


if __name__ == "__main__":
    unittest.main()


class RequestBodyFaultTest(UploadTestCase):
    """Faults on the upload body as the service reads it, and a status fault's reason phrase."""

    async def fault(self, desc):
        return (await self.admin("POST", "/admin/faults", desc))["id"]

    async def test_cut_keeps_the_bytes_read_as_the_partial(self):
        # Fault caught: a cut that loses what was read before it, or that never drops the line.
        content = os.urandom(5000)
        head, _, _ = client_body(client_boundary(), hashlib.md5(content).hexdigest(), content)
        await self.fault({"kind": "cut-request", "path": "*/cut.bin", "after_bytes": len(head) + 1500, "times": 1})
        with self.assertRaises(Exception):
            status, _, body = await self.upload("cut.bin", content)
            self.fail(f"the upload was answered: {status} {body!r}")
        self.assertTrue(await self.wait_for(lambda: self._held(1500), timeout=30))
        # The next request is read whole: the fault was used up.
        status, _, body = await self.upload("cut.bin", content)
        self.assertEqual(status, 200, body)

    async def test_stall_pauses_and_slow_paces_the_reading(self):
        # Fault caught: a pause or a pace that does not hold the body back.
        loop = asyncio.get_running_loop()
        content = os.urandom(4000)
        await self.fault({"kind": "stall-request", "path": "*/stall.bin", "after_bytes": 100, "seconds": 1.0,
                          "times": 1})
        started = loop.time()
        status, _, body = await self.upload("stall.bin", content)
        self.assertEqual(status, 200, body)
        self.assertGreaterEqual(loop.time() - started, 0.9)
        await self.fault({"kind": "slow-request", "path": "*/slow.bin", "rate": 4000, "times": 1})
        started = loop.time()
        status, _, body = await self.upload("slow.bin", content)
        self.assertEqual(status, 200, body)
        # About 4800 bytes of body at 4000 bytes per second.
        self.assertGreaterEqual(loop.time() - started, 0.9)
        recorded = [r for r in await self.recorded() if r["path"].endswith("/slow.bin")]
        self.assertTrue(recorded and recorded[-1]["faults"], recorded)

    async def test_status_fault_sets_the_reason_phrase(self):
        # Fault caught: the client's "ends with Invalid CSID" test has no way to see the text.
        await self.fault({"kind": "status", "path": "*/csid.bin", "status": 500, "reason": "Invalid CSID",
                          "times": 1})
        async with self.session.post(URL(self.svc.origin + f"{FOLDER}/csid.bin", encoded=True),
                                     headers=self.auth(), data=b"") as resp:
            self.assertEqual((resp.status, resp.reason), (500, "Invalid CSID"))
        with self.assertRaises(Exception):
            await self.fault({"kind": "status", "status": 500, "reason": "two\r\nlines"})

    async def _held(self, held):
        return [p["held"] for p in await self.partials()] == [held]
