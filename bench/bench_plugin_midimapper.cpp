// The MIDI mapper's audio-thread cost per 128-frame block at 48 kHz: processMidi and then
// writeFeedback, with all 85 parameters mapped and 0, 1 or 128 incoming events a block (each
// on a mapped control), while the message thread republishes the table about every
// millisecond and frees what it retired.
//
// Reported as fractions of the block's period (2.67 ms): "median", "p99_9", "max".
#include <benchmark/benchmark.h>

#include "CorvaneJuceProcessor.h"
#include "MidiMapper.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kBlocks = 200000;

struct Control
{
    int number, channel;
    MidiMsgType type;
};

// The controls come back in the order of getParameters(), so an index finds both a parameter and
// its control. The republishing loop relies on this.
std::vector<Control> mapAll (MidiMapper& mapper, CorvaneJuceProcessor& processor, int shift)
{
    std::vector<Control> controls;
    int i = 0;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const bool isSwitch = ranged->isBoolean();
        // Switches become notes on channels 9 to 16, the rest controllers on channels 1 to 8. With
        // shift 0, i = 10 gives number 10, on channel 11 for a switch and on channel 3 otherwise.
        const Control c { (i + shift) % 128, isSwitch ? 9 + i % 8 : 1 + i % 8, isSwitch ? MidiMsgType::Note : MidiMsgType::CC };
        mapper.addMapping (ranged->paramID, c.number, c.channel, c.type);
        controls.push_back (c);
        ++i;
    }
    return controls;
}

void BM_MidiMapperBlock (benchmark::State& state)
{
    const int events = (int) state.range (0);
    auto processor = std::make_unique<CorvaneJuceProcessor>();
    processor->midiMapper->stopTimer();
    auto& mapper = *processor->midiMapper;
    mapper.prepare (kRate);
    const auto controls = mapAll (mapper, *processor, 0);

    // Sized before the audio thread starts, so that storing a duration never allocates.
    std::vector<double> durations ((size_t) kBlocks);
    std::atomic<bool> done { false };
    int republished = 0;

    for (auto _ : state)
    {
        done = false;
        std::thread audio ([&] {
            juce::MidiBuffer midi;
            // Reserved once; clear() keeps the storage, so filling the buffer with short events
            // needs no allocation per block.
            midi.ensureSize (16384);
            for (int b = 0; b < kBlocks; ++b)
            {
                midi.clear();
                for (int e = 0; e < events; ++e)
                {
                    const auto& c = controls[(size_t) ((b + e) % (int) controls.size())];
                    // A control's value changes between its turns: with one event a block it
                    // returns after 85 blocks, and 85 * 3 = 255 moves the value by 127 modulo 128.
                    const int value = (b * 3 + e) % 128;
                    // A note-on with velocity 0 means note-off in MIDI; the set low bit keeps the
                    // velocity within 1 to 127.
                    const auto m = c.type == MidiMsgType::Note ? juce::MidiMessage::noteOn (c.channel, c.number, (juce::uint8) (value | 1))
                                                               : juce::MidiMessage::controllerEvent (c.channel, c.number, value);
                    midi.addEvent (m, e * kBlock / juce::jmax (1, events));
                }
                // The clock starts after the buffer is filled, so making the events is not
                // counted.
                const auto before = Clock::now();
                mapper.processMidi (midi, kBlock);
                mapper.writeFeedback (midi);
                durations[(size_t) b] = std::chrono::duration<double> (Clock::now() - before).count();
            }
            done = true;
        });
        // The message thread: one mapping moves and back, the retired tables are freed.
        while (! done)
        {
            const auto& c = controls[(size_t) (republished % (int) controls.size())];
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[republished % 85]);
            mapper.addMapping (p->paramID, (c.number + 64) % 128, c.channel, c.type);
            mapper.addMapping (p->paramID, c.number, c.channel, c.type);
            mapper.timerCallback();
            // Counts published tables, two a pass. As 85 is odd, steps of two still reach every
            // parameter: after 84 comes 86 % 85 = 1.
            republished += 2;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        // The durations may be read only after the join.
        audio.join();
        double total = 0.0;
        for (double d : durations)
            total += d;
        // The iteration's time is the sum of the timed calls, without event filling or thread
        // start.
        state.SetIterationTime (total);
    }

    std::sort (durations.begin(), durations.end());
    const double period = kBlock / kRate;
    // Needs the sorted durations: q = 0.999 reads index 199799. Dividing by the period in seconds
    // gives the fraction.
    const auto at = [&] (double q) { return durations[(size_t) (q * (double) (durations.size() - 1))] / period; };
    state.counters["median"] = at (0.5);
    state.counters["p99_9"] = at (0.999);
    state.counters["max"] = durations.back() / period;
    state.counters["republished"] = republished;
    std::printf ("MIDI mapper, 85 mappings, %d events a block: median %.5f, p99.9 %.5f, max %.5f of the %.2f ms "
                 "period (%d blocks, %d tables published meanwhile)\n",
                 events, at (0.5), at (0.999), durations.back() / period, period * 1000.0, kBlocks, republished);
}
// One iteration is enough, as it already holds all the blocks.
BENCHMARK (BM_MidiMapperBlock)
    ->ArgName ("events")
    ->Arg (0)
    ->Arg (1)
    ->Arg (128)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // Must outlive every processor the benchmarks create, so it is set up first and lasts until
    // main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
