// Audio-thread cost of the drum machine and the looper per 128-frame block at 48 kHz.
// "block_percent" is the share of the block's real-time period (2.67 ms) that one call takes.
#include <benchmark/benchmark.h>

#include "DrumMachine.h"
#include "Looper.h"

#include <chrono>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

using Clock = std::chrono::steady_clock;

void reportBlockPercent (benchmark::State& state, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    const double period = (double) kBlock / kRate;
    state.counters["block_percent"] = 100.0 * seconds / ((double) state.iterations() * period);
}

// 24 sounding voices in every block: whenever one ends another starts. Long instruments (cymbals,
// open hi-hat) keep most voices alive for seconds, as a busy pattern does.
void BM_DrumRender24Voices (benchmark::State& state)
{
    DrumMachine dm;
    dm.prepare (kRate);
    const int instruments[] = { (int) DrumInstrument::Ride, (int) DrumInstrument::Crash, (int) DrumInstrument::OpenHiHat,
                                (int) DrumInstrument::Kick, (int) DrumInstrument::Snare, (int) DrumInstrument::Percussion };
    std::vector<float> left (kBlock, 0.0f), right (kBlock, 0.0f);
    int next = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        while (dm.getNumActiveVoices() < DrumMachine::numVoices)
        {
            dm.triggerVoice (next % 3, instruments[next % 6], (next % 9 + 1) / 9.0f);
            ++next;
        }
        dm.render (left.data(), right.data(), kBlock, 120.0f, -1.0);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportBlockPercent (state, start);
}
BENCHMARK (BM_DrumRender24Voices);

// The pattern running (a dense metal pattern) at 180 BPM with the voices it makes.
void BM_DrumRenderPattern (benchmark::State& state)
{
    DrumMachine dm;
    dm.prepare (kRate);
    dm.setStyle (9);
    dm.setEnabled (true);
    std::vector<float> left (kBlock, 0.0f), right (kBlock, 0.0f);
    const auto start = Clock::now();
    for (auto _ : state)
    {
        dm.render (left.data(), right.data(), kBlock, 180.0f, 0.0);
        benchmark::DoNotOptimize (left.data());
    }
    reportBlockPercent (state, start);
    state.counters["voices"] = dm.getNumActiveVoices();
}
BENCHMARK (BM_DrumRenderPattern);

// Three tracks playing their loops, with an interval start every second.
void BM_LooperProcessThreeTracks (benchmark::State& state)
{
    Looper looper;
    looper.prepare (kRate);
    std::vector<float> inL (kBlock, 0.1f), inR (kBlock, -0.1f), outL (kBlock, 0.0f), outR (kBlock, 0.0f);
    const int blocksPerInterval = (int) kRate / kBlock;
    for (int t = 0; t < Looper::numTracks; ++t)
        looper.requestToggle (t);
    for (int b = 0; b <= blocksPerInterval; ++b) // arm, record one interval, start playing
        looper.process (inL.data(), inR.data(), outL.data(), outR.data(), kBlock, b % blocksPerInterval == 0 ? 0 : -1,
                        (int) kRate);
    for (int t = 0; t < Looper::numTracks; ++t)
        if (looper.getTrackState (t) != LooperTrackState::Playing)
            state.SkipWithError ("tracks are not playing");

    int block = 1;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        looper.process (inL.data(), inR.data(), outL.data(), outR.data(), kBlock,
                        block % blocksPerInterval == 0 ? 0 : -1, (int) kRate);
        ++block;
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    }
    reportBlockPercent (state, start);
}
BENCHMARK (BM_LooperProcessThreeTracks);
} // namespace

BENCHMARK_MAIN();
