"""The service's store: accounts, devices, backup folders and files in SQLite.

One connection, used from the event loop's thread only. Paths of folders and
files are kept relative to their backup folder ('' is its top, 'a/b' a folder
below it); a subtree is found with a range on that text, so no LIKE pattern is
ever built from a name. File contents live beside the database as plain files
named by their MD5 digest (see `blob_path`).
"""

import os
import secrets
import sqlite3
import time
import uuid as _uuid
from pathlib import Path

SCHEMA_VERSION = "1"
SYNC_DEVICE = "Pelto"
SYNC_DEVICE_TYPE = "PELTO"
SYNC_MOUNTPOINT = "Sync"
PAGE = 2000

_SCHEMA = """
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    password TEXT NOT NULL,
    email TEXT NOT NULL DEFAULT '',
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    country TEXT NOT NULL DEFAULT '',
    capacity INTEGER NOT NULL DEFAULT -1,
    usage_override INTEGER,
    locked INTEGER NOT NULL DEFAULT 0,
    read_locked INTEGER NOT NULL DEFAULT 0,
    write_locked INTEGER NOT NULL DEFAULT 0,
    quota_write_locked INTEGER NOT NULL DEFAULT 0,
    max_devices INTEGER NOT NULL DEFAULT -1,
    business_role TEXT NOT NULL DEFAULT '',
    business_name TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS users_email ON users(email);
CREATE TABLE IF NOT EXISTS devices(
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,
    type TEXT NOT NULL,
    sid TEXT NOT NULL UNIQUE,
    cid TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL,
    UNIQUE(user_id, name_key));
CREATE TABLE IF NOT EXISTS mountpoints(
    id INTEGER PRIMARY KEY,
    device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    deleted INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL,
    UNIQUE(device_id, name_key));
CREATE TABLE IF NOT EXISTS entries(
    id INTEGER PRIMARY KEY,
    mountpoint_id INTEGER NOT NULL REFERENCES mountpoints(id) ON DELETE CASCADE,
    dir TEXT NOT NULL,
    name TEXT NOT NULL,
    is_folder INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    uuid TEXT NOT NULL,
    time INTEGER NOT NULL,
    current_rev INTEGER,
    UNIQUE(mountpoint_id, dir, name));
CREATE INDEX IF NOT EXISTS entries_kind ON entries(mountpoint_id, is_folder, dir, name);
CREATE TABLE IF NOT EXISTS revisions(
    id INTEGER PRIMARY KEY,
    entry_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
    number INTEGER NOT NULL,
    state TEXT NOT NULL,
    size INTEGER NOT NULL,
    md5 TEXT NOT NULL,
    mime TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    updated INTEGER NOT NULL,
    UNIQUE(entry_id, number));
CREATE INDEX IF NOT EXISTS revisions_md5 ON revisions(md5);
CREATE TABLE IF NOT EXISTS tokens(
    hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS client_tasks(
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    task TEXT NOT NULL,
    UNIQUE(user_id, task));
CREATE TABLE IF NOT EXISTS reupload_requests(
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    md5 TEXT NOT NULL,
    UNIQUE(user_id, md5));
CREATE TABLE IF NOT EXISTS task_stats(
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    task TEXT NOT NULL,
    stats TEXT NOT NULL,
    time INTEGER NOT NULL);
"""

USER_FIELDS = ("email", "first_name", "last_name", "country", "capacity", "usage_override",
               "locked", "read_locked", "write_locked", "quota_write_locked", "max_devices",
               "business_role", "business_name", "password")

# Device types that count against an account's device limit (computers).
MOBILE_TYPES = ("ANDROID", "IPHONE", "IPAD")


class Conflict(Exception):
    """The store refuses a change that clashes with what exists."""


def _now():
    return int(time.time())


def _range(rel):
    """Bounds of the folder paths strictly below `rel` ('' means everything)."""
    return rel + "/", rel + "0"  # "0" is the character after "/"


class Store:
    def __init__(self, data_dir):
        self.data_dir = Path(data_dir)
        self.blob_dir = self.data_dir / "blobs"
        self.blob_dir.mkdir(parents=True, exist_ok=True)
        self.db = sqlite3.connect(str(self.data_dir / "service.db"), isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        # A test service needs no flush to disk per commit; with the log a crash keeps the file
        # whole all the same, and busy disks no longer set the pace of every request.
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.execute("PRAGMA foreign_keys=ON")
        self.db.execute("PRAGMA busy_timeout=5000")
        self.db.executescript(_SCHEMA)
        self.db.execute("INSERT OR IGNORE INTO meta(key, value) VALUES('schema', ?)", (SCHEMA_VERSION,))

    def close(self):
        self.db.close()

    def _one(self, sql, args=()):
        row = self.db.execute(sql, args).fetchone()
        return dict(row) if row else None

    def _all(self, sql, args=()):
        return [dict(r) for r in self.db.execute(sql, args)]

    def transaction(self):
        return _Transaction(self.db)

    # --- users ---------------------------------------------------------------

    def create_user(self, name, password_hash, **fields):
        unknown = set(fields) - set(USER_FIELDS)
        if unknown:
            raise ValueError(f"Unknown account fields {sorted(unknown)}")
        with self.transaction():
            if self.get_user(name):
                raise Conflict(f"User {name} exists")
            cols = ["name", "password", "created"] + list(fields)
            vals = [name.lower(), password_hash, _now()] + list(fields.values())
            cur = self.db.execute(
                f"INSERT INTO users({', '.join(cols)}) VALUES({', '.join('?' * len(cols))})", vals)
            user_id = cur.lastrowid
            # Every account has the service's own sync device with its sync folder.
            dev = self._insert_device(user_id, SYNC_DEVICE, SYNC_DEVICE_TYPE, "")
            self._insert_mountpoint(dev["id"], SYNC_MOUNTPOINT, "", False)
        return self.get_user(name)

    def get_user(self, name):
        return self._one("SELECT * FROM users WHERE name = ?", (name.lower(),))

    def user_by_email(self, email):
        return self._one("SELECT * FROM users WHERE email = ? AND email <> ''", (email.lower(),))

    def update_user(self, name, **fields):
        unknown = set(fields) - set(USER_FIELDS)
        if unknown:
            raise ValueError(f"Unknown account fields {sorted(unknown)}")
        if fields:
            sets = ", ".join(f"{k} = ?" for k in fields)
            self.db.execute(f"UPDATE users SET {sets} WHERE name = ?", list(fields.values()) + [name.lower()])
        return self.get_user(name)

    def usage(self, user):
        if user["usage_override"] is not None:
            return user["usage_override"]
        row = self.db.execute(
            "SELECT COALESCE(SUM(r.size), 0) FROM revisions r JOIN entries e ON r.id = e.current_rev"
            " JOIN mountpoints m ON e.mountpoint_id = m.id JOIN devices d ON m.device_id = d.id"
            " WHERE d.user_id = ? AND e.deleted = 0 AND m.deleted = 0", (user["id"],)).fetchone()
        return row[0]

    # --- devices ---------------------------------------------------------------

    def _insert_device(self, user_id, name, dtype, cid):
        sid = secrets.token_hex(12)
        self.db.execute(
            "INSERT INTO devices(user_id, name, name_key, type, sid, cid, created) VALUES(?,?,?,?,?,?,?)",
            (user_id, name, name.lower(), dtype, sid, cid, _now()))
        return self.get_device(user_id, name)

    def create_device(self, user_id, name, dtype, cid=""):
        if self.get_device(user_id, name):
            raise Conflict(f"Device {name} exists")
        return self._insert_device(user_id, name, dtype, cid)

    def get_device(self, user_id, name):
        return self._one("SELECT * FROM devices WHERE user_id = ? AND name_key = ?", (user_id, name.lower()))

    def devices(self, user_id):
        # The sync device first: a listing reader pairs a device type with the last
        # name it took, and skips the sync device's name.
        return self._all("SELECT * FROM devices WHERE user_id = ? ORDER BY type <> ?, id",
                         (user_id, SYNC_DEVICE_TYPE))

    def computer_count(self, user_id):
        marks = ",".join("?" * (len(MOBILE_TYPES) + 1))
        return self.db.execute(
            f"SELECT COUNT(*) FROM devices WHERE user_id = ? AND type NOT IN ({marks})",
            (user_id, SYNC_DEVICE_TYPE) + MOBILE_TYPES).fetchone()[0]

    def set_device_cid(self, device_id, cid):
        self.db.execute("UPDATE devices SET cid = ? WHERE id = ?", (cid, device_id))

    # --- backup folders ----------------------------------------------------------

    def _insert_mountpoint(self, device_id, name, description, deleted):
        self.db.execute(
            "INSERT INTO mountpoints(device_id, name, name_key, description, deleted, created)"
            " VALUES(?,?,?,?,?,?)", (device_id, name, name.lower(), description, int(deleted), _now()))
        return self.get_mountpoint(device_id, name)

    def create_mountpoint(self, device_id, name, description="", deleted=False):
        if self.get_mountpoint(device_id, name):
            raise Conflict(f"Backup folder {name} exists")
        return self._insert_mountpoint(device_id, name, description, deleted)

    def get_mountpoint(self, device_id, name):
        return self._one("SELECT * FROM mountpoints WHERE device_id = ? AND name_key = ?",
                         (device_id, name.lower()))

    def mountpoints(self, device_id):
        return self._all("SELECT * FROM mountpoints WHERE device_id = ? ORDER BY id", (device_id,))

    def set_mountpoint_deleted(self, mountpoint_id, deleted):
        self.db.execute("UPDATE mountpoints SET deleted = ? WHERE id = ?", (int(deleted), mountpoint_id))

    # --- folders and files -------------------------------------------------------

    def entry(self, mountpoint_id, rel):
        directory, name = rel.rsplit("/", 1) if "/" in rel else ("", rel)
        return self._one("SELECT * FROM entries WHERE mountpoint_id = ? AND dir = ? AND name = ?",
                         (mountpoint_id, directory, name))

    def revision(self, rev_id):
        return self._one("SELECT * FROM revisions WHERE id = ?", (rev_id,)) if rev_id else None

    def older_revisions(self, entry):
        return self._all("SELECT * FROM revisions WHERE entry_id = ? AND id IS NOT ? ORDER BY number DESC",
                         (entry["id"], entry["current_rev"]))

    def child_folders(self, mountpoint_id, directory):
        return self._all("SELECT * FROM entries WHERE mountpoint_id = ? AND is_folder = 1 AND dir = ?"
                         " ORDER BY name", (mountpoint_id, directory))

    _FILE_COLUMNS = ("e.id, e.dir, e.name, e.deleted, e.uuid, e.time, r.number, r.state, r.size, r.md5,"
                     " r.mime, r.created, r.modified, r.updated")

    @staticmethod
    def _file_row(row):
        f = {"id": row[0], "dir": row[1], "name": row[2], "deleted": row[3], "uuid": row[4], "time": row[5],
             "rev": None}
        if row[6] is not None:
            f["rev"] = {"number": row[6], "state": row[7], "size": row[8], "md5": row[9], "mime": row[10],
                        "created": row[11], "modified": row[12], "updated": row[13]}
        return f

    def files_in(self, mountpoint_id, directory):
        """Files directly in one folder, page by page (lists of dicts with 'rev')."""
        last = ""
        while True:
            rows = self.db.execute(
                f"SELECT {self._FILE_COLUMNS} FROM entries e LEFT JOIN revisions r ON r.id = e.current_rev"
                " WHERE e.mountpoint_id = ? AND e.is_folder = 0 AND e.dir = ? AND e.name > ?"
                " ORDER BY e.name LIMIT ?", (mountpoint_id, directory, last, PAGE)).fetchall()
            if not rows:
                return
            yield [self._file_row(r) for r in rows]
            last = rows[-1][2]

    def folders_below(self, mountpoint_id, rel):
        """Every folder strictly below `rel` ('' is the backup folder's top), ordered by path."""
        lo, hi = _range(rel)
        if rel:
            sql = ("SELECT * FROM entries WHERE mountpoint_id = ? AND is_folder = 1"
                   " AND (dir = ? OR (dir >= ? AND dir < ?)) ORDER BY dir, name")
            return self._all(sql, (mountpoint_id, rel, lo, hi))
        return self._all("SELECT * FROM entries WHERE mountpoint_id = ? AND is_folder = 1 ORDER BY dir, name",
                         (mountpoint_id,))

    def files_below(self, mountpoint_id, rel, states=None):
        """Every file at or below folder `rel`, page by page, ordered by (dir, name)."""
        cond, args = "", []
        if rel:
            lo, hi = _range(rel)
            cond, args = " AND (e.dir = ? OR (e.dir >= ? AND e.dir < ?))", [rel, lo, hi]
        if states:
            cond += f" AND r.state IN ({','.join('?' * len(states))})"
            args += list(states)
        last_dir, last_name = "", ""
        first = True
        while True:
            page_cond = "" if first else " AND (e.dir > ? OR (e.dir = ? AND e.name > ?))"
            page_args = [] if first else [last_dir, last_dir, last_name]
            rows = self.db.execute(
                f"SELECT {self._FILE_COLUMNS} FROM entries e LEFT JOIN revisions r ON r.id = e.current_rev"
                f" WHERE e.mountpoint_id = ? AND e.is_folder = 0{cond}{page_cond} ORDER BY e.dir, e.name LIMIT ?",
                [mountpoint_id] + args + page_args + [PAGE]).fetchall()
            if not rows:
                return
            yield [self._file_row(r) for r in rows]
            last_dir, last_name = rows[-1][1], rows[-1][2]
            first = False

    def count_below(self, mountpoint_id, rel, is_folder):
        if rel:
            lo, hi = _range(rel)
            return self.db.execute(
                "SELECT COUNT(*) FROM entries WHERE mountpoint_id = ? AND is_folder = ?"
                " AND (dir = ? OR (dir >= ? AND dir < ?))", (mountpoint_id, is_folder, rel, lo, hi)).fetchone()[0]
        return self.db.execute("SELECT COUNT(*) FROM entries WHERE mountpoint_id = ? AND is_folder = ?",
                               (mountpoint_id, is_folder)).fetchone()[0]

    def _ensure_folders(self, mountpoint_id, directory, now, known=None):
        """Creates the folders of `directory` that are missing; refuses a file in the way.

        `known`, a set kept by the caller over one transaction, spares the look-ups of
        folders already made or seen.
        """
        if not directory or (known is not None and (mountpoint_id, directory) in known):
            return
        parts = directory.split("/")
        for i in range(len(parts)):
            parent, name = "/".join(parts[:i]), parts[i]
            row = self.db.execute("SELECT is_folder FROM entries WHERE mountpoint_id = ? AND dir = ? AND name = ?",
                                  (mountpoint_id, parent, name)).fetchone()
            if row is None:
                self.db.execute(
                    "INSERT INTO entries(mountpoint_id, dir, name, is_folder, uuid, time) VALUES(?,?,?,1,?,?)",
                    (mountpoint_id, parent, name, _uuid.uuid4().hex, now))
            elif not row[0]:
                raise Conflict(f"A file stands where folder {parent}/{name} should be")
        if known is not None:
            known.add((mountpoint_id, directory))

    def put_folder(self, mountpoint_id, rel, deleted=False):
        now = _now()
        directory, name = rel.rsplit("/", 1) if "/" in rel else ("", rel)
        self._ensure_folders(mountpoint_id, directory, now)
        existing = self.entry(mountpoint_id, rel)
        if existing and not existing["is_folder"]:
            raise Conflict(f"A file stands where folder {rel} should be")
        if existing:
            self.db.execute("UPDATE entries SET deleted = ? WHERE id = ?", (int(deleted), existing["id"]))
        else:
            self.db.execute(
                "INSERT INTO entries(mountpoint_id, dir, name, is_folder, deleted, uuid, time) VALUES(?,?,?,1,?,?,?)",
                (mountpoint_id, directory, name, int(deleted), _uuid.uuid4().hex, now))
        return self.entry(mountpoint_id, rel)

    def put_file(self, mountpoint_id, rel, size, md5, state="COMPLETED", mime="", created=None,
                 modified=None, deleted=False, known=None):
        """Adds a revision to a file (creating the file and its folders when missing)."""
        now = _now()
        directory, name = rel.rsplit("/", 1) if "/" in rel else ("", rel)
        self._ensure_folders(mountpoint_id, directory, now, known)
        existing = self.entry(mountpoint_id, rel)
        if existing and existing["is_folder"]:
            raise Conflict(f"A folder stands where file {rel} should be")
        if existing is None:
            cur = self.db.execute(
                "INSERT INTO entries(mountpoint_id, dir, name, is_folder, deleted, uuid, time) VALUES(?,?,?,0,?,?,?)",
                (mountpoint_id, directory, name, int(deleted), _uuid.uuid4().hex, now))
            entry_id, number = cur.lastrowid, 1
        else:
            entry_id = existing["id"]
            number = self.db.execute("SELECT COALESCE(MAX(number), 0) + 1 FROM revisions WHERE entry_id = ?",
                                     (entry_id,)).fetchone()[0]
        cur = self.db.execute(
            "INSERT INTO revisions(entry_id, number, state, size, md5, mime, created, modified, updated)"
            " VALUES(?,?,?,?,?,?,?,?,?)",
            (entry_id, number, state, size, md5, mime, created if created is not None else now,
             modified if modified is not None else now, now))
        self.db.execute("UPDATE entries SET current_rev = ?, deleted = ?, time = ? WHERE id = ?",
                        (cur.lastrowid, int(deleted), now, entry_id))
        return self.entry(mountpoint_id, rel)

    def mark_deleted(self, mountpoint_id, entry, rel):
        """Marks a file deleted, or a folder and everything below it."""
        with self.transaction():
            self.db.execute("UPDATE entries SET deleted = 1 WHERE id = ?", (entry["id"],))
            if entry["is_folder"]:
                lo, hi = _range(rel)
                self.db.execute("UPDATE entries SET deleted = 1 WHERE mountpoint_id = ?"
                                " AND (dir = ? OR (dir >= ? AND dir < ?))", (mountpoint_id, rel, lo, hi))

    # --- content -----------------------------------------------------------------

    def blob_path(self, md5):
        """Where the content with this digest lives; `md5` must be 32 lower-case hex digits."""
        if len(md5) != 32 or any(c not in "0123456789abcdef" for c in md5):
            raise ValueError("Not an MD5 digest")
        return self.blob_dir / md5[:2] / md5

    def has_blob(self, md5):
        return self.blob_path(md5).is_file()

    def install_blob(self, tmp_path, md5):
        target = self.blob_path(md5)
        target.parent.mkdir(exist_ok=True)
        os.replace(tmp_path, target)

    # --- login tokens ------------------------------------------------------------

    def add_token(self, user_id, token_hash, lifetime):
        now = _now()
        self.db.execute("DELETE FROM tokens WHERE expires < ?", (now,))
        self.db.execute("INSERT INTO tokens(hash, user_id, expires) VALUES(?,?,?)",
                        (token_hash, user_id, now + lifetime))

    def token_user(self, token_hash):
        row = self.db.execute("SELECT u.name FROM tokens t JOIN users u ON u.id = t.user_id"
                              " WHERE t.hash = ? AND t.expires >= ?", (token_hash, _now())).fetchone()
        return row[0] if row else None

    # --- server-assigned client tasks ----------------------------------------------

    # One user's list in a table of (user_id, <column>) rows, kept in the order given.
    # Table and column names are this module's own constants, never request input.
    def _replace_user_list(self, table, column, user_id, values):
        with self.transaction():
            self.db.execute(f"DELETE FROM {table} WHERE user_id = ?", (user_id,))
            for value in values:
                self.db.execute(f"INSERT OR IGNORE INTO {table}(user_id, {column}) VALUES(?,?)", (user_id, value))

    def _user_list(self, table, column, user_id):
        return [r[0] for r in self.db.execute(f"SELECT {column} FROM {table} WHERE user_id = ? ORDER BY id",
                                              (user_id,))]

    def set_client_tasks(self, user_id, tasks):
        self._replace_user_list("client_tasks", "task", user_id, tasks)

    def client_tasks(self, user_id):
        return self._user_list("client_tasks", "task", user_id)

    def finish_client_task(self, user_id, task, stats):
        with self.transaction():
            self.db.execute("INSERT INTO task_stats(user_id, task, stats, time) VALUES(?,?,?,?)",
                            (user_id, task, stats, _now()))
            self.db.execute("DELETE FROM client_tasks WHERE user_id = ? AND task = ?", (user_id, task))

    def task_stats(self, user_id):
        return self._all("SELECT task, stats, time FROM task_stats WHERE user_id = ? ORDER BY id", (user_id,))

    def set_reupload(self, user_id, checksums):
        self._replace_user_list("reupload_requests", "md5", user_id, checksums)

    def reupload_list(self, user_id):
        return self._user_list("reupload_requests", "md5", user_id)

    def reupload_wanted(self, user_id, md5):
        return self.db.execute("SELECT 1 FROM reupload_requests WHERE user_id = ? AND md5 = ?",
                               (user_id, md5)).fetchone() is not None

    def complete_reupload(self, user_id, md5):
        """The content arrived: revisions of it that were incomplete or corrupt are whole again."""
        with self.transaction():
            self.db.execute(
                "UPDATE revisions SET state = 'COMPLETED', updated = ? WHERE md5 = ?"
                " AND state IN ('INCOMPLETE', 'CORRUPT') AND entry_id IN (SELECT e.id FROM entries e"
                " JOIN mountpoints m ON e.mountpoint_id = m.id JOIN devices d ON m.device_id = d.id"
                " WHERE d.user_id = ?)", (_now(), md5, user_id))
            self.db.execute("DELETE FROM reupload_requests WHERE user_id = ? AND md5 = ?", (user_id, md5))


class _Transaction:
    """BEGIN/COMMIT around a block; nested use joins the outer transaction."""

    def __init__(self, db):
        self.db = db
        self.outer = False

    def __enter__(self):
        self.outer = not self.db.in_transaction
        if self.outer:
            self.db.execute("BEGIN IMMEDIATE")
        return self

    def __exit__(self, exc_type, exc, tb):
        if self.outer:
            self.db.execute("COMMIT" if exc_type is None else "ROLLBACK")
        return False
