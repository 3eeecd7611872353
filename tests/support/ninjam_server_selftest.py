#!/usr/bin/python3
"""Self-test of the NINJAM test server: a small client of its own drives a real server process.

The client here builds and reads frames itself rather than borrowing the server's helpers,
so that a misreading in the server shows up as a failure instead of being shared.
"""

import hashlib
import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import time
import unittest

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "ninjam_server.py")
TIMEOUT = 10.0

# The same vector the C++ cipher tests check: key SHA-256("secret" + challenge), fixed IV.
KAT_CHALLENGE = bytes.fromhex("0102030405060708")
KAT_KEY = "03b375940cb96c16f84faa87f5ef39cc0bc7066ccd3e14456d9d74e438e35832"
KAT_IV = bytes(range(16))
KAT_PLAIN = b"sixteen byte msg"
KAT_OUT = ("000102030405060708090a0b0c0d0e0f"
           "a875febd5b41a788d8a1d928e4470fb5db54e5bf57627b114621198004d7d052")


def aes_encrypt(plain, key, iv=None):
    iv = iv or os.urandom(16)
    p = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + e.update(p.update(plain) + p.finalize()) + e.finalize()


def aes_decrypt(data, key):
    d = Cipher(algorithms.AES(key), modes.CBC(data[:16])).decryptor()
    u = padding.PKCS7(128).unpadder()
    return u.update(d.update(data[16:]) + d.finalize()) + u.finalize()


def z(*strings):
    return b"".join(s.encode() + b"\0" for s in strings)


def strings_of(payload):
    return [s.decode() for s in payload.split(b"\0")[:-1]]


class ServerProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--control-port", "0", "--exit-on-stdin-eof",
             "--max-lifetime", "300"] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        if not sel.select(TIMEOUT):
            self.proc.kill()
            raise RuntimeError("server did not start")
        line = self.proc.stdout.readline().decode()
        fields = dict(f.split("=") for f in line.split() if "=" in f)
        self.port, self.control_port = int(fields["port"]), int(fields["control"])
        self.control = socket.create_connection(("127.0.0.1", self.control_port), timeout=TIMEOUT + 5)
        self.control_file = self.control.makefile("rwb")

    def cmd(self, cmd, **kw):
        self.control_file.write((json.dumps(dict(kw, cmd=cmd)) + "\n").encode())
        self.control_file.flush()
        reply = json.loads(self.control_file.readline())
        if not reply["ok"]:
            raise AssertionError("control %s failed: %s" % (cmd, reply["error"]))
        return reply

    def stop(self):
        try:
            self.cmd("shutdown")
        except Exception:
            pass
        self.control.close()
        self.proc.stdin.close()
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Peer:
    """A minimal NINJAM client."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.key = None
        self.raw_lengths = []

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("server closed")
            out += chunk
        return out

    def recv(self, timeout=TIMEOUT, raw=False):
        self.sock.settimeout(timeout)
        kind, length = struct.unpack("<BI", self.recv_exact(5))
        payload = self.recv_exact(length) if length else b""
        self.raw_lengths.append(length)
        if self.key and payload and not raw:
            payload = aes_decrypt(payload, self.key)
        return kind, payload

    def recv_kind(self, kind, timeout=TIMEOUT):
        """Next message of that kind, skipping keep-alives only."""
        while True:
            k, p = self.recv(timeout)
            if k == 0xFD:
                continue
            if k != kind:
                raise AssertionError("expected kind 0x%02X, got 0x%02X %r" % (kind, k, p[:40]))
            return p

    def send(self, kind, payload=b""):
        if self.key and payload:
            payload = aes_encrypt(payload, self.key)
        self.sock.sendall(struct.pack("<BI", kind, len(payload)) + payload)

    def challenge(self):
        p = self.recv_kind(0x00)
        chal = p[:8]
        caps, version = struct.unpack_from("<II", p, 8)
        licence = p[16:p.index(b"\0", 16)].decode() if caps & 1 and len(p) > 16 else None
        return chal, caps, version, licence

    def login(self, user, password, accept_licence=True, encrypt=None):
        chal, caps, version, licence = self.challenge()
        ccaps = 1 if (licence is not None and accept_licence) else 0
        if encrypt is None:
            encrypt = bool(caps & 2) and bool(password)
        if encrypt:
            self.key = hashlib.sha256(password.encode() + chal).digest()
            ccaps |= 4
        h = hashlib.sha1(hashlib.sha1((user + ":" + password).encode()).digest() + chal).digest()
        self.send(0x80, h + z(user) + struct.pack("<II", ccaps, 0x20000))
        reply = self.recv_kind(0x01)
        flags = reply[0]
        end = reply.index(b"\0", 1)
        name = reply[1:end].decode()
        maxch = reply[end + 1] if len(reply) > end + 1 else None
        if not flags & 2:
            self.key = None
        return {"flags": flags, "name": name, "max_channels": maxch, "caps": caps, "licence": licence}

    def set_channels(self, *channels):
        p = struct.pack("<H", 4)
        for name, flags in channels:
            p += z(name) + struct.pack("<hbB", 0, 0, flags)
        self.send(0x82, p)

    def subscribe(self, user, mask):
        self.send(0x81, z(user) + struct.pack("<I", mask))

    def close(self):
        self.sock.close()


def userinfo_items(p):
    items, pos = [], 0
    while pos + 8 <= len(p):
        active, ch, vol, pan, flags = struct.unpack_from("<BBhBB", p, pos)
        u_end = p.index(b"\0", pos + 6)
        n_end = p.index(b"\0", u_end + 1)
        items.append((active, ch, flags, p[pos + 6:u_end].decode(), p[u_end + 1:n_end].decode()))
        pos = n_end + 1
    return items


class ServerTest(unittest.TestCase):
    args = ["--user", "alice:pw1", "--user", "bob:pw2", "--bpm", "100", "--bpi", "8"]

    def setUp(self):
        self.server = ServerProcess(*self.args)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.server.stop()

    def peer(self):
        p = Peer(self.server.port)
        self.peers.append(p)
        return p

    def logged_in(self, user, password):
        p = self.peer()
        r = p.login(user, password)
        self.assertEqual(r["flags"], 1, r)
        self.assertEqual(struct.unpack("<HH", p.recv_kind(0x02)), (100, 8))
        return p


class Login(ServerTest):
    def test_accept_reports_name_and_channels(self):
        p = self.peer()
        r = p.login("alice", "pw1")
        self.assertEqual((r["flags"], r["name"], r["max_channels"]), (1, "alice", 32))
        self.assertEqual(r["caps"], 0)   # no licence, no encryption, client keep-alive default
        self.assertEqual(struct.unpack("<HH", p.recv_kind(0x02)), (100, 8))
        rec = self.server.cmd("record", client="alice", kind=0x80)["messages"]
        self.assertEqual(rec[0]["fields"]["user"], "alice")
        self.assertEqual(rec[0]["fields"]["version"], 0x20000)
        self.assertFalse(rec[0]["encrypted"])

    def test_refusals(self):
        cases = [("alice", "wrong", "invalid login/password"),
                 ("carol", "pw1", "invalid login/password"),
                 ("anonymous:dave", "", "anonymous logins not allowed")]
        for user, password, text in cases:
            with self.subTest(user=user):
                p = self.peer()
                r = p.login(user, password)
                self.assertEqual((r["flags"], r["name"]), (0, text))
                with self.assertRaises(EOFError):
                    p.recv()

    def test_challenge_is_fresh_per_connection(self):
        a, b = self.peer(), self.peer()
        self.assertNotEqual(a.challenge()[0], b.challenge()[0])


class LicenceAndAnonymous(ServerTest):
    args = ["--anonymous", "--license", "Be nice.", "--keepalive", "7", "--protocol-version", "0x2fffe"]

    def test_licence_must_be_accepted(self):
        p = self.peer()
        r = p.login("anonymous:bob", "", accept_licence=False)
        self.assertEqual((r["flags"], r["name"]), (0, "license not accepted"))

    def test_anonymous_with_licence(self):
        p = self.peer()
        chal, caps, version, licence = p.challenge()
        self.assertEqual((caps & 0xFF, caps >> 8, version, licence), (1, 7, 0x2FFFE, "Be nice."))
        h = bytes(20)   # anonymous users are not checked
        p.send(0x80, h + z("anonymous:bob") + struct.pack("<II", 1, 0x20000))
        reply = p.recv_kind(0x01)
        self.assertEqual(reply[0], 1)
        self.assertEqual(reply[1:reply.index(b"\0", 1)], b"bob@127.0.0.x")


class Encryption(ServerTest):
    args = ["--user", "alice:pw1", "--user", "bob:pw2", "--encrypt", "--keepalive", "1",
            "--bpm", "100", "--bpi", "8"]

    def test_both_directions(self):
        a = self.peer()
        r = a.login("alice", "pw1")
        self.assertEqual((r["flags"], r["name"]), (3, "alice"))
        self.assertTrue(r["caps"] & 2)
        # Everything non-empty after the reply is encrypted; the config change decrypts.
        self.assertEqual(struct.unpack("<HH", a.recv_kind(0x02)), (100, 8))
        self.assertEqual(a.raw_lengths[-1], 32)      # 4 plain bytes: IV + one block
        a.send(0xC0, z("MSG", "hello"))
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["MSG", "alice", "hello"])
        rec = self.server.cmd("record", client="alice")["messages"]
        login, chat = rec[0], rec[1]
        self.assertTrue(login["encrypted"] and chat["encrypted"])
        self.assertEqual(login["fields"]["caps"] & 4, 4)
        self.assertEqual(chat["fields"]["strings"], ["MSG", "hello"])
        # A keep-alive is never encrypted: a bare 5-byte frame.
        a.sock.settimeout(TIMEOUT)
        while True:
            k, length = struct.unpack("<BI", a.recv_exact(5))
            if k == 0xFD:
                self.assertEqual(length, 0)
                break
            a.recv_exact(length)

    def test_plain_login_without_password_stays_plain(self):
        self.server.cmd("configure", anonymous=True)
        p = self.peer()
        r = p.login("anonymous:eve", "")
        self.assertEqual(r["flags"], 1)
        self.assertEqual(struct.unpack("<HH", p.recv_kind(0x02)), (100, 8))
        self.assertEqual(p.raw_lengths[-1], 4)

    def test_decline(self):
        self.server.cmd("configure", decline_encryption=True)
        p = self.peer()
        r = p.login("bob", "pw2")     # the reply itself still travels encrypted
        self.assertEqual(r["flags"], 1)
        self.assertIsNone(p.key)
        self.assertEqual(struct.unpack("<HH", p.recv_kind(0x02)), (100, 8))
        self.assertEqual(p.raw_lengths[-1], 4)

    def test_bad_ciphertext_variants(self):
        a = self.peer()
        a.login("alice", "pw1")
        a.recv_kind(0x02)
        for variant, length in (("padding", 32), ("length", 40), ("short", 31)):
            with self.subTest(variant=variant):
                self.server.cmd("fault", client="alice", fault="bad_ciphertext", variant=variant)
                while True:
                    k, raw = a.recv(raw=True)
                    if k != 0xFD:
                        break
                self.assertEqual((k, len(raw)), (0xC0, length))
                with self.assertRaises(ValueError):
                    if len(raw) < 32 or (len(raw) - 16) % 16:
                        raise ValueError("bad length")
                    aes_decrypt(raw, a.key)

    def test_client_sending_garbage_ciphertext_is_dropped(self):
        a = self.peer()
        a.login("alice", "pw1")
        a.sock.sendall(struct.pack("<BI", 0xC0, 40) + bytes(40))
        self.server.cmd("wait_closed", client="alice", timeout=TIMEOUT)
        errors = self.server.cmd("record", client="alice")["errors"]
        self.assertTrue(any("decrypt" in e for e in errors), errors)


class Room(ServerTest):
    def test_join_channels_subscription_relay_and_leave(self):
        a = self.logged_in("alice", "pw1")
        b = self.logged_in("bob", "pw2")
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["JOIN", "bob"])

        b.set_channels(("gtr", 0), ("", 0x80), ("voc", 2))
        items = userinfo_items(a.recv_kind(0x03))
        self.assertEqual(items, [(1, 0, 0, "bob", "gtr"), (1, 2, 2, "bob", "voc")])

        a.subscribe("bob", 1)        # channel 0 only
        guid0, guid2 = os.urandom(16), os.urandom(16)
        b.send(0x83, guid2 + struct.pack("<IIB", 0, struct.unpack("<I", b"OGGv")[0], 2))
        b.send(0x84, guid2 + b"\x01" + b"unheard")
        b.send(0x83, guid0 + struct.pack("<IIB", 0, struct.unpack("<I", b"OGGv")[0], 0))
        b.send(0x84, guid0 + b"\x00" + b"abc")
        b.send(0x84, guid0 + b"\x01")
        b.send(0x83, bytes(16) + struct.pack("<IIB", 0, 0, 0))   # a silent interval
        begin = a.recv_kind(0x04)
        self.assertEqual(begin[:16], guid0)
        self.assertEqual(begin[20:24], b"OGGv")
        self.assertEqual((begin[24], begin[25:]), (0, b"bob\0"))
        self.assertEqual(a.recv_kind(0x05), guid0 + b"\x00abc")
        self.assertEqual(a.recv_kind(0x05), guid0 + b"\x01")
        silent = a.recv_kind(0x04)
        self.assertEqual((silent[:16], silent[20:24]), (bytes(16), bytes(4)))

        self.server.cmd("set_tempo", bpm=90, bpi=4)
        self.assertEqual(struct.unpack("<HH", a.recv_kind(0x02)), (90, 4))
        self.assertEqual(struct.unpack("<HH", b.recv_kind(0x02)), (90, 4))

        b.close()
        gone = userinfo_items(a.recv_kind(0x03))
        self.assertEqual([(i[0], i[1]) for i in gone], [(0, 0), (0, 2)])
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["PART", "bob"])

    def test_newcomer_learns_the_room(self):
        self.server.cmd("set_topic", topic="jam on", by="")
        a = self.logged_in("alice", "pw1")
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["TOPIC", "", "jam on"])
        a.set_channels(("bass", 0))
        self.server.cmd("wait_for", client="alice", kind=0x82, timeout=TIMEOUT)
        b = self.logged_in("bob", "pw2")
        self.assertEqual(userinfo_items(b.recv_kind(0x03)), [(1, 0, 0, "alice", "bass")])

    def test_chat(self):
        a = self.logged_in("alice", "pw1")
        b = self.logged_in("bob", "pw2")
        a.recv_kind(0xC0)     # JOIN bob
        a.send(0xC0, z("MSG", "hi all"))
        for p in (a, b):
            self.assertEqual(strings_of(p.recv_kind(0xC0)), ["MSG", "alice", "hi all"])
        b.send(0xC0, z("PRIVMSG", "alice", "psst"))
        b.send(0xC0, z("TOPIC", "new topic"))
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["PRIVMSG", "bob", "psst"])
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["TOPIC", "bob", "new topic"])
        self.assertEqual(strings_of(b.recv_kind(0xC0)), ["TOPIC", "bob", "new topic"])
        b.send(0xC0, z("SESSION", "00" * 16, "0", "1.0 2.0"))
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["SESSION", "bob", "00" * 16, "0", "1.0 2.0"])
        self.server.cmd("chat", client="bob", strings=["MSG", "", "server notice"])
        self.assertEqual(strings_of(b.recv_kind(0xC0)), ["MSG", "", "server notice"])

    def test_bots(self):
        a = self.logged_in("alice", "pw1")
        self.server.cmd("bot_join", name="drummer", channels=[{"name": "kit", "flags": 0}])
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["JOIN", "drummer"])
        self.assertEqual(userinfo_items(a.recv_kind(0x03)), [(1, 0, 0, "drummer", "kit")])
        unheard = self.server.cmd("bot_interval", name="drummer", channel=0, data="00" * 10)
        self.assertEqual(unheard["recipients"], [])
        a.subscribe("drummer", 1)
        self.server.cmd("wait_for", client="alice", kind=0x81, timeout=TIMEOUT)
        sent = self.server.cmd("bot_interval", name="drummer", channel=0, codec="FLAC",
                               data="ab" * 20000, chunk=9216)
        self.assertEqual(sent["writes"], 3)
        begin = a.recv_kind(0x04)
        self.assertEqual((begin[:16].hex(), struct.unpack_from("<I", begin, 16)[0], begin[20:24]),
                         (sent["guid"], 20000, b"FLAC"))
        data = b""
        for last in (0, 0, 1):
            w = a.recv_kind(0x05)
            self.assertEqual(w[16], last)
            data += w[17:]
        self.assertEqual(data, b"\xab" * 20000)
        self.server.cmd("bot_leave", name="drummer")
        self.assertEqual(userinfo_items(a.recv_kind(0x03)), [(0, 0, 0, "drummer", "kit")])


class ControlChannel(unittest.TestCase):
    def test_long_lines_and_refusals_come_back_as_errors(self):
        server = ServerProcess("--anonymous", "--control-line-limit", "65536")
        try:
            def raw(line):
                server.control_file.write(line)
                server.control_file.flush()
                return json.loads(server.control_file.readline())
            server.cmd("bot_join", name="band", channels=[{"name": "a", "flags": 0}])
            # Under the limit, an interval of 30 kB (60 kB of hex) goes through whole.
            sent = server.cmd("bot_interval", name="band", channel=0, data="5a" * 30000)
            self.assertEqual(sent["writes"], 4)
            # Over it, the line is refused with an error, and the next line is read whole.
            for size in (70000, 300000):
                line = json.dumps({"cmd": "bot_interval", "name": "band", "data": "5a" * size}) + "\n"
                reply = raw(line.encode())
                self.assertFalse(reply["ok"])
                self.assertIn("refused", reply["error"])
                self.assertTrue(raw(b'{"cmd": "ping"}\n')["ok"])
            # Commands the room refuses are errors too.
            reply = raw(b'{"cmd": "bot_interval", "name": "nobody"}\n')
            self.assertFalse(reply["ok"])
            self.assertFalse(raw(b'{"cmd": "no_such_command"}\n')["ok"])
            self.assertFalse(raw(b'not json\n')["ok"])
            self.assertTrue(raw(b'{"cmd": "ping"}\n')["ok"])
        finally:
            server.stop()


class Faults(ServerTest):
    def test_frames_the_client_must_refuse(self):
        a = self.logged_in("alice", "pw1")
        cases = [("kind_ff", {}, 0xFF, 0),
                 ("oversize_frame", {}, 0xC0, 16417),
                 ("bpm_zero", {}, 0x02, 4)]
        for fault, kw, kind, length in cases:
            with self.subTest(fault=fault):
                self.server.cmd("fault", client="alice", fault=fault, **kw)
                k, p = a.recv()
                self.assertEqual((k, len(p)), (kind, length))
        self.server.cmd("fault", client="alice", fault="userinfo_channel_40")
        self.assertEqual(userinfo_items(a.recv_kind(0x03)), [(1, 40, 0, "ghost", "ch40")])
        self.server.cmd("fault", client="alice", fault="userinfo_truncated")
        p = a.recv_kind(0x03)
        self.assertEqual(userinfo_items(p[:15]), [(1, 0, 0, "ghost", "ok")])
        self.assertEqual(p[15:], struct.pack("<BBhBB", 1, 1, 0, 0, 0) + b"trunc")

    def test_split_frames_arrive_whole(self):
        a = self.logged_in("alice", "pw1")
        self.server.cmd("fault", client="alice", fault="split", delay_ms=1)
        text = "split me " * 20   # about 200 ms of single bytes
        self.server.cmd("chat", client="alice", strings=["MSG", "x", text])
        a.sock.settimeout(TIMEOUT)
        pieces = []
        while sum(map(len, pieces)) < 5 + len(z("MSG", "x", text)):
            pieces.append(a.sock.recv(4096))
        self.assertGreater(len(pieces), 3)
        self.assertEqual(b"".join(pieces)[5:], z("MSG", "x", text))

    def test_stall_holds_everything_back(self):
        a = self.logged_in("alice", "pw1")
        self.server.cmd("fault", client="alice", fault="stall")
        self.server.cmd("chat", client="alice", strings=["MSG", "", "late"])
        with self.assertRaises(socket.timeout):
            a.recv(timeout=1.0)
        self.server.cmd("fault", client="alice", fault="unstall")
        self.assertEqual(strings_of(a.recv_kind(0xC0)), ["MSG", "", "late"])

    def test_close_mid_interval(self):
        a = self.logged_in("alice", "pw1")
        self.server.cmd("bot_join", name="drummer", channels=[{"name": "kit"}])
        a.recv_kind(0xC0)
        a.recv_kind(0x03)
        a.subscribe("drummer", 1)
        self.server.cmd("wait_for", client="alice", kind=0x81, timeout=TIMEOUT)
        self.server.cmd("fault", client="alice", fault="close_mid_interval")
        self.server.cmd("bot_interval", name="drummer", channel=0, data="cd" * 3000, chunk=1000)
        a.recv_kind(0x04)
        self.assertEqual(a.recv_kind(0x05)[16], 0)
        with self.assertRaises(EOFError):
            a.recv()

    def test_client_frame_with_kind_ff_is_an_error(self):
        a = self.logged_in("alice", "pw1")
        a.sock.sendall(struct.pack("<BI", 0xFF, 0))
        self.server.cmd("wait_closed", client="alice", timeout=TIMEOUT)
        self.assertTrue(self.server.cmd("record", client="alice")["errors"])


class ServerKeepalive(ServerTest):
    args = ["--user", "alice:pw1", "--keepalive", "1"]

    def test_idle_client_gets_keepalives(self):
        p = self.peer()
        p.login("alice", "pw1")
        p.recv_kind(0x02)
        start = time.monotonic()
        k, payload = p.recv(timeout=5)
        self.assertEqual((k, payload), (0xFD, b""))
        self.assertLess(time.monotonic() - start, 5)


class KnownAnswer(unittest.TestCase):
    def test_vector_matches_the_server_cipher(self):
        sys.path.insert(0, HERE)
        import ninjam_server
        key = ninjam_server.session_key(b"secret", KAT_CHALLENGE)
        self.assertEqual(key.hex(), KAT_KEY)
        self.assertEqual(ninjam_server.encrypt_payload(KAT_PLAIN, key, KAT_IV).hex(), KAT_OUT)
        self.assertEqual(aes_encrypt(KAT_PLAIN, key, KAT_IV).hex(), KAT_OUT)
        self.assertEqual(ninjam_server.decrypt_payload(bytes.fromhex(KAT_OUT), key), KAT_PLAIN)


if __name__ == "__main__":
    unittest.main()
