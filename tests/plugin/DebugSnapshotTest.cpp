// The debug snapshot: its text byte for byte, its file, and what it never contains.
#include <gtest/gtest.h>

#include "DebugSnapshot.h"
#include "CorvaneJuceProcessor.h"
#include "ProfilingAccumulator.h"
#include "SessionHarness.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace
{
// 2026-03-04 05:06:07 local time.
std::time_t fixedTime()
{
    std::tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 2026 is stored as 126 and March as 2.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    // A negative value makes mktime work out daylight saving itself. A fixed 0 or 1 could move the
    // hour in some time zones, and the expected 05:06:07 would not come back.
    t.tm_isdst = -1;
    return std::mktime (&t);
}

// The expected profiling rows are computed from the current counters instead of written out as
// zeros: the counters are read without naming a processor, so work done elsewhere in the process
// may already have moved them.
std::string profilingLines()
{
    // Three groups of count, total and maximum: c[3], c[4] and c[5] belong to decbuf_alloc. The
    // average is an integer division, so 7 ns over 2 runs prints 3, and a count of 0 prints 0
    // instead of dividing by it.
    uint64_t c[9] {};
    readProfilingCounters (c);
    char text[600];
    std::snprintf (text, sizeof (text),
                   "client_run:     count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n"
                   "decbuf_alloc:   count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n"
                   "timer_cb:       count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n",
                   (unsigned long long) c[0], (unsigned long long) c[1], (unsigned long long) c[2],
                   (unsigned long long) (c[0] ? c[1] / c[0] : 0), (unsigned long long) c[3], (unsigned long long) c[4],
                   (unsigned long long) c[5], (unsigned long long) (c[3] ? c[4] / c[3] : 0), (unsigned long long) c[6],
                   (unsigned long long) c[7], (unsigned long long) c[8], (unsigned long long) (c[6] ? c[7] / c[6] : 0));
    return text;
}

// Reads in binary mode so that carriage returns reach the comparison untouched. A file that cannot
// be opened gives an empty string.
std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the first matching line without its newline, or an empty string if there is none; rfind
// with position 0 can match only at the start of the line.
std::string lineStartingWith (const std::string& text, const std::string& prefix)
{
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        if (line.rfind (prefix, 0) == 0)
            return line;
    return {};
}
} // namespace

TEST (DebugSnapshot, WithoutAnEngine)
{
    CorvaneJuceProcessor processor;
    // The engine has to go before the snapshot is built: the header lines remain and a single line
    // replaces all the sections.
    processor.client.reset();
    EXPECT_EQ (buildDebugSnapshot (processor, fixedTime()),
               "=== Trosil Debug Snapshot ===\n"
               "timestamp: 2026-03-04 05:06:07\n"
               "build:     1\n"
               "(no NJClient instance)\n");
}

TEST (DebugSnapshot, IdleEngineByteForByte)
{
    CorvaneJuceProcessor processor;
    // The profiling rows are read before the snapshot is built, so both sides agree only while no
    // counter moves in between.
    const std::string expected = std::string ("=== Trosil Debug Snapshot ===\n"
                                              "timestamp: 2026-03-04 05:06:07\n"
                                              "build:     1\n"
                                              "\n--- connection ---\n"
                                              "m_netcon:      NULL (not connected)\n"
                                              "\n--- local channel mirror (TX side) ---\n"
                                              "(no active local channels \xe2\x80\x94 TX impossible)\n"
                                              "\n--- overflow counters ---\n"
                                              "bq_drops:      0\n"
                                              "rmuser_upd:    0\n"
                                              "defer_del:     0\n"
                                              "decbuf_drops:  0\n"
                                              "\n--- profiling (cumulative; compare deltas) ---\n")
                                 + profilingLines()
                                 + "\n--- per-(slot,channel) chinfo + mirror state ---\n"
                                   "(no chinfo publishes/applies observed yet)\n";
    EXPECT_EQ (buildDebugSnapshot (processor, fixedTime()), expected);
}

TEST (DebugSnapshot, FileNameFolderAndLineEnds)
{
    CorvaneJuceProcessor processor;
    EXPECT_EQ (debugSnapshotFileName (fixedTime()), "trosil-debug-20260304-050607.log");

    // XDG_CONFIG_HOME must be set for this test, since a std::string cannot be built from the null
    // that getenv returns otherwise.
    const std::string folder = std::string (std::getenv ("XDG_CONFIG_HOME")) + "/Trosil/Logs";
    const std::string path = writeDebugSnapshot (processor, folder, fixedTime());
    ASSERT_EQ (path, folder + "/trosil-debug-20260304-050607.log");
    struct stat st {};
    // lstat reports on the entry itself, not on a link's target; the mask drops the file type bits
    // and leaves the permissions, which must be the owner's alone.
    ASSERT_EQ (::lstat (folder.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    const std::string bytes = readFile (path);
    std::string expected;
    // The file holds the snapshot text with each "\n" written as "\r\n".
    for (char c : buildDebugSnapshot (processor, fixedTime()))
    {
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    EXPECT_EQ (bytes, expected);
    EXPECT_EQ (bytes.find ("\r\r"), std::string::npos);

    // Within the same second: the same name, replaced.
    { std::ofstream (path, std::ios::binary | std::ios::trunc) << "old"; }
    EXPECT_EQ (writeDebugSnapshot (processor, folder, fixedTime()), path);
    EXPECT_EQ (readFile (path), expected);

    // The default folder is the product's folder of the application-data folder.
    const std::string now = writeDebugSnapshot (processor);
    // This call takes the current time, so only the folder and the start of the name can be
    // compared.
    EXPECT_EQ (now.rfind (folder + "/trosil-debug-", 0), 0u) << now;

    // A folder that cannot be made gives no path.
    { std::ofstream (folder + "/blocker") << "x"; }
    // "blocker" is a regular file, so no folder can be created below it, whatever rights the test
    // runs with.
    EXPECT_EQ (writeDebugSnapshot (processor, folder + "/blocker/sub", fixedTime()), "");
    EXPECT_EQ (writeDebugSnapshot (processor, "", fixedTime()), "");
}

TEST (DebugSnapshot, LiveSessionShowsChannelsAndGapsButNoSecrets)
{
    sessiontest::SessionHarness h;
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    ASSERT_TRUE (h.server.botJoin ("alice", { { "guitar", 0, 0 } }));
    // Waits for both the own channel and the one peer, because the rows checked below depend on
    // them.
    ASSERT_TRUE (h.waitUntil ([&] {
        return h.withClient ([] (NJClient& c) {
            NJClient::LocalMirrorInfo m;
            return c.GetLocalChannelMirror (0, &m) && m.active && c.PeerSlotCount (PeerSlotTable::State::Held) == 1;
        });
    }));

    std::string text = buildDebugSnapshot (*h.processor);
    EXPECT_NE (text.find ("m_netcon:      connected\n"), std::string::npos);
    const std::string local = lineStartingWith (text, "local 0: ");
    EXPECT_EQ (local.rfind ("local 0: active=1 bcast=1 bcast_active=", 0), 0u) << local;
    EXPECT_NE (local.find (" srcch=1024 outch=0 flags=0x0 bitrate=256 vol=1.0000 pan=+0.000 peak=["), std::string::npos) << local;
    EXPECT_EQ (lineStartingWith (text, "client_run:     count=0 "), "") << "the run steps are timed";

    // Channel updates posted while the audio side stands still show as a gap.
    ASSERT_TRUE (h.waitUntil ([&] {
        // Applied must first catch up with published; an update still pending here would make the
        // gap larger than the five posted below.
        return h.withClient ([] (NJClient& c) { return c.ChannelInfoAppliedCount (0, 0) == c.ChannelInfoPublishedCount (0, 0); });
    }));
    // With the audio side stopped the applied count stays put, so "before" serves as the expected
    // value for it too.
    h.audio.stop();
    const uint64_t before = h.withClient ([] (NJClient& c) { return c.ChannelInfoPublishedCount (0, 0); });
    for (int i = 1; i <= 5; ++i)
        h.push (Command::SetRemoteChannelState { 0, "alice", 0, false, false, true, 0.1f * (float) i, false, 0, false, false,
                                                 false, false, false, 0 });
    // The commands take effect asynchronously, so the snapshot waits until all five are published.
    ASSERT_TRUE (h.waitUntil ([&] { return h.withClient ([&] (NJClient& c) { return c.ChannelInfoPublishedCount (0, 0) == before + 5; }); }));

    text = buildDebugSnapshot (*h.processor);
    const std::string slot = lineStartingWith (text, "slot  0 ch  0: ");
    // The delta is applied minus published: with before at 3 the row reads pub=8 app=3 delta=-5.
    EXPECT_EQ (slot, "slot  0 ch  0: pub=" + std::to_string (before + 5) + " app=" + std::to_string (before)
                         + " delta=-5 <-- GAP")
        << text;
    EXPECT_NE (text.find ("\n--- per-peer mirror summary ---\npeer  0: active=1 uidx=0 "), std::string::npos) << text;

    // Server address, user name, password and peer name were all in use in this session. The
    // search covers the whole text, so a fixed label containing one of these words would fail as
    // well.
    for (const char* secret : { "127.0.0.1", "bob", "secret", "alice" })
        EXPECT_EQ (text.find (secret), std::string::npos) << secret;
}
