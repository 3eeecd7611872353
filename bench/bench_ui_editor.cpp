// The editor window on the message thread: its 50 ms tick as the "timer_cb" profiling
// counters see it (idle in a 16 x 4 room, a full event ring, five roster changes), and a
// paint of the whole window at three scales with 0, 8 and 80 remote strips. Software
// renderer, off-screen; the geo-IP service asks a closed local port.
#include <benchmark/benchmark.h>

#include "CorvaneJuceEditor.h"
#include "CorvaneJuceProcessor.h"
#include "GeoIpService.h"
#include "ProfilingAccumulator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr double kTickPeriodUs = 50000.0;

// A local port nobody listens on.
int closedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, (sockaddr*) &a, sizeof a);
    socklen_t n = sizeof a;
    ::getsockname (fd, (sockaddr*) &a, &n);
    ::close (fd);
    return ntohs (a.sin_port);
}

NJClient::RemoteUserInfo user (const std::string& name, int channels)
{
    NJClient::RemoteUserInfo u;
    std::memcpy (u.name, name.data(), name.size());
    u.nameLength = (int) name.size();
    for (int c = 0; c < channels; ++c)
    {
        NJClient::RemoteChannelInfo ch;
        const std::string n = "channel " + std::to_string (c + 1);
        std::memcpy (ch.name, n.data(), n.size());
        ch.nameLength = (int) n.size();
        ch.channelIndex = c;
        ch.subscribed = true;
        ch.codec = 0x4f474776; // "OGGv"
        ch.peakLeft = ch.peakRight = 0.2f;
        u.channels.push_back (ch);
    }
    return u;
}

std::vector<NJClient::RemoteUserInfo> room (int users, int channels)
{
    std::vector<NJClient::RemoteUserInfo> out;
    for (int i = 0; i < users; ++i)
        out.push_back (user ("player" + std::to_string (i) + "@81.2." + std::to_string (i) + ".x", channels));
    return out;
}

// A connected window over a room; the test plays the run thread.
struct EditorWindow
{
    explicit EditorWindow (int users, int channels)
    {
        trosil::GeoIpService::Settings settings;
        settings.baseAddress = "http://127.0.0.1:" + juce::String (closedPort()) + "/json/";
        processor->geoIpService = makeService<trosil::GeoIpService> (settings);
        processor->client->m_public_status.store (0);
        setUsers (users, channels);
        editor = std::make_unique<CorvaneJuceEditor> (*processor);
        editor->stopTimer(); // ticks are called here
        processor->eventQueue.push (Event (Event::UsersChanged {}));
        editor->timerCallback();
    }

    void setUsers (int users, int channels)
    {
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        processor->userSnapshot = room (users, channels);
        processor->userCount = users;
    }

    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    std::unique_ptr<CorvaneJuceEditor> editor;
};

struct TimerCounters
{
    uint64_t count, total, max;
    static TimerCounters read()
    {
        uint64_t c[9];
        readProfilingCounters (c);
        return { c[6], c[7], c[8] };
    }
};

// Ticks, with fill() run before each one outside the timing; the figures come from the
// tick's own "timer_cb" counters.
template <typename Fill>
void runTicks (benchmark::State& state, EditorWindow& w, Fill fill)
{
    const auto before = TimerCounters::read();
    uint64_t worst = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fill();
        const auto mid = TimerCounters::read();
        state.ResumeTiming();
        w.editor->timerCallback();
        const auto after = TimerCounters::read();
        worst = std::max (worst, after.total - mid.total);
    }
    const auto end = TimerCounters::read();
    const double ticks = (double) (end.count - before.count);
    const double meanUs = ticks > 0 ? (double) (end.total - before.total) / ticks / 1000.0 : 0.0;
    state.counters["timer_cb_mean_us"] = meanUs;
    state.counters["timer_cb_max_us"] = (double) worst / 1000.0;
    state.counters["pct_of_50ms"] = 100.0 * meanUs / kTickPeriodUs;
}

void BM_EditorTickIdle (benchmark::State& state)
{
    EditorWindow w (16, 4);
    runTicks (state, w, [] {});
}
BENCHMARK (BM_EditorTickIdle)->Unit (benchmark::kMicrosecond);

// A full event ring: 255 roster changes of a 16 x 4 room, each rebuilding the strips.
void BM_EditorTickBurst255UsersChanged (benchmark::State& state)
{
    EditorWindow w (16, 4);
    runTicks (state, w, [&w] {
        for (int i = 0; i < 255; ++i)
            w.processor->eventQueue.push (Event (Event::UsersChanged {}));
    });
}
BENCHMARK (BM_EditorTickBurst255UsersChanged)->Unit (benchmark::kMillisecond)->Iterations (20);

// A full ring of the cheap kinds: topics, statuses, tempo and sync notices.
void BM_EditorTickBurst255Mixed (benchmark::State& state)
{
    EditorWindow w (16, 4);
    runTicks (state, w, [&w] {
        for (int i = 0; i < 255; ++i)
        {
            switch (i % 4)
            {
                case 0: w.processor->eventQueue.push (Event (Event::Topic { "topic " + std::to_string (i) })); break;
                case 1: w.processor->eventQueue.push (Event (Event::Status { 0, {} })); break;
                case 2: w.processor->eventQueue.push (Event (Event::BpmChanged { 120.0f, 121.0f })); break;
                default: w.processor->eventQueue.push (Event (Event::HostSync { HostSyncState::Off, HostSyncReason::Stopped })); break;
            }
        }
    });
}
BENCHMARK (BM_EditorTickBurst255Mixed)->Unit (benchmark::kMicrosecond);

// What the tick would cost if it rebuilt the strips and markers for every roster change, as
// one handler per event does: n rebuilds in one go (the editor coalesces a run of them).
void perEventRebuilds (benchmark::State& state, int n)
{
    EditorWindow w (16, 4);
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
        {
            w.editor->refreshRemoteUsers();
            w.editor->updateWorldMapMarkers();
        }
        w.editor->timerCallback();
    }
}
void BM_EditorPerEventRebuild255 (benchmark::State& state) { perEventRebuilds (state, 255); }
BENCHMARK (BM_EditorPerEventRebuild255)->Unit (benchmark::kMillisecond)->Iterations (5);
void BM_EditorPerEventRebuild5 (benchmark::State& state) { perEventRebuilds (state, 5); }
BENCHMARK (BM_EditorPerEventRebuild5)->Unit (benchmark::kMillisecond);

void BM_EditorTick5UsersChanged (benchmark::State& state)
{
    EditorWindow w (16, 4);
    runTicks (state, w, [&w] {
        for (int i = 0; i < 5; ++i)
            w.processor->eventQueue.push (Event (Event::UsersChanged {}));
    });
}
BENCHMARK (BM_EditorTick5UsersChanged)->Unit (benchmark::kMillisecond);

// The whole window, children included, at scale (in tenths) with strips one-channel players.
void BM_EditorPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 10.0f;
    const int strips = (int) state.range (1);
    EditorWindow w (strips, 1);
    auto& e = *w.editor;
    for (auto _ : state)
    {
        auto image = e.createComponentSnapshot (e.getLocalBounds(), true, scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_EditorPaint)
    ->ArgNames ({ "scale_x10", "strips" })
    ->ArgsProduct ({ { 10, 15, 20 }, { 0, 8, 80 } })
    ->Unit (benchmark::kMillisecond);

} // namespace
