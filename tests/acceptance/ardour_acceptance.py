#!/usr/bin/python3
"""The VST3 plug-in in a real host: Ardour's headless session host (ardour7-lua) with the
"None (Dummy)" backend at 48 kHz, a throwaway HOME with the bundle in ~/.vst3, Ardour's VST3
scanner first, then three host processes on one session:

  A  creates the session: a stereo track "Jam" (its input the backend's sine generators) with
     Trosil from the scan, and a track "Rec" that records Jam's output; the host lists the 85
     parameters and Bypass. The test then writes the settings that only the plug-in's state
     carries (user name, OSC on free ports, a MIDI mapping, a local input) into the session,
     in the plug-in's own block format.
  B  reopens it: OSC starts from the state; connect by OSC to the test server; the plug-in's
     upload carries the input's tones; a second participant's tone comes out of the plug-in
     one interval later, and masterVol set through the host halves it; parameters set through
     the host; saved.
  C  reopens it again: parameters as saved, remote slots at their defaults, OSC running from
     the state, the mapping and the settings there; connect and disconnect by OSC; the host
     closes the session and exits within a bound.

Usage: ardour_acceptance.py --vst3 <Trosil.so in its bundle> --peer <trosil_jam_peer> --out <dir>
Exit code 0 when every check passed.
"""
import argparse
import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from acceptance_support import (RATE, OscDump, Peer, Processes, Report, TestServer, TimeLimit,  # noqa: E402
                                arm_time_limit, build_vst3_preset, disarm_time_limit, decode_vorbis, dominant_frequency,
                                missing_tools, osc_send, parameter_values, parse_vst3_preset,
                                processor_block, read_wav, set_settings, settings_problems,
                                split_processor_block, state_xml, tail, tone_amplitude, tone_envelope,
                                udp_port_free, free_port)

TIME_LIMIT_S = 200
AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_agent.lua")
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
BPM, BPI = 120, 4
INTERVAL_S = 60.0 * BPI / BPM  # 2 s
PEER_FREQ = 880.0
TONE_INTERVALS = 5
HOST_EXIT_S = 20
SESSION = "jam"
# The backend's generators: each capture port a sine, a third of an octave apart.
DEVICE = "Sine Wave 1K, 1/3 Oct"


def expected_parameter_names():
    names = ["Master Volume", "Master Mute", "Metronome Volume", "Metronome Mute"]
    for i in range(1, 5):
        names += [f"Local Ch{i} Volume", f"Local Ch{i} Pan", f"Local Ch{i} Mute"]
    for j in range(1, 17):
        names += [f"Remote {j} Volume", f"Remote {j} Pan", f"Remote {j} Mute", f"Remote {j} Solo"]
    names += [f"Local Ch{i} Solo" for i in range(1, 5)]
    names += ["Metronome Pan"]
    return names


NAMES = expected_parameter_names()
P_MASTER_VOL, P_METRO_MUTE, P_LOCAL_PAN0, P_REMOTE_VOL0 = 0, 3, 5, 16
REMOTE = range(16, 80)


def remote_default(i):
    """Normalised default of remote parameter i: volumes 1 of 0..2, pans 0 of -1..1, switches off."""
    return 0.5 if (i - 16) % 4 in (0, 1) else 0.0


class ArdourHost:
    """One ardour7-lua process running ardour_agent.lua: call() hands it a Lua chunk and
    returns what the chunk returned."""

    def __init__(self, procs, env, workdir, label):
        self.dir = tempfile.mkdtemp(dir=workdir, prefix=f"host-{label}-")
        self.n = 0
        self.log_path = os.path.join(workdir, f"ardour-{label}.log")
        self.proc = procs.popen(["ardour7-lua", AGENT, self.dir], env=env, stdin=subprocess.DEVNULL,
                                stdout=open(self.log_path, "w"), stderr=subprocess.STDOUT)

    def call(self, code, timeout=30):
        self.n += 1
        cmd = os.path.join(self.dir, f"cmd.{self.n}")
        with open(cmd + ".tmp", "w") as f:
            f.write(code)
        os.rename(cmd + ".tmp", cmd)
        resp = os.path.join(self.dir, f"resp.{self.n}")
        end = time.monotonic() + timeout
        while not os.path.exists(resp):
            if self.proc.poll() is not None:
                raise RuntimeError(f"the host ended (exit code {self.proc.returncode}): {tail(self.log_path)}")
            if time.monotonic() > end:
                raise RuntimeError(f"the host did not answer within {timeout} s: {code[:80]!r}")
            time.sleep(0.01)
        with open(resp) as f:
            text = f.read()
        if text.startswith("err "):
            raise RuntimeError(f"host: {text[4:]}")
        return text[3:]

    def start_engine(self):
        self.call(f'''local be = AudioEngine:set_backend("None (Dummy)", "", "")
            assert(be and not be:isnil(), "no Dummy backend")
            be:set_device_name("{DEVICE}") be:set_sample_rate({RATE}) be:set_buffer_size(256)
            -- A armed track hears its input through its plug-ins (not the sound card's monitoring).
            ARDOUR.config():set_monitoring_model(ARDOUR.MonitorModel.SoftwareMonitoring)''')

    def params(self):
        return [float(v) for v in self.call('return param_values(trosil("Jam"))').split()]

    def set_param(self, index, value):
        self.call(f'assert(ARDOUR.LuaAPI.set_processor_param(trosil("Jam"), {index}, {value}))')

    def clock(self):
        mono_us, sample = self.call("return clock_pair()").split()
        return int(mono_us) / 1e6, int(sample)

    def quit(self, report, what):
        """Closes the session and ends the host; checks it exits in time and cleanly."""
        t = time.monotonic()
        try:
            self.call("close_session() sess = nil running = false", timeout=HOST_EXIT_S)
        except RuntimeError as e:
            report.check(False, f"{what}: the host closes the session", str(e))
        try:
            code = self.proc.wait(max(1.0, HOST_EXIT_S - (time.monotonic() - t)))
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - t
        log = tail(self.log_path, 4000)
        crashed = any(s in log for s in ("Segmentation", "terminate called", "Aborted", "SIGSEGV", "assertion"))
        report.check(code == 0 and not crashed, f"{what}: the host closed the session and exited within {HOST_EXIT_S} s",
                     f"{took:.1f} s, exit code {code}" + (f"; log: {log[-600:]}" if code != 0 or crashed else ""))
        if code is None:
            Processes.stop(self.proc)


def install_bundle(so_path, home, env, report):
    bundle = os.path.abspath(os.path.join(os.path.dirname(so_path), "..", ".."))
    target = os.path.join(home, ".vst3", os.path.basename(bundle))
    shutil.copytree(bundle, target)
    # Ardour uses its scan cache only when the cache is newer than the module: give the copy
    # a time in the past, whole seconds, and the cache the present.
    past = int(time.time()) - 120
    for root, _, files in os.walk(target):
        for f in files:
            os.utime(os.path.join(root, f), (past, past))
    r = subprocess.run([SCANNER, "-v", "-f", target], env=dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=60)
    caches = glob.glob(os.path.join(home, ".cache", "ardour7", "vst", "*.v3i"))
    for c in caches:
        os.utime(c, None)
    return report.check(r.returncode == 0 and "Found Plugin: Trosil" in r.stdout and caches,
                        "Ardour's VST3 scanner found Trosil in ~/.vst3",
                        "category " + (re.search(r'category="([^"]*)"', r.stdout) or [None, "?"])[1]
                        if r.returncode == 0 and caches else r.stdout[-600:])


def chunk_of(session_file):
    with open(session_file) as f:
        text = f.read()
    m = re.search(r"<chunk>([^<]*)</chunk>", text)
    if not m:
        raise RuntimeError("no plug-in state in the session file")
    return text, m


def plugin_state(session_file):
    """The plug-in's state tree as the host stored it, and the parts around it."""
    text, m = chunk_of(session_file)
    version, class_id, chunks = parse_vst3_preset(base64.b64decode(m.group(1)))
    parsed = split_processor_block(chunks[b"Comp"])
    if parsed is None:
        raise RuntimeError("the component state does not begin with the processor's block")
    xml_text, trailer = parsed
    return ET.fromstring(xml_text), (text, m, version, class_id, chunks, trailer)


def write_plugin_state(session_file, root, parts):
    text, m, version, class_id, chunks, trailer = parts
    chunks = dict(chunks)
    chunks[b"Comp"] = processor_block(state_xml(root)) + trailer
    blob = base64.b64encode(build_vst3_preset(version, class_id, chunks)).decode("ascii")
    with open(session_file, "w") as f:
        f.write(text[:m.start(1)] + blob + text[m.end(1):])


def recorded(session_dir, track):
    files = sorted(glob.glob(os.path.join(session_dir, "interchange", "*", "audiofiles", f"*{track}*%L.wav")))
    if not files:
        raise RuntimeError(f"no recording of {track}")
    left, rate = read_wav(files[-1])
    right, _ = read_wav(files[-1].replace("%L.wav", "%R.wav"))
    return left[:, 0], right[:, 0], rate


def run(args, report, procs, work):
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".vst3"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    session_dir = os.path.join(work, "session")
    session_file = os.path.join(session_dir, SESSION + ".ardour")

    report.step("scan")
    if not install_bundle(args.vst3, home, env, report):
        return

    server = TestServer(procs, os.path.join(work, "server.log"), BPM, BPI)
    procs.started.remove(server.proc)  # stopped through its control channel below
    dump = OscDump(procs, os.path.join(work, "oscdump.log"))
    osc_in = free_port()
    try:
        host_a(report, procs, env, work, session_dir, session_file, dump, osc_in)
        if report.failed:
            return
        expected = host_b(args, report, procs, env, work, session_dir, session_file, dump, osc_in, server)
        if expected is None:
            return
        host_c(report, procs, env, work, session_dir, session_file, dump, osc_in, server, expected)
    finally:
        server.stop()


SETTINGS = None  # filled in host_a: what the test writes into the state
MAPPINGS = [{"paramId": "masterVol", "cc": 7, "channel": 1}]


def host_a(report, procs, env, work, session_dir, session_file, dump, osc_in):
    global SETTINGS
    report.step("host A: a new session with Trosil")
    host = ArdourHost(procs, env, work, "a")
    host.start_engine()
    host.call(f'''sess = create_session("{session_dir}", "{SESSION}", {RATE})
        assert(sess, "no session")
        sess:new_audio_track(2, 2, nil, 1, "Jam", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        sess:new_audio_track(2, 2, nil, 1, "Rec", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
        connect_input("Rec", {{"Jam/audio_out 1", "Jam/audio_out 2"}})
        local p = ARDOUR.LuaAPI.new_plugin(sess, "Trosil", ARDOUR.PluginType.VST3, "")
        assert(not p:isnil(), "Trosil is not among the scanned plug-ins")
        assert(track("Jam"):add_processor_by_index(p, 0, nil, true) == 0, "cannot add Trosil")''', timeout=60)
    names = host.call('return param_names(trosil("Jam"))').split("|")
    report.check(names == NAMES + ["Bypass"], "the host lists the 85 parameters in order, then the wrapper's Bypass",
                 f"{len(names)} parameters" if names == NAMES + ["Bypass"] else
                 f"{len(names)}: {[(i, n) for i, n in enumerate(names) if i >= len(NAMES) or n != NAMES[i]][:5]}")
    # Processing runs paced by the backend's clock: the transport advances at the sample rate.
    host.call("sess:request_roll(ARDOUR.TransportRequestSource.TRS_UI)")
    time.sleep(0.3)
    m1, s1 = host.clock()
    time.sleep(1.5)
    m2, s2 = host.clock()
    rate = (s2 - s1) / (m2 - m1)
    report.check(abs(rate - RATE) < 0.03 * RATE, "the host runs the blocks in real time", f"{rate:.0f} samples/s")
    host.call('sess:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI) '
              'sess:save_state("", false, false, false, false, false)')
    host.quit(report, "host A")

    # The settings only the plug-in's state carries, written in its own block format.
    root, parts = plugin_state(session_file)
    SETTINGS = {"lastUsername": "hostuser", "oscEnabled": 1, "oscReceivePort": osc_in,
                "oscSendIP": "127.0.0.1", "oscSendPort": dump.port, "localCh1Input": 2}
    set_settings(root, SETTINGS, MAPPINGS)
    write_plugin_state(session_file, root, parts)
    report.note(f"state written: OSC in {osc_in}, feedback to oscdump on {dump.port}, user hostuser, "
                f"masterVol on CC 7, local channel 2 on input pair 3")


def beat_starts(dump, since):
    """Arrival times of "/Corvane/session/beat" 0: just after each interval start."""
    return [t for t, v in dump.values("/Corvane/session/beat", since) if v == "0"]


def host_b(args, report, procs, env, work, session_dir, session_file, dump, osc_in, server):
    report.step("host B: the session reopened, OSC from the state, a room")
    mark = dump.mark()
    host = ArdourHost(procs, env, work, "b")
    host.start_engine()
    host.call(f'sess = load_session("{session_dir}", "{SESSION}") assert(sess, "cannot load the session")', timeout=60)
    if not report.check(dump.wait_for("/Corvane/master/volume", since=mark, timeout=10) is not None,
                        "OSC started from the state the host loaded: feedback reaches the send port"):
        host.quit(report, "host B")
        return None

    host.set_param(P_METRO_MUTE, 1)  # the click would only blur the tones
    # The recordings begin where the transport stands now (where host A left it).
    record_start = int(host.call("return sess:transport_sample()"))
    host.call('''for _, n in ipairs({"Jam", "Rec"}) do
            track(n):rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
        sess:maybe_enable_record(false)
        sess:request_roll(ARDOUR.TransportRequestSource.TRS_UI)''')
    time.sleep(0.3)
    clock = host.clock()

    # Connect by OSC.
    mark = dump.mark()
    osc_send(osc_in, "/Corvane/session/connect", "s", f"127.0.0.1:{server.port}")
    login = server.wait_login("anonymous:hostuser")
    report.check(login is not None and login["state"] == "active",
                 "connect by OSC: the test server logs in the user name from the state",
                 f"{login['user']} from {login['peer']}" if login else "no login")
    status = dump.wait_for("/Corvane/session/status", "0", since=mark, timeout=10)
    report.check(status is not None, 'oscdump shows "/Corvane/session/status" 0')
    if login is None or status is None:
        host.quit(report, "host B")
        return None
    plugin_client = f"#{login['id']}"

    peer = Peer(procs, args.peer, server.port, "peer", PEER_FREQ, os.path.join(work, "peer.log"))
    joined = peer.wait("joined", 20)
    users = dump.wait_for("/Corvane/session/users", "1", since=mark, timeout=10)
    report.check(joined is not None and users is not None,
                 'a second participant joins: oscdump shows "/Corvane/session/users" 1')

    # The plug-in's interval clock, driven by its blocks, keeps real time.
    mark_beats = dump.mark()
    t_wait = time.monotonic()
    while server.uploaded_count(plugin_client) < 2 and time.monotonic() - t_wait < 5 * INTERVAL_S:
        time.sleep(0.2)

    peer.send(f"tone {TONE_INTERVALS}")
    tone = peer.wait("tone", 3 * INTERVAL_S)
    if not report.check(tone is not None, f"the second participant plays {PEER_FREQ:.0f} Hz"):
        host.quit(report, "host B")
        return None
    t0 = tone["start_ns"] / 1e9
    # The plug-in plays an interval of the participant's from the first of its own interval
    # starts at which that interval is ready: at the latest the one after the participant's
    # interval ended, so the tone comes out from t0 + 2 intervals at the latest, to t0 + 5
    # intervals at the earliest. masterVol goes from 1 to 0.5 in the middle of that.
    change_at = t0 + 3.5 * INTERVAL_S
    time.sleep(max(0.0, change_at - time.monotonic()))
    host.set_param(P_MASTER_VOL, 0.25)
    changed = host.clock()[0]
    time.sleep(max(0.0, t0 + (TONE_INTERVALS + 2) * INTERVAL_S + 0.75 - time.monotonic()))
    boundaries = beat_starts(dump, mark_beats)
    # The plug-in's interval is 96000 of the host's samples, whatever the host's clock makes of
    # real time (the Dummy backend runs about 1 % slow). Each arrival is late by up to a
    # feedback tick or two; over several intervals that evens out.
    host_rate = (host.clock()[1] - clock[1]) / (time.monotonic() - clock[0])
    gaps = [b - a for a, b in zip(boundaries, boundaries[1:])]
    mean = (boundaries[-1] - boundaries[0]) / len(gaps) if len(gaps) >= 3 else 0.0
    report.check(abs(mean * host_rate / (INTERVAL_S * RATE) - 1) < 0.015 and all(abs(g - mean) < 0.35 for g in gaps),
                 "the plug-in's interval clock follows the host's blocks (beat 0 in the OSC feedback)",
                 f"{mean * host_rate:.0f} samples an interval at {host_rate:.0f} samples/s: "
                 + " ".join(f"{g:.2f}" for g in gaps))
    host.call("sess:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)")
    peer.stop()

    check_audio(report, work, session_dir, server, plugin_client, clock, host_rate, record_start, t0, changed, boundaries)

    # Parameters through the host, to be found again: remote slot 1's volume must not be.
    host.set_param(P_LOCAL_PAN0, 0.7)
    host.set_param(P_REMOTE_VOL0, 0.3)
    saved = host.params()
    host.call('sess:save_state("", false, false, false, false, false)')
    root, _ = plugin_state(session_file)
    report.check(not settings_problems(root, SETTINGS, MAPPINGS), "the saved state holds the settings",
                 "; ".join(settings_problems(root, SETTINGS, MAPPINGS)))
    host.quit(report, "host B (still connected)")
    return saved, parameter_values(root)


def check_audio(report, work, session_dir, server, plugin_client, clock, host_rate, record_start, t0, changed, boundaries):
    report.step("audio")
    in_left, in_right, rate = recorded(session_dir, "Jam")
    ref = [dominant_frequency(ch[rate:3 * rate], rate) for ch in (in_left, in_right)]
    report.note(f"track input: {ref[0][0]:.1f} Hz left, {ref[1][0]:.1f} Hz right")
    report.check(all(share > 0.9 for _, share in ref) and abs(ref[0][0] - ref[1][0]) > 20,
                 "a known tone enters the track: one sine a side from the backend's generators")

    # The upload: the last whole interval before the participant's tone came back.
    ups = [u for u in server.uploads(plugin_client) if u["channel"] == 0 and u["codec"] == "OGGv"]
    if report.check(len(ups) >= 2, "the test server received whole Vorbis intervals of the local channel",
                    f"{len(ups)} intervals"):
        audio, urate = decode_vorbis(ups[-2]["data"], work)
        got = [dominant_frequency(audio[urate // 10:, c], urate) for c in (0, 1)]
        level = tone_amplitude(audio[urate // 10:, 0], got[0][0], urate) / tone_amplitude(in_left[rate:3 * rate], ref[0][0], rate)
        report.check(len(audio) >= 0.95 * INTERVAL_S * urate and all(abs(g[0] - r[0]) < 1.0 and g[1] > 0.9 for g, r in zip(got, ref))
                     and 0.8 < level < 1.25,
                     "the test server decodes the plug-in's upload: the input's tones at their frequencies",
                     f"{len(audio) / urate:.2f} s, {got[0][0]:.1f} Hz / {got[1][0]:.1f} Hz, level x{level:.2f}")

    # The output, recorded by track Rec: the participant's tone one interval later.
    out_left, out_right, rate = recorded(session_dir, "Rec")
    # Sample i of a recording was due at transport sample record_start + i, on the host's clock.
    mono_at = lambda i: clock[0] + (record_start + i - clock[1]) / host_rate  # noqa: E731
    frame = rate // 50
    env = tone_envelope(out_left, PEER_FREQ, rate, frame)
    peak = float(env.max()) if len(env) else 0.0
    on = [i for i, a in enumerate(env) if a > 0.3 * peak]
    if not report.check(peak > 0.05 and on, "the plug-in's output holds the participant's tone", f"peak {peak:.3f}"):
        return
    first, last = on[0], on[-1]
    onset, end = mono_at(first * frame), mono_at((last + 1) * frame)
    delay = onset - t0
    # beat 0 reaches oscdump after the interval start, within a feedback tick or two (100 ms each)
    near = min((onset - b for b in boundaries), key=lambda d: abs(d + 0.1), default=9.9)
    early = env[:max(first - 2, 0)].max(initial=0)  # the tone before it came out
    report.check(0.05 < delay < 2 * INTERVAL_S + 0.25 and -0.4 < near < 0.05 and early < 0.02 * peak,
                 "it comes out one interval later, from an interval start of the plug-in's clock",
                 f"{delay:.2f} s after the participant began, {-near:.2f} s before beat 0 reached oscdump, "
                 f"{early / peak:.4f} of it before")
    length = (last + 1 - first) * frame / rate
    report.check(abs(length - TONE_INTERVALS * INTERVAL_S) < 0.1,
                 f"it lasts the {TONE_INTERVALS} intervals it was played", f"{length:.2f} s of the host's samples")
    # masterVol 1 -> 0.5 through the host's parameter call.
    to_index = lambda t: int((t - clock[0]) * host_rate + clock[1] - record_start)  # noqa: E731
    before = (max(to_index(onset + 0.3), 0), to_index(changed - 0.2))
    after = (to_index(changed + 0.3), to_index(end - 0.3))
    if report.check(before[1] - before[0] > rate // 2 and after[1] - after[0] > rate // 2,
                    "the tone lasts on both sides of the masterVol change"):
        a = tone_amplitude(out_left[before[0]:before[1]], PEER_FREQ, rate)
        b = tone_amplitude(out_left[after[0]:after[1]], PEER_FREQ, rate)
        br = tone_amplitude(out_right[after[0]:after[1]], PEER_FREQ, rate)
        report.check(abs(b / a - 0.5) < 0.03 and abs(br / b - 1) < 0.05,
                     "masterVol set to 0.5 through the host halves the output",
                     f"{a:.4f} -> {b:.4f} (x{b / a:.3f}), right {br:.4f}")


def host_c(report, procs, env, work, session_dir, session_file, dump, osc_in, server, expected):
    report.step("host C: reopened in a new host process")
    saved, saved_tree = expected
    if not report.check(udp_port_free(osc_in), f"the state's OSC port {osc_in} is free again"):
        return
    mark = dump.mark()
    host = ArdourHost(procs, env, work, "c")
    host.start_engine()
    host.call(f'sess = load_session("{session_dir}", "{SESSION}") assert(sess, "cannot load the session")', timeout=60)
    feedback = dump.wait_for("/Corvane/master/volume", since=mark, timeout=10)
    report.check(feedback is not None and abs(float(feedback[3]) - saved[P_MASTER_VOL]) < 1e-3,
                 "OSC restarted from the state (loaded on the host's thread), reporting the saved masterVol",
                 feedback[3] if feedback else "no feedback")

    now = host.params()
    wrong = [(NAMES[i] if i < len(NAMES) else "Bypass", saved[i], now[i]) for i in range(len(saved))
             if i not in REMOTE and abs(saved[i] - now[i]) > 1e-4]
    report.check(len(now) == len(saved) and not wrong, "the parameters are as saved",
                 f"masterVol {now[P_MASTER_VOL]:.2f}, metroMute {now[P_METRO_MUTE]:.0f}, localPan_0 {now[P_LOCAL_PAN0]:.2f}"
                 if not wrong else str(wrong[:5]))
    off = [(NAMES[i], now[i]) for i in REMOTE if abs(now[i] - remote_default(i)) > 1e-4]
    report.check(saved[P_REMOTE_VOL0] != remote_default(P_REMOTE_VOL0) and not off,
                 "the remote slots are at their defaults (remoteVol_0 was saved at 0.3)", str(off[:5]))
    report.check(abs(saved_tree.get("remoteVol_0", 0) - 0.6) < 1e-3, "the saved state itself held remoteVol_0 0.6",
                 str(saved_tree.get("remoteVol_0")))

    # OSC drives a parameter and the host hears of it.
    osc_send(osc_in, "/Corvane/master/volume", "f", 0.4)
    deadline = time.monotonic() + 5
    while abs(host.params()[P_MASTER_VOL] - 0.4) > 1e-3 and time.monotonic() < deadline:
        time.sleep(0.1)
    driven = host.params()[P_MASTER_VOL]
    report.check(abs(driven - 0.4) < 1e-3, '"/Corvane/master/volume" 0.4 by OSC: the host reads masterVol 0.4',
                 f"{driven:.3f}")

    # What the plug-in holds now, as it saves it.
    host.call('sess:save_state("check", false, false, false, false, false)')
    root, _ = plugin_state(os.path.join(session_dir, "check.ardour"))
    problems = settings_problems(root, SETTINGS, MAPPINGS)
    report.check(not problems, "the mapping and the settings are there after reopening",
                 "; ".join(problems) if problems else "user, OSC ports, local input, masterVol on CC 7")

    # End: connect and disconnect by OSC, then close.
    mark = dump.mark()
    osc_send(osc_in, "/Corvane/session/connect", "s", f"127.0.0.1:{server.port}")
    login = server.wait_login("anonymous:hostuser")
    connected = dump.wait_for("/Corvane/session/status", "0", since=mark, timeout=10)
    if report.check(login is not None and connected is not None, "connect by OSC again"):
        mark = dump.mark()
        osc_send(osc_in, "/Corvane/session/disconnect", "f", 1)
        closed = server.command("wait_closed", client=f"#{login['id']}", timeout=10).get("reached")
        status = dump.wait_for("/Corvane/session/status", since=mark, timeout=5)
        report.check(closed and status is not None and status[3] != "0",
                     "disconnect by OSC: the server sees the connection end, the status leaves 0",
                     f"status {status[3] if status else '?'}")
    host.quit(report, "host C")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vst3", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--keep", action="store_true", help="keep the session, recordings and logs")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        # The framework's plug-in side connects to an X display even in a headless host (to
        # ":0.0" when none is named): give it one of its own that lives as long as the test.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    report = Report("ardour acceptance")
    missing = missing_tools("ardour7-lua", SCANNER, "oscsend", "oscdump", "oggdec", args.peer, args.vst3)
    if missing:
        report.check(False, "tools installed", " ".join(missing) + " (run scripts/setup.sh)")
        return report.summary()

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ardour-", dir=args.out)
    procs = Processes()
    arm_time_limit(TIME_LIMIT_S)
    try:
        run(args, report, procs, work)
    except TimeLimit:
        report.check(False, f"finished within {TIME_LIMIT_S} s")
    except Exception as e:  # a failed step: reported, then everything is stopped
        report.check(False, "the scenario ran to its end", f"{type(e).__name__}: {e}")
    finally:
        disarm_time_limit()
        procs.stop_all()
    code = report.summary()
    if code == 0 and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        shutil.rmtree(os.path.join(work, "home", ".vst3"), ignore_errors=True)  # a copy of the build's bundle
        print(f"     kept for inspection: {work}", flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
