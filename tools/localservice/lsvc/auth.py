"""Passwords, HTTP Basic authentication and login tokens.

Passwords are kept as salted scrypt hashes. A successful check is remembered
as a keyed digest of the password, bound to the stored hash, so that the
client's many requests do not each pay for scrypt; a changed password (or a
restart) forgets it. Every comparison is constant-time, and an unknown user
costs as much as a wrong password.
"""

import asyncio
import base64
import binascii
import hashlib
import hmac
import secrets

REALM = "pfs"
SCRYPT_N, SCRYPT_R, SCRYPT_P, SCRYPT_LEN = 2 ** 14, 8, 1, 32
TOKEN_LIFETIME = 3600


def hash_password(password):
    salt = secrets.token_bytes(16)
    digest = _scrypt(password, salt, SCRYPT_N, SCRYPT_R, SCRYPT_P)
    b64 = base64.b64encode
    return f"scrypt${SCRYPT_N}${SCRYPT_R}${SCRYPT_P}${b64(salt).decode()}${b64(digest).decode()}"


def _scrypt(password, salt, n, r, p):
    return hashlib.scrypt(password.encode("utf-8"), salt=salt, n=n, r=r, p=p, dklen=SCRYPT_LEN,
                          maxmem=256 * 1024 * 1024)


def verify_password(password, stored):
    try:
        scheme, n, r, p, salt, digest = stored.split("$")
        if scheme != "scrypt":
            return False
        expected = base64.b64decode(digest)
        actual = _scrypt(password, base64.b64decode(salt), int(n), int(r), int(p))
    except (ValueError, binascii.Error):
        return False
    return hmac.compare_digest(actual, expected)


# A hash that no password matches, checked for unknown users so that they take as long.
_DUMMY_HASH = hash_password(secrets.token_hex(16))


def parse_basic(header):
    """(user, password) from an Authorization header value, or None."""
    if not header:
        return None
    scheme, _, value = header.strip().partition(" ")
    if scheme.lower() != "basic" or not value:
        return None
    try:
        text = base64.b64decode(value.strip(), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError):
        return None
    user, sep, password = text.partition(":")
    if not sep or not user:
        return None
    return user, password


def token_hash(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


class Authenticator:
    """Checks Basic credentials against the store."""

    def __init__(self, store):
        self.store = store
        self._key = secrets.token_bytes(32)
        self._verified = {}  # user name -> (stored hash, keyed digest of the password)

    def _digest(self, user, password):
        return hmac.new(self._key, f"{user}\0{password}".encode("utf-8"), hashlib.sha256).digest()

    async def check(self, user_name, password):
        """The account row when the credentials are right, else None."""
        account = self.store.get_user(user_name)
        stored = account["password"] if account else _DUMMY_HASH
        digest = self._digest(user_name.lower(), password)
        cached = self._verified.get(user_name.lower()) if account else None
        if cached and hmac.compare_digest(cached[0], stored):
            return account if hmac.compare_digest(cached[1], digest) else None
        ok = await asyncio.get_running_loop().run_in_executor(None, verify_password, password, stored)
        if ok and account:
            self._verified[user_name.lower()] = (stored, digest)
            return account
        return None

    def issue_token(self, account, lifetime=TOKEN_LIFETIME):
        token = secrets.token_urlsafe(24)
        self.store.add_token(account["id"], token_hash(token), lifetime)
        return token

    def token_owner(self, token):
        return self.store.token_user(token_hash(token)) if token else None
