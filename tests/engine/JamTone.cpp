/*
 * Computes each sample from its interval and position alone, with no running phase, so blocks of
 * any size join without a seam.
 */
#include "JamTone.h"

#include <cmath>

float JamTone::at (int interval, int position) const
{
    if (interval <= 0 || inGap (interval, position))
        return 0.0f;
    return (float) (amplitude * std::sin (2.0 * M_PI * frequency * (double) position / kRate));
}

void JamTone::fill (const int* interval, const int* position, int frames, float* left, float* right) const
{
    for (int j = 0; j < frames; ++j)
    {
        left[j] = at (interval[j], position[j]);
        right[j] = left[j];
    }
}
