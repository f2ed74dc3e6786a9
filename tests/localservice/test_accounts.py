"""Account and device requests answered as the client reads them."""

import json
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote

import clientreaders
from lshelper import ServiceTestCase

FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class PublicKeyTest(ServiceTestCase):
    async def test_pem_key_without_credentials(self):
        status, headers, body = await self.request("GET", "/pfs/PublicKey?encoding=pem", auth=False)
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"-----BEGIN PUBLIC KEY-----"), body[:40])
        # The same key after a restart: the client encrypts its id with it.
        await self.restart()
        _, _, again = await self.request("GET", "/pfs/PublicKey?encoding=pem", auth=False)
        self.assertEqual(again, body)

    async def test_unknown_encoding_is_refused(self):
        status, _, body = await self.request("GET", "/pfs/PublicKey?encoding=der", auth=False)
        self.assertEqual(status, 400)
        self.assertIn(b"<errorId>UnsupportedEncoding</errorId>", body)


class UserTest(ServiceTestCase):
    async def test_user_record(self):
        await self.admin("PATCH", f"/admin/accounts/{self.USER}",
                         {"max_devices": 3, "read_locked": True, "business_role": "ADMIN", "business_name": "Acme"})
        await self.admin("POST", f"/admin/accounts/{self.USER}/devices", {"name": "Phone", "type": "ANDROID"})
        await self.admin("POST", f"/admin/accounts/{self.USER}/files",
                         {"device": "PC", "mountpoint": "Docs", "path": "a.txt", "content": "0123456789"})
        # The typed user name may differ in case: the service knows the account in lower case.
        root, text = await self.get_xml("/pfs/Anna", headers=self.auth("Anna"))
        self.assertEqual(root.tag, "user")
        self.assertRegex(root.get("time"), r"^\d{4}-\d\d-\d\d-T\d\d:\d\d:\d\dZ$")
        self.assertEqual(root.findtext("username"), "anna")
        self.assertEqual(root.findtext("capacity"), str(10 ** 9))
        self.assertEqual(root.findtext("usage"), "10")
        self.assertEqual(root.findtext("max-devices"), "3")
        self.assertEqual(root.findtext("read-locked"), "true")
        self.assertEqual(root.findtext("write-locked"), "false")
        self.assertEqual(root.findtext("business-role"), "ADMIN")
        self.assertEqual(root.findtext("business-name"), "Acme")
        devices = [(d.findtext("name"), d.findtext("type"), d.findtext("user")) for d in root.iter("device")]
        # The service's own sync device comes first (a listing reader pairs a type with the last name it took).
        self.assertEqual(devices, [("Pelto", "PELTO", "anna"), ("Phone", "ANDROID", "anna"), ("PC", "WORKSTATION", "anna")])
        self.assertTrue(all(len(d.findtext("sid")) >= 4 for d in root.iter("device")))
        # A user reply carries no backup folders: they would add names to a device listing.
        self.assertNotIn("mountPoint", text)

    async def test_full_account_is_quota_write_locked(self):
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"capacity": 100, "usage": 100})
        root, _ = await self.get_xml(f"/pfs/{self.USER}")
        self.assertEqual(root.findtext("quota-write-locked"), "true")
        self.assertEqual(root.findtext("usage"), "100")


class DeviceTest(ServiceTestCase):
    async def register(self, name, body, expect):
        status, _, reply = await self.request("POST", f"/pfs/{self.USER}/{quote(name)}", headers=FORM, data=body)
        self.assertEqual(status, expect, reply)
        return reply

    async def test_create_then_link(self):
        first = ET.fromstring(await self.register("My PC", "cid=abc%2B%3D1&type=WORKSTATION", 201))
        self.assertEqual(first.tag, "device")
        self.assertEqual(first.findtext("name"), "My PC")
        self.assertEqual(first.findtext("type"), "WORKSTATION")
        self.assertEqual(first.findtext("user"), self.USER)
        # The same name again links to the device: same sid, the new client id kept.
        second = ET.fromstring(await self.register("my pc", "cid=other&type=LAPTOP", 200))
        self.assertEqual(second.findtext("sid"), first.findtext("sid"))
        account = await self.admin("GET", f"/admin/accounts/{self.USER}")
        pc = [d for d in account["devices"] if d["name"] == "My PC"]
        self.assertEqual(pc[0]["cid"], "other")
        first_cid = await self.recorded(f"/pfs/{self.USER}/My PC")
        self.assertEqual(first_cid[0]["body_size"], len("cid=abc%2B%3D1&type=WORKSTATION"))

    async def test_device_limit_counts_computers_only(self):
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"max_devices": 1})
        await self.register("PC1", "cid=1&type=WORKSTATION", 201)
        await self.register("Phone", "cid=2&type=IPHONE", 201)
        reply = await self.register("PC2", "cid=3&type=LAPTOP", 403)
        self.assertIn(b"<errorId>MaxDevicesReached</errorId>", reply)

    async def test_refused_registrations(self):
        cases = [("Pelto", "cid=1&type=WORKSTATION", 409),  # the sync device's name
                 ("X", "cid=1&type=PELTO", 400),
                 ("X", "cid=1", 400),
                 ("X", "cid=1&type=WORK STATION", 400),
                 ("X", "not a form\x01", 400),
                 ("X" * 256, "cid=1&type=WORKSTATION", 400)]
        for name, body, expect in cases:
            with self.subTest(name=name[:10], body=body):
                await self.register(name, body, expect)

    async def test_device_reply_lists_backup_folders(self):
        await self.admin("POST", f"/admin/accounts/{self.USER}/mountpoints", {"device": "PC", "name": "A", "deleted": True})
        await self.admin("POST", f"/admin/accounts/{self.USER}/mountpoints", {"device": "PC", "name": "B"})
        root, _ = await self.get_xml(f"/pfs/{self.USER}/PC")
        mps = [(m.findtext("name"), m.findtext("device"), m.findtext("user"), m.find("deleted") is not None)
               for m in root.iter("mountPoint")]
        self.assertEqual(mps, [("A", "PC", "anna", True), ("B", "PC", "anna", False)])
        status, _, body = await self.request("GET", f"/pfs/{self.USER}/Nope")
        self.assertEqual(status, 404)


class TokenAndLinksTest(ServiceTestCase):
    EXTRA_ARGS = ("--partner-api-key", "k" * 32)

    async def test_token_reply(self):
        root, text = await self.get_xml(f"/rest/token/{self.USER}/createToken")
        self.assertEqual(root.tag, "token")
        self.assertEqual(root.findtext("username"), self.USER)
        self.assertGreaterEqual(len(root.findtext("authToken")), 16)
        # The token reader skips one token after <token>: white space must stand there.
        self.assertRegex(text, r"<token>\s+<authToken>")
        status, _, _ = await self.request("GET", "/rest/token/bob/createToken")
        self.assertEqual(status, 403)
        status, headers, _ = await self.request("GET", f"/rest/token/{self.USER}/createToken", auth=False)
        self.assertEqual(status, 401)

    async def test_links_need_the_api_key(self):
        root, text = await self.get_xml("/rest/info/tovena/links?APIKEY=" + "k" * 32, auth=False)
        self.assertEqual(root.tag, "links")
        for name in ("facebookLink", "supportLink", "faqLink", "forumLink", "homePageLink"):
            self.assertTrue(root.findtext(name).startswith("https://"), name)
        # Every text token overwrites the link reader's current link: no white space anywhere.
        self.assertNotRegex(text, r">\s+<")
        self.assertFalse(text[-1].isspace())
        for query in ("", "?APIKEY=wrong"):
            status, _, body = await self.request("GET", "/rest/info/tovena/links" + query, auth=False)
            self.assertEqual(status, 403)
            self.assertEqual(clientreaders.task_error(body), (True, "403 - InvalidApiKey - Missing or wrong API key"))

    async def test_links_from_the_data_folder(self):
        with open(f"{self.svc.data_dir}/links.json", "w") as f:
            json.dump({"tovena": {"faqLink": "https://faq.example/"}}, f)
        root, _ = await self.get_xml("/rest/info/tovena/links?APIKEY=" + "k" * 32, auth=False)
        self.assertEqual(root.findtext("faqLink"), "https://faq.example/")
        self.assertIsNone(root.find("forumLink"))
        status, _, _ = await self.request("GET", "/rest/info/other/links?APIKEY=" + "k" * 32, auth=False)
        self.assertEqual(status, 404)


class SignupTest(ServiceTestCase):
    EXTRA_ARGS = ("--signup-api-key", "s" * 32, "--validation-api-key", "v" * 32)

    async def validate(self, body, key="v" * 32):
        status, _, _ = await self.request("POST", f"/rest/customer/validate?APIKEY={key}", headers=FORM,
                                          data=body, auth=False)
        return status

    async def test_validation_verdicts(self):
        await self.admin("PATCH", f"/admin/accounts/{self.USER}", {"email": "Anna@Example.com"})
        cases = [("username=newuser", 200), ("username=Anna", 409), ("username=bad%20name", 400),
                 ("email=new%40example.com", 200), ("email=anna%40example.com", 409), ("email=nope", 400),
                 ("phone=123", 400), ("username=a&email=b", 400)]
        for body, expect in cases:
            with self.subTest(body=body):
                self.assertEqual(await self.validate(body), expect)
        self.assertEqual(await self.validate("username=newuser", key="wrong"), 403)

    async def test_signup_keeps_the_password_exactly(self):
        password = "p&a=s+s%w ö"
        fields = {"username": "Newbie", "email": "newbie@example.com", "password": password,
                  "firstName": "N", "lastName": "B", "countryCode": ""}
        body = "&".join(f"{k}={quote(v, safe='')}" for k, v in fields.items())
        status, _, reply = await self.request("POST", "/api/rest/mobile?APIKEY=" + "s" * 32, headers=FORM,
                                              data=body, auth=False)
        self.assertEqual(status, 201, reply)
        root, _ = await self.get_xml("/pfs/newbie", headers=self.auth("newbie", password))
        self.assertEqual(root.findtext("username"), "newbie")
        status, _, reply = await self.request("POST", "/api/rest/mobile?APIKEY=" + "s" * 32, headers=FORM,
                                              data=body, auth=False)
        self.assertEqual(status, 409)
        self.assertIn(b"<errorId>UsernameTaken</errorId>", reply)

    async def test_signup_refusals(self):
        base = "username=x1x&email=x%40y.z&password=longenough&firstName=&lastName=&countryCode="
        cases = [(base.replace("&countryCode=", ""), 400), (base.replace("longenough", "short"), 400),
                 (base.replace("x%40y.z", "bad"), 400), ("x" * 70000, 413)]
        for body, expect in cases:
            with self.subTest(body=body[:40]):
                status, _, _ = await self.request("POST", "/api/rest/mobile?APIKEY=" + "s" * 32, headers=FORM,
                                                  data=body, auth=False)
                self.assertEqual(status, expect)


if __name__ == "__main__":
    unittest.main()
