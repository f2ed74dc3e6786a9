"""Thumbnails: GET <file path>?mode=thumb&ts=WS|WL below the context path.

The path names a file as for mode=bin (lsvc/routes_download.py), "revision" included.
The reply is a JPEG of the stored picture scaled to fit 64 x 64 (ts=WS, small) or
400 x 400 (ts=WL, large) pixels, keeping its aspect ratio; a picture smaller than that
keeps its size. A file whose content is not a picture Pillow can read answers 404, a
missing or unknown ts 400.

The route is a middleware inside the fault middleware, like the content route, so
status, stall, cut and slow faults apply to it. Scaling runs on a worker thread; the
last few hundred thumbnails made are kept in memory by content digest and size.
"""

import asyncio
import io
from collections import OrderedDict

from aiohttp import web

from . import routes_download
from .common import ServiceError, service

SIZES = {"WS": 64, "WL": 400}
KEPT_THUMBNAILS = 512


def _wants_thumbnail(request, svc):
    segs = request.get("segments")
    ctx = svc.context_segments
    return (request.method == "GET" and request.query.get("mode") == "thumb" and segs is not None
            and segs[:len(ctx)] == ctx)


def _scaled_jpeg(path, edge):
    """The JPEG bytes of the picture at `path` fitted into edge x edge; None when it is not one."""
    from PIL import Image, UnidentifiedImageError
    try:
        with Image.open(path) as image:
            image.thumbnail((edge, edge))
            if image.mode != "RGB":
                # JPEG holds no transparency: what shows through is white.
                rgba = image.convert("RGBA")
                image = Image.new("RGB", rgba.size, (255, 255, 255))
                image.paste(rgba, mask=rgba.getchannel("A"))
            out = io.BytesIO()
            image.save(out, "JPEG", quality=85)
            return out.getvalue()
    except (UnidentifiedImageError, OSError, ValueError, Image.DecompressionBombError):
        return None


class _Kept:
    """Thumbnails made lately, by (digest, edge); oldest dropped first."""

    def __init__(self):
        self.items = OrderedDict()

    def get(self, key):
        value = self.items.get(key)
        if value is not None:
            self.items.move_to_end(key)
        return value

    def put(self, key, value):
        self.items[key] = value
        self.items.move_to_end(key)
        while len(self.items) > KEPT_THUMBNAILS:
            self.items.popitem(last=False)


@web.middleware
async def thumbnail_mw(request, handler):
    svc = service(request)
    if not _wants_thumbnail(request, svc):
        return await handler(request)
    ts = request.query.get("ts")
    if ts not in SIZES:
        raise ServiceError(400, "BadThumbnailSize", "ts must be WS or WL")
    path, md5 = await routes_download.revision_blob(request, svc, request["segments"][len(svc.context_segments):])
    kept = request.app["thumbnails"]
    key = (md5, SIZES[ts])
    body = kept.get(key)
    if body is None:
        body = await asyncio.get_running_loop().run_in_executor(None, _scaled_jpeg, path, SIZES[ts])
        if body is None:
            raise ServiceError(404, "NotAPicture", "The file is not a picture")
        kept.put(key, body)
    return web.Response(body=body, content_type="image/jpeg")


def add_routes(app, svc):
    app["thumbnails"] = _Kept()
    # Innermost, beside the content route: after the path guard and the fault middleware.
    app.middlewares.append(thumbnail_mw)
