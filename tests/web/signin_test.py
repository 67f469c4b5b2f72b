"""The QR sign-in page in a real browser (headless Chromium through
Selenium) against the real reference server, with the binary account port
opening and polling the listens as the client does.

usage: signin_test.py VOMSA_SERVER WORKDIR"""

import http.client
import socket
import sys
import time
import unittest
import urllib.parse
import urllib.request

import support

EXE, WORK = sys.argv[1], sys.argv[2]
APP_TEXT = '<i>A&B</i>"x'
MARKUP_NAME = "<b>x</b>"


class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--app-text", APP_TEXT, "--max-connections-per-address", "6",
                                    "--request-timeout-ms", "1500")
        cls.driver = support.chromium(WORK)
        for name, password in (("alice", "secret-1"), (MARKUP_NAME, "pw<&>\"'")):
            assert cls.server.register(name, password) == 0, name

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    def open_page(self, listen=None):
        listen = listen or self.server.open_listen()
        self.driver.get(self.server.qr_text(listen))
        return listen

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def sign_in(self, name, password):
        self.find("#name").clear()
        self.find("#name").send_keys(name)
        self.find("#password").send_keys(password)
        support.submit(self.driver, self.find("#sign-in"))

    def assert_done(self):
        uri, _ = self.server.app_config()
        self.assertEqual(self.driver.current_url, uri)
        self.assertEqual(self.find("h1").text, "Signed in on your computer")

    def test_default_code_leads_to_the_web_front(self):
        uri, fmt = self.server.app_config()
        self.assertEqual(fmt, self.server.web + "/qrlogin?tag=%s&redirect=%s&state=%s")
        self.assertEqual(uri, self.server.web + "/qrlogin/done")

    def test_password_sign_in_confirms_for_that_user(self):
        alice = self.server.login("alice", "secret-1")
        listen = self.open_page()
        self.assertEqual(self.find("h1").text, "Sign in by QR code")
        self.assertEqual(self.find("html").get_attribute("lang"), "en")
        self.assertEqual(self.server.poll(listen), "waiting")
        self.sign_in("alice", "secret-1")
        self.assert_done()
        self.assertEqual(self.server.poll(listen), alice)
        # Used: the link now says so, and a second poll gets no second login.
        self.driver.get(self.server.qr_text(listen))
        self.assertEqual(self.find("h1").text, "This code has ended")
        self.assertEqual(self.server.poll(listen), "waiting")

    def test_continue_without_account_makes_a_new_user(self):
        alice = self.server.login("alice", "secret-1")
        listen = self.open_page()
        support.submit(self.driver, self.find("#without-account"))
        self.assert_done()
        user = self.server.poll(listen)
        self.assertIsInstance(user, int)
        self.assertNotEqual(user, alice)

    def test_second_confirm_of_one_listen_changes_nothing(self):
        alice = self.server.login("alice", "secret-1")
        listen = self.open_page()
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.server.qr_text(listen))  # a second phone on the same code
        self.driver.switch_to.window(first)
        self.sign_in("alice", "secret-1")
        self.assert_done()
        for handle in self.driver.window_handles:
            if handle != first:
                self.driver.switch_to.window(handle)
        support.submit(self.driver, self.find("#without-account"))
        self.assertEqual(self.find("h1").text, "This code has ended")
        self.driver.close()
        self.driver.switch_to.window(first)
        self.assertEqual(self.server.poll(listen), alice)

    def test_markup_is_shown_as_text(self):
        listen = self.open_page()
        self.assertEqual(self.find("#app-name").text, APP_TEXT)
        self.assertEqual(self.finds("main i"), [])
        self.sign_in(MARKUP_NAME, "wrong")
        self.assertEqual(self.find("#error").text, "The name or the password is not right.")
        self.assertEqual(self.find("#name").get_attribute("value"), MARKUP_NAME)
        self.assertEqual(self.finds("main b"), [])
        self.assertEqual(self.server.poll(listen), "waiting")
        self.find("#password").send_keys("pw<&>\"'")
        support.submit(self.driver, self.find("#sign-in"))
        self.assert_done()
        self.assertEqual(self.server.poll(listen), self.server.login(MARKUP_NAME, "pw<&>\"'"))

    def test_missing_or_foreign_csrf_token_is_refused(self):
        listen = self.open_page()
        self.driver.execute_script("document.querySelector('#anonymous-form input[name=csrf]').remove()")
        support.submit(self.driver, self.find("#without-account"))
        self.assertEqual(self.find("h1").text, "This form has expired")
        self.driver.get(self.server.qr_text(listen))
        self.driver.execute_script(
            "document.querySelector('#anonymous-form input[name=csrf]').value = '%d.%s'" % (time.time(), "0" * 64))
        support.submit(self.driver, self.find("#without-account"))
        self.assertEqual(self.find("h1").text, "This form has expired")
        # A form without the browser's cookie is as good as another site's.
        self.driver.get(self.server.qr_text(listen))
        self.driver.delete_all_cookies()
        support.submit(self.driver, self.find("#without-account"))
        self.assertEqual(self.find("h1").text, "This form has expired")
        self.assertEqual(self.server.poll(listen), "waiting")

    def test_open_redirect_is_refused(self):
        listen = self.server.open_listen()
        content = "%d*A*%d*B*%d*C*%s" % (support.APP_ID, support.SOURCE, listen.id, listen.code)
        evil = "%s/qrlogin?tag=%s&redirect=%s&state=%s" % (
            self.server.web, listen.tag, urllib.parse.quote("https://evil.example/x", safe=""), content)
        self.driver.get(evil)
        self.assertEqual(self.find("h1").text, "Link not allowed")
        # A form changed to send the phone elsewhere is refused as well.
        self.open_page(listen)
        self.driver.execute_script(
            "document.querySelector('#anonymous-form input[name=redirect]').value = 'https://evil.example/'")
        support.submit(self.driver, self.find("#without-account"))
        self.assertEqual(self.find("h1").text, "Link not allowed")
        self.assertNotIn("evil", self.driver.current_url)
        self.assertEqual(self.server.poll(listen), "waiting")

    def test_unknown_and_wrong_links(self):
        listen = self.server.open_listen()
        cases = {
            "wrong code": (listen.tag, listen.id, "ZZZZZZZZ" if listen.code != "ZZZZZZZZ" else "YYYYYYYY"),
            "wrong tag": ("A" * 18, listen.id, listen.code),
            "no such listen": (listen.tag, listen.id + 1000, listen.code),
        }
        for what, (tag, lid, code) in cases.items():
            url = "%s/qrlogin?tag=%s&state=%d*A*%d*B*%d*C*%s" % (self.server.web, tag, support.APP_ID,
                                                                 support.SOURCE, lid, code)
            status, _, body = self.fetch(url, headers={"Accept-Language": "en"})
            self.assertEqual(status, 404, what)
            self.assertIn("This sign-in code is not valid or has ended.", body, what)
        for bad in ("tag=short&state=1*A*2*B*3*C*abcdefgh", "tag=%s&state=junk" % listen.tag, "tag=%zz",
                    "tag=%s&state=1*A*2*B*3*C*abcdefgh&tag=%s" % (listen.tag, listen.tag)):
            self.assertEqual(self.fetch(self.server.web + "/qrlogin?" + bad)[0], 400, bad)
        self.assertEqual(self.server.poll(listen), "waiting")

    def fetch(self, url, data=None, headers=None):
        request = urllib.request.Request(url, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.headers, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read().decode()

    def test_headers_language_and_limits(self):
        listen = self.server.open_listen()
        status, headers, body = self.fetch(self.server.qr_text(listen), headers={"Accept-Language": "zh-CN,zh"})
        self.assertEqual(status, 200)
        self.assertIn('lang="zh-CN"', body)
        self.assertIn("扫码登录", body)
        csp = headers["Content-Security-Policy"]
        self.assertIn("frame-ancestors 'none'", csp)
        self.assertIn("default-src 'none'", csp)
        self.assertNotIn("script-src", csp)
        self.assertEqual(headers["X-Frame-Options"], "DENY")
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        # Oversized and malformed forms get the 400 page and change nothing.
        form_headers = {"Content-Type": "application/x-www-form-urlencoded"}
        for body in (b"tag=" + b"x" * 5000, b"a=%zz", b"a=1&&b", b"\xff=1"):
            self.assertEqual(self.fetch(self.server.web + "/qrlogin/anonymous", body, form_headers)[0], 400)
        self.assertEqual(self.fetch(self.server.web + "/qrlogin/anonymous", b"a=1", {"Content-Type": "text/plain"})[0],
                         400)
        self.assertEqual(self.fetch(self.server.web + "/qrlogin?" + "a" * 3000)[0], 400)
        self.assertEqual(self.fetch(self.server.web + "/nothing")[0], 404)
        self.assertEqual(self.server.poll(listen), "waiting")

    def test_slow_and_crowding_clients_are_cut_off(self):
        # A request that never ends is closed after the request time-out.
        slow = socket.create_connection(("127.0.0.1", self.server.web_port), timeout=20)
        slow.sendall(b"GET /qrlogin/done HTTP/1.1\r\nHost: x\r\n")
        self.assertEqual(slow.recv(100), b"")
        slow.close()
        # More connections from one address than the cap are closed at once.
        held = [socket.create_connection(("127.0.0.1", self.server.web_port), timeout=20) for _ in range(6)]
        extra = socket.create_connection(("127.0.0.1", self.server.web_port), timeout=20)
        try:
            extra.sendall(b"GET /qrlogin/done HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(extra.recv(100), b"")
        except ConnectionResetError:
            pass
        finally:
            extra.close()
            for s in held:
                s.close()
        # Once they are gone, the address is served again.
        for _ in range(100):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.server.web_port, timeout=10)
                conn.request("GET", "/qrlogin/done")
                status = conn.getresponse().status
                conn.close()
                break
            except (ConnectionError, http.client.RemoteDisconnected):
                time.sleep(0.05)
        self.assertEqual(status, 200)


class Throttling(unittest.TestCase):
    """Wrong passwords, then the address's hash budget runs out: the right
    password is then refused without being checked, and the listen stays."""

    def test_wrong_password_then_throttled(self):
        # No sign-in floor: the budget refills one hash every 20 s, and the
        # test must spend it before that.
        server = support.Server(EXE, WORK, "--hashes-per-minute", "3", "--throttle-delay-ms", "100",
                                "--sign-in-floor-ms", "0", "--sign-in-jitter-ms", "0")
        driver = support.chromium(WORK)
        try:
            from selenium.webdriver.common.by import By
            self.assertEqual(server.register("bob", "right-pw"), 0)  # one hash
            listen = server.open_listen()
            driver.get(server.qr_text(listen))
            for _ in range(2):  # two more
                driver.find_element(By.ID, "name").clear()
                driver.find_element(By.ID, "name").send_keys("bob")
                driver.find_element(By.ID, "password").send_keys("wrong-pw")
                support.submit(driver, driver.find_element(By.ID, "sign-in"))
                self.assertEqual(driver.find_element(By.ID, "error").text, "The name or the password is not right.")
            driver.find_element(By.ID, "password").send_keys("right-pw")
            support.submit(driver, driver.find_element(By.ID, "sign-in"))
            self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Too many attempts")
            self.assertEqual(server.poll(listen), "waiting")
            self.assertIn('"request":"web_login","why":"address_hash_budget"', server.log_text().replace(" ", ""))
        finally:
            driver.quit()
            server.stop()


class Expiry(unittest.TestCase):
    def test_expired_listen_gets_its_page(self):
        server = support.Server(EXE, WORK, "--qr-max-seconds", "4")
        driver = support.chromium(WORK)
        try:
            from selenium.webdriver.common.by import By
            listen = server.open_listen()
            opened = time.monotonic()
            driver.get(server.qr_text(listen))
            self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Sign in by QR code")
            time.sleep(max(0.0, opened + 4.2 - time.monotonic()))
            support.submit(driver, driver.find_element(By.ID, "without-account"))
            self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "This code has ended")
            driver.get(server.qr_text(listen))
            self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "This code has ended")
        finally:
            driver.quit()
            server.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
