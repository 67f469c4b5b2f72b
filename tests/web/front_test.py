"""The web front of the real reference server under what anyone can send,
without a browser: the sandbox's Pay with the web port full (paid in
process, while honest binary sign-ins are served), floods of refused
notifications from many addresses (a few log lines, not one a request),
and a start with the sandbox beside a real provider (refused).

usage: front_test.py VOMSA_SERVER WORKDIR"""

import http.client
import re
import socket
import struct
import sys
import threading
import time
import unittest
import urllib.parse

import support

EXE, WORK = sys.argv[1], sys.argv[2]
SECRET = "sandbox-secret-of-the-front-test"
RELAY_SECRET = "relay-secret-of-the-front-test"
MAX_CONNECTIONS = 40
PER_ADDRESS = 16


def source(i):
    """One loopback address a /24, as many clients would be."""
    return "127.0.%d.%d" % (1 + i // 200, 2 + i % 200)


class SandboxWithThePortFull(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--pay-sandbox-secret", SECRET,
                                    "--max-connections", str(MAX_CONNECTIONS), "--hash-workers", "2",
                                    "--max-connections-per-address", str(PER_ADDRESS))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def new_order(self, name):
        assert self.server.register(name, "pw") == 0
        user = self.server.login(name, "pw")
        _, _, rest = self.server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
        value = struct.unpack_from("<q", rest, 408)[0]
        prefix = rest[416:448].split(b"\0")[0].decode()
        return "%sM%X" % (prefix, value), int(prefix[-8:])

    def paid(self, serial):
        _, _, rest = self.server.call(6, 6, struct.pack("<iii", support.APP_ID, support.SOURCE, serial))
        return struct.unpack_from("<i", rest)[0] == 0

    def checkout_form(self, number):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.web_port, timeout=20)
        conn.request("GET", "/sandbox/checkout?" + urllib.parse.urlencode(
            {"order": number, "amount": "1990", "currency": "CNY"}))
        r = conn.getresponse()
        body = r.read().decode()
        conn.close()
        self.assertEqual(r.status, 200)
        token = re.search(r'name="csrf" value="([^"]+)"', body).group(1)
        fields = {"csrf": token, "order": number, "amount": "1990", "currency": "CNY", "action": "pay"}
        return r.headers["Set-Cookie"].split(";")[0], urllib.parse.urlencode(fields)

    def test_pay_is_taken_in_process_while_the_port_is_full(self):
        assert self.server.register("honest", "honest-pw") == 0
        pays = 8  # more than the hashing threads, which a Pay must never hold
        orders = [self.new_order("buyer%d" % i) for i in range(pays)]
        forms = [self.checkout_form(number) for number, _ in orders]
        stop = threading.Event()

        def stranger(i):
            # Holds a place on the web port, and takes it again each time
            # the server drops it; until the test is over (bounded).
            deadline = time.monotonic() + 60
            # The first ones take every place of this machine's own address,
            # which a call of the server to itself would come from.
            address = "127.0.0.1" if i < PER_ADDRESS else source(i)
            while not stop.is_set() and time.monotonic() < deadline:
                try:
                    with socket.create_connection(("127.0.0.1", self.server.web_port), timeout=0.5,
                                                  source_address=(address, 0)) as sock:
                        while not stop.is_set():
                            try:
                                if not sock.recv(1024):
                                    break
                            except socket.timeout:
                                continue
                except OSError:
                    time.sleep(0.05)

        # The buyers' connections first, then strangers' until the port is
        # full and kept full, this machine's own address first: nothing is
        # left for a request the server would send itself.
        buyers = [socket.create_connection(("127.0.0.1", self.server.web_port), timeout=60,
                                           source_address=("127.0.250.1", 0)) for _ in range(pays)]
        strangers = [threading.Thread(target=stranger, args=(i,)) for i in range(MAX_CONNECTIONS - pays)]
        for t in strangers:
            t.start()
        try:
            time.sleep(0.5)
            for sock, (cookie, body) in zip(buyers, forms):
                sock.sendall(("POST /sandbox/checkout HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nCookie: %s\r\n"
                              "Content-Length: %d\r\n\r\n%s" % (cookie, len(body), body)).encode())
            signed_in = []

            def honest_sign_in():
                try:
                    signed_in.append(self.server.login("honest", "honest-pw"))
                except OSError as e:  # the client's 10 s passed
                    signed_in.append(e)

            honest = threading.Thread(target=honest_sign_in)
            honest.start()
            answers = []
            for sock in buyers:
                data = b""
                try:
                    while True:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                answers.append(data.split(b"\r\n", 1)[0].decode())
            honest.join(30)
        finally:
            stop.set()
            for sock in buyers:
                sock.close()
            for t in strangers:
                t.join(10)
        self.assertEqual(len(signed_in), 1)
        self.assertIsInstance(signed_in[0], int, "the honest binary sign-in was served")
        self.assertEqual(answers, ["HTTP/1.1 200 OK"] * pays)
        self.assertTrue(all(self.paid(serial) for _, serial in orders))
        self.assertEqual(self.server.log_text().count('"outcome":"paid"'), pays)


class RelayFlood(unittest.TestCase):
    def test_unsigned_notifications_from_many_addresses_write_few_lines(self):
        server = support.Server(EXE, WORK, "--pay-relay-secret", RELAY_SECRET,
                                "--pay-relay-url", "https://relay.invalid/pay")
        try:
            body = "notice=n1&order=VM1M1&amount=1990&currency=CNY&txn=t1"
            sent = 0
            for i in range(60):
                conn = http.client.HTTPConnection("127.0.0.1", server.web_port, timeout=20,
                                                  source_address=(source(i), 0))
                for _ in range(10):
                    conn.request("POST", "/notify/relay", body,
                                 {"Content-Type": "application/x-www-form-urlencoded"})
                    r = conn.getresponse()
                    r.read()
                    self.assertEqual(r.status, 401)
                    sent += 1
                conn.close()
            lines = server.log_text().count('"event":"payment_notice_refused"')
            self.assertGreater(lines, 0)
            self.assertLessEqual(lines, 40, "%d lines for %d notifications" % (lines, sent))
        finally:
            server.stop()


class SandboxAndRelay(unittest.TestCase):
    def test_both_on_is_refused_at_start(self):
        with self.assertRaises(RuntimeError) as refused:
            support.Server(EXE, WORK, "--pay-sandbox-secret", SECRET, "--pay-relay-secret", RELAY_SECRET,
                           "--pay-relay-url", "https://relay.invalid/pay")
        self.assertIn("exclude each other", str(refused.exception))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
