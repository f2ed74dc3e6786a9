"""Token-level stand-ins for the client's hand-written XML readers, so that tests see a
reply the way the client reads it: one text token between tags (white space included),
a "current element" that end tags do not change, and the readers' own stopping rules."""

import xml.sax


class _Tokens(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.tokens = []
        self._text = []

    def _flush(self):
        if self._text:
            self.tokens.append(("text", "".join(self._text), None))
            self._text = []

    def startElement(self, name, attrs):
        self._flush()
        self.tokens.append(("start", name, dict(attrs)))

    def endElement(self, name):
        self._flush()
        self.tokens.append(("end", name, None))

    def characters(self, content):
        self._text.append(content)


def tokens(body):
    handler = _Tokens()
    xml.sax.parseString(body, handler)
    return handler.tokens


def task_error(body):
    """The service tasks' error reader: (valid, "%1 - %2 - %3")."""
    toks = tokens(body)
    found = {}
    i = 0
    while i < len(toks):
        kind, name, _ = toks[i]
        if kind == "start":
            i += 1  # "read one more token and take its text"
            text = toks[i][1] if i < len(toks) and toks[i][0] == "text" else ""
            if name == "responseCode":
                if not text.strip().lstrip("-").isdigit():
                    return False, ""
                found["responseCode"] = int(text)
            elif name in ("errorId", "message"):
                found[name] = text
        i += 1
    if "responseCode" not in found:
        return False, ""
    return True, f"{found['responseCode']} - {found.get('errorId', '')} - {found.get('message', '')}"


def server_error(body):
    """The file requests' error reader: (valid, "ERROR %3 : %1 host %2")."""
    toks = tokens(body)
    found = {}
    for i, (kind, name, _) in enumerate(toks):
        if kind == "start" and name in ("code", "message", "reason", "hostname"):
            nxt = toks[i + 1] if i + 1 < len(toks) else None
            if nxt and nxt[0] == "text":
                found[name] = nxt[1]
    valid = all(found.get(k) for k in ("message", "hostname", "reason"))
    code = int(found["code"]) if found.get("code", "").isdigit() else 0
    return valid, f"ERROR {code} : {found.get('message', '')} host {found.get('hostname', '')}"


def sync_listing(body, listed, local_root="/local"):
    """The sync listing parser: (files, folder paths, counters)."""
    files, paths = [], []
    n = {"accepted": 0, "files_seen": 0, "deleted_files": 0, "folders": 0, "folders_seen": 0, "deleted_folders": 0}
    element, folder, record = None, None, None
    toks = tokens(body)
    i = 0
    while i < len(toks):
        kind, name, attrs = toks[i]
        if kind == "start":
            element = name
            if name == "folder":
                folder = {"name": attrs.get("name", ""), "path": "", "deleted": bool(attrs.get("deleted"))}
                n["folders_seen"] += 1
            elif name == "file":
                n["files_seen"] += 1
                if attrs.get("deleted"):
                    n["deleted_files"] += 1
                    depth = 1
                    while depth:  # skip the whole element
                        i += 1
                        depth += {"start": 1, "end": -1}.get(toks[i][0], 0)
                else:
                    record = {"name": attrs.get("name", ""), "remote": folder["path"] + "/" + attrs.get("name", ""),
                              "modified": 0, "created": 0, "updated": 0, "size": 0, "number": 0, "state": "",
                              "md5": ""}
        elif kind == "end":
            if name == "file" and record is not None:
                r, L = record["remote"], len(listed)
                part = r[L:len(r) - len(record["name"])]
                record["relative"] = part + record["name"]
                record["local"] = local_root + record["relative"]
                if record["name"] and record["remote"] and record["state"] in ("COMPLETED", "CORRUPT", "INCOMPLETE"):
                    n["accepted"] += record["state"] == "COMPLETED"
                    files.append(record)
                record = None
        else:
            text = name
            if element == "path" and folder is not None and folder["path"] == "":
                folder["path"] = text + "/" + folder["name"]
                if folder["deleted"]:
                    n["deleted_folders"] += 1
                else:
                    n["folders"] += 1
                    paths.append(folder["path"])
            elif record is not None and element in ("modified", "created", "updated", "size", "number"):
                if not record[element]:
                    record[element] = text if element in ("modified", "created", "updated") else _int(text)
            elif record is not None and element in ("state", "md5") and not record[element]:
                record[element] = text
        i += 1
    return files, paths, n


def _int(text):
    try:
        return int(text)
    except ValueError:
        return 0


def changelog(body, user):
    """The download listing parser: the records it makes (relative and remote paths)."""
    out = []
    base, element, record = "", None, None
    toks = tokens(body)
    i = 0
    while i < len(toks):
        kind, name, attrs = toks[i]
        if kind == "start":
            element = name
            if name == "changelog":
                j = i + 1
                while j < len(toks) and toks[j][0] != "start":
                    j += 1
                if j + 1 < len(toks) and toks[j + 1][0] == "text":
                    base = toks[j + 1][1]
                i = j + 1
                continue
            if name == "file":
                record = {"name": attrs.get("name", ""), "deleted": bool(attrs.get("deleted")), "remote": "",
                          "size": 0, "number": 0, "state": ""}
            elif name in ("mime", "updated"):
                depth = 1
                while depth:
                    i += 1
                    depth += {"start": 1, "end": -1}.get(toks[i][0], 0)
        elif kind == "text" and record is not None:
            text = name
            if element == "abspath" and not record["remote"]:
                record["remote"] = text
            elif element in ("size", "number") and not record[element]:
                record[element] = _int(text)
            elif element == "state" and not record["state"]:
                record["state"] = text
            elif element == "md5":
                r = record["remote"]
                keep = len(r) - len(base)
                rest = r[len(r) - keep:] if keep > 0 else ""
                last = base.rsplit("/", 1)[-1]
                if rest:
                    rest = last + rest
                    rest = rest if rest.endswith("/") else rest + "/"
                    rest = rest if rest.startswith("/") else "/" + rest
                else:
                    rest = "/" + last + "/"
                record["relative"] = rest + record["name"]
                remote = r + "/" + record["name"]
                if remote.split("/")[0] != user:
                    remote = remote[:1] + user + remote[1 + len(user):]
                record["remote"] = remote
                record["md5"] = text
                out.append(record)
                record, element = None, None
        i += 1
    return out


# The notification record's names: "T" and "ST" texts (letter case ignored) to numbers.
_EVENT_TYPES = {"PATH": 1, "META": 2, "JOB": 3}
_SUB_TYPES = {"DELETE": 1, "DELETE_DIR": 1, "HARD_DELETE_DIR": 1, "HARD_DELETE_FILE": 1, "NEW_UPLOAD": 2,
              "PARTIAL_UPLOAD": 2, "RESTORE": 2, "COPY": 4, "INTERN_COPY": 4, "MOVE_DIR": 5, "MOVE_FILE": 6,
              "CREATE_DIR": 7, "RESTORE_DIR": 8, "FOLDERSHARE_MOUNTED": 9, "CREATE_MP": 14,
              "INIT_SHARE_FOLDER": 16, "ACCEPT_SHARE_FOLDER_INVITE": 17, "LEAVE_SHARE_FOLDER": 18,
              "OWNER_REMOVED_MEMBER": 19, "UNSHARE_SHARED_FOLDER": 20}
_FILE_SUB_TYPES = (2, 3, 4, 6)


def _text(value):
    """A value's text as the record takes it: arrays and objects give an empty text."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, dict)) or value is None:
        return ""
    return str(value)


def notification(event):
    """The client's notification record of one event object: a dict of its fields, or
    None when the record would not be valid (it is then dropped)."""
    import uuid
    rec = {"type": 0, "sub": 0, "path": "", "path2": "", "md5": "", "size": 0, "revision": 0,
           "created": "", "modified": "", "device": "", "extra": {}}
    rec["user"] = _text(event.get("U", ""))
    rec["actor"] = _text(event.get("A", ""))
    if "T" in event:
        rec["type"] = _EVENT_TYPES.get(_text(event["T"]).upper(), 0)
    if "ST" in event:
        rec["sub"] = _SUB_TYPES.get(_text(event["ST"]).upper(), 0)
    ts = _text(event.get("TS")) if "TS" in event else None
    d = event.get("D")
    if not isinstance(d, dict):
        return None
    try:
        id_ok = uuid.UUID(_text(d.get("uuid"))).int != 0
    except ValueError:
        id_ok = False
    sub = rec["sub"]
    if rec["type"] == 1:
        if sub in (5, 6):
            rec["path"], rec["path2"] = _text(d.get("FROM", "")), _text(d.get("TO", ""))
        elif sub == 4:
            rec["path"], rec["path2"] = _text(d.get("TO", "")), _text(d.get("FROM", ""))
        elif sub == 14:
            rec["type"] = 2
        else:
            rec["path"] = _text(d.get("FROM", ""))
        if sub in _FILE_SUB_TYPES:
            rec["md5"] = _text(d.get("md5", ""))
            rec["created"], rec["modified"] = _text(d.get("created", "")), _text(d.get("modified", ""))
            rec["size"] = int(d.get("size", 0))
            rec["revision"] = int(d.get("revision", 0))
        rec["device"] = _text(d.get("actorDevice", ""))
    elif rec["type"] == 2 and 16 <= sub <= 20:
        if sub in (16, 17, 20) and "owner" in d:
            rec["extra"]["owner"] = _text(d["owner"])
        for key, extra in (("members", "members"), ("shareId", "SHAREID"), ("userRemoved", "USERREMOVED"),
                           ("deleteOnUnshare", "deleteOnUnshare")):
            if key in d:
                rec["extra"][extra] = _text(d[key])
        rec["path"] = _text(d.get("FROM", ""))
    # Validity, first failing rule first.
    if not (rec["type"] and sub and rec["user"] and rec["actor"] and id_ok and ts is not None):
        return None
    if not rec["path"]:
        return None
    if rec["type"] == 1:
        if sub in (2, 3, 4) and (not rec["md5"] or rec["size"] == -1):
            return None
        if sub in (5, 6) and not rec["path2"]:
            return None
    elif rec["type"] == 2:
        if sub in (16, 17) and "owner" not in rec["extra"]:
            return None
        if sub not in (16, 17, 18, 19, 20):
            return None
    else:
        return None
    return rec
