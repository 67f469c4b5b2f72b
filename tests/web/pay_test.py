"""The pay page and the sandbox checkout in a real browser (headless
Chromium through Selenium) against the real reference server: the order
comes from the binary account port as the client gets it, and whether it
is paid is asked there too.

usage: pay_test.py VOMSA_SERVER WORKDIR"""

import hashlib
import hmac
import struct
import sys
import time
import unittest
import urllib.error
import urllib.request

import support

EXE, WORK = sys.argv[1], sys.argv[2]
APP_TEXT = '<i>A&B</i>"x'
PRODUCT = "<b>Gold</b>"
SECRET = "sandbox-secret-of-the-browser-test"


class Pay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--app-text", APP_TEXT, "--order-text1", PRODUCT,
                                    "--pay-sandbox-secret", SECRET)
        cls.driver = support.chromium(WORK)
        cls.users = 0

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def new_order(self, letter="M"):
        """A new user's order number, and its serial."""
        Pay.users += 1
        name = "buyer%d" % Pay.users
        assert self.server.register(name, "pw") == 0
        user = self.server.login(name, "pw")
        _, code, rest = self.server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
        self.assertEqual(code, 0x1005)
        value = struct.unpack_from("<q", rest, 408)[0]
        prefix = rest[416:448].split(b"\0")[0].decode()
        return "%s%s%X" % (prefix, letter, value), int(prefix[-8:])

    def state(self, serial):
        """0 once paid, 1 while open."""
        _, _, rest = self.server.call(6, 6, struct.pack("<iii", support.APP_ID, support.SOURCE, serial))
        return struct.unpack_from("<i", rest)[0]

    def pay_url(self, number):
        return self.server.web + "/pay?tnox=" + number

    def test_pay_in_the_sandbox(self):
        number, serial = self.new_order("Y")
        self.driver.get(self.pay_url(number))
        self.assertEqual(self.find("h1").text, "Renew your membership")
        self.assertEqual(self.find("#plan").text, "Yearly")
        self.assertEqual(self.find("#amount").text, "199.00 CNY")
        self.assertEqual(self.find("#order").text, number)
        self.assertEqual(self.state(serial), 1)
        support.submit(self.driver, self.find("#pay"))
        self.assertEqual(self.find("h1").text, "Sandbox payment")
        support.submit(self.driver, self.find("#sandbox-pay"))
        self.assertEqual(self.find("h1").text, "Payment received")
        self.assertEqual(self.state(serial), 0)
        log = self.server.log_text()
        self.assertIn('"payment_notice"', log)
        self.assertIn('"sandbox":true', log)
        # Opened again: paid, nothing more to pay.
        self.driver.get(self.pay_url(number))
        self.assertEqual(self.find("h1").text, "Already paid")
        self.assertEqual(self.finds("#pay"), [])

    def test_decline_pays_nothing(self):
        number, serial = self.new_order()
        self.driver.get(self.pay_url(number))
        self.assertEqual(self.find("#plan").text, "Monthly")
        self.assertEqual(self.find("#amount").text, "19.90 CNY")
        support.submit(self.driver, self.find("#pay"))
        support.submit(self.driver, self.find("#sandbox-decline"))
        self.assertEqual(self.find("h1").text, "Payment declined")
        self.assertEqual(self.state(serial), 1)

    def test_changed_amount_is_refused_by_the_notify_endpoint(self):
        number, serial = self.new_order()
        self.driver.get(self.pay_url(number))
        support.submit(self.driver, self.find("#pay"))
        self.driver.execute_script("document.querySelector('input[name=amount]').value = '1'")
        support.submit(self.driver, self.find("#sandbox-pay"))
        self.assertEqual(self.find("h1").text, "Payment not completed")
        self.assertEqual(self.state(serial), 1)
        self.assertIn('"reason":"amount_mismatch"', self.server.log_text())

    def test_unknown_and_malformed_orders(self):
        number, serial = self.new_order()
        wrong_value = number[:-1] + ("0" if number[-1] != "0" else "1")
        for tnox in ("VM99999999M1F", wrong_value, "junk", "", "%zz", str(serial)):
            self.driver.get(self.pay_url(tnox))
            self.assertEqual(self.find("h1").text, "No such order", tnox)
            try:
                urllib.request.urlopen(self.pay_url(tnox), timeout=10)
                self.fail("not a 404: " + tnox)
            except urllib.error.HTTPError as e:
                self.assertEqual(e.code, 404, tnox)
        self.assertEqual(self.state(serial), 1)

    def notify(self, body, secret=SECRET, timestamp=None):
        """A notification signed as server/README says a relay signs it."""
        ts = str(int(time.time()) if timestamp is None else timestamp)
        signature = hmac.new(secret.encode(), ts.encode() + b"." + body, hashlib.sha256).hexdigest()
        request = urllib.request.Request(self.server.web + "/notify/sandbox", data=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", "X-Vomsa-Timestamp": ts,
            "X-Vomsa-Signature": signature})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def test_notifications_over_http_signed_as_documented(self):
        number, serial = self.new_order()
        body = ("notice=py-1&order=%s&amount=1990&currency=CNY&txn=T1" % number).encode()
        self.assertEqual(self.notify(body, secret="not-the-secret-at-all"), (401, "bad_signature"))
        self.assertEqual(self.notify(body, timestamp=int(time.time()) - 3600), (401, "too_old"))
        self.assertEqual(self.notify(body.replace(b"1990", b"1000")), (422, "amount_mismatch"))
        self.assertEqual(self.notify(b"notice=py-1"), (400, "malformed"))
        self.assertEqual(self.notify(body + b"&pad=" + b"x" * 2100), (413, "too_large"))
        self.assertEqual(self.state(serial), 1)
        self.assertEqual(self.notify(body), (200, "OK"))
        self.assertEqual(self.state(serial), 0)
        self.assertEqual(self.notify(body), (200, "OK"))  # the same notification again
        self.assertEqual(self.notify(body.replace(b"py-1", b"py-2")), (200, "OK"))
        log = self.server.log_text()
        for reason in ("bad_signature", "too_old", "amount_mismatch", "malformed", "too_large"):
            self.assertIn('"reason":"%s"' % reason, log)
        self.assertEqual(log.count('"outcome":"paid","notice":"py-'), 1)
        self.assertIn('"outcome":"duplicate","notice":"py-1"', log)
        self.assertIn('"outcome":"already_paid","notice":"py-2"', log)

    def test_markup_is_shown_as_text(self):
        number, _ = self.new_order()
        self.driver.get(self.pay_url(number))
        self.assertEqual(self.find("#app").text, APP_TEXT)
        self.assertEqual(self.find("#product").text, PRODUCT)
        self.assertEqual(self.finds("main i"), [])
        self.assertEqual(self.finds("main b"), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
