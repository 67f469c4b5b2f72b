"""The operators' web console in a real browser (headless Chromium through
Selenium) against the real reference server: operators made with the
`admin` command line, users and orders made on the binary account port, and
what the console changed read back through the command line.

usage: console_test.py VOMSA_SERVER WORKDIR [SCREENSHOT.png]"""

import hashlib
import hmac
import re
import struct
import time
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

import support

EXE, WORK = sys.argv[1], sys.argv[2]
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
ADMIN, ADMIN_PW = "boss", "admin-password-1"
VIEWER, VIEWER_PW = "eve", "viewer-password-1"
RELAY_SECRET = "relay-secret-of-the-console-test"


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--console-port", "0", "--pay-relay-secret", RELAY_SECRET,
                                    "--pay-relay-url", "https://relay.invalid/pay")
        for name, password, role in ((ADMIN, ADMIN_PW, "admin"), (VIEWER, VIEWER_PW, "viewer")):
            rc, out = cls.server.admin("add-operator", name, "--role", role, stdin=password + "\n")
            assert rc == 0, out
        cls.driver = support.chromium(WORK)
        cls.driver.set_window_size(1280, 1000)
        cls.users = 0

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    # ---- helpers
    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def open(self, path):
        self.driver.get(self.server.console + path)

    def sign_in(self, name, password):
        self.driver.delete_all_cookies()
        self.open("/signin")
        self.find("#name").send_keys(name)
        self.find("#password").send_keys(password)
        support.submit(self.driver, self.find("#sign-in"))

    def fill(self, css, text):
        field = self.find(css)
        field.clear()
        field.send_keys(text)

    def new_user(self, name=None):
        Console.users += 1
        name = name or "member%d" % Console.users
        self.assertEqual(self.server.register(name, "pw"), 0)
        return name, self.server.login(name, "pw")

    def new_order(self):
        """A new user's order: (serial, user id)."""
        _, user = self.new_user()
        _, code, rest = self.server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
        self.assertEqual(code, 0x1005)
        prefix = rest[416:448].split(b"\0")[0].decode()
        return int(prefix[-8:]), user

    def member_until(self, user_id):
        """The membership's end as `admin users` shows it."""
        _, out = self.server.admin("users")
        for line in out.splitlines()[1:]:
            cells = line.split("\t")
            if cells[0] == str(user_id):
                return cells[6]
        self.fail("no user %d in admin users" % user_id)

    def audit(self, **query):
        self.open("/audit?" + urllib.parse.urlencode(query))
        return [{c: row.find_element("css selector", "." + c).text for c in ("actor", "action", "user", "order",
                                                                            "before", "after", "reason")}
                for row in self.finds("tr.entry")]

    def post(self, path, fields, cookie):
        """A form sent outside the browser: (status, body)."""
        request = urllib.request.Request(self.server.console + path, urllib.parse.urlencode(fields).encode(),
                                         {"Cookie": cookie, "Accept-Language": "en-US,en",
                                          "Content-Type": "application/x-www-form-urlencoded"})
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def notify(self, body):
        """A relay's notification, signed as server/README says: (status, body)."""
        ts = str(int(time.time()))
        signature = hmac.new(RELAY_SECRET.encode(), ts.encode() + b"." + body, hashlib.sha256).hexdigest()
        request = urllib.request.Request(self.server.web + "/notify/relay", data=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", "X-Vomsa-Timestamp": ts,
            "X-Vomsa-Signature": signature})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    # ---- tests
    def test_monitoring_answers_on_the_console_port_without_a_session(self):
        for path, expected in (("/livez", "ok"), ("/metrics", "vomsa_requests_total")):
            with urllib.request.urlopen(self.server.console + path, timeout=30) as r:
                self.assertEqual(r.status, 200, path)
                self.assertIn("text/plain", r.headers.get("Content-Type", ""), path)
                self.assertIn(expected, r.read().decode(), path)

    def test_sign_in_refuses_a_wrong_password_and_sign_out_ends_the_session(self):
        self.sign_in(ADMIN, "not-the-password")
        self.assertEqual(self.find("#error").text, "The name or the password is not right.")
        self.sign_in("nobody", ADMIN_PW)
        self.assertEqual(self.find("#error").text, "The name or the password is not right.")
        self.sign_in(ADMIN, ADMIN_PW)
        self.assertEqual(self.find("#operator").text, "boss (admin)")
        cookie = self.driver.get_cookie("vomsa_console")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        support.submit(self.driver, self.find("#sign-out"))
        self.assertEqual(self.finds("#operator"), [])
        # The old session cookie opens nothing any more.
        status, body = self.post("/prices", {"monthly": "1.00", "yearly": "2.00", "reason": "x", "csrf": "1.2"},
                                 "vomsa_console=" + cookie["value"])
        self.assertEqual(status, 403)
        self.open("/users")
        self.assertTrue(self.driver.current_url.endswith("/signin"), self.driver.current_url)

    def test_a_removed_operator_is_signed_out_and_a_new_role_holds_at_once(self):
        rc, out = self.server.admin("add-operator", "temp", "--role", "admin", stdin="temp-password-1\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.server.admin("add-operator", "temp", stdin="temp-password-1\n")[0], 1)
        self.assertEqual(self.server.admin("add-operator", "bad name", stdin="temp-password-1\n")[0], 2)
        self.assertEqual(self.server.admin("add-operator", "short", stdin="short\n")[0], 2)
        self.sign_in("temp", "temp-password-1")
        self.open("/prices")
        token = self.find("#console-nav input[name=csrf]").get_attribute("value")
        cookie = "vomsa_console=" + self.driver.get_cookie("vomsa_console")["value"]
        rc, out = self.server.admin("remove-operator", "temp")
        self.assertEqual(rc, 0, out)
        status, _ = self.post("/prices", {"monthly": "0.03", "yearly": "0.04", "reason": "gone", "csrf": token}, cookie)
        self.assertEqual(status, 403)
        self.assertNotIn("0.03", self.server.admin("prices")[1])
        self.open("/prices")
        self.assertTrue(self.driver.current_url.endswith("/signin"), self.driver.current_url)
        self.sign_in(ADMIN, ADMIN_PW)
        actions = [(e["actor"], e["action"]) for e in self.audit()[:2]]
        self.assertEqual(actions, [("admin-cli", "remove_operator"), ("admin-cli", "add_operator")])

    def test_a_viewer_sees_no_forms_and_a_forged_post_changes_nothing(self):
        name, user = self.new_user()
        before = self.member_until(user)
        self.sign_in(VIEWER, VIEWER_PW)
        self.assertEqual(self.find("#operator").text, "eve (viewer)")
        self.open("/users?id=%d" % user)
        self.assertEqual(self.find("#user-name").text, name)
        self.assertEqual(self.finds("#extend-form"), [])
        # A valid token of the viewer's own session, sent with the form the page did not offer.
        token = self.find("#console-nav input[name=csrf]").get_attribute("value")
        cookie = "vomsa_console=" + self.driver.get_cookie("vomsa_console")["value"]
        status, body = self.post("/users/extend", {"user": user, "days": "30", "reason": "forged", "csrf": token},
                                 cookie)
        self.assertEqual(status, 403)
        self.assertIn("Only an admin", body)
        status, _ = self.post("/prices", {"monthly": "0.01", "yearly": "0.02", "reason": "forged", "csrf": token},
                              cookie)
        self.assertEqual(status, 403)
        self.assertEqual(self.member_until(user), before)
        self.assertNotIn("0.01", self.server.admin("prices")[1])
        self.assertEqual([e for e in self.audit(user=user) if e["action"] == "extend_membership"], [])

    def test_an_admin_form_without_its_token_changes_nothing(self):
        _, user = self.new_user()
        before = self.member_until(user)
        self.sign_in(ADMIN, ADMIN_PW)
        cookie = "vomsa_console=" + self.driver.get_cookie("vomsa_console")["value"]
        status, _ = self.post("/users/extend", {"user": user, "days": "30", "reason": "no token"}, cookie)
        self.assertEqual(status, 403)
        self.assertEqual(self.member_until(user), before)

    def test_extend_a_membership_and_find_it_in_the_audit_log(self):
        name, user = self.new_user("<b>x&y</b>")
        self.sign_in(ADMIN, ADMIN_PW)
        self.open("/users")
        self.fill("#q", name)
        support.submit(self.driver, self.find("#find"))
        # The name shows as the text it is, not as markup.
        self.assertEqual(self.find("#user-name").text, name)
        self.assertEqual(self.finds("#user-name b"), [])
        self.assertEqual(self.find("#user-id").text, str(user))
        self.assertEqual(self.member_until(user), "-")
        for days, reason, error in (("abc", "goodwill", "Days must be"), ("0", "goodwill", "Days must be"),
                                    ("10", "   ", "Give a reason")):
            self.fill("#days", days)
            self.fill("#extend-reason", reason)
            support.submit(self.driver, self.find("#extend"))
            self.assertIn(error, self.find("#error").text)
            self.assertEqual(self.member_until(user), "-", "a refused form changed the membership")
        self.fill("#days", "10")
        self.fill("#extend-reason", "goodwill <3")
        support.submit(self.driver, self.find("#extend"))
        self.assertEqual(self.finds("#error"), [])
        self.assertNotEqual(self.member_until(user), "-")
        self.assertIn("running", self.find("#membership").text)
        support.submit(self.driver, self.find("#user-audit"))  # a link: the same wait serves
        entries = self.audit(user=user)
        self.assertEqual(len(entries), 1, entries)
        self.assertEqual((entries[0]["actor"], entries[0]["action"], entries[0]["reason"]),
                         ("boss", "extend_membership", "goodwill <3"))
        self.assertEqual(entries[0]["before"], "none")
        self.assertIn("days=10", entries[0]["after"])

    def test_an_order_is_marked_paid_once(self):
        serial, user = self.new_order()
        self.sign_in(ADMIN, ADMIN_PW)
        # Two tabs show the open order; both click.
        first = self.driver.current_window_handle
        self.open("/orders")
        self.driver.switch_to.new_window("tab")
        second = self.driver.current_window_handle
        self.open("/orders")
        for handle in (first, second):
            self.driver.switch_to.window(handle)
            row = self.find("#order-%d" % serial)
            row.find_element("css selector", "select[name=plan] option[value='1']").click()
            row.find_element("css selector", "input[name=reason]").send_keys("paid by bank transfer")
        self.driver.switch_to.window(first)
        support.submit(self.driver, self.find("#order-%d button.pay" % serial))
        self.assertEqual(self.finds("#order-%d" % serial), [], "a paid order is no longer open")
        until = self.member_until(user)
        self.assertNotEqual(until, "-")
        self.driver.switch_to.window(second)
        support.submit(self.driver, self.find("#order-%d button.pay" % serial))
        self.assertEqual(self.find("#error").text, "Order %d is already paid; nothing was changed." % serial)
        self.assertEqual(self.member_until(user), until, "the second click extended the membership again")
        self.driver.close()
        self.driver.switch_to.window(first)
        self.open("/orders?state=paid")
        self.assertNotEqual(self.find("#order-%d .paid" % serial).text, "-")
        self.assertEqual(self.finds("#order-%d button.pay" % serial), [])
        entries = self.audit(order=serial)
        self.assertEqual([e["action"] for e in entries], ["pay_order"])
        self.assertIn("paid plan=1", entries[0]["after"])

    def test_unmatched_payments_are_shown_and_credited_once(self):
        # Named to run last: the membership it gives would count as time
        # passes in the other tests' snapshots of `admin users`.
        _, user = self.new_user()
        body = b"notice=lost-1&order=VM99999990Y1A2B3C4D5E6&amount=19900&currency=CNY&txn=T-LOST-1"
        self.assertEqual(self.notify(body), (200, "recorded"))
        self.assertEqual(self.notify(body), (200, "recorded"), "a resent one is answered the same")
        self.sign_in(VIEWER, VIEWER_PW)
        self.open("/orders")
        rows = [r for r in self.finds("#unmatched tr[id^=unmatched-]") if "T-LOST-1" in r.text]
        self.assertEqual(len(rows), 1, "recorded once")
        self.assertIn("VM99999990Y1A2B3C4D5E6", rows[0].text)
        self.assertIn("199.00", rows[0].text)
        self.assertEqual(rows[0].find_elements("css selector", "button.credit"), [], "a viewer cannot credit")
        row_id = rows[0].get_attribute("id")
        self.sign_in(ADMIN, ADMIN_PW)
        first = self.driver.current_window_handle
        self.open("/orders")
        self.assertEqual(self.find("#unmatched-title").text, "Unmatched payments")
        self.driver.switch_to.new_window("tab")
        second = self.driver.current_window_handle
        self.open("/orders")
        for handle in (first, second):
            self.driver.switch_to.window(handle)
            row = self.find("#" + row_id)
            self.assertTrue(row.find_element("css selector", "select[name=plan] option[value='1']").is_selected(),
                            "the plan its order number names")
            row.find_element("css selector", "input[name=user]").send_keys(str(user))
            row.find_element("css selector", "input[name=reason]").send_keys("paid before the purge")
        self.driver.switch_to.window(first)
        support.submit(self.driver, self.find("#%s button.credit" % row_id))
        self.assertEqual(self.find("#" + row_id).find_elements("css selector", "button.credit"), [])
        self.assertIn(str(user), self.find("#%s .credited" % row_id).text)
        until = self.member_until(user)
        self.assertNotEqual(until, "-")
        self.driver.switch_to.window(second)
        support.submit(self.driver, self.find("#%s button.credit" % row_id))
        self.assertEqual(self.find("#error").text, "This payment was credited before; nothing was changed.")
        self.assertEqual(self.member_until(user), until, "the second click extended the membership again")
        self.driver.close()
        self.driver.switch_to.window(first)
        entries = [e for e in self.audit(user=user) if e["action"] == "credit_unmatched"]
        self.assertEqual(len(entries), 1)
        self.assertEqual(entries[0]["reason"], "paid before the purge")

    def test_edit_the_prices_as_the_command_line_checks_them(self):
        self.sign_in(ADMIN, ADMIN_PW)
        self.open("/prices")
        for monthly, reason in (("19.999", "typo"), ("12,50", "typo"), ("25.50", "")):
            self.fill("#monthly", monthly)
            self.fill("#prices-reason", reason)
            support.submit(self.driver, self.find("#set-prices"))
            self.assertTrue(self.find("#error").text)
            self.assertIn("monthly\t19.90", self.server.admin("prices")[1])
        self.fill("#monthly", "25.50")
        self.fill("#yearly", "250")
        self.fill("#prices-reason", "new year")
        support.submit(self.driver, self.find("#set-prices"))
        self.assertEqual(self.find("#monthly-price").text, "25.50")
        _, out = self.server.admin("prices")
        self.assertIn("monthly\t25.50", out)
        self.assertIn("yearly\t250.00", out)
        entry = self.audit()[0]
        self.assertEqual((entry["action"], entry["before"], entry["after"]),
                         ("set_prices", "monthly=1990 yearly=19900", "monthly=2550 yearly=25000"))
        # The same for versions.
        self.open("/prices")
        self.fill("#app-id", "1001")
        self.fill("#minimum", "2.99999")
        self.fill("#latest", "3.0")
        self.fill("#version-reason", "release")
        support.submit(self.driver, self.find("#set-version"))
        self.assertIn("MAJOR.MINOR", self.find("#error").text)
        self.assertNotIn("1001", self.server.admin("versions")[1])
        self.fill("#app-id", "1001")
        self.fill("#minimum", "2.5")
        self.fill("#latest", "3.0")
        self.fill("#version-reason", "release")
        support.submit(self.driver, self.find("#set-version"))
        self.assertIn("1001\t2.5\t3.0", self.server.admin("versions")[1])

    def snapshot(self):
        """All the command line shows of what the console can change."""
        return [self.server.admin(what)[1] for what in ("users", "orders", "versions", "prices")]

    def test_a_refused_form_shows_why_keeps_what_was_typed_and_changes_nothing(self):
        name, user = self.new_user()
        serial, _ = self.new_order()
        markup = '<i>"q"</i> & \'x\''
        # (page, fields typed (css, text), button, start of the message, texts on the page that must stay)
        cases = [
            ("/signin", [("#name", ADMIN), ("#password", "wrong-password-9")], "#sign-in",
             "The name or the password is not right", []),
            ("/signin", [("#name", 'bad "name" <b>'), ("#password", "any-password-9")], "#sign-in",
             "The name or the password is not right", []),
            ("/users", [("#q", "#12a")], "#find", "A user id is #", []),
            ("/users?id=%d" % user, [("#days", "12x"), ("#extend-reason", markup)], "#extend", "Days must be",
             ["#member-until"]),
            ("/users?id=%d" % user, [("#days", "0"), ("#extend-reason", markup)], "#extend", "Days must be",
             ["#member-until"]),
            ("/users?id=%d" % user, [("#days", "10"), ("#extend-reason", "   ")], "#extend", "Give a reason",
             ["#member-until"]),
            ("/users?id=%d" % user, [("#end-reason", "  ")], "#end-sessions", "Give a reason", ["#session-count"]),
            ("/orders", [("#order-%d select[name=plan]" % serial, "1"),
                         ("#order-%d input[name=reason]" % serial, "   ")],
             "#order-%d button.pay" % serial, "Give a reason", ["#order-%d .paid" % serial]),
            ("/prices", [("#monthly", "19.999"), ("#yearly", "250"), ("#prices-reason", markup)], "#set-prices",
             "Prices are amounts", ["#monthly-price", "#yearly-price"]),
            ("/prices", [("#monthly", "12,50"), ("#yearly", "x"), ("#prices-reason", "typo")], "#set-prices",
             "Prices are amounts", ["#monthly-price", "#yearly-price"]),
            ("/prices", [("#monthly", "25.50"), ("#yearly", "250.00"), ("#prices-reason", "   ")], "#set-prices",
             "Give a reason", ["#monthly-price", "#yearly-price"]),
            ("/prices", [("#app-id", "10x1"), ("#minimum", "2.5"), ("#latest", "3.0"), ("#version-reason", markup)],
             "#set-version", "The application id is a number", ["#versions"]),
            ("/prices", [("#app-id", "1001"), ("#minimum", "2.99999"), ("#latest", "3.0"),
                         ("#version-reason", "release")], "#set-version", "Versions are MAJOR.MINOR", ["#versions"]),
            ("/prices", [("#app-id", "1001"), ("#minimum", "2.5"), ("#latest", "3.0"), ("#version-reason", " ")],
             "#set-version", "Give a reason", ["#versions"]),
            ("/audit", [("#user", "12a"), ("#order", "")], "#search", "The user is a user id", []),
            ("/audit", [("#user", ""), ("#order", "VM<42>")], "#search", "The order is a serial", []),
        ]
        from selenium.webdriver.support.ui import Select

        self.sign_in(ADMIN, ADMIN_PW)
        audit_before = self.audit()
        before = self.snapshot()
        for path, typed, button, message, kept in cases:
            with self.subTest(path=path, typed=typed):
                if path == "/signin":
                    self.driver.delete_all_cookies()
                elif not self.finds("#operator"):
                    self.sign_in(ADMIN, ADMIN_PW)
                self.open(path)
                shown = [self.find(css).text for css in kept]
                for css, text in typed:
                    field = self.find(css)
                    if field.tag_name == "select":
                        Select(field).select_by_value(text)
                    else:
                        field.clear()
                        field.send_keys(text)
                support.submit(self.driver, self.find(button))
                self.assertIn(message, self.find("#error").text)
                for css, text in typed:
                    # Never the password: it is neither in the field nor anywhere on the page.
                    expected = "" if css == "#password" else text
                    self.assertEqual(self.find(css).get_attribute("value"), expected, css)
                self.assertNotIn("wrong-password-9", self.driver.page_source)
                self.assertEqual([self.find(css).text for css in kept], shown)
                self.assertEqual(self.snapshot(), before, "a refused form changed something")
        self.sign_in(ADMIN, ADMIN_PW)
        self.assertEqual(self.audit(), audit_before, "a refused form wrote to the audit log")

    def test_the_overview_charts_and_the_listens_show_what_happened_today(self):
        def today(chart, series):
            bars = self.finds("#%s rect[data-series='%s']" % (chart, series))
            self.assertEqual(len(bars), 30)
            return int(bars[-1].get_attribute("data-value"))

        self.sign_in(ADMIN, ADMIN_PW)
        self.open("/")
        registrations, revenue = today("chart-registrations", "registrations"), today("chart-revenue", "monthly plan")
        members = today("chart-members", "active members")
        serial, _ = self.new_order()  # one registration
        self.new_user()
        self.new_user()
        price = self.server.admin("prices")[1].split("\n")[0].split("\t")[1]
        rc, out = self.server.admin("pay", str(serial), "--plan", "0")
        self.assertEqual(rc, 0, out)
        self.open("/")
        self.assertEqual(today("chart-registrations", "registrations"), registrations + 3)
        self.assertEqual(today("chart-revenue", "monthly plan"), revenue + int(price.replace(".", "")))
        self.assertEqual(today("chart-members", "active members"), members + 1)
        # The sign-ins of new_user() count too.
        self.assertGreaterEqual(today("chart-signins", "sign-ins"), 2)
        self.assertEqual(self.audit(order=serial)[0]["actor"], "admin-cli")
        # A QR listen a client opened is on its page.
        listen = self.server.open_listen()
        self.open("/listens")
        cells = [c.text for c in self.finds("#listen-%d td" % listen.id)]
        self.assertEqual((cells[1], cells[4]), (str(support.APP_ID), "waiting"))
        if SCREENSHOT:
            self.open("/")
            self.driver.save_screenshot(SCREENSHOT)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
