// The companion on its port, 7170, with pages of Debian's python3-websockets (Origin set as
// a browser sets it). These tests take the port's ctest lock.
#include "CorvaneJuceProcessor.h"
#include "VideoCompanion.h"
#include "VideoCompanionHooks.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop's one step (juce_events, Linux); the tests pump it to run posted calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using videotest::LineProcess;
using videotest::pagesCommand;

namespace
{
// An Origin is scheme and host (plus a port if not the default) without path or trailing slash.
// Tests of refused pages pass another one instead.
const std::string kOrigin = "https://video.example.com";
// The number also stands literally in kConfigPublic and in the expected page addresses, so they
// have to change together.
constexpr int kPort = 7170;
// An upper limit only: the waits return as soon as their condition holds.
constexpr int kWaitMs = 15000;

using Clock = std::chrono::steady_clock;

// Runs calls posted to the message thread, which is the test's own thread here. It keeps going for
// the full time, even with an empty queue, and sleeps only when nothing was pending.
void pumpMessages (int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < until)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Copies raw bytes, so a test can pass control characters and invalid UTF-8. Longer names are cut
// at kSnapshotNameBytes, and no terminator is written: nameLength carries the length.
NJClient::RemoteUserInfo user (const std::string& name)
{
    NJClient::RemoteUserInfo u;
    const size_t n = std::min (name.size(), (size_t) NJClient::kSnapshotNameBytes);
    std::memcpy (u.name, name.data(), n);
    u.nameLength = (int) n;
    return u;
}

// Keeps the order, which matters because a user's position becomes "idx" in the roster message.
std::vector<NJClient::RemoteUserInfo> users (const std::vector<std::string>& names)
{
    std::vector<NJClient::RemoteUserInfo> out;
    for (const auto& n : names)
        out.push_back (user (n));
    return out;
}

struct Companion
{
    Companion()
    {
        // The processor member is already built when this body runs, so the list of calls starts
        // empty for what the test itself does.
        videotest::clearXdgOpenCalls();
    }

    // Looks the companion up on every call, so it also finds one that a test has put in place of
    // the first. Between a reset and such a replacement it must not be called.
    corvane::VideoCompanion& video() { return *processor->videoCompanion; }

    // Call it before activate: the calculated delay is 60 / bpm x bpi x 1000 ms, and zeros mean no
    // delay message. Leaving out the names empties the roster set earlier.
    void setRoom (float bpm, int bpi, const std::vector<std::string>& names = {})
    {
        processor->sessionInfo.bpm = bpm;
        processor->sessionInfo.bpi = bpi;
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        processor->userSnapshot = users (names);
    }

    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
};

// A page set that has opened (and read what it got at once).
std::unique_ptr<LineProcess> openPages (int count, const std::string& origin = kOrigin, int silent = 0)
{
    auto pages = std::make_unique<LineProcess> (pagesCommand (kPort, origin, count, silent));
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller still gets the pages.
    EXPECT_TRUE (pages->started());
    EXPECT_TRUE (pages->waitForLine ("ready", kWaitMs)) << "pages did not finish opening";
    return pages;
}

// n counts from the start of the page's connection, not from the last call: after the three
// opening messages, the next update is awaited with 4 and read with back(). The space that ends
// the prefix keeps page 1 apart from page 12. A timeout is not reported here; the caller gets the
// shorter list and its comparison fails.
std::vector<std::string> waitForMessages (LineProcess& pages, int page, size_t n)
{
    const std::string prefix = "msg " + std::to_string (page) + " ";
    pages.waitFor ([&] (const std::vector<std::string>&) { return pages.count (prefix) >= n; }, kWaitMs);
    return pages.linesWith (prefix);
}

// juce::String takes a plain char literal as ASCII, so these bytes have to go through fromUTF8.
const juce::String kZhangSan = juce::String::fromUTF8 ("\xE5\xBC\xA0\xE4\xB8\x89"); // 张三

const std::string kConfigPublic = "{\"type\":\"config\",\"room\":\"cv-40967246c3e79fcd\",\"push\":\"\xE5\xBC\xA0\xE4\xB8\x89\","
                                  "\"noaudio\":true,\"wsPort\":7170}";
} // namespace

// Follows one page from its opening through an update, then compares a second page that joins
// later. Both must end up with the same state, though the second never sees the calculated delay.
TEST (VideoCompanionPages, APageGetsConfigDelayAndRosterThenEveryUpdate)
{
    Companion c;
    c.setRoom (120.0f, 16, { "bob@10.0.0.x", "\xE5\xBC\xA0\xE4\xB8\x89" });
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", kZhangSan, ""));
    EXPECT_TRUE (c.video().isActive());
    EXPECT_EQ (c.video().getBufferDelayMs(), 8000);
    EXPECT_EQ (c.video().getSyncMode(), "calculated");

    // Stream ids lose '@' and dots but keep letters outside ASCII.
    const std::string roster = "{\"type\":\"roster\",\"users\":[{\"idx\":0,\"name\":\"bob@10.0.0.x\",\"streamId\":\"bob1000x\"},"
                               "{\"idx\":1,\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\",\"streamId\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}]}";
    auto early = openPages (1);
    EXPECT_EQ (waitForMessages (*early, 0, 3),
               (std::vector<std::string> { kConfigPublic, "{\"type\":\"bufferDelay\",\"delayMs\":8000,\"syncMode\":\"calculated\"}", roster }));

    // The measured delay replaces the calculated one and reaches every open page.
    c.video().setBufferDelay (7950);
    const std::string measured = "{\"type\":\"bufferDelay\",\"delayMs\":7950,\"syncMode\":\"measured\"}";
    // The fourth message in all, after config, calculated delay and roster.
    EXPECT_EQ (waitForMessages (*early, 0, 4).back(), measured);
    c.video().setBufferDelay (0); // ignored
    c.video().setBufferDelay (-5);
    EXPECT_EQ (c.video().getBufferDelayMs(), 7950);

    // A page that opens late gets the state as it is now, the last roster included.
    auto late = openPages (1);
    // Three messages, not four: the replaced 8000 ms value is not replayed.
    EXPECT_EQ (waitForMessages (*late, 0, 3), (std::vector<std::string> { kConfigPublic, measured, roster }));

    // The browser was opened once, with the page address as the only argument.
    ASSERT_TRUE (videotest::waitForXdgOpenCalls (1));
    // The name is percent-encoded here but plain UTF-8 in the config message. With an empty
    // password the address has no "#password=" part.
    EXPECT_EQ (videotest::xdgOpenCalls(),
               (std::vector<std::vector<std::string>> { { "https://video.example.com/video/?room=cv-40967246c3e79fcd"
                                                          "&push=%E5%BC%A0%E4%B8%89&wsPort=7170&ad=0&autostart" } }));
    // Gives a duplicate time to arrive; without the wait the count could be right merely because
    // it was taken early.
    early->poll (100);
    EXPECT_EQ (early->count ("msg 0 "), 4u) << "nothing was sent twice";
    c.video().deactivate();
}

// Takes the delay through its three states: none without a tempo, measured, and calculated again
// after a deactivation.
TEST (VideoCompanionPages, DelaysFollowTheRulesOfCalculatedAndMeasured)
{
    Companion c;
    // No tempo yet: config and the roster only.
    c.setRoom (0.0f, 0);
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", kZhangSan, ""));
    {
        auto pages = openPages (1);
        EXPECT_EQ (waitForMessages (*pages, 0, 2),
                   (std::vector<std::string> { kConfigPublic, "{\"type\":\"roster\",\"users\":[]}" }));
        pages->poll (200);
        // With a delay of 0 the bufferDelay message is left out altogether, so the roster follows
        // the config directly.
        EXPECT_EQ (pages->count ("msg 0 "), 2u);
    }
    c.video().deactivate();
    EXPECT_EQ (c.video().getBufferDelayMs(), 0);

    // A delay measured while inactive stays through the next activation.
    c.video().setBufferDelay (7950);
    // This tempo would give 8000 ms, so the 7950 below can only be the measured value.
    c.setRoom (120.0f, 16);
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", kZhangSan, ""));
    EXPECT_EQ (c.video().getBufferDelayMs(), 7950);
    EXPECT_EQ (c.video().getSyncMode(), "measured");
    {
        auto pages = openPages (1);
        // Index 1 because the delay comes between config and roster.
        EXPECT_EQ (waitForMessages (*pages, 0, 2)[1], "{\"type\":\"bufferDelay\",\"delayMs\":7950,\"syncMode\":\"measured\"}");
    }
    // A deactivation clears it: the next activation starts from the calculated value.
    c.video().deactivate();
    // A new tempo, so that the result differs from both the measured 7950 and the earlier 8000.
    c.setRoom (110.0f, 16);
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", kZhangSan, ""));
    EXPECT_EQ (c.video().getBufferDelayMs(), 8727); // 60 / 110 x 16 x 1000, truncated
    EXPECT_EQ (c.video().getSyncMode(), "calculated");
    c.video().deactivate();
}

// Sends awkward names through both ways in, onRosterChanged from another thread and sendRoster
// directly, and checks that the JSON stays valid and the stream ids stay distinct.
TEST (VideoCompanionPages, RosterChangesFromTheRunThreadReachThePagesEscapedAndValid)
{
    Companion c;
    c.setRoom (120.0f, 16, { "alice" });
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", "pw"));
    // Same server as in the other tests, but the password gives the room another id.
    EXPECT_EQ (c.video().getRoomId(), "cv-c6b8d59290f91a36");
    EXPECT_EQ (c.video().getPasswordHash(), "6d1c9eb091b203a1");
    auto pages = openPages (1);
    ASSERT_EQ (waitForMessages (*pages, 0, 3).size(), 3u);

    // From another thread, as the run thread does; the message thread sends it.
    std::thread run ([&] {
        // In the second name \xC3 opens a two-byte sequence that "(" cannot continue, and \xFF
        // never occurs in UTF-8. Each becomes U+FFFD in the expected text, while the "(" survives.
        c.video().onRosterChanged (users ({ "a\"b\\c\x01", "bad\xC3\x28name\xFF", "a_b", "ab" }));
    });
    // After the join the roster is surely posted, so the pumping that follows finds it in the
    // queue.
    run.join();
    pumpMessages (100);
    // Quote, backslash and control character are escaped in the name but dropped from the stream
    // id. The underscore is kept, so "a_b" and "ab" do not clash and need no suffix.
    const std::string expected = "{\"type\":\"roster\",\"users\":["
                                 "{\"idx\":0,\"name\":\"a\\\"b\\\\c\\u0001\",\"streamId\":\"abc\"},"
                                 "{\"idx\":1,\"name\":\"bad\xEF\xBF\xBD(name\xEF\xBF\xBD\",\"streamId\":\"badname\"},"
                                 "{\"idx\":2,\"name\":\"a_b\",\"streamId\":\"a_b\"},"
                                 "{\"idx\":3,\"name\":\"ab\",\"streamId\":\"ab\"}]}";
    EXPECT_EQ (waitForMessages (*pages, 0, 4).back(), expected);
    EXPECT_EQ (c.video().rosterStreamId (1), "badname");
    // Indexes start at 0, so with four entries 4 is the first one past the end. Outside the roster
    // the answer is an empty string.
    EXPECT_EQ (c.video().rosterStreamId (4), "");
    EXPECT_EQ (c.video().rosterStreamId (-1), "");

    // Names that reduce to the same base: base, then base_index.
    c.video().sendRoster (users ({ "a-b", "ab", "a b", "!!!" }));
    // "a-b" comes first and takes plain "ab"; the entries at 1 and 2 reduce to the same and get
    // their index as suffix. Nothing is left of "!!!", so it falls back to "user".
    EXPECT_EQ (waitForMessages (*pages, 0, 5).back(),
               "{\"type\":\"roster\",\"users\":[{\"idx\":0,\"name\":\"a-b\",\"streamId\":\"ab\"},"
               "{\"idx\":1,\"name\":\"ab\",\"streamId\":\"ab_1\"},{\"idx\":2,\"name\":\"a b\",\"streamId\":\"ab_2\"},"
               "{\"idx\":3,\"name\":\"!!!\",\"streamId\":\"user\"}]}");

    // The page kept its socket through the name that was not UTF-8.
    c.video().popout ("ab_1");
    EXPECT_EQ (waitForMessages (*pages, 0, 6).back(), "{\"type\":\"popout\",\"streamId\":\"ab_1\"}");
    // A WebSocket client has to fail the connection on a text message that is not valid UTF-8, so
    // an open socket shows that the replacement worked.
    EXPECT_EQ (pages->count ("closed 0"), 0u);

    // A roster posted before the companion goes is dropped with it.
    c.video().onRosterChanged (users ({ "late" }));
    // No pumping between the post and the reset: the call is still queued when its companion is
    // destroyed, and the pumping afterwards must not run it on the dead object.
    c.processor->videoCompanion.reset();
    pumpMessages (100);
}

// Calls the OSC handlers directly, without a server or the network, to pin down their limits:
// values from 0.5 count as on, and pop-out numbers start at 1.
TEST (VideoCompanionPages, OscSwitchAndPopOutRules)
{
    Companion c;
    c.setRoom (120.0f, 16, { "ann", "ben", "cid" });

    // Before any successful activation the switch has nothing to repeat.
    c.video().handleOscActive (1.0f);
    EXPECT_FALSE (c.video().isActive());
    // reactivate returns false in two cases: nothing remembered, as here, and already active, as
    // further down.
    EXPECT_FALSE (c.video().reactivate());
    c.video().handleOscActive (0.0f);
    EXPECT_FALSE (c.video().isActive());
    EXPECT_TRUE (videotest::xdgOpenCalls().empty());

    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    auto pages = openPages (1);
    ASSERT_EQ (waitForMessages (*pages, 0, 3).size(), 3u);

    // The calls that must do nothing come first, so a pop-out sent by one of them would arrive as
    // the fourth message in place of "cid", the third name.
    c.video().handleOscPopout (17, 1.0f); // outside 1 to 16
    c.video().handleOscPopout (0, 1.0f);
    c.video().handleOscPopout (4, 1.0f);  // beyond the roster
    c.video().handleOscPopout (3, 0.4f);  // below 0.5
    c.video().handleOscPopout (3, 1.0f);
    EXPECT_EQ (waitForMessages (*pages, 0, 4).back(), "{\"type\":\"popout\",\"streamId\":\"cid\"}");
    pages->poll (200);
    // Three opening messages and one pop-out; the wait before it lets any surplus arrive.
    EXPECT_EQ (pages->count ("msg 0 "), 4u);

    // 0 switches off (the page hears it), 1 repeats the last activation.
    c.video().handleOscActive (0.2f);
    EXPECT_FALSE (c.video().isActive());
    EXPECT_TRUE (pages->waitForLine ("msg 0 {\"type\":\"deactivate\"}", kWaitMs));
    c.video().handleOscPopout (1, 1.0f); // inactive: nothing
    c.video().handleOscActive (0.9f);
    EXPECT_TRUE (c.video().isActive());
    EXPECT_FALSE (c.video().reactivate()) << "already active";
    ASSERT_TRUE (videotest::waitForXdgOpenCalls (2));
    const auto calls = videotest::xdgOpenCalls();
    // The repeated activation opens exactly the same address, so room, name and port were all
    // remembered.
    EXPECT_EQ (calls[0], calls[1]);
    c.video().deactivate();
}

// Three pages, so that the order of message and close is checked for more than one socket.
TEST (VideoCompanionPages, DeactivationIsHeardBeforeTheCloseAndLaterPagesAreRefused)
{
    Companion c;
    c.setRoom (120.0f, 16);
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    auto pages = openPages (3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (waitForMessages (*pages, i, 3).size(), 3u);

    c.video().deactivate();
    EXPECT_FALSE (c.video().isActive());
    // What reactivate needs outlives the deactivation, while room id and page address are cleared.
    EXPECT_TRUE (c.video().hasRemembered());
    EXPECT_EQ (c.video().getRoomId(), "");
    EXPECT_EQ (c.video().getPageUrl(), "");
    for (int i = 0; i < 3; ++i)
    {
        const std::string n = std::to_string (i);
        // Once the close is reported no further message can follow, so the last line read below is
        // final.
        ASSERT_TRUE (pages->waitForLine ("closed " + n + " 1000", kWaitMs)) << "page " << i;
        EXPECT_EQ (pages->linesWith ("msg " + n + " ").back(), "{\"type\":\"deactivate\"}");
    }
    auto refused = std::make_unique<LineProcess> (pagesCommand (kPort, kOrigin, 1));
    EXPECT_TRUE (refused->waitForLine ("ready", kWaitMs));
    // The refusal comes from TCP: nothing listens on the port any more. A page turned away for its
    // Origin would report 403 instead.
    EXPECT_EQ (refused->linesWith ("refused 0 "), std::vector<std::string> { "ConnectionRefusedError" });
}

TEST (VideoCompanionPages, OnlyThePageOriginIsAccepted)
{
    Companion c;
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    // An empty Origin, a foreign host, and the right host with the wrong scheme: the whole Origin
    // has to match, not just the host.
    for (const std::string origin : { "", "https://evil.example", "http://video.example.com" })
    {
        auto pages = std::make_unique<LineProcess> (pagesCommand (kPort, origin, 1));
        EXPECT_TRUE (pages->waitForLine ("ready", kWaitMs));
        // 403 is the HTTP answer to the handshake, so the server was reached and turned the page
        // away.
        EXPECT_EQ (pages->linesWith ("refused 0 "), std::vector<std::string> { "403" }) << "Origin '" << origin << "'";
    }
    auto good = openPages (1);
    EXPECT_EQ (good->count ("open 0"), 1u);
    c.video().deactivate();

    // Another base address (set by a test) moves the accepted origin with it.
    c.video().setPageBase ("https://127.0.0.1:8443/video/");
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    auto old = std::make_unique<LineProcess> (pagesCommand (kPort, kOrigin, 1));
    EXPECT_TRUE (old->waitForLine ("ready", kWaitMs));
    EXPECT_EQ (old->linesWith ("refused 0 "), std::vector<std::string> { "403" });
    // The accepted origin keeps the port of the new base but not its path.
    auto moved = openPages (1, "https://127.0.0.1:8443");
    EXPECT_EQ (moved->count ("open 0"), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ (c.video().getPageUrl().toStdString().rfind ("https://127.0.0.1:8443/video/?room=", 0), 0u);
    c.video().deactivate();
}

// Checks two limits on connections: how many pages may be open, and how long one may take over its
// handshake.
TEST (VideoCompanionPages, The129thPageIsClosedAndASilentHandshakeIsDropped)
{
    Companion c;
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    auto pages = std::make_unique<LineProcess> (pagesCommand (kPort, kOrigin, 129));
    ASSERT_TRUE (pages->waitForLine ("ready", 60000));
    EXPECT_EQ (pages->count ("open "), 128u);
    // Pages are numbered from 0, so 128 is the 129th.
    EXPECT_EQ (pages->count ("open 128"), 0u);
    EXPECT_EQ (pages->count ("refused 128 "), 1u);
    pages.reset(); // frees the places

    // A connection that sends nothing is dropped after the 3 s handshake time.
    videotest::RawWebSocketClient silent;
    // Taken before the connect, so the measured time cannot come out shorter than the companion's
    // own.
    const auto start = Clock::now();
    ASSERT_TRUE (silent.connectTcp (kPort));
    EXPECT_FALSE (silent.waitForEnd (1500)) << "dropped before its handshake time";
    EXPECT_TRUE (silent.waitForEnd (10000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    // Half a second below the 3 s handshake time, to allow for a coarse timer.
    EXPECT_GE (ms, 2500);
    c.video().deactivate();
}

// The test takes the port itself, so the companion's attempt to listen has to fail; once it is
// released, the same companion must work.
TEST (VideoCompanionPages, ABusyPortFailsTheActivationAndOpensNothing)
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    const int one = 1; // past connections of the other tests may linger in TIME_WAIT
    ::setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (kPort);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Stops here if the port cannot be taken, since the failure expected below would then prove
    // nothing about this test's socket.
    ASSERT_EQ (::bind (s, (sockaddr*) &a, sizeof a), 0) << "port 7170 is taken by another program";
    ASSERT_EQ (::listen (s, 1), 0);

    Companion c;
    c.setRoom (120.0f, 16);
    EXPECT_FALSE (c.video().activate ("127.0.0.1:2049", "me", ""));
    EXPECT_FALSE (c.video().isActive());
    EXPECT_FALSE (c.video().hasRemembered());
    EXPECT_EQ (c.video().getRoomId(), "cv-40967246c3e79fcd"); // the identifiers of the attempt stay
    EXPECT_EQ (c.video().getPageUrl(), "");
    // An address would be opened by a separate process, which may record its call late; checking
    // at once could miss it.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_TRUE (videotest::xdgOpenCalls().empty()) << "no browser for a failed activation";
    ::close (s);

    // Free again: it works.
    EXPECT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    c.video().deactivate();
}

// Measures the destruction of a companion with all 128 places taken and fresh messages on their
// way.
TEST (VideoCompanionPages, TheDestructorIsBoundedWithAFullHouse)
{
    Companion c;
    c.setRoom (120.0f, 16, { "a", "b" });
    ASSERT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    // 128 is the most the companion accepts, as the test with the 129th page shows.
    auto pages = std::make_unique<LineProcess> (pagesCommand (kPort, kOrigin, 128, 32));
    ASSERT_TRUE (pages->waitForLine ("ready", 60000));
    ASSERT_EQ (pages->count ("open "), 128u);
    // 20 updates to 128 pages make 2560 messages just before the destruction, which must not wait
    // until they have all been read.
    for (int i = 0; i < 20; ++i)
        c.video().setBufferDelay (7000 + i);

    const auto start = Clock::now();
    // reset runs the destructor on this thread, so the time around it is the destructor's own.
    c.processor->videoCompanion.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    EXPECT_LT (ms, 3000) << "the destructor waited for the pages";
    // Fast must not mean abrupt for some: all 128 pages have to notice the end of their
    // connection.
    EXPECT_TRUE (pages->waitFor ([&] (const std::vector<std::string>&) { return pages->count ("closed ") == 128; }, kWaitMs));

    // The port is free again at once.
    c.processor->videoCompanion = makeVideoCompanion (*c.processor);
    EXPECT_TRUE (c.video().activate ("127.0.0.1:2049", "me", ""));
    c.video().deactivate();
}
