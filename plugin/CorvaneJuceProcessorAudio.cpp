// The processor's audio block: mixer parameters into the engine, the player's input with the
// looper and drum machine on it, the interval clock (the room's, the offline one, the host's
// transport), the engine's audio step, the fold of its output pairs, monitoring and meters.
//
// Audio thread only. Nothing here locks, waits or allocates, except that a block longer than
// any before it grows the audio buffers once.

#include "CorvaneJuceProcessor.h"
#include "MidiMapperHooks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
constexpr int kMaxInputBuses = 4;
constexpr int kMaxInputChannels = 2 * kMaxInputBuses;
constexpr int kMaxOutputBuses = CorvaneJuceProcessor::kEngineOutputChannels / 2;
constexpr int kLastFoldedPair = 15;
constexpr int kMetronomeLeft = 32;
constexpr int kMetronomeRight = 33;

constexpr float kMinBpm = 40.0f;
constexpr float kMaxBpm = 300.0f;
constexpr float kFallbackBpm = 120.0f;
constexpr int kMinBpi = 2;
constexpr int kMaxBpi = 192;
constexpr int kCountInBeats = 4;
constexpr int kMinOfflineInterval = 64;
constexpr double kMinClockRate = 8000.0;
constexpr double kFallbackIntervalSeconds = 8.0;

struct PanGains
{
    float left;
    float right;
};

// The engine's pan law: the side the pan leans to keeps the gain, the other falls off linearly.
PanGains panGains (float gain, float pan)
{
    return { pan > 0.0f ? gain * (1.0f - pan) : gain, pan < 0.0f ? gain * (pan + 1.0f) : gain };
}

float peakOf (const float* samples, int n)
{
    if (samples == nullptr || n <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
    return juce::jmax (-range.getStart(), range.getEnd());
}

// Grows a buffer to at least n samples; never shrinks it (its memory is reused).
void ensureLength (juce::AudioBuffer<float>& buffer, int channels, int n)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() < n)
        buffer.setSize (channels, n, false, false, true);
}
} // namespace

// The clock of one block, as the looper and the drum machine need it.
struct CorvaneJuceProcessor::BlockTiming
{
    float bpm = kFallbackBpm;
    double beatPosition = -1.0; // beats into the interval at the first sample; -1 unknown
    int intervalStart = -1;     // sample of this block where an interval begins; -1 none
    int intervalLength = 0;     // samples
};

void CorvaneJuceProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    currentBlockSize = n;

    pushMixParamsToClient();
    if (n <= 0)
        return;

    const int inputCount = gatherInputs (buffer);
    NJClient* const engine = client.get();
    const bool connected = engine != nullptr
                           && engine->m_public_status.load (std::memory_order_acquire) == (int) ClientStatus::Ok;

    // The looper records the input as it came in, before loops and drums are added to it.
    const bool hasPair = inputCount >= 2;
    if (hasPair)
    {
        ensureLength (dryInput, 2, n);
        dryInput.copyFrom (0, 0, inputPairs, 0, 0, n);
        dryInput.copyFrom (1, 0, inputPairs, 1, 0, n);
    }
    else if (! dryInput.hasBeenCleared())
    {
        dryInput.clear();
    }

    const BlockTiming timing = connected ? connectedTiming (*engine, n) : offlineTiming (n);

    if (hasPair)
    {
        float* const left = inputPairs.getWritePointer (0);
        float* const right = inputPairs.getWritePointer (1);
        looper.process (dryInput.getReadPointer (0), dryInput.getReadPointer (1), left, right, n,
                        timing.intervalStart, timing.intervalLength);
        drumMachine.render (left, right, n, timing.bpm, timing.beatPosition);
    }

    ensureLength (engineOutput, kEngineOutputChannels, n);
    engineOutput.clear (0, n);

    const float* inputs[kMaxInputChannels] {};
    for (int c = 0; c < inputCount; ++c)
        inputs[c] = inputPairs.getReadPointer (c);
    float* outputs[kEngineOutputChannels];
    for (int c = 0; c < kEngineOutputChannels; ++c)
        outputs[c] = engineOutput.getWritePointer (c);

    if (connected)
    {
        const bool playing = updateHostSync (n);
        engine->RenderBlock (inputs, inputCount, outputs, kEngineOutputChannels, n, (int) sampleRate, false,
                             playing, false, -1.0);
        mixClientOutput (outputs, n);
        if (listenMode)
            monitorWhileListening (inputCount, n);
        routeOutputBuses (buffer, n);
        measureMasterPeaks (n);
    }
    else
    {
        // The engine's audio side runs offline too, monitoring only, its output unheard: what the
        // network side hands over (a session's removals, retired objects) must still be taken,
        // or the peers of every ended session stay behind.
        if (engine != nullptr)
            engine->RenderBlock (inputs, inputCount, outputs, kEngineOutputChannels, n, (int) sampleRate, true);
        renderOffline (buffer, inputCount, n);
    }

    // The block's MIDI moves the mapped parameters; the controllers' feedback goes out with it.
    if (midiMapper != nullptr)
        processMidiMapperBlock (*midiMapper, midiMessages, n);
}

void CorvaneJuceProcessor::pushMixParamsToClient()
{
    NJClient* const engine = client.get();
    if (engine == nullptr)
        return;

    engine->m_master_volume = audioParameters.masterVolume();
    engine->m_master_mute = audioParameters.masterMuted();

    if (listenMode)
    {
        // A listener hears no metronome. The listen command zeroes the volume; holding it at
        // zero here as well keeps a write of this block, made just before listening began,
        // from bringing the click back for the whole session.
        engine->m_metro_volume = 0.0f;
        return;
    }
    engine->m_metro_volume = audioParameters.metronomeVolume();
    engine->m_metro_mute = audioParameters.metronomeMuted();
}

int CorvaneJuceProcessor::gatherInputs (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int buses = juce::jmin (getBusCount (true), kMaxInputBuses);
    const int count = 2 * buses;
    if (count == 0)
        return 0;

    if (inputPairs.getNumChannels() != count || inputPairs.getNumSamples() != n)
        inputPairs.setSize (count, n, false, false, true);

    for (int b = 0; b < buses; ++b)
    {
        float* const left = inputPairs.getWritePointer (2 * b);
        float* const right = inputPairs.getWritePointer (2 * b + 1);

        const auto* bus = getBus (true, b);
        const int channels = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        const int first = channels > 0 ? getChannelIndexInProcessBlockBuffer (true, b, 0) : -1;
        const int second = channels > 1 ? getChannelIndexInProcessBlockBuffer (true, b, 1) : first;

        if (first >= 0 && first < buffer.getNumChannels())
            juce::FloatVectorOperations::copy (left, buffer.getReadPointer (first), n);
        else
            juce::FloatVectorOperations::clear (left, n);

        if (second >= 0 && second < buffer.getNumChannels())
            juce::FloatVectorOperations::copy (right, buffer.getReadPointer (second), n);
        else
            juce::FloatVectorOperations::clear (right, n);
    }
    return count;
}

CorvaneJuceProcessor::BlockTiming CorvaneJuceProcessor::connectedTiming (const NJClient& engine, int n)
{
    offlineClockRunning = false;

    BlockTiming timing;
    const float roomBpm = sessionInfo.bpm;
    // Not known yet (0) or out of any sane range: the drums keep a usable tempo.
    timing.bpm = roomBpm >= kMinBpm && roomBpm <= kMaxBpm ? roomBpm : kFallbackBpm;

    int length = 0, position = 0;
    engine.GetIntervalPosition (&length, &position);
    if (length > 0)
    {
        const int bpi = sessionInfo.bpi;
        timing.intervalLength = length;
        timing.beatPosition = bpi > 0 ? (double) position / length * bpi : -1.0;
        // From the engine's own clock: the position above reads 0 while the clock waits for a
        // session's first interval, which then begins at this block's first sample.
        timing.intervalStart = engine.NextIntervalStart (n);
    }
    else
    {
        timing.intervalLength = (int) (sampleRate * kFallbackIntervalSeconds);
    }
    return timing;
}

CorvaneJuceProcessor::BlockTiming CorvaneJuceProcessor::offlineTiming (int n)
{
    BlockTiming timing;
    timing.bpm = juce::jlimit (kMinBpm, kMaxBpm, (float) localBpm);
    if (! std::isfinite (timing.bpm))
        timing.bpm = kFallbackBpm;
    const int bpi = juce::jlimit (kMinBpi, kMaxBpi, (int) localBpi);
    const double beatsPerSample = timing.bpm / 60.0 / juce::jmax (sampleRate, kMinClockRate);
    timing.intervalLength = juce::jmax (kMinOfflineInterval, (int) std::lround (bpi / beatsPerSample));

    const bool drums = drumMachine.isEnabled();
    if (! drums && ! looper.isActive())
    {
        offlineClockRunning = false;
        offlineBeatPosition = 0.0;
        localBeat = 0;
        return timing;
    }

    if (! offlineClockRunning)
    {
        // A looper started without drums gets a count-in before its first interval begins.
        offlineClockRunning = true;
        offlineBeatPosition = drums || bpi <= kCountInBeats ? 0.0 : (double) (bpi - kCountInBeats);
    }

    timing.beatPosition = offlineBeatPosition;
    offlineBeatPosition += n * beatsPerSample;
    if (offlineBeatPosition >= bpi)
    {
        const double untilStart = std::floor ((bpi - timing.beatPosition) / beatsPerSample);
        timing.intervalStart = (int) juce::jlimit (0.0, (double) (n - 1), untilStart);
        while (offlineBeatPosition >= bpi)
            offlineBeatPosition -= bpi;
    }
    localBeat = (int) offlineBeatPosition % bpi;
    return timing;
}

void CorvaneJuceProcessor::mixClientOutput (float* const* outputs, int n)
{
    const NJClient& engine = *client;
    const float gain = engine.m_master_mute ? 0.0f : (float) engine.m_master_volume;
    const PanGains g = panGains (gain, juce::jlimit (-1.0f, 1.0f, (float) engine.m_master_pan));

    float* const mainLeft = outputs[0];
    float* const mainRight = outputs[1];
    // The extra pairs carry remote channels routed away from the main pair: they reach the main
    // output at master gain, which the engine has applied to the main pair only.
    for (int pair = 1; pair <= kLastFoldedPair; ++pair)
    {
        juce::FloatVectorOperations::addWithMultiply (mainLeft, outputs[2 * pair], g.left, n);
        juce::FloatVectorOperations::addWithMultiply (mainRight, outputs[2 * pair + 1], g.right, n);
    }
    // The metronome is never scaled by the master controls.
    juce::FloatVectorOperations::add (mainLeft, outputs[kMetronomeLeft], n);
    juce::FloatVectorOperations::add (mainRight, outputs[kMetronomeRight], n);
}

void CorvaneJuceProcessor::monitorWhileListening (int inputCount, int n)
{
    float* const mainLeft = engineOutput.getWritePointer (0);
    float* const mainRight = engineOutput.getWritePointer (1);
    const float roomGain = listenVolume;
    juce::FloatVectorOperations::multiply (mainLeft, roomGain, n);
    juce::FloatVectorOperations::multiply (mainRight, roomGain, n);

    // A listener sends nothing, so the engine monitors no local channel: the player's own input
    // is added here, through local channel 0's and the master controls.
    const float* const inLeft = inputCount >= 1 ? inputPairs.getReadPointer (0) : nullptr;
    const float* const inRight = inputCount >= 2 ? inputPairs.getReadPointer (1) : inLeft;
    const PanGains g = panGains (audioParameters.localGain() * audioParameters.masterGain(), audioParameters.localPan());
    if (inLeft != nullptr)
        juce::FloatVectorOperations::addWithMultiply (mainLeft, inLeft, g.left, n);
    if (inRight != nullptr)
        juce::FloatVectorOperations::addWithMultiply (mainRight, inRight, g.right, n);

    const float peakLeft = peakOf (inLeft, n);
    const float peakRight = peakOf (inRight, n);
    sessionInfo.localChannelPeakLeft[0] = peakLeft;
    sessionInfo.localPeakLeft = peakLeft;
    sessionInfo.localChannelPeakRight[0] = peakRight;
    sessionInfo.localPeakRight = peakRight;
}

void CorvaneJuceProcessor::routeOutputBuses (juce::AudioBuffer<float>& buffer, int n)
{
    const int buses = juce::jmin (getBusCount (false), kMaxOutputBuses);
    for (int i = 0; i < buses; ++i)
    {
        const auto* bus = getBus (false, i);
        if (bus == nullptr || ! bus->isEnabled())
            continue;
        const int channels = juce::jmin (bus->getNumberOfChannels(), 2);
        for (int c = 0; c < channels; ++c)
        {
            const int index = getChannelIndexInProcessBlockBuffer (false, i, c);
            if (index >= 0 && index < buffer.getNumChannels())
                buffer.copyFrom (index, 0, engineOutput, 2 * i + c, 0, n);
        }
    }
}

void CorvaneJuceProcessor::measureMasterPeaks (int n)
{
    sessionInfo.masterPeakLeft = peakOf (engineOutput.getReadPointer (0), n);
    sessionInfo.masterPeakRight = peakOf (engineOutput.getReadPointer (1), n);
}

void CorvaneJuceProcessor::renderOffline (juce::AudioBuffer<float>& buffer, int inputCount, int n)
{
    const float* const inLeft = inputCount >= 1 ? inputPairs.getReadPointer (0) : nullptr;
    const float* const inRight = inputCount >= 2 ? inputPairs.getReadPointer (1) : inLeft;
    const PanGains g = panGains (audioParameters.localGain() * audioParameters.masterGain(), audioParameters.localPan());

    const auto* bus = getBus (false, 0);
    const int channels = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
    float outPeak[2] = { 0.0f, 0.0f };
    for (int c = 0; c < juce::jmin (channels, 2); ++c)
    {
        const int index = getChannelIndexInProcessBlockBuffer (false, 0, c);
        if (index < 0 || index >= buffer.getNumChannels())
            continue;
        const float* const in = c == 0 ? inLeft : inRight;
        if (in != nullptr)
            buffer.copyFrom (index, 0, in, n, c == 0 ? g.left : g.right);
        else
            buffer.clear (index, 0, n);
        outPeak[c] = peakOf (buffer.getReadPointer (index), n);
    }

    const float peakLeft = peakOf (inLeft, n);
    const float peakRight = peakOf (inRight, n);
    sessionInfo.localChannelPeakLeft[0] = peakLeft;
    sessionInfo.localPeakLeft = peakLeft;
    sessionInfo.localChannelPeakRight[0] = peakRight;
    sessionInfo.localPeakRight = peakRight;
    sessionInfo.masterPeakLeft = outPeak[0];
    sessionInfo.masterPeakRight = outPeak[1];
}

bool CorvaneJuceProcessor::updateHostSync (int n)
{
    auto* const head = getPlayHead();
    if (head == nullptr)
        return true;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return true;

    if (const auto bpm = position->getBpm())
        hostBpm = (float) *bpm;

    const bool playing = position->getIsPlaying();
    const bool justStarted = playing && ! wasPlaying;
    wasPlaying = playing;

    const HostSyncState state = hostSyncState.load();

    double ppq = 0.0;
    if (const auto hostPpq = position->getPpqPosition())
    {
        ppq = *hostPpq;
        if (playing)
        {
            // Backwards, or further than twice the block plus a beat: the host relocated.
            const double step = ppq - lastPpq;
            const double expected = n / sampleRate * (hostBpm / 60.0);
            if (step < -0.01 || step > expected * 2.0 + 1.0)
            {
                auto locked = HostSyncState::Locked;
                if (hostSyncState.compare_exchange_strong (locked, HostSyncState::Off))
                    hostSyncNotices.push (HostSyncNotice { HostSyncState::Off, HostSyncReason::TransportJumped });
            }
        }
        lastPpq = ppq;
    }

    if (state != HostSyncState::Armed)
    {
        lastHostSyncState = (int32_t) state;
        return state == HostSyncState::Off ? true : playing;
    }

    if (justStarted || (lastHostSyncState != (int32_t) HostSyncState::Armed && playing))
    {
        const float bpm = hostBpm;
        if (bpm > 0.0f)
        {
            const double samplesPerBeat = sampleRate * 60.0 / bpm;
            const double barStart = position->getPpqPositionOfLastBarStart().orFallback (0.0);
            const auto signature = position->getTimeSignature();
            const int beatsPerBar = signature.hasValue() ? signature->numerator : 4;

            // Where the host's next bar line lies from here, in samples (negative: ahead).
            int64_t offset = 0;
            if (ppq > 0.0 && ppq - barStart > 1e-8)
                offset = (int64_t) (-(beatsPerBar - (ppq - barStart)) * samplesPerBeat);
            else if (ppq <= 0.0)
                offset = (int64_t) (samplesPerBeat * ppq);

            int length = 0;
            client->GetIntervalPosition (&length, nullptr);
            if (length > 0)
            {
                const int64_t aligned = offset < 0 ? length - (-offset) % length : offset % length;
                client->SetIntervalPosition ((int) aligned);
            }
        }

        auto armed = HostSyncState::Armed;
        if (hostSyncState.compare_exchange_strong (armed, HostSyncState::Locked))
            hostSyncNotices.push (HostSyncNotice { HostSyncState::Locked, HostSyncReason::Locked });
    }

    lastHostSyncState = (int32_t) state;
    return false;
}
