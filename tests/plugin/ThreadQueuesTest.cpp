// The processor's rings and their records. Nothing here needs JUCE, so this file also builds
// on its own against the plugin/ and discovery/ headers (e.g. under ThreadSanitizer).
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "ThreadQueues.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The lengths used in these tests, 40 and up, are too long for the in-object storage of the common
// std::string implementations, so such text owns a heap buffer.
std::string longText (size_t n, char c) { return std::string (n, c); }

// The makers depend on nothing but i, so a consumer can rebuild the expected record from its
// position alone.
Command chat (size_t i) { return Command::SendChat { "MSG", {}, "line " + std::to_string (i) }; }
Event status (size_t i) { return Event::Status { int32_t (i), "状态 " + std::to_string (i) }; }
ChatLine notice (size_t i) { return ChatLine { ChatLineKind::Notice, {}, "[服务器] " + std::to_string (i), "12:34" }; }
// The pair repeats after six records: i = 1 and i = 7 both give state 1 and reason 1. A shift by
// six places would therefore not show in a comparison.
HostSyncNotice syncNotice (size_t i) { return { HostSyncState (i % 3), HostSyncReason (i % 6) }; }

// Needs an empty ring, because the first record popped must be number 0. With records = 255 it
// pushes 0 to 254, pops 0, pushes 255 and then pops 1 to 255. The refused record is number 355, so
// if a failed push left something behind, it would show up as a mismatch.
template <typename Ring, typename Make>
void expectCapacity (Ring& ring, size_t records, Make make)
{
    using Record = decltype (make (0));
    // A failed ASSERT returns from this helper but not from the test that called it, so the rings
    // after this one are still checked.
    for (size_t i = 0; i < records; ++i)
        ASSERT_TRUE (ring.push (make (i))) << i;
    EXPECT_FALSE (ring.push (make (records + 100)));

    Record r;
    ASSERT_TRUE (ring.pop (r));
    EXPECT_EQ (r, make (0));
    // One pop makes room for exactly one push, which is why the next push is refused again.
    EXPECT_TRUE (ring.push (make (records)));
    EXPECT_FALSE (ring.push (make (records + 100)));

    for (size_t i = 1; i <= records; ++i)
    {
        ASSERT_TRUE (ring.pop (r));
        EXPECT_EQ (r, make (i)) << i;
    }
    EXPECT_FALSE (ring.pop (r));
}
} // namespace

TEST (ThreadQueues, EachRingHoldsOneFewerRecordThanItsSlots)
{
    // Fresh rings, since expectCapacity counts from empty. The numbers passed below are usable
    // capacities, one less than the slot counts.
    auto commands = std::make_unique<CommandQueue>();
    auto events = std::make_unique<EventQueue>();
    auto messages = std::make_unique<MessageQueue>();
    auto notices = std::make_unique<HostSyncNoticeQueue>();
    expectCapacity (*commands, 255, chat);
    expectCapacity (*events, 255, status);
    expectCapacity (*messages, 127, notice);
    expectCapacity (*notices, 15, syncNotice);
}

// One record of every kind, with every field away from its default.
static std::vector<Command> commandOfEachKind()
{
    // The list follows the numeric order of the command kinds, because the wrap test expects entry
    // k to report kind k. A new kind belongs at its own position, not simply at the end.
    const std::string big = longText (300, 'h');
    return {
        Command::Connect { "jam.example.org:2049", "小明", big },
        Command::Disconnect {},
        Command::SetLocalChannelInfo { 3, "吉他", true, 128, true, true, true, 1025 },
        Command::SetLocalChannelMonitoring { 2, true, 0.25f, true, -0.5f, true, true, true, true },
        Command::SetRemoteUserState { 7, "alice@10.0.0.1", true, 1.5f, true, 0.75f, true, true },
        Command::SetRemoteChannelState { 4, "鼓手", 9, true, true, true, 0.5f, true, -1.0f, true, true, true, true, true, 6 },
        Command::RequestServerList { "http://list.example.org/servers.json" },
        Command::SendChat { "PRIVMSG", "bob", big },
        Command::SetEncoderFormat { 0x464c4143u },
        Command::ClearClientMode { 2 },
        Command::ArmHostSync {},
        Command::CancelHostSync {},
        Command::StopHostSync {},
        Command::ConnectListen { "jam.example.org", 2050 },
        Command::LeaveListen {},
    };
}

// Ordered by kind value like the commands. The server list holds one filled entry and one with
// empty texts and zero counts, so both shapes pass through the ring.
static std::vector<Event> eventOfEachKind()
{
    ServerListResult rooms;
    rooms.entries.push_back ({ "Room", "jam.example.org", 2049, 3, 8, "a, b, c", "funk", 120, 16, false });
    rooms.entries.push_back ({ "Lobby", "lobby.example.org", 2051, 0, 0, {}, {}, 0, 0, true });
    return {
        Event::Empty {},
        Event::Status { -2, "账号或密码错误" },
        Event::UsersChanged {},
        Event::Topic { longText (200, 't') },
        Event::ServerList { rooms },
        Event::BpmChanged { 120.0f, 98.5f },
        Event::BpiChanged { 16, 32 },
        Event::HostSync { HostSyncState::Off, HostSyncReason::TransportJumped },
        Event::ListenState { ListenPhase::Listening, "jam.example.org", 2049, "jam.example.org" },
    };
}

TEST (ThreadQueues, RecordsOfChangingKindsWrapThroughTheSameSlots)
{
    const auto commandSamples = commandOfEachKind();
    const auto eventSamples = eventOfEachKind();
    // The loop below indexes with a literal 15, so a longer or shorter list has to stop the test
    // here. Adding a command kind means changing both places.
    ASSERT_EQ (commandSamples.size(), 15u);
    // Ties each sample to its kind value, so a kind that was left out or put in the wrong place is
    // noticed before the ring is used.
    for (size_t k = 0; k < commandSamples.size(); ++k)
        EXPECT_EQ (size_t (commandSamples[k].kind()), k);
    for (size_t k = 0; k < eventSamples.size(); ++k)
        EXPECT_EQ (size_t (eventSamples[k].kind()), k);

    auto commands = std::make_unique<CommandQueue>();
    auto events = std::make_unique<EventQueue>();
    Command c;
    Event e;
    // Two records in flight, so each slot sees many kinds come and go.
    for (size_t i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE (commands->push (commandSamples[i % 15]));
        // 7 and 15 have no common factor, so this index also visits all the samples, but in
        // another order: i = 0 gives 3, i = 1 gives 10, i = 2 gives 2. The neighbours in the ring
        // are therefore usually of different kinds.
        ASSERT_TRUE (commands->push (commandSamples[(i * 7 + 3) % 15]));
        ASSERT_TRUE (commands->pop (c));
        ASSERT_EQ (c, commandSamples[i % 15]) << i;
        ASSERT_TRUE (commands->pop (c));
        ASSERT_EQ (c, commandSamples[(i * 7 + 3) % 15]) << i;

        ASSERT_TRUE (events->push (eventSamples[i % 9]));
        ASSERT_TRUE (events->pop (e));
        ASSERT_EQ (e, eventSamples[i % 9]) << i;
    }
    EXPECT_TRUE (commands->isEmpty());
    EXPECT_TRUE (events->isEmpty());

    // The wrapped indices still make a full ring of 255.
    size_t pushed = 0;
    // The 2000 commands above went round the 256 slots more than seven times. The loop ends at the
    // first refused push, so the count covers accepted records.
    while (commands->push (Command::LeaveListen {}))
        ++pushed;
    EXPECT_EQ (pushed, 255u);
}

TEST (ThreadQueues, TextKeepsEveryByte)
{
    // Multi-byte text, an embedded NUL, bytes that are not valid UTF-8 and a long string each fail
    // in a different way if text is cut or converted. The explicit length of 10 keeps the bytes
    // after the NUL; the bare literal would end after "nul".
    const std::string samples[] = {
        "你好，世界",
        "🎸 riff → ok",
        std::string ("nul\0inside", 10),
        "\xff\xfe\x80 not utf-8",
        longText (5000, 'x'),
        "",
    };
    auto commands = std::make_unique<CommandQueue>();
    auto events = std::make_unique<EventQueue>();
    auto messages = std::make_unique<MessageQueue>();

    for (const auto& s : samples)
    {
        // The push results are not looked at here: a refused push would make one of the pops below
        // fail. Each pass empties the rings again, so the long sample does not pile up.
        commands->push (Command::SendChat { "MSG", s, s });
        commands->push (Command::SetRemoteChannelState { .user = 1, .userName = s, .channel = 0 });
        events->push (Event::Status { 0, s });
        events->push (Event::ListenState { ListenPhase::Connecting, s, 2049, s });
        // From the outside in, the braces are the event, its result, the entry list and one entry.
        // The sample ends up both as that entry's name and as the result's error text.
        events->push (Event::ServerList { { { { .name = s, .host = "h", .port = 1 } }, s } });
        messages->push (ChatLine { ChatLineKind::Message, s, s, s });

        Command c;
        ASSERT_TRUE (commands->pop (c));
        // as<T>() yields null when the record holds another kind, so it is asserted before the
        // pointer is used.
        ASSERT_NE (c.as<Command::SendChat>(), nullptr);
        EXPECT_EQ (c.as<Command::SendChat>()->target, s);
        EXPECT_EQ (c.as<Command::SendChat>()->text, s);
        ASSERT_TRUE (commands->pop (c));
        ASSERT_NE (c.as<Command::SetRemoteChannelState>(), nullptr);
        EXPECT_EQ (c.as<Command::SetRemoteChannelState>()->userName, s);

        Event e;
        ASSERT_TRUE (events->pop (e));
        ASSERT_EQ (e.kind(), EventKind::Status);
        EXPECT_EQ (e.as<Event::Status>()->text, s);
        ASSERT_TRUE (events->pop (e));
        ASSERT_EQ (e.kind(), EventKind::ListenState);
        EXPECT_EQ (e.as<Event::ListenState>()->host, s);
        EXPECT_EQ (e.as<Event::ListenState>()->text, s);
        ASSERT_TRUE (events->pop (e));
        ASSERT_EQ (e.kind(), EventKind::ServerList);
        EXPECT_EQ (e.as<Event::ServerList>()->result.error, s);
        // The size is asserted first because indexing an empty vector is undefined.
        ASSERT_EQ (e.as<Event::ServerList>()->result.entries.size(), 1u);
        EXPECT_EQ (e.as<Event::ServerList>()->result.entries[0].name, s);

        ChatLine line;
        ASSERT_TRUE (messages->pop (line));
        EXPECT_EQ (line, (ChatLine { ChatLineKind::Message, s, s, s }));
    }
}

// Producers hand temporaries over; the ring must move them, never copy, and the audio
// thread's notice must cost nothing.
TEST (ThreadQueues, HandingRecordsOverAllocatesNothing)
{
    if (! testsupport::AllocationCounter::available())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    auto commands = std::make_unique<CommandQueue>();
    auto events = std::make_unique<EventQueue>();
    auto messages = std::make_unique<MessageQueue>();
    auto notices = std::make_unique<HostSyncNoticeQueue>();

    // Whatever has to allocate is built before the counters start, so the counted block measures
    // the hand-over alone.
    Command connect = Command::Connect { longText (100, 'h'), longText (100, 'u'), longText (100, 'p') };
    ServerListResult failed;
    failed.error = longText (120, 'e');
    Event list = Event::ServerList { std::move (failed) };
    ServerListResult many;
    // Copying this list would cost at least 51 allocations, one for the entries and one for each
    // of the 50 long names, so a hidden copy cannot go unnoticed.
    many.entries.resize (50, ServerListEntry { .name = longText (40, 'n'), .host = "h", .port = 2049 });
    Event rooms = Event::ServerList { std::move (many) };
    ChatLine line { ChatLineKind::Message, longText (64, 'u'), longText (400, 't'), "09:05" };

    // The addresses are noted before the records are moved away. Moving a long string or a vector
    // passes its buffer on, so equal addresses at the consumer show that no copy was made.
    const char* const hostData = connect.as<Command::Connect>()->host.data();
    const char* const errorData = list.as<Event::ServerList>()->result.error.data();
    const ServerListEntry* const entriesData = rooms.as<Event::ServerList>()->result.entries.data();
    const char* const textData = line.text.data();

    // The receiving records live outside the counted block, so neither their construction nor
    // their destruction is counted.
    Command c;
    Event e1, e2;
    ChatLine l;
    HostSyncNotice n;
    size_t allocations = 0;
    long long lockCalls = 0;
    size_t drained = 0;
    {
        // No test macros inside this block, as they might allocate themselves. Results go into
        // plain variables and are checked once the counters are gone.
        testsupport::AllocationCounter counter;
        testsupport::LockCounter locks;
        commands->push (std::move (connect));
        commands->pop (c);
        events->push (std::move (list));
        events->push (std::move (rooms));
        events->pop (e1);
        // drain passes a mutable reference, so the callback can move the record out. One of the
        // two events was popped just before, which leaves one to drain.
        drained = events->drain ([&] (Event& e) { e2 = std::move (e); });
        messages->push (std::move (line));
        messages->pop (l);
        // 100 rounds take the 16-slot notice ring past its end six times, so wrapping is part of
        // what is counted.
        for (int i = 0; i < 100; ++i)
        {
            notices->push (HostSyncNotice { HostSyncState::Locked, HostSyncReason::Locked });
            notices->pop (n);
        }
        allocations = (size_t) counter.allocations();
        lockCalls = locks.calls();
    }
    EXPECT_EQ (allocations, 0u);
    if (testsupport::LockCounter::available())
        EXPECT_EQ (lockCalls, 0) << "the rings never wait for one another";
    EXPECT_EQ (drained, 1u);

    // The very buffers the producer filled arrive at the consumer.
    EXPECT_EQ (c.as<Command::Connect>()->host.data(), hostData);
    ASSERT_EQ (e1.kind(), EventKind::ServerList);
    // e1 was popped first, so it must be the failed list, and e2 the one with the 50 entries.
    EXPECT_EQ (e1.as<Event::ServerList>()->result.error.data(), errorData);
    EXPECT_EQ (e1.as<Event::ServerList>()->result.error, longText (120, 'e'));
    EXPECT_TRUE (e1.as<Event::ServerList>()->result.entries.empty());
    ASSERT_EQ (e2.kind(), EventKind::ServerList);
    EXPECT_EQ (e2.as<Event::ServerList>()->result.entries.data(), entriesData);
    EXPECT_EQ (l.text.data(), textData);
}

TEST (ThreadQueues, ForwardedNoticesFollowEarlierEventsInPostingOrder)
{
    auto events = std::make_unique<EventQueue>();
    auto notices = std::make_unique<HostSyncNoticeQueue>();

    // With no notices waiting, the call returns 0 and posts nothing.
    EXPECT_EQ (forwardHostSyncNotices (*notices, *events), 0u);
    EXPECT_TRUE (events->isEmpty());

    events->push (Event::HostSync { HostSyncState::Armed, HostSyncReason::Armed });
    notices->push (HostSyncNotice { HostSyncState::Locked, HostSyncReason::Locked });
    notices->push (HostSyncNotice { HostSyncState::Off, HostSyncReason::TransportJumped });
    // Forwarding puts the notices behind what is already in the event ring. The Armed event was
    // pushed before this call and UsersChanged after it, which fixes the order expected below.
    EXPECT_EQ (forwardHostSyncNotices (*notices, *events), 2u);
    events->push (Event::UsersChanged {});

    std::vector<Event> seen;
    events->drain ([&] (Event& e) { seen.push_back (std::move (e)); });
    const std::vector<Event> expected {
        Event::HostSync { HostSyncState::Armed, HostSyncReason::Armed },
        Event::HostSync { HostSyncState::Locked, HostSyncReason::Locked },
        Event::HostSync { HostSyncState::Off, HostSyncReason::TransportJumped },
        Event::UsersChanged {},
    };
    EXPECT_EQ (seen, expected);
    EXPECT_TRUE (notices->isEmpty());

    // A full EventQueue drops forwarded notices instead of keeping them back.
    while (events->push (Event::UsersChanged {})) {}
    notices->push (HostSyncNotice { HostSyncState::Off, HostSyncReason::Stopped });
    // The result counts notices taken from their ring, not events stored: it is 1 here although
    // the full event ring had no room.
    EXPECT_EQ (forwardHostSyncNotices (*notices, *events), 1u);
    EXPECT_TRUE (notices->isEmpty());
}

namespace
{
// Producer and consumer on their own threads; every record arrives once, intact, in order,
// after the ring has wrapped many times.
template <typename Ring, typename Make>
void crossThreads (size_t count, Make make)
{
    using Record = decltype (make (0));
    auto ring = std::make_unique<Ring>();
    // A record that gets lost would leave the consumer waiting for good; the deadline turns that
    // into a failed test.
    const auto deadline = Clock::now() + std::chrono::seconds (60);
    // Set by the consumer when it gives up. Without it a producer facing a full ring would retry
    // for ever, and the join below would not return.
    std::atomic<bool> timedOut { false };

    std::thread producer ([&] {
        // i moves on only when a push is accepted. A refused record is built again for the next
        // try, so make has to return an equal record for the same i.
        for (size_t i = 0; i < count && ! timedOut.load();)
        {
            if (ring->push (make (i)))
                ++i;
            else
                std::this_thread::yield();
        }
    });

    // Plain variables are enough, since only the consuming thread touches them.
    size_t next = 0;
    size_t mismatches = 0;
    while (next < count)
    {
        // The expected record comes from the count so far, so a lost or doubled record shifts the
        // comparison for those behind it as well.
        const size_t handled = ring->drain ([&] (Record& r) {
            if (! (r == make (next)))
                ++mismatches;
            ++next;
        });
        if (handled == 0)
        {
            if (Clock::now() > deadline)
            {
                timedOut = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    // The producer has to be finished before the ring is checked for being empty, or a surplus
    // record could still arrive afterwards.
    producer.join();
    EXPECT_FALSE (timedOut.load());
    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (next, count);
    EXPECT_TRUE (ring->isEmpty());
}
} // namespace

TEST (ThreadQueuesThreads, RecordsCrossIntactWhileRingsWrap)
{
    const auto commandSamples = commandOfEachKind();
    // make runs on both threads at once, which works because the shared sample list is only read.
    // Every fourth record is a numbered chat line; the fixed samples repeat after 15, so the
    // numbers reveal shifts the samples alone would hide.
    crossThreads<CommandQueue> (60000, [&] (size_t i) {
        if (i % 4 == 0)
            return chat (i);
        return commandSamples[i % commandSamples.size()];
    });
    crossThreads<EventQueue> (60000, status);
    crossThreads<MessageQueue> (60000, notice);
    // With 16 slots, 60000 records take this ring round 3750 times.
    crossThreads<HostSyncNoticeQueue> (60000, syncNotice);
}

// The three threads of the host-sync hand-over: the run thread arms and forwards, the audio
// thread locks and loses the lock and reports through its own ring, the message thread reads
// the events. The editor must never see a lock it was not told was armed, nor a loss of a lock
// it has not seen.
TEST (ThreadQueuesThreads, HostSyncEventsKeepTheirCausalOrder)
{
    constexpr int cycles = 1000;
    // Off to Armed is done by the run thread, Armed to Locked and Locked to Off by the audio
    // thread. Compare-exchange lets each step happen once, and only from the state it belongs to.
    std::atomic<HostSyncState> state { HostSyncState::Off };
    auto events = std::make_unique<EventQueue>();
    auto notices = std::make_unique<HostSyncNoticeQueue>();
    std::atomic<bool> runDone { false };
    std::atomic<bool> stop { false };
    const auto deadline = Clock::now() + std::chrono::seconds (60);

    std::thread audio ([&] {
        while (! stop.load())
        {
            auto expected = HostSyncState::Armed;
            if (state.compare_exchange_strong (expected, HostSyncState::Locked))
                notices->push (HostSyncNotice { HostSyncState::Locked, HostSyncReason::Locked });
            // A failed exchange overwrites expected with the current state, so it is set anew
            // before each attempt.
            expected = HostSyncState::Locked;
            if (state.compare_exchange_strong (expected, HostSyncState::Off))
                notices->push (HostSyncNotice { HostSyncState::Off, HostSyncReason::TransportJumped });
            std::this_thread::yield();
        }
    });

    std::thread run ([&] {
        int armed = 0;
        int turn = 0;
        size_t forwarded = 0;
        while (Clock::now() < deadline)
        {
            // Keep the test's own reader from falling behind so far that events drop.
            if (events->size() > 200)
            {
                std::this_thread::yield();
                continue;
            }
            // Forwarding comes before arming, and a pass arms at most once, so only a few notices
            // can be waiting in their small ring.
            forwarded += forwardHostSyncNotices (*notices, *events);
            if (armed == cycles)
            {
                // Each cycle yields two notices, Locked and TransportJumped. After the last arming
                // the thread stays until all 2000 are forwarded, or the deadline passes.
                if (forwarded == 2 * size_t (cycles))
                    break;
                std::this_thread::yield();
                continue;
            }
            // The running number lets the reader notice a dropped or reordered event.
            events->push (Event::Status { turn++, {} });
            auto expected = HostSyncState::Off;
            // The audio thread may lock before the Armed event below is pushed. Its notice still
            // waits in the other ring until this same thread forwards it on a later pass, so Armed
            // reaches the reader first.
            if (state.compare_exchange_strong (expected, HostSyncState::Armed))
            {
                events->push (Event::HostSync { HostSyncState::Armed, HostSyncReason::Armed });
                ++armed;
            }
            std::this_thread::yield();
        }
        // Set after the last push, so a reader that sees it can collect the remaining events with
        // one more drain.
        runDone = true;
    });

    int armedSeen = 0, lockedSeen = 0, lostSeen = 0, nextTurn = 0, violations = 0;
    auto read = [&] (Event& e) {
        if (auto* s = e.as<Event::Status>())
        {
            // The comparison adds 0 or 1, and nextTurn advances either way.
            violations += s->status != nextTurn++;
            return;
        }
        const auto* h = e.as<Event::HostSync>();
        if (h == nullptr)
        {
            ++violations;
            return;
        }
        // Totals are compared, not states: lock number n is allowed once n arms have been seen. A
        // second lock after a single arm gives 2 > 1 and counts as a violation. A new Armed may
        // come before the previous loss, which is legal.
        if (h->reason == HostSyncReason::Armed)
            ++armedSeen;
        else if (h->reason == HostSyncReason::Locked)
            violations += ++lockedSeen > armedSeen;
        else if (h->reason == HostSyncReason::TransportJumped)
            violations += ++lostSeen > lockedSeen;
        else
            ++violations;
    };
    while (! runDone.load())
        if (events->drain (read) == 0)
            std::this_thread::yield();
    // Picks up events pushed between the last empty drain and the moment runDone was set.
    events->drain (read);
    // The audio thread must keep going until the run thread is done; stopped earlier, it would
    // leave cycles unfinished and the run thread waiting for its deadline.
    stop = true;
    audio.join();
    run.join();

    EXPECT_EQ (violations, 0);
    EXPECT_EQ (armedSeen, cycles);
    EXPECT_EQ (lockedSeen, cycles);
    EXPECT_EQ (lostSeen, cycles);
}
