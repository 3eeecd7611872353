"""What the deliverables' acceptance checks share: the test server, a second participant,
OSC tools, the plug-in's state block, WAV reading and tone analysis.

Everything started here runs on 127.0.0.1 with a port the system gave out, dies with the
test (PR_SET_PDEATHSIG) and is stopped by the handle it was started with."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "support")
RATE = 48000


# ---------------------------------------------------------------- reporting and processes

class Report:
    def __init__(self, name):
        self.name = name
        self.checks = 0
        self.failed = 0
        self.t0 = time.monotonic()

    def check(self, ok, what, detail=""):
        self.checks += 1
        if not ok:
            self.failed += 1
        print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}", flush=True)
        return ok

    def note(self, text):
        print(f"     {text}", flush=True)

    def step(self, text):
        print(f"-- {text} ({time.monotonic() - self.t0:.1f} s)", flush=True)

    def summary(self):
        print(f"{self.name}: {self.checks} checks, {self.failed} failed, "
              f"{time.monotonic() - self.t0:.1f} s", flush=True)
        return 0 if self.failed == 0 and self.checks > 0 else 1


class TimeLimit(Exception):
    pass


def arm_time_limit(seconds):
    def on_alarm(signum, frame):
        raise TimeLimit()
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(seconds)


def disarm_time_limit():
    signal.alarm(0)


def die_with_parent():
    """For every process started here: a test killed from outside takes them along."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    """The processes this test started, stopped in reverse order by their own handles."""

    def __init__(self):
        self.started = []

    def popen(self, args, **kw):
        kw.setdefault("preexec_fn", die_with_parent)
        p = subprocess.Popen(args, **kw)
        self.started.append(p)
        return p

    @staticmethod
    def stop(proc, how=signal.SIGTERM, wait_s=5):
        if proc.poll() is None:
            proc.send_signal(how)
            try:
                proc.wait(wait_s)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p)


def tail(path, n=800):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-n:].replace("\n", " | ")
    except OSError:
        return ""


def free_port(kind=socket.SOCK_DGRAM):
    """A port on 127.0.0.1 that nobody holds right now (the system picks it)."""
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


def udp_port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def missing_tools(*tools):
    return [t for t in tools if shutil.which(t) is None and not os.path.exists(t)]


# ---------------------------------------------------------------- the NINJAM test server

class TestServer:
    """tests/support/ninjam_server.py on a free port, with its JSON-lines control channel."""

    def __init__(self, procs, log_path, bpm, bpi):
        self.log = open(log_path, "w")
        self.proc = procs.popen([sys.executable, os.path.join(SUPPORT, "ninjam_server.py"),
                                 "--port", "0", "--control-port", "0", "--anonymous",
                                 "--bpm", str(bpm), "--bpi", str(bpi),
                                 "--exit-on-stdin-eof", "--max-lifetime", "600"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"port=(\d+) control=(\d+)", line)
        if not m:
            raise RuntimeError(f"test server did not start: {line!r} {tail(log_path)}")
        self.port, self.control_port = int(m.group(1)), int(m.group(2))
        self.sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def command(self, cmd, **args):
        self.sock.sendall((json.dumps(dict(args, cmd=cmd)) + "\n").encode("utf-8"))
        reply = json.loads(self.reader.readline())
        if not reply.get("ok"):
            raise RuntimeError(f"test server {cmd}: {reply.get('error')}")
        return reply

    def wait_login(self, user, timeout=15):
        r = self.command("wait_login", user=user, timeout=timeout)
        return r["client"] if r.get("reached") else None

    def uploaded_count(self, client):
        """How many intervals the client has uploaded whole (a light look at the record)."""
        r = self.command("record", client=client, kind=0x84, payload=False)
        return sum(1 for e in r["messages"] if e.get("fields", {}).get("flags", 0) & 1)

    def uploads(self, client):
        """The whole intervals the client uploaded, in order: guid, codec, channel, the bytes,
        and the server's times of their first and last message."""
        r = self.command("record", client=client)
        open_ = {}
        done = []
        for e in r["messages"]:
            f = e.get("fields", {})
            if e["kind"] == 0x83 and f.get("codec"):
                open_[f["guid"]] = {"guid": f["guid"], "codec": f["codec"], "channel": f["channel"],
                                    "data": bytearray(), "begin": e["time"], "end": None}
            elif e["kind"] == 0x84 and f.get("guid") in open_:
                u = open_[f["guid"]]
                u["data"] += bytes.fromhex(e["payload"])[17:]
                if f["flags"] & 1:
                    u["end"] = e["time"]
                    done.append(open_.pop(f["guid"]))
        return done

    def stop(self):
        try:
            self.command("shutdown")
        except (OSError, RuntimeError, ValueError):
            pass
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        Processes.stop(self.proc)


def decode_vorbis(data, workdir):
    """Decodes one uploaded interval with Debian's oggdec: (frames x channels, rate)."""
    fd, ogg = tempfile.mkstemp(suffix=".ogg", dir=workdir)
    os.write(fd, bytes(data))
    os.close(fd)
    wav = ogg[:-4] + ".wav"
    r = subprocess.run(["oggdec", "-Q", "-o", wav, ogg], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"oggdec: {r.stdout.strip()}")
    return read_wav(wav)


# ---------------------------------------------------------------- the second participant

class Peer:
    """tests/acceptance/JamPeer.cpp: joins the room and plays a tone for whole intervals."""

    def __init__(self, procs, exe, port, user, freq, log_path):
        self.events = []
        self.cond = threading.Condition()
        self.proc = procs.popen([exe, "--port", str(port), "--user", user, "--freq", str(freq)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(log_path, "w"), text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.events.append(e)
                self.cond.notify_all()

    def wait(self, event, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for e in self.events:
                    if e["event"] == event:
                        return e
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        Processes.stop(self.proc)


# ---------------------------------------------------------------- OSC tools (liblo-tools)

class OscDump:
    """oscdump listening on a free UDP port: every message it prints, with its arrival time."""

    def __init__(self, procs, log_path):
        self.messages = []  # (monotonic time, address, types, values text)
        self.cond = threading.Condition()
        for _ in range(5):
            self.port = free_port()
            self.proc = procs.popen(["oscdump", "-L", str(self.port)], stdout=subprocess.PIPE,
                                    stderr=open(log_path, "w"), text=True)
            time.sleep(0.2)
            if self.proc.poll() is None:
                break
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split(None, 3)
            if len(parts) >= 3 and parts[1].startswith("/"):
                with self.cond:
                    self.messages.append((time.monotonic(), parts[1], parts[2], parts[3].strip() if len(parts) > 3 else ""))
                    self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.messages)

    def wait_for(self, address, value=None, since=0, timeout=10):
        """The first message to 'address' (with that value text, when given) from index 'since'."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for m in self.messages[since:]:
                    if m[1] == address and (value is None or m[3] == value):
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def values(self, address, since=0):
        with self.cond:
            return [(m[0], m[3]) for m in self.messages[since:] if m[1] == address]


def osc_send(port, address, types, value):
    subprocess.run(["oscsend", "127.0.0.1", str(port), address, types, str(value)], check=True, timeout=10)


# ---------------------------------------------------------------- the plug-in's state block

def processor_block(xml_text):
    """The processor's own state format: "VC2!", the XML's length (32-bit little-endian), the
    XML text on one line, a zero byte."""
    data = xml_text.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(data)) + data + b"\0"


def split_processor_block(data):
    """(XML text, what follows the block), or None when data does not begin with one."""
    if len(data) < 9 or data[:4] != b"VC2!":
        return None
    n = struct.unpack_from("<I", data, 4)[0]
    if 8 + n + 1 > len(data) or data[8 + n] != 0:
        return None
    return data[8:8 + n].decode("utf-8"), data[9 + n:]


def state_xml(root):
    """The XML text of a state tree the way the processor writes it: declaration and element on one line."""
    return '<?xml version="1.0" encoding="UTF-8"?> ' + ET.tostring(root, encoding="unicode")


def set_settings(root, settings, mappings):
    """Puts settings (attribute -> value) and MIDI mappings (dicts of Mapping attributes) into a state tree."""
    for k, v in settings.items():
        root.set(k, str(v))
    mm = root.find("MidiMappings")
    if mm is None:
        mm = ET.SubElement(root, "MidiMappings")
    for m in mappings:
        ET.SubElement(mm, "Mapping", {k: str(v) for k, v in m.items()})


def settings_problems(root, settings, mappings):
    """What of the settings and mappings a state tree lacks; empty when all are there."""
    problems = []
    for k, v in settings.items():
        if root.get(k) != str(v):
            problems.append(f"{k}={root.get(k)!r}, wanted {v!r}")
    have = [dict(m.attrib) for m in root.iter("Mapping")]
    for m in mappings:
        want = {k: str(v) for k, v in m.items()}
        if not any(all(h.get(k) == v for k, v in want.items()) for h in have):
            problems.append(f"no mapping {want} among {have}")
    return problems


def parameter_values(root):
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def parse_vst3_preset(data):
    """The VST3 preset container Ardour keeps a plug-in's state in: "VST3", version, class id,
    then data chunks listed at the end ("List": id, offset, size). (version, class id, chunks)."""
    if data[:4] != b"VST3":
        raise ValueError("not a VST3 state container")
    version = struct.unpack_from("<i", data, 4)[0]
    class_id = data[8:40]
    list_at = struct.unpack_from("<q", data, 40)[0]
    if data[list_at:list_at + 4] != b"List":
        raise ValueError("no chunk list")
    chunks = {}
    pos = list_at + 8
    for _ in range(struct.unpack_from("<i", data, list_at + 4)[0]):
        key = data[pos:pos + 4]
        offset, size = struct.unpack_from("<qq", data, pos + 4)
        chunks[key] = data[offset:offset + size]
        pos += 20
    return version, class_id, chunks


def build_vst3_preset(version, class_id, chunks):
    out = bytearray(b"VST3" + struct.pack("<i", version) + class_id + bytes(8))
    entries = []
    for key, body in chunks.items():
        entries.append((key, len(out), len(body)))
        out += body
    list_at = len(out)
    out += b"List" + struct.pack("<i", len(entries))
    for key, offset, size in entries:
        out += key + struct.pack("<qq", offset, size)
    struct.pack_into("<q", out, 40, list_at)
    return bytes(out)


JUCE_B64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_encode(data):
    """JUCE's MemoryBlock text form: "<size>.<6 bits a character, least significant first>"."""
    value = int.from_bytes(data, "little")
    chars = [JUCE_B64[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)]
    return f"{len(data)}." + "".join(chars)


def juce_base64_decode(text):
    size_text, _, chars = text.partition(".")
    value = 0
    for i, c in enumerate(chars):
        value |= JUCE_B64.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:int(size_text)]


# ---------------------------------------------------------------- audio files and tones

def read_wav(path):
    """(frames x channels float array, rate) of a 16/24/32-bit PCM or 32-bit float WAV."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = None
    pos = 12
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack_from("<I", b, pos + 4)[0]
        body = b[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:  # extensible: the sub-format's first two bytes
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data" and fmt:
            tag, channels, rate, bits = fmt
            if tag == 3 and bits == 32:
                a = np.frombuffer(body, dtype="<f4").astype(np.float64)
            elif tag == 1 and bits == 16:
                a = np.frombuffer(body, dtype="<i2") / 32768.0
            elif tag == 1 and bits == 24:
                raw = np.frombuffer(body[:len(body) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
                v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
                a = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
            elif tag == 1 and bits == 32:
                a = np.frombuffer(body, dtype="<i4") / 2147483648.0
            else:
                raise ValueError(f"{path}: WAV format {tag}/{bits} bits")
            n = len(a) // channels
            return a[:n * channels].reshape(n, channels), rate
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no audio data")


def dominant_frequency(x, rate):
    """The strongest frequency of x (Hann window, interpolated between bins), and its share of
    the signal's power."""
    x = np.asarray(x, dtype=np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    spectrum[0] = 0.0
    k = int(spectrum.argmax())
    if 0 < k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-300)
        k_exact = k + 0.5 * (a - c) / (a - 2 * b + c)
    else:
        k_exact = k
    share = spectrum[max(k - 3, 0):k + 4].sum() / max(spectrum.sum(), 1e-300)
    return k_exact * rate / len(x), share


def tone_amplitude(x, freq, rate, window=False):
    """Amplitude of the sine at freq in x: its correlation with a sine and a cosine, over a
    Hann window when asked (short frames then keep other tones out)."""
    x = np.asarray(x, dtype=np.float64)
    w = np.hanning(len(x)) if window else np.ones(len(x))
    t = np.arange(len(x)) / rate
    c, s = np.cos(2 * np.pi * freq * t), np.sin(2 * np.pi * freq * t)
    return 2.0 * np.hypot(np.dot(x * w, c), np.dot(x * w, s)) / w.sum()


def tone_envelope(x, freq, rate, frame):
    """Amplitude of the sine at freq in consecutive frames of 'frame' samples."""
    n = len(x) // frame
    return np.array([tone_amplitude(x[i * frame:(i + 1) * frame], freq, rate, window=True) for i in range(n)])
