// The server against Debian's liblo tools: oscsend drives it, oscdump shows the bundles.
#include "OscServerFixture.h"

#include <thread>

using namespace osctest;

namespace
{
class OscLoopback : public OscServerFixture
{
};

// oscdump writes each message as "<time tag> <address> <types> <values>".
bool startsWith (const std::string& line, const std::string& message)
{
    const auto space = line.find (' ');
    return space != std::string::npos && line.compare (space + 1, message.size(), message) == 0;
}
} // namespace

TEST_F (OscLoopback, OscsendMovesTheMixerAndOscdumpSeesTheFeedback)
{
    const int dumpPort = freeUdpPort();
    ChildLines dump ({ "oscdump", "-L", std::to_string (dumpPort) });
    ASSERT_TRUE (dump.started());
    // oscdump binds on start; until then the feedback is lost, which the server never notices.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        receivePort = freeUdpPort();
        if (server().start (receivePort, "127.0.0.1", dumpPort))
            break;
    }
    ASSERT_TRUE (server().isRunning());

    // The feedback of the first ticks carries the default master volume.
    ASSERT_TRUE (pumpUntil ([&] { return ! dump.lines().empty(); }, 5000));
    EXPECT_FALSE (dump.waitForLine ([] (const std::string& l) { return startsWith (l, "/Corvane/master/volume f 0.5"); }, 2000).empty());

    // oscsend sets the metronome volume; the change made elsewhere comes back, the one sent does not.
    ASSERT_EQ (run ("oscsend 127.0.0.1 " + std::to_string (receivePort) + " /Corvane/metro/volume f 0.1"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (real ("metroVol") - 0.2f) < 1e-4f; }));
    setReal ("masterVol", 1.5f);
    pumpFor (400);
    EXPECT_FALSE (dump.waitForLine ([] (const std::string& l) { return startsWith (l, "/Corvane/master/volume f 0.75"); }).empty());
    EXPECT_FALSE (dump.waitForLine ([] (const std::string& l) { return startsWith (l, "/Corvane/metro/volume/db f"); }).empty());
    for (const auto& line : dump.lines())
        EXPECT_FALSE (startsWith (line, "/Corvane/metro/volume f 0.1")) << line;

    // An integer and a string from oscsend.
    processor.setLastUsername ("alice");
    ASSERT_EQ (run ("oscsend 127.0.0.1 " + std::to_string (receivePort) + " /Corvane/master/mute i 1"), 0);
    ASSERT_EQ (run ("oscsend 127.0.0.1 " + std::to_string (receivePort) + " /Corvane/session/connect s '[::1]:3000'"), 0);
    std::vector<Command> pushed;
    ASSERT_TRUE (pumpUntil ([&] {
        auto more = commands();
        pushed.insert (pushed.end(), more.begin(), more.end());
        return normalised ("masterMute") == 1.0f && ! pushed.empty();
    }));
    EXPECT_EQ (*pushed[0].as<Command::Connect>(), (Command::Connect { "::1:3000", "alice", "" }));
}

TEST_F (OscLoopback, StartsWithoutAListenerAndALaterOneGetsBundles)
{
    const int dumpPort = freeUdpPort();
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        receivePort = freeUdpPort();
        if (server().start (receivePort, "127.0.0.1", dumpPort))
            break;
    }
    ASSERT_TRUE (server().isRunning());
    pumpFor (350); // ticks into nothing
    EXPECT_TRUE (server().isRunning());
    EXPECT_FALSE (server().hasError());
    EXPECT_GT (server().lastTick().bytes, 0u);

    ChildLines dump ({ "oscdump", "-L", std::to_string (dumpPort) });
    ASSERT_TRUE (pumpUntil ([&] {
        for (const auto& l : dump.lines())
            if (startsWith (l, "/Corvane/master/vu/left f"))
                return true;
        return false;
    }, 5000));
}
