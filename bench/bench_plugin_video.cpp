// The video companion on its port with bare WebSocket pages on this machine: how long a
// broadcast takes to reach 1, 16 and 128 pages, how long the calls that hold the companion's
// mutex take, how long a deactivation holds the message thread, and what a measured delay
// costs the run thread while 128 pages have stopped reading.
#include "CorvaneJuceProcessor.h"
#include "VideoCompanion.h"
#include "VideoTestSupport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using videotest::RawWebSocketClient;

namespace
{
using Clock = std::chrono::steady_clock;
const std::string kOrigin = "https://video.example.com";

// Pages on a thread of their own: each reads its frames, answers pings and closes as a
// browser does, and counts the text frames it got. 'reading' false: the pages never read.
class PageSwarm
{
public:
    PageSwarm (int count, bool reading) : pages ((size_t) count), texts ((size_t) count)
    {
        for (auto& p : pages)
        {
            p = std::make_unique<RawWebSocketClient>();
            if (! reading)
                p->setSmallReceiveBuffer();
            if (p->open (7170, kOrigin) != 101)
                ok = false;
        }
        if (reading)
            thread = std::thread ([this] { loop(); });
    }

    ~PageSwarm()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long long minTexts() const
    {
        long long m = LLONG_MAX;
        for (auto& t : texts)
            m = std::min (m, t.load());
        return m;
    }
    int closedCount() const { return closed.load(); }
    bool ok = true;

private:
    void loop()
    {
        std::vector<bool> done (pages.size(), false);
        while (running)
        {
            std::vector<pollfd> fds;
            std::vector<size_t> who;
            for (size_t i = 0; i < pages.size(); ++i)
                if (! done[i])
                {
                    fds.push_back ({ pages[i]->fd(), POLLIN, 0 });
                    who.push_back (i);
                }
            if (fds.empty() || ::poll (fds.data(), fds.size(), 5) <= 0)
                continue;
            for (size_t k = 0; k < fds.size(); ++k)
            {
                if (fds[k].revents == 0)
                    continue;
                auto& page = *pages[who[k]];
                const auto frame = page.readFrame (100);
                if (frame.opcode == 1)
                    ++texts[who[k]];
                else if (frame.opcode == 9)
                    page.sendFrame (10, frame.payload);
                else if (frame.opcode == 8 || frame.opcode == -2)
                {
                    if (frame.opcode == 8)
                        page.sendFrame (8, frame.payload);
                    page.waitForEnd (1000); // then closes when the server does, as a browser does
                    done[who[k]] = true;
                    ++closed;
                }
            }
        }
    }

    std::vector<std::unique_ptr<RawWebSocketClient>> pages;
    std::vector<std::atomic<long long>> texts;
    std::atomic<int> closed { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};

struct ActiveCompanion
{
    ActiveCompanion()
    {
        processor->sessionInfo.bpm = 120.0f;
        processor->sessionInfo.bpi = 16;
        ok = video().activate ("127.0.0.1:2049", "bench", "");
    }
    ~ActiveCompanion()
    {
        if (video().isActive())
            video().deactivate();
    }
    corvane::VideoCompanion& video() { return *processor->videoCompanion; }

    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    bool ok = false;
};

bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// From setBufferDelay on the calling thread to the moment the last page has the frame.
void BM_BroadcastLatency (benchmark::State& state)
{
    const int n = (int) state.range (0);
    ActiveCompanion c;
    PageSwarm pages (n, true);
    if (! c.ok || ! pages.ok || ! waitFor ([&] { return pages.minTexts() >= 3; }))
        return state.SkipWithError ("no companion or pages");
    long long expected = pages.minTexts();
    int delay = 1000;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        c.video().setBufferDelay (++delay);
        ++expected;
        if (! waitFor ([&] { return pages.minTexts() >= expected; }))
            return state.SkipWithError ("a page missed a frame");
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
    state.counters["pages"] = n;
}
BENCHMARK (BM_BroadcastLatency)->Arg (1)->Arg (16)->Arg (128)->UseManualTime()->Unit (benchmark::kMicrosecond);

// The calls that take the companion's mutex, with 128 open pages (the whole call is at least
// as long as the hold): 0 setBufferDelay, 1 popout, 2 sendRoster of 16 players.
void BM_MutexHeldCalls (benchmark::State& state)
{
    ActiveCompanion c;
    PageSwarm pages (128, true);
    if (! c.ok || ! pages.ok)
        return state.SkipWithError ("no companion or pages");
    std::vector<NJClient::RemoteUserInfo> users (16);
    for (size_t i = 0; i < users.size(); ++i)
    {
        const std::string name = "player" + std::to_string (i) + "@10.0.0.x";
        std::memcpy (users[i].name, name.data(), name.size());
        users[i].nameLength = (int) name.size();
    }
    int delay = 1000;
    for (auto _ : state)
    {
        switch (state.range (0))
        {
            case 0: c.video().setBufferDelay (++delay); break;
            case 1: c.video().popout ("player3"); break;
            default: c.video().sendRoster (users); break;
        }
    }
}
BENCHMARK (BM_MutexHeldCalls)->ArgName ("call")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

// How long deactivate holds the message thread: pages that answer the close as browsers do,
// and pages that never read (the close deadline).
void BM_Deactivate (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const bool reading = state.range (1) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto c = std::make_unique<ActiveCompanion>();
        auto pages = std::make_unique<PageSwarm> (n, reading);
        if (! c->ok || ! pages->ok)
            return state.SkipWithError ("no companion or pages");
        state.ResumeTiming();
        c->video().deactivate();
        state.PauseTiming();
        pages.reset();
        c.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_Deactivate)->ArgNames ({ "pages", "reading" })->Args ({ 1, 1 })->Args ({ 128, 1 })->Args ({ 128, 0 })
    ->Unit (benchmark::kMillisecond)->Iterations (5);

// The run thread's call with 128 pages that stopped reading long ago (their queues and socket
// buffers full): it only queues.
void BM_SetBufferDelaySlowPages (benchmark::State& state)
{
    ActiveCompanion c;
    PageSwarm pages (128, false);
    if (! c.ok || ! pages.ok)
        return state.SkipWithError ("no companion or pages");
    // Fill what the kernel holds for them.
    std::vector<NJClient::RemoteUserInfo> users (16);
    for (int i = 0; i < 400; ++i)
        c.video().sendRoster (users);
    int delay = 1000;
    for (auto _ : state)
        c.video().setBufferDelay (++delay);
}
BENCHMARK (BM_SetBufferDelaySlowPages)->Unit (benchmark::kMicrosecond)->Iterations (2000);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
