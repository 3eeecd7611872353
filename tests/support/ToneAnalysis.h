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
} // namespace testsupport
