"""`admin backup` of the SQLite database while the real reference server
registers users in a loop: the copy is whole (integrity check), private
(0600), one consistent moment of the source (every registration
acknowledged before the backup began, and no more users than a prefix of
the source's in id order), and a server started on it serves the same
users, orders and sessions. Also what the command refuses.

usage: backup_test.py VOMSA_SERVER WORKDIR"""

import os
import shutil
import sqlite3
import stat
import struct
import subprocess
import sys
import threading
import unittest

import support

EXE, WORK = sys.argv[1], sys.argv[2]


def rows(path, sql):
    db = sqlite3.connect(path)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def admin(db, *args):
    return subprocess.run([EXE, "--db", db, "admin"] + list(args), capture_output=True, text=True, timeout=60)


def sign_in(server, name, password):
    """(user id, token) of a right password."""
    body = struct.pack("<ii16s32s", support.APP_ID, support.SOURCE, name.encode(), support.md5hex(password).encode())
    _, code, rest = server.call(2, 1, body)
    assert code == 0x1002, (name, code)
    return struct.unpack_from("<i", rest, 4)[0], rest[8:40]


def membership(server, user, token):
    """Seconds of membership left; -1 when the token is not valid there."""
    _, _, rest = server.call(4, 1, struct.pack("<iii32s", support.APP_ID, support.SOURCE, user, token))
    return struct.unpack_from("<i", rest)[0]


def order(server, user):
    _, code, rest = server.call(6, 5, struct.pack("<iii", support.APP_ID, support.SOURCE, user))
    assert code == 0x1005
    prefix = rest[416:448].split(b"\0")[0].decode()
    return int(prefix[-8:])


def payment_state(server, serial):
    _, _, rest = server.call(6, 6, struct.pack("<iii", support.APP_ID, support.SOURCE, serial))
    return struct.unpack_from("<i", rest)[0]


class Writer(threading.Thread):
    """Registers one user after the other until told to stop (bounded)."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server, self.acked, self.stop = server, [], threading.Event()

    def run(self):
        for i in range(3000):
            if self.stop.is_set():
                return
            name = "w%04d" % i
            if self.server.register(name, "pw-" + name) == 0:
                self.acked.append(name)


class Backup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.Server(EXE, WORK, "--registrations-per-hour", "0", "--hashes-per-minute", "0")
        cls.db = os.path.join(cls.server.dir, "db")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_copy_under_writes_restores_the_same_users_orders_and_sessions(self):
        s = self.server
        for name in ("pat", "quin", "ros"):
            self.assertEqual(s.register(name, "pw-" + name), 0)
        sessions = {name: sign_in(s, name, "pw-" + name) for name in ("pat", "quin", "ros")}
        paid = order(s, sessions["pat"][0])
        self.assertEqual(admin(self.db, "pay", str(paid), "--plan", "1").returncode, 0)
        open_order = order(s, sessions["quin"][0])

        writer = Writer(s)
        writer.start()
        try:
            while len(writer.acked) < 5:
                writer.join(0.02)
                self.assertTrue(writer.is_alive(), "the writer stopped")
            acked_before = list(writer.acked)
            copy = os.path.join(WORK, "copy.db")
            if os.path.exists(copy):
                os.remove(copy)
            done = admin(self.db, "backup", copy)
            self.assertEqual(done.returncode, 0, done.stderr)
            after_backup = len(writer.acked)
            while len(writer.acked) < after_backup + 3:  # the load went on past the copy
                writer.join(0.02)
                self.assertTrue(writer.is_alive(), "the writer stopped")
        finally:
            writer.stop.set()
            writer.join(60)
        self.assertIn("integrity ok", done.stdout)

        self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o600)
        self.assertEqual(rows(copy, "PRAGMA integrity_check"), [("ok",)])
        copied_users = rows(copy, "SELECT * FROM users ORDER BY id")
        copied_names = {r[1].decode() for r in copied_users}
        self.assertLessEqual(set(acked_before) | set(sessions), copied_names)
        # One moment of the source: exactly its users up to the last one copied.
        last = copied_users[-1][0]
        self.assertEqual(copied_users, rows(self.db, "SELECT * FROM users WHERE id <= %d ORDER BY id" % last))
        self.assertGreater(len(rows(self.db, "SELECT id FROM users")), len(copied_users))
        for table in ("sessions ORDER BY id", "orders ORDER BY serial", "prices", "schema_migrations"):
            self.assertEqual(rows(copy, "SELECT * FROM " + table), rows(self.db, "SELECT * FROM " + table), table)

        # Restored: a server on the copy serves the same accounts.
        restored_db = os.path.join(WORK, "restored.db")
        shutil.copyfile(copy, restored_db)
        restored = support.Server(EXE, WORK, "--db", restored_db)
        try:
            for name, (user, token) in sessions.items():
                self.assertGreaterEqual(membership(restored, user, token), 0, name)  # the session is there
            self.assertGreater(membership(restored, *sessions["pat"]), 300 * 86400)  # the paid year
            self.assertEqual(membership(restored, sessions["ros"][0], b"x" * 32), -1)
            self.assertEqual(payment_state(restored, paid), 0)
            self.assertEqual(payment_state(restored, open_order), 1)
            self.assertEqual(sign_in(restored, acked_before[-1], "pw-" + acked_before[-1])[0],
                             [r[0] for r in copied_users if r[1].decode() == acked_before[-1]][0])
        finally:
            restored.stop()

    def test_refusals(self):
        target = os.path.join(WORK, "kept.db")
        with open(target, "w") as f:
            f.write("not a database")
        refused = admin(self.db, "backup", target)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--force", refused.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "not a database")
        replaced = admin(self.db, "backup", target, "--force")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(rows(target, "PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        self.assertEqual(admin(self.db, "backup", self.db, "--force").returncode, 1)  # itself
        # A log beside the target would be replayed into the copy by whoever opens it next.
        with open(target + "-wal", "w") as f:
            f.write("log of another database")
        in_use = admin(self.db, "backup", target, "--force")
        self.assertEqual(in_use.returncode, 1)
        self.assertIn("-wal", in_use.stderr)
        os.remove(target + "-wal")

        pg = admin("postgresql://vomsa:hunter2secret@127.0.0.1:1/vomsa", "backup", os.path.join(WORK, "pg.db"))
        self.assertEqual(pg.returncode, 1)
        self.assertIn("pg_dump", pg.stderr)
        self.assertNotIn("hunter2secret", pg.stderr)
        self.assertFalse(os.path.exists(os.path.join(WORK, "pg.db")))
        self.assertEqual([f for f in os.listdir(WORK) if ".partial-" in f], [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
