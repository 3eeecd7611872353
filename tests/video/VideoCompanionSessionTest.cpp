// The companion in a live session: the run thread of a connected processor publishes the
// room's tempo and roster, and the pages hear them through the hooks.
#include "../plugin/SessionHarness.h"

#include "VideoCompanion.h"
#include "VideoTestSupport.h"

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Until done() holds, running the message loop (posted roster calls) meanwhile.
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
} // namespace

TEST (VideoCompanionSession, TheRunThreadFeedsTheRosterOfALiveRoom)
{
    videotest::clearXdgOpenCalls();
    sessiontest::SessionHarness h;
    ASSERT_TRUE (h.start());
    h.connect ("me");
    ASSERT_TRUE (h.waitForStatus (0));
    ASSERT_TRUE (h.server.botJoin ("alice", { { "guitar", 0 } }));
    ASSERT_TRUE (h.waitUntil ([&] { return h.processor->userCount.load() == 1; }));
    ASSERT_TRUE (h.waitUntil ([&] { return h.processor->sessionInfo.bpi.load() == 4; }));

    auto& video = *h.processor->videoCompanion;
    ASSERT_TRUE (video.activate (h.address(), "me", ""));
    videotest::LineProcess pages (videotest::pagesCommand (7170, "https://video.example.com", 1));
    ASSERT_TRUE (pages.waitForLine ("ready", 15000));
    // 120 BPM and 4 BPI, as the run thread published them: 2000 ms, calculated.
    ASSERT_TRUE (pages.waitFor ([&] (const std::vector<std::string>&) { return pages.count ("msg 0 ") >= 3; }, 15000));
    const auto first = pages.linesWith ("msg 0 ");
    EXPECT_EQ (first[1], "{\"type\":\"bufferDelay\",\"delayMs\":2000,\"syncMode\":\"calculated\"}");
    EXPECT_NE (first[2].find ("\"name\":\"alice"), std::string::npos) << first[2];

    // Somebody joins: the run thread hands the new roster over, the message thread sends it.
    ASSERT_TRUE (h.server.botJoin ("bob", { { "bass", 0 } }));
    EXPECT_TRUE (pumpUntil ([&] {
        pages.poll (0);
        const auto got = pages.linesWith ("msg 0 ");
        return got.size() >= 4 && got.back().find ("\"streamId\":\"bob\"") != std::string::npos;
    }, 15000));
    const auto last = pages.linesWith ("msg 0 ").back();
    EXPECT_EQ (last.rfind ("{\"type\":\"roster\",\"users\":[{\"idx\":0,", 0), 0u) << last;

    // Inactive, the run thread sends nothing more.
    video.deactivate();
    ASSERT_TRUE (h.server.botLeave ("bob"));
    ASSERT_TRUE (h.waitUntil ([&] { return h.processor->userCount.load() == 1; }));
    pumpUntil ([] { return false; }, 200);
    EXPECT_FALSE (video.isActive());
}
