"""Request paths and the names that may appear in them.

The service splits the raw (still percent-encoded) path itself so that an
encoded "/" can never turn one name into two, and so that "." and ".." never
reach the store.

The name of a file or folder below a backup folder never holds "\\": clients
on other systems read it as a separator. In Windows-names mode (`set_windows_names`, the serve command's --windows-names)
the service also refuses what a Windows file system cannot store, as the
service shared with Windows clients does: the characters : ? * < " > | and the
device names CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, alone or before a
"." ("CON.txt"), in any letter case.
"""

from urllib.parse import unquote_to_bytes

MAX_PATH_BYTES = 4096
MAX_NAME_BYTES = 255

WINDOWS_ILLEGAL_CHARACTERS = ':?*<">|'
RESERVED_DEVICE_NAMES = ("con", "prn", "aux", "nul") + tuple(f"com{i}" for i in range(1, 10)) \
    + tuple(f"lpt{i}" for i in range(1, 10))

_windows_names = False


class BadPath(ValueError):
    """A request path or name the service refuses (answered with 400)."""


def _has_control(text):
    return any(ord(c) < 0x20 or ord(c) == 0x7F for c in text)


def set_windows_names(on):
    """Refuses (or, off, allows again) the names a Windows file system cannot store."""
    global _windows_names
    _windows_names = bool(on)


def windows_names():
    return _windows_names


def is_reserved_device_name(name):
    lowered = name.lower()
    return any(lowered == device or lowered.startswith(device + ".") for device in RESERVED_DEVICE_NAMES)


# What names a file or folder below a backup folder; users, devices and backup folders are
# named by what their own systems allow.
ITEM_NAMES = ("name", "path segment", "file name")


def _check_characters(name, what):
    if "/" in name or _has_control(name):
        raise BadPath(f"Invalid character in {what}")
    if what not in ITEM_NAMES:
        return
    if "\\" in name:
        raise BadPath(f"Invalid character in {what}")
    if _windows_names:
        if any(c in WINDOWS_ILLEGAL_CHARACTERS for c in name):
            raise BadPath(f"Invalid character in {what}")
        if is_reserved_device_name(name):
            raise BadPath(f"Reserved device name in {what}")


def check_name(name, what="name"):
    """Returns `name` when it can name a user, device, backup folder, folder or file."""
    if not name:
        raise BadPath(f"Empty {what}")
    if name in (".", ".."):
        raise BadPath(f"Invalid {what} '{name}'")
    _check_characters(name, what)
    if len(name.encode("utf-8")) > MAX_NAME_BYTES:
        raise BadPath(f"{what.capitalize()} too long")
    return name


def split_raw_path(raw_path):
    """Splits a raw request path (without query) into decoded segments.

    Refuses empty, "." and ".." segments, invalid percent-encoding, text that
    is not UTF-8, control characters and encoded slashes. The names of items
    below a backup folder are checked by the routes (`check_name`).
    """
    path = raw_path.split("?", 1)[0]
    if len(path) > MAX_PATH_BYTES:
        raise BadPath("Path too long")
    if not path.startswith("/"):
        raise BadPath("Path must be absolute")
    if path == "/":
        return []
    body = path[1:]
    if body.endswith("/"):
        body = body[:-1]
    segments = []
    for raw in body.split("/"):
        _check_escapes(raw)
        try:
            text = unquote_to_bytes(raw).decode("utf-8")
        except UnicodeDecodeError:
            raise BadPath("Path is not UTF-8") from None
        if text == "":
            raise BadPath("Empty path segment")
        if text in (".", ".."):
            raise BadPath("Relative path segment")
        if "/" in text or _has_control(text):
            raise BadPath("Invalid character in path")
        segments.append(text)
    return segments


def _check_escapes(raw):
    i = raw.find("%")
    while i >= 0:
        pair = raw[i + 1:i + 3]
        if len(pair) != 2 or any(c not in "0123456789abcdefABCDEF" for c in pair):
            raise BadPath("Invalid percent-encoding")
        i = raw.find("%", i + 3)


def join_rel(directory, name):
    """Joins a folder path relative to a backup folder ('' at its top) with a name."""
    return f"{directory}/{name}" if directory else name


def split_rel(rel):
    """Splits 'a/b/c' into ('a/b', 'c'); 'c' into ('', 'c')."""
    if "/" in rel:
        directory, name = rel.rsplit("/", 1)
        return directory, name
    return "", rel


def check_rel_path(rel):
    """Checks a path relative to a backup folder ('a/b/c.txt'); returns it without outer slashes."""
    rel = rel.strip("/")
    if not rel:
        raise BadPath("Empty path")
    for part in rel.split("/"):
        check_name(part, "path segment")
    return rel
