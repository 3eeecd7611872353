#!/usr/bin/python3
"""The standalone's audio input reaches the room on a first run, and a saved mute holds.

Two runs of TrosilStandalone against the test server (120 BPM, BPI 4: 2 s intervals) on a
private JACK server, each with a throwaway HOME whose settings name only the JACK device and
the processor's state (the user name, OSC on a free port so the test can connect it):
1. no input-mute choice saved (a first run): a 440 Hz tone played into its JACK inputs is in
   the intervals the server receives, decoded;
2. "Mute audio input" saved as on: the same tone is not, the uploads are silent.
It also checks that the first run saved the player's (untouched) choice for the next start.

Usage: standalone_input_live.py <TrosilStandalone>
Runs on an X display of its own (Xvfb). Exit code 0 when every check passed.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trosil_rig  # noqa: E402

TONE_HZ = 440
TIME_LIMIT_S = 110


def one_run(rig, exe, server, x11, report, user, saved_mute):
    state = {"lastUsername": user, "oscEnabled": 1, "oscReceivePort": trosil_rig.free_port(),
             "oscSendPort": trosil_rig.free_port(), "oscSendIP": "127.0.0.1"}
    config = rig.env["XDG_CONFIG_HOME"]
    shutil.rmtree(config, ignore_errors=True)
    trosil_rig.write_settings(rig.settings_path(), jack=True, mute_input=saved_mute, state=state)
    what = "first run" if saved_mute is None else "saved mute"

    app = rig.start_standalone(exe, log_name=user + ".log")
    if not report.check(app.wait_window(), "%s: window mapped" % what, app.log()):
        return
    deadline = time.monotonic() + 10
    while "Trosil:in_1" not in rig.jack_ports() and time.monotonic() < deadline:
        time.sleep(0.1)
    if not report.check("Trosil:in_1" in rig.jack_ports(), "%s: JACK ports open" % what, app.log()):
        return
    tone = rig.play_tone(["Trosil:in_1", "Trosil:in_2"], TONE_HZ, name="tone" + user)

    # Connect through the program's own OSC address, as a controller would.
    sent = trosil_rig.run_quiet(["oscsend", "127.0.0.1", str(state["oscReceivePort"]), "/Corvane/session/connect",
                                 "s", server.address], rig.env)
    login = "anonymous:" + user
    reply = server.control("wait_login", user=login, timeout=15)
    if not report.check(sent.returncode == 0 and reply.get("reached") and reply["client"]["state"] == "active",
                        "%s: logged in through OSC" % what, "%s %s" % (sent.stdout, app.log())):
        return

    # The first upload may hold the moment before the tone reached the input: use the next ones.
    deadline = time.monotonic() + 20
    intervals = []
    while len(intervals) < 3 and time.monotonic() < deadline:
        time.sleep(0.5)
        intervals = server.uploads(login)
    if not report.check(len(intervals) >= 3, "%s: three intervals uploaded" % what, "%d" % len(intervals)):
        return
    work = tempfile.mkdtemp(dir=rig.home)
    guid, codec, data = intervals[2]
    rate, samples = trosil_rig.decode_ogg(data, work)
    power = trosil_rig.goertzel_power(samples, TONE_HZ, rate)
    peak = max((abs(s) for s in samples), default=0.0)
    detail = "codec %s, %d samples, tone power %.4f, peak %.3f" % (codec, len(samples), power, peak)
    if saved_mute:
        report.check(peak < 1e-3, "%s: the uploaded interval is silent" % what, detail)
    else:
        # A 0.5 sine gives 0.0625; the envelope of each beat takes a little of it.
        report.check(power > 0.03, "%s: the tone is in the uploaded interval" % what, detail)
    trosil_rig.Rig.stop_proc(tone)

    code = app.close(x11)
    report.check(code == 0, "%s: closed, exit code 0" % what, "%s %s" % (code, app.log()))
    saved = trosil_rig.settings_value(rig.settings_path(), "shouldMuteInput")
    report.check(saved == ("1" if saved_mute else "0"), "%s: the input choice is saved for the next start" % what,
                 str(saved))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    report = trosil_rig.Report("standalone input")
    rig = trosil_rig.Rig(own_display=True, screen="1280x1024x24")  # its own display: clicks land on its window only
    start = time.monotonic()
    try:
        x11 = rig.intern_wm_atoms()
        rig.start_jack()
        server = trosil_rig.TestServer(rig, bpm=120, bpi=4)
        one_run(rig, exe, server, x11, report, "fresh", None)
        if time.monotonic() - start < TIME_LIMIT_S:
            one_run(rig, exe, server, x11, report, "muted", True)
    except RuntimeError as e:
        report.check(False, "rig", str(e))
    finally:
        rig.stop()
    return report.summary()


if __name__ == "__main__":
    sys.exit(main())
