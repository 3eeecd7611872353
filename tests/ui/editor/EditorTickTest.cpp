// The 50 ms tick: the event and chat drains, the connection state, the terms prompt, the beat
// bar and the info strip.
#include "EditorProbe.h"
#include "EditorTestSupport.h"
#include "ProfilingAccumulator.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
uint64_t timerCallbackCount()
{
    uint64_t counters[9];
    readProfilingCounters (counters);
    return counters[6];
}

ServerListEntry room (const std::string& host, int port, int maxUsers)
{
    ServerListEntry e;
    e.name = host;
    e.host = host;
    e.port = port;
    e.maxUsers = maxUsers;
    return e;
}
} // namespace

TEST (EditorTick, AFullEventQueueIsTakenInOneTickInRingOrder)
{
    EditorFixture f;
    auto& e = f.ed();
    f.tick(); // the first tick's disconnected state, which empties the topic
    e.startListening ("jam.example.org", 2050, u8 ("试听"));
    f.commands();

    // 255 records, the most the ring holds; their order decides the end state.
    int pushed = 0;
    for (int i = 0; i < 126; ++i)
        pushed += f.post (Event (Event::Topic { "topic " + std::to_string (i) })) ? 1 : 0;
    pushed += f.post (Event (Event::ListenState { ListenPhase::Listening, "jam.example.org", 2050, {} })) ? 1 : 0;
    for (int i = 0; i < 126; ++i)
        pushed += f.post (Event (Event::Status { -2, "refusal " + std::to_string (i) })) ? 1 : 0;
    pushed += f.post (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} })) ? 1 : 0;
    pushed += f.post (Event (Event::HostSync { HostSyncState::Armed, HostSyncReason::Armed })) ? 1 : 0;
    ASSERT_EQ (pushed, 255);
    EXPECT_FALSE (f.post (Event (Event::UsersChanged {})));

    f.tick();
    EXPECT_TRUE (f.proc().eventQueue.isEmpty());
    EXPECT_EQ (probe::chatTopic (e), "topic 125");
    EXPECT_EQ (f.proc().statusText, "refusal 125");
    // Listening came before Ended.
    EXPECT_FALSE (e.isListening());
    EXPECT_FALSE (probe::mixerListening (e));
    EXPECT_EQ (e.getListenHostPort(), "jam.example.org:2050");
    EXPECT_EQ (probe::barSyncState (e), (int) HostSyncState::Armed);
}

TEST (EditorTick, RosterChangesKeepTheirPlaceAroundListenStates)
{
    EditorFixture f;
    auto& e = f.ed();
    f.setEngineStatus (0);
    f.tick();
    f.setUsers ({ remoteUser ("a@81.2.3.4"), remoteUser ("b@81.2.3.5") });
    for (int i = 0; i < 100; ++i)
        f.post (Event (Event::UsersChanged {}));
    f.tick();
    EXPECT_EQ (probe::mixerVisibleStrips (e), 2);

    // A roster change of the listened room, then the end of listening, in one tick: the
    // players went to the listen panel, not into strips.
    e.startListening ("jam.example.org", 2049, {});
    f.post (Event (Event::ListenState { ListenPhase::Listening, "jam.example.org", 2049, {} }));
    f.tick();
    f.setUsers ({ remoteUser ("x@81.2.3.6"), remoteUser ("y@81.2.3.7"), remoteUser ("z@81.2.3.8") });
    f.post (Event (Event::UsersChanged {}));
    f.post (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
    f.tick();
    EXPECT_FALSE (e.isListening());
    EXPECT_EQ (probe::mixerVisibleStrips (e), 2);
}

TEST (EditorTick, StatusTextAndTheOtherKinds)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    p.statusText = "old";
    f.post (Event (Event::Status { -2, {} }));
    f.tick();
    EXPECT_EQ (p.statusText, "old") << "empty text";

    f.post (Event (Event::Status { -2, "账号或密码错误" }));
    f.tick();
    EXPECT_EQ (p.statusText, u8 ("账号或密码错误"));

    p.listenMode = true;
    f.post (Event (Event::Status { -1, "连接失败" }));
    f.tick();
    EXPECT_EQ (p.statusText, u8 ("账号或密码错误")) << "listen mode";
    p.listenMode = false;

    // Ill-formed UTF-8 from the network is shown with replacement marks, not dropped.
    f.post (Event (Event::Topic { "a\xff" "b" }));
    f.tick();
    EXPECT_EQ (probe::chatTopic (e), u8 ("a\xef\xbf\xbd" "b"));

    // An unchanged tempo still restarts the flash.
    EXPECT_EQ (probe::beatBarFlashTime (e), 0.0);
    f.post (Event (Event::BpmChanged { 120.0f, 120.0f }));
    f.tick();
    const double first = probe::beatBarFlashTime (e);
    EXPECT_GT (first, 0.0);
    juce::Thread::sleep (3);
    f.post (Event (Event::BpiChanged { 16, 16 }));
    f.tick();
    EXPECT_GT (probe::beatBarFlashTime (e), first);

    f.post (Event (Event::HostSync { HostSyncState::Locked, HostSyncReason::Locked }));
    f.post (Event (Event::Empty {}));
    f.tick();
    EXPECT_EQ (probe::barSyncState (e), (int) HostSyncState::Locked);

    // Chat lines go to the panel and into the history, in order.
    f.postLine ({ ChatLineKind::Message, "alice", "hi", "21:05" });
    f.postLine ({ ChatLineKind::Join, "bob", "bob 加入了房间", "21:06" });
    f.tick();
    ASSERT_EQ (p.chatHistory.size(), 2u);
    EXPECT_EQ (p.chatHistory[0].text, "hi");
    EXPECT_EQ (p.chatHistory[1].kind, ChatLineKind::Join);
}

TEST (EditorTick, ServerListGoesToTheLobbyOnlyWhileItIsOpen)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    f.post (Event (Event::ServerList { { { room ("a.example.org", 2049, 8) }, {} } }));
    f.tick();
    ASSERT_EQ (p.lastServerList.size(), 1u);
    EXPECT_TRUE (e.getRoomBrowser().getRooms().empty());

    e.openRoomBrowser();
    auto requests = f.commandsOf<Command::RequestServerList>();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].url, ServerListDefaults::listUrl);
    EXPECT_TRUE (e.getRoomBrowser().isOpen());
    EXPECT_TRUE (e.getRoomBrowser().isVisible());
    EXPECT_EQ (e.getRoomBrowser().getStatusText(), u8 ("正在获取全球实时合奏房间列表..."));

    f.post (Event (Event::ServerList { { { room ("b.example.org", 2049, 4), room ("c.example.org", 2050, 6) }, {} } }));
    f.tick();
    EXPECT_EQ (p.lastServerList.size(), 2u);
    EXPECT_EQ (e.getRoomBrowser().getRooms().size(), 2u);

    f.post (Event (Event::ServerList { { {}, "timed out" } }));
    f.tick();
    EXPECT_TRUE (p.lastServerList.empty());
    EXPECT_EQ (e.getRoomBrowser().getStatusText(), u8 ("无法加载国际房间列表，请检查网络连接。"));
}

TEST (EditorTick, ConnectionStateTable)
{
    // (status seen before, status now, listenMode, the editor's listening view) and what the
    // bar, the mixer and the chat were told.
    struct Case
    {
        const char* name;
        int before; // -1 with first: the editor's initial value
        bool first;
        int now;
        bool listenMode, listening;
        int barStatus;
        bool barListening;
        const char* barLine;
        bool mixerConnected, chatConnected, chatInputEnabled;
        int lastStatus;
    } cases[] = {
        { "first tick, disconnected", -1, true, -3, false, false, -3, false, "未连接", false, false, false, -3 },
        { "first tick, cannot connect", -1, true, -1, false, false, -1, false, "连接失败", false, false, true, -1 },
        { "connecting", -3, false, 1, false, false, 1, false, "连接中...", false, false, false, 1 },
        { "connected", 1, false, 0, false, false, 0, false, "已连接 · 2 人", true, true, true, 0 },
        { "session lost", 0, false, -3, false, false, -3, false, "未连接", false, false, false, -3 },
        { "refused after connecting", 1, false, -2, false, false, -2, false, "认证失败", false, false, false, -2 },
        { "spectator connected", -3, false, 0, true, true, -3, true, "旁观中 · jam.example.org:2049", false, false, false, 0 },
        { "listen view, engine lost", 0, false, -3, false, true, -3, true, "旁观中 · jam.example.org:2049", true, false, false, -3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        auto& e = f.ed();
        f.setUsers ({ remoteUser ("a@81.2.3.4"), remoteUser ("b@81.2.3.5") });
        if (! c.first)
        {
            if (c.before == 0)
            {
                f.setEngineStatus (0);
                f.tick(); // connected: the mixer and chat show the session
            }
            else
            {
                f.setEngineStatus (-3);
                f.tick();
                if (c.before != -3)
                {
                    f.setEngineStatus (c.before);
                    f.tick();
                }
            }
            ASSERT_EQ (e.getLastStatus(), c.before);
        }
        if (c.listening)
        {
            e.startListening ("jam.example.org", 2049, {});
            f.commands();
        }
        f.proc().listenMode = c.listenMode;
        f.setEngineStatus (c.now);
        f.tick();
        EXPECT_EQ (probe::barStatus (e), (probe::BarStatus { c.barStatus, c.barListening, u8 (c.barLine) }));
        EXPECT_EQ (probe::mixerConnected (e), c.mixerConnected);
        EXPECT_EQ (probe::chatConnected (e), c.chatConnected);
        EXPECT_EQ (probe::chatInputEnabled (e), c.chatInputEnabled);
        EXPECT_EQ (e.getLastStatus(), c.lastStatus);
    }
}

TEST (EditorTick, ListenToJoinSwitchBetweenTwoTicks)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();
    probe::typeUserName (e, "bob");

    // Listening to a room: the engine reports 0.
    e.startListening ("jam.example.org", 2049, {});
    p.listenMode = true;
    f.setEngineStatus (0);
    f.post (Event (Event::ListenState { ListenPhase::Listening, "jam.example.org", 2049, {} }));
    f.tick();
    ASSERT_TRUE (e.isListenConnected());
    ASSERT_FALSE (probe::mixerConnected (e));

    // "加入房间": the run thread ends the listen connection and logs in, all before the next
    // tick; the status reads 0 on both ticks.
    e.joinListenedRoom();
    p.listenMode = false;
    f.post (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
    f.tick();
    EXPECT_TRUE (probe::mixerConnected (e));
    EXPECT_TRUE (probe::chatConnected (e));
    EXPECT_EQ (probe::barStatus (e), (probe::BarStatus { 0, false, u8 ("已连接") }));

    // Later ticks leave it alone.
    f.tick();
    EXPECT_TRUE (probe::mixerConnected (e));
}

TEST (EditorTick, OpeningWhileConnectedOrListening)
{
    EditorFixture f (false);
    auto& p = f.proc();
    f.setUsers ({ remoteUser ("alice@81.2.3.4") });
    f.setEngineStatus (0);
    f.open();
    EXPECT_TRUE (probe::mixerConnected (f.ed()));
    EXPECT_TRUE (probe::chatConnected (f.ed()));
    EXPECT_EQ (f.ed().getLastStatus(), 0);
    EXPECT_EQ (probe::mixerVisibleStrips (f.ed()), 1);

    // A spectator connection outlived the previous editor, and no room is remembered.
    f.close();
    p.listenMode = true;
    p.currentServer = {};
    f.open();
    EXPECT_TRUE (f.ed().isListening());
    EXPECT_TRUE (f.ed().isListenConnected());
    EXPECT_EQ (f.ed().getListenLabel(), CorvaneJuceEditor::defaultServerAddress());
    EXPECT_EQ (probe::barRoomText (f.ed()), CorvaneJuceEditor::defaultServerAddress());
    EXPECT_TRUE (probe::mixerListening (f.ed()));
    EXPECT_TRUE (probe::mixerListenConnected (f.ed()));
    EXPECT_EQ (probe::mixerListenUsers (f.ed()), 1);
    f.tick();
    EXPECT_EQ (probe::barStatus (f.ed()), (probe::BarStatus { -3, true, u8 ("旁观中 · ") + CorvaneJuceEditor::defaultServerAddress() }));
}

TEST (EditorTick, BeatBarConnectedAndOffline)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    p.localBpm = 97.0f;
    p.localBpi = 7;
    p.localBeat = 3;
    f.tick();
    EXPECT_EQ (probe::beatBarMode (e), (probe::BeatBarMode { false, false, 0, false, 0 }));
    EXPECT_EQ (probe::beatBarBpm (e), 97.0f);
    EXPECT_EQ (probe::beatBarPosition (e), (probe::BeatBarPosition { 7, 3, 3, 7 }));

    auto& s = p.sessionInfo;
    s.bpm = 120.0f;
    s.bpi = 16;
    s.beat = 5;
    s.intervalPosition = 1000;
    s.intervalLength = 8000;
    s.intervalCount = 2;
    f.setUsers ({ remoteUser ("ninbot@1.2.3.4", { { "bot", 0.9f } }), remoteUser ("alice@81.2.3.4", { { "g", 0.0f } }),
                  remoteUser ("carl@81.2.3.5", { { "v", 0.0f }, { "k", 0.0f } }) });
    f.setEngineStatus (0);
    f.tick();
    // The robot's level does not count as heard.
    EXPECT_EQ (probe::beatBarMode (e), (probe::BeatBarMode { true, false, 2, false, 2 }));
    EXPECT_EQ (probe::beatBarBpm (e), 120.0f);
    EXPECT_EQ (probe::beatBarPosition (e), (probe::BeatBarPosition { 16, 5, 1000, 8000 }));

    f.setUsers ({ remoteUser ("alice@81.2.3.4", { { "g", 0.0f } }), remoteUser ("carl@81.2.3.5", { { "v", 0.0f }, { "k", 0.01f } }) });
    f.tick();
    EXPECT_TRUE (probe::beatBarMode (e).heard);
    // A latch: silence afterwards keeps it, a disconnection clears it.
    f.setUsers ({ remoteUser ("alice@81.2.3.4", { { "g", 0.0f } }) });
    f.tick();
    EXPECT_TRUE (probe::beatBarMode (e).heard);
    f.setEngineStatus (-3);
    f.tick();
    EXPECT_FALSE (e.hasHeardRemoteAudio());
}

TEST (EditorTick, InfoStripValuesAndRoomCapacity)
{
    struct Case
    {
        const char* room;
        int capacity;
    } cases[] = {
        { "b.example.org:2050", 6 },   // host and port
        { "b.example.org", 5 },        // a host alone: its first entry, whatever the port
        { ":2050", 6 },                // a port alone: the first entry on it
        { "B.example.org:2050", 0 },   // hosts compare exactly
        { "c.example.org:2049", 0 },
        { "", 0 },
    };
    const std::vector<ServerListEntry> rooms { room ("a.example.org", 2049, 8), room ("b.example.org", 2049, 5),
                                               room ("b.example.org", 2050, 6) };
    for (const auto& c : cases)
        EXPECT_EQ (CorvaneJuceEditor::roomCapacity (u8 (c.room), rooms), c.capacity) << c.room;
    EXPECT_EQ (CorvaneJuceEditor::roomCapacity ("a.example.org:2049", {}), 0);

    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();
    p.lastServerList = rooms;
    p.lastServer = "a.example.org:2049";
    p.userCount = 3;
    p.sessionInfo.intervalCount = 4;
    p.sessionInfo.sessionPositionMs = 59999;
    p.localBpi = 12;
    p.localBeat = 2;
    p.hostSyncState = HostSyncState::Armed;

    // Hidden: not fed.
    f.tick();
    const std::vector<juce::String> unfed { "--", "--:--", "--/--", "--", u8 ("空闲") };
    EXPECT_EQ (probe::infoStripValues (e), unfed);

    e.toggleInfoStrip();
    f.tick();
    // Offline the strip gets the local beat and BPI; the room is lastServer's.
    const std::vector<juce::String> offline { "4", "0:59", "3/12", "3/8", u8 ("等待对齐") };
    EXPECT_EQ (probe::infoStripValues (e), offline);

    p.currentServer = "b.example.org:2050";
    p.sessionInfo.bpi = 16;
    p.sessionInfo.beat = 9;
    f.setEngineStatus (0);
    f.tick();
    const std::vector<juce::String> connected { "4", "0:59", "10/16", "3/6", u8 ("等待对齐") };
    EXPECT_EQ (probe::infoStripValues (e), connected);
}

TEST (EditorTick, TermsPrompt)
{
    EditorFixture f;
    f.setPrompt (true, "第一条：请友善合奏。");
    f.tick();
    ASSERT_TRUE (probe::promptShowing (f.ed()));
    EXPECT_EQ (probe::promptText (f.ed()), u8 ("第一条：请友善合奏。"));
    EXPECT_EQ (f.ed().getLicenseDialog().getBounds(), f.ed().getLocalBounds());

    // Closing the editor does not answer; a new editor shows the still-pending prompt again.
    f.reopen();
    EXPECT_EQ (f.promptAnswer(), 0);
    EXPECT_FALSE (probe::promptShowing (f.ed()));
    f.tick();
    EXPECT_TRUE (probe::promptShowing (f.ed()));

    // The answer goes into the prompt and wakes the run thread.
    probe::pressAccept (f.ed());
    EXPECT_EQ (f.promptAnswer(), 1);
    EXPECT_FALSE (probe::promptShowing (f.ed()));

    // The run thread gave up waiting (time-out or shutdown): the dialog goes, unanswered.
    f.setPrompt (true, "条款 A");
    f.tick();
    ASSERT_TRUE (probe::promptShowing (f.ed()));
    {
        const std::lock_guard<std::mutex> lock (f.proc().licensePrompt.mutex);
        f.proc().licensePrompt.answer = -1;
        f.proc().licensePrompt.pending = false;
    }
    f.tick();
    EXPECT_FALSE (probe::promptShowing (f.ed()));
    EXPECT_FALSE (f.ed().getLicenseDialog().isVisible());
    EXPECT_EQ (f.promptAnswer(), -1);

    // A prompt that ended and a new one that began between two ticks: the new terms show.
    f.setPrompt (true, "条款 B");
    f.tick();
    f.setPrompt (true, "条款 C");
    f.tick();
    EXPECT_TRUE (probe::promptShowing (f.ed()));
    EXPECT_EQ (probe::promptText (f.ed()), u8 ("条款 C"));
}

TEST (EditorTick, EveryTickIsTimed)
{
    EditorFixture f;
    const uint64_t before = timerCallbackCount();
    for (int i = 0; i < 5; ++i)
        f.tick();
    EXPECT_EQ (timerCallbackCount(), before + 5);
}
