// The OSC server on this machine: what one feedback tick costs the message thread (its time,
// its wait for clientLock, the bytes it sends) for rooms of 0, 4 and 16 users with 1, 2 and 8
// channels each, with and without a run thread holding clientLock; and the round trip of a
// controller: oscsend -> parameter -> feedback seen by oscdump.
#include "CorvaneJuceProcessor.h"
#include "MidiMapper.h"
#include "OscServer.h"
#include "OscTestSupport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

std::vector<NJClient::RemoteUserInfo> room (int users, int channels, size_t nameLength, int generation = 0)
{
    std::vector<NJClient::RemoteUserInfo> out ((size_t) users);
    for (int u = 0; u < users; ++u)
    {
        auto& user = out[(size_t) u];
        std::string name = "player" + std::to_string (u) + "_" + std::to_string (generation) + "@10.0.0." + std::to_string (u);
        name.resize (std::min<size_t> (nameLength, NJClient::kSnapshotNameBytes), 'x');
        std::snprintf (user.name, sizeof user.name, "%s", name.c_str());
        user.nameLength = (int) std::strlen (user.name);
        for (int c = 0; c < channels; ++c)
        {
            NJClient::RemoteChannelInfo channel;
            std::string channelName = "channel" + std::to_string (c);
            channelName.resize (std::min<size_t> (nameLength, NJClient::kSnapshotNameBytes), 'y');
            std::snprintf (channel.name, sizeof channel.name, "%s", channelName.c_str());
            channel.nameLength = (int) std::strlen (channel.name);
            channel.channelIndex = c;
            user.channels.push_back (channel);
        }
    }
    return out;
}

// A processor whose server sends to a socket that nobody reads (the kernel drops what
// overflows, as with a controller that is away).
struct OscRig
{
    CorvaneJuceProcessor processor;
    osctest::FeedbackListener sink;
    OscServer& server = *processor.oscServer;

    OscRig()
    {
        processor.midiMapper->stopTimer();
        for (int attempt = 0; attempt < 20 && ! server.isRunning(); ++attempt)
            server.start (osctest::freeUdpPort(), "127.0.0.1", sink.port());
    }

    void setRoom (std::vector<NJClient::RemoteUserInfo> users)
    {
        const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
        processor.userSnapshot = std::move (users);
        processor.userCount = (int32_t) processor.userSnapshot.size();
    }

    // The meters move every tick, as they do in a session.
    void moveMeters (std::mt19937& random)
    {
        std::uniform_real_distribution<float> level (0.0f, 1.0f);
        processor.sessionInfo.masterPeakLeft = level (random);
        processor.sessionInfo.masterPeakRight = level (random);
        const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
        for (auto& user : processor.userSnapshot)
            for (auto& channel : user.channels)
            {
                channel.peakLeft = level (random);
                channel.peakRight = level (random);
            }
    }
};

struct TickFigures
{
    std::vector<double> tickMs, waitMs;
    double bytes = 0;
    double datagrams = 0;

    void add (const OscServer& server, double ms)
    {
        tickMs.push_back (ms);
        waitMs.push_back (server.lastTick().clientLockWaitMs);
        bytes += (double) server.lastTick().bytes;
        datagrams += server.lastTick().datagrams;
    }

    static double percentile (std::vector<double> v, double p)
    {
        if (v.empty())
            return 0;
        std::sort (v.begin(), v.end());
        return v[(size_t) std::min<double> ((double) v.size() - 1, p * (double) (v.size() - 1) + 0.5)];
    }

    void report (benchmark::State& state)
    {
        const double n = (double) tickMs.size();
        double total = 0, waitTotal = 0;
        for (double t : tickMs)
            total += t;
        for (double w : waitMs)
            waitTotal += w;
        state.counters["tick_us"] = 1000.0 * total / n;
        state.counters["tick_p99_us"] = 1000.0 * percentile (tickMs, 0.99);
        state.counters["lock_wait_us"] = 1000.0 * waitTotal / n;
        state.counters["lock_wait_max_us"] = 1000.0 * percentile (waitMs, 1.0);
        state.counters["bytes"] = bytes / n;
        state.counters["datagrams"] = datagrams / n;
    }
};

// Steady ticks: meters every tick, nothing else changes.
void BM_OscTick (benchmark::State& state)
{
    OscRig rig;
    rig.setRoom (room ((int) state.range (0), (int) state.range (1), 16));
    std::mt19937 random (1);
    rig.server.timerCallback(); // the first tick sends everything
    TickFigures figures;
    for (auto _ : state)
    {
        rig.moveMeters (random);
        const auto start = Clock::now();
        rig.server.timerCallback();
        const double ms = msSince (start);
        state.SetIterationTime (ms / 1000.0);
        figures.add (rig.server, ms);
        rig.sink.drain();
    }
    figures.report (state);
}
BENCHMARK (BM_OscTick)
    ->ArgNames ({ "users", "channels" })
    ->ArgsProduct ({ { 0, 4, 16 }, { 1, 2, 8 } })
    ->Iterations (300)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

// Every tick a roster change (a rename) with names of the longest kind: all names and all
// remote values go out again; 16 x 8 needs more than one datagram.
void BM_OscTickRosterChange (benchmark::State& state)
{
    OscRig rig;
    std::mt19937 random (2);
    rig.server.timerCallback();
    TickFigures figures;
    int generation = 0;
    for (auto _ : state)
    {
        rig.setRoom (room ((int) state.range (0), (int) state.range (1), 128, ++generation));
        rig.moveMeters (random);
        const auto start = Clock::now();
        rig.server.timerCallback();
        const double ms = msSince (start);
        state.SetIterationTime (ms / 1000.0);
        figures.add (rig.server, ms);
        rig.sink.drain();
    }
    figures.report (state);
}
BENCHMARK (BM_OscTickRosterChange)
    ->ArgNames ({ "users", "channels" })
    ->ArgsProduct ({ { 4, 16 }, { 1, 8 } })
    ->Iterations (200)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

// As BM_OscTick, while a stand-in run thread holds clientLock 1 ms of every 10 (a busy turn).
void BM_OscTickWhileTheRunThreadWorks (benchmark::State& state)
{
    OscRig rig;
    rig.setRoom (room ((int) state.range (0), (int) state.range (1), 16));
    std::atomic<bool> running { true };
    std::thread run ([&] {
        while (running)
        {
            {
                const juce::ScopedLock lock (rig.processor.clientLock);
                const auto until = Clock::now() + std::chrono::milliseconds (1);
                while (Clock::now() < until)
                {
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (9));
        }
    });
    std::mt19937 random (3);
    rig.server.timerCallback();
    TickFigures figures;
    for (auto _ : state)
    {
        rig.moveMeters (random);
        // Ticks come at random points of the run thread's turns.
        std::this_thread::sleep_for (std::chrono::microseconds (std::uniform_int_distribution<int> (0, 10000) (random)));
        const auto start = Clock::now();
        rig.server.timerCallback();
        const double ms = msSince (start);
        state.SetIterationTime (ms / 1000.0);
        figures.add (rig.server, ms);
        rig.sink.drain();
    }
    running = false;
    run.join();
    figures.report (state);
}
BENCHMARK (BM_OscTickWhileTheRunThreadWorks)
    ->ArgNames ({ "users", "channels" })
    ->Args ({ 16, 8 })
    ->Iterations (200)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

// A controller's round trip with Debian's tools: oscsend sets the master volume, the
// parameter moves, and oscdump prints the new value in dB that the next tick reports. The
// next tick comes within 100 ms, so that wait is most of it; "to_parameter" is the part up to
// the parameter (oscsend's own start included).
void BM_OscRoundTrip (benchmark::State& state)
{
    OscRig rig;
    const int dumpPort = osctest::freeUdpPort();
    osctest::ChildLines dump ({ "oscdump", "-L", std::to_string (dumpPort) });
    rig.server.stop();
    int receivePort = 0;
    for (int attempt = 0; attempt < 20 && ! rig.server.isRunning(); ++attempt)
        rig.server.start (receivePort = osctest::freeUdpPort(), "127.0.0.1", dumpPort);
    auto& volume = *rig.processor.parameters.getParameter ("masterVol");
    osctest::pumpUntil ([&] { return ! dump.lines().empty(); }, 5000);

    auto dbLines = [&] {
        int n = 0;
        for (const auto& line : dump.lines())
            n += line.find (" /Corvane/master/volume/db f ") != std::string::npos ? 1 : 0;
        return n;
    };
    std::vector<double> total, toParameter;
    int round = 0;
    std::mt19937 random (4);
    for (auto _ : state)
    {
        // A controller moves at any moment of the 100 ms tick period.
        const auto idle = Clock::now() + std::chrono::microseconds (std::uniform_int_distribution<int> (0, 100000) (random));
        osctest::pumpUntil ([&] { return Clock::now() >= idle; }, 1000);
        const float value = 0.2f + 0.01f * (float) (round++ % 50);
        const int before = dbLines();
        const auto start = Clock::now();
        char command[160];
        std::snprintf (command, sizeof command, "oscsend 127.0.0.1 %d /Corvane/master/volume f %.2f", receivePort, value);
        if (std::system (command) != 0)
            state.SkipWithError ("oscsend failed");
        osctest::pumpUntil ([&] { return std::abs (volume.getValue() - value) < 0.004f; }, 3000);
        toParameter.push_back (msSince (start));
        osctest::pumpUntil ([&] { return dbLines() > before; }, 3000);
        total.push_back (msSince (start));
        state.SetIterationTime (total.back() / 1000.0);
    }
    double sum = 0, sumParameter = 0;
    for (double t : total)
        sum += t;
    for (double t : toParameter)
        sumParameter += t;
    state.counters["round_trip_ms"] = sum / (double) total.size();
    state.counters["round_trip_max_ms"] = *std::max_element (total.begin(), total.end());
    state.counters["to_parameter_ms"] = sumParameter / (double) toParameter.size();
}
BENCHMARK (BM_OscRoundTrip)->Iterations (30)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
