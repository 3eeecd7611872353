#!/usr/bin/python3
"""The road of one connection, as a person takes it, without looking at pixels.

TrosilStandalone on a private JACK server (its run thread starts with the audio device) and a
test server on loopback. xdotool clicks the connection bar's server field and types the
server's address, clicks the user-name field and types a name, presses "连接", then types a
line into the chat input and presses Return. The server must record the login under that
name and the chat line, as sent. Then the window's close button ends the program cleanly.

Usage: standalone_road.py <TrosilStandalone>
Runs on an X display of its own (Xvfb). Exit code 0 when every check passed.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trosil_rig  # noqa: E402

TIME_LIMIT_S = 75
USER = "roadtest"
LINE = "hello from the road"


class TimeLimit(Exception):
    pass


def on_alarm(signum, frame):
    raise TimeLimit()


def road(rig, exe, report):
    x11 = rig.intern_wm_atoms()
    rig.start_jack()
    server = trosil_rig.TestServer(rig, bpm=120, bpi=8)
    trosil_rig.write_settings(rig.settings_path(), jack=True)
    app = rig.start_standalone(exe)
    if not report.check(app.wait_window(), "window mapped", app.log()):
        return
    w, h = app.editor_size()
    if not report.check((w, h) == (trosil_rig.EDITOR_W, trosil_rig.EDITOR_H), "the editor fills the window",
                        "%dx%d" % (w, h)):
        return
    time.sleep(1.0)

    # The connection bar: server field at x 156, user name at 332, "连接" at 510 (y 10 to 42).
    app.click(240, 26)
    app.select_all_and_type(server.address)
    app.click(397, 26)
    app.select_all_and_type(USER)
    app.click(548, 26)
    login = "anonymous:" + USER
    reply = server.control("wait_login", user=login, timeout=15)
    client = reply.get("client") or {}
    if not report.check(reply.get("reached") and client.get("state") == "active",
                        "the server took the login typed into the bar", "%s %s" % (client, app.log())):
        return
    report.check(client.get("user", "").split("@")[0] == USER, "under the typed name", client.get("user", ""))

    # The chat input, bottom of the sidebar: (858, 606) to (1034, 634).
    time.sleep(1.0)
    app.click(940, 620)
    app.type_text(LINE)
    app.key("Return")
    reached = server.control("wait_for", client=login, kind=0xC0, count=1, timeout=10).get("reached")
    chats = [c[:2] for c in server.chats(login)]
    report.check(reached and ["MSG", LINE] in chats, "the server recorded the chat line", repr(chats))

    code = app.close(x11)
    report.check(code == 0, "closed by its close button, exit code 0", "%s %s" % (code, app.log()))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    report = trosil_rig.Report("standalone road")
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(TIME_LIMIT_S)
    rig = trosil_rig.Rig(own_display=True, screen="1280x1024x24")  # its own display: clicks land on its window only
    try:
        road(rig, os.path.abspath(sys.argv[1]), report)
    except TimeLimit:
        report.check(False, "finished within %d s" % TIME_LIMIT_S)
    except RuntimeError as e:
        report.check(False, "rig", str(e))
    finally:
        signal.alarm(0)
        rig.stop()
    return report.summary()


if __name__ == "__main__":
    sys.exit(main())
