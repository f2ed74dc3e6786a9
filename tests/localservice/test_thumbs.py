"""Thumbnails of stored pictures (mode=thumb): the two sizes, aspect ratio and format of
the reply, the refusals, and the faults that apply to the route."""

import base64
import io
import unittest

import aiohttp
from PIL import Image

from lshelper import ServiceTestCase


def picture(size, fmt, mode="RGB", colour=(200, 30, 30)):
    image = Image.new(mode, size, colour if mode == "RGB" else colour + (128,))
    out = io.BytesIO()
    image.save(out, fmt)
    return out.getvalue()


class ThumbnailTest(ServiceTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        files = [
            ("wide.jpg", picture((1000, 500), "JPEG"), "image/jpeg"),
            ("tall see-through.png", picture((300, 900), "PNG", mode="RGBA"), "image/png"),
            ("tiny.png", picture((20, 10), "PNG"), "image/png"),
            ("notes.txt", b"not a picture at all", "text/plain"),
        ]
        await self.admin("POST", f"/admin/accounts/{self.USER}/files", {"files": [
            {"device": "PC", "mountpoint": "Pics", "path": name,
             "content_b64": base64.b64encode(data).decode("ascii"), "mime": mime}
            for name, data, mime in files]})

    def url(self, name, query):
        return f"/pfs/{self.USER}/PC/Pics/{name}?{query}"

    async def thumb(self, name, ts):
        status, headers, body = await self.request("GET", self.url(name, f"mode=thumb&ts={ts}"))
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(headers["Content-Type"], "image/jpeg")
        image = Image.open(io.BytesIO(body))
        self.assertEqual(image.format, "JPEG")
        return image

    async def test_pictures_fit_the_size_with_their_aspect_kept(self):
        cases = [("wide.jpg", "WS", (64, 32)), ("wide.jpg", "WL", (400, 200)),
                 ("tall%20see-through.png", "WS", (21, 64)), ("tall%20see-through.png", "WL", (133, 400)),
                 ("tiny.png", "WL", (20, 10))]
        for name, ts, size in cases:
            with self.subTest(name=name, ts=ts):
                self.assertEqual((await self.thumb(name, ts)).size, size)
        # The see-through PNG shows its colour over white, not over black.
        r, g, b = (await self.thumb("tall%20see-through.png", "WL")).convert("RGB").getpixel((60, 200))
        self.assertGreater(min(g, b), 100)
        self.assertGreater(r, 200)

    async def test_refusals(self):
        cases = [("notes.txt", "mode=thumb&ts=WS", 404), ("missing.jpg", "mode=thumb&ts=WS", 404),
                 ("wide.jpg", "mode=thumb", 400), ("wide.jpg", "mode=thumb&ts=XL", 400),
                 ("wide.jpg", "mode=thumb&ts=WS&revision=9", 404)]
        for name, query, status in cases:
            with self.subTest(name=name, query=query):
                self.assertEqual((await self.request("GET", self.url(name, query)))[0], status)
        self.assertEqual((await self.request("GET", self.url("wide.jpg", "mode=thumb&ts=WS"),
                                             auth={"Authorization": "Basic eDp5"}))[0], 401)

    async def test_faults_and_the_record(self):
        path = f"/pfs/{self.USER}/PC/Pics/wide.jpg"
        await self.admin("POST", "/admin/faults", {"kind": "status", "path": path, "status": 503, "times": 1})
        self.assertEqual((await self.request("GET", self.url("wide.jpg", "mode=thumb&ts=WS")))[0], 503)
        await self.admin("POST", "/admin/faults", {"kind": "cut", "path": path, "after_bytes": 100, "times": 1})
        with self.assertRaises(aiohttp.ClientPayloadError):
            await self.request("GET", self.url("wide.jpg", "mode=thumb&ts=WL"))
        await self.thumb("wide.jpg", "WS")
        entries = await self.recorded(path)
        self.assertEqual([(e["status"], e["outcome"]) for e in entries], [(503, "ok"), (200, "cut"), (200, "ok")])
        self.assertEqual(entries[-1]["query"], [["mode", "thumb"], ["ts", "WS"]])


if __name__ == "__main__":
    unittest.main()
