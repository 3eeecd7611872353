#pragma once

// For the audio block's tests: a processor prepared without its run thread (the test plays the
// run thread's part), a play head the test moves, and a reach into the host-sync step.
#include "CorvaneJuceProcessor.h"
#include "NJClientTestAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

struct CorvaneJuceProcessorTestAccess
{
    static bool updateHostSync (CorvaneJuceProcessor& p, int n) { return p.updateHostSync (n); }
};

namespace audiotest
{
constexpr double kRate = 48000.0;

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        return info;
    }

    // A transport at ppq with the tempo and signature given (bpm 0: no tempo reported).
    void set (bool playing, double ppq, double bpm = 120.0, int numerator = 4, double barStart = 0.0)
    {
        info = PositionInfo();
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        if (bpm > 0.0)
            info.setBpm (bpm);
        if (numerator > 0)
            info.setTimeSignature (TimeSignature { numerator, 4 });
        if (barStart >= 0.0)
            info.setPpqPositionOfLastBarStart (barStart);
    }

    bool hasPosition = true;
    PositionInfo info;
};

// A processor prepared at 48 kHz and then released: buffers sized, drum machine and looper
// prepared, no run thread. "Online" fakes what the run thread publishes for a session.
class QuietProcessor
{
public:
    explicit QuietProcessor (int blockSize = 512, double rate = kRate) : p (std::make_unique<CorvaneJuceProcessor>())
    {
        p->prepareToPlay (rate, blockSize);
        p->releaseResources();
    }

    CorvaneJuceProcessor& operator*() { return *p; }
    CorvaneJuceProcessor* operator->() { return p.get(); }
    NJClient& engine() { return *p->client; }

    void set (const char* id, float value)
    {
        auto* parameter = p->parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The public status and room numbers the run thread would publish while connected.
    void goOnline (float bpm, int bpi)
    {
        p->client->m_public_status = (int) ClientStatus::Ok;
        p->sessionInfo.bpm = bpm;
        p->sessionInfo.bpi = bpi;
    }

    // As goOnline, with the server's tempo handed to the engine (its interval clock and the
    // metronome run) and the metronome on its own pair, as at a session start.
    void goOnlineWithTempo (int bpm, int bpi)
    {
        goOnline ((float) bpm, bpi);
        NJClientTestAccess::setServerTempo (engine(), bpm, bpi);
        engine().m_metro_output = 32;
        engine().m_metro_fallback_output = 32;
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
    }

    // One block of constant input (left, right); returns the output.
    juce::AudioBuffer<float>& process (int n, float left, float right)
    {
        block.setSize (2, n, false, false, true);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, n);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, n);
        process (block);
        return block;
    }

    std::unique_ptr<CorvaneJuceProcessor> p;
    juce::AudioBuffer<float> block;
};

// Replaces every drum sample with silence except two-frame impulses for one instrument of kit 0:
// every hit of that lane then shows up as one sample above kHitThreshold at its step (the pitch
// spread leaves a small remainder in the sample after it).
constexpr float kHitThreshold = 0.1f;

inline void impulseKit (DrumMachine& drums, int instrument)
{
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        drums.setSlot (slot, DrumSample {});
    for (int layer = 0; layer < 2; ++layer)
    {
        DrumSample s;
        s.left = { 0.5f, 0.0f };
        s.right = { 0.5f, 0.0f };
        s.sampleRate = kRate;
        drums.setSlot (DrumMachine::slotIndex (0, instrument, layer), std::move (s));
    }
    drums.setKit (0);
    drums.setStyle (0);
    drums.setVariation (0);
}
} // namespace audiotest
