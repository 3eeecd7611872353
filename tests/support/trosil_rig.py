#!/usr/bin/python3
"""Runs TrosilStandalone as a person uses it, with everything it talks to on this machine.

Pieces, each started by a Rig and stopped with it (only what the Rig started, by its handle):
- an X server (Xvfb, 24-bit) of its own, or the display the caller has;
- a private JACK server on the dummy backend at 48 kHz / 256 frames, paced like a sound card;
- test NINJAM servers (tests/support/ninjam_server.py) on loopback addresses;
- a server-list page over HTTP on loopback;
- remote players: tests/support/headless_player (the engine alone) playing a sine;
- the standalone itself, with a throwaway HOME, the settings it should start with, and the
  default server and list address pointed at the servers above (TROSIL_DEFAULT_SERVER,
  TROSIL_SERVER_LIST_URL);
- xdotool clicks and typing at editor coordinates, screenshots cropped to the window.

Nothing here talks to an address outside 127.0.0.0/8. Used by standalone_input_live.py,
standalone_road.py and screenshot_tour.py.
"""
import ctypes
import fcntl
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.sax.saxutils

HERE = os.path.dirname(os.path.abspath(__file__))
JACK_LOCK = "/tmp/trosil-standalone-smoke-jack.lock"  # shared with standalone_smoke.py
EDITOR_W, EDITOR_H = 1120, 796
TITLE_BAR = 26   # the framework's own title bar (no native one)
BORDER = 1       # around a window that is not resizable


def die_with_parent():
    """For every process started here: a run killed from outside takes them along."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def run_quiet(args, env=None, timeout=10, input=None):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout, input=input)


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Report:
    def __init__(self, name):
        self.name = name
        self.checks = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        self.checks += 1
        if not ok:
            self.failed += 1
        print("%s %s%s" % ("ok  " if ok else "FAIL", what, ": " + detail if detail else ""), flush=True)
        return ok

    def summary(self):
        print("%s: %d checks, %d failed" % (self.name, self.checks, self.failed), flush=True)
        return 0 if self.failed == 0 else 1


def tail(path, n=600):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-n:].replace("\n", " | ")
    except OSError:
        return ""


# ---- the standalone's settings file ----

def juce_base64_encode(data):
    """JUCE's MemoryBlock text form: "<size>.<6 bits a character, least significant first>"."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(data, "little")
    chars = []
    for _ in range((len(data) * 8 + 5) // 6):
        chars.append(table[value & 63])
        value >>= 6
    return "%d.%s" % (len(data), "".join(chars))


def juce_base64_decode(text):
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size_text, _, chars = text.partition(".")
    value = 0
    for i, c in enumerate(chars):
        value |= table.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:int(size_text)]


def plugin_state(props):
    """The processor's saved state with these properties (the framework's binary XML block)."""
    attrs = "".join(' %s=%s' % (k, xml.sax.saxutils.quoteattr(str(v))) for k, v in props.items())
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<Parameters stateVersion="3"%s/>\n' % attrs).encode("utf-8")
    block = b"VC2!" + len(text).to_bytes(4, "little") + text + b"\0"
    return block


def write_settings(path, jack=True, mute_input=None, state=None, window_xy=None):
    """The framework's settings file: JACK at 48 kHz / 256, and optionally a saved input-mute
    choice, a processor state and a window position."""
    rows = []
    if jack:
        rows.append('<VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"'
                    ' audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="256"/></VALUE>')
    if mute_input is not None:
        rows.append('<VALUE name="shouldMuteInput" val="%d"/>' % (1 if mute_input else 0))
    if state is not None:
        rows.append('<VALUE name="filterState" val="%s"/>' % juce_base64_encode(plugin_state(state)))
    if window_xy is not None:
        rows.append('<VALUE name="windowX" val="%d"/>' % window_xy[0])
        rows.append('<VALUE name="windowY" val="%d"/>' % window_xy[1])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  %s\n</PROPERTIES>\n' % "\n  ".join(rows))


def settings_value(path, name):
    import xml.etree.ElementTree as ET
    for v in ET.parse(path).getroot().iter("VALUE"):
        if v.get("name") == name:
            return v.get("val")
    return None


# ---- servers ----

class TestServer:
    """tests/support/ninjam_server.py on one loopback address, with its control channel."""

    def __init__(self, rig, host="127.0.0.1", port=0, bpm=120, bpi=16, accounts=(), licence=None,
                 encrypt=False, topic="", anonymous=True, name="server"):
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        args = [python, os.path.join(HERE, "ninjam_server.py"), "--host", host, "--port", str(port),
                "--control-port", "0", "--exit-on-stdin-eof", "--bpm", str(bpm), "--bpi", str(bpi)]
        if anonymous:
            args.append("--anonymous")
        for user, password in accounts:
            args += ["--user", "%s:%s" % (user, password)]
        if licence:
            path = os.path.join(rig.home, name + "-terms.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(licence)
            args += ["--license-file", path]
        if encrypt:
            args.append("--encrypt")
        if topic:
            args += ["--topic", topic]
        self.log_path = os.path.join(rig.home, name + ".log")
        self.proc = rig.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=open(self.log_path, "w"), text=True)
        line = self.proc.stdout.readline()
        if "listening" not in line:
            raise RuntimeError("%s did not start: %s %s" % (name, line, tail(self.log_path)))
        fields = dict(f.split("=") for f in line.split() if "=" in f)
        self.host, self.port, self.control_port = host, int(fields["port"]), int(fields["control"])
        self.address = "%s:%d" % (host, self.port)
        self.sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
        self.reader = self.sock.makefile("r", encoding="utf-8")
        self.lock = threading.Lock()

    def control(self, cmd, **args):
        with self.lock:
            self.sock.sendall((json.dumps(dict(args, cmd=cmd)) + "\n").encode("utf-8"))
            reply = json.loads(self.reader.readline())
        if not reply.get("ok"):
            raise RuntimeError("%s: %s" % (cmd, reply.get("error")))
        return reply

    def messages(self, client, kind=None):
        try:
            return self.control("record", client=client, kind=kind)["messages"]
        except RuntimeError:
            return []

    def chats(self, client):
        return [m["fields"].get("strings", []) for m in self.messages(client, 0xC0)]

    def uploads(self, client):
        """The complete intervals the client uploaded, in order: (guid, codec, bytes)."""
        begins, data, done = {}, {}, []
        for m in self.messages(client):
            p = bytes.fromhex(m.get("payload", ""))
            if m["kind"] == 0x83 and len(p) >= 25:
                guid = p[:16]
                if guid != bytes(16):
                    begins[guid] = m["fields"].get("codec", "")
                    data[guid] = bytearray()
            elif m["kind"] == 0x84 and len(p) >= 17 and p[:16] in data:
                data[p[:16]] += p[17:]
                if p[16] & 1:
                    done.append((p[:16].hex(), begins[p[:16]], bytes(data.pop(p[:16]))))
        return done


class ListServer:
    """The public room list, as "SERVER" lines, on a loopback HTTP port."""

    def __init__(self, rig, lines):
        body = ("\n".join(lines) + "\n").encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/serverlist.php" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        rig.on_stop(self.httpd.shutdown)


# ---- X, JACK, players, the standalone ----

class Rig:
    def __init__(self, own_display=True, screen="1920x1320x24"):
        self.home = tempfile.mkdtemp(prefix="trosil-rig-")
        self.started = []
        self.stoppers = []
        self.jack_lock = None
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                   JACK_DEFAULT_SERVER="trosil-rig-%d" % os.getpid(), JACK_NO_START_SERVER="1",
                   JACK_NO_AUDIO_RESERVATION="1", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(env["XDG_CONFIG_HOME"])
        self.env = env
        if own_display or not env.get("DISPLAY"):
            self.start_x(screen)

    # processes
    def spawn(self, args, env=None, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.STDOUT)
        proc = subprocess.Popen(args, env=env or self.env, preexec_fn=die_with_parent, **kw)
        self.started.append(proc)
        return proc

    def on_stop(self, fn):
        self.stoppers.append(fn)

    @staticmethod
    def stop_proc(proc, wait_s=5):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(wait_s)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop(self):
        for fn in reversed(self.stoppers):
            try:
                fn()
            except Exception:
                pass
        for proc in reversed(self.started):
            if proc.stdin:
                try:
                    proc.stdin.close()
                except OSError:
                    pass
            self.stop_proc(proc)
        if self.jack_lock is not None:
            os.close(self.jack_lock)
        shutil.rmtree(self.home, ignore_errors=True)

    # X
    def start_x(self, screen):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.started.append(proc)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        os.environ["DISPLAY"] = self.env["DISPLAY"]

    def intern_wm_atoms(self):
        """Without a window manager nobody has interned the window-manager atoms: interned here,
        the program's windows announce WM_DELETE_WINDOW and take a close request."""
        import standalone_smoke
        x11 = standalone_smoke.X11()
        self.on_stop(x11.close)
        return x11

    # JACK
    def start_jack(self, wait_lock_s=60):
        fd = os.open(JACK_LOCK, os.O_RDWR | os.O_CREAT, 0o666)
        deadline = time.monotonic() + wait_lock_s
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    os.close(fd)
                    raise RuntimeError("other runs held the JACK lock for %d s" % wait_lock_s)
                time.sleep(0.2)
        self.jack_lock = fd
        log = os.path.join(self.home, "jackd.log")
        jackd = self.spawn(["jackd", "-n", self.env["JACK_DEFAULT_SERVER"], "--no-realtime", "--port-max", "64",
                            "-d", "dummy", "-r", "48000", "-p", "256"], stdout=open(log, "w"))
        deadline = time.monotonic() + 15
        while run_quiet(["jack_lsp"], self.env).returncode != 0:
            if jackd.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("jackd did not start: " + tail(log))
            time.sleep(0.1)

    def jack_ports(self):
        return run_quiet(["jack_lsp"], self.env).stdout.split()

    def play_tone(self, into, frequency=440, name="tone", amplitude=0.5):
        """A nearly steady sine (jack_metro: 990 ms of tone every second) into the given ports."""
        proc = self.spawn(["jack_metro", "-n", name, "-b", "60", "-f", str(frequency), "-A", str(amplitude), "-D", "990",
                           "-a", "1", "-d", "1"])
        port = "%s:60_bpm" % name
        deadline = time.monotonic() + 10
        while port not in self.jack_ports():
            if time.monotonic() > deadline:
                raise RuntimeError("jack_metro did not start")
            time.sleep(0.1)
        for target in into:
            run_quiet(["jack_connect", port, target], self.env)
        return proc

    # players
    def start_player(self, server, user, channels=("Ch1",), codec="OGGv", frequency=330, password=""):
        exe = os.environ.get("TROSIL_HEADLESS_PLAYER") or os.path.join(self.build_dir(), "tests",
                                                                       "trosil_headless_player")
        args = [exe, "--server", server, "--user", user, "--channels", ",".join(channels), "--codec", codec,
                "--frequency", str(frequency)]
        if password:
            args += ["--password", password]
        proc = self.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        return proc

    @staticmethod
    def wait_player(proc, timeout=15):
        """Until the player says it is in the room; False when it ended or took too long."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = proc.stdout.readline()
            if not line:
                return False
            if "connected as" in line:
                return True
        return False

    @staticmethod
    def build_dir():
        return os.environ.get("TROSIL_BUILD_DIR") or os.path.join(os.path.dirname(os.path.dirname(HERE)), "build")

    # the standalone
    def settings_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "Trosil.settings")

    def start_standalone(self, exe, extra_env=None, log_name="standalone.log"):
        env = dict(self.env)
        env.update(extra_env or {})
        return Standalone(self, exe, env, os.path.join(self.home, log_name))


class Standalone:
    def __init__(self, rig, exe, env, log_path):
        self.rig, self.env, self.log_path = rig, env, log_path
        self.proc = rig.spawn([exe], env=env, stdout=open(log_path, "w"))
        self.window = None
        self.scale = 1.0

    def log(self):
        return tail(self.log_path)

    def windows(self):
        """Top-level windows of the process: (id, x, y, width, height, viewable)."""
        tree = run_quiet(["xwininfo", "-root", "-children"], self.env).stdout
        found = []
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            wid = line.split()[0]
            prop = run_quiet(["xprop", "-id", wid, "_NET_WM_PID"], self.env).stdout
            if not prop.strip().endswith("= %d" % self.proc.pid):
                continue
            found.append((wid,) + self.geometry(wid))
        return found

    def geometry(self, wid):
        info = run_quiet(["xwininfo", "-id", wid], self.env).stdout
        fields = {}
        for row in info.splitlines():
            if ":" in row:
                key, value = row.split(":", 1)
                fields[key.strip()] = value.strip()
        return (int(fields.get("Absolute upper-left X", "0")), int(fields.get("Absolute upper-left Y", "0")),
                int(fields.get("Width", "0")), int(fields.get("Height", "0")), fields.get("Map State") == "IsViewable")

    def wait_window(self, timeout=30, min_size=600):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            big = [w for w in self.windows() if w[5] and w[3] >= min_size and w[4] >= min_size // 2]
            if big:
                self.window = big[0][0]
                return True
            time.sleep(0.2)
        return False

    def window_rect(self):
        x, y, w, h, _ = self.geometry(self.window)
        return x, y, w, h

    def editor_size(self):
        """The editor's size in its own coordinates (before the scale)."""
        _, _, w, h = self.window_rect()
        return round((w - 2 * BORDER) / self.scale), round((h - 2 * BORDER - TITLE_BAR) / self.scale)

    def all_windows_rect(self):
        """The box around every window of the program on screen (the main one and its menus)."""
        boxes = [w[1:5] for w in self.windows() if w[5]]
        x0 = min(b[0] for b in boxes)
        y0 = min(b[1] for b in boxes)
        x1 = max(b[0] + b[2] for b in boxes)
        y1 = max(b[1] + b[3] for b in boxes)
        return x0, y0, x1 - x0, y1 - y0

    def popups(self):
        """The program's other windows (menus, dialogs), newest last: (id, x, y, w, h)."""
        return [w[:5] for w in self.windows() if w[5] and w[0] != self.window]

    def editor_origin(self):
        x, y, _, _ = self.window_rect()
        return x + BORDER, y + BORDER + TITLE_BAR

    def to_screen(self, ex, ey):
        ox, oy = self.editor_origin()
        return int(round(ox + ex * self.scale)), int(round(oy + ey * self.scale))

    # input
    def xdo(self, *args):
        return run_quiet(["xdotool"] + [str(a) for a in args], self.env)

    def click(self, ex, ey, button=1, settle=0.25):
        sx, sy = self.to_screen(ex, ey)
        self.xdo("mousemove", sx, sy)  # not --sync: it waits forever when the pointer is there already
        time.sleep(0.1)
        self.xdo("click", button)
        time.sleep(settle)

    def move(self, ex, ey, settle=0.2):
        sx, sy = self.to_screen(ex, ey)
        self.xdo("mousemove", sx, sy)
        time.sleep(settle)

    def type_text(self, text, settle=0.2):
        self.xdo("type", "--delay", "25", "--", text)
        time.sleep(settle)

    def key(self, *keys, settle=0.2):
        self.xdo("key", "--delay", "30", *keys)
        time.sleep(settle)

    def select_all_and_type(self, text):
        self.key("ctrl+a")
        self.key("BackSpace")
        self.type_text(text)

    # pictures
    def shoot(self, path, rect=None):
        """The window (or a screen rectangle x, y, w, h) as a small PNG."""
        x, y, w, h = rect or self.window_rect()
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        r = run_quiet(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                       "-strip", "-define", "png:compression-level=9", "-define", "png:exclude-chunks=date,time",
                       path], self.env, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("import failed: " + r.stdout)
        return path

    def pixel(self, ex, ey):
        """The colour at editor point (ex, ey), as "rrggbb"."""
        sx, sy = self.to_screen(ex, ey)
        r = run_quiet(["import", "-window", "root", "-crop", "1x1+%d+%d" % (sx, sy), "-depth", "8", "txt:-"],
                      self.env, timeout=20)
        for line in r.stdout.splitlines():
            if "#" in line and not line.startswith("#"):
                return line.split("#")[1][:6].lower()
        return ""

    def close(self, x11, timeout=15):
        """The window manager's close button: the program saves its state and quits."""
        if self.proc.poll() is not None:
            return self.proc.returncode
        x11.close_request(int(self.window, 16))
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            Rig.stop_proc(self.proc)
            return None


def goertzel_power(samples, frequency, rate):
    """Power of one frequency, normalised so a full-scale sine gives about 0.25."""
    import math
    w = 2 * math.pi * frequency / rate
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + coeff * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return power / (len(samples) ** 2) if samples else 0.0


def decode_ogg(data, workdir):
    """Decodes one uploaded Vorbis interval with oggdec; returns (rate, left-channel samples)."""
    import array
    import wave
    src = os.path.join(workdir, "interval.ogg")
    dst = os.path.join(workdir, "interval.wav")
    with open(src, "wb") as f:
        f.write(data)
    r = run_quiet(["oggdec", "-Q", "-o", dst, src], timeout=30)
    if r.returncode != 0:
        raise RuntimeError("oggdec: " + r.stdout)
    with wave.open(dst) as w:
        frames = array.array("h", w.readframes(w.getnframes()))
        channels, rate = w.getnchannels(), w.getframerate()
    return rate, [s / 32768.0 for s in frames[0::channels]]
