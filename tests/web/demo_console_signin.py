"""Signs in to the operators' console of a database that make demo left: the
server is started on it again with only its console on, and the operator
signs in with the password from the run's file and sees the admin's forms.

usage: demo_console_signin.py VOMSA_SERVER DATABASE OPERATOR PASSWORD_FILE"""

import http.cookiejar
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main(exe, db, operator, password_file):
    with open(password_file) as f:
        password = f.readline().rstrip("\n")
    with tempfile.TemporaryDirectory(prefix="demo-console-") as work:
        return signs_in(exe, db, operator, password, os.path.join(work, "ports"))


def signs_in(exe, db, operator, password, ports):
    server = subprocess.Popen([exe, "--db", db, "--account-port", "0", "--version-port", "0", "--web-port", "off",
                               "--console-port", "0", "--port-file", ports], stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(ports) and os.path.getsize(ports) > 0:
                break
            if server.poll() is not None:
                print("the server ended", file=sys.stderr)
                return 1
            time.sleep(0.05)
        with open(ports) as f:
            console = "http://127.0.0.1:%s" % f.read().split()[3]
        jar = http.cookiejar.CookieJar()
        browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), NoRedirect)
        page = browser.open(console + "/signin", timeout=30).read().decode()
        csrf = re.search(r'name="csrf" value="([^"]*)"', page).group(1)
        form = urllib.parse.urlencode({"csrf": csrf, "name": operator, "password": password}).encode()
        try:
            answer = browser.open(console + "/signin", form, timeout=30)
            status, location = answer.status, answer.headers.get("Location")
        except urllib.error.HTTPError as e:
            status, location = e.code, e.headers.get("Location")
        if (status, location) != (303, "/"):
            print("sign-in answered %s %s" % (status, location), file=sys.stderr)
            return 1
        page = browser.open(console + "/prices", timeout=30).read().decode()
        if ">%s (admin)<" % operator not in page or 'id="prices-form"' not in page:
            print("the console does not show the admin's page", file=sys.stderr)
            return 1
        print("console: %s signed in as admin" % operator)
        return 0
    finally:
        server.terminate()
        server.wait(30)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
