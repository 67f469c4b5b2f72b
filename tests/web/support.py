"""What the web front's tests share: the reference server on free loopback
ports, a client of its binary account port (registration, sign-in, QR
listens) and headless Chromium driven by Selenium."""

import hashlib
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.parse

ACCOUNT_TAG = b"33471195"
APP_ID, SOURCE = 1001, 3


class Server:
    """vomsa-server with the web front on, in a folder of its own."""

    def __init__(self, exe, workdir, *args):
        self.dir = tempfile.mkdtemp(prefix="srv-", dir=workdir)
        ports = os.path.join(self.dir, "ports")
        self.log_path = os.path.join(self.dir, "server.log")
        self.log = open(self.log_path, "w")
        cmd = [exe, "--db", os.path.join(self.dir, "db"), "--account-port", "0", "--version-port", "0",
               "--web-port", "0", "--port-file", ports, "--db-sync", "normal", "--pwhash-ops", "1",
               "--pwhash-mem-kib", "8", "--log-level", "info"] + list(args)
        self.proc = subprocess.Popen(cmd, stderr=self.log, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(ports) and os.path.getsize(ports) > 0:
                break
            if self.proc.poll() is not None:
                raise RuntimeError("server ended: " + open(self.log_path).read())
            time.sleep(0.05)
        else:
            raise RuntimeError("server did not start")
        with open(ports) as f:
            numbers = [int(p) for p in f.read().split()]
        self.account_port, self.version_port, self.web_port = numbers[:3]
        # The operators' console, when --console-port is given.
        self.console_port = numbers[3] if len(numbers) > 3 else None
        self.web = "http://127.0.0.1:%d" % self.web_port
        self.console = "http://127.0.0.1:%d" % self.console_port if self.console_port else None
        self.exe, self.db = exe, os.path.join(self.dir, "db")
        # Where the binary client connects from (not a proxy of --proxy-from).
        self.binary_source = None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def admin(self, *args, stdin=""):
        """An `admin` command on the server's database: (exit status, output)."""
        run = subprocess.run([self.exe, "--db", self.db, "--pwhash-ops", "1", "--pwhash-mem-kib", "8", "admin"] +
                             list(args), input=stdin, capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout + run.stderr

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    # ---- the binary account port
    def call(self, kind, code, body):
        header = struct.pack("<iiHH8s", 20 + len(body), 0, kind, code, ACCOUNT_TAG)
        source = (self.binary_source, 0) if self.binary_source else None
        with socket.create_connection(("127.0.0.1", self.account_port), timeout=10, source_address=source) as s:
            s.sendall(header + body)
            data = b""
            while len(data) < 12 or len(data) < struct.unpack_from("<i", data)[0]:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        if len(data) < 12:
            return None, None, b""
        _, _, rkind, rcode = struct.unpack_from("<iiHH", data)
        return rkind, rcode, data[12:]

    def register(self, name, password):
        digest = md5hex(password)
        body = struct.pack("<ii16s16s32s", APP_ID, SOURCE, b"", name.encode("latin-1"), digest.encode())
        _, _, rest = self.call(1, 1, body)
        return struct.unpack_from("<i", rest)[0]  # 0: registered

    def login(self, name, password):
        body = struct.pack("<ii16s32s", APP_ID, SOURCE, name.encode("latin-1"), md5hex(password).encode())
        _, code, rest = self.call(2, 1, body)
        if code != 0x1002:
            return None
        return struct.unpack_from("<ii", rest)[1]  # the user id

    def app_config(self):
        _, _, rest = self.call(6, 1, struct.pack("<ii", APP_ID, SOURCE))
        uri = rest[:128].split(b"\0")[0].decode()
        fmt = rest[128:384].split(b"\0")[0].decode()
        return urllib.parse.unquote(uri), fmt

    def open_listen(self):
        _, code, rest = self.call(6, 2, struct.pack("<ii", APP_ID, SOURCE))
        assert code == 0x1002, "no listen"
        listen_id, lcode, tag = struct.unpack_from("<i8s18s", rest)
        return Listen(listen_id, lcode.decode(), tag.decode())

    def poll(self, listen):
        """'waiting', or the user id once the listen was confirmed."""
        body = struct.pack("<iii8s", APP_ID, SOURCE, listen.id, listen.code.encode())
        _, code, rest = self.call(6, 3, body)
        if code == 0x1004:
            return struct.unpack_from("<i", rest, 8)[0]
        assert code == 0x1003, hex(code or 0)
        return "waiting"

    def qr_text(self, listen):
        """What the client's QR code says for this listen."""
        uri, fmt = self.app_config()
        content = "%d*A*%d*B*%d*C*%s" % (APP_ID, SOURCE, listen.id, listen.code)
        return fmt.replace("%%", "\0").replace("%s", "{}").replace("\0", "%").format(listen.tag, uri, content)


class Listen:
    def __init__(self, listen_id, code, tag):
        self.id, self.code, self.tag = listen_id, code, tag


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def chromium(workdir, language="en-US,en"):
    """Headless Chromium with a fresh profile."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=412,915",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-", dir=workdir)):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(30)
    return driver



def left_page(old_page):
    """A wait condition: the page whose root element was old_page is gone.
    Chromium reports an element of a page being replaced either as stale or,
    in the middle of the swap, as a node that no longer belongs to the
    document; both mean the old page is gone."""
    from selenium.common.exceptions import WebDriverException

    def gone(_driver):
        try:
            old_page.is_enabled()
            return False
        except WebDriverException:
            return True

    return gone

def submit(driver, button):
    """Clicks a form's button and waits until the next page has replaced this one."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    page = driver.find_element(By.TAG_NAME, "html")
    button.click()
    WebDriverWait(driver, 30).until(left_page(page))
