"""Path events of the sync folder.

Every change made to the sync folder (device "Pelto", backup folder "Sync") through the
REST interface, and every remote change the admin makes (lsvc/remotechanges.py), becomes
one PATH event on the account's notification connections, the connection of the client
that made the change included: the client takes its own echo with its ignore list.
Changes of other backup folders give none.

    change                         "ST"          "D" besides "uuid"
    mkDir (a new folder)           CREATE_DIR    FROM
    rsDir (a deleted folder)       RESTORE_DIR   FROM
    dl, dlDir                      DELETE,       FROM
                                   DELETE_DIR
    mvDir                          MOVE_DIR      FROM (the old path), TO (the new one)
    mv                             MOVE_FILE     FROM, TO and the file's attributes
    upload                         NEW_UPLOAD    FROM and the file's attributes
    cphash                         INTERN_COPY   TO (the new file), FROM (a live file of
                                                 the sync folder holding that content, else
                                                 the new file) and the file's attributes

The file's attributes are "md5", "size" and "revision" (numbers) and "created" and
"modified" in the service's form yyyy-MM-dd-'T'HH:mm:ss'Z'; "actorDevice" is the
request's X-Pfs-DeviceName (absent without one) or the admin's device. Paths are remote
paths, "/" + user + "/Pelto/Sync/" + path, with the stored names. A move of an item the
service holds as deleted changes nothing a device holds and gives no event. The event is
written to the connections before the request is answered (lsvc/service.py, `publish`).
"""

from .common import service
from .store import SYNC_DEVICE_TYPE, SYNC_MOUNTPOINT
from .xmlreplies import timestamp

DEVICE_HEADER = "X-Pfs-DeviceName"
FILE_EVENTS = ("NEW_UPLOAD", "INTERN_COPY", "MOVE_FILE")


class Origin:
    """Who makes the changes of a request: the service that publishes them and the device."""

    def __init__(self, svc, device=None):
        self.svc = svc
        self.device = device
        self.events = []  # the events published, for the admin's answer


def bind(target, svc, device=None):
    """Marks a request's target (lsvc/routes_sync.Target) as one whose changes are announced."""
    target.origin = Origin(svc, device)
    return target


def from_request(target, request):
    return bind(target, service(request), request.headers.get(DEVICE_HEADER) or None)


def in_sync_folder(device, mountpoint):
    return device["type"] == SYNC_DEVICE_TYPE and mountpoint["name_key"] == SYNC_MOUNTPOINT.lower()


def _copy_source(store, mountpoint_id, entry_id, md5):
    # By the digest's index, then the entry by its key: no scan of the folder's files.
    row = store.db.execute(
        "SELECT e.dir, e.name FROM revisions r CROSS JOIN entries e ON e.id = r.entry_id"
        " WHERE r.md5 = ? AND e.current_rev = r.id AND e.mountpoint_id = ? AND e.deleted = 0 AND e.id <> ?"
        " ORDER BY e.id LIMIT 1", (md5, mountpoint_id, entry_id)).fetchone()
    if row is None:
        return None
    return f"{row[0]}/{row[1]}" if row[0] else row[1]


def changed(target, subtype, to_rel=None):
    """Announces a change of `target` (moved to `to_rel`); the event, or None when none went out."""
    origin = getattr(target, "origin", None)
    if origin is None or not in_sync_folder(target.device, target.mountpoint):
        return None
    base = f"/{target.account['name']}/{target.device['name']}/{target.mountpoint['name']}"
    data = {"FROM": f"{base}/{target.rel}"}
    rel = target.rel
    if to_rel is not None:
        data["TO"] = f"{base}/{to_rel}"
        rel = to_rel
    if subtype in FILE_EVENTS:
        store = target.store
        entry = store.entry(target.mountpoint["id"], rel)
        rev = store.revision(entry["current_rev"]) if entry is not None else None
        if rev is not None:
            data.update(md5=rev["md5"], size=rev["size"], revision=rev["number"], created=timestamp(rev["created"]),
                        modified=timestamp(rev["modified"]))
        if subtype == "INTERN_COPY":
            source = _copy_source(store, target.mountpoint["id"], entry["id"], rev["md5"]) if rev else None
            data["TO"] = data["FROM"]
            data["FROM"] = f"{base}/{source}" if source else data["TO"]
    if origin.device:
        data["actorDevice"] = origin.device
    user = target.account["name"]
    events = origin.svc.publish(user, [{"T": "PATH", "ST": subtype, "A": user, "D": data}])
    origin.events.extend(events)
    return events[0] if events else None
