// Audio-thread cost of the drum machine and the looper per 128-frame block at 48 kHz.
// "block_fraction" is the share of the block's real-time period (2.67 ms) that one call takes.
#include <benchmark/benchmark.h>

#include "DrumMachine.h"
#include "Looper.h"

#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

void reportBlockFraction (benchmark::State& state)
{
    state.counters["block_fraction"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    reportBlockFraction (state);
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
    for (auto _ : state)
    {
        dm.render (left.data(), right.data(), kBlock, 180.0f, 0.0);
        benchmark::DoNotOptimize (left.data());
    }
    reportBlockFraction (state);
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
    for (auto _ : state)
    {
        looper.process (inL.data(), inR.data(), outL.data(), outR.data(), kBlock,
                        block % blocksPerInterval == 0 ? 0 : -1, (int) kRate);
        ++block;
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    }
    reportBlockFraction (state);
}
BENCHMARK (BM_LooperProcessThreeTracks);
} // namespace

BENCHMARK_MAIN();
