"""The service's XML replies.

The client reads these with hand-written stream-reader loops, so the shape
matters beyond well-formedness:
- container elements (files, folders, token, error, devices) are followed by a
  line break, because several readers skip one token blindly after their start
  tag;
- inside a file element everything is written without white space, and every
  revision ends with its `updated` child, where the revision reader stops;
- the partner links are written without any white space at all, because their
  reader lets every text token overwrite the last link it saw;
- a revision lists md5 after number, state, size and the times, because the
  change-log reader finishes a record at its md5.
"""

import time as _time
from xml.sax.saxutils import escape, quoteattr

XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'
CONTENT_TYPE = "application/xml"
HOSTNAME = "localservice"

# Error identifiers and texts that clients recognise.
INSUFFICIENT_STORAGE = "Account has insufficient storage available."


def timestamp(seconds):
    """The service's time stamp form, yyyy-MM-dd-'T'HH:mm:ss'Z', in UTC."""
    return _time.strftime("%Y-%m-%d-T%H:%M:%SZ", _time.gmtime(int(seconds)))


def _el(name, value):
    return f"<{name}>{escape(str(value))}</{name}>"


def _flag(value):
    return "true" if value else "false"


# --- error bodies -----------------------------------------------------------

def task_error(status, error_id, message):
    """The error body of the service tasks: responseCode, errorId, message."""
    return (XML_DECL + "<error>\n"
            f"  {_el('responseCode', status)}\n"
            f"  {_el('errorId', error_id)}\n"
            f"  {_el('message', message)}\n"
            "</error>\n")


def server_error(status, message, reason):
    """The error body of file requests: code, message, reason, hostname."""
    return (XML_DECL + "<error>\n"
            f"  {_el('code', status)}\n"
            f"  {_el('message', message)}\n"
            f"  {_el('reason', reason)}\n"
            f"  {_el('hostname', HOSTNAME)}\n"
            "</error>\n")


def tree_error(status, error_id, message, reason):
    """Both vocabularies in one body, for paths below the context path.

    The same path is read by task readers (responseCode, errorId, message) and
    by file-request readers (code, message, reason, hostname); neither looks at
    the root element or at elements it does not know.
    """
    return (XML_DECL + "<error>\n"
            f"  {_el('responseCode', status)}\n"
            f"  {_el('errorId', error_id)}\n"
            f"  {_el('code', status)}\n"
            f"  {_el('message', message)}\n"
            f"  {_el('reason', reason)}\n"
            f"  {_el('hostname', HOSTNAME)}\n"
            "</error>\n")


# --- account, devices, backup folders --------------------------------------

def user(u, devices, usage):
    """A user element with its devices (without their backup folders)."""
    parts = [XML_DECL, f"<user time={quoteattr(timestamp(u['created']))}>\n",
             f"  {_el('username', u['name'])}\n",
             f"  {_el('locked', _flag(u['locked']))}\n",
             f"  {_el('read-locked', _flag(u['read_locked']))}\n",
             f"  {_el('write-locked', _flag(u['write_locked']))}\n",
             f"  {_el('quota-write-locked', _flag(u['quota_write_locked']))}\n",
             f"  {_el('capacity', u['capacity'])}\n",
             f"  {_el('usage', usage)}\n",
             f"  {_el('max-devices', u['max_devices'])}\n"]
    if u["business_role"]:
        parts.append(f"  {_el('business-role', u['business_role'])}\n")
        parts.append(f"  {_el('business-name', u['business_name'])}\n")
    parts.append("  <devices>\n")
    for d in devices:
        parts.append(_device_body(d, u["name"], [], "    "))
    parts.append("  </devices>\n</user>\n")
    return "".join(parts)


def _device_body(d, user_name, mountpoints, indent):
    inner = indent + "  "
    parts = [f"{indent}<device time={quoteattr(timestamp(d['created']))}>\n",
             f"{inner}{_el('name', d['name'])}\n",
             f"{inner}{_el('type', d['type'])}\n",
             f"{inner}{_el('sid', d['sid'])}\n",
             f"{inner}{_el('user', user_name)}\n"]
    if mountpoints:
        parts.append(f"{inner}<mountPoints>\n")
        for m in mountpoints:
            parts.append(_mountpoint_head(m, d["name"], user_name, inner + "  "))
            parts.append(f"{inner}  </mountPoint>\n")
        parts.append(f"{inner}</mountPoints>\n")
    parts.append(f"{indent}</device>\n")
    return "".join(parts)


def device(d, user_name, mountpoints):
    """A device element with its backup folders (deleted ones flagged)."""
    return XML_DECL + _device_body(d, user_name, mountpoints, "")


def _mountpoint_head(m, device_name, user_name, indent):
    inner = indent + "  "
    parts = [f"{indent}<mountPoint>\n", f"{inner}{_el('name', m['name'])}\n"]
    if m["description"]:
        parts.append(f"{inner}{_el('description', m['description'])}\n")
    parts.append(f"{inner}{_el('device', device_name)}\n")
    parts.append(f"{inner}{_el('user', user_name)}\n")
    if m["deleted"]:
        # The reader counts any text at all as deleted, so a live folder has no element.
        parts.append(f"{inner}{_el('deleted', 'true')}\n")
    return "".join(parts)


def mountpoint_only(m, device_name, user_name):
    """A mountPoint element without content (the answer to a deletion)."""
    return XML_DECL + _mountpoint_head(m, device_name, user_name, "") + "</mountPoint>\n"


def mountpoint_open(m, device_name, user_name):
    return XML_DECL + _mountpoint_head(m, device_name, user_name, "")


def folder_open(name):
    return XML_DECL + f"<folder name={quoteattr(name)}>\n"


def folders_block(names):
    parts = ["  <folders>\n"]
    for n in names:
        parts.append(f"    <folder name={quoteattr(n)}/>\n")
    parts.append("  </folders>\n")
    return "".join(parts)


# --- files and revisions ----------------------------------------------------

def revision(tag, r):
    """One revision, updated last (the revision reader ends at </updated>)."""
    mime = f"<mime>{escape(r['mime'])}</mime>" if r["mime"] else ""
    return (f"<{tag}><number>{r['number']}</number><state>{escape(r['state'])}</state>{mime}"
            f"<size>{r['size']}</size><created>{timestamp(r['created'])}</created>"
            f"<modified>{timestamp(r['modified'])}</modified><md5>{escape(r['md5'])}</md5>"
            f"<updated>{timestamp(r['updated'])}</updated></{tag}>")


def _file_attrs(f, with_ids):
    attrs = f"name={quoteattr(f['name'])}"
    if with_ids:
        attrs += f" uuid={quoteattr(f['uuid'])} time={quoteattr(timestamp(f['time']))}"
    if f["deleted"]:
        attrs += ' deleted="true"'
    return attrs


def file_entry(f, abspath=None, with_ids=True, older=None):
    """A file element on one line: abspath, the public link, current and latest revision, older revisions."""
    parts = [f"<file {_file_attrs(f, with_ids)}>"]
    if abspath is not None:
        parts.append(f"<abspath>{escape(abspath)}</abspath>")
        parts.append(f"<path>{escape(abspath + '/' + f['name'])}</path>")
    if f.get("public_id"):
        parts.append(f"<publicURI>{escape(f['public_id'])}</publicURI>")
    if f.get("rev"):
        parts.append(revision("currentRevision", f["rev"]))
        if abspath is not None:
            parts.append(revision("latestRevision", f["rev"]))
    if older:
        parts.append("<revisions>")
        parts.extend(revision("revision", r) for r in older)
        parts.append("</revisions>")
    parts.append("</file>")
    return "".join(parts)


def file_reply(f, abspath, older):
    return XML_DECL + file_entry(f, abspath, True, older) + "\n"


def list_folder(name, parent_path, deleted):
    """The head of one folder in a sync listing: its name and the path that holds it."""
    attr = ' deleted="true"' if deleted else ""
    return f"<folder name={quoteattr(name)}{attr}>\n  <path>{escape(parent_path)}</path>\n  <files>\n"


LIST_FOLDER_END = "  </files>\n</folder>\n"


def list_file(f):
    """A file of a sync listing: name, deleted flag and current revision only."""
    return "    " + file_entry(f, None, False) + "\n"


def changelog_file(f, abspath):
    attrs = _file_attrs(f, False)
    rev = revision("currentRevision", f["rev"]) if f.get("rev") else ""
    return f"  <file {attrs}><abspath>{escape(abspath)}</abspath>{rev}</file>\n"


def changelog_open(base_path):
    return XML_DECL + f"<changelog>\n  <basepath>{escape(base_path)}</basepath>\n"


# --- tokens, links, tasks ---------------------------------------------------

def token(auth_token, user_name):
    return (XML_DECL + "<token>\n"
            f"  {_el('authToken', auth_token)}\n"
            f"  {_el('username', user_name)}\n"
            "</token>\n")


LINK_ELEMENTS = ("facebookLink", "supportLink", "faqLink", "forumLink", "homePageLink")


def links(values):
    """Partner links, written without any white space (see the module notes)."""
    body = "".join(_el(name, values[name]) for name in LINK_ELEMENTS if values.get(name))
    return XML_DECL.rstrip("\n") + f"<links>{body}</links>"


def client_tasks(names):
    inner = "".join(f"  {_el('clientTask', n)}\n" for n in names)
    return XML_DECL + "<clientTasks>\n" + inner + "</clientTasks>\n"


def checksums(values):
    inner = "".join(f"  {_el('checksum', v)}\n" for v in values)
    return XML_DECL + "<checksums>\n" + inner + "</checksums>\n"


def reupload_state(checksum, state):
    return (XML_DECL + "<reupload>\n"
            f"  {_el('checksum', checksum)}\n"
            f"  {_el('state', state)}\n"
            "</reupload>\n")


def task_stats_stored(task):
    return XML_DECL + f"<taskStats>\n  {_el('task', task)}\n  {_el('state', 'STORED')}\n</taskStats>\n"


def signed_up(user_name):
    return XML_DECL + f"<signup>\n  {_el('username', user_name)}\n  {_el('state', 'CREATED')}\n</signup>\n"
