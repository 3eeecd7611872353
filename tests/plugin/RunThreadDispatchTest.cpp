// The run thread's handlers and dispatch steps, driven from the test thread while no run thread
// runs (the test thread plays the run thread's part and then the editor's).
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "FakeConnection.h"
#include "NJClientTestAccess.h"
#include "NinjamRunThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The clock is a plain function without state of its own, so its time lives here. Time stands
// still until a test moves it, which makes the grace time exact to the millisecond.
int64_t fakeNowMs = 0;
int64_t fakeClock() { return fakeNowMs; }

// Holds a processor and a run thread object whose handlers the tests call directly. The tables
// build a new one for each case, so queues, engine and remembered status do not carry over.
struct Dispatch
{
    Dispatch() : processor (std::make_unique<CorvaneJuceProcessor>()), thread (*processor)
    {
        thread.wallClockMs = &fakeClock;
        // The variable outlives each Dispatch, so it is set back here; a test that moved the time
        // would otherwise affect the next one.
        fakeNowMs = 1000000;
    }

    // Plays the editor's part as reader of a queue. The element type is taken from what peek()
    // points to, and the records are moved out, so a second call returns just what was posted
    // since. Tests also call it to throw away the events of their setup.
    template <typename Ring>
    static auto takeAll (Ring& ring)
    {
        std::vector<std::remove_reference_t<decltype (*ring.peek())>> out;
        ring.drain ([&out] (auto& record) { out.push_back (std::move (record)); });
        return out;
    }
    std::vector<Event> events() { return takeAll (processor->eventQueue); }
    std::vector<ChatLine> lines() { return takeAll (processor->messageQueue); }

    // Runs the handler on the calling thread, so its effects and events are there when this
    // returns.
    void command (Command c) { thread.handleCommand (c); }

    // Calls the engine's chat callback with the processor as its context pointer. The list may be
    // empty or hold nulls, as the count travels separately.
    void chat (std::vector<const char*> parameters)
    {
        NinjamRunThread::onChatMessage (processor.get(), processor->client.get(), parameters.data(), (int) parameters.size());
    }

    NJClient& client() { return *processor->client; }

    // As the host sets a parameter.
    void setParameter (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        // A failed ASSERT leaves this helper, not the test that called it; it keeps the lines
        // below from using a null pointer.
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // One audio block: the engine's audio side takes what was handed to it.
    void audioBlock()
    {
        // No channels and no frames are passed, so the block carries no sound; what matters is
        // that queued updates are taken.
        const float* inputs[2] = { nullptr, nullptr };
        processor->client->RenderBlock (inputs, 0, nullptr, 0, 0, 48000);
    }

    // Used as a plain existence check: the query returns 0 for a listed channel and -1 for a
    // missing one, and the null pointers say that no values are wanted.
    bool hasLocalChannel (int channel)
    {
        return client().GetLocalChannelMonitoring (channel, nullptr, nullptr, nullptr, nullptr) == 0;
    }

    // With no audio block to take them, fills the engine's local update ring to the last slot.
    void fillLocalUpdateRing()
    {
        NJClient& c = client();
        // Channel 7 lies outside the channels 0 to 4 that the tests look at, so the filler does
        // not disturb their checks.
        c.SetLocalChannelInfo (7, "filler", false, 0, false, 0, false, false);
        // Each monitoring change queues another update until 31 are waiting. The loop relies on
        // nobody draining the ring, so this must not be called while the thread from startAudio()
        // runs.
        while (NJClientTestAccess::localQueued (c) < 31)
            c.SetLocalChannelMonitoring (7, true, 1.0f, false, 0.0f, false, false, false, false);
    }

    // Audio blocks (without audio), so that the engine's hand-overs to the audio side complete.
    void startAudio()
    {
        // Set before the thread starts; otherwise the loop could see false and end at once.
        audioRunning = true;
        audio = std::thread ([this] {
            const float* inputs[2] = { nullptr, nullptr };
            while (audioRunning)
            {
                processor->client->RenderBlock (inputs, 0, nullptr, 0, 0, 48000);
                // A short pause keeps the loop from taking a whole core, while updates are still
                // picked up quickly.
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    }

    void stopAudio()
    {
        // The flag must be cleared before the join, or the loop would not end. The joinable check
        // allows a second call, as when a test has stopped the audio and the destructor does so
        // again.
        audioRunning = false;
        if (audio.joinable())
            audio.join();
    }

    // The audio thread uses the processor, so it has to end before the members are destroyed.
    // Destroying a std::thread that is still joinable would also terminate the program.
    ~Dispatch() { stopAudio(); }

    // The order of the members matters: the processor is built before the run thread object that
    // refers to it, and is destroyed after it.
    std::unique_ptr<CorvaneJuceProcessor> processor;
    // Atomic because the test thread writes it while the audio thread reads it.
    std::atomic<bool> audioRunning { false };
    std::thread audio;
    NinjamRunThread thread; // never started
};

Event hostSync (HostSyncState s, HostSyncReason r) { return Event::HostSync { s, r }; }
} // namespace

TEST (RunThreadDispatch, HostSyncCommandsChangeOnlyFromTheirState)
{
    using S = HostSyncState;
    using R = HostSyncReason;
    struct Case
    {
        S from;
        Command command;
        S to;
        bool posts;
        R reason;
    };
    // The nine rows pair the three commands with the three states. Three pairs do something:
    // arming from Off, cancelling from Armed and stopping from Locked. The other six leave the
    // state alone and post nothing, so their reason is left empty.
    const Case cases[] = {
        { S::Off, Command::ArmHostSync {}, S::Armed, true, R::Armed },
        { S::Armed, Command::ArmHostSync {}, S::Armed, false, {} },
        { S::Locked, Command::ArmHostSync {}, S::Locked, false, {} },
        { S::Armed, Command::CancelHostSync {}, S::Off, true, R::Cancelled },
        { S::Locked, Command::CancelHostSync {}, S::Locked, false, {} },
        { S::Off, Command::CancelHostSync {}, S::Off, false, {} },
        { S::Locked, Command::StopHostSync {}, S::Off, true, R::Stopped },
        { S::Armed, Command::StopHostSync {}, S::Armed, false, {} },
        { S::Off, Command::StopHostSync {}, S::Off, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.command.kind());
        SCOPED_TRACE ((int) c.from);
        Dispatch d;
        // Written directly, so the starting state posts no event of its own.
        d.processor->hostSyncState = c.from;
        d.command (c.command);
        EXPECT_EQ (d.processor->hostSyncState.load(), c.to);
        const auto events = d.events();
        if (c.posts)
        {
            ASSERT_EQ (events.size(), 1u);
            EXPECT_EQ (events[0], hostSync (c.to, c.reason));
        }
        else
        {
            EXPECT_TRUE (events.empty());
        }
    }
}

TEST (RunThreadDispatch, AudioNoticesPostedEarlierReachTheEditorFirst)
{
    Dispatch d;
    // The audio thread lost the lock, then the user armed again in the same turn.
    d.processor->hostSyncState = HostSyncState::Off;
    // Puts the notice where the audio thread would leave it, before the command is handled.
    ASSERT_TRUE (d.processor->hostSyncNotices.push (HostSyncNotice { HostSyncState::Off, HostSyncReason::TransportJumped }));
    // The handler has to pass on waiting notices before it posts its own event. The other way
    // round, the editor would hear Armed and then Off and show the wrong final state.
    d.command (Command::ArmHostSync {});
    const auto events = d.events();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0], hostSync (HostSyncState::Off, HostSyncReason::TransportJumped));
    EXPECT_EQ (events[1], hostSync (HostSyncState::Armed, HostSyncReason::Armed));
}

TEST (RunThreadDispatch, StatusChangesPostOnceWithTheirTexts)
{
    Dispatch d;
    d.thread.handleStatusChange (-3); // what a fresh run thread starts from
    // Drops whatever that first status posted, so the steps below start with an empty queue.
    d.events();

    struct Step
    {
        int status;
        bool posts;
        const char* text;
    };
    // The steps share one Dispatch, so their order counts: a repeated 1 or -2 is recognised
    // against the step before it and posts nothing. The failures -2 and -1 carry a text for the
    // user, while 1 and -3 carry none.
    const Step steps[] = {
        { 1, true, "" },
        { 1, false, nullptr },
        { -2, true, "账号或密码错误" },
        { -2, false, nullptr },
        { -1, true, "连接失败" },
        { -3, true, "" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.status);
        d.thread.handleStatusChange (s.status);
        const auto events = d.events();
        if (! s.posts)
        {
            EXPECT_TRUE (events.empty());
            continue;
        }
        ASSERT_EQ (events.size(), 1u);
        // The status and its text are compared together, so a right number with a wrong text fails
        // as well.
        EXPECT_EQ (events[0], Event (Event::Status { s.status, s.text }));
        EXPECT_EQ (d.thread.getLastStatus(), s.status);
    }
}

TEST (RunThreadDispatch, NewSessionSetsUpTheDefaultChannelAndTheMetronomePair)
{
    // Both settings are tried because the new channel must take its transmit flag from the
    // processor and not from a fixed default.
    for (const bool transmit : { true, false })
    {
        SCOPED_TRACE (transmit);
        Dispatch d;
        d.processor->localChTx[0] = transmit;
        NJClient& c = d.client();
        // Extra channels left over from earlier; the session start is expected to remove them and
        // keep channel 0.
        for (int ch = 1; ch <= 4; ++ch)
            c.SetLocalChannelInfo (ch, "extra", true, ch, false, 0, false, false);
        // Set to non-zero values, so the zeros checked below must come from the session start.
        c.m_output_pair_mode = 2;
        c.m_output_count = 8;

        // Audio runs before the status arrives, because setting up and removing channels hands
        // updates to the audio side while the handler works.
        d.startAudio();
        d.thread.handleStatusChange (0);

        // Exactly one event: setting up the channels and the metronome adds none.
        EXPECT_EQ (d.events(), (std::vector<Event> { Event::Status { 0, "" } }));
        EXPECT_EQ (c.GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr), 0);
        for (int ch = 1; ch <= 4; ++ch)
            EXPECT_EQ (c.GetLocalChannelMonitoring (ch, nullptr, nullptr, nullptr, nullptr), -1) << ch;
        EXPECT_EQ (c.m_output_pair_mode.load(), 0);
        EXPECT_EQ (c.m_output_count.load(), 0);
        EXPECT_EQ (c.m_metro_output.load(), 32);
        EXPECT_EQ (c.m_metro_fallback_output.load(), 32);

        // The audio side receives the channel as set up.
        d.stopAudio();
        // With the audio thread stopped, one more block from this thread takes whatever is still
        // queued. Stopping first keeps two threads from rendering at once.
        const float* inputs[2] = { nullptr, nullptr };
        c.RenderBlock (inputs, 0, nullptr, 0, 0, 48000);
        NJClient::LocalMirrorInfo mirror;
        ASSERT_TRUE (c.GetLocalChannelMirror (0, &mirror));
        EXPECT_TRUE (mirror.active);
        // The source combines the stereo flag with the input number, here 0; the engine command
        // test does the same with input 2.
        EXPECT_EQ (mirror.source, NJClient::kSourceStereo | 0);
        EXPECT_EQ (mirror.bitrate, 256);
        EXPECT_EQ (mirror.broadcast, transmit);
    }
}

TEST (RunThreadDispatch, ListenModeEndsOnFailureOrLoss)
{
    struct Case
    {
        int status;
        ListenPhase phase;
    } cases[] = { { -1, ListenPhase::Failed }, { -2, ListenPhase::Failed }, { -3, ListenPhase::Ended } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        Dispatch d;
        // Gives the run thread another status to leave, so that even -3 counts as a change.
        d.thread.handleStatusChange (1);
        d.events();
        d.processor->listenMode = true;
        // The engine's metronome is silent while listening. The saved 0.3 must be back in the
        // engine once listening ends.
        d.processor->savedMetronomeVolume = 0.3f;
        d.client().m_metro_volume = 0.0f;

        d.thread.handleStatusChange (c.status);

        const auto events = d.events();
        // The order is part of the check: the status comes first, then the end of listening with
        // its phase.
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].kind(), EventKind::Status);
        EXPECT_EQ (events[1], Event (Event::ListenState { c.phase, {}, 0, {} }));
        EXPECT_FALSE (d.processor->listenMode.load());
        EXPECT_FLOAT_EQ (d.client().m_metro_volume.load(), 0.3f);
        // Whichever of the three statuses ended the listening, the engine's public status finishes
        // at -3.
        EXPECT_EQ (d.client().m_public_status.load(), -3);
    }
}

TEST (RunThreadDispatch, TempoNoticesAfterTheGraceTime)
{
    Dispatch d;
    // The engine reports 120 BPM and 32 BPI until a server says otherwise.
    d.thread.handleStatusChange (0);
    d.events();
    // Older numbers are written in, so the engine's 120 and 32 look like a change from 100 and 16.
    d.processor->sessionInfo.bpm = 100.0f;
    d.processor->sessionInfo.bpi = 16;

    // One millisecond short of the grace time, counted from the session start above.
    fakeNowMs += NinjamRunThread::kTempoGraceMs - 1;
    d.thread.announceTempoChanges();
    EXPECT_TRUE (d.events().empty()) << "quiet within the grace time";
    EXPECT_TRUE (d.lines().empty());
    EXPECT_FLOAT_EQ (d.processor->sessionInfo.bpm.load(), 120.0f) << "numbers still follow";
    EXPECT_EQ (d.processor->sessionInfo.bpi.load(), 32);

    // Written in again, because the quiet turn has already replaced them with 120 and 32 and there
    // would be nothing left to announce.
    d.processor->sessionInfo.bpm = 100.0f;
    d.processor->sessionInfo.bpi = 16;
    // Now exactly kTempoGraceMs have passed, so the limit itself already counts as outside the
    // grace time.
    fakeNowMs += 1;
    // A locked sync cannot outlast a new room tempo, so this adds a third event and a third chat
    // line.
    d.processor->hostSyncState = HostSyncState::Locked;
    d.thread.announceTempoChanges();

    const auto events = d.events();
    // The sync notice sits between the two changes: it belongs to the BPM, which is handled before
    // the BPI.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0], Event (Event::BpmChanged { 100.0f, 120.0f }));
    EXPECT_EQ (events[1], hostSync (HostSyncState::Off, HostSyncReason::RoomTempoChanged));
    EXPECT_EQ (events[2], Event (Event::BpiChanged { 16, 32 }));
    EXPECT_EQ (d.processor->hostSyncState.load(), HostSyncState::Off);

    const auto lines = d.lines();
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[0].text, "[服务器] BPM 已从 100 变更为 120");
    EXPECT_EQ (lines[1].text, "[服务器] 房间 BPM 已变更，DAW 同步已自动关闭");
    EXPECT_EQ (lines[2].text, "[服务器] BPI 已从 16 变更为 32");
    for (const auto& line : lines)
    {
        EXPECT_EQ (line.kind, ChatLineKind::Notice);
        EXPECT_TRUE (line.user.empty());
        // Just the shape of the time is tested, two digits, a colon and two digits, because the
        // value depends on when the test runs.
        EXPECT_TRUE (std::regex_match (line.time, std::regex ("[0-2][0-9]:[0-5][0-9]"))) << line.time;
    }
}

TEST (RunThreadDispatch, TempoNoticeCases)
{
    struct Case
    {
        const char* what;
        float oldBpm;
        int oldBpi;
        HostSyncState sync;
        std::vector<EventKind> events;
        HostSyncState syncAfter;
    };
    // BPM is compared as a whole number: 120.7 and 120 both count as 120, where rounding would
    // give 121 and a notice. A change from zero is the first number known, not a change. A new BPM
    // leaves an armed sync armed, and a new BPI alone leaves the lock in place.
    const Case cases[] = {
        { "same integer BPM", 120.7f, 32, HostSyncState::Locked, {}, HostSyncState::Locked },
        { "first numbers of a session", 0.0f, 0, HostSyncState::Off, {}, HostSyncState::Off },
        { "BPM change while armed", 90.0f, 32, HostSyncState::Armed, { EventKind::BpmChanged }, HostSyncState::Armed },
        { "BPI only", 120.0f, 8, HostSyncState::Locked, { EventKind::BpiChanged }, HostSyncState::Locked },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Dispatch d; // no session started: no grace time
        d.processor->sessionInfo.bpm = c.oldBpm;
        d.processor->sessionInfo.bpi = c.oldBpi;
        d.processor->hostSyncState = c.sync;
        d.thread.announceTempoChanges();
        // Kinds are enough here; the contents of these events are checked in the test above.
        std::vector<EventKind> kinds;
        for (const auto& e : d.events())
            kinds.push_back (e.kind());
        EXPECT_EQ (kinds, c.events);
        // One chat line goes with each event, so the two counts must agree.
        EXPECT_EQ (d.lines().size(), c.events.size());
        EXPECT_EQ (d.processor->hostSyncState.load(), c.syncAfter);
    }
}

TEST (RunThreadDispatch, ChatMessagesBecomeChatLines)
{
    struct Case
    {
        // Pointers rather than strings, so that a row can pass null for a field.
        std::vector<const char*> parameters;
        std::vector<ChatLine> lines; // time checked apart
        bool topicEvent = false;
        std::string topic {};
    };
    using K = ChatLineKind;
    // An action needs text after "/me", and extra spaces before it are dropped. Join and part
    // lines show the name up to the "@", or the whole string when nothing stands before it. A
    // message without sender or text gives no line, while a topic also accepts nulls. A topic
    // without its text field still posts the event, but no line. Verbs must match in upper case.
    const Case cases[] = {
        { { "MSG", "alice", "hello 你好" }, { { K::Message, "alice", "hello 你好", {} } } },
        { { "MSG", "alice", "/me waves" }, { { K::Action, "alice", "waves", {} } } },
        { { "MSG", "alice", "/me    waves" }, { { K::Action, "alice", "waves", {} } } },
        { { "MSG", "alice", "/me" }, { { K::Message, "alice", "/me", {} } } },
        { { "MSG", "alice", "" }, {} },
        { { "MSG", nullptr, "orphan" }, {} },
        { { "MSG", "alice" }, {} },
        { { "PRIVMSG", "bob", "psst" }, { { K::PrivateMessage, "bob", "psst", {} } } },
        { { "PRIVMSG", "bob", "" }, {} },
        { { "JOIN", "bob@10.0.0.x" }, { { K::Join, "bob@10.0.0.x", "bob 加入了房间", {} } } },
        { { "PART", "bob@10.0.0.x" }, { { K::Part, "bob@10.0.0.x", "bob 离开了房间", {} } } },
        { { "JOIN", "@odd" }, { { K::Join, "@odd", "@odd 加入了房间", {} } } },
        { { "JOIN", "" }, {} },
        { { "TOPIC", "alice", "funk" }, { { K::Topic, "alice", "alice 将房间主题设为：funk", {} } }, true, "funk" },
        { { "TOPIC", "alice", "" }, { { K::Topic, "alice", "alice 清除了房间主题。", {} } }, true, "" },
        { { "TOPIC", "", "funk" }, { { K::Topic, "", "房间主题：funk", {} } }, true, "funk" },
        { { "TOPIC", nullptr, nullptr }, { { K::Topic, "", "当前未设置主题。", {} } }, true, "" },
        { { "TOPIC", "alice" }, {}, true, "" },
        { { "msg", "alice", "lower-case verb" }, {} },
        { { "SESSION", "x", "y" }, {} },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        // The list is tested for emptiness first, because the last row has no element 0 to read.
        SCOPED_TRACE (c.parameters.empty() || c.parameters[0] == nullptr ? "(none)" : c.parameters[0]);
        Dispatch d;
        d.chat (c.parameters);
        auto lines = d.lines();
        for (auto& line : lines)
        {
            EXPECT_TRUE (std::regex_match (line.time, std::regex ("[0-2][0-9]:[0-5][0-9]"))) << line.time;
            // Cleared after its format has been checked, so that whole lines can be compared with
            // a table that knows no time.
            line.time.clear();
        }
        EXPECT_EQ (lines, c.lines);
        const auto events = d.events();
        // A topic message posts an event besides its chat line; the other verbs must leave the
        // event queue empty.
        if (c.topicEvent)
        {
            ASSERT_EQ (events.size(), 1u);
            EXPECT_EQ (events[0], Event (Event::Topic { c.topic }));
        }
        else
        {
            EXPECT_TRUE (events.empty());
        }
    }
}

TEST (RunThreadDispatch, EngineCommandsUnderTheClientLock)
{
    Dispatch d;
    NJClient& c = d.client();

    d.command (Command::SetEncoderFormat { NJClient::kCodecFlac });
    EXPECT_EQ (c.m_upload_codec.load(), NJClient::kCodecFlac);
    // Neither 0 nor the other code is accepted, so the FLAC choice made before has to remain.
    d.command (Command::SetEncoderFormat { 0 });
    d.command (Command::SetEncoderFormat { makeFourCC ('M', 'P', '3', ' ') });
    EXPECT_EQ (c.m_upload_codec.load(), NJClient::kCodecFlac) << "other codes leave the codec";

    // Non-zero beforehand, so that the command's reset to 0 can be seen.
    c.m_output_pair_mode = 1;
    c.m_output_count = 16;
    d.command (Command::ClearClientMode { 2 });
    EXPECT_EQ (c.m_output_pair_mode.load(), 0);
    EXPECT_EQ (c.m_output_count.load(), 0);

    // The two commands show how the set flags work. This one gives bitrate 96, transmit on and
    // stereo input 2. The next sets just the bitrate, so the mirror below has 128 but still
    // transmits from stereo input 2.
    d.command (Command::SetLocalChannelInfo { 1, "吉他", true, 96, true, true, true, 2 | NJClient::kSourceStereo });
    d.command (Command::SetLocalChannelInfo { 1, "", true, 128, false, false, false, 0 }); // keeps the name
    // Volume, pan and mute have their flags set; solo does not and stays off.
    d.command (Command::SetLocalChannelMonitoring { 1, true, 0.5f, true, -0.25f, true, true, false, false });
    float volume = 0, pan = 0;
    // Both start opposite to the expected result, so the checks fail if the query does not write
    // them.
    bool mute = false, solo = true;
    ASSERT_EQ (c.GetLocalChannelMonitoring (1, &volume, &pan, &mute, &solo), 0);
    EXPECT_FLOAT_EQ (volume, 0.5f);
    EXPECT_FLOAT_EQ (pan, -0.25f);
    EXPECT_TRUE (mute);
    EXPECT_FALSE (solo);

    const float* inputs[2] = { nullptr, nullptr };
    // The mirror is the audio side's copy, so a block has to take the queued updates before it is
    // read.
    c.RenderBlock (inputs, 0, nullptr, 0, 0, 48000);
    NJClient::LocalMirrorInfo mirror;
    ASSERT_TRUE (c.GetLocalChannelMirror (1, &mirror));
    EXPECT_EQ (mirror.bitrate, 128);
    EXPECT_TRUE (mirror.broadcast);
    EXPECT_EQ (mirror.source, 2 | NJClient::kSourceStereo);

    // Nothing happens to a listener that is not listening.
    d.command (Command::LeaveListen {});
    EXPECT_TRUE (d.events().empty());
}

TEST (RunThreadDispatch, EverySessionEndReArmsTheBufferDelayReport)
{
    // The user's Disconnect ends the session in the handler; a lost connection in the status
    // change. Either way the next session may report its delay again.
    for (const bool byUser : { true, false })
    {
        SCOPED_TRACE (byUser ? "disconnected by the user" : "connection lost");
        Dispatch d;
        // Opens a session, so that each of the two ways out has one to end.
        d.thread.handleStatusChange (0);
        // The fact is kept twice, in the engine's delay state and in the processor's flag. Both
        // must be cleared, or the next session's report would be held back.
        d.client().SetBufferDelayReported();
        d.processor->bufferDelaySent = true;

        if (byUser)
            d.command (Command::Disconnect {});
        else
            d.thread.handleStatusChange (-3);

        EXPECT_EQ (d.client().GetBufferDelayState(), 0);
        EXPECT_FALSE (d.processor->bufferDelaySent.load());
        // Both ways leave the same remembered status, so a later connection is seen as a change
        // again.
        EXPECT_EQ (d.thread.getLastStatus(), -3);
    }
}

TEST (RunThreadDispatch, DisconnectClearsTheSessionState)
{
    Dispatch d;
    d.thread.handleStatusChange (0);
    // Each number is set to something other than zero, so one that is forgotten on disconnect
    // shows up.
    d.processor->sessionInfo.bpm = 120.0f;
    d.processor->sessionInfo.bpi = 16;
    d.processor->sessionInfo.beat = 3;
    d.processor->sessionInfo.intervalCount = 7;
    d.processor->sessionInfo.intervalPosition = 1000;
    d.processor->sessionInfo.intervalLength = 96000;
    {
        // The snapshot is shared with the editor and guarded by this mutex. The scope ends before
        // the command, which empties the same list, because one thread cannot lock a std::mutex
        // twice.
        const std::lock_guard<std::mutex> lock (d.processor->userSnapshotMutex);
        d.processor->userSnapshot.resize (2);
        d.processor->userCount = 2;
    }

    d.command (Command::Disconnect {});

    EXPECT_EQ (d.client().m_public_status.load(), -3);
    EXPECT_EQ (d.processor->userCount.load(), 0);
    EXPECT_TRUE (d.processor->userSnapshot.empty());
    const SessionInfo& info = d.processor->sessionInfo;
    EXPECT_EQ (info.bpm.load(), 0.0f);
    for (int value : { info.bpi.load(), info.beat.load(), info.intervalCount.load(), info.intervalPosition.load(), info.intervalLength.load() })
        EXPECT_EQ (value, 0);
}

TEST (RunThreadDispatch, TermsPromptAnswers)
{
    Dispatch d;
    auto& prompt = d.processor->licensePrompt;
    // Asks as the engine does, holding the client lock on entry. A result of 1 means accepted and
    // 0 refused. The call blocks until there is an answer, a shutdown or a timeout.
    auto ask = [&] {
        const juce::ScopedLock lock (d.processor->clientLock); // the engine asks from its run step
        return NinjamRunThread::onServerLicense (d.processor.get(), "Be kind.");
    };

    // A listener accepts without asking.
    d.processor->listenMode = true;
    // The answer comes at once, and the prompt below shows no trace of a question.
    EXPECT_EQ (ask(), 1);
    {
        const std::lock_guard<std::mutex> lock (prompt.mutex);
        EXPECT_FALSE (prompt.pending);
        EXPECT_TRUE (prompt.text.empty());
    }
    d.processor->listenMode = false;

    // Nobody answers: refused once the time is up.
    prompt.timeoutMs = 50;
    EXPECT_EQ (ask(), 0);
    {
        const std::lock_guard<std::mutex> lock (prompt.mutex);
        EXPECT_FALSE (prompt.pending);
        // Running out of time leaves the same -1 that a refusal by the user sets. The text stays
        // in place, but the prompt is no longer pending.
        EXPECT_EQ (prompt.answer, -1);
        EXPECT_EQ (prompt.text, "Be kind.");
    }

    // The editor answers while the run thread waits without the client lock.
    prompt.timeoutMs = 20000;
    // The long limit set above means that the answer, not the time, ends the wait.
    for (const int answer : { 1, -1 })
    {
        SCOPED_TRACE (answer);
        // A second thread is needed because ask() blocks this one. It waits until the question is
        // pending, so that its answer belongs to this question.
        std::thread editor ([&] {
            for (;;)
            {
                {
                    // The inner scope releases the mutex before the sleep, which lets the asking
                    // thread get in to mark the prompt as pending.
                    const std::lock_guard<std::mutex> lock (prompt.mutex);
                    if (prompt.pending)
                        break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            // If the waiting side kept the client lock, the editor would be stuck here until the
            // prompt timed out, and its acceptance would come too late.
            const juce::ScopedLock lock (d.processor->clientLock); // free while the user reads
            prompt.setAnswer (answer);
        });
        EXPECT_EQ (ask(), answer > 0 ? 1 : 0);
        editor.join();
    }

    // A shutdown that comes before the wait begins still refuses at once.
    prompt.refuseForShutdown();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ (ask(), 0);
    // The limit is still 20 seconds, so a return within 10 shows that the shutdown ended the wait
    // and not the timeout.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (10));
    {
        const std::lock_guard<std::mutex> lock (prompt.mutex);
        EXPECT_FALSE (prompt.pending);
    }
    // Without this the shutdown refusal would stay in force. Afterwards a question waits again and
    // is refused by the short timeout.
    prompt.clearShutdown();
    prompt.timeoutMs = 20;
    EXPECT_EQ (ask(), 0);
}

// Local channel 0 follows its four host parameters, whatever sets them: all four at the session
// start, a change on the next turn. Without a channel 0 (offline before any session, or
// listening) none is made.
TEST (RunThreadDispatch, LocalChannelZeroFollowsItsParameters)
{
    Dispatch d;
    NJClient& c = d.client();
    // Set while there is no channel 0. The values have to wait in the parameters until a session
    // start applies them.
    d.setParameter ("localVol_0", 0.5f);
    d.setParameter ("localPan_0", -0.5f);
    d.setParameter ("localMute_0", 1.0f);
    d.setParameter ("localSolo_0", 1.0f);
    d.thread.applyLocalMonitoring();
    EXPECT_FALSE (d.hasLocalChannel (0)) << "nothing to follow yet";

    // Compares channel 0 in two places, the engine's list and then the audio side's mirror. The
    // outputs start at values that cannot match (-1, -9 and the opposite flags), so an unwritten
    // one fails. The small tolerance allows for the trip through the normalised range.
    auto expectMonitoring = [&] (float volume, float pan, bool mute, bool solo) {
        float v = -1.0f, p = -9.0f;
        bool m = ! mute, s = ! solo;
        ASSERT_EQ (c.GetLocalChannelMonitoring (0, &v, &p, &m, &s), 0);
        EXPECT_NEAR (v, volume, 1e-6);
        EXPECT_NEAR (p, pan, 1e-6);
        EXPECT_EQ (m, mute);
        EXPECT_EQ (s, solo);
        // And the audio side, which the player hears.
        d.audioBlock();
        NJClient::LocalMirrorInfo mirror;
        ASSERT_TRUE (c.GetLocalChannelMirror (0, &mirror));
        EXPECT_NEAR (mirror.volume, volume, 1e-6);
        EXPECT_NEAR (mirror.pan, pan, 1e-6);
        EXPECT_EQ (mirror.mute, mute);
        EXPECT_EQ (mirror.solo, solo);
    };

    d.thread.handleStatusChange (0);
    {
        // The braces end the trace message here, so it does not label failures of the later steps.
        SCOPED_TRACE ("session start");
        expectMonitoring (0.5f, -0.5f, true, true);
    }

    // Two of the four change; pan and solo must come through unchanged at -0.5 and on.
    d.setParameter ("localVol_0", 1.5f);
    d.setParameter ("localMute_0", 0.0f);
    d.thread.applyLocalMonitoring();
    {
        SCOPED_TRACE ("a later turn");
        expectMonitoring (1.5f, -0.5f, false, true);
    }

    // Now the other two change, so between them the steps move each parameter once after the
    // session start.
    d.setParameter ("localSolo_0", 0.0f);
    d.setParameter ("localPan_0", 0.25f);
    d.thread.applyLocalMonitoring();
    {
        SCOPED_TRACE ("solo and pan");
        expectMonitoring (1.5f, 0.25f, false, false);
    }

    // A listener deletes channel 0; a moved fader does not bring it back.
    d.command (Command::ConnectListen { "127.0.0.1", 1 });
    // Lets the audio side take the removal, so the ring has room and nothing else stands in the
    // way of a new channel 0.
    d.audioBlock();
    d.setParameter ("localVol_0", 0.25f);
    d.thread.applyLocalMonitoring();
    EXPECT_FALSE (d.hasLocalChannel (0));
}

// A removal the engine refuses (its update ring to the audio side is full) leaves the channel
// listed and sending: it is retried on later turns until it goes through. A channel set up again
// meanwhile stays.
TEST (RunThreadDispatch, RefusedChannelRemovalsAreRetried)
{
    struct Case
    {
        const char* what;
        bool listen;
        std::vector<int> removed;
    };
    // A session start removes the extra channels but keeps 0, while a listener sends nothing and
    // gives up 0 as well. The lists are compared in order, so they follow the order in which the
    // removals are queued.
    const Case cases[] = {
        { "session start", false, { 3, 2, 1, 4 } },
        { "listening", true, { 4, 3, 2, 1, 0 } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Dispatch d;
        NJClient& c = d.client();
        for (int ch = 0; ch <= 4; ++ch)
            c.SetLocalChannelInfo (ch, "ch", true, ch, false, 0, true, true);
        // Hands the five channels to the audio side before the ring is filled; otherwise it would
        // have nothing to keep sending.
        d.audioBlock();
        // From here on the engine has no room for another update, so the removals asked for next
        // are refused.
        d.fillLocalUpdateRing();

        if (k.listen)
            d.command (Command::ConnectListen { "127.0.0.1", 1 });
        else
            d.thread.handleStatusChange (0);

        EXPECT_EQ (d.thread.getPendingRemovals(), k.removed);
        for (const int ch : k.removed)
            EXPECT_TRUE (d.hasLocalChannel (ch)) << ch << " is still listed";
        // No audio block has run since, so this retry is refused too, and it must neither lose nor
        // repeat an entry.
        d.thread.retryLocalChannelRemovals();
        EXPECT_EQ (d.thread.getPendingRemovals(), k.removed) << "the ring is still full";

        // The user sets channel 2 up again before the audio side has made room.
        d.command (Command::SetLocalChannelInfo { 2, "again", false, 0, false, false, false, 0 });

        // Two blocks are needed. This one empties the ring so that the retry can queue the
        // removals; the one after the retry lets the audio side carry them out.
        d.audioBlock();
        d.thread.retryLocalChannelRemovals();
        EXPECT_TRUE (d.thread.getPendingRemovals().empty());
        d.audioBlock();
        for (const int ch : k.removed)
        {
            SCOPED_TRACE (ch);
            NJClient::LocalMirrorInfo mirror;
            ASSERT_TRUE (c.GetLocalChannelMirror (ch, &mirror));
            // Channel 2 was set up again while its removal was waiting, so that removal is dropped
            // and the channel stays on both sides.
            EXPECT_EQ (d.hasLocalChannel (ch), ch == 2);
            EXPECT_EQ (mirror.active, ch == 2) << "the audio side monitors and sends only what is listed";
        }
    }
}

// The meters of the remote channels in the user snapshot follow the engine's peaks every turn,
// between roster changes too.
TEST (RunThreadDispatch, RemoteChannelMetersFollowTheEngine)
{
    Dispatch d;
    NJClient& c = d.client();
    // Alice's channels have the engine indices 0 and 2. The gap makes an index differ from a
    // position in the snapshot, where "keys" comes second.
    NJClientTestAccess::userInfo (c, true, 0, "alice", "gtr");
    NJClientTestAccess::userInfo (c, true, 2, "alice", "keys");
    NJClientTestAccess::userInfo (c, true, 0, "carl", "bass");
    d.audioBlock();
    // Builds the snapshot once. The meter updates below must work on it without another call to
    // this.
    d.thread.publishUsers();
    const int alice = NJClientTestAccess::slotOf (c, "alice");
    const int carl = NJClientTestAccess::slotOf (c, "carl");
    ASSERT_GE (alice, 0);
    ASSERT_GE (carl, 0);

    // Flattens the snapshot into one list, user by user and channel by channel, under the mutex
    // that guards it. Here that gives alice's two channels, then carl's one.
    auto peaks = [&] {
        std::vector<std::pair<float, float>> out;
        const std::lock_guard<std::mutex> lock (d.processor->userSnapshotMutex);
        for (const auto& user : d.processor->userSnapshot)
            for (const auto& channel : user.channels)
                out.emplace_back (channel.peakLeft, channel.peakRight);
        return out;
    };
    // Takes the engine's slot and channel index, so "keys" is channel 2 here but the second pair
    // in peaks().
    auto setPeaks = [&] (int slot, int channel, float left, float right) {
        NJClientTestAccess::peerChannelMut (c, slot, channel).peakLeft = left;
        NJClientTestAccess::peerChannelMut (c, slot, channel).peakRight = right;
    };
    using Peaks = std::vector<std::pair<float, float>>;

    setPeaks (alice, 0, 0.25f, 0.5f);
    setPeaks (alice, 2, 0.75f, 0.125f);
    setPeaks (carl, 0, 1.5f, 0.0f);
    d.thread.updateRemoteLevels();
    EXPECT_EQ (peaks(), (Peaks { { 0.25f, 0.5f }, { 0.75f, 0.125f }, { 1.5f, 0.0f } }));

    // Alice's channel 0 is left alone and keeps its values, while a peak that falls to zero must
    // reach the snapshot as well.
    setPeaks (alice, 2, 0.0f, 0.0f);
    setPeaks (carl, 0, 0.5f, 0.5f);
    d.thread.updateRemoteLevels();
    EXPECT_EQ (peaks(), (Peaks { { 0.25f, 0.5f }, { 0.0f, 0.0f }, { 0.5f, 0.5f } }));
}

// A finished delay measurement is reported once (state 3); one that cannot be a delay is
// discarded, so the engine measures again; anything else is left as it is.
TEST (RunThreadDispatch, BufferDelayReportedOnceOrMeasuredAgain)
{
    struct Case
    {
        const char* what;
        int state;
        int64_t start, end;
        bool alreadySent;
        int stateAfter;
        int64_t startAfter, endAfter;
        bool sentAfter;
    };
    // A usable measurement has both times set and its end after its start: 1000 to 1250 gives 250
    // ms and moves state 2 to 3. Equal times do not count, and a rejected measurement goes back to
    // state 0 with both times cleared. When the flag says it was already sent, state 2 stays as it
    // is.
    const Case cases[] = {
        { "finished", 2, 1000, 1250, false, 3, 1000, 1250, true },
        { "no start", 2, 0, 1250, false, 0, 0, 0, false },
        { "no end", 2, 1000, 0, false, 0, 0, 0, false },
        { "end before start", 2, 1300, 1250, false, 0, 0, 0, false },
        { "no time between", 2, 1250, 1250, false, 0, 0, 0, false },
        { "still measuring", 1, 1000, 0, false, 1, 1000, 0, false },
        { "already reported this session", 2, 1000, 1250, true, 2, 1000, 1250, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Dispatch d;
        NJClient& c = d.client();
        NJClientTestAccess::setBufferDelay (c, k.state, k.start, k.end);
        // The flag belongs to the processor and the measurement to the engine, so a case has to
        // set up both.
        d.processor->bufferDelaySent = k.alreadySent;
        d.thread.reportBufferDelay();
        EXPECT_EQ (c.GetBufferDelayState(), k.stateAfter);
        EXPECT_EQ (c.GetBufferDelayStartMs(), k.startAfter);
        EXPECT_EQ (c.GetBufferDelayEndMs(), k.endAfter);
        EXPECT_EQ (d.processor->bufferDelaySent.load(), k.sentAfter);
    }
}

// While connected the local channels' and the master meters come from the engine; a listener
// keeps the local meters the audio block measures; offline nothing is taken.
TEST (RunThreadDispatch, SessionInfoTakesTheEnginesPeaksWhileConnected)
{
    struct Case
    {
        const char* what;
        bool connected, listening;
    };
    for (const Case k : { Case { "offline", false, false }, Case { "connected", true, false }, Case { "listening", true, true } })
    {
        SCOPED_TRACE (k.what);
        Dispatch d;
        NJClient& c = d.client();
        for (int ch = 0; ch < 4; ++ch)
            c.SetLocalChannelInfo (ch, "ch", true, ch, false, 0, false, false);
        // Lets the channels reach the audio side before peaks are written for them.
        d.audioBlock();
        // Left is twice right and both grow with the channel: channel 0 gets 0.125 and 0.0625,
        // channel 3 gets 0.5 and 0.25. A swapped side or a wrong channel therefore shows up.
        for (int ch = 0; ch < 4; ++ch)
            NJClientTestAccess::setLocalPeaks (c, ch, 0.125f * (float) (ch + 1), 0.0625f * (float) (ch + 1));
        NJClientTestAccess::setMasterPeaks (c, 0.75, 0.5);
        // An attached connection is what makes the engine count as connected here; no server is
        // involved.
        if (k.connected)
            NJClientTestAccess::attachConnection (c, new testsupport::FakeConnection());
        d.processor->listenMode = k.listening;

        SessionInfo& info = d.processor->sessionInfo;
        // Higher than the peaks used here and not zero, so a meter that was left alone can be told
        // from one that was set to silence.
        constexpr float untouched = 9.0f;
        for (int ch = 0; ch < 4; ++ch)
        {
            info.localChannelPeakLeft[ch] = untouched;
            info.localChannelPeakRight[ch] = untouched;
        }
        for (auto* peak : { &info.localPeakLeft, &info.localPeakRight, &info.masterPeakLeft, &info.masterPeakRight })
            *peak = untouched;

        d.thread.publishSessionInfo();

        // Of the three cases, just the connected one that is not listening takes the local peaks
        // from the engine.
        const bool local = k.connected && ! k.listening;
        for (int ch = 0; ch < 4; ++ch)
        {
            EXPECT_FLOAT_EQ (info.localChannelPeakLeft[ch], local ? 0.125f * (float) (ch + 1) : untouched) << ch;
            EXPECT_FLOAT_EQ (info.localChannelPeakRight[ch], local ? 0.0625f * (float) (ch + 1) : untouched) << ch;
        }
        // The single local meter follows channel 0, not the loudest channel: channel 3 has 0.5,
        // yet 0.125 is expected.
        EXPECT_FLOAT_EQ (info.localPeakLeft, local ? 0.125f : untouched);
        EXPECT_FLOAT_EQ (info.localPeakRight, local ? 0.0625f : untouched);
        // The master meter is taken for a listener too.
        EXPECT_FLOAT_EQ (info.masterPeakLeft, k.connected ? 0.75f : untouched);
        EXPECT_FLOAT_EQ (info.masterPeakRight, k.connected ? 0.5f : untouched);
    }
}

// Volumes, mutes and subscriptions set from the mixer, OSC or the MIDI mapper reach the user
// snapshot on the same turn, without a roster rebuild; commands for a user who is gone do not.
TEST (RunThreadDispatch, RemoteStateChangesReachTheSnapshotWithoutARebuild)
{
    Dispatch d;
    NJClient& c = d.client();
    NJClientTestAccess::userInfo (c, true, 0, "alice", "gtr");
    NJClientTestAccess::userInfo (c, true, 1, "alice", "keys");
    d.audioBlock();
    d.thread.publishUsers();
    // The first publish announces the new roster; that event is dropped so that the last check
    // sees later ones only.
    d.events();

    // The command names both the slot and the user. Its set flags choose which fields apply, so
    // here volume and mute change and the rest stays.
    Command::SetRemoteUserState user;
    user.user = 0;
    user.userName = "alice";
    user.setVolume = true;
    user.volume = 0.5f;
    user.setMute = true;
    user.mute = true;
    d.command (Command (user));
    Command::SetRemoteChannelState channel;
    channel.user = 0;
    channel.userName = "alice";
    channel.channel = 1;
    channel.setPan = true;
    channel.pan = -0.75f;
    channel.setSolo = true;
    channel.solo = true;
    d.command (Command (channel));
    // A copy that still points at slot 0, where alice sits, but names someone else. The mismatch
    // must stop it; otherwise her volume would become 2.0 instead of 0.5.
    Command::SetRemoteUserState stranger = user;
    stranger.userName = "bob";
    stranger.volume = 2.0f;
    d.command (Command (stranger));
    // Runs a normal turn after the commands, to show that it neither undoes the changes nor
    // announces a new roster.
    d.thread.publishUsers();

    {
        const std::lock_guard<std::mutex> lock (d.processor->userSnapshotMutex);
        ASSERT_EQ (d.processor->userSnapshot.size(), 1u);
        const auto& alice = d.processor->userSnapshot[0];
        EXPECT_FLOAT_EQ (alice.volume, 0.5f);
        EXPECT_TRUE (alice.muted);
        ASSERT_EQ (alice.channels.size(), 2u);
        EXPECT_FLOAT_EQ (alice.channels[1].pan, -0.75f);
        EXPECT_TRUE (alice.channels[1].soloed);
        // The command was meant for channel 1, so its neighbour must not be soloed with it.
        EXPECT_FALSE (alice.channels[0].soloed);
    }
    // as() gives null when the event is of another kind, so other events may be present without
    // failing the test.
    for (const auto& event : d.events())
        EXPECT_EQ (event.as<Event::UsersChanged>(), nullptr) << "the roster did not change";
}
