#pragma once

#include "RelaxedAtomic.h"

#include <cstdint>

// The room's numbers and the meter levels, written by the run thread each turn and by the
// audio thread (peaks), read by the editor, the panels and the audio block. Every field is a
// relaxed atomic: a reader may see fields of two different turns, never a torn value.
struct SessionInfo
{
    RelaxedAtomic<float> bpm { 0.0f };
    RelaxedAtomic<int32_t> bpi { 0 };
    RelaxedAtomic<int32_t> intervalPosition { 0 }; // samples into the current interval
    RelaxedAtomic<int32_t> intervalLength { 0 };   // samples
    RelaxedAtomic<int32_t> beat { 0 };             // bpi * position / length, 0 without a length
    RelaxedAtomic<int32_t> intervalCount { 0 };    // intervals started since connecting
    RelaxedAtomic<int32_t> sessionPositionMs { 0 }; // audio rendered while connected
    RelaxedAtomic<float> masterPeakLeft { 0.0f };
    RelaxedAtomic<float> masterPeakRight { 0.0f };
    RelaxedAtomic<float> localPeakLeft { 0.0f };   // local channel 0
    RelaxedAtomic<float> localPeakRight { 0.0f };
    RelaxedAtomic<float> localChannelPeakLeft[4] {};
    RelaxedAtomic<float> localChannelPeakRight[4] {};
};
