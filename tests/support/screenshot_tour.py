#!/usr/bin/python3
"""Takes the pictures of docs/screenshots: TrosilStandalone as a person uses it.

Started by scripts/screenshots.sh (inside a network namespace with only loopback up, when the
machine allows one). Everything it talks to runs here (trosil_rig): its own Xvfb, a private
JACK server (dummy backend, 48 kHz / 256), the room server on 127.0.0.1 (120 BPM, BPI 16), the
default server on 127.0.0.2:2049 for the lobby's buttons, a server list on loopback, and remote
players on the engine (tests/support/headless_player) that play a sine.

xdotool clicks at the editor's own coordinates (the window's origin from xwininfo, plus the
framework's title bar), types into the fields and opens the menus; every picture is the window
cropped out of the screen. After each picture a few pixels are compared with what the window
should show there; the list of checks and their results goes to checks.txt beside the pictures.

Usage: screenshot_tour.py --exe TrosilStandalone --player trosil_headless_player --out DIR
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trosil_rig  # noqa: E402
from trosil_rig import run_quiet  # noqa: E402

# Chrome of the framework's window around the editor, in picture pixels.
PIC_DX, PIC_DY = trosil_rig.BORDER, trosil_rig.BORDER + trosil_rig.TITLE_BAR

TERMS = ("欢迎来到 Trosil 测试排练室。进入房间前请阅读并同意以下条款：\n\n"
         + "\n".join("%d. %s" % (i + 1, t) for i, t in enumerate([
             "房间内上传的音频会按小节转发给房间里的其他乐手，请勿上传你无权分享的内容。",
             "请文明交流，不得在聊天室发布广告、辱骂或任何违法信息。",
             "服务器会记录你的用户名与连接地址，仅用于维护房间秩序。",
             "房间的速度（BPM）与小节长度（BPI）由服务器决定，乐手可以投票修改。",
             "网络延迟因地而异：你听到的是其他乐手上一个小节的演奏。",
             "请使用耳机，避免扬声器的声音回授进话筒。",
             "管理员可以在必要时将乐手移出房间。",
             "本条款可能随时更新，更新后再次进入房间时需要重新同意。",
         ] * 3)))

ROOM_TOPIC = "今晚主题：蓝调即兴 12 小节"


def png_pixel(path, x, y):
    r = run_quiet(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"])
    for line in r.stdout.splitlines():
        if "#" in line and not line.startswith("#"):
            return line.split("#")[1][:6].lower()
    return ""


def near(colour, expected, tolerance=24):
    if len(colour) != 6:
        return False
    a = [int(colour[i:i + 2], 16) for i in (0, 2, 4)]
    b = [int(expected[i:i + 2], 16) for i in (0, 2, 4)]
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Tour:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.checks = []
        self.report = trosil_rig.Report("screenshots")
        os.environ["TROSIL_HEADLESS_PLAYER"] = os.path.abspath(args.player)
        self.rig = trosil_rig.Rig(own_display=True, screen="1920x1320x24")
        self.players = {}

    # ---- helpers ----
    def log(self, text):
        print("     " + text, flush=True)

    def check(self, ok, what, detail=""):
        self.checks.append("%s %s%s" % ("ok  " if ok else "FAIL", what, ": " + detail if detail else ""))
        return self.report.check(ok, what, detail)

    def shot(self, name):
        path = os.path.join(self.out, name + ".png")
        self.app.shoot(path)
        self.log("picture %s (%d bytes)" % (name, os.path.getsize(path)))
        return path

    def expect_pixels(self, path, points, scale=1.0):
        """points: (editor x, editor y, rrggbb, what)."""
        for ex, ey, colour, what in points:
            got = png_pixel(path, int(PIC_DX + ex * scale), int(PIC_DY + ey * scale))
            self.check(near(got, colour), "%s: %s at (%d, %d)" % (os.path.basename(path), what, ex, ey),
                       "%s, expected %s" % (got, colour))

    @staticmethod
    def wait_until(predicate, timeout=15, step=0.2):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return True
            time.sleep(step)
        return predicate()

    def player(self, server, user, channels=("Ch1",), codec="OGGv", frequency=330):
        proc = self.rig.start_player(server.address, user, channels, codec, frequency)
        ok = self.rig.wait_player(proc)
        self.check(ok, "player %s in the room %s" % (user, server.address))
        self.players[user] = proc
        return proc

    def drop_player(self, user):
        proc = self.players.pop(user, None)
        if proc is not None:
            proc.stdin.close()
            self.rig.stop_proc(proc)

    def logged_in(self, server, login):
        try:
            c = server.control("status")["clients"]
        except RuntimeError:
            return False
        return any(x["login_name"] == login and x["state"] == "active" for x in c)

    def state_of(self, server, login):
        try:
            for x in reversed(server.control("status")["clients"]):
                if x["login_name"] == login:
                    return x["state"]
        except RuntimeError:
            pass
        return None

    def paste(self, text):
        """Puts text on the clipboard (xclip serves it) and presses Ctrl+V in the focused field."""
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                                env=self.rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=trosil_rig.die_with_parent)
        self.rig.started.append(clip)
        clip.stdin.write(text.encode("utf-8"))
        clip.stdin.close()
        time.sleep(0.3)
        self.app.key("ctrl+v", settle=0.5)

    # ---- coordinates that follow the window's width ----
    def width(self):
        return self.app.editor_size()[0]

    def chat_x(self):
        return self.width() - 268

    def tools_xy(self):
        return self.width() - 98 + 43, 26

    def park_mouse(self):
        """Away from every control (no hover colours, no tooltips) before a picture."""
        self.app.move(900, 46, settle=0.3)

    def chat_input(self):
        self.app.click(self.chat_x() + 6 + 80, 620)

    def say(self, text):
        self.chat_input()
        self.app.type_text(text)
        self.app.key("Return", settle=0.6)

    def open_tools(self):
        x, y = self.tools_xy()
        self.app.click(x, y, settle=0.7)

    def fit_width(self):
        self.open_tools()
        self.app.key("Down", "Down", "Return", settle=1.5)  # codec submenu, then "fit width"

    def shot_with_menus(self, name):
        path = os.path.join(self.out, name + ".png")
        self.app.shoot(path, self.app.all_windows_rect())
        self.log("picture %s (%d bytes)" % (name, os.path.getsize(path)))
        return path

    # ---- the run ----
    def run(self):
        rig = self.rig
        self.x11 = rig.intern_wm_atoms()
        rig.start_jack()
        self.room = trosil_rig.TestServer(rig, host="127.0.0.1", bpm=120, bpi=16, topic="",
                                          accounts=[("mei", "jam2049")], name="room")
        self.lobby = trosil_rig.TestServer(rig, host="127.0.0.2", port=2049, bpm=100, bpi=8, name="lobby",
                                           topic="Trosil 官方排练室")
        listing = trosil_rig.ListServer(rig, [
            'SERVER "127.0.0.2:2049" "100 BPM/8" "2/16:lina, xiaoming"',
            'SERVER "%s" "120 BPM/16" "3/8:alice, bob, ninbot_tour"' % self.room.address,
        ])
        trosil_rig.write_settings(rig.settings_path(), jack=True, window_xy=(20, 20))
        self.app = rig.start_standalone(self.args.exe, extra_env={
            "TROSIL_DEFAULT_SERVER": "127.0.0.2:2049", "TROSIL_SERVER_LIST_URL": listing.url})
        if not self.check(self.app.wait_window(), "window mapped", self.app.log()):
            return
        x, y, w, h = self.app.window_rect()
        self.check((w, h) == (trosil_rig.EDITOR_W + 2 * PIC_DX, trosil_rig.EDITOR_H + PIC_DY + PIC_DX),
                   "window around a 1120 x 796 editor, input live (no muted-input bar)", "%dx%d at %d,%d" % (w, h, x, y))
        # The player's own instrument: a quiet tone into the program's JACK inputs.
        deadline = time.monotonic() + 10
        while "Trosil:in_1" not in self.rig.jack_ports() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.rig.play_tone(["Trosil:in_1", "Trosil:in_2"], 392, name="instrument", amplitude=0.25)
        time.sleep(2.0)

        for step in (self.step_lobby, self.step_name_bubble, self.step_connected, self.step_overflow,
                     self.step_chat, self.step_beat_bar_offline, self.step_terms, self.step_listen,
                     self.step_menus_and_scale, self.step_disconnected_again, self.step_wrapper):
            step()

        code = self.app.close(self.x11)
        self.check(code == 0, "closed by its close button, exit code 0", "%s %s" % (code, self.app.log()))

    # 1
    def step_lobby(self):
        self.park_mouse()
        p = self.shot("01-lobby")
        self.expect_pixels(p, [
            (548, 14, "f59e0b", "amber connect button"),
            (1065, 14, "161c29", "tools button"),
            (300, 60, "0c1018", "mixer title row"),
            (260, 200, "11151f", "lobby card"),
            (265, 296, "f59e0b", "join button"),
            (116, 300, "161c29", "local strip"),
            (960, 300, "0b0e16", "chat view"),
        ])

    # 2
    def step_name_bubble(self):
        self.app.click(548, 26, settle=0.6)
        self.shot("02a-name-bubble")
        time.sleep(3.5)  # the bubble goes after 3.2 s
        # A Chinese name, pasted (no input method on X11), and one typed by xdotool.
        self.app.click(397, 26)
        self.app.type_text("中文")
        self.park_mouse()
        self.shot("02b-name-typed-by-xdotool")
        self.app.click(397, 26)
        self.app.select_all_and_type("")
        self.paste("小伟")
        self.park_mouse()
        self.shot("02c-name-pasted")

    # 3
    def step_connected(self):
        room = self.room
        self.player(room, "alice", ["吉他"], "OGGv", 330)
        self.player(room, "bob", ["鼓", "贝斯", "键盘"], "FLAC", 220)
        self.player(room, "ninbot_tour", ["loop"], "OGGv", 440)
        app = self.app
        app.click(240, 26)
        app.select_all_and_type(room.address)
        app.click(548, 26)
        ok = self.wait_until(lambda: self.logged_in(room, "anonymous:小伟"), 15)
        self.check(ok, "the room has our player, named in Chinese, after a click on the connect button")
        time.sleep(2.5)
        self.park_mouse()
        p = self.shot("03a-connected-waiting")
        self.expect_pixels(p, [
            (548, 14, "3a1c27", "red-tinted disconnect button"),
            (700, 60, "0c1018", "mixer title row"),
            (136 + 57, 184, "161c29", "first remote strip at x 136"),
            (136 + 122 + 57, 184, "161c29", "second remote strip on a 122 px pitch"),
            (136 + 122 + 114 + 4, 184, "080a0f", "the gap after the second strip"),
        ])
        # The room's audio is in sync after the second interval (8 s each at 120 BPM / 16).
        time.sleep(15)
        self.park_mouse()
        self.shot("03b-connected-synced")

    # 4
    def step_overflow(self):
        app = self.app
        # bob is the second strip; below his name, the codec line, then his "+".
        app.click(136 + 122 + 57, 84 + 65, settle=0.8)
        self.park_mouse()
        self.shot("04a-bob-expanded")
        app.click(136 + 122 + 57, 84 + 65, settle=0.5)  # folded again
        self.drop_player("bob")
        for i, name in enumerate(["chen", "lina", "hiro", "sam", "olga"]):
            self.player(self.room, name, ["主音"], "OGGv", 262 + 40 * i)
        time.sleep(3.0)
        self.park_mouse()
        self.shot("04b-six-players-overflow")
        self.open_tools()
        self.shot_with_menus("04c-tools-menu-overflow")
        app.key("Down", "Down", "Return", settle=1.5)
        self.check(self.width() == 1294, "after fitting, the editor is 1294 wide", "%d" % self.width())
        self.park_mouse()
        self.shot("04d-fit-width")

    # 5
    def step_chat(self):
        room, app = self.room, self.app
        room.control("set_topic", topic=ROOM_TOPIC, by="alice@127.0.0.x")
        room.control("chat", strings=["MSG", "alice@127.0.0.x", "大家好！今晚先来一段 A 调蓝调？"])
        room.control("chat", strings=["MSG", "chen@127.0.0.x", "好，我跟鼓"])
        self.say("/me 调好了音")
        self.say("!vote bpm 128")
        self.say("hello everyone")
        room.control("chat", strings=["PRIVMSG", "lina@127.0.0.x", "这是一条私聊"])
        self.drop_player("olga")
        self.say("/msg lina")  # no message: the local error line
        time.sleep(1.0)
        self.park_mouse()
        self.shot("05a-chat")
        # Chinese typed by xdotool, then through the clipboard (no input method on X11).
        self.chat_input()
        app.type_text("中文")
        self.park_mouse()
        self.shot("05b-chat-typed-by-xdotool")
        self.chat_input()
        app.select_all_and_type("")
        self.paste("粘贴的中文消息 🎸")
        self.park_mouse()
        self.shot("05c-chat-pasted")
        app.key("Return", settle=0.8)
        chats = [c[:2] for c in room.chats("anonymous:小伟")]
        self.log("the room received: %r" % chats)
        self.check(["MSG", "粘贴的中文消息 🎸"] in chats, "pasted Chinese reached the room", repr(chats[-1:]))
        # The emoji menu.
        app.click(self.chat_x() + 6 + 178 + 14, 620, settle=0.8)
        self.shot_with_menus("05d-emoji-menu")
        app.key("Escape", settle=0.4)
        self.say("/rcm")
        time.sleep(0.5)
        self.park_mouse()
        self.shot("05e-rcm")
        # Back to one player and the window's first width.
        for name in ("chen", "lina", "hiro", "sam"):
            self.drop_player(name)
        time.sleep(1.5)
        self.fit_width()
        self.check(self.width() == 1120, "fitted again to one player: 1120 wide", "%d" % self.width())

    # 6
    def step_beat_bar_offline(self):
        app = self.app
        app.click(548, 26, settle=1.5)  # disconnect
        self.check(self.wait_until(lambda: not self.logged_in(self.room, "anonymous:小伟")), "disconnected")
        app.click(103, 704, settle=1.0)  # "播放鼓机"
        app.click(86, 742, settle=0.6)   # the BPM box opens its field
        app.type_text("96")
        self.park_mouse()
        self.shot("06a-offline-drums-vote-field")
        app.click(86, 742, settle=0.3)
        app.key("Return", settle=0.6)
        app.click(130, 671, settle=0.5)  # Loop 1: armed, then recording from the next interval
        self.park_mouse()
        self.shot("06b-loop-armed")
        time.sleep(10.5)
        self.shot("06c-loop-recording")
        time.sleep(10.0)
        self.shot("06d-loop-playing")
        app.click(130, 671, settle=0.5)  # cleared
        app.click(103, 704, settle=0.5)  # drums off

    # 7
    def step_terms(self):
        room, app = self.room, self.app
        room.control("configure", licence=TERMS, encryption=True)
        app.click(240, 26)
        app.select_all_and_type(room.address)
        app.click(397, 26)
        app.select_all_and_type("mei")
        app.click(486, 26, settle=0.5)  # "密": the password field
        app.click(557, 26)
        app.type_text("jam2049")
        app.click(650, 26, settle=2.0)  # connect, now at x 612
        self.park_mouse()
        self.shot("07a-terms")
        app.move(560, 400)
        app.xdo("click", "--repeat", "6", "5")  # the wheel scrolls the text
        time.sleep(0.4)
        self.park_mouse()
        self.shot("07b-terms-scrolled")
        app.click(310 + 258 + 60, 198 + 348 + 18, settle=2.5)  # "同意并进入"
        ok = self.wait_until(lambda: self.logged_in(room, "mei"), 15)
        self.check(ok, "agreed: logged in as the account")
        info = [c for c in room.control("status")["clients"] if c["login_name"] == "mei"]
        self.check(bool(info) and info[-1]["encrypted"], "the session is encrypted")
        time.sleep(2.0)
        self.park_mouse()
        self.shot("07c-after-terms-connected")
        room.control("configure", licence="", encryption=False)
        app.click(650, 26, settle=1.5)  # disconnect (the button still sits at 612)
        self.check(self.wait_until(lambda: not self.logged_in(room, "mei")), "disconnected again")
        app.click(557, 26)  # the password field, enabled again: emptied
        app.select_all_and_type("")
        app.click(486, 26, settle=0.3)  # and hidden

    # 8
    def step_listen(self):
        lobby, app = self.lobby, self.app
        self.player(lobby, "lina", ["Ch1"], "OGGv", 294)
        self.player(lobby, "xiaoming", ["Ch1"], "OGGv", 349)
        # The lobby server holds still for a moment (stopped: the kernel still takes the
        # connection, nobody answers it), so the picture catches the connecting state.
        os.kill(lobby.proc.pid, signal.SIGSTOP)
        try:
            app.click(426, 315, settle=1.0)  # "听听 Trosil"
            self.park_mouse()
            self.shot("08a-listen-connecting")
        finally:
            os.kill(lobby.proc.pid, signal.SIGCONT)
        ok = self.wait_until(lambda: any(c["state"] == "active" and "[listen]" in c["login_name"]
                                         for c in lobby.control("status")["clients"]), 15)
        self.check(ok, "the lobby's listen button reaches the default server 127.0.0.2:2049")
        time.sleep(3.0)
        self.park_mouse()
        self.shot("08b-listening")
        app.click(426, 370, settle=1.5)  # "退出旁观"

    # 9
    def step_menus_and_scale(self):
        app = self.app
        app.click(265, 315, settle=0.2)  # "进入 Trosil": the default server
        ok = self.wait_until(lambda: self.logged_in(self.lobby, "anonymous:mei"), 15)
        self.check(ok, "the lobby's join button joins the default server 127.0.0.2:2049")
        time.sleep(2.0)
        app.click(600, 64, button=3, settle=0.8)  # the mixer's background: the context menu
        self.shot_with_menus("09a-context-menu")
        app.key("Escape", settle=0.4)
        self.open_tools()
        self.shot_with_menus("09b-tools-menu")
        app.key("Escape", settle=0.4)
        # Info strip on (tools: codec, fit, scale, map, info strip), the map collapsed, then 150 %.
        self.open_tools()
        app.key("Down", "Down", "Down", "Down", "Down", "Return", settle=0.8)
        app.click(809, 518, settle=0.6)  # the map's collapse button (the map keeps its place)
        app.click(600, 64 + 22, button=3, settle=0.8)
        app.key("Down", "Down", "Return", settle=1.5)
        app.scale = 1.5
        size = self.app.editor_size()
        self.check(tuple(round(v * 1.5) for v in size) == (1680, 1194), "at 150 % the editor is 1680 x 1194",
                   "%dx%d" % tuple(round(v * 1.5) for v in size))
        self.park_mouse()
        self.shot("09c-scale-150-info-strip-map-collapsed")
        app.click(600, 64 + 22, button=3, settle=0.8)
        app.key("Down", "Return", settle=1.5)  # back to 100 %
        app.scale = 1.0
        self.open_tools()
        app.key("Down", "Down", "Down", "Down", "Down", "Return", settle=0.8)  # info strip off
        app.click(809, 633, settle=0.6)  # the map opened again

    # 10
    def step_disconnected_again(self):
        app = self.app
        app.click(548, 26, settle=2.0)
        self.park_mouse()
        p = self.shot("10-disconnected-again")
        self.expect_pixels(p, [(548, 14, "f59e0b", "amber connect button")])

    # the framework's window
    def step_wrapper(self):
        app = self.app
        x, y, w, h = app.window_rect()
        app.xdo("mousemove", x + 38, y + 14)
        time.sleep(0.1)
        app.xdo("click", "1")
        time.sleep(0.8)
        self.shot_with_menus("11-options-menu")
        menus = app.popups()
        if not self.check(bool(menus), "the Options menu opened"):
            return
        mx, my = menus[-1][1], menus[-1][2]
        app.xdo("mousemove", mx + 40, my + 12)  # its first item
        time.sleep(0.3)
        app.xdo("click", "1")
        time.sleep(1.5)
        dialogs = [d for d in app.popups() if d[3] > 300]
        if self.check(bool(dialogs), "the audio settings window opened"):
            self.app.shoot(os.path.join(self.out, "12-audio-settings.png"), dialogs[-1][1:5])
        app.key("Escape", settle=0.8)
        # "Save current state...": the framework's own file chooser, in Chinese too.
        app.xdo("mousemove", x + 38, y + 14)
        time.sleep(0.1)
        app.xdo("click", "1")
        time.sleep(0.8)
        menus = app.popups()
        if menus:
            mx, my = menus[-1][1], menus[-1][2]
            app.xdo("mousemove", mx + 40, my + 46)  # the third row: below the first item and a separator
            time.sleep(0.3)
            app.xdo("click", "1")
            time.sleep(1.5)
            dialogs = [d for d in app.popups() if d[3] > 300]
            if self.check(bool(dialogs), "the state file chooser opened"):
                self.app.shoot(os.path.join(self.out, "13-save-state-chooser.png"), dialogs[-1][1:5])
            app.key("Escape", settle=0.8)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--player", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    tour = Tour(args)
    try:
        tour.run()
    except Exception as e:  # the report says what went wrong; the pictures so far stay
        import traceback
        traceback.print_exc()
        tour.check(False, "the tour ran to its end", str(e))
    finally:
        with open(os.path.join(tour.out, "checks.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(tour.checks) + "\n")
        tour.rig.stop()
    # Small files: 256 colours without dithering (the pixel checks above read the full colours).
    for name in sorted(os.listdir(tour.out)):
        if name.endswith(".png"):
            path = os.path.join(tour.out, name)
            run_quiet(["convert", path, "+dither", "-colors", "256", "-strip", "-define", "png:compression-level=9",
                       "PNG8:" + path], timeout=60)
    return tour.report.summary()


if __name__ == "__main__":
    sys.exit(main())
