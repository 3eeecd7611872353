#!/usr/bin/python3
"""A small NINJAM server for tests and for trying the client without internet.

It speaks the NINJAM wire protocol (framed messages: kind byte, 32-bit LE payload length,
payload), the login handshake with optional per-message AES-256-CBC encryption, and keeps
one room: tempo, user and channel announcements, subscriptions, relaying of uploaded
intervals as downloads, and chat. Everything each client sends is recorded for tests, and
faults can be injected on request.

By hand:

    python3 tests/support/ninjam_server.py --port 2049 --user alice:secret --anonymous

Tests start it with --port 0 --control-port 0 --exit-on-stdin-eof and read the one line it
prints on stdout once both sockets listen:

    ninjam_server: listening on 127.0.0.1 port=P control=C

The control port takes one JSON object per line ({"cmd": ...}) and answers each with one
JSON line ({"ok": true, ...} or {"ok": false, "error": ...}; a line over the limit, 256 MiB
by default, is refused that way too). A client is named by its user
name (as it logged in, or as the server knows it) or by "#<id>" (ids count from 1 in order of
connection). Commands (details at each Room.control_* method):

    ping, status, configure {settings for new connections}, shutdown
    set_tempo {bpm, bpi}, set_topic {topic, by}, chat {client (absent: all), strings}
    bot_join {name, channels}, bot_channels {name, channels}, bot_leave {name},
    bot_interval {name, channel, codec, data | data_file, chunk, guid, silent}
    record {client, kind, since, payload}, sent {client}
    wait_for {client, kind, count, timeout}, wait_login {user, timeout},
    wait_closed {client, timeout}, wait_clients {count, timeout}
    fault {client, fault, ...}, send_raw {client, hex, close}, kick {client}
"""

import argparse
import asyncio
import hashlib
import json
import os
import socket
import struct
import sys
import time
import traceback

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# Message kinds
AUTH_CHALLENGE = 0x00
AUTH_REPLY = 0x01
CONFIG_CHANGE = 0x02
USERINFO_CHANGE = 0x03
DOWNLOAD_BEGIN = 0x04
DOWNLOAD_WRITE = 0x05
CLIENT_AUTH_USER = 0x80
CLIENT_SET_USERMASK = 0x81
CLIENT_SET_CHANNEL_INFO = 0x82
CLIENT_UPLOAD_BEGIN = 0x83
CLIENT_UPLOAD_WRITE = 0x84
CHAT_MESSAGE = 0xC0
KEEPALIVE = 0xFD
INVALID_KIND = 0xFF

KIND_NAMES = {
    AUTH_CHALLENGE: "ServerAuthChallenge",
    AUTH_REPLY: "ServerAuthReply",
    CONFIG_CHANGE: "ServerConfigChange",
    USERINFO_CHANGE: "ServerUserInfoChange",
    DOWNLOAD_BEGIN: "ServerDownloadIntervalBegin",
    DOWNLOAD_WRITE: "ServerDownloadIntervalWrite",
    CLIENT_AUTH_USER: "ClientAuthUser",
    CLIENT_SET_USERMASK: "ClientSetUserMask",
    CLIENT_SET_CHANNEL_INFO: "ClientSetChannelInfo",
    CLIENT_UPLOAD_BEGIN: "ClientUploadIntervalBegin",
    CLIENT_UPLOAD_WRITE: "ClientUploadIntervalWrite",
    CHAT_MESSAGE: "ChatMessage",
    KEEPALIVE: "Keepalive",
}

PROTOCOL_VERSION = 0x00020000
MAX_PLAIN_PAYLOAD = 16384          # largest payload that may be encrypted
MAX_PAYLOAD = 16 + MAX_PLAIN_PAYLOAD + 16   # IV + ciphertext of the largest plain payload
MAX_CHANNELS = 32
CHANNEL_EMPTY_PLACE = 0x80         # a gap in the client's channel list, not a channel
ZERO_GUID = bytes(16)
DEFAULT_KEEPALIVE = 3
MAX_WAIT_SECONDS = 120.0


class CipherError(Exception):
    pass


def session_key(password, challenge):
    return hashlib.sha256(password + challenge).digest()


def login_hash(user, password, challenge):
    inner = hashlib.sha1(user + b":" + password).digest()
    return hashlib.sha1(inner + challenge).digest()


def encrypt_payload(plain, key, iv=None):
    if len(plain) > MAX_PLAIN_PAYLOAD:
        raise CipherError("plain payload too long")
    if iv is None:
        iv = os.urandom(16)
    padder = sym_padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(padded) + enc.finalize()


def decrypt_payload(data, key):
    if len(data) < 32 or (len(data) - 16) % 16 != 0:
        raise CipherError("bad ciphertext length %d" % len(data))
    dec = Cipher(algorithms.AES(key), modes.CBC(data[:16])).decryptor()
    padded = dec.update(data[16:]) + dec.finalize()
    unpadder = sym_padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(padded) + unpadder.finalize()
    except ValueError as e:
        raise CipherError("bad padding") from e


def frame(kind, payload=b""):
    return struct.pack("<BI", kind, len(payload)) + payload


def cstr(s):
    if isinstance(s, str):
        s = s.encode("utf-8")
    return s + b"\0"


def text(b):
    return b.decode("utf-8", errors="replace")


def read_cstr(data, pos):
    """Returns (bytes, next position) or (None, pos) when no NUL ends the string."""
    end = data.find(b"\0", pos)
    if end < 0:
        return None, pos
    return data[pos:end], end + 1


def fourcc_text(v):
    raw = struct.pack("<I", v)
    return raw.decode("latin-1")


def fourcc_value(s):
    if isinstance(s, int):
        return s
    raw = s.encode("latin-1")
    if len(raw) != 4:
        raise ValueError("codec must be four characters")
    return struct.unpack("<I", raw)[0]


# ---- message payloads the server builds ----

def build_challenge(challenge, caps, version, licence):
    p = challenge + struct.pack("<II", caps, version)
    if licence is not None:
        p += cstr(licence)
    return p


def build_auth_reply(flags, message, max_channels):
    p = bytes([flags & 0xFF])
    if message is not None:
        p += cstr(message)
        if max_channels is not None:
            p += bytes([max_channels & 0xFF])
    return p


def build_config_change(bpm, bpi):
    return struct.pack("<HH", bpm & 0xFFFF, bpi & 0xFFFF)


def userinfo_item(active, channel, volume, pan, flags, user, name):
    return (struct.pack("<BBhBB", 1 if active else 0, channel & 0xFF, volume, pan & 0xFF, flags & 0xFF)
            + cstr(user) + cstr(name))


def build_download_begin(guid, size, codec, channel, user):
    return guid + struct.pack("<IIB", size & 0xFFFFFFFF, codec & 0xFFFFFFFF, channel & 0xFF) + cstr(user)


def build_download_write(guid, flags, data):
    return guid + bytes([flags & 0xFF]) + data


def build_chat(strings):
    strings = list(strings)[:5]
    return b"".join(cstr(s if s is not None else "") for s in strings)


# ---- client messages, decoded for the record ----

def parse_auth_user(p):
    if len(p) < 29:
        return None
    user, pos = read_cstr(p, 20)
    if user is None or pos + 8 > len(p):
        return None
    caps, version = struct.unpack_from("<II", p, pos)
    return {"hash": p[:20], "user": user, "caps": caps, "version": version, "extra": len(p) - pos - 8}


def parse_user_mask(p):
    items, pos = [], 0
    while pos < len(p):
        user, nxt = read_cstr(p, pos)
        if user is None or nxt + 4 > len(p):
            return items, False
        items.append((user, struct.unpack_from("<I", p, nxt)[0]))
        pos = nxt + 4
    return items, True


def parse_channel_info(p):
    if len(p) < 2:
        return 0, [], False
    psize = struct.unpack_from("<H", p, 0)[0]
    items, pos = [], 2
    while pos < len(p):
        name, nxt = read_cstr(p, pos)
        if name is None or nxt + psize > len(p):
            return psize, items, False
        params = p[nxt:nxt + psize]
        volume = struct.unpack("<h", params[0:2])[0] if psize >= 2 else 0
        pan = struct.unpack("<b", params[2:3])[0] if psize >= 3 else 0
        flags = params[3] if psize >= 4 else 0
        items.append({"index": len(items), "name": name, "volume": volume, "pan": pan, "flags": flags})
        pos = nxt + psize
    return psize, items, True


def parse_chat(p):
    strings, pos = [], 0
    while len(strings) < 5 and pos < len(p):
        s, nxt = read_cstr(p, pos)
        if s is None:
            break
        strings.append(s)
        pos = nxt
    return strings


def describe(kind, p):
    """Decoded fields of a client message, for the record."""
    if kind == CLIENT_AUTH_USER:
        a = parse_auth_user(p)
        if a is None:
            return {"malformed": True}
        return {"hash": a["hash"].hex(), "user": text(a["user"]), "caps": a["caps"],
                "version": a["version"], "trailing": a["extra"]}
    if kind == CLIENT_SET_USERMASK:
        items, ok = parse_user_mask(p)
        f = {"entries": [{"user": text(u), "mask": m} for u, m in items]}
        if not ok:
            f["malformed"] = True
        return f
    if kind == CLIENT_SET_CHANNEL_INFO:
        psize, items, ok = parse_channel_info(p)
        f = {"param_size": psize,
             "channels": [dict(c, name=text(c["name"])) for c in items]}
        if not ok:
            f["malformed"] = True
        return f
    if kind == CLIENT_UPLOAD_BEGIN:
        if len(p) < 25:
            return {"malformed": True}
        size, codec, ch = struct.unpack_from("<IIB", p, 16)
        return {"guid": p[:16].hex(), "size": size, "codec": fourcc_text(codec) if codec else "",
                "channel": ch, "trailing": len(p) - 25}
    if kind == CLIENT_UPLOAD_WRITE:
        if len(p) < 17:
            return {"malformed": True}
        return {"guid": p[:16].hex(), "flags": p[16], "data_length": len(p) - 17}
    if kind == CHAT_MESSAGE:
        return {"strings": [text(s) for s in parse_chat(p)]}
    return {}


class Channel:
    def __init__(self, name, volume=0, pan=0, flags=0):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.volume = volume
        self.pan = pan
        self.flags = flags

    def same(self, other):
        return (self.name, self.volume, self.pan, self.flags) == (other.name, other.volume, other.pan, other.flags)

    def json(self, index):
        return {"index": index, "name": text(self.name), "volume": self.volume, "pan": self.pan, "flags": self.flags}


class Member:
    """Someone in the room: a connected client or a bot the control channel drives."""

    def __init__(self, name):
        self.name = name            # bytes, the name the room knows
        self.channels = {}          # index -> Channel

    def userinfo_items(self, active=True):
        return b"".join(userinfo_item(active, i, c.volume, c.pan, c.flags, self.name, c.name)
                        for i, c in sorted(self.channels.items()))


class Client(Member):
    def __init__(self, room, cid, reader, writer):
        super().__init__(b"")
        self.room = room
        self.id = cid
        self.reader = reader
        self.writer = writer
        peer = writer.get_extra_info("peername") or ("?", 0)
        self.peer = "%s:%d" % (peer[0], peer[1])
        self.peer_ip = peer[0]
        self.login_name = b""       # as the client asked
        self.state = "challenge"    # challenge, active, refused, closed
        self.challenge = b""
        self.offered_encryption = False
        self.key = None             # session key while encryption is on (both directions)
        self.masks = {}             # user name -> subscription mask
        self.uploads = {}           # GUID -> (channel, recipients) of intervals this client sends
        self.received = []          # record of everything received
        self.sent = []              # kinds and lengths of everything sent
        self.errors = []
        self.queue = asyncio.Queue()
        self.last_enqueue = time.monotonic()
        self.stalled = False
        self.unstalled = asyncio.Event()
        self.unstalled.set()
        self.split = False
        self.split_delay = 0.0
        self.close_mid_interval = False
        self.closed = asyncio.Event()
        self.writer_task = None
        self.keepalive_task = None

    def label(self):
        return "#%d %s" % (self.id, text(self.name or self.login_name) or "?")

    # -- sending --

    def send(self, kind, payload=b"", key="session"):
        """Queues one message; non-empty payloads are encrypted while encryption is on."""
        if self.state == "closed":
            return
        k = self.key if key == "session" else key
        wire = payload
        if k is not None and payload:
            wire = encrypt_payload(payload, k)
        self.sent.append({"kind": kind, "length": len(payload), "wire_length": len(wire),
                          "encrypted": wire is not payload})
        self._enqueue(frame(kind, wire))

    def send_raw(self, data, then_close=False):
        if self.state == "closed":
            return
        self.sent.append({"kind": data[0] if data else -1, "raw": True, "wire_length": len(data)})
        self._enqueue(data, then_close)

    def _enqueue(self, data, then_close=False):
        self.last_enqueue = time.monotonic()
        self.queue.put_nowait((data, then_close))

    def close(self):
        """Graceful: what is queued still goes out first."""
        self.queue.put_nowait((None, True))

    def abort(self):
        self.writer.transport.abort()

    async def writer_loop(self):
        try:
            while True:
                data, then_close = await self.queue.get()
                while self.stalled:
                    self.unstalled.clear()
                    await self.unstalled.wait()
                if data:
                    if self.split:
                        for i in range(len(data)):
                            self.writer.write(data[i:i + 1])
                            await self.writer.drain()
                            if self.split_delay > 0:
                                await asyncio.sleep(self.split_delay)
                    else:
                        self.writer.write(data)
                        await self.writer.drain()
                if then_close:
                    break
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                self.writer.close()
            except Exception:
                pass

    async def keepalive_loop(self, period):
        while self.state != "closed":
            await asyncio.sleep(min(0.25, period / 4))
            if self.stalled:
                continue
            if time.monotonic() - self.last_enqueue >= period:
                self.send(KEEPALIVE)

    def stall(self, on):
        self.stalled = on
        if not on:
            self.unstalled.set()


class Bot(Member):
    pass


class Config:
    def __init__(self, args):
        self.accounts = {}
        for spec in args.user or []:
            name, _, password = spec.partition(":")
            self.accounts[name.encode("utf-8")] = password.encode("utf-8")
        self.anonymous = args.anonymous
        self.licence = args.license
        if args.license_file:
            with open(args.license_file, encoding="utf-8") as f:
                self.licence = f.read()
        self.require_licence = not args.no_require_license
        self.encryption = args.encrypt
        self.decline_encryption = args.decline_encryption
        self.keepalive = args.keepalive
        self.protocol_version = args.protocol_version
        self.capabilities = args.capabilities
        self.max_channels = args.max_channels
        self.challenge = bytes.fromhex(args.challenge) if args.challenge else None

    def apply(self, d):
        if "accounts" in d:
            self.accounts = {k.encode("utf-8"): v.encode("utf-8") for k, v in d["accounts"].items()}
        if "add_accounts" in d:
            for k, v in d["add_accounts"].items():
                self.accounts[k.encode("utf-8")] = v.encode("utf-8")
        for key, attr in (("anonymous", "anonymous"), ("licence", "licence"), ("license", "licence"),
                          ("require_licence", "require_licence"), ("encryption", "encryption"),
                          ("decline_encryption", "decline_encryption"), ("keepalive", "keepalive"),
                          ("protocol_version", "protocol_version"), ("capabilities", "capabilities"),
                          ("max_channels", "max_channels")):
            if key in d:
                setattr(self, attr, d[key])
        if "challenge" in d:
            self.challenge = bytes.fromhex(d["challenge"]) if d["challenge"] else None


class Room:
    def __init__(self, config, args):
        self.config = config
        self.bpm = args.bpm
        self.bpi = args.bpi
        self.topic = args.topic or ""
        self.clients = {}           # id -> Client, every connection so far (closed ones too)
        self.bots = {}              # name -> Bot
        self.next_id = 1
        self.changed = asyncio.Condition()
        self.verbose = args.verbose
        self.record_file = open(args.record, "a", encoding="utf-8") if args.record else None
        self.stop = asyncio.Event()
        self.seq = 0
        self.control_writers = set()

    def log(self, msg):
        if self.verbose:
            print("ninjam_server: " + msg, file=sys.stderr, flush=True)

    async def notify(self):
        async with self.changed:
            self.changed.notify_all()

    def notify_soon(self):
        asyncio.get_running_loop().create_task(self.notify())

    # -- the room --

    def members(self):
        """Logged-in clients and bots."""
        return [c for c in self.clients.values() if c.state == "active"] + list(self.bots.values())

    def active_clients(self):
        return [c for c in self.clients.values() if c.state == "active"]

    def find_member(self, name):
        for m in self.members():
            if m.name == name:
                return m
        return None

    def unique_name(self, base):
        name, n = base, 2
        while self.find_member(name) is not None:
            name = base + b"~" + str(n).encode()
            n += 1
        return name

    def broadcast(self, kind, payload, exclude=None):
        for c in self.active_clients():
            if c is not exclude:
                c.send(kind, payload)

    def announce_channels(self, member, new_channels):
        """Replaces a member's channels and tells everybody else what changed."""
        old = member.channels
        items = b""
        for i in sorted(set(old) | set(new_channels)):
            if i in new_channels:
                c = new_channels[i]
                items += userinfo_item(True, i, c.volume, c.pan, c.flags, member.name, c.name)
            else:
                c = old[i]
                items += userinfo_item(False, i, c.volume, c.pan, c.flags, member.name, c.name)
        member.channels = new_channels
        if items:
            self.broadcast(USERINFO_CHANGE, items, exclude=member)

    def member_leaves(self, member):
        if member.channels:
            self.broadcast(USERINFO_CHANGE, member.userinfo_items(active=False), exclude=member)
        member.channels = {}
        self.broadcast(CHAT_MESSAGE, build_chat(["PART", member.name]), exclude=member)
        for c in self.active_clients():
            c.masks.pop(member.name, None)

    def subscribers(self, member, channel):
        if channel >= MAX_CHANNELS:
            return []
        return [c for c in self.active_clients()
                if c is not member and (c.masks.get(member.name, 0) >> channel) & 1]

    def relay_begin(self, recipients, guid, size, codec, channel, user):
        payload = build_download_begin(guid, size, codec, channel, user)
        for c in recipients:
            c.send(DOWNLOAD_BEGIN, payload)

    def relay_write(self, recipients, guid, flags, data):
        payload = build_download_write(guid, flags, data)
        for c in recipients:
            if c.state != "active":
                continue
            if c.close_mid_interval:
                c.close_mid_interval = False
                if flags & 1:
                    c.close()
                else:
                    c.send(DOWNLOAD_WRITE, payload)
                    c.close()
                continue
            c.send(DOWNLOAD_WRITE, payload)

    # -- connections --

    async def handle_client(self, reader, writer):
        try:
            await self.client_session(reader, writer)
        except asyncio.CancelledError:
            pass    # shutting down

    async def client_session(self, reader, writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        c = Client(self, self.next_id, reader, writer)
        self.next_id += 1
        self.clients[c.id] = c
        self.log("%s connected from %s" % (c.label(), c.peer))
        c.writer_task = asyncio.get_running_loop().create_task(c.writer_loop())
        self.send_challenge(c)
        await self.notify()
        try:
            while True:
                header = await reader.readexactly(5)
                kind, length = struct.unpack("<BI", header)
                if kind == INVALID_KIND or length > MAX_PAYLOAD:
                    self.error(c, "bad frame header: kind 0x%02X, length %d" % (kind, length))
                    break
                payload = await reader.readexactly(length) if length else b""
                try:
                    keep = self.on_frame(c, kind, payload)
                except Exception:
                    # A fault of this server, not of the client: say so loudly and end the session.
                    traceback.print_exc()
                    self.error(c, "server error handling kind 0x%02X" % kind)
                    keep = False
                await self.notify()
                if not keep:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        finally:
            await self.drop(c)

    def send_challenge(self, c):
        cfg = self.config
        c.challenge = cfg.challenge if cfg.challenge else os.urandom(8)
        c.offered_encryption = bool(cfg.encryption)
        licence = cfg.licence if cfg.licence else None
        if cfg.capabilities is not None:
            caps = cfg.capabilities
            if not caps & 1:
                licence = None
            c.offered_encryption = bool(caps & 2)
        else:
            caps = (1 if licence is not None else 0) | (2 if cfg.encryption else 0) | ((cfg.keepalive & 0xFF) << 8)
        c.keepalive_period = ((caps >> 8) & 0xFF) or DEFAULT_KEEPALIVE
        c.send(AUTH_CHALLENGE, build_challenge(c.challenge, caps, cfg.protocol_version, licence))
        c.keepalive_task = asyncio.get_running_loop().create_task(c.keepalive_loop(c.keepalive_period))

    async def drop(self, c):
        if c.state == "closed":
            return
        was_active = c.state == "active"
        c.state = "closed"
        if was_active:
            self.member_leaves(c)
        for other in self.clients.values():
            for guid, (ch, recipients) in list(other.uploads.items()):
                if c in recipients:
                    recipients.remove(c)
        c.stall(False)
        c.queue.put_nowait((None, True))
        if c.keepalive_task:
            c.keepalive_task.cancel()
        self.record(c, {"event": "closed"})
        c.closed.set()
        self.log("%s closed" % c.label())
        await self.notify()

    def error(self, c, what):
        self.log("%s: %s" % (c.label(), what))
        c.errors.append(what)
        self.record(c, {"event": "error", "error": what})

    def record(self, c, entry):
        self.seq += 1
        entry = dict(entry, seq=self.seq, time=time.monotonic())
        if "event" not in entry:
            c.received.append(entry)
        if self.record_file:
            line = dict(entry, client=c.id, user=text(c.name or c.login_name))
            self.record_file.write(json.dumps(line) + "\n")
            self.record_file.flush()

    def on_frame(self, c, kind, wire):
        """Handles one received frame; False ends the connection."""
        if c.state == "challenge" and kind == CLIENT_AUTH_USER:
            return self.on_login(c, wire)
        payload, encrypted = wire, False
        if c.key is not None and wire:
            try:
                payload, encrypted = decrypt_payload(wire, c.key), True
            except CipherError as e:
                self.error(c, "cannot decrypt %s: %s" % (KIND_NAMES.get(kind, hex(kind)), e))
                return False
        self.record(c, {"kind": kind, "name": KIND_NAMES.get(kind, "0x%02X" % kind),
                        "length": len(payload), "wire_length": len(wire), "encrypted": encrypted,
                        "payload": payload.hex(), "fields": describe(kind, payload)})
        if c.state != "active":
            return True
        if kind == CLIENT_SET_USERMASK:
            items, _ = parse_user_mask(payload)
            for user, mask in items:
                c.masks[user] = mask
        elif kind == CLIENT_SET_CHANNEL_INFO:
            self.on_channel_info(c, payload)
        elif kind == CLIENT_UPLOAD_BEGIN:
            self.on_upload_begin(c, payload)
        elif kind == CLIENT_UPLOAD_WRITE:
            self.on_upload_write(c, payload)
        elif kind == CHAT_MESSAGE:
            self.on_chat(c, payload)
        return True

    def on_login(self, c, wire):
        cfg = self.config
        auth, key = None, None
        if c.offered_encryption and wire:
            # The login travels encrypted under the account's key; find the account it opens with.
            for user, password in cfg.accounts.items():
                k = session_key(password, c.challenge)
                try:
                    plain = decrypt_payload(wire, k)
                except CipherError:
                    continue
                a = parse_auth_user(plain)
                if a is not None and a["user"] == user:
                    auth, key, payload = a, k, plain
                    break
        if auth is None:
            payload = wire
            auth = parse_auth_user(wire)
        self.record(c, {"kind": CLIENT_AUTH_USER, "name": KIND_NAMES[CLIENT_AUTH_USER],
                        "length": len(payload), "wire_length": len(wire), "encrypted": key is not None,
                        "payload": payload.hex(), "fields": describe(CLIENT_AUTH_USER, payload)})
        if auth is None:
            return self.refuse(c, "invalid login message", None)
        c.login_name = auth["user"]
        user, caps = auth["user"], auth["caps"]

        if cfg.licence and cfg.require_licence and not caps & 1:
            return self.refuse(c, "license not accepted", key)
        if user.startswith(b"anonymous"):
            if not cfg.anonymous:
                return self.refuse(c, "anonymous logins not allowed", key)
            base = user[len(b"anonymous"):].lstrip(b":") or b"anonymous"
            masked = c.peer_ip.rsplit(".", 1)[0] + ".x" if "." in c.peer_ip else c.peer_ip
            known = base + b"@" + masked.encode()
        else:
            password = cfg.accounts.get(user)
            if password is None or login_hash(user, password, c.challenge) != auth["hash"]:
                return self.refuse(c, "invalid login/password", key)
            known = user
        if c.offered_encryption and (caps & 4) and key is None:
            self.error(c, "client asked for encryption but sent its login in the clear")

        confirm = key is not None and bool(caps & 4) and not cfg.decline_encryption
        c.name = self.unique_name(known)
        flags = 0x01 | (0x02 if confirm else 0)
        # The reply travels under the login's key; after it, encryption stays only if confirmed.
        c.send(AUTH_REPLY, build_auth_reply(flags, c.name, cfg.max_channels), key=key)
        c.key = key if confirm else None
        c.state = "active"
        c.encrypted_session = confirm
        self.log("%s logged in%s" % (c.label(), " (encrypted)" if confirm else ""))
        c.send(CONFIG_CHANGE, build_config_change(self.bpm, self.bpi))
        items = b"".join(m.userinfo_items() for m in self.members() if m is not c)
        if items:
            c.send(USERINFO_CHANGE, items)
        if self.topic:
            c.send(CHAT_MESSAGE, build_chat(["TOPIC", "", self.topic]))
        self.broadcast(CHAT_MESSAGE, build_chat(["JOIN", c.name]), exclude=c)
        return True

    def refuse(self, c, message, key):
        c.send(AUTH_REPLY, build_auth_reply(0, message, None), key=key)
        c.state = "refused"
        self.log("%s refused: %s" % (c.label(), message))
        c.close()
        return True

    def on_channel_info(self, c, payload):
        _, items, _ = parse_channel_info(payload)
        new = {}
        for it in items:
            if it["index"] >= min(self.config.max_channels, MAX_CHANNELS):
                continue
            if it["flags"] & CHANNEL_EMPTY_PLACE:
                continue
            new[it["index"]] = Channel(it["name"], it["volume"], it["pan"], it["flags"])
        self.announce_channels(c, new)

    def on_upload_begin(self, c, p):
        if len(p) < 25:
            return
        guid = p[:16]
        size, codec, ch = struct.unpack_from("<IIB", p, 16)
        recipients = self.subscribers(c, ch)
        self.relay_begin(recipients, guid, size, codec, ch, c.name)
        if guid != ZERO_GUID and codec != 0:
            c.uploads[guid] = (ch, recipients)

    def on_upload_write(self, c, p):
        if len(p) < 17:
            return
        guid, flags = p[:16], p[16]
        entry = c.uploads.get(guid)
        if entry is None:
            return
        self.relay_write(entry[1], guid, flags, p[17:])
        if flags & 1:
            del c.uploads[guid]

    def on_chat(self, c, payload):
        s = parse_chat(payload)
        if not s:
            return
        verb = s[0]
        arg = lambda i: s[i] if len(s) > i else b""
        if verb == b"MSG":
            if arg(1):
                self.broadcast(CHAT_MESSAGE, build_chat(["MSG", c.name, arg(1)]))
        elif verb == b"PRIVMSG":
            target = self.find_member(arg(1))
            if isinstance(target, Client) and arg(2):
                target.send(CHAT_MESSAGE, build_chat(["PRIVMSG", c.name, arg(2)]))
        elif verb == b"TOPIC":
            self.topic = text(arg(1))
            self.broadcast(CHAT_MESSAGE, build_chat(["TOPIC", c.name, arg(1)]))
        elif verb == b"SESSION":
            self.broadcast(CHAT_MESSAGE, build_chat(["SESSION", c.name, arg(1), arg(2), arg(3)]), exclude=c)

    # -- control channel --

    async def handle_control(self, reader, writer):
        self.control_writers.add(writer)
        try:
            await self.control_session(reader, writer)
        except asyncio.CancelledError:
            pass    # shutting down
        finally:
            self.control_writers.discard(writer)

    async def control_session(self, reader, writer):
        try:
            while True:
                try:
                    line = await read_control_line(reader)
                except ControlLineTooLong as e:
                    writer.write((json.dumps({"ok": False, "error": str(e)}) + "\n").encode("utf-8"))
                    await writer.drain()
                    continue
                if not line:
                    break
                line = line.strip()
                if not line:
                    continue
                try:
                    req = json.loads(line)
                    handler = getattr(self, "control_" + str(req.get("cmd", "")), None)
                    if handler is None:
                        raise ValueError("unknown command %r" % req.get("cmd"))
                    result = await handler(req)
                    reply = dict(result or {}, ok=True)
                except Exception as e:  # every failure goes back to the caller
                    reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                writer.write((json.dumps(reply) + "\n").encode("utf-8"))
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    def client(self, sel):
        if isinstance(sel, int) or (isinstance(sel, str) and sel.startswith("#")):
            c = self.clients.get(int(sel[1:]) if isinstance(sel, str) else sel)
            if c is None:
                raise KeyError("no client %s" % sel)
            return c
        name = sel.encode("utf-8")
        found = [c for c in self.clients.values() if c.name == name or c.login_name == name]
        if not found:
            raise KeyError("no client %r" % sel)
        live = [c for c in found if c.state != "closed"]
        return (live or found)[-1]

    def client_json(self, c):
        return {"id": c.id, "user": text(c.name), "login_name": text(c.login_name), "state": c.state,
                "peer": c.peer, "encrypted": c.key is not None,
                "channels": [ch.json(i) for i, ch in sorted(c.channels.items())],
                "masks": {text(k): v for k, v in c.masks.items()},
                "received": len(c.received), "errors": list(c.errors), "sent": len(c.sent)}

    async def wait_until(self, predicate, timeout):
        timeout = min(float(timeout), MAX_WAIT_SECONDS)
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(predicate), timeout)
            return True
        except asyncio.TimeoutError:
            return False

    async def control_ping(self, req):
        return {}

    async def control_status(self, req):
        return {"bpm": self.bpm, "bpi": self.bpi, "topic": self.topic,
                "clients": [self.client_json(c) for c in self.clients.values()],
                "bots": [{"user": text(b.name), "channels": [ch.json(i) for i, ch in sorted(b.channels.items())]}
                         for b in self.bots.values()]}

    async def control_configure(self, req):
        self.config.apply(req)
        return {}

    async def control_set_tempo(self, req):
        self.bpm = int(req.get("bpm", self.bpm))
        self.bpi = int(req.get("bpi", self.bpi))
        self.broadcast(CONFIG_CHANGE, build_config_change(self.bpm, self.bpi))
        return {}

    async def control_set_topic(self, req):
        self.topic = req.get("topic", "")
        self.broadcast(CHAT_MESSAGE, build_chat(["TOPIC", req.get("by", ""), self.topic]))
        return {}

    async def control_chat(self, req):
        payload = build_chat(req.get("strings", []))
        to = req.get("client")
        if to is None:
            self.broadcast(CHAT_MESSAGE, payload)
        else:
            self.client(to).send(CHAT_MESSAGE, payload)
        return {}

    @staticmethod
    def channels_from(spec):
        chans = {}
        for pos, ch in enumerate(spec or []):
            idx = int(ch.get("index", pos))
            chans[idx] = Channel(ch.get("name", ""), int(ch.get("volume", 0)), int(ch.get("pan", 0)),
                                 int(ch.get("flags", 0)))
        return chans

    async def control_bot_join(self, req):
        name = req["name"].encode("utf-8")
        if self.find_member(name) is not None:
            raise ValueError("name %r is taken" % req["name"])
        bot = Bot(name)
        self.bots[name] = bot
        self.broadcast(CHAT_MESSAGE, build_chat(["JOIN", name]))
        self.announce_channels(bot, self.channels_from(req.get("channels")))
        return {}

    def bot(self, name):
        b = self.bots.get(name.encode("utf-8"))
        if b is None:
            raise KeyError("no bot %r" % name)
        return b

    async def control_bot_channels(self, req):
        self.announce_channels(self.bot(req["name"]), self.channels_from(req.get("channels")))
        return {}

    async def control_bot_leave(self, req):
        b = self.bot(req["name"])
        del self.bots[b.name]
        self.member_leaves(b)
        return {}

    async def control_bot_interval(self, req):
        """One interval from a bot to its subscribers: begin, then writes of at most 'chunk' bytes.

        {"name", "channel", "codec" ("OGGv"), "data" (hex) or "data_file", "chunk" (9216),
         "guid" (hex, random when absent), "silent" (zero GUID, no writes)}"""
        b = self.bot(req["name"])
        ch = int(req.get("channel", 0))
        recipients = self.subscribers(b, ch)
        if req.get("silent"):
            self.relay_begin(recipients, ZERO_GUID, 0, 0, ch, b.name)
            return {"guid": ZERO_GUID.hex(), "recipients": [c.id for c in recipients], "writes": 0}
        if "data_file" in req:
            with open(req["data_file"], "rb") as f:
                data = f.read()
        else:
            data = bytes.fromhex(req.get("data", ""))
        guid = bytes.fromhex(req["guid"]) if req.get("guid") else os.urandom(16)
        codec = fourcc_value(req.get("codec", "OGGv"))
        chunk = max(1, int(req.get("chunk", 9216)))
        self.relay_begin(recipients, guid, len(data), codec, ch, b.name)
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] or [b""]
        for i, piece in enumerate(pieces):
            self.relay_write(recipients, guid, 1 if i == len(pieces) - 1 else 0, piece)
        return {"guid": guid.hex(), "recipients": [c.id for c in recipients], "writes": len(pieces)}

    async def control_record(self, req):
        """{"client", "kind" (optional), "since" (seq, optional), "payload" (bool, default true)}"""
        c = self.client(req["client"])
        kind, since = req.get("kind"), int(req.get("since", 0))
        out = []
        for e in c.received:
            if e["seq"] <= since or (kind is not None and e["kind"] != kind):
                continue
            if not req.get("payload", True):
                e = {k: v for k, v in e.items() if k != "payload"}
            out.append(e)
        return {"client": c.id, "messages": out, "errors": list(c.errors)}

    async def control_sent(self, req):
        c = self.client(req["client"])
        return {"client": c.id, "messages": list(c.sent)}

    async def control_wait_for(self, req):
        """Waits until the client's record holds at least 'count' (1) messages of 'kind' (any)."""
        count, kind = int(req.get("count", 1)), req.get("kind")

        def matching():
            try:
                c = self.client(req["client"])
            except KeyError:
                return 0
            return sum(1 for e in c.received if kind is None or e["kind"] == kind)

        ok = await self.wait_until(lambda: matching() >= count, req.get("timeout", 10))
        return {"reached": ok, "count": matching()}

    async def control_wait_login(self, req):
        """Waits until a client of that name is logged in (or was refused or closed)."""
        name = req["user"]

        def done():
            try:
                c = self.client(name)
            except KeyError:
                return False
            return c.state in ("active", "refused", "closed")

        ok = await self.wait_until(done, req.get("timeout", 10))
        if not ok:
            return {"reached": False}
        c = self.client(name)
        return {"reached": True, "client": self.client_json(c)}

    async def control_wait_closed(self, req):
        c = self.client(req["client"])
        ok = await self.wait_until(lambda: c.state == "closed", req.get("timeout", 10))
        return {"reached": ok}

    async def control_wait_clients(self, req):
        """Waits until at least 'count' connections have been accepted."""
        count = int(req.get("count", 1))
        ok = await self.wait_until(lambda: len(self.clients) >= count, req.get("timeout", 10))
        return {"reached": ok, "count": len(self.clients)}

    async def control_send_raw(self, req):
        self.client(req["client"]).send_raw(bytes.fromhex(req["hex"]), bool(req.get("close")))
        return {}

    async def control_kick(self, req):
        self.client(req["client"]).close()
        return {}

    async def control_fault(self, req):
        """Faults towards one client:
        stall / unstall (stop and resume sending, keep-alives included), split / unsplit (every
        frame in 1-byte writes, optional "delay_ms" between them), close (graceful, after what is
        queued), abort (reset at once), close_mid_interval (the next download interval stops
        after its first write), oversize_frame ("length", default 16417), kind_ff, bpm_zero,
        userinfo_channel_40, userinfo_truncated, bad_ciphertext ("variant": padding, length 40,
        short 31)."""
        c = self.client(req["client"])
        f = req["fault"]
        if f == "stall":
            c.stall(True)
        elif f == "unstall":
            c.stall(False)
        elif f == "split":
            c.split, c.split_delay = True, float(req.get("delay_ms", 0)) / 1000.0
        elif f == "unsplit":
            c.split = False
        elif f == "close":
            c.close()
        elif f == "abort":
            c.abort()
        elif f == "close_mid_interval":
            c.close_mid_interval = True
        elif f == "oversize_frame":
            length = int(req.get("length", MAX_PAYLOAD + 1))
            c.send_raw(struct.pack("<BI", CHAT_MESSAGE, length) + bytes(length))
        elif f == "kind_ff":
            c.send_raw(struct.pack("<BI", INVALID_KIND, 0))
        elif f == "bpm_zero":
            c.send(CONFIG_CHANGE, build_config_change(0, self.bpi))
        elif f == "userinfo_channel_40":
            c.send(USERINFO_CHANGE, userinfo_item(True, 40, 0, 0, 0, req.get("user", "ghost"), "ch40"))
        elif f == "userinfo_truncated":
            good = userinfo_item(True, 0, 0, 0, 0, req.get("user", "ghost"), "ok")
            c.send(USERINFO_CHANGE, good + struct.pack("<BBhBB", 1, 1, 0, 0, 0) + b"trunc")
        elif f == "bad_ciphertext":
            variant = req.get("variant", "padding")
            if variant == "padding":
                key = c.key or bytes(32)
                # One block whose plain text ends in a 0 byte: never valid PKCS#7.
                iv = os.urandom(16)
                enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
                bad = iv + enc.update(b"\x41" * 15 + b"\x00") + enc.finalize()
            elif variant == "length":
                bad = os.urandom(40)
            elif variant == "short":
                bad = os.urandom(31)
            else:
                raise ValueError("unknown variant %r" % variant)
            c.send_raw(frame(CHAT_MESSAGE, bad))
        else:
            raise ValueError("unknown fault %r" % f)
        return {}

    async def control_shutdown(self, req):
        asyncio.get_running_loop().call_soon(self.stop.set)
        return {}


def parse_args(argv):
    ap = argparse.ArgumentParser(description="NINJAM test server (one room).")
    ap.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=2049, help="NINJAM port (0 = any free port)")
    ap.add_argument("--control-port", type=int, default=None,
                    help="JSON-lines control port on 127.0.0.1 (0 = any free port; off when absent)")
    ap.add_argument("--user", action="append", metavar="NAME:PASSWORD", help="an account (repeatable)")
    ap.add_argument("--anonymous", action="store_true", help='accept "anonymous:" users')
    ap.add_argument("--license", default=None, help="licence text the users must accept")
    ap.add_argument("--license-file", default=None, help="read the licence text from this file")
    ap.add_argument("--no-require-license", action="store_true",
                    help="let users in who did not accept the licence")
    ap.add_argument("--encrypt", action="store_true", help="offer per-message encryption")
    ap.add_argument("--decline-encryption", action="store_true",
                    help="offer encryption, then decline it in the login reply")
    ap.add_argument("--keepalive", type=int, default=0, help="keep-alive seconds announced (0 = client default)")
    ap.add_argument("--protocol-version", type=lambda s: int(s, 0), default=PROTOCOL_VERSION)
    ap.add_argument("--capabilities", type=lambda s: int(s, 0), default=None,
                    help="send these capability bits instead of the ones the options give")
    ap.add_argument("--challenge", default=None, help="fixed 8-byte challenge in hex (default random)")
    ap.add_argument("--max-channels", type=int, default=MAX_CHANNELS)
    ap.add_argument("--bpm", type=int, default=120)
    ap.add_argument("--bpi", type=int, default=16)
    ap.add_argument("--topic", default="")
    ap.add_argument("--record", default=None, help="append every received message to this JSON-lines file")
    ap.add_argument("--exit-on-stdin-eof", action="store_true", help="stop when stdin closes (test launchers)")
    ap.add_argument("--max-lifetime", type=float, default=None, help="stop after this many seconds")
    ap.add_argument("--verbose", action="store_true", help="log connections and logins to stderr")
    ap.add_argument("--control-line-limit", type=int, default=CONTROL_LINE_LIMIT,
                    help="longest control line accepted, in bytes (longer ones are refused)")
    return ap.parse_args(argv)


# Control lines carry whole intervals in hex (a minute of FLAC is some 20 MB of text).
CONTROL_LINE_LIMIT = 256 << 20


class ControlLineTooLong(Exception):
    pass


async def read_control_line(reader):
    """One control line (b"" at the end). A line over the limit is read to its end and dropped,
    and ControlLineTooLong raised, so that the next line is read whole again."""
    try:
        return await reader.readuntil(b"\n")
    except asyncio.IncompleteReadError as e:
        return e.partial
    except asyncio.LimitOverrunError as e:
        dropped = e.consumed
        await reader.readexactly(e.consumed)
        while True:
            try:
                dropped += len(await reader.readuntil(b"\n"))
                break
            except asyncio.LimitOverrunError as more:
                dropped += more.consumed
                await reader.readexactly(more.consumed)
            except asyncio.IncompleteReadError as end:
                dropped += len(end.partial)
                break
        raise ControlLineTooLong("control line of %d bytes refused: longer than the limit (use data_file)"
                                 % dropped)


async def serve(args):
    room = Room(Config(args), args)
    loop = asyncio.get_running_loop()
    server = await asyncio.start_server(room.handle_client, args.host, args.port, reuse_address=True)
    port = server.sockets[0].getsockname()[1]
    control_port = None
    if args.control_port is not None:
        control = await asyncio.start_server(room.handle_control, "127.0.0.1", args.control_port,
                                             limit=max(1024, args.control_line_limit))
        control_port = control.sockets[0].getsockname()[1]
    if args.exit_on_stdin_eof:
        def stdin_readable():
            try:
                data = os.read(0, 4096)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if not data:
                loop.remove_reader(0)
                room.stop.set()
        os.set_blocking(0, False)
        loop.add_reader(0, stdin_readable)
    if args.max_lifetime:
        loop.call_later(args.max_lifetime, room.stop.set)
    print("ninjam_server: listening on %s port=%d control=%s" % (args.host, port, control_port), flush=True)
    await room.stop.wait()
    server.close()
    for c in list(room.clients.values()):
        if c.state != "closed":
            c.abort()
    for w in list(room.control_writers):
        w.transport.abort()
    # Let the sessions see their connections end before the loop goes away.
    await asyncio.sleep(0)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
