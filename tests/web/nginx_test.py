"""The sign-in page behind nginx, which terminates TLS with a certificate
this test makes, and the web front's own TLS. Through the proxy the server
sees the client's address from X-Forwarded-For, because nginx's address is
in --proxy-from; from anyone else the header is ignored.

usage: nginx_test.py VOMSA_SERVER WORKDIR"""

import html.parser
import http.client
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import support

EXE, WORK = sys.argv[1], sys.argv[2]
CLIENT = "127.0.0.2"  # the browser's address; nginx and the server are on 127.0.0.1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


class Inputs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.forms, self.current = {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.current = self.forms.setdefault(a.get("id"), {"action": a.get("action")})
        elif tag == "input" and self.current is not None and a.get("type") == "hidden":
            self.current[a["name"]] = a.get("value", "")


class Https:
    def __init__(self, port, cert, source=CLIENT):
        self.context = ssl.create_default_context(cafile=cert)
        self.port, self.source = port, source

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=20, context=self.context,
                                           source_address=(self.source, 0))
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        result = r.status, r.headers, r.read().decode()
        conn.close()
        return result


class BehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="nginx-", dir=WORK)
        cls.cert, cls.key = make_certificate(cls.dir)
        cls.proxy_port = free_port()
        cls.server = support.Server(EXE, WORK, "--proxy-from", "127.0.0.1",
                                    "--web-url", "https://127.0.0.1:%d" % cls.proxy_port)
        cls.server.binary_source = "127.0.0.3"
        conf = os.path.join(cls.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""
daemon off;
master_process off;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log {d}/access.log;
  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fcgi;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    location / {{
      proxy_pass http://127.0.0.1:{web};
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $remote_addr;
      proxy_set_header X-Forwarded-Proto $scheme;
    }}
    # Written like a block for static files: nothing names the client.
    location /bare/ {{
      proxy_pass http://127.0.0.1:{web}/;
      proxy_set_header Host $host;
    }}
  }}
}}
""".format(d=cls.dir, port=cls.proxy_port, cert=cls.cert, key=cls.key, web=cls.server.web_port))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        cls.nginx = subprocess.Popen([nginx, "-p", cls.dir, "-c", conf], stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", cls.proxy_port), timeout=1).close()
                break
            except OSError:
                if cls.nginx.poll() is not None:
                    raise RuntimeError("nginx ended: " + open(os.path.join(cls.dir, "error.log")).read())
                time.sleep(0.05)
        cls.https = Https(cls.proxy_port, cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait(10)
        cls.server.stop()

    def confirm_anonymously(self, https, listen, extra_headers=None):
        target = self.server.qr_text(listen)
        parts = urllib.parse.urlsplit(target)
        status, headers, body = https.request("GET", parts.path + "?" + parts.query, headers=extra_headers)
        self.assertEqual(status, 200, body)
        cookie = headers["Set-Cookie"]
        form = Inputs()
        form.feed(body)
        fields = dict(form.forms["anonymous-form"])
        action = fields.pop("action")
        headers = {"Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie.split(";")[0]}
        headers.update(extra_headers or {})
        return cookie, https.request("POST", action, urllib.parse.urlencode(fields), headers)

    def test_sign_in_through_the_proxy_sees_the_client(self):
        uri, fmt = self.server.app_config()
        self.assertEqual(fmt, "https://127.0.0.1:%d/qrlogin?tag=%%s&redirect=%%s&state=%%s" % self.proxy_port)
        listen = self.server.open_listen()
        # What the client says of itself is replaced by nginx.
        cookie, (status, headers, _) = self.confirm_anonymously(self.https, listen,
                                                                {"X-Forwarded-For": "198.51.100.7"})
        self.assertIn("Secure", cookie)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], uri)
        self.assertIsInstance(self.server.poll(listen), int)
        lines = [l for l in self.server.log_text().splitlines() if '"web_login"' in l]
        self.assertTrue(lines)
        self.assertIn('"peer":"%s"' % CLIENT, lines[-1])
        self.assertNotIn("198.51.100.7", self.server.log_text())

    def test_metrics_through_a_proxy_that_names_no_client_are_refused(self):
        # The browser's address is in --metrics-from (127.0.0.0/8), and so is
        # nginx's: named by nginx, the client reads the metrics ...
        status, _, body = self.https.request("GET", "/metrics")
        self.assertEqual(status, 200, body)
        self.assertIn("vomsa_", body)
        # ... but where nginx names nobody the client is unknown, not nginx.
        status, _, body = self.https.request("GET", "/bare/metrics")
        self.assertEqual(status, 404, body)
        self.assertNotIn("vomsa_", body)
        # The rest of that block still serves.
        status, _, _ = self.https.request("GET", "/bare/livez")
        self.assertEqual(status, 200)

    def test_header_from_a_client_that_is_no_proxy_is_ignored(self):
        listen = self.server.open_listen()
        target = urllib.parse.urlsplit(self.server.qr_text(listen))
        conn = http.client.HTTPConnection("127.0.0.1", self.server.web_port, timeout=20,
                                          source_address=(CLIENT, 0))
        conn.request("GET", target.path + "?" + target.query, headers={"X-Forwarded-For": "198.51.100.8"})
        response = conn.getresponse()
        body = response.read().decode()
        cookie = response.headers["Set-Cookie"].split(";")[0]
        form = Inputs()
        form.feed(body)
        fields = dict(form.forms["anonymous-form"])
        conn.request("POST", fields.pop("action"), urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie,
                      "X-Forwarded-For": "198.51.100.8", "Forwarded": "for=198.51.100.9"})
        self.assertEqual(conn.getresponse().status, 303)
        conn.close()
        line = [l for l in self.server.log_text().splitlines() if '"web_login"' in l][-1]
        self.assertIn('"peer":"%s:' % CLIENT, line)
        self.assertNotIn("198.51.100", self.server.log_text())


class OwnTls(unittest.TestCase):
    def test_web_front_serves_https_itself(self):
        folder = tempfile.mkdtemp(prefix="tls-", dir=WORK)
        cert, key = make_certificate(folder)
        server = support.Server(EXE, WORK, "--web-tls-cert", cert, "--web-tls-key", key)
        try:
            uri, fmt = server.app_config()
            self.assertTrue(fmt.startswith("https://127.0.0.1:%d/qrlogin?" % server.web_port), fmt)
            status, headers, body = Https(server.web_port, cert, "127.0.0.1").request("GET", "/qrlogin/done")
            self.assertEqual(status, 200)
            self.assertIn("max-age=", headers["Strict-Transport-Security"])
            # Plain HTTP on the TLS port gets no page.
            conn = socket.create_connection(("127.0.0.1", server.web_port), timeout=20)
            conn.sendall(b"GET /qrlogin/done HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                self.assertNotIn(b"200 OK", conn.recv(200))
            except ConnectionResetError:
                pass
            conn.close()
        finally:
            server.stop()

    def test_sandbox_pays_through_its_own_https(self):
        folder = tempfile.mkdtemp(prefix="tls-", dir=WORK)
        cert, key = make_certificate(folder)
        server = support.Server(EXE, WORK, "--web-tls-cert", cert, "--web-tls-key", key,
                                "--pay-sandbox-secret", "sandbox-secret-of-the-tls-test")
        try:
            assert server.register("tlsbuyer", "pw") == 0
            user = server.login("tlsbuyer", "pw")
            _, _, rest = server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
            value = struct.unpack_from("<q", rest, 408)[0]
            prefix = rest[416:448].split(b"\0")[0].decode()
            number, serial = "%sM%X" % (prefix, value), int(prefix[-8:])
            https = Https(server.web_port, cert, "127.0.0.1")
            status, headers, body = https.request("GET", "/sandbox/checkout?" + urllib.parse.urlencode(
                {"order": number, "amount": "1990", "currency": "CNY"}))
            self.assertEqual(status, 200)
            form = Inputs()
            form.feed(body)
            fields = dict(form.forms["checkout-form"])
            fields.pop("action")
            fields["action"] = "pay"
            status, _, body = https.request("POST", "/sandbox/checkout", urllib.parse.urlencode(fields), {
                "Content-Type": "application/x-www-form-urlencoded",
                "Cookie": headers["Set-Cookie"].split(";")[0]})
            self.assertEqual(status, 200, body)
            _, _, rest = server.call(6, 6, struct.pack("<iii", support.APP_ID, support.SOURCE, serial))
            self.assertEqual(struct.unpack_from("<i", rest)[0], 0, "paid")
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
