#!/usr/bin/python3
"""The standalone program's idle CPU with a room of 20 players on screen.

Starts the NINJAM test server (tests/support/ninjam_server.py) on 127.0.0.1 with 20 robots of
one channel each, starts TrosilStandalone under a throwaway HOME whose saved state names that
server and a user, on a private JACK server (dummy backend, paced at 48 kHz / 256: the
standalone runs its processor only with an audio device), presses the connect button with a
synthetic click (XTest), waits until the server sees the login and the strips are up, then
reads the process's CPU time over 30 s: the window (the editor's 50 ms tick, the mixer's 33 ms
meters, repaints), the network thread and the audio callback of a silent room together.

Usage: standalone_idle_cpu.py <TrosilStandalone> [seconds] [screenshot.png]
Runs itself under xvfb-run when there is no X display. Prints one line and writes
standalone_idle_cpu.json beside the screenshot (or into the working directory).
"""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")
SERVER = os.path.join(SUPPORT, "ninjam_server.py")
sys.path.insert(0, SUPPORT)
import standalone_smoke as smoke  # noqa: E402  (its private JACK server and lock)
PLAYERS = 20
CONNECT_BUTTON = (510 + 38, 26)  # the connection bar's connect button, editor coordinates
EDITOR_SIZE = (1120, 796)


def juce_base64(data):
    """JUCE's MemoryBlock text form: "<size>.<6 bits a character, least significant first>"."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(data, "little")
    chars = []
    for _ in range((len(data) * 8 + 5) // 6):
        chars.append(table[value & 63])
        value >>= 6
    return "%d.%s" % (len(data), "".join(chars))


def plugin_state(server, user):
    """The processor's saved state as the framework stores it: magic, length, XML, NUL."""
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Parameters stateVersion="3" lastServer="%s" lastUsername="%s"/>'
           % (server, user)).encode("utf-8") + b"\0"
    return (0x21324356).to_bytes(4, "little") + len(xml).to_bytes(4, "little") + xml


class Control:
    """The test server's control channel: one JSON object per line each way."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""

    def __call__(self, cmd, **args):
        args["cmd"] = cmd
        self.sock.sendall((json.dumps(args) + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("control channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        reply = json.loads(line)
        if not reply.get("ok"):
            raise RuntimeError("%s: %s" % (cmd, reply.get("error")))
        return reply


def window_of(pid, env):
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        wid = line.split()[0]
        prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], env=env, capture_output=True, text=True).stdout
        if not prop.strip().endswith("= %d" % pid):
            continue
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        fields = dict((k.strip(), v.strip()) for k, v in (r.split(":", 1) for r in info.splitlines() if ":" in r))
        if fields.get("Map State") == "IsViewable" and int(fields.get("Width", "0")) > 500:
            # The framework's own title bar sits above the editor and a thin border around it.
            w, h = int(fields["Width"]), int(fields["Height"])
            border = max((w - EDITOR_SIZE[0]) // 2, 0)
            x = int(fields["Absolute upper-left X"]) + border
            y = int(fields["Absolute upper-left Y"]) + h - EDITOR_SIZE[1] - border
            return wid, x, y
    return None


def click(x, y):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    d = ctypes.c_void_p(display)
    xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
    x11.XFlush(d)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(d, 1, 1, 0)
    x11.XFlush(d)
    time.sleep(0.05)
    xtst.XTestFakeButtonEvent(d, 1, 0, 0)
    x11.XFlush(d)
    x11.XCloseDisplay(d)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", sys.executable] + sys.argv)
    exe = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    shot = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    out_dir = os.path.dirname(shot) if shot else os.getcwd()

    home = tempfile.mkdtemp(prefix="trosil-idle-cpu-")
    started = []
    try:
        server = subprocess.Popen([sys.executable, SERVER, "--port", "0", "--control-port", "0", "--anonymous",
                                   "--exit-on-stdin-eof", "--max-lifetime", str(seconds + 120)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(server)
        ready = server.stdout.readline().split()
        port = int([f for f in ready if f.startswith("port=")][0][5:])
        control = Control(int([f for f in ready if f.startswith("control=")][0][8:]))
        for i in range(PLAYERS):
            control("bot_join", name="player%02d" % (i + 1), channels=[{"name": "guitar"}])

        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"), JACK_DEFAULT_SERVER="trosil-idle-%d" % os.getpid(),
                   JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(env["XDG_CONFIG_HOME"])
        jack_lock = smoke.take_jack_lock(60)  # held until this process ends
        if jack_lock is None or not smoke.start_jack(env, home, smoke.Report(), started):
            print("standalone idle CPU: FAILED (no private JACK server)")
            return 1
        with open(os.path.join(env["XDG_CONFIG_HOME"], "Trosil.settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                    '  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"'
                    ' audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="256"/></VALUE>\n'
                    '  <VALUE name="shouldMuteInput" val="0"/>\n'
                    '  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n'
                    % juce_base64(plugin_state("127.0.0.1:%d" % port, "idlebench")))
        app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(app)

        window = None
        deadline = time.monotonic() + 30
        while window is None and time.monotonic() < deadline and app.poll() is None:
            window = window_of(app.pid, env)
            time.sleep(0.2)
        if window is None:
            print("standalone idle CPU: FAILED (no window)")
            return 1
        time.sleep(1.5)
        click(window[1] + CONNECT_BUTTON[0], window[2] + CONNECT_BUTTON[1])
        if not control("wait_login", user="anonymous:idlebench", timeout=20).get("reached"):
            print("standalone idle CPU: FAILED (the connect click did not log in)")
            return 1
        time.sleep(3.0)  # the roster arrives and the strips are built

        start_cpu, start = cpu_seconds(app.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(app.pid) - start_cpu, time.monotonic() - start
        percent = 100.0 * used / elapsed
        if shot:
            subprocess.run(["import", "-window", window[0], shot], env=env)
        print("standalone idle CPU: %.1f %% of one core over %.0f s, %d players on screen (JACK dummy, 48 kHz / 256)"
              % (percent, elapsed, PLAYERS))
        with open(os.path.join(out_dir, "standalone_idle_cpu.json"), "w") as f:
            json.dump({"benchmarks": [{"name": "StandaloneIdleCpu", "run_type": "iteration", "cpu_percent": percent,
                                       "seconds": elapsed, "players": PLAYERS}]}, f)
        return 0
    finally:
        for p in reversed(started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
