// A remote player for by-hand and scripted runs of the program: the engine alone, driven as the
// processor drives it (JamEngine: a run thread and a real-time paced audio thread), logged in
// with a name and some channels, playing a sine into all of them.
//
//   trosil_headless_player --server 127.0.0.1:2049 --user alice [--password pw]
//       [--channels "吉他,人声"] [--codec OGGv|FLAC] [--frequency 330] [--seconds 600]
//
// It accepts the server's terms, prints "headless_player: connected as <name>" once the server
// has taken the login, and ends when its standard input closes, after --seconds, on SIGTERM or
// SIGINT, or when the connection ends (exit code 1 then, and 2 when it never came up).
#include "JamEngine.h"
#include "NJClient.h"
#include "ToneAnalysis.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> stopRequested { false };

void onSignal (int) { stopRequested = true; }

struct Options
{
    std::string server = "127.0.0.1:2049";
    std::string user = "player";
    std::string password;
    std::vector<std::string> channels { "Ch1" };
    unsigned int codec = NJClient::kCodecVorbis;
    double frequency = 330.0;
    double seconds = 600.0;
};

std::vector<std::string> splitNames (const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find (',', start);
        const std::string name = text.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
        if (! name.empty())
            out.push_back (name);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--server")
            o.server = value;
        else if (arg == "--user")
            o.user = value;
        else if (arg == "--password")
            o.password = value;
        else if (arg == "--channels")
            o.channels = splitNames (value);
        else if (arg == "--codec")
            o.codec = value == "FLAC" ? NJClient::kCodecFlac : NJClient::kCodecVorbis;
        else if (arg == "--frequency")
            o.frequency = std::atof (value.c_str());
        else if (arg == "--seconds")
            o.seconds = std::atof (value.c_str());
        else
            return false;
    }
    return ! o.channels.empty() && o.channels.size() <= 32 && o.frequency > 0.0 && o.seconds > 0.0;
}

bool stdinClosed()
{
    pollfd p { 0, POLLIN, 0 };
    if (::poll (&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    char buffer[256];
    return ::read (0, buffer, sizeof buffer) <= 0;
}

int acceptTerms (void*, const char*) { return 1; }
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: %s --server host:port --user name [--password pw] [--channels a,b] "
                              "[--codec OGGv|FLAC] [--frequency hz] [--seconds s]\n", argv[0]);
        return 64;
    }
    std::signal (SIGTERM, onSignal);
    std::signal (SIGINT, onSignal);

    testsupport::JamEngine engine;
    engine.client().SetLicenseCallback (acceptTerms, nullptr);
    engine.client().SetEncoderFormat (o.codec);

    // The same sine on both inputs, at a third of full scale; the channels take them in turn.
    const double rate = testsupport::JamEngine::kRate;
    const double step = 2.0 * M_PI * o.frequency / rate;
    double phase = 0.0;
    engine.setInput ([&phase, step] (const int*, const int*, int frames, float* left, float* right) {
        for (int i = 0; i < frames; ++i)
        {
            left[i] = right[i] = (float) (0.33 * std::sin (phase));
            phase += step;
            if (phase > 2.0 * M_PI)
                phase -= 2.0 * M_PI;
        }
    });

    // As the program logs in: without a password, as an anonymous user of that name.
    const std::string login = o.password.empty() && o.user.rfind ("anonymous", 0) != 0 ? "anonymous:" + o.user : o.user;
    engine.locked ([&] (NJClient& c) {
        for (size_t i = 0; i < o.channels.size(); ++i)
            c.SetLocalChannelInfo ((int) i, o.channels[i].c_str(), true, (int) (i % 2), false, 0, true, true);
        c.Connect (o.server.c_str(), login.c_str(), o.password.c_str());
    });
    engine.startRunThread();
    testsupport::JamTimeline timeline;
    engine.startAudio (timeline, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::milliseconds ((long long) (o.seconds * 1000.0));
    bool announced = false;
    int code = 0;
    while (! stopRequested && std::chrono::steady_clock::now() < limit && ! stdinClosed())
    {
        const auto status = engine.locked ([] (NJClient& c) { return c.ConnectionStatus(); });
        if (status == ClientStatus::Ok && ! announced)
        {
            const std::string name = engine.locked ([] (NJClient& c) { return std::string (c.GetUserName()); });
            std::printf ("headless_player: connected as %s\n", name.c_str());
            std::fflush (stdout);
            announced = true;
        }
        if (status != ClientStatus::Ok && status != ClientStatus::Connecting)
        {
            const std::string error = engine.locked ([] (NJClient& c) {
                return std::string (c.GetErrorText() ? c.GetErrorText() : "");
            });
            std::fprintf (stderr, "headless_player: %s: connection ended (%d) %s\n", o.user.c_str(), (int) status, error.c_str());
            code = announced ? 1 : 2;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    engine.stopAudio();
    engine.stopRunThread();
    return code;
}
