#!/usr/bin/python3
"""The local service: plays the online service on 127.0.0.1 for development and tests.

    localservice.py serve --data DIR --cert PEM --key PEM [--api-port 8443] [--notify-port 8444] ...
    localservice.py create-account --data DIR --user NAME (--password-env VAR | --password-stdin | --password P) ...
    localservice.py publish-update --data DIR --version 3.0.22.1 --bin FILE --script FILE [--base-url URL]
        [--signing-key PEM]

Ports may be 0 (a free port is chosen and printed on the READY line). See
lsvc/service.py for the listeners and the notification module's contract,
lsvc/admin.py for the admin interface and lsvc/faults.py for the faults.
"""

import argparse
import asyncio
import hashlib
import logging
import os
import shutil
import subprocess
import sys
from pathlib import Path
from xml.sax.saxutils import escape

sys.path.insert(0, str(Path(__file__).resolve().parent))

from lsvc import auth  # noqa: E402
from lsvc.admin import account_fields  # noqa: E402
from lsvc.common import USER_NAME  # noqa: E402
from lsvc.service import Config, Service  # noqa: E402
from lsvc.store import Conflict, Store  # noqa: E402

LOOPBACK = ("127.0.0.1", "::1", "localhost")
EXIT_USAGE, EXIT_EXISTS = 2, 3


def _read_secret(args, name):
    """A secret from the environment, stdin or (least safe, visible to ps) the command line."""
    env = getattr(args, f"{name}_env", None)
    if env:
        value = os.environ.get(env)
        if value is None:
            sys.exit(f"Environment variable {env} is not set")
        return value
    if getattr(args, f"{name}_stdin", False):
        return sys.stdin.readline().rstrip("\n")
    return getattr(args, name, None)


def exit_with_parent():
    """A test binary that crashes must not leave its service behind holding the test's pipes."""
    import ctypes
    import signal
    pr_set_pdeathsig = 1
    parent = os.getppid()
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)
    if os.getppid() != parent:
        sys.exit(0)


def cmd_serve(args):
    if args.host not in LOOPBACK:
        sys.exit("The local service listens on loopback addresses only")
    if args.exit_with_parent:
        exit_with_parent()
    admin_token = None
    if args.admin_token_file:
        admin_token = Path(args.admin_token_file).read_text(encoding="utf-8").strip()
    elif os.environ.get("PELTO_LS_ADMIN_TOKEN"):
        admin_token = os.environ["PELTO_LS_ADMIN_TOKEN"]
    keys = {"partner": args.partner_api_key, "signup": args.signup_api_key,
            "validation": args.validation_api_key}
    if args.partner_api_key_file:
        keys["partner"] = Path(args.partner_api_key_file).read_text(encoding="utf-8").strip()
    config = Config(args.data, args.cert, args.key, host=args.host, api_port=args.api_port,
                    notify_port=args.notify_port, context_path=args.context_path,
                    download_path=args.download_path, admin_token=admin_token,
                    api_keys={k: v for k, v in keys.items() if v}, signup_capacity=args.signup_capacity,
                    max_upload_bytes=args.max_upload_bytes, token_lifetime=args.token_lifetime,
                    notify=not args.no_notify)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO if args.verbose else logging.WARNING,
                        format="localservice: %(levelname)s %(message)s")
    try:
        asyncio.run(Service(config).run())
    except OSError as e:
        sys.exit(f"localservice: cannot start: {e}")


def cmd_create_account(args):
    name = args.user
    if not USER_NAME.match(name.lower()) or name.lower() == "publickey":
        print(f"Invalid user name {name!r}", file=sys.stderr)
        return EXIT_USAGE
    password = _read_secret(args, "password")
    if not password:
        print("A password is required (--password-env, --password-stdin or --password)", file=sys.stderr)
        return EXIT_USAGE
    desc = {k: v for k, v in vars(args).items() if v is not None and k in (
        "email", "capacity", "max_devices", "business_role", "business_name", "usage")}
    if args.locked:
        desc["locked"] = True
    fields = account_fields(desc)
    Path(args.data).mkdir(mode=0o700, parents=True, exist_ok=True)
    store = Store(args.data)
    try:
        if store.get_user(name):
            if args.update:
                store.update_user(name, password=auth.hash_password(password), **fields)
                print(f"Updated account {name.lower()}")
                return 0
            print(f"Account {name.lower()} exists", file=sys.stderr)
            return 0 if args.exists_ok else EXIT_EXISTS
        store.create_user(name, auth.hash_password(password), **fields)
        print(f"Created account {name.lower()}")
        return 0
    except Conflict as e:
        print(str(e), file=sys.stderr)
        return EXIT_EXISTS
    finally:
        store.close()


def cmd_publish_update(args):
    """Puts the update program and script into the update folder and writes versions.xml."""
    folder = Path(args.data) / "download"
    folder.mkdir(parents=True, exist_ok=True)
    entries = {}
    for kind, src in (("bin", args.bin), ("script", args.script)):
        src = Path(src)
        shutil.copyfile(src, folder / src.name)
        entries[kind] = (f"{args.base_url.rstrip('/')}/{src.name}", hashlib.md5(src.read_bytes()).hexdigest())
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<versions>\n  <pc>\n'
                f"    <number>{escape(args.version)}</number>\n"
                f"    <bin>{escape(entries['bin'][0])}</bin>\n    <binmd5>{entries['bin'][1]}</binmd5>\n"
                f"    <script>{escape(entries['script'][0])}</script>\n"
                f"    <scriptmd5>{entries['script'][1]}</scriptmd5>\n  </pc>\n</versions>\n")
    (folder / "versions.xml").write_bytes(manifest.encode("utf-8"))
    signature = folder / "versions.xml.sig"
    if args.signing_key:
        # A detached RSA signature over the manifest's SHA-256, as the client checks it.
        done = subprocess.run(["openssl", "dgst", "-sha256", "-sign", args.signing_key,
                               "-out", str(signature), str(folder / "versions.xml")],
                              capture_output=True, text=True)
        if done.returncode != 0:
            signature.unlink(missing_ok=True)
            print(f"Signing the manifest failed: {done.stderr.strip()}", file=sys.stderr)
            return 1
        print(f"Published {args.version} in {folder}, signed")
    else:
        # A stale signature of an earlier manifest must not stay beside the new one.
        signature.unlink(missing_ok=True)
        print(f"Published {args.version} in {folder} without a signature: clients refuse to install it")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="localservice.py", description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    s = sub.add_parser("serve", help="run the service")
    s.add_argument("--data", required=True, help="data folder (created when missing)")
    s.add_argument("--cert", required=True, help="server certificate (PEM)")
    s.add_argument("--key", required=True, help="server private key (PEM)")
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--api-port", type=int, default=8443, help="REST listener port; 0 picks a free one")
    s.add_argument("--notify-port", type=int, default=8444, help="notification listener port; 0 picks one")
    s.add_argument("--no-notify", action="store_true", help="start no notification listener")
    s.add_argument("--context-path", default="/pfs")
    s.add_argument("--download-path", default="/download", help="URL prefix of the update folder")
    s.add_argument("--admin-token-file", help="file holding the admin token (default: env "
                   "PELTO_LS_ADMIN_TOKEN, else a random one)")
    s.add_argument("--partner-api-key", help="API key the partner-links request must carry")
    s.add_argument("--partner-api-key-file", help="file holding that key")
    s.add_argument("--signup-api-key", help="API key of sign-up requests")
    s.add_argument("--validation-api-key", help="API key of sign-up validation requests")
    s.add_argument("--signup-capacity", type=int, default=5 * 1024 ** 3, help="capacity of signed-up accounts")
    s.add_argument("--max-upload-bytes", type=int, default=4 * 1024 ** 3)
    s.add_argument("--token-lifetime", type=int, default=auth.TOKEN_LIFETIME, help="seconds")
    s.add_argument("--verbose", action="store_true")
    s.add_argument("--exit-with-parent", action="store_true",
                   help="stop when the process that started the service ends")
    s.set_defaults(func=cmd_serve)

    a = sub.add_parser("create-account", help="create (or update) an account")
    a.add_argument("--data", required=True)
    a.add_argument("--user", required=True)
    a.add_argument("--password-env", help="name of the environment variable holding the password")
    a.add_argument("--password-stdin", action="store_true", help="read the password from the first line of stdin")
    a.add_argument("--password", help="the password (visible to other local users; prefer --password-env)")
    a.add_argument("--email")
    a.add_argument("--capacity", type=int, help="bytes; -1 unlimited (the default)")
    a.add_argument("--usage", type=int, help="report this usage instead of the stored files' sum")
    a.add_argument("--max-devices", type=int, help="-1 unlimited (the default)")
    a.add_argument("--business-role", choices=("ADMIN", "USER"))
    a.add_argument("--business-name")
    a.add_argument("--locked", action="store_true")
    group = a.add_mutually_exclusive_group()
    group.add_argument("--exists-ok", action="store_true", help="succeed without change when it exists")
    group.add_argument("--update", action="store_true", help="set password and fields when it exists")
    a.set_defaults(func=cmd_create_account)

    p = sub.add_parser("publish-update", help="publish an update in the update folder")
    p.add_argument("--data", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--base-url", default="https://127.0.0.1:8443/download")
    p.add_argument("--signing-key", help="PEM private key that signs the manifest (versions.xml.sig); "
                   "the build's development key is deploy/update-signing-private.key")
    p.set_defaults(func=cmd_publish_update)

    args = parser.parse_args(argv)
    return args.func(args) or 0


if __name__ == "__main__":
    sys.exit(main())
