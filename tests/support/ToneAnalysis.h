#pragma once

#include <cstddef>

namespace testsupport
{
// Power of one frequency in a block of samples (Goertzel), normalised so that a full-scale
// sine of that frequency gives about 0.25 (amplitude squared / 4).
double goertzelPower (const float* samples, size_t count, double frequency, double sampleRate);

// Root mean square of a block.
double rms (const float* samples, size_t count);

// Writes a sine of the given frequency and amplitude, starting at phase index 'start'.
void fillSine (float* out, size_t count, double frequency, double sampleRate, double amplitude, size_t start = 0);

// Phase of one frequency in a block, against a cosine that is at phase 0 at sample index
// -firstIndex (so a sine that started 'firstIndex' samples before the block reads -pi/2).
double phaseOf (const float* samples, size_t count, double frequency, double sampleRate, double firstIndex = 0.0);

// An angle folded into [-pi, pi].
double wrapPhase (double angle);
} // namespace testsupport
