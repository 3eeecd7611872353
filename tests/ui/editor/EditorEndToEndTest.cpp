// The whole window against the NINJAM test server on 127.0.0.1: the processor's run thread
// does the talking, the editor's own timer feeds the panels.
#include "EditorProbe.h"
#include "EditorTestSupport.h"
#include "NinjamTestServer.h"

#include <gtest/gtest.h>

using namespace editortest;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
// The upper limit for each wait. Waits end as soon as their condition holds, so the full ten
// seconds are spent only when something fails.
constexpr int kWaitMs = 10000;

NinjamTestServerOptions roomOptions()
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 4;
    return o;
}

bool hasLine (CorvaneJuceProcessor& p, ChatLineKind kind, const std::string& text)
{
    for (const auto& line : p.chatHistory)
        if (line.kind == kind && line.text == text)
            return true;
    return false;
}
} // namespace

TEST (EditorEndToEnd, ConnectSeeTheRoomChatAndLeave)
{
    // Declared before the fixture, so the server outlives the editor and processor that are
    // connected to it.
    NinjamTestServer server (roomOptions());
    ASSERT_TRUE (server.start()) << server.error();
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();
    p.prepareToPlay (48000.0, 512);
    // The port is read from the running server, so the address can be put together only after
    // start().
    const juce::String address = "127.0.0.1:" + juce::String (server.port());

    probe::typeServer (e, address);
    // The spaces around the name are deliberate: both the login the server sees and the remembered
    // user name must come without them.
    probe::typeUserName (e, u8 ("  小明 "));
    probe::connectButton (e).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.currentServer == address; }, kWaitMs)); // the click is posted
    ASSERT_TRUE (server.waitForLogin ("anonymous:小明", kWaitMs));
    // The login alone is not enough. The panels learn of it through the editor's timer, which runs
    // only while the message loop is pumped.
    ASSERT_TRUE (pumpUntil ([&] { return probe::mixerConnected (e) && probe::chatConnected (e); }, kWaitMs));
    EXPECT_EQ (probe::barStatus (e).status, 0);
    EXPECT_EQ (p.currentServer, address);
    EXPECT_EQ (p.lastServer, address);
    EXPECT_EQ (p.getLastUsername(), u8 ("小明"));

    ASSERT_TRUE (server.botJoin ("alice", { { "guitar", 0, 0 } }));
    // Carl has two channels but gets one strip: strips and the head count in the status line go by
    // user, so three channels give 2.
    ASSERT_TRUE (server.botJoin ("carl", { { "bass", 0, 0 }, { "keys", 0, 1 } }));
    ASSERT_TRUE (pumpUntil ([&] { return probe::mixerVisibleStrips (e) == 2; }, kWaitMs));
    ASSERT_TRUE (pumpUntil ([&] { return probe::barStatus (e).line == u8 ("已连接 · 2 人"); }, kWaitMs));

    ASSERT_TRUE (server.sendChat ("", { "MSG", "alice", "大家好" }));
    ASSERT_TRUE (pumpUntil ([&] { return hasLine (p, ChatLineKind::Message, "大家好"); }, kWaitMs));

    // The same button leaves the room while a session is up.
    probe::connectButton (e).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! probe::mixerConnected (e); }, kWaitMs));
    EXPECT_FALSE (probe::chatConnected (e));
    EXPECT_EQ (probe::barStatus (e).status, -3);
    EXPECT_FALSE (e.isListening());

    // Ends the session while the server and the editor still exist.
    p.releaseResources();
}

TEST (EditorEndToEnd, TheServersTermsAnsweredOrLeftUntilTheRunThreadGivesUp)
{
    NinjamTestServerOptions options = roomOptions();
    // A licence text makes the server ask for agreement at login, which is what brings up the
    // prompt.
    options.licence = "本服务器的合奏将被公开录音。";
    NinjamTestServer server (options);
    ASSERT_TRUE (server.start()) << server.error();
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();
    // Short enough for the run thread to give up well within the test's own wait of ten seconds.
    p.licensePrompt.timeoutMs = 1500;
    p.prepareToPlay (48000.0, 512);
    const juce::String address = "127.0.0.1:" + juce::String (server.port());
    probe::typeServer (e, address);
    probe::typeUserName (e, "bob");

    // Left unanswered: the run thread refuses after its wait, and the prompt goes away.
    probe::connectButton (e).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return probe::promptShowing (e); }, kWaitMs));
    EXPECT_EQ (probe::promptText (e), u8 ("本服务器的合奏将被公开录音。"));
    ASSERT_TRUE (pumpUntil ([&] { return ! probe::promptShowing (e); }, kWaitMs));
    EXPECT_FALSE (e.getLicenseDialog().isVisible());
    // The status gets its own wait, since it need not change in the same step as the prompt
    // disappears.
    ASSERT_TRUE (pumpUntil ([&] { return probe::barStatus (e).status < 0; }, kWaitMs));
    EXPECT_FALSE (probe::mixerConnected (e));

    // Agreed: the session comes up.
    p.licensePrompt.timeoutMs = 60000;
    probe::connectButton (e).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return probe::promptShowing (e); }, kWaitMs));
    probe::pressAccept (e);
    // Checked without pumping: accepting must take the prompt down at once, not at the next timer
    // tick.
    EXPECT_FALSE (probe::promptShowing (e));
    ASSERT_TRUE (server.waitForLogin ("anonymous:bob", kWaitMs));
    ASSERT_TRUE (pumpUntil ([&] { return probe::mixerConnected (e); }, kWaitMs));

    p.releaseResources();
}
