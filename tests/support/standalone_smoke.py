#!/usr/bin/python3
"""Smoke test of the standalone program as a user meets it.

Starts TrosilStandalone with a throwaway HOME against a private JACK server (dummy
backend, paced at 48 kHz), waits until its window is mapped, keeps it running for a few
seconds, plays clicks into its input and records its output, takes a screenshot, then
closes the window the way a window manager's close button does and checks that the program
ends cleanly and saved the processor's state.

Usage: standalone_smoke.py <TrosilStandalone> <screenshot.png>
Runs itself under xvfb-run when there is no X display. Exit code 0 when every check passed.
"""
import array
import ctypes
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

TIME_LIMIT_S = 58
WINDOW_WAIT_S = 30
ALIVE_S = 3.0
CLOSE_WAIT_S = 15
CLIENT = "Trosil"  # the JACK client name: the product name
JACK_LOCK = "/tmp/trosil-standalone-smoke-jack.lock"
JACK_LOCK_WAIT_S = 25


class Report:
    def __init__(self):
        self.checks = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        self.checks += 1
        if not ok:
            self.failed += 1
        print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}", flush=True)
        return ok

    def summary(self):
        print(f"standalone smoke: {self.checks} checks, {self.failed} failed", flush=True)
        return 0 if self.failed == 0 else 1


class TimeLimit(Exception):
    pass


def on_alarm(signum, frame):
    raise TimeLimit()


def die_with_parent():
    """For every process started here: a test killed from outside takes them along."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def run_quiet(args, env, timeout=10):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout)


def windows_of(pid, env):
    """Top-level windows of the process: (id, width, height, viewable)."""
    tree = run_quiet(["xwininfo", "-root", "-children"], env).stdout
    found = []
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        wid = line.split()[0]
        prop = run_quiet(["xprop", "-id", wid, "_NET_WM_PID"], env).stdout
        if not prop.strip().endswith(f"= {pid}"):
            continue
        info = run_quiet(["xwininfo", "-id", wid], env).stdout
        fields = {}
        for row in info.splitlines():
            if ":" in row:
                key, value = row.split(":", 1)
                fields[key.strip()] = value.strip()
        found.append((wid, int(fields.get("Width", "0")), int(fields.get("Height", "0")),
                      fields.get("Map State") == "IsViewable"))
    return found


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    """An X connection held for the whole test. Without a window manager nobody has interned
    the window-manager atoms, and JUCE only looks them up: interned here before the program
    starts, its windows announce WM_DELETE_WINDOW and it handles the close request as under
    a window manager."""
    WM_ATOMS = (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING",
                b"WM_CHANGE_STATE", b"WM_STATE", b"_NET_WM_WINDOW_TYPE", b"_NET_WM_STATE",
                b"_NET_WM_STATE_HIDDEN")

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.atoms = {name: x.XInternAtom(self.display, name, 0) for name in self.WM_ATOMS}
        x.XSync(self.display, 0)

    def close_request(self, window_id):
        """What a window manager's close button sends: WM_PROTOCOLS / WM_DELETE_WINDOW."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = self.atoms[b"WM_PROTOCOLS"]
        event.xclient.format = 32
        event.xclient.data[0] = self.atoms[b"WM_DELETE_WINDOW"]
        event.xclient.data[1] = 0  # CurrentTime
        sent = self.x.XSendEvent(self.display, window_id, 0, 0, ctypes.byref(event)) != 0
        self.x.XFlush(self.display)
        return sent

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None


def juce_base64_decode(text):
    """JUCE's MemoryBlock text form: "<size>.<6 bits a character, least significant first>"."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size_text, _, chars = text.partition(".")
    size = int(size_text)
    value = 0
    for i, c in enumerate(chars):
        value |= table.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:size]


def settings_value(path, name):
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    for v in root.iter("VALUE"):
        if v.get("name") == name:
            return v.get("val")
    return None


def peak(samples):
    return max((abs(s) for s in samples), default=0) / 32768.0


def stop(proc, how=signal.SIGTERM, wait_s=5):
    if proc.poll() is None:
        proc.send_signal(how)
        try:
            proc.wait(wait_s)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def take_jack_lock(wait_s):
    """JACK keeps per-user state in /dev/shm that two servers of one user can trip over: the
    runs of this test on one machine take turns. Returns the held lock, or None."""
    fd = os.open(JACK_LOCK, os.O_RDWR | os.O_CREAT, 0o666)
    deadline = time.monotonic() + wait_s
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() >= deadline:
                os.close(fd)
                return None
            time.sleep(0.2)


def start_jack(env, home, report, started):
    """A private JACK server, paced like a sound card: the standalone's audio device."""
    jack_log = open(os.path.join(home, "jackd.log"), "w")
    jackd = subprocess.Popen(["jackd", "-n", env["JACK_DEFAULT_SERVER"], "--no-realtime", "--port-max", "64",
                              "-d", "dummy", "-r", "48000", "-p", "256"],
                             env=env, stdout=jack_log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    started.append(jackd)
    # Clients never start a server of their own (JACK_NO_START_SERVER): poll until ours answers.
    deadline = time.monotonic() + 15
    while run_quiet(["jack_lsp"], env).returncode != 0 and jackd.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    up = jackd.poll() is None and run_quiet(["jack_lsp"], env).returncode == 0
    return report.check(up, "private JACK server running",
                        "" if up else f"jackd exit code {jackd.poll()}: {tail(os.path.join(home, 'jackd.log'))}")


def check_audio(env, home, log_path, report, started):
    ports = run_quiet(["jack_lsp"], env).stdout.split()
    wanted = [f"{CLIENT}:{p}" for p in ("in_1", "in_2", "out_1", "out_2")]
    opened = all(p in ports for p in wanted)
    report.check(opened, "audio device open: its JACK ports exist",
                 " ".join(p for p in ports if p.startswith(CLIENT)) if opened else
                 f"ports: {' '.join(ports)}; log: {tail(log_path)}; jackd: {tail(os.path.join(home, 'jackd.log'))}")

    # Clicks into the left input; the output and the clicks themselves are recorded side by
    # side. Offline, with every control at its default, the player hears the input as it is.
    metro = subprocess.Popen(["jack_metro", "-n", "tick", "-b", "600", "-f", "1000", "-A", "0.5", "-D", "40"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    started.append(metro)
    deadline = time.monotonic() + 10
    while "tick:600_bpm" not in run_quiet(["jack_lsp"], env).stdout and time.monotonic() < deadline:
        time.sleep(0.1)
    connected = run_quiet(["jack_connect", "tick:600_bpm", f"{CLIENT}:in_1"], env).returncode == 0
    recording = os.path.join(home, "out.wav")
    rec = run_quiet(["jack_rec", "-f", recording, "-d", "1", "-b", "16",
                     f"{CLIENT}:out_1", f"{CLIENT}:out_2", "tick:600_bpm"], env, timeout=15)
    stop(metro)
    recorded = connected and rec.returncode == 0 and os.path.exists(recording)
    if report.check(recorded, "recorded one second of output", "" if recorded else rec.stdout.strip()[-300:]):
        with wave.open(recording) as w:
            frames = array.array("h", w.readframes(w.getnframes()))
        left, right, clicks = frames[0::3], frames[1::3], frames[2::3]
        report.check(peak(clicks) > 0.3 and abs(peak(left) - peak(clicks)) < 0.01 and peak(right) < 1e-3,
                     "processBlock ran: the clicks come out on the left at their level, the right stays silent",
                     f"clicks {peak(clicks):.3f}, left {peak(left):.3f}, right {peak(right):.4f}")


def smoke(exe, shot, home, report, started, x11):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"),
               JACK_DEFAULT_SERVER=f"trosil-smoke-{os.getpid()}", JACK_NO_START_SERVER="1",
               JACK_NO_AUDIO_RESERVATION="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(env["XDG_CONFIG_HOME"])

    for tool in ("jackd", "jack_lsp", "jack_metro", "jack_connect", "jack_rec", "xwininfo", "xprop", "import", "identify"):
        if shutil.which(tool) is None:
            report.check(False, f"{tool} installed", "run scripts/setup.sh")
            return

    jack_lock = take_jack_lock(JACK_LOCK_WAIT_S)  # held until this process ends, after jackd
    audio = jack_lock is not None
    if not audio:
        print(f"     skipped the audio checks: other runs held the JACK lock for {JACK_LOCK_WAIT_S} s", flush=True)
    elif not start_jack(env, home, report, started):
        return

    # Audio through JACK at 48 kHz / 256, and the input not muted, so the check can listen
    # to the monitoring path (the standalone mutes its input on a first start).
    with open(os.path.join(env["XDG_CONFIG_HOME"], "Trosil.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n')
        if audio:
            f.write('  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"'
                    ' audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="256"/></VALUE>\n')
        f.write('  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n')

    log_path = os.path.join(home, "standalone.log")
    app_log = open(log_path, "w")
    t0 = time.monotonic()
    app = subprocess.Popen([exe], env=env, stdout=app_log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    started.append(app)

    window = None
    while time.monotonic() - t0 < WINDOW_WAIT_S and app.poll() is None:
        mapped = [w for w in windows_of(app.pid, env) if w[3] and w[1] > 100 and w[2] > 100]
        if mapped:
            window = mapped[0]
            break
        time.sleep(0.2)
    if not report.check(window is not None, "window mapped",
                        f"after {time.monotonic() - t0:.1f} s" if window else
                        f"none within {WINDOW_WAIT_S} s; exit code {app.poll()}; log: {tail(log_path)}"):
        return
    print(f"     window {window[0]}, {window[1]}x{window[2]}", flush=True)

    alive_until = time.monotonic() + ALIVE_S
    while time.monotonic() < alive_until and app.poll() is None:
        time.sleep(0.25)
    alive = app.poll() is None
    if not report.check(alive, f"still running after {ALIVE_S:.0f} s", "" if alive else f"exit code {app.poll()}; log: {tail(log_path)}"):
        return

    if audio:
        check_audio(env, home, log_path, report, started)

    shot_run = run_quiet(["import", "-window", window[0], shot], env, timeout=20)
    size = run_quiet(["identify", "-format", "%wx%h", shot], env).stdout.strip() if os.path.exists(shot) else ""
    report.check(shot_run.returncode == 0 and size == f"{window[1]}x{window[2]}", "screenshot of the window",
                 f"{shot} {size} {shot_run.stdout.strip()[-200:]}".strip())

    work = os.path.join(env["XDG_CACHE_HOME"], "Trosil")
    mode = oct(os.stat(work).st_mode & 0o777) if os.path.isdir(work) else "missing"
    report.check(mode == "0o700", "the engine's work folder is private to the user", f"{work} {mode}")

    # The close button: the standalone saves the processor's state and quits.
    sent = x11.close_request(int(window[0], 16))
    try:
        code = app.wait(CLOSE_WAIT_S)
    except subprocess.TimeoutExpired:
        code = None
    if not report.check(sent and code == 0, "closed by its window's close request, exit code 0",
                        "" if sent and code == 0 else
                        f"request sent: {sent}, exit code: {'still running' if code is None else code}; log: {tail(log_path)}"):
        stop(app)  # SIGTERM, bounded; then SIGKILL
        return

    if audio:
        ports = run_quiet(["jack_lsp"], env).stdout.split()
        report.check(not any(p.startswith(CLIENT + ":") for p in ports), "its JACK ports are gone")

    state_text = settings_value(os.path.join(env["XDG_CONFIG_HOME"], "Trosil.settings"), "filterState") or ""
    try:
        state = juce_base64_decode(state_text) if state_text else b""
    except ValueError:
        state = b""
    report.check(state[:4] == b"VC2!" and b"<Parameters" in state and b'stateVersion="3"' in state,
                 "the processor's state was saved on close", f"{len(state)} bytes")


def tail(path, n=600):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-n:].replace("\n", " | ")
    except OSError:
        return ""


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

    exe, shot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.path.exists(shot):
        os.remove(shot)
    report = Report()
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(TIME_LIMIT_S)
    started = []
    home = tempfile.mkdtemp(prefix="trosil-standalone-")
    x11 = X11()
    try:
        smoke(exe, shot, home, report, started, x11)
    except TimeLimit:
        report.check(False, f"finished within {TIME_LIMIT_S} s")
    finally:
        signal.alarm(0)
        for proc in reversed(started):  # only what this test started, by its own handle
            stop(proc)
        x11.close()
        shutil.rmtree(home, ignore_errors=True)
    return report.summary()


if __name__ == "__main__":
    sys.exit(main())
