/*
 * Plays a 16-step drum pattern by mixing decoded samples into a stereo block. prepare() sets the
 * sample rate, decodes the embedded Ogg data once and clears the voices; render() adds nothing
 * while no samples are loaded. On/off, kit, style, variation and volume are atomics that render()
 * reads once per call, so a change is heard from a later call on. Within a block, render() counts
 * down to the next step, playStep() turns the pattern's characters into hits, triggerVoice() gives
 * each hit a voice from a fixed pool, and mixVoice() adds the sounding voices together.
 */
#include "DrumMachine.h"

#include "DrumSamples.h" // generated from plugin/resources by juce_add_binary_data

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Indexed by the integer value of DrumInstrument, so the order must follow that enum.
constexpr float instrumentGain[DrumMachine::numInstruments] = { 1.05f, 0.96f, 0.62f, 0.68f, 0.65f, 0.6f, 0.82f };

const char* const kitNames[DrumMachine::numKits] = { "DRAV 温暖真鼓", "VUZudo 摇滚真鼓", "TR-909 电子鼓" };

// Which velocity layers a recording fills. Both is for instruments with a single recording, which
// then serves quiet and loud hits alike.
enum Layers
{
    Soft,
    Hard,
    Both
};

// One compressed recording and the place it belongs to. The data pointer refers to bytes built
// into the binary and is not owned.
struct EmbeddedSample
{
    const char* data;
    int size;
    int kit;
    DrumInstrument instrument;
    Layers layers;
};

// Expands to the pointer and the size constant of one resource, the first two fields of
// EmbeddedSample.
#define TROSIL_DRUM_RESOURCE(name) DrumSamples::name, DrumSamples::name##Size

// clang-format off
const EmbeddedSample embeddedSamples[] = {
    { TROSIL_DRUM_RESOURCE (drav_kick_s_ogg),  0, DrumInstrument::Kick,        Soft },
    { TROSIL_DRUM_RESOURCE (drav_kick_h_ogg),  0, DrumInstrument::Kick,        Hard },
    { TROSIL_DRUM_RESOURCE (drav_snare_s_ogg), 0, DrumInstrument::Snare,       Soft },
    { TROSIL_DRUM_RESOURCE (drav_snare_h_ogg), 0, DrumInstrument::Snare,       Hard },
    { TROSIL_DRUM_RESOURCE (drav_chh_s_ogg),   0, DrumInstrument::ClosedHiHat, Soft },
    { TROSIL_DRUM_RESOURCE (drav_chh_h_ogg),   0, DrumInstrument::ClosedHiHat, Hard },
    { TROSIL_DRUM_RESOURCE (drav_ohh_ogg),     0, DrumInstrument::OpenHiHat,   Both },
    { TROSIL_DRUM_RESOURCE (drav_ride_s_ogg),  0, DrumInstrument::Ride,        Soft },
    { TROSIL_DRUM_RESOURCE (drav_ride_h_ogg),  0, DrumInstrument::Ride,        Hard },
    { TROSIL_DRUM_RESOURCE (drav_crash_ogg),   0, DrumInstrument::Crash,       Both },
    { TROSIL_DRUM_RESOURCE (drav_perc_ogg),    0, DrumInstrument::Percussion,  Both },
    { TROSIL_DRUM_RESOURCE (gm_kick_s_ogg),    1, DrumInstrument::Kick,        Soft },
    { TROSIL_DRUM_RESOURCE (gm_kick_h_ogg),    1, DrumInstrument::Kick,        Hard },
    { TROSIL_DRUM_RESOURCE (gm_snare_s_ogg),   1, DrumInstrument::Snare,       Soft },
    { TROSIL_DRUM_RESOURCE (gm_snare_h_ogg),   1, DrumInstrument::Snare,       Hard },
    { TROSIL_DRUM_RESOURCE (gm_chh_s_ogg),     1, DrumInstrument::ClosedHiHat, Soft },
    { TROSIL_DRUM_RESOURCE (gm_chh_h_ogg),     1, DrumInstrument::ClosedHiHat, Hard },
    { TROSIL_DRUM_RESOURCE (gm_ohh_ogg),       1, DrumInstrument::OpenHiHat,   Both },
    { TROSIL_DRUM_RESOURCE (gm_ride_s_ogg),    1, DrumInstrument::Ride,        Soft },
    { TROSIL_DRUM_RESOURCE (gm_ride_h_ogg),    1, DrumInstrument::Ride,        Hard },
    { TROSIL_DRUM_RESOURCE (gm_crash_ogg),     1, DrumInstrument::Crash,       Both },
    { TROSIL_DRUM_RESOURCE (gm_perc_ogg),      1, DrumInstrument::Percussion,  Both },
    { TROSIL_DRUM_RESOURCE (tr909_kick_ogg),   2, DrumInstrument::Kick,        Both },
    { TROSIL_DRUM_RESOURCE (tr909_snare_ogg),  2, DrumInstrument::Snare,       Both },
    { TROSIL_DRUM_RESOURCE (tr909_chh_ogg),    2, DrumInstrument::ClosedHiHat, Both },
    { TROSIL_DRUM_RESOURCE (tr909_ohh_ogg),    2, DrumInstrument::OpenHiHat,   Both },
    { TROSIL_DRUM_RESOURCE (tr909_ride_ogg),   2, DrumInstrument::Ride,        Both },
    { TROSIL_DRUM_RESOURCE (tr909_crash_ogg),  2, DrumInstrument::Crash,       Both },
    { TROSIL_DRUM_RESOURCE (tr909_perc_ogg),   2, DrumInstrument::Percussion,  Both },
};
// clang-format on

#undef TROSIL_DRUM_RESOURCE

// The order in which a step's lanes are played; the crash, which depends on the bar, comes last.
constexpr DrumInstrument laneOrder[DrumMachine::numInstruments] = {
    DrumInstrument::Kick, DrumInstrument::Snare, DrumInstrument::ClosedHiHat, DrumInstrument::OpenHiHat,
    DrumInstrument::Ride, DrumInstrument::Percussion, DrumInstrument::Crash
};

int clampKit (int k) { return std::clamp (k, 0, DrumMachine::numKits - 1); }
int clampStyle (int s) { return std::clamp (s, 0, numDrumStyles - 1); }
float clampVolume (float v) { return v < 0.0f ? 0.0f : (v > 1.5f ? 1.5f : v); } // NaN stays NaN: caught below

} // namespace

DrumMachine::DrumMachine() = default;

// A rate of 8000 or less, or NaN, falls back to 48000. The voices must be cleared because each
// one's playback rate was worked out from the old sample rate when it was triggered.
void DrumMachine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 8000.0 ? newSampleRate : 48000.0;
    loadSamples();
    resetVoices();
}

void DrumMachine::loadSamples()
{
    if (samplesLoaded)
        return;

    for (const auto& e : embeddedSamples)
    {
        // slotIndex() puts the two layers of an instrument next to each other, so soft + 1 is the
        // hard layer.
        const int soft = slotIndex (e.kit, (int) e.instrument, 0);
        DrumSample decoded = decodeOgg (e.data, (size_t) std::max (0, e.size));
        switch (e.layers)
        {
            case Soft: slots[(size_t) soft] = std::move (decoded); break;
            case Hard: slots[(size_t) soft + 1] = std::move (decoded); break;
            case Both:
                // The copy has to come before the move, which leaves 'decoded' without its
                // samples.
                slots[(size_t) soft + 1] = decoded;
                slots[(size_t) soft] = std::move (decoded);
                break;
        }
    }
    // Set even if some recordings failed to decode. Their slots stay empty, and triggerVoice()
    // skips an empty slot.
    samplesLoaded = true;
}

// Returns left and right of equal length, or an empty sample on any failure. The stream is told
// not to copy the bytes, so they must outlive the reader, which ends with this call.
DrumSample DrumMachine::decodeOgg (const void* data, size_t numBytes)
{
    DrumSample result;
    if (data == nullptr || numBytes == 0)
        return result;

    juce::OggVorbisAudioFormat format;
    // The reader owns the stream once it opens; a failed open deletes it.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, numBytes, false), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return result;

    // A longer recording is cut at maxSampleFrames.
    const int numFrames = (int) std::min<juce::int64> (reader->lengthInSamples, maxSampleFrames);
    const int fileChannels = (int) reader->numChannels;
    // At least two channels are allocated, but a mono file fills only the first; its right side is
    // copied from the left below.
    juce::AudioBuffer<float> buffer (std::max (2, fileChannels), numFrames);
    buffer.clear();
    if (! reader->read (&buffer, 0, numFrames, 0, true, fileChannels >= 2))
        return result;

    result.sampleRate = reader->sampleRate > 8000.0 ? reader->sampleRate : 44100.0;
    const float* l = buffer.getReadPointer (0);
    result.left.assign (l, l + numFrames);
    if (fileChannels >= 2)
    {
        const float* r = buffer.getReadPointer (1);
        result.right.assign (r, r + numFrames);
    }
    else
    {
        result.right = result.left;
    }
    return result;
}

// Adds to whatever left and right already hold. beatPosition is used only when playback starts;
// from then on the steps follow the internal countdown, and a new tempo applies from the next
// step's length, not to the countdown already under way.
void DrumMachine::render (float* left, float* right, int numSamples, float bpm, double beatPosition)
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || ! samplesLoaded)
        return;

    const bool isOn = enabled.load (std::memory_order_relaxed);
    // After switching off, sounding voices ring out before this exit is taken. Clearing 'running'
    // makes the next start align to beatPosition again.
    if (! isOn && getNumActiveVoices() == 0)
    {
        running = false;
        return;
    }

    const int kitIndex = clampKit (kit.load (std::memory_order_relaxed));
    const DrumStyle& row = getStyle (style.load (std::memory_order_relaxed));
    // Style and variation are separate atomics, so a call may see a new style with the old
    // variation; the clamp keeps the index inside the row.
    const DrumPattern& pattern =
        row.patterns[std::clamp (variation.load (std::memory_order_relaxed), 0, row.numVariations - 1)];
    float gainOut = clampVolume (volume.load (std::memory_order_relaxed));
    // Written as a negated comparison so that NaN is caught as well; the bpm test below works the
    // same way.
    if (! (gainOut >= 0.0f))
        gainOut = 0.0f;

    if (! (bpm > 1.0f))
        bpm = 120.0f;
    bpm = std::clamp (bpm, 40.0f, 300.0f);
    // Samples per sixteenth note: 120 bpm at 48000 Hz gives 0.5 * 48000 * 0.25 = 6000.
    const double stepLength = 60.0 / bpm * sampleRate * 0.25;

    if (! isOn)
    {
        running = false;
    }
    else if (! running)
    {
        running = true;
        bar = 0;
        if (beatPosition >= 0.0 && std::isfinite (beatPosition))
        {
            // Position within a bar of 16 steps. Beat 5.0 gives 20 mod 16 = 4, so step 4 plays at
            // once. Beat 5.1 gives 4.4, which is past the 0.12 tolerance, so step 5 is next after
            // 0.6 of a step, or 3600 samples when a step is 6000. Without a usable position the
            // pattern starts at step 0.
            double p = std::fmod (beatPosition * 4.0, 16.0);
            if (p < 0.0)
                p += 16.0;
            const double whole = std::floor (p);
            const double f = p - whole;
            if (f < 0.12)
            {
                step = (int) whole % 16;
                samplesToNextStep = 0.0;
            }
            else
            {
                step = ((int) whole + 1) % 16;
                samplesToNextStep = (1.0 - f) * stepLength;
            }
        }
        else
        {
            step = 0;
            samplesToNextStep = 0.0;
        }
    }

    // Per-sample factor of a release with a time constant of 12 ms. At 48000 Hz that is 576
    // samples, and the envelope passes mixVoice()'s 0.001 limit after about 83 ms.
    const float decay = (float) std::exp (-1.0 / (sampleRate * 0.012));
    const double swing = (double) pattern.swing;

    // The block is cut into segments at the samples where a step plays; inside a segment every voice
    // is mixed on its own over the whole segment (one sample stream at a time, which the cache
    // likes), summed in voice order exactly as a sample-by-sample loop would.
    float sumL[mixChunk], sumR[mixChunk];
    int s = 0;
    while (s < numSamples)
    {
        int end = std::min (numSamples, s + mixChunk);
        if (isOn)
        {
            if (samplesToNextStep <= 0.0)
            {
                playStep (step, bar, kitIndex, pattern);
                // Swing lengthens even steps and shortens odd ones by the same amount, so a pair
                // keeps its total: with swing 0.2 and 6000 samples a step, 7200 + 4800 = 12000.
                const double d = (step % 2 != 0) ? (1.0 - swing) : (1.0 + swing);
                step = (step + 1) % 16;
                // The old countdown is zero or a fraction below it; adding it carries the rounding
                // into the next step, so the tempo does not drift. The minimum of 32 keeps the
                // countdown positive whatever the swing is.
                samplesToNextStep = std::max (d * stepLength, 32.0) + samplesToNextStep;
                if (step == 0)
                    ++bar;
            }
            // The countdown drops by one per sample; the next step plays at the first later sample
            // where it has reached 0. Subtracting k at once equals k subtractions of 1.
            const int remaining = end - s;
            // With 100 samples remaining and a countdown of 40.3, k is 41 and the countdown ends
            // at -0.7, so the next pass plays the step. k is at least 1, which guarantees that the
            // loop advances.
            const int k = samplesToNextStep >= (double) remaining ? remaining
                                                                  : std::max (1, (int) std::ceil (samplesToNextStep));
            end = s + k;
            samplesToNextStep -= (double) k;
        }

        const int n = end - s;
        std::fill (sumL, sumL + n, 0.0f);
        std::fill (sumR, sumR + n, 0.0f);
        for (auto& v : voices)
            if (v.active)
                mixVoice (v, sumL, sumR, n, decay);

        for (int i = 0; i < n; ++i)
        {
            // tanh bends the summed voices smoothly into the range -1 to 1 before the volume is
            // applied, so many simultaneous hits saturate instead of growing without limit.
            left[s + i] += std::tanh (sumL[i] * 0.92f) * gainOut;
            right[s + i] += std::tanh (sumR[i] * 0.92f) * gainOut;
        }
        s = end;
    }
}

// Adds one voice to the sums, reading its sample at a fractional position with linear
// interpolation: position 10.25 takes 0.75 of frame 10 and 0.25 of frame 11. The voice must have a
// sample whose two channels are equally long, which triggerVoice() checks. When the sample or the
// release ends, the voice turns inactive and the rest of the segment gets nothing from it.
void DrumMachine::mixVoice (DrumVoice& v, float* sumL, float* sumR, int numSamples, float decay)
{
    // Locals, so the stores into the sums cannot be taken to alias the voice.
    const DrumSample& smp = *v.sample;
    const int64_t length = (int64_t) smp.left.size();
    const float* const srcL = smp.left.data();
    const float* const srcR = smp.right.data();
    double position = v.position;
    const double rate = v.rate;
    const float gain = v.gain;

    // A voice that is not released keeps its envelope at exactly 1.
    const float step = v.releasing ? decay : 1.0f;
    float envelope = v.envelope;
    for (int k = 0; k < numSamples; ++k)
    {
        const int64_t i = (int64_t) position;
        if (i >= length)
        {
            v.active = false;
            break;
        }
        // The last frame has no successor, so it is interpolated with itself.
        const int64_t j = i + 1 < length ? i + 1 : i;
        const float t = (float) (position - (double) i);
        const float l = srcL[i] + (srcL[j] - srcL[i]) * t;
        const float r = srcR[i] + (srcR[j] - srcR[i]) * t;
        envelope *= step;
        const float g = envelope * gain;
        position += rate;
        sumL[k] += l * g;
        sumR[k] += r * g;
        if (envelope < 0.001f)
        {
            v.active = false; // this sample still sounded
            break;
        }
    }
    v.position = position;
    v.envelope = envelope;
}

void DrumMachine::playStep (int stepToPlay, int barNumber, int kitIndex, const DrumPattern& pattern)
{
    // Brings any integer into 0 to 15, negative ones included: -1 becomes 15.
    const int n = ((stepToPlay % 16) + 16) % 16;
    // The closed hi-hat comes before the open one in laneOrder. If both fall on one step, the
    // closed hit releases only open hi-hats that were already sounding, and the new one rings on.
    for (DrumInstrument instrument : laneOrder)
    {
        // With a period of 4 the crash lane plays in bars 0, 4 and 8, counted from the start of
        // playback. The test for a period of 0 or less must come first, since it prevents a modulo
        // by zero.
        if (instrument == DrumInstrument::Crash
            && (pattern.crashBarPeriod <= 0 || barNumber % pattern.crashBarPeriod != 0))
            continue;
        const float velocity = stepVelocity (pattern.lanes[(int) instrument], n);
        if (velocity > 0.0f)
            triggerVoice (kitIndex, (int) instrument, velocity);
    }
}

// Digits '1' to '9' map to 1/9 up to 1.0; any other character, a missing lane or a step past the
// lane's end is silence. The lane is walked from its start so that nothing is read beyond its
// terminator.
float DrumMachine::stepVelocity (const char* lane, int stepIndex)
{
    if (lane == nullptr || stepIndex < 0)
        return 0.0f;
    for (int k = 0; k < stepIndex; ++k) // a short lane has no hits past its end
        if (lane[k] == '\0')
            return 0.0f;
    const char c = lane[stepIndex];
    if (c < '1' || c > '9')
        return 0.0f;
    return (float) (c - '0') / 9.0f;
}

void DrumMachine::triggerVoice (int kitIndex, int instrument, float velocity)
{
    if (! samplesLoaded || instrument < 0 || instrument >= numInstruments)
        return;

    // The threshold falls between '5' (0.556, soft layer) and '6' (0.667, hard layer).
    const int layer = velocity > 0.56f ? 1 : 0;
    const DrumSample& smp = slots[(size_t) slotIndex (clampKit (kitIndex), instrument, layer)];
    if (smp.left.empty() || smp.left.size() != smp.right.size())
        return;

    // A closed hi-hat chokes the open one. The voices are marked as releasing rather than stopped,
    // so they fade out over the release time in mixVoice().
    if (instrument == (int) DrumInstrument::ClosedHiHat)
        for (auto& v : voices)
            if (v.active && v.instrument == (int) DrumInstrument::OpenHiHat)
                v.releasing = true;

    DrumVoice* chosen = nullptr;
    for (auto& v : voices)
        if (! v.active)
        {
            chosen = &v;
            break;
        }
    // With no voice free, the one that has read furthest into its sample is taken over and stops
    // without a fade.
    if (chosen == nullptr)
    {
        chosen = &voices[0];
        for (auto& v : voices)
            if (v.position > chosen->position)
                chosen = &v;
    }

    const float r = nextRandom();
    chosen->active = true;
    // The voice points into the slot and does not copy it, which is why setSlot() has to clear
    // voices that use the slot it replaces.
    chosen->sample = &smp;
    chosen->instrument = instrument;
    chosen->position = 0.0;
    chosen->releasing = false;
    chosen->envelope = 1.0f;
    // Even the quietest hit keeps a base level: velocity 1/9 gives about 0.38 and velocity 1 gives
    // 1.0, before the instrument's gain.
    chosen->gain = (velocity * 0.7f + 0.3f) * instrumentGain[instrument];
    // Varies the pitch of each hit by up to half a percent either way and converts between sample
    // rates. With r = 0.5, a 44100 Hz recording at 48000 Hz output advances 0.91875 frames per
    // sample.
    chosen->rate = (0.995 + 0.01 * (double) r) * smp.sampleRate / sampleRate;
}

// A xorshift generator, whose state must not be 0, since it would then stay 0. The low 24 bits fit
// a float exactly, so the result lies in 0 to just under 1.
float DrumMachine::nextRandom()
{
    uint32_t x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;
    return (float) (x & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

void DrumMachine::setEnabled (bool shouldRun) { enabled.store (shouldRun, std::memory_order_relaxed); }
bool DrumMachine::isEnabled() const { return enabled.load (std::memory_order_relaxed); }

void DrumMachine::setKit (int newKit) { kit.store (clampKit (newKit), std::memory_order_relaxed); }
int DrumMachine::getKit() const { return kit.load (std::memory_order_relaxed); }

// Returns the last valid variation index of the chosen style. A variation the new style does not
// have falls back to 0; one that still exists is kept.
int DrumMachine::setStyle (int newStyle)
{
    const int s = clampStyle (newStyle);
    style.store (s, std::memory_order_relaxed);
    const int last = drumStyleTable[s].numVariations - 1;
    if (variation.load (std::memory_order_relaxed) > last)
        variation.store (0, std::memory_order_relaxed);
    return last;
}

int DrumMachine::getCurrentStyle() const { return style.load (std::memory_order_relaxed); }

// A negative request stores 0 and returns 0. Any other is capped at the current style's last
// variation, and the return value is that last index, not the variation stored.
int DrumMachine::setVariation (int newVariation)
{
    if (newVariation < 0)
    {
        variation.store (0, std::memory_order_relaxed);
        return 0;
    }
    const int last = drumStyleTable[clampStyle (style.load (std::memory_order_relaxed))].numVariations - 1;
    variation.store (std::min (newVariation, last), std::memory_order_relaxed);
    return last;
}

int DrumMachine::getVariation() const { return variation.load (std::memory_order_relaxed); }

void DrumMachine::setVolume (float newVolume)
{
    const float v = clampVolume (newVolume);
    // NaN fails the comparison and is stored as 0.
    volume.store (v >= 0.0f ? v : 0.0f, std::memory_order_relaxed);
}

float DrumMachine::getVolume() const { return volume.load (std::memory_order_relaxed); }

// Clearing 'running' makes the next enabled render() work out step and countdown afresh and
// restart the bar count.
void DrumMachine::resetVoices()
{
    voices.fill (DrumVoice {});
    running = false;
    step = 0;
    samplesToNextStep = 0.0;
}

const DrumStyle& DrumMachine::getStyle (int index) { return drumStyleTable[clampStyle (index)]; }
int DrumMachine::getNumStyles() { return numDrumStyles; }
juce::String DrumMachine::kitName (int index) { return juce::String::fromUTF8 (kitNames[clampKit (index)]); }

// Slots run by kit, then instrument, then layer. With seven instruments, kit 1, instrument 2,
// layer 1 is 2 * (7 + 2) + 1 = 19.
int DrumMachine::slotIndex (int kitIndex, int instrument, int layer)
{
    return 2 * (numInstruments * kitIndex + instrument) + layer;
}

const DrumSample& DrumMachine::getSlot (int slot) const
{
    return slots[(size_t) std::clamp (slot, 0, numSlots - 1)];
}

const DrumVoice& DrumMachine::getVoice (int index) const
{
    return voices[(size_t) std::clamp (index, 0, numVoices - 1)];
}

int DrumMachine::getNumActiveVoices() const
{
    int n = 0;
    for (const auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

// Replaces one slot and ignores an index out of range. It changes voices and slots that render()
// reads without a lock, so the two must not run at the same time.
void DrumMachine::setSlot (int slot, DrumSample sample)
{
    if (slot < 0 || slot >= numSlots)
        return;
    for (auto& v : voices) // no voice may keep reading the old samples
        if (v.sample == &slots[(size_t) slot])
            v = DrumVoice {};
    slots[(size_t) slot] = std::move (sample);
    // Lets render() play the slot, and makes a later prepare() skip decoding, so the embedded
    // recordings do not overwrite it.
    samplesLoaded = true;
}
