#include <gtest/gtest.h>

#include "DrumMachine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Most tests here replace the embedded kits with two-frame impulses {a, 0}: a voice reads its
// first frame at position 0 exactly, so every hit shows up as one output sample of a known value,
// whatever the random pitch spread.

namespace
{
constexpr double kRate = 16000.0;
constexpr float kSoftAmp = 0.25f, kHardAmp = 0.5f;
constexpr float kGainFactor[7] = { 1.05f, 0.96f, 0.62f, 0.68f, 0.65f, 0.6f, 0.82f };
constexpr int kCrash = (int) DrumInstrument::Crash;

DrumSample constantSample (float value, int frames)
{
    DrumSample s;
    s.left.assign ((size_t) frames, value);
    s.right.assign ((size_t) frames, value);
    s.sampleRate = kRate;
    return s;
}

DrumSample impulse (float a)
{
    DrumSample s = constantSample (0.0f, 2);
    s.left[0] = s.right[0] = a;
    return s;
}

// Every slot empty except the two layers of one instrument of one kit.
void loadOnly (DrumMachine& dm, int kit, int instrument, DrumSample soft, DrumSample hard)
{
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        dm.setSlot (slot, DrumSample {});
    dm.setSlot (DrumMachine::slotIndex (kit, instrument, 0), std::move (soft));
    dm.setSlot (DrumMachine::slotIndex (kit, instrument, 1), std::move (hard));
}

void loadImpulses (DrumMachine& dm, int kit, int instrument)
{
    loadOnly (dm, kit, instrument, impulse (kSoftAmp), impulse (kHardAmp));
}

// Renders the left channel in blocks; only the first block's beat position matters once running.
std::vector<float> render (DrumMachine& dm, int total, float bpm, double beatPosition, int block = 100)
{
    std::vector<float> l ((size_t) total, 0.0f), r ((size_t) total, 0.0f);
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        dm.render (l.data() + pos, r.data() + pos, n, bpm, beatPosition);
    }
    return l;
}

struct Onset
{
    int sample;
    float value;
};

std::vector<Onset> onsets (const std::vector<float>& x, float threshold = 0.01f)
{
    std::vector<Onset> found;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] > threshold && (i == 0 || x[i - 1] <= threshold))
            found.push_back ({ (int) i, x[i] });
    return found;
}

float expectedHit (int instrument, float velocity, float volume = 0.78f)
{
    const float amp = velocity > 0.56f ? kHardAmp : kSoftAmp;
    const float gain = (velocity * 0.7f + 0.3f) * kGainFactor[instrument];
    return std::tanh (amp * gain * 0.92f) * volume;
}

double stepLength (double bpm) { return 60.0 / bpm * kRate * 0.25; }

std::string describe (const std::vector<Onset>& v)
{
    std::string s;
    for (const auto& o : v)
        s += std::to_string (o.sample) + ":" + std::to_string (o.value) + " ";
    return s;
}
} // namespace

TEST (DrumTable, StylesVariationsAndLanesAreComplete)
{
    const int expectedCounts[12] = { 5, 5, 5, 5, 4, 4, 4, 5, 5, 4, 4, 4 };
    ASSERT_EQ (DrumMachine::getNumStyles(), 12);
    int total = 0;
    for (int s = 0; s < 12; ++s)
    {
        const DrumStyle& style = DrumMachine::getStyle (s);
        EXPECT_EQ (style.numVariations, expectedCounts[s]) << "style " << s;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (style.name, 256));
        EXPECT_GT (std::strlen (style.name), 0u);
        for (int v = 0; v < style.numVariations; ++v)
        {
            const DrumPattern& p = style.patterns[v];
            SCOPED_TRACE (std::string (style.name) + " / " + p.name);
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (p.name, 256));
            EXPECT_GE (p.swing, 0.0f);
            EXPECT_LT (p.swing, 0.5f);
            EXPECT_TRUE (p.crashBarPeriod == 0 || p.crashBarPeriod == 2 || p.crashBarPeriod == 4);
            for (const char* lane : p.lanes)
            {
                ASSERT_NE (lane, nullptr);
                ASSERT_EQ (std::strlen (lane), 16u) << lane;
                for (int i = 0; i < 16; ++i)
                    EXPECT_TRUE (lane[i] >= '0' && lane[i] <= '9') << lane;
            }
            ++total;
        }
    }
    EXPECT_EQ (total, 54);

    EXPECT_STREQ (DrumMachine::getStyle (0).name, "流行 Pop");
    EXPECT_STREQ (DrumMachine::getStyle (11).name, "基础练习");
    EXPECT_STREQ (DrumMachine::getStyle (-4).name, "流行 Pop");
    EXPECT_STREQ (DrumMachine::getStyle (30).name, "基础练习");
    EXPECT_STREQ (DrumMachine::getStyle (3).patterns[0].name, "标准摇摆 Swing");
    EXPECT_EQ (DrumMachine::kitName (0), juce::String::fromUTF8 ("DRAV 温暖真鼓"));
    EXPECT_EQ (DrumMachine::kitName (1), juce::String::fromUTF8 ("VUZudo 摇滚真鼓"));
    EXPECT_EQ (DrumMachine::kitName (2), juce::String::fromUTF8 ("TR-909 电子鼓"));
    EXPECT_EQ (DrumMachine::kitName (9), DrumMachine::kitName (2));
    EXPECT_EQ (DrumMachine::kitName (-1), DrumMachine::kitName (0));
}

TEST (DrumMachineSettings, SettersClampAndReport)
{
    DrumMachine dm;
    EXPECT_FALSE (dm.isEnabled());
    EXPECT_EQ (dm.getKit(), 0);
    EXPECT_EQ (dm.getCurrentStyle(), 0);
    EXPECT_EQ (dm.getVariation(), 0);
    EXPECT_FLOAT_EQ (dm.getVolume(), 0.78f);

    dm.setKit (-3);
    EXPECT_EQ (dm.getKit(), 0);
    dm.setKit (7);
    EXPECT_EQ (dm.getKit(), 2);

    EXPECT_EQ (dm.setStyle (20), 3); // style 11 has four variations
    EXPECT_EQ (dm.getCurrentStyle(), 11);
    EXPECT_EQ (dm.setStyle (0), 4);
    EXPECT_EQ (dm.setVariation (7), 4);
    EXPECT_EQ (dm.getVariation(), 4);
    EXPECT_EQ (dm.setStyle (4), 3); // variation 4 does not exist in a style of four: back to 0
    EXPECT_EQ (dm.getVariation(), 0);
    dm.setVariation (2);
    EXPECT_EQ (dm.setStyle (1), 4); // variation 2 exists there: kept
    EXPECT_EQ (dm.getVariation(), 2);
    EXPECT_EQ (dm.setVariation (-1), 0);
    EXPECT_EQ (dm.getVariation(), 0);

    const std::pair<float, float> volumes[] = {
        { -1.0f, 0.0f }, { 2.0f, 1.5f }, { 1.2f, 1.2f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f }
    };
    for (auto [in, out] : volumes)
    {
        dm.setVolume (in);
        EXPECT_FLOAT_EQ (dm.getVolume(), out) << in;
    }
}

// Every lane of every pattern, played alone with impulses: each hit lands on the sample its step
// (with the pattern's swing) falls on, with its velocity's gain and layer; the crash only in the
// bars of its period.
TEST (DrumPatternPlayback, EveryLaneHitsItsStepsWithItsVelocityAndLayer)
{
    const float bpm = 287.0f; // a step of 836.24 samples: no hit falls on a whole number by accident
    const int bars = 5;
    const double len = stepLength (bpm);
    int patternNumber = 0;
    for (int s = 0; s < 12; ++s)
    {
        const DrumStyle& style = DrumMachine::getStyle (s);
        for (int v = 0; v < style.numVariations; ++v, ++patternNumber)
        {
            const DrumPattern& p = style.patterns[v];
            const int kit = patternNumber % 3;
            for (int instrument = 0; instrument < 7; ++instrument)
            {
                SCOPED_TRACE (std::string (p.name) + " lane " + std::to_string (instrument));
                std::vector<Onset> expected;
                double t = 0.0;
                for (int bar = 0; bar < bars; ++bar)
                    for (int n = 0; n < 16; ++n)
                    {
                        const char c = p.lanes[instrument][n];
                        const bool crashBar = p.crashBarPeriod > 0 && bar % p.crashBarPeriod == 0;
                        if (c >= '1' && c <= '9' && (instrument != kCrash || crashBar))
                            expected.push_back ({ (int) std::ceil (t), expectedHit (instrument, (c - '0') / 9.0f) });
                        const double d = n % 2 != 0 ? 1.0 - (double) p.swing : 1.0 + (double) p.swing;
                        t += std::max (d * len, 32.0);
                    }

                DrumMachine dm;
                loadImpulses (dm, kit, instrument);
                dm.prepare (kRate);
                dm.setKit (kit);
                dm.setStyle (s);
                dm.setVariation (v);
                dm.setEnabled (true);
                const auto found = onsets (render (dm, (int) std::ceil (t), bpm, 0.0));

                ASSERT_EQ (found.size(), expected.size()) << describe (found);
                for (size_t k = 0; k < found.size(); ++k)
                {
                    EXPECT_EQ (found[k].sample, expected[k].sample) << "hit " << k;
                    EXPECT_NEAR (found[k].value, expected[k].value, 1e-6f) << "hit " << k;
                }
            }
        }
    }
}

// The clock's start: the step under the beat position sounds at once when it is within 0.12 of a
// step, else the next step waits for its own grid position.
TEST (DrumPatternPlayback, StartAlignsToTheBeatPosition)
{
    struct Case
    {
        double beatPosition;
        int firstStep;
        double firstDelayInSteps;
    };
    const Case cases[] = {
        { 0.0, 0, 0.0 },  { 1.5, 6, 0.0 }, { 1.02, 4, 0.0 }, { 1.1, 5, 0.6 },
        { 1.0375, 5, 0.85 }, { 5.0, 4, 0.0 }, { -1.0, 0, 0.0 }, { 3.99, 0, 0.04 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0.0 },
    };
    const float bpm = 113.0f;
    const double len = stepLength (bpm);
    // pattern 0/0: kick on steps 0, 8 and 10 (velocities 9, 9, 8)
    const int kickSteps[3] = { 0, 8, 10 };
    const float kickVelocity[3] = { 1.0f, 1.0f, 8.0f / 9.0f };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("beat position " + std::to_string (c.beatPosition));
        DrumMachine dm;
        loadImpulses (dm, 0, (int) DrumInstrument::Kick);
        dm.prepare (kRate);
        dm.setEnabled (true);
        const auto found = onsets (render (dm, (int) (len * 16), bpm, c.beatPosition, 128));

        std::vector<Onset> expected;
        for (int k = 0; k < 3; ++k)
        {
            const int stepsAway = (kickSteps[k] - c.firstStep + 16) % 16;
            const double t = (c.firstDelayInSteps + stepsAway) * len;
            if (t < len * 16)
                expected.push_back ({ (int) std::ceil (t), expectedHit (0, kickVelocity[k]) });
        }
        std::sort (expected.begin(), expected.end(), [] (auto& a, auto& b) { return a.sample < b.sample; });
        ASSERT_EQ (found.size(), expected.size()) << describe (found);
        for (size_t k = 0; k < found.size(); ++k)
        {
            EXPECT_EQ (found[k].sample, expected[k].sample);
            EXPECT_NEAR (found[k].value, expected[k].value, 1e-6f);
        }
    }
}

// Tempo out of range is replaced or clamped; a tempo change applies from the next step on.
TEST (DrumPatternPlayback, TempoIsClampedAndFollowedFromTheNextStep)
{
    const std::pair<float, double> tempos[] = {
        { 0.0f, 120.0 }, { 0.5f, 120.0 }, { std::numeric_limits<float>::quiet_NaN(), 120.0 }, { -50.0f, 120.0 },
        { 20.0f, 40.0 }, { 500.0f, 300.0 }, { 97.0f, 97.0 },
    };
    for (auto [given, used] : tempos)
    {
        DrumMachine dm;
        loadImpulses (dm, 0, (int) DrumInstrument::ClosedHiHat);
        dm.prepare (kRate);
        dm.setStyle (11); // quarter notes on the closed hi-hat
        dm.setEnabled (true);
        const double beat = stepLength (used) * 4;
        const auto found = onsets (render (dm, (int) std::ceil (beat * 3), given, 0.0));
        ASSERT_EQ (found.size(), 3u) << given;
        EXPECT_EQ (found[1].sample, (int) std::ceil (beat)) << given;
        EXPECT_EQ (found[2].sample, (int) std::ceil (beat * 2)) << given;
    }

    // 120 until the first beat has played, then 80: the next step still has the old length, the
    // ones after it the new.
    DrumMachine dm;
    loadImpulses (dm, 0, (int) DrumInstrument::ClosedHiHat);
    dm.prepare (kRate);
    dm.setStyle (11);
    dm.setEnabled (true);
    std::vector<float> l (60000, 0.0f), r (60000, 0.0f);
    const double fast = stepLength (120.0), slow = stepLength (80.0);
    const int change = (int) std::ceil (fast * 4) + 1; // just after the second hit
    dm.render (l.data(), r.data(), change, 120.0f, 0.0);
    dm.render (l.data() + change, r.data() + change, 60000 - change, 80.0f, 0.0);
    const auto found = onsets (l);
    ASSERT_GE (found.size(), 3u);
    EXPECT_EQ (found[1].sample, (int) std::ceil (fast * 4));
    EXPECT_EQ (found[2].sample, (int) std::ceil (fast * 5 + slow * 3));
}

// Changing the kit or the pattern keeps the clock: the next hits come on the same grid.
TEST (DrumPatternPlayback, KitAndPatternChangesKeepTheClock)
{
    DrumMachine dm;
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        dm.setSlot (slot, DrumSample {});
    dm.setSlot (DrumMachine::slotIndex (0, 0, 1), impulse (0.2f));
    dm.setSlot (DrumMachine::slotIndex (2, 0, 1), impulse (0.6f));
    dm.prepare (kRate);
    dm.setStyle (11); // kick on steps 0 and 8
    dm.setEnabled (true);
    const double len = stepLength (120.0);
    const int half = (int) std::ceil (len * 12);
    std::vector<float> l ((size_t) half * 2, 0.0f), r ((size_t) half * 2, 0.0f);
    dm.render (l.data(), r.data(), half, 120.0f, 0.0);
    dm.setKit (2);
    dm.setStyle (9); // "Double Bass": kick on every step
    dm.render (l.data() + half, r.data() + half, half, 120.0f, 2.5);
    const auto found = onsets (l);
    ASSERT_GE (found.size(), 4u);
    EXPECT_EQ (found[0].sample, 0);
    EXPECT_EQ (found[1].sample, (int) std::ceil (len * 8));
    EXPECT_NEAR (found[1].value, std::tanh (0.2f * ((8.0f / 9.0f) * 0.7f + 0.3f) * 1.05f * 0.92f) * 0.78f, 1e-6f);
    EXPECT_EQ (found[2].sample, (int) std::ceil (len * 12)); // step 12 of the new pattern, kit 2
    EXPECT_NEAR (found[2].value, std::tanh (0.6f * 1.05f * 0.92f) * 0.78f, 1e-6f);
    EXPECT_EQ (found[3].sample, (int) std::ceil (len * 13));
}

// Disabled mid-pattern: no new steps, sounding voices ring out; enabled again: the clock realigns.
TEST (DrumPatternPlayback, DisableLetsVoicesRingAndReenableRealigns)
{
    DrumMachine dm;
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        dm.setSlot (slot, DrumSample {});
    dm.setSlot (DrumMachine::slotIndex (0, kCrash, 1), constantSample (0.3f, 3000));
    dm.prepare (kRate);
    dm.setStyle (0); // crash on step 0 of bar 0
    dm.setEnabled (true);

    std::vector<float> l (8000, 0.0f), r (8000, 0.0f);
    dm.render (l.data(), r.data(), 500, 120.0f, 0.0);
    dm.setEnabled (false);
    dm.render (l.data() + 500, r.data() + 500, 7500, 120.0f, 0.0);
    EXPECT_EQ (dm.getNumActiveVoices(), 0);
    // the crash plays its 3000 frames (at a rate within 0.5 % of 1) and nothing else follows
    for (int i = 0; i < 2980; ++i)
        ASSERT_GT (l[(size_t) i], 0.1f) << i;
    for (int i = 3020; i < 8000; ++i)
        ASSERT_EQ (l[(size_t) i], 0.0f) << i;

    // Enabled at beat 2: step 8 sounds at once (pattern 0/0 has a kick there).
    loadImpulses (dm, 0, 0);
    dm.setEnabled (true);
    const auto found = onsets (render (dm, (int) stepLength (120.0) * 3, 120.0f, 2.0));
    ASSERT_GE (found.size(), 2u);
    EXPECT_EQ (found[0].sample, 0);
    EXPECT_EQ (found[1].sample, (int) std::ceil (stepLength (120.0) * 2));
}

// A closed hi-hat chokes sounding open hi-hats: they fall with a 12 ms time constant and end in the
// sample where the envelope drops below 0.001. An open hi-hat on the same step as a closed one
// keeps sounding (it starts after the choke).
TEST (DrumVoices, ClosedHiHatChokesOpenHiHat)
{
    const int open = (int) DrumInstrument::OpenHiHat, closed = (int) DrumInstrument::ClosedHiHat;
    DrumMachine dm;
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        dm.setSlot (slot, DrumSample {});
    for (int layer = 0; layer < 2; ++layer)
    {
        dm.setSlot (DrumMachine::slotIndex (0, open, layer), constantSample (0.4f, 20000));
        dm.setSlot (DrumMachine::slotIndex (0, closed, layer), constantSample (0.0f, 2)); // silent hit
    }
    dm.prepare (kRate);
    dm.setVolume (1.0f);

    std::vector<float> l (8000, 0.0f), r (8000, 0.0f);
    dm.triggerVoice (0, open, 1.0f);
    dm.render (l.data(), r.data(), 100, 120.0f, -1.0);
    dm.triggerVoice (0, closed, 1.0f);
    EXPECT_TRUE (dm.getVoice (0).releasing);
    dm.render (l.data() + 100, r.data() + 100, 7900, 120.0f, -1.0);

    const float gain = 0.4f * 1.0f * kGainFactor[open];
    const double decay = std::exp (-1.0 / (kRate * 0.012));
    const int end = (int) std::ceil (std::log (0.001) / std::log (decay)); // first m with decay^m < 0.001
    EXPECT_NEAR (l[99], std::tanh (gain * 0.92f), 1e-6f);
    for (int m : { 1, 10, 192, 500, end - 1, end })
    {
        const double env = std::atanh ((double) l[(size_t) (99 + m)]) / 0.92 / gain;
        EXPECT_NEAR (env, std::pow (decay, m), 2e-5) << m;
    }
    EXPECT_EQ (l[(size_t) (100 + end)], 0.0f);
    EXPECT_EQ (dm.getNumActiveVoices(), 0);

    // "Techno": closed hi-hat on every step, open hi-hat on step 2: the open one sounds for a step.
    dm.resetVoices();
    dm.setStyle (8);
    dm.setVariation (1);
    dm.setEnabled (true);
    const double len = stepLength (120.0);
    const auto out = render (dm, (int) (len * 4), 120.0f, 0.0);
    const int step2 = (int) std::ceil (len * 2), step3 = (int) std::ceil (len * 3);
    EXPECT_EQ (out[(size_t) step2 - 1], 0.0f);
    EXPECT_GT (out[(size_t) step2], 0.15f);
    EXPECT_GT (out[(size_t) step3 - 1], 0.15f);
    EXPECT_LT (out[(size_t) step3 + 400], 0.05f);
}

// The 25th simultaneous hit takes over the voice that has played longest (the first of equals).
TEST (DrumVoices, TwentyFifthHitStealsTheLongestPlayingVoice)
{
    DrumMachine dm;
    for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        dm.setSlot (slot, constantSample (0.01f, 50000));
    dm.prepare (kRate);
    std::vector<float> l (64, 0.0f), r (64, 0.0f);

    for (int k = 0; k < 24; ++k)
    {
        dm.triggerVoice (0, k % 7, 0.8f);
        dm.render (l.data(), r.data(), 10 + (k == 5 ? 30 : 0), 120.0f, -1.0);
    }
    ASSERT_EQ (dm.getNumActiveVoices(), 24);
    // voice 0 started first; stealing it once makes voice 1 the longest playing, and so on
    for (int k = 0; k < 3; ++k)
    {
        double before[24];
        for (int i = 0; i < 24; ++i)
            before[i] = dm.getVoice (i).position;
        dm.triggerVoice (1, (int) DrumInstrument::Percussion, 0.3f);
        for (int i = 0; i < 24; ++i)
        {
            if (i == k)
            {
                EXPECT_EQ (dm.getVoice (i).position, 0.0);
                EXPECT_EQ (dm.getVoice (i).instrument, (int) DrumInstrument::Percussion);
                EXPECT_EQ (dm.getVoice (i).sample, &dm.getSlot (DrumMachine::slotIndex (1, 6, 0)));
            }
            else
            {
                EXPECT_EQ (dm.getVoice (i).position, before[i]) << i;
            }
        }
        EXPECT_EQ (dm.getNumActiveVoices(), 24);
    }

    // all at position 0: the first voice is taken
    dm.resetVoices();
    for (int k = 0; k < 24; ++k)
        dm.triggerVoice (0, 0, 1.0f);
    dm.triggerVoice (0, (int) DrumInstrument::Snare, 1.0f);
    EXPECT_EQ (dm.getVoice (0).instrument, (int) DrumInstrument::Snare);
    for (int i = 1; i < 24; ++i)
        EXPECT_EQ (dm.getVoice (i).instrument, 0);
}

// The pitch spread is +-0.5 % around the sample's rate converted to the output rate, from a fixed
// generator: two machines give the same rates; a missing layer gives no hit.
TEST (DrumVoices, RatesSpreadAroundTheConvertedRateAndEmptySlotsAreSkipped)
{
    auto rates = [] {
        DrumMachine dm;
        for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
        {
            DrumSample s = constantSample (0.1f, 100);
            s.sampleRate = 44100.0;
            dm.setSlot (slot, s);
        }
        dm.prepare (48000.0);
        std::vector<double> r;
        for (int k = 0; k < 24; ++k)
        {
            dm.triggerVoice (0, 0, 1.0f);
            r.push_back (dm.getVoice (k).rate);
        }
        return r;
    };
    const auto a = rates(), b = rates();
    EXPECT_EQ (a, b);
    double lo = 10, hi = 0;
    for (double r : a)
    {
        EXPECT_GE (r, 0.995 * 44100.0 / 48000.0);
        EXPECT_LT (r, 1.005 * 44100.0 / 48000.0);
        lo = std::min (lo, r);
        hi = std::max (hi, r);
    }
    EXPECT_GT (hi - lo, 0.004 * 44100.0 / 48000.0); // it really spreads

    DrumMachine dm;
    loadOnly (dm, 0, 0, DrumSample {}, impulse (0.5f)); // soft layer missing: no fallback
    dm.prepare (kRate);
    dm.triggerVoice (0, 0, 5.0f / 9.0f);
    EXPECT_EQ (dm.getNumActiveVoices(), 0);
    dm.triggerVoice (0, 0, 6.0f / 9.0f);
    EXPECT_EQ (dm.getNumActiveVoices(), 1);
    DrumSample broken = constantSample (0.5f, 10);
    broken.right.resize (5);
    dm.setSlot (DrumMachine::slotIndex (0, 1, 1), broken);
    dm.triggerVoice (0, 1, 1.0f);
    EXPECT_EQ (dm.getNumActiveVoices(), 1);
}

// The soft clipper bounds the drums to the volume however many voices pile up, passes small
// signals nearly unchanged, and adds to what the buffer holds.
TEST (DrumOutput, SoftClipperBoundsTheSum)
{
    struct Case
    {
        int voices;
        float volume;
    };
    for (auto c : { Case { 24, 1.5f }, Case { 24, 0.78f }, Case { 1, 1.0f } })
    {
        DrumMachine dm;
        for (int slot = 0; slot < DrumMachine::numSlots; ++slot)
            dm.setSlot (slot, constantSample (1.0f, 4000));
        dm.prepare (kRate);
        dm.setVolume (c.volume);
        for (int k = 0; k < c.voices; ++k)
            dm.triggerVoice (k % 3, 0, 1.0f);
        std::vector<float> l (256, 0.25f), r (256, -0.25f);
        dm.render (l.data(), r.data(), 256, 120.0f, -1.0);
        const float expected = std::tanh (c.voices * 1.05f * 0.92f) * c.volume;
        for (size_t i = 0; i < 256; ++i)
        {
            ASSERT_LE (l[i] - 0.25f, c.volume);
            ASSERT_NEAR (l[i] - 0.25f, expected, 1e-5f);
            ASSERT_NEAR (r[i] + 0.25f, expected, 1e-5f);
        }
    }
}

// Nothing happens without both buffers, without samples or while stopped.
TEST (DrumOutput, NothingToRenderLeavesTheBuffersAlone)
{
    DrumMachine unloaded;
    unloaded.setEnabled (true);
    std::vector<float> l (64, 0.5f), r (64, 0.5f);
    unloaded.render (l.data(), r.data(), 64, 120.0f, 0.0);
    EXPECT_EQ (l, std::vector<float> (64, 0.5f));

    DrumMachine dm;
    loadImpulses (dm, 0, 0);
    dm.prepare (kRate);
    dm.setEnabled (true);
    dm.render (l.data(), nullptr, 64, 120.0f, 0.0);
    dm.render (nullptr, r.data(), 64, 120.0f, 0.0);
    dm.render (l.data(), r.data(), 0, 120.0f, 0.0);
    EXPECT_EQ (l, std::vector<float> (64, 0.5f));
    EXPECT_EQ (r, std::vector<float> (64, 0.5f));
    dm.setEnabled (false);
    dm.render (l.data(), r.data(), 64, 120.0f, 0.0);
    EXPECT_EQ (l, std::vector<float> (64, 0.5f));
}
