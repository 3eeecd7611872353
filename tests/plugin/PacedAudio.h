#pragma once

// An audio thread for a processor: calls processBlock every block period (real time, or faster
// by 'speed'), fills the input through a callback and records the left output with, for every
// block, the engine's interval position at its start and the time it ran. The recording has a
// fixed capacity allocated before the thread starts; past it nothing more is kept.
#include "CorvaneJuceProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace audiotest
{
class PacedAudio
{
public:
    using Clock = std::chrono::steady_clock;

    // Called on the audio thread before each block: left, right, frames, the engine's interval
    // position and length at the block's start, the block's first sample since start().
    using InputFill = std::function<void (float*, float*, int, int, int, int64_t)>;

    struct BlockRecord
    {
        int position = 0;
        int length = 0;
        Clock::time_point time;
    };

    PacedAudio (CorvaneJuceProcessor& p, int blockSize, double speed = 1.0, double recordSeconds = 0.0)
        : processor (p), n (blockSize), period (std::chrono::duration_cast<Clock::duration> (
                                                    std::chrono::duration<double> (blockSize / 48000.0 / speed)))
    {
        recorded.reserve ((size_t) (recordSeconds * 48000.0) + (size_t) blockSize);
        blocks.reserve (recorded.capacity() / (size_t) blockSize + 1);
    }

    ~PacedAudio() { stop(); }

    void start()
    {
        running = true;
        thread = std::thread ([this] { loop(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long long blockCount() const { return done.load(); }

    InputFill fill; // set before start()
    std::vector<float> recorded;    // left output; read once stopped
    std::vector<BlockRecord> blocks; // one per recorded block

private:
    void loop()
    {
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        auto next = Clock::now();
        int64_t sample = 0;
        while (running)
        {
            int length = 0, position = 0;
            processor.client->GetIntervalPosition (&length, &position);
            if (fill)
                fill (buffer.getWritePointer (0), buffer.getWritePointer (1), n, position, length, sample);
            else
                buffer.clear();
            const auto now = Clock::now();
            processor.processBlock (buffer, midi);
            midi.clear();
            if (recorded.size() + (size_t) n <= recorded.capacity())
            {
                recorded.insert (recorded.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
                blocks.push_back ({ position, length, now });
            }
            sample += n;
            ++done;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    CorvaneJuceProcessor& processor;
    const int n;
    const Clock::duration period;
    std::atomic<bool> running { false };
    std::atomic<long long> done { 0 };
    std::thread thread;
};
} // namespace audiotest
