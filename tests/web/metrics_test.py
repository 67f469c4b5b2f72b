"""The monitoring routes of the real reference server: /metrics scraped and
read by Debian's prometheus_client text parser (not ours) before and after
real requests on the binary ports and the web front, /livez, and /readyz
with the database there and gone (a PostgreSQL cluster of the test's own,
stopped and started again).

usage: metrics_test.py VOMSA_SERVER WORKDIR"""

import hashlib
import hmac
import http.client
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

import support

EXE, WORK = sys.argv[1], sys.argv[2]
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SECRET = "sandbox-secret-of-the-metrics-test"
VERSION_TAG = b"ririve\0\0"
# Labels that would name a person or a client: never on a metric.
PERSONAL_LABELS = {"user", "user_id", "name", "peer", "address", "client", "token", "order", "ip"}


def get(server, path, source="127.0.0.1"):
    """status, content type and body of a GET on the web front from `source`."""
    connection = http.client.HTTPConnection("127.0.0.1", server.web_port, timeout=10, source_address=(source, 0))
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read().decode()
    finally:
        connection.close()


def samples(text):
    """{(sample name, sorted labels): value} as the parser reads them."""
    out = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            out[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return out


def value(table, name, **labels):
    return table.get((name, tuple(sorted(labels.items()))), 0.0)


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--pay-sandbox-secret", SECRET, "--metrics-from", "127.0.0.1",
                                    "--registrations-per-hour", "3", "--db-pool-size", "3",
                                    "--throttle-delay-ms", "0", "--sign-in-floor-ms", "0",
                                    "--sign-in-jitter-ms", "0", "--first-bytes-timeout-ms", "20000",
                                    "--request-timeout-ms", "20000")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def scrape(self):
        status, kind, text = get(self.server, "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(kind.startswith("text/plain; version=0.0.4"), kind)
        return text

    def version_check(self):
        body = struct.pack("<ii4iiii", support.APP_ID, support.SOURCE, 1, 2, 3, 4, 10, 0, 0)
        header = struct.pack("<iHH8s", 16 + len(body), 3, 1, VERSION_TAG)
        with socket.create_connection(("127.0.0.1", self.server.version_port), timeout=10) as s:
            s.sendall(header + body)
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        self.assertEqual(len(reply), 52)

    def order(self, user):
        _, code, rest = self.server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
        self.assertEqual(code, 0x1005)
        value_ = struct.unpack_from("<q", rest, 408)[0]
        prefix = rest[416:448].split(b"\0")[0].decode()
        return "%sM%X" % (prefix, value_), int(prefix[-8:])

    def notify(self, body, secret=SECRET):
        ts = str(int(time.time()))
        signature = hmac.new(secret.encode(), ts.encode() + b"." + body, hashlib.sha256).hexdigest()
        connection = http.client.HTTPConnection("127.0.0.1", self.server.web_port, timeout=10)
        try:
            connection.request("POST", "/notify/sandbox", body=body, headers={
                "Content-Type": "application/x-www-form-urlencoded", "X-Vomsa-Timestamp": ts,
                "X-Vomsa-Signature": signature})
            response = connection.getresponse()
            response.read()
            return response.status
        finally:
            connection.close()

    def test_counters_follow_what_clients_did(self):
        before = samples(self.scrape())
        self.assertEqual([self.server.register(n, "pw") for n in ("ann", "bob", "cid")], [0, 0, 0])
        self.assertEqual(self.server.register("ann", "pw"), 2)   # taken
        self.assertEqual(self.server.register("dan", "pw"), 8)   # over the address's budget of 3
        user = self.server.login("ann", "pw")
        self.assertIsNotNone(user)
        self.assertIsNone(self.server.login("ann", "wrong"))
        self.assertIsNone(self.server.login("nobody", "pw"))
        self.version_check()
        number, serial = self.order(user)
        paid = ("notice=m-1&order=%s&amount=1990&currency=CNY&txn=T1" % number).encode()
        self.assertEqual(self.notify(paid, secret="not-the-secret-at-all"), 401)
        self.assertEqual(self.notify(paid), 200)
        _, _, rest = self.server.call(6, 6, struct.pack("<iii", support.APP_ID, support.SOURCE, serial))
        self.assertEqual(struct.unpack_from("<i", rest)[0], 0)  # paid
        # A connection that has not sent its request yet is open on the account port.
        idle = socket.create_connection(("127.0.0.1", self.server.account_port), timeout=10)
        try:
            deadline = time.time() + 10
            while True:
                after = samples(self.scrape())
                if value(after, "vomsa_open_connections", port="account") >= 1 or time.time() > deadline:
                    break
                time.sleep(0.05)
        finally:
            idle.close()

        def delta(name, **labels):
            return value(after, name, **labels) - value(before, name, **labels)

        requests = "vomsa_requests_total"
        expected = {
            ("account", "register", "ok"): 3, ("account", "register", "name_taken"): 1,
            ("account", "register", "try_later"): 1, ("account", "login", "ok"): 1,
            ("account", "login", "wrong_password"): 2, ("account", "login", "unknown_user"): 0,
            ("account", "order_offer", "ok"): 1, ("account", "payment_state", "paid"): 1,
            ("version", "version_check", "ok"): 1,
            ("web", "/notify/sandbox", "200"): 1, ("web", "/notify/sandbox", "401"): 1,
        }
        for (service, kind, result), n in expected.items():
            self.assertEqual(delta(requests, service=service, kind=kind, result=result), n, (service, kind, result))
        # Sign-ins: three read, three timed; the buckets are cumulative and end at the count.
        duration = "vomsa_request_duration_seconds"
        self.assertEqual(delta(duration + "_count", service="account", kind="login"), 3)
        buckets = sorted((float(dict(k[1])["le"]), v) for k, v in after.items()
                         if k[0] == duration + "_bucket" and dict(k[1])["kind"] == "login")
        self.assertGreater(len(buckets), 3)
        self.assertEqual([v for _, v in buckets], sorted(v for _, v in buckets))
        self.assertEqual(buckets[-1], (float("inf"), value(after, duration + "_count", service="account",
                                                            kind="login")))
        self.assertEqual(delta("vomsa_throttled_total", request="register", reason="address_budget"), 1)
        self.assertEqual(delta("vomsa_payment_notifications_total", provider="sandbox", outcome="paid"), 1)
        self.assertEqual(delta("vomsa_payment_notifications_total", provider="sandbox", outcome="bad_signature"), 1)
        # Gauges of the moment.
        self.assertGreaterEqual(value(after, "vomsa_open_connections", port="account"), 1)
        self.assertGreaterEqual(value(after, "vomsa_open_connections", port="web"), 1)  # the scrape itself
        self.assertEqual(value(after, "vomsa_hash_queue_depth"), 0)
        self.assertEqual(value(after, "vomsa_db_pool_size"), 3)
        self.assertGreaterEqual(value(after, "vomsa_db_pool_open_connections"), 1)
        self.assertLessEqual(value(after, "vomsa_db_pool_in_use_connections"),
                             value(after, "vomsa_db_pool_open_connections"))

    def test_names_follow_the_prometheus_rules(self):
        self.server.register("eve", "pw")
        text = self.scrape()
        families = list(text_string_to_metric_families(text))
        self.assertGreaterEqual(len(families), 8)
        types = {}
        for line in text.splitlines():
            if line.startswith("# TYPE "):
                _, _, name, kind = line.split(" ")
                types[name] = kind
        for name, kind in types.items():
            self.assertTrue(name.startswith("vomsa_"), name)
            self.assertEqual(name.endswith("_total"), kind == "counter", name)
            if kind == "histogram":
                self.assertTrue(name.endswith("_seconds"), name)
        self.assertEqual(types["vomsa_requests_total"], "counter")
        self.assertEqual(types["vomsa_request_duration_seconds"], "histogram")
        for family in families:
            self.assertTrue(family.documentation, family.name)
            for s in family.samples:
                self.assertFalse(PERSONAL_LABELS & set(s.labels), (s.name, s.labels))
                self.assertNotIn("eve", s.labels.values())

    def test_only_the_listed_networks_read_metrics(self):
        status, _, body = get(self.server, "/metrics", source="127.0.0.2")
        self.assertEqual(status, 404)
        self.assertNotIn("vomsa_", body)
        self.assertEqual(get(self.server, "/no-such-page", source="127.0.0.2")[0], 404)

    def test_health(self):
        self.assertEqual(get(self.server, "/livez", source="127.0.0.2")[::2], (200, "ok\n"))
        self.assertEqual(get(self.server, "/readyz", source="127.0.0.2")[::2], (200, "ok\n"))


class ReadinessWithoutItsDatabase(unittest.TestCase):
    """A cluster of its own: the test stops it under the running server."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = os.path.join(WORK, "pg-cluster")
        cls.pg("start")
        with open(os.path.join(cls.cluster, "conninfo")) as f:
            uri = f.read().strip()
        cls.server = support.Server(EXE, WORK, "--db", uri, "--db-pool-size", "2")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.pg("stop")

    @classmethod
    def pg(cls, action):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "pg-cluster"), action, cls.cluster], check=True,
                       stdout=subprocess.DEVNULL)

    def ready_until(self, status):
        """Asks /readyz until it answers `status` (at most 40 times)."""
        seen = []
        for _ in range(40):
            seen.append(get(self.server, "/readyz")[0])
            if seen[-1] == status:
                return seen
            time.sleep(0.25)
        self.fail("readyz never answered %d: %s" % (status, seen))

    def test_readyz_follows_the_database(self):
        self.assertEqual(get(self.server, "/readyz")[::2], (200, "ok\n"))
        self.pg("halt")
        try:
            self.ready_until(503)
            status, _, body = get(self.server, "/readyz")
            self.assertEqual((status, body), (503, "database not answering\n"))
            self.assertEqual(get(self.server, "/livez")[0], 200)  # depends on nothing
        finally:
            self.pg("start-again")
        self.ready_until(200)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
