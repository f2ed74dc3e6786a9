"""The service's own RSA key pair, whose public half the client fetches.

Made once per data folder with the openssl command line (the standard library
has no RSA); the private key is kept 0600 beside the database.
"""

import os
import subprocess
from pathlib import Path

OPENSSL = "openssl"


def ensure_key_pair(data_dir):
    """Returns the public key as PEM bytes, creating the pair on first use."""
    key_dir = Path(data_dir) / "keys"
    key_dir.mkdir(mode=0o700, exist_ok=True)
    private = key_dir / "server-private.pem"
    public = key_dir / "server-public.pem"
    if not private.exists():
        tmp = key_dir / "server-private.pem.tmp"
        old = os.umask(0o077)
        try:
            subprocess.run([OPENSSL, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-out", str(tmp)], check=True, capture_output=True)
        finally:
            os.umask(old)
        os.replace(tmp, private)
    if not public.exists():
        subprocess.run([OPENSSL, "pkey", "-in", str(private), "-pubout", "-out", str(public)],
                       check=True, capture_output=True)
    return public.read_bytes()
