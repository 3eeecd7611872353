/*
 * Tests the drum kits built into the program and the Ogg decoder that reads them. A DrumMachine
 * fills its slots in prepare, and the tests compare those slots with a fresh decode of the named
 * resources, then measure loudness, brightness and ring with the helpers at the top. The resource
 * names are rebuilt from two name tables and hasTwoFiles, so those three must agree with the slot
 * order. The decoder is also tried on streams encoded in memory, on text and on a cut-off stream.
 */
#include <gtest/gtest.h>

#include "DrumMachine.h"
#include "DrumSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <set>
#include <string>

// The embedded kits: a broken embed or a sample put in the wrong slot would otherwise ship silently,
// since the drum machine skips what it cannot decode.

namespace
{
const char* const kitPrefix[3] = { "drav", "gm", "tr909" };
const char* const instrumentName[7] = { "kick", "snare", "chh", "ohh", "ride", "crash", "perc" };

// The acoustic kits have a soft and a hard file for kick, snare, closed hi-hat and ride.
bool hasTwoFiles (int kit, int instrument)
{
    // Kits 0 and 1 have 4 instruments with two files and 3 with one, 11 files each; kit 2 has 7
    // single files, which makes 29.
    return kit < 2 && (instrument == 0 || instrument == 1 || instrument == 2 || instrument == 4);
}

// Averages the power of both channels, so a mono sound copied to left and right measures the same
// as it would alone.
double rms (const DrumSample& s)
{
    double sum = 0.0;
    for (size_t i = 0; i < s.left.size(); ++i)
        sum += 0.5 * ((double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i]);
    // The divisor is at least 1, so an empty sample gives 0 instead of dividing zero by zero.
    return std::sqrt (sum / (double) std::max<size_t> (1, s.left.size()));
}

// Magnitude-weighted mean frequency of the first 0.37 s: a measure of brightness.
double centroidHz (const DrumSample& s)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    // The transform works in place and needs room for twice its size. A sample shorter than 16384
    // frames leaves the rest at zero.
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size && i < (int) s.left.size(); ++i)
    {
        const float w = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size);
        data[(size_t) i] = 0.5f * (s.left[(size_t) i] + s.right[(size_t) i]) * w;
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    double weighted = 0.0, total = 0.0;
    // Bin 0 is skipped, since a constant offset says nothing about brightness.
    for (int k = 1; k < size / 2; ++k)
    {
        const double m = (double) data[(size_t) k];
        // Bin k stands for k * sampleRate / size Hz: at 44.1 kHz, bin 1000 is about 2692 Hz.
        weighted += m * k * s.sampleRate / size;
        total += m;
    }
    // Silence has no magnitude to divide by; the tiny lower limit makes the result 0.
    return weighted / std::max (total, 1e-30);
}

// Seconds until the 10 ms peak envelope stays below -40 dB of the sample's peak.
double ringSeconds (const DrumSample& s)
{
    // 441 frames at 44.1 kHz. The rate must be at least 100 Hz, or the window would be zero and
    // the loop below would not advance.
    const size_t window = (size_t) (s.sampleRate * 0.01);
    float peak = 0.0f;
    for (size_t i = 0; i < s.left.size(); ++i)
        peak = std::max ({ peak, std::abs (s.left[i]), std::abs (s.right[i]) });
    size_t lastLoud = 0;
    for (size_t start = 0; start < s.left.size(); start += window)
    {
        float m = 0.0f;
        for (size_t i = start; i < std::min (start + window, s.left.size()); ++i)
            m = std::max ({ m, std::abs (s.left[i]), std::abs (s.right[i]) });
        // A later loud window replaces an earlier one, so a quiet gap does not end the ring. The
        // comparison is strict, so a silent sample with peak 0 gives 0 seconds.
        if (m > peak * 0.01f)
            lastLoud = start + window;
    }
    return (double) lastLoud / s.sampleRate;
}

// Encodes a sine of amplitude 0.5 per channel, advancing 0.05 radians per frame in the first and
// 0.1 in the second, so a test can work out any decoded frame. Returns an empty block if no writer
// can be made.
juce::MemoryBlock encodeOgg (int channels, double rate, int frames)
{
    juce::MemoryBlock block;
    {
        // The inner scope destroys the writer, and with it the stream it owns, before the block is
        // returned; that is when the end of the Ogg stream is written and the block gets its final
        // size.
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned) channels, 16, {}, 5));
        if (writer == nullptr)
            return {};
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f * (float) (c + 1)));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return block;
}
} // namespace

// The mend for silent skipping: every one of the 42 slots fills from the embedded files.
TEST (EmbeddedDrumSamples, AllFortyTwoSlotsFillFromTheResources)
{
    DrumMachine dm;
    dm.prepare (48000.0);
    // Stops here if loading failed, because the loop below reads the slots.
    ASSERT_TRUE (dm.areSamplesLoaded());
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
    {
        const DrumSample& s = dm.getSlot (slot);
        SCOPED_TRACE ("slot " + std::to_string (slot));
        ASSERT_FALSE (s.left.empty());
        EXPECT_EQ (s.left.size(), s.right.size());
        EXPECT_LE (s.left.size(), (size_t) DrumMachine::maxSampleFrames);
        // The machine was prepared at 48 kHz, yet a slot keeps the rate of its file.
        EXPECT_EQ (s.sampleRate, 44100.0);
        EXPECT_GT (rms (s), 0.005);

        // and from its own file: <kit>_<instrument>[_s|_h].ogg
        const int kit = slot / 14, instrument = slot % 14 / 2, layer = slot % 2;
        // Slot 17 is kit 1, instrument 1, layer 1, so it must match gm_snare_h_ogg. For a
        // single-file instrument both layers lead to the same name.
        std::string name = std::string (kitPrefix[kit]) + "_" + instrumentName[instrument];
        if (hasTwoFiles (kit, instrument))
            name += layer == 0 ? "_s" : "_h";
        // The resource names have an underscore in place of the dot before the extension.
        name += "_ogg";
        int size = 0;
        const char* data = DrumSamples::getNamedResource (name.c_str(), size);
        ASSERT_NE (data, nullptr) << name;
        const DrumSample fromFile = DrumMachine::decodeOgg (data, (size_t) size);
        // Exact equality is fair although Vorbis is lossy, because both sides decode the same
        // bytes.
        EXPECT_EQ (s.left, fromFile.left) << name;
        EXPECT_EQ (s.right, fromFile.right) << name;
    }
}

// 29 stereo 44.1 kHz Ogg Vorbis files under the names the loader uses.
TEST (EmbeddedDrumSamples, TwentyNineStereoVorbisFiles)
{
    std::set<std::string> expected;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 7; ++i)
        {
            const std::string base = std::string (kitPrefix[k]) + "_" + instrumentName[i];
            if (hasTwoFiles (k, i))
            {
                expected.insert (base + "_s_ogg");
                expected.insert (base + "_h_ogg");
            }
            else
            {
                expected.insert (base + "_ogg");
            }
        }
    // Checks the test's own list first: two names that collided would shrink the set.
    ASSERT_EQ (expected.size(), 29u);

    std::set<std::string> embedded;
    juce::OggVorbisAudioFormat format;
    for (int r = 0; r < DrumSamples::namedResourceListSize; ++r)
    {
        const char* name = DrumSamples::namedResourceList[r];
        embedded.insert (name);
        int size = 0;
        const char* data = DrumSamples::getNamedResource (name, size);
        // The stream reads the resource in place without copying it, and the reader takes
        // ownership of the stream.
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->numChannels, 2u) << name;
        EXPECT_EQ (reader->sampleRate, 44100.0) << name;
        // More than 0.1 s at 44.1 kHz, so an almost empty file fails.
        EXPECT_GT (reader->lengthInSamples, 4410) << name;
        EXPECT_LE (reader->lengthInSamples, DrumMachine::maxSampleFrames) << name;
    }
    // Comparing whole sets catches a stray extra file as well as a missing one.
    EXPECT_EQ (embedded, expected);
}

// Each slot holds its kind of instrument: the right band and the right length of ring. The hard
// layer is louder and brighter than the soft one; single files fill both layers alike.
TEST (EmbeddedDrumSamples, SlotsSoundLikeTheirInstrumentsAndLayersDiffer)
{
    struct Character
    {
        double centroidLo, centroidHi; // Hz
        double ringLo, ringHi;         // seconds
    };
    // The rows follow the order of instrumentName, as both are indexed by i.
    const Character character[7] = {
        { 40, 700, 0.15, 0.9 },       // kick
        { 1000, 9000, 0.1, 0.8 },     // snare
        { 4500, 16000, 0.03, 0.3 },   // closed hi-hat
        { 5000, 16000, 0.4, 1.6 },    // open hi-hat
        { 3000, 14000, 1.5, 4.0 },    // ride
        { 4000, 14000, 1.5, 4.0 },    // crash
        { 900, 11000, 0.03, 0.6 },    // percussion
    };
    DrumMachine dm;
    dm.prepare (44100.0);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 7; ++i)
        {
            SCOPED_TRACE (std::string (kitPrefix[k]) + " " + instrumentName[i]);
            const DrumSample& soft = dm.getSlot (DrumMachine::slotIndex (k, i, 0));
            const DrumSample& hard = dm.getSlot (DrumMachine::slotIndex (k, i, 1));
            // Only the hard layer is held to the table; the soft one is judged against it below.
            const double c = centroidHz (hard), ring = ringSeconds (hard);
            EXPECT_GE (c, character[i].centroidLo);
            EXPECT_LE (c, character[i].centroidHi);
            EXPECT_GE (ring, character[i].ringLo);
            EXPECT_LE (ring, character[i].ringHi);

            if (hasTwoFiles (k, i))
            {
                EXPECT_GT (rms (hard), rms (soft) * 1.8); // at least 5 dB apart
                // A soft layer centred at 2000 Hz needs a hard one above 2300 Hz.
                EXPECT_GT (centroidHz (hard), centroidHz (soft) * 1.15);
            }
            else
            {
                EXPECT_EQ (soft.left, hard.left);
                EXPECT_EQ (soft.right, hard.right);
            }
        }
}

// A refused stream shows as a sample with empty channels, not as an error. For null data the rate
// must still be 44100.
TEST (DrumDecoding, DecodesCutsAndRefuses)
{
    // Starts with the real Ogg page marker, so a check of the first four bytes alone would not
    // refuse it.
    const char garbage[] = "OggS but not really a Vorbis stream at all, just text";
    EXPECT_TRUE (DrumMachine::decodeOgg (nullptr, 100).left.empty());
    EXPECT_EQ (DrumMachine::decodeOgg (nullptr, 100).sampleRate, 44100.0);
    EXPECT_TRUE (DrumMachine::decodeOgg (garbage, sizeof (garbage)).left.empty());

    // 200000 frames are about 4.5 s; the decoder must keep the first 176400, which is 4 s at this
    // rate.
    const auto longMono = encodeOgg (1, 44100.0, 200000);
    ASSERT_GT (longMono.getSize(), 0u);
    const DrumSample cut = DrumMachine::decodeOgg (longMono.getData(), longMono.getSize());
    EXPECT_EQ (cut.left.size(), 176400u);
    // A mono stream fills both channels with the same data.
    EXPECT_EQ (cut.left, cut.right);
    // Frame 1000 has phase 1000 * 0.05 = 50 radians, about -0.131. The tolerance covers the
    // codec's loss, while the fixed frame also shows that the start is not shifted.
    EXPECT_NEAR (cut.left[1000], 0.5f * std::sin (50.0f), 0.05f);

    const auto stereo = encodeOgg (2, 22050.0, 5000);
    const DrumSample s = DrumMachine::decodeOgg (stereo.getData(), stereo.getSize());
    EXPECT_EQ (s.left.size(), 5000u);
    // The rate comes back as encoded, and all 5000 frames are kept, so nothing is resampled.
    EXPECT_EQ (s.sampleRate, 22050.0);
    EXPECT_NE (s.left, s.right);
    // The right channel is at 100 radians here, about -0.253, far enough from the left's -0.131
    // that swapped channels would fail.
    EXPECT_NEAR (s.right[1000], 0.5f * std::sin (100.0f), 0.05f);

    // Forty bytes end inside the first Ogg page, before the Vorbis headers are complete.
    const auto truncated = juce::MemoryBlock (stereo.getData(), 40);
    EXPECT_TRUE (DrumMachine::decodeOgg (truncated.getData(), truncated.getSize()).left.empty());
}
