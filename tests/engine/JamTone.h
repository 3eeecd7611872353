#pragma once

// A tone that tells where it is: a sine locked to the engine's interval clock (phase 0 at every
// interval start, a whole number of periods per interval at the tempos the tests use) with a
// short gap of silence whose place names the interval (modulo five). A listener that gets the
// gap at the right place of the right interval, and the sine in phase, hears the talker's
// interval from its first sample on.
struct JamTone
{
    static constexpr int kRate = 48000;
    static constexpr int kGapFrames = 2400;
    static constexpr int kFirstGap = 12000;
    static constexpr int kGapStep = 12000;
    static constexpr int kGapPlaces = 5;

    double frequency = 440.0;
    double amplitude = 0.5;

    static int gapStart (int interval) { return kFirstGap + (interval % kGapPlaces) * kGapStep; }
    static bool inGap (int interval, int position)
    {
        const int g = gapStart (interval);
        return position >= g && position < g + kGapFrames;
    }

    // Interval 0: the clock stands; nothing is played.
    float at (int interval, int position) const;
    // The input of one audio block (both sides carry the tone).
    void fill (const int* interval, const int* position, int frames, float* left, float* right) const;
};
