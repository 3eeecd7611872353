// One real page: Debian's headless chromium, started by the stand-in xdg-open with the
// address the companion opens, loads a page the test serves over HTTPS on 127.0.0.1 and
// reports every frame it gets. Takes the port's ctest lock.
#include "CorvaneJuceProcessor.h"
#include "VideoCompanion.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
// The test checks this path for execute permission and the launch script runs it, so a machine
// without this binary skips the test instead of failing it.
constexpr const char* kChromium = "/usr/bin/chromium";

// Starts chromium in a session of its own and remembers its id, so that the test can end
// exactly what it started.
struct BrowserScript
{
    // Script, profile, log and pid file all live under this folder, so one remove_all clears them.
    // The declaration order matters: pidFile is initialised from folder.
    std::string folder = videotest::tempDir() + "/browser";
    std::string pidFile = folder + "/chromium.pid";

    BrowserScript()
    {
        // A pid file left by an earlier run would make the destructor signal whatever process
        // group has that number now.
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder + "/profile");
        const std::string script = folder + "/open-in-chromium";
        std::ofstream s (script);
        // The page address arrives as $1. A background job of a non-interactive shell does not
        // lead a process group, so setsid execs in place: the pid written from $! is also
        // chromium's session and group id, which the destructor's kill relies on. Chromium does
        // not run as root with its sandbox, hence the extra switch for uid 0.
        s << "#!/bin/sh\n"
             "setsid " << kChromium << " --headless --disable-gpu --disable-quic --no-first-run"
             " --disable-background-networking --disable-component-update --disable-sync"
             " --ignore-certificate-errors --user-data-dir=" << folder << "/profile"
          << (::getuid() == 0 ? " --no-sandbox" : "")
          << " \"$1\" > " << folder << "/chromium.log 2>&1 < /dev/null &\n"
             "echo $! > " << pidFile << "\n";
        // The buffered text must be on disk before anything runs the script.
        s.close();
        std::filesystem::permissions (script, std::filesystem::perms::owner_all);
        ::setenv ("TROSIL_XDG_EXEC", script.c_str(), 1);
    }

    ~BrowserScript()
    {
        ::unsetenv ("TROSIL_XDG_EXEC");
        std::ifstream in (pidFile);
        pid_t pid = 0;
        // A missing or empty pid file leaves pid at 0. kill with 0 would hit the test's own
        // process group, and -1 every process it may signal, so neither 0 nor 1 may pass.
        if (in >> pid && pid > 1)
        {
            ::kill (-pid, SIGKILL); // its session's process group: chromium and its helpers
            // Signal 0 only asks whether the process still exists. The wait ends after 200 x 10
            // ms, about 2 s, and keeps a dying chromium from writing into the folder while it is
            // removed.
            for (int i = 0; i < 200 && ::kill (pid, 0) == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        // With an error_code a failed removal is ignored; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
};
} // namespace

TEST (VideoCompanionBrowser, AHeadlessChromiumPageGetsEveryFrame)
{
    if (::access (kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";

    // The server comes first because its port, read from its "port " line, is part of the page
    // address that the companion is given below.
    videotest::LineProcess site ({ "/usr/bin/python3", std::string (TROSIL_SOURCE_DIR) + "/tests/video/video_page_server.py",
                                   "--seconds", "90" });
    ASSERT_TRUE (site.waitFor ([] (const std::vector<std::string>& l) { return ! l.empty(); }, 20000));
    const auto portLine = site.linesWith ("port ");
    ASSERT_EQ (portLine.size(), 1u);
    const std::string base = "https://127.0.0.1:" + portLine[0] + "/video/";

    videotest::clearXdgOpenCalls();
    // Must exist before activate, which opens the address through the script. Being declared
    // before the processor, it is destroyed after it, so the companion goes first and chromium is
    // killed afterwards.
    BrowserScript browser;
    auto processor = std::make_unique<CorvaneJuceProcessor>();
    auto& video = *processor->videoCompanion;
    // 60 / 120 x 16 x 1000 gives the 8000 ms that the first bufferDelay message must carry.
    processor->sessionInfo.bpm = 120.0f;
    processor->sessionInfo.bpi = 16;
    {
        std::vector<NJClient::RemoteUserInfo> users (2);
        // The names are copied without a terminating zero; nameLength alone says where they end.
        std::memcpy (users[0].name, "alice", 5);
        users[0].nameLength = 5;
        std::memcpy (users[1].name, "bob@10.0.0.x", 12);
        users[1].nameLength = 12;
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        processor->userSnapshot = users;
    }
    // Has to precede activate: both the opened address and the accepted Origin follow from this
    // base.
    video.setPageBase (base);
    ASSERT_TRUE (video.activate ("127.0.0.1:2049", "me", "pw"));

    const std::vector<std::string> opened = {
        "page ?room=cv-c6b8d59290f91a36&push=me&wsPort=7170&ad=0&autostart#password=6d1c9eb091b203a1",
        "msg {\"type\":\"config\",\"room\":\"cv-c6b8d59290f91a36\",\"push\":\"me\",\"noaudio\":true,\"wsPort\":7170}",
        "msg {\"type\":\"bufferDelay\",\"delayMs\":8000,\"syncMode\":\"calculated\"}",
        "msg {\"type\":\"roster\",\"users\":[{\"idx\":0,\"name\":\"alice\",\"streamId\":\"alice\"},"
        "{\"idx\":1,\"name\":\"bob@10.0.0.x\",\"streamId\":\"bob1000x\"}]}",
    };
    // Waits for the number of lines, not their content, so that a wrong line shows up in the
    // comparison below instead of as a timeout.
    const bool gotOpening = site.waitFor ([&] (const std::vector<std::string>&) { return site.count ("report ") >= opened.size(); }, 60000);
    std::ifstream log (browser.folder + "/chromium.log");
    ASSERT_TRUE (gotOpening) << "the page reported " << site.count ("report ") << " lines; chromium said:\n"
                             << std::string (std::istreambuf_iterator<char> (log), {});
    EXPECT_EQ (site.linesWith ("report "), opened);

    // From here the delay counts as measured, not calculated. The pop-out names the stream id, not
    // the user name, and the deactivation has to reach the page before the close with code 1000.
    video.setBufferDelay (7950);
    video.popout ("bob1000x");
    video.deactivate();
    std::vector<std::string> all = opened;
    all.push_back ("msg {\"type\":\"bufferDelay\",\"delayMs\":7950,\"syncMode\":\"measured\"}");
    all.push_back ("msg {\"type\":\"popout\",\"streamId\":\"bob1000x\"}");
    all.push_back ("msg {\"type\":\"deactivate\"}");
    all.push_back ("close 1000");
    EXPECT_TRUE (site.waitFor ([&] (const std::vector<std::string>&) { return site.count ("report ") >= all.size(); }, 30000));
    EXPECT_EQ (site.linesWith ("report "), all);
    // The later messages used the open socket; none of them opened the address a second time.
    EXPECT_EQ (videotest::xdgOpenCalls().size(), 1u);
}
