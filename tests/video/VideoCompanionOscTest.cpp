// The companion driven over OSC: oscsend switches it off and on again and pops out roster
// entries; the feedback reports its state; a page hears every step.
#include "CorvaneJuceProcessor.h"
#include "OscPacketReader.h"
#include "OscServer.h"
#include "VideoCompanion.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Where the OSC feedback goes: the last "/Corvane/video/active" value it carried.
struct VideoFeedback
{
    int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;

    VideoFeedback()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
        port = ntohs (a.sin_port);
    }
    ~VideoFeedback() { ::close (fd); }

    // -1 when the datagrams of a tick did not carry it.
    float activeAfterTick (OscServer& server)
    {
        server.timerCallback();
        float value = -1.0f;
        std::vector<uint8_t> buffer (65536);
        pollfd p { fd, POLLIN, 0 };
        while (::poll (&p, 1, 200) > 0)
        {
            const ssize_t n = ::recv (fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            OscPacketReader::read (buffer.data(), (size_t) n, [&] (const char* address, lo_message m) {
                if (std::strcmp (address, "/Corvane/video/active") == 0 && lo_message_get_types (m)[0] == 'f')
                    value = lo_message_get_argv (m)[0]->f;
            });
        }
        return value;
    }
};

int oscsend (int port, const std::string& address, const std::string& value)
{
    return std::system (("oscsend 127.0.0.1 " + std::to_string (port) + " " + address + " f " + value).c_str());
}

NJClient::RemoteUserInfo named (const char* name)
{
    NJClient::RemoteUserInfo user;
    std::snprintf (user.name, sizeof user.name, "%s", name);
    user.nameLength = (int) std::strlen (user.name);
    return user;
}
} // namespace

TEST (VideoCompanionOsc, SwitchedAndPoppedOutOverOsc)
{
    videotest::clearXdgOpenCalls();
    CorvaneJuceProcessor processor;
    auto& video = *processor.videoCompanion;
    auto& osc = *processor.oscServer;
    VideoFeedback feedback;
    int port = 0;
    for (int attempt = 0; attempt < 20 && ! osc.isRunning(); ++attempt)
        osc.start (port = videotest::freePort(), "127.0.0.1", feedback.port);
    ASSERT_TRUE (osc.isRunning());
    EXPECT_EQ (feedback.activeAfterTick (osc), 0.0f);

    // Before any activation the switch has nothing to repeat.
    ASSERT_EQ (oscsend (port, "/Corvane/video/active", "1"), 0);
    pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (video.isActive());
    EXPECT_TRUE (videotest::xdgOpenCalls().empty());

    ASSERT_TRUE (video.activate ("127.0.0.1:2049", "me", ""));
    EXPECT_EQ (feedback.activeAfterTick (osc), 1.0f);
    EXPECT_EQ (feedback.activeAfterTick (osc), -1.0f); // unchanged: not sent again
    videotest::LineProcess pages (videotest::pagesCommand (7170, "https://video.example.com", 1));
    ASSERT_TRUE (pages.waitForLine ("open 0", 15000));
    video.sendRoster ({ named ("alice"), named ("bob"), named ("carol") });
    // The page may first get the room as it was at activation (empty), then these three.
    ASSERT_TRUE (pages.waitFor ([&] (const auto&) {
        const auto rosters = pages.linesWith ("msg 0 {\"type\":\"roster\"");
        return ! rosters.empty() && rosters.back().find ("\"carol\"") != std::string::npos;
    }, 10000));

    // Pop-outs: entry 3; then 17 (no such entry) and a value below 0.5 do nothing, entry 1 does.
    ASSERT_EQ (oscsend (port, "/Corvane/video/popout/3", "1"), 0);
    ASSERT_EQ (oscsend (port, "/Corvane/video/popout/17", "1"), 0);
    ASSERT_EQ (oscsend (port, "/Corvane/video/popout/2", "0.4"), 0);
    ASSERT_EQ (oscsend (port, "/Corvane/video/popout/1", "1"), 0);
    ASSERT_TRUE (pumpUntil ([&] {
        pages.poll (0);
        return pages.count ("msg 0 {\"type\":\"popout\"") >= 2;
    }, 10000));
    pumpUntil ([] { return false; }, 100);
    pages.poll (50);
    EXPECT_EQ (pages.linesWith ("msg 0 {\"type\":\"popout\""),
               (std::vector<std::string> { ",\"streamId\":\"carol\"}", ",\"streamId\":\"alice\"}" }));

    // Off: the page is told, the feedback follows.
    ASSERT_EQ (oscsend (port, "/Corvane/video/active", "0"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return ! video.isActive(); }, 5000));
    EXPECT_TRUE (pages.waitForLine ("msg 0 {\"type\":\"deactivate\"}", 5000));
    EXPECT_EQ (feedback.activeAfterTick (osc), 0.0f);

    // On again: the last activation is repeated (the page address opens once more).
    ASSERT_EQ (oscsend (port, "/Corvane/video/active", "1"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return video.isActive(); }, 5000));
    EXPECT_TRUE (videotest::waitForXdgOpenCalls (2));
    EXPECT_EQ (feedback.activeAfterTick (osc), 1.0f);
    video.deactivate();
}
