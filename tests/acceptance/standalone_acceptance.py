#!/usr/bin/python3
"""The standalone program as a user runs it: under Xvfb, a throwaway HOME, a private JACK
server (dummy backend, paced at 48 kHz, 256 frames) for its audio device.

- State: its settings file carries a processor state with OSC on ("filterState"), the path a
  user takes by switching OSC on and restarting; the program starts OSC from it.
- Audio: connected by OSC to the test server; a JACK client of the test's own plays a tone a
  side into the program's input and records its output: the room (the test server decoding
  the upload) hears the tones, and the program plays a second participant's tone.
- Look: a screenshot of the connected window (--screenshot), for a person to look at.
- End: disconnected by OSC, closed by its window's close request; it exits cleanly and keeps
  its settings.

The settings file holds the input unmuted ("shouldMuteInput" 0), as a player's saved choice
would (the framework's own wrapper mutes it on a first start).

Usage: standalone_acceptance.py --standalone <TrosilStandalone> --peer <trosil_jam_peer> --out <dir>
       [--screenshot <png>]
Runs itself under xvfb-run when there is no X display. Exit code 0 when every check passed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from acceptance_support import (RATE, SUPPORT, OscDump, Peer, Processes, Report, TestServer,  # noqa: E402
                                TimeLimit, arm_time_limit, decode_vorbis, disarm_time_limit, dominant_frequency, free_port,
                                juce_base64_decode, juce_base64_encode, missing_tools, osc_send,
                                processor_block, set_settings, settings_problems, split_processor_block,
                                state_xml, tail, tone_amplitude, tone_envelope)

sys.path.insert(0, SUPPORT)
from standalone_smoke import X11, run_quiet, settings_value, windows_of  # noqa: E402

TIME_LIMIT_S = 150
BPM, BPI = 120, 4
INTERVAL_S = 60.0 * BPI / BPM
IN_FREQ = (440.0, 660.0)  # what the test's JACK client plays into the left and right input
IN_AMPLITUDE = 0.2
PEER_FREQ = 880.0
TONE_INTERVALS = 3
CLIENT = "Trosil"  # the program's JACK client name
WINDOW_WAIT_S = 30
CLOSE_WAIT_S = 15
RECORD_S = 40


def default_state():
    """A state tree as the processor writes it, with every parameter at its default."""
    root = ET.Element("Parameters", {"stateVersion": "3"})
    defaults = [("masterVol", 1.0), ("masterMute", 0.0), ("metroVol", 0.5), ("metroMute", 0.0)]
    for i in range(4):
        defaults += [(f"localVol_{i}", 1.0), (f"localPan_{i}", 0.0), (f"localMute_{i}", 0.0)]
    for j in range(16):
        defaults += [(f"remoteVol_{j}", 1.0), (f"remotePan_{j}", 0.0), (f"remoteMute_{j}", 0.0), (f"remoteSolo_{j}", 0.0)]
    defaults += [(f"localSolo_{i}", 0.0) for i in range(4)] + [("metroPan", 0.0)]
    for pid, value in defaults:
        ET.SubElement(root, "PARAM", {"id": pid, "value": repr(value)})
    return root


class JackProbe:
    """tests/acceptance/jack_probe.py in a process of its own: plays one sine a side into the
    program's input and records its output, with the monotonic time of every block."""

    def __init__(self, procs, env, home, seconds):
        self.path = os.path.join(home, "probe.npz")
        self.proc = procs.popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "jack_probe.py"),
                                 env["JACK_DEFAULT_SERVER"], str(IN_FREQ[0]), str(IN_FREQ[1]), str(IN_AMPLITUDE),
                                 str(seconds), self.path, "--play", f"{CLIENT}:in_1", f"{CLIENT}:in_2",
                                 "--record", f"{CLIENT}:out_1", f"{CLIENT}:out_2"],
                                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(os.path.join(home, "probe.log"), "w"), text=True)
        self.ready = self.proc.stdout.readline().strip() == "ready"
        self.rec = np.zeros((2, 0))
        self.blocks = np.zeros((0, 2))

    def finish(self):
        """Stops it and takes its recording; False when there is none."""
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.close()
            self.proc.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            Processes.stop(self.proc)
            return False
        if not os.path.exists(self.path):
            return False
        data = np.load(self.path)
        self.rec, self.blocks = data["audio"].astype(np.float64), data["blocks"]
        return len(self.blocks) > 0

    @property
    def written(self):
        return self.rec.shape[1]

    def time_of(self, index):
        """Monotonic time of recorded frame 'index' (from the block it came in)."""
        k = max(int(np.searchsorted(self.blocks[:, 1], index, side="right")) - 1, 0)
        return self.blocks[k, 0] + (index - self.blocks[k, 1]) / RATE

    def index_of(self, t):
        k = min(int(np.searchsorted(self.blocks[:, 0], t)), len(self.blocks) - 1)
        return int(self.blocks[k, 1])


def start_jack(procs, env, home, report):
    log = os.path.join(home, "jackd.log")
    jackd = procs.popen(["jackd", "-n", env["JACK_DEFAULT_SERVER"], "--no-realtime", "--port-max", "64",
                         "-d", "dummy", "-r", str(RATE), "-p", "256"],
                        env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 15
    while run_quiet(["jack_lsp"], env).returncode != 0 and jackd.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    up = jackd.poll() is None and run_quiet(["jack_lsp"], env).returncode == 0
    return report.check(up, "private JACK server (dummy, 48 kHz, 256 frames)", "" if up else tail(log))


def write_settings(path, state):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"'
                f' audioInputDeviceName="system" audioDeviceRate="{RATE}" audioDeviceBufferSize="256"/></VALUE>\n'
                '  <VALUE name="shouldMuteInput" val="0"/>\n'
                f'  <VALUE name="filterState" val="{juce_base64_encode(state)}"/>\n'
                '</PROPERTIES>\n')


def scenario(args, report, procs, home, x11):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               JACK_DEFAULT_SERVER=f"trosil-accept-{os.getpid()}", JACK_NO_START_SERVER="1",
               JACK_NO_AUDIO_RESERVATION="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(env["XDG_CONFIG_HOME"])

    if not start_jack(procs, env, home, report):
        return
    server = TestServer(procs, os.path.join(home, "server.log"), BPM, BPI)
    procs.started.remove(server.proc)
    try:
        run_program(args, report, procs, env, home, x11, server)
    finally:
        server.stop()


def run_program(args, report, procs, env, home, x11, server):
    dump = OscDump(procs, os.path.join(home, "oscdump.log"))
    osc_in = free_port()
    settings = {"lastUsername": "standalone", "oscEnabled": 1, "oscReceivePort": osc_in,
                "oscSendIP": "127.0.0.1", "oscSendPort": dump.port}
    root = default_state()
    set_settings(root, settings, [])
    # The click would only blur the tones: muted, as a player would.
    for p in root.iter("PARAM"):
        if p.get("id") == "metroMute":
            p.set("value", "1.0")
    settings_file = os.path.join(env["XDG_CONFIG_HOME"], "Trosil.settings")
    write_settings(settings_file, processor_block(state_xml(root)))

    report.step("the program starts")
    log_path = os.path.join(home, "standalone.log")
    t0 = time.monotonic()
    app = procs.popen([args.standalone], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    window = None
    while time.monotonic() - t0 < WINDOW_WAIT_S and app.poll() is None:
        mapped = [w for w in windows_of(app.pid, env) if w[3] and w[1] > 100 and w[2] > 100]
        if mapped:
            window = mapped[0]
            break
        time.sleep(0.2)
    if not report.check(window is not None, "window mapped", f"{window[1]}x{window[2]}" if window else tail(log_path)):
        return
    feedback = dump.wait_for("/Corvane/master/mute", since=0, timeout=10)
    report.check(feedback is not None, "OSC started from the state in its settings file: feedback reaches the send port")
    ports = run_quiet(["jack_lsp"], env).stdout.split()
    if not report.check(all(f"{CLIENT}:{p}" in ports for p in ("in_1", "in_2", "out_1", "out_2")),
                        "its audio device is the JACK server", " ".join(p for p in ports if p.startswith(CLIENT))):
        return

    probe = JackProbe(procs, env, home, RECORD_S)
    if not report.check(probe.ready, "a JACK client plays a tone a side into its input and records its output",
                        tail(os.path.join(home, "probe.log"))):
        return
    audio_checks(args, report, procs, env, home, server, dump, osc_in, probe, window)

    report.step("close")
    mark = dump.mark()
    osc_send(osc_in, "/Corvane/session/disconnect", "f", 1)
    status = dump.wait_for("/Corvane/session/status", since=mark, timeout=5)
    report.check(status is not None and status[3] != "0", "disconnected by OSC", f"status {status[3] if status else '?'}")
    sent = x11.close_request(int(window[0], 16))
    try:
        code = app.wait(CLOSE_WAIT_S)
    except subprocess.TimeoutExpired:
        code = None
    report.check(sent and code == 0, f"closed by its window's close request, exit code 0 within {CLOSE_WAIT_S} s",
                 f"exit code {code}" + ("" if code == 0 else f"; log: {tail(log_path)}"))
    saved = settings_value(settings_file, "filterState") or ""
    parsed = split_processor_block(juce_base64_decode(saved)) if saved else None
    problems = settings_problems(ET.fromstring(parsed[0]), settings, []) if parsed else ["no state"]
    report.check(not problems, "its settings file still holds the state with OSC on", "; ".join(problems))


def audio_checks(args, report, procs, env, home, server, dump, osc_in, probe, window):
    report.step("connect by OSC")
    mark = dump.mark()
    osc_send(osc_in, "/Corvane/session/connect", "s", f"127.0.0.1:{server.port}")
    login = server.wait_login("anonymous:standalone")
    status = dump.wait_for("/Corvane/session/status", "0", since=mark, timeout=10)
    if not report.check(login is not None and login["state"] == "active" and status is not None,
                        "connect by OSC: the test server logs in the user name from the state, status 0",
                        login["user"] if login else "no login"):
        return
    client = f"#{login['id']}"
    peer = Peer(procs, args.peer, server.port, "peer", PEER_FREQ, os.path.join(home, "peer.log"))
    users = dump.wait_for("/Corvane/session/users", "1", since=mark, timeout=15)
    report.check(peer.wait("joined", 20) is not None and users is not None,
                 'a second participant joins: "/Corvane/session/users" 1')
    mark_beats = dump.mark()
    t_wait = time.monotonic()
    while server.uploaded_count(client) < 2 and time.monotonic() - t_wait < 5 * INTERVAL_S:
        time.sleep(0.2)
    peer.send(f"tone {TONE_INTERVALS}")
    tone = peer.wait("tone", 3 * INTERVAL_S)
    if not report.check(tone is not None, f"the second participant plays {PEER_FREQ:.0f} Hz"):
        return
    t0 = tone["start_ns"] / 1e9
    time.sleep(max(0.0, t0 + 2 * INTERVAL_S + 0.5 - time.monotonic()))
    if args.screenshot:
        shot = run_quiet(["import", "-window", window[0], args.screenshot], env, timeout=20)
        size = run_quiet(["identify", "-format", "%wx%h", args.screenshot], env).stdout.strip() \
            if os.path.exists(args.screenshot) else ""
        report.check(shot.returncode == 0 and size == f"{window[1]}x{window[2]}", "screenshot of the connected window",
                     f"{args.screenshot} {size}" if shot.returncode == 0 else shot.stdout[-300:])
    time.sleep(max(0.0, t0 + (TONE_INTERVALS + 2) * INTERVAL_S + 0.75 - time.monotonic()))
    boundaries = [t for t, v in dump.values("/Corvane/session/beat", mark_beats) if v == "0"]
    peer.stop()
    if not report.check(probe.finish(), "the JACK client's recording", tail(os.path.join(home, "probe.log"))):
        return

    report.step("audio")
    # The room hears the tones: the test server decodes the upload.
    ups = [u for u in server.uploads(client) if u["channel"] == 0 and u["codec"] == "OGGv"]
    if report.check(len(ups) >= 3, "the test server received whole Vorbis intervals of the local channel",
                    f"{len(ups)} intervals"):
        audio, urate = decode_vorbis(ups[-2]["data"], home)
        got = [dominant_frequency(audio[urate // 10:, c], urate) for c in (0, 1)]
        level = tone_amplitude(audio[urate // 10:, 0], IN_FREQ[0], urate) / IN_AMPLITUDE
        report.check(all(abs(g[0] - f) < 1.0 and g[1] > 0.9 for g, f in zip(got, IN_FREQ)) and 0.8 < level < 1.25,
                     "the room hears the tones played into the input",
                     f"{got[0][0]:.1f} Hz / {got[1][0]:.1f} Hz, level x{level:.2f}")

    # The program plays the room's tone one interval later.
    out = probe.rec[0]
    frame = RATE // 50
    env_ = tone_envelope(out, PEER_FREQ, RATE, frame)
    peak = float(env_.max()) if len(env_) else 0.0
    on = [i for i, a in enumerate(env_) if a > 0.3 * peak]
    if not report.check(peak > 0.05 and on, "its output holds the participant's tone", f"peak {peak:.3f}"):
        return
    onset, end = probe.time_of(on[0] * frame), probe.time_of((on[-1] + 1) * frame)
    near = min((onset - b for b in boundaries), key=lambda d: abs(d + 0.1), default=9.9)
    # the tone before it came out (after the input tones' own start, at the recording's start)
    early = env_[min(RATE // 4 // frame, on[0]):max(on[0] - 2, 0)].max(initial=0)
    report.check(0.05 < onset - t0 < 2 * INTERVAL_S + 0.25 and -0.4 < near < 0.05
                 and early < 0.02 * peak,
                 "it plays the room's tone one interval later, from an interval start",
                 f"{onset - t0:.2f} s after the participant began, {-near:.2f} s before beat 0 reached oscdump, "
                 f"{early / peak:.4f} of it before")
    length = (on[-1] + 1 - on[0]) * frame / RATE
    report.check(abs(length - TONE_INTERVALS * INTERVAL_S) < 0.1,
                 f"for the {TONE_INTERVALS} intervals it was played", f"{length:.2f} s of its output")
    mid = (probe.index_of(onset + 0.5), probe.index_of(end - 0.5))
    right = tone_amplitude(probe.rec[1, mid[0]:mid[1]], PEER_FREQ, RATE) / tone_amplitude(out[mid[0]:mid[1]], PEER_FREQ, RATE)
    report.check(abs(right - 1) < 0.05, "on both sides", f"right/left {right:.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--standalone", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--screenshot")
    ap.add_argument("--keep", action="store_true", help="keep the settings, recordings and logs")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    report = Report("standalone acceptance")
    missing = missing_tools("jackd", "jack_lsp", "oscsend", "oscdump", "oggdec", "xwininfo", "xprop", "import", "identify",
                            args.standalone, args.peer)
    if subprocess.run([sys.executable, "-c", "import jack, numpy"], stderr=subprocess.DEVNULL).returncode != 0:
        missing.append("python3-jack-client python3-numpy")
    if missing:
        report.check(False, "tools installed", " ".join(missing) + " (run scripts/setup.sh)")
        return report.summary()
    if args.screenshot and os.path.exists(args.screenshot):
        os.remove(args.screenshot)

    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="standalone-", dir=args.out)
    procs = Processes()
    x11 = X11()
    arm_time_limit(TIME_LIMIT_S)
    try:
        scenario(args, report, procs, home, x11)
    except TimeLimit:
        report.check(False, f"finished within {TIME_LIMIT_S} s")
    except Exception as e:  # a failed step: reported, then everything is stopped
        report.check(False, "the scenario ran to its end", f"{type(e).__name__}: {e}")
    finally:
        disarm_time_limit()
        procs.stop_all()
        x11.close()
    code = report.summary()
    if code == 0 and not args.keep:
        shutil.rmtree(home, ignore_errors=True)
    else:
        print(f"     kept for inspection: {home}", flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
