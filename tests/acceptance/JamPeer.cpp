// A second participant for the deliverables' checks: a headless engine that joins a room of
// the test server and plays a sine tone on its channel "Ch1" for whole intervals when told.
//
//   trosil_jam_peer --port P [--user NAME] [--freq HZ] [--amplitude A] [--max-seconds S]
//
// Prints one JSON object a line on stdout: {"event":"joined"} once logged in with the tempo,
// {"event":"tone","interval":k,"start_ns":t} when a tone begins (t on CLOCK_MONOTONIC, the
// time the interval's first frame was due) and {"event":"silent","interval":k,"start_ns":t}
// when it ends. Reads commands a line on stdin: "tone M" plays the next M whole intervals,
// "quit" (or the end of stdin) leaves the room and ends the program.

#include "JamEngine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

using testsupport::JamEngine;
using testsupport::JamTimeline;

namespace
{
struct Options
{
    int port = 0;
    std::string user = "peer";
    double frequency = 880.0;
    double amplitude = 0.25;
    double maxSeconds = 240.0;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--port")
            o.port = std::atoi (value);
        else if (key == "--user")
            o.user = value;
        else if (key == "--freq")
            o.frequency = std::atof (value);
        else if (key == "--amplitude")
            o.amplitude = std::atof (value);
        else if (key == "--max-seconds")
            o.maxSeconds = std::atof (value);
        else
            return false;
    }
    return o.port > 0 && (argc % 2) == 1;
}

int64_t monotonicNs (std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (t.time_since_epoch()).count();
}

void say (const std::string& line)
{
    std::fputs ((line + "\n").c_str(), stdout);
    std::fflush (stdout);
}

// One line from stdin within timeoutMs; false when none came. eof is set at the end of input.
bool readLine (std::string& pending, std::string& line, bool& eof, int timeoutMs)
{
    for (;;)
    {
        const auto nl = pending.find ('\n');
        if (nl != std::string::npos)
        {
            line = pending.substr (0, nl);
            pending.erase (0, nl + 1);
            return true;
        }
        pollfd p { 0, POLLIN, 0 };
        if (::poll (&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read (0, buffer, sizeof buffer);
        if (n <= 0)
        {
            eof = true;
            return false;
        }
        pending.append (buffer, (size_t) n);
        timeoutMs = 0;
    }
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: %s --port P [--user NAME] [--freq HZ] [--amplitude A] [--max-seconds S]\n",
                      argv[0]);
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds ((int64_t) (o.maxSeconds * 1000.0));

    JamEngine engine;
    // The tone plays while the engine's interval count lies in [toneFrom, toneUntil).
    std::atomic<int> toneFrom { -1 }, toneUntil { -1 };
    double phase = 0.0; // audio thread only: runs on across blocks and intervals
    const double step = 2.0 * M_PI * o.frequency / JamEngine::kRate;
    const float amplitude = (float) o.amplitude;
    engine.setInput ([&] (const int* interval, const int*, int frames, float* left, float* right) {
        const int from = toneFrom.load (std::memory_order_relaxed);
        const int until = toneUntil.load (std::memory_order_relaxed);
        for (int j = 0; j < frames; ++j)
        {
            const bool on = from >= 0 && interval[j] >= from && interval[j] < until;
            const float s = on ? amplitude * (float) std::sin (phase) : 0.0f;
            phase += step;
            if (phase >= 2.0 * M_PI)
                phase -= 2.0 * M_PI;
            left[j] = s;
            right[j] = s;
        }
    });

    engine.startRunThread();
    engine.connect (o.port, "anonymous:" + o.user, "");
    if (! engine.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); },
                          20000))
    {
        say ("{\"event\":\"failed\"}");
        return 1;
    }
    engine.locked ([] (NJClient& c) {
        // Its own channel is heard on outputs 2 and 3, away from the room on the main pair.
        c.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo | 0, true, 256, true, true, true, 2);
        c.AnnounceLocalChannels();
    });
    const JamTimeline timeline;
    engine.startAudio (timeline, 0);
    say ("{\"event\":\"joined\"}");

    std::string pending, line;
    bool eof = false;
    size_t reported = 0;
    while (! eof && std::chrono::steady_clock::now() < deadline)
    {
        if (readLine (pending, line, eof, 5))
        {
            if (line == "quit")
                break;
            int count = 0;
            if (std::sscanf (line.c_str(), "tone %d", &count) == 1 && count > 0)
            {
                const int now = engine.locked ([] (NJClient& c) { return c.GetIntervalCount(); });
                toneUntil = now + 1 + count;
                toneFrom = now + 1;
            }
        }
        // Report where a tone began and ended, at the boundaries the audio thread passed.
        const auto boundaries = engine.boundariesSoFar();
        for (; reported < boundaries.size(); ++reported)
        {
            const auto& b = boundaries[reported];
            const char* what = b.interval == toneFrom.load() ? "tone" : b.interval == toneUntil.load() ? "silent" : nullptr;
            if (what != nullptr)
                say (std::string ("{\"event\":\"") + what + "\",\"interval\":" + std::to_string (b.interval)
                     + ",\"start_ns\":" + std::to_string (monotonicNs (timeline.at (engine.audioStartFrame() + b.frame)))
                     + "}");
        }
    }
    engine.stopAudio();
    engine.stopRunThread();
    say ("{\"event\":\"left\"}");
    return 0;
}
