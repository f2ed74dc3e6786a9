"""The public links of files: one id per file, kept in the table public_links.

The share requests (routes_share.py) make and drop them, the admin interface sets them
(routes_search.py), and the replies that show files carry them as <publicURI>: the
search, the listings of backup folders and folders, and the reply of a file.
"""

import secrets
import string

SCHEMA = """
CREATE TABLE IF NOT EXISTS public_links(
    entry_id INTEGER PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,
    public_id TEXT NOT NULL);
"""

ALPHABET = string.ascii_letters + string.digits + "_-"
ID_LENGTH = 10


def ensure_schema(store):
    store.db.executescript(SCHEMA)


def link_of(store, entry_id):
    """The file's public id, or None."""
    row = store.db.execute("SELECT public_id FROM public_links WHERE entry_id = ?", (entry_id,)).fetchone()
    return row[0] if row else None


def links_in(store, mountpoint_id, directory):
    """{file name: public id} of the files directly in one folder that have a link."""
    rows = store.db.execute(
        "SELECT e.name, p.public_id FROM public_links p JOIN entries e ON e.id = p.entry_id"
        " WHERE e.mountpoint_id = ? AND e.dir = ? AND e.is_folder = 0", (mountpoint_id, directory))
    return {name: public_id for name, public_id in rows}


def set_link(store, entry_id, public_id):
    """Replaces the file's link; an empty id removes it."""
    with store.transaction():
        store.db.execute("DELETE FROM public_links WHERE entry_id = ?", (entry_id,))
        if public_id:
            store.db.execute("INSERT INTO public_links(entry_id, public_id) VALUES(?, ?)", (entry_id, public_id))


def enable(store, entry_id):
    """The file's id, made (random, unused by any other file) when it has none."""
    existing = link_of(store, entry_id)
    if existing:
        return existing
    while True:
        public_id = "".join(secrets.choice(ALPHABET) for _ in range(ID_LENGTH))
        taken = store.db.execute("SELECT 1 FROM public_links WHERE public_id = ?", (public_id,)).fetchone()
        if not taken:
            set_link(store, entry_id, public_id)
            return public_id


def disable(store, entry_id):
    set_link(store, entry_id, "")
