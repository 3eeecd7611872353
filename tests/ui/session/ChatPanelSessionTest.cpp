// Chat lines and tempo votes through the run thread to the NINJAM test server, in a session
// with per-message encryption.
#include "ChatPanelTestSupport.h"

#include "NinjamTestServer.h"

#include <gtest/gtest.h>

using namespace chattest;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
// Takes chat lines and a vote the whole way: the panel and the beat bar push commands, the
// processor's run thread sends them, and the server's record of what arrived is compared with what
// was typed. The run thread empties the command queue itself, so the checks read the server and
// never the queue.
constexpr int kChatMessage = 0xC0;

std::vector<std::string> strings (const testsupport::ReceivedMessage& m)
{
    std::vector<std::string> out;
    for (const auto& s : m.fields["strings"].items())
        out.push_back (s.asString());
    // The payload has five strings whatever a message uses, so unused trailing ones arrive empty;
    // dropping them leaves just "MSG" and the text to compare.
    while (! out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return pumpUntil (done, std::chrono::milliseconds (timeoutMs));
}
} // namespace

TEST (ChatPanelSession, TheLongestLineAndAVoteKeepAnEncryptedSession)
{
    NinjamTestServerOptions options;
    options.accounts = { { "bob", "secret" } };
    options.encryption = true;
    NinjamTestServer server (options);
    ASSERT_TRUE (server.start()) << server.error();

    ChatFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (48000.0, 512); // starts the run thread
    ASSERT_TRUE (p.commandQueue.push (Command (Command::Connect { "127.0.0.1:" + std::to_string (server.port()), "bob", "secret" })));
    ASSERT_TRUE (waitFor ([&] { return p.client->m_public_status.load() == 0; })) << p.client->m_public_status.load();
    // Status 0 means logged in; the test passes that on to the panel by hand.
    f.panel->setConnected();

    // The longest line the input takes: 4000 characters of four bytes.
    juce::String guitars;
    for (int i = 0; i < 20000; ++i)
        guitars += utf8 ("🎸");
    f.input().insertTextAtCaret (guitars);
    f.panel->sendInput();

    BeatBar bar;
    bar.attach (&p);
    bar.setMode (true, false, 3, true, 1);
    bar.setBpm (120.0f);
    bar.setIntervalPosition (16, 0, 0, 0);
    bar.createVoteEditor (true);
    BeatBarTestAccess::voteEditor (bar)->setText ("128", false);
    bar.commitVote();

    // Sent last to show that the session outlived both the longest line and the vote.
    f.send ("still here");

    ASSERT_TRUE (server.waitForMessages ("bob", kChatMessage, 3)) << server.error();
    const auto received = server.received ("bob", kChatMessage);
    ASSERT_EQ (received.size(), 3u);
    EXPECT_TRUE (received[0].encrypted);
    // 3 + 16000 + 5 = 16008: 4000 characters of four bytes, and one NUL for each of the five
    // strings, three of them empty.
    EXPECT_EQ (received[0].length, 16008) << "MSG, 16000 bytes and five NULs";
    EXPECT_EQ (strings (received[0]), (std::vector<std::string> { "MSG", guitars.substring (0, 4000).toStdString() }));
    EXPECT_EQ (strings (received[1]), (std::vector<std::string> { "MSG", "!vote bpm 128" }));
    EXPECT_EQ (strings (received[2]), (std::vector<std::string> { "MSG", "still here" }));
    EXPECT_TRUE (server.clientErrors ("bob").empty());
    EXPECT_EQ (p.client->m_public_status.load(), 0) << "the session goes on";

    pumpFor (std::chrono::milliseconds (50)); // the vote field's posted close
    EXPECT_FALSE (bar.isVoteEditorOpen());
    p.releaseResources();
}
