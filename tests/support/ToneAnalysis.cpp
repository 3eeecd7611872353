/*
 * Generates sine tones and measures level, single-frequency power and phase in sample blocks. The
 * functions keep no state between calls.
 */
#include "ToneAnalysis.h"

#include <cmath>
#include <complex>

namespace testsupport
{
double goertzelPower (const float* samples, size_t count, double frequency, double sampleRate)
{
    if (count == 0)
        return 0.0;
    const double w = 2.0 * M_PI * frequency / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the block's correlation with the frequency, from the last two states
    // alone. A sine of amplitude A gives about (count * A / 2) squared, hence the division: 0.5
    // yields about 0.0625.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return power / ((double) count * (double) count);
}

double rms (const float* samples, size_t count)
{
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / (double) count);
}

void fillSine (float* out, size_t count, double frequency, double sampleRate, double amplitude, size_t start)
{
    // Phase comes from the absolute index, so consecutive blocks join seamlessly.
    for (size_t i = 0; i < count; ++i)
        out[i] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * (double) (start + i) / sampleRate));
}

double phaseOf (const float* samples, size_t count, double frequency, double sampleRate, double firstIndex)
{
    std::complex<double> sum;
    // Counter-rotating each sample leaves the tone's phase as the sum's angle.
    for (size_t i = 0; i < count; ++i)
        sum += (double) samples[i] * std::polar (1.0, -2.0 * M_PI * frequency * (firstIndex + (double) i) / sampleRate);
    return std::arg (sum);
}

double wrapPhase (double angle)
{
    // Rounds to the nearest turn: 3 pi/2 becomes -pi/2.
    return std::remainder (angle, 2.0 * M_PI);
}
} // namespace testsupport
