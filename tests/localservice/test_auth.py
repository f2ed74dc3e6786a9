"""Basic authentication: the challenge, refusals, locked accounts and stored passwords."""

import sqlite3
import unittest

from lshelper import ServiceTestCase, basic


class BasicAuthTest(ServiceTestCase):
    async def test_missing_wrong_and_unknown_credentials_get_a_challenge(self):
        cases = {"none": {}, "wrong password": self.auth(password="wrong"),
                 "unknown user": {"Authorization": basic("nobody", "x")},
                 "not basic": {"Authorization": "Bearer abc"},
                 "garbage": {"Authorization": "Basic !!!"},
                 "no colon": {"Authorization": "Basic YW5uYQ=="}}
        for name, headers in cases.items():
            for path in (f"/pfs/{self.USER}", f"/pfs/{self.USER}/Pelto/Sync?mode=list",
                         f"/rest/token/{self.USER}/createToken"):
                with self.subTest(case=name, path=path):
                    status, reply_headers, body = await self.request("GET", path, auth=headers)
                    self.assertEqual(status, 401)
                    self.assertEqual(reply_headers["WWW-Authenticate"], 'Basic realm="pfs"')
                    self.assertIn(b"<responseCode>401</responseCode>", body)

    async def test_another_users_path_is_forbidden(self):
        await self.admin("POST", "/admin/accounts", {"user": "bob", "password": "bobpass"})
        for path in ("/pfs/bob", "/pfs/bob/Pelto/Sync", "/pfs/nobody"):
            with self.subTest(path=path):
                status, _, _ = await self.request("GET", path)
                self.assertEqual(status, 403)

    async def test_locked_account_answers_423_until_unlocked(self):
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"locked": True})
        status, _, body = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual(status, 423)
        self.assertIn(b"<errorId>AccountLocked</errorId>", body)
        # A wrong password is still a 401: the lock is only told to the account's owner.
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}", auth=self.auth(password="wrong"))
        self.assertEqual(status, 401)
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"locked": False})
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual(status, 200)

    async def test_changed_password_takes_effect_at_once(self):
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual(status, 200)
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"password": "new one"})
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}")
        self.assertEqual(status, 401)
        status, _, _ = await self.request("GET", f"/pfs/{self.USER}", auth=self.auth(password="new one"))
        self.assertEqual(status, 200)

    async def test_password_is_stored_as_a_salted_hash(self):
        await self.admin("POST", "/admin/accounts", {"user": "twin", "password": self.PASSWORD})
        db = sqlite3.connect(f"{self.svc.data_dir}/service.db")
        rows = dict(db.execute("SELECT name, password FROM users"))
        db.close()
        self.assertTrue(rows["anna"].startswith("scrypt$"))
        self.assertNotIn(self.PASSWORD, rows["anna"])
        self.assertNotEqual(rows["anna"], rows["twin"])  # salted

    async def test_public_requests_ignore_credentials(self):
        status, _, _ = await self.request("GET", "/pfs/PublicKey?encoding=pem", auth=self.auth(password="wrong"))
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
