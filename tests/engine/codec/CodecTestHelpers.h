#pragma once

#include "I_NJDecoder.h"
#include "I_NJEncoder.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace codectest
{
using Bytes = std::vector<unsigned char>;

// Channel-major audio (all of channel 0, then all of channel 1), the engine's block layout.
struct Planar
{
    int frames = 0;
    int channels = 0;
    std::vector<float> samples;
    const float* channel (int c) const { return samples.data() + (size_t) c * (size_t) frames; }
};

// A few partials with vibrato and some noise, different per channel; deterministic.
Planar musicLike (int frames, int channels, int rate, uint32_t seed = 1);
Planar silence (int frames, int channels);
Planar concat (const Planar& a, const Planar& b);

// Encodes in blocks of blockFrames, ends the stream and returns every byte.
Bytes encode (I_NJEncoder& encoder, const Planar& audio, int blockFrames = 1024);
Bytes encodeVorbis (const Planar& audio, int rate, int kbps, int serial = 1234);
Bytes encodeFlac (const Planar& audio, int rate);

// Sizes of the successive pieces a stream is fed in; called with the bytes fed so far and
// whether the decoder has produced samples yet.
using Schedule = std::function<int (size_t fed, bool hasSamples)>;
Schedule pieces (int size);
Schedule whole();
// What the engine does: 1024-byte reads until samples appear, then 256.
Schedule engineLike();
Schedule randomPieces (uint32_t seed, int maxSize);

// Feeds the stream, reading every sample as soon as it appears, and returns them interleaved.
std::vector<float> decode (I_NJDecoder& decoder, const Bytes& stream, const Schedule& schedule);

// Ogg pages of a stream, as (serial, bytes of the page).
struct OggPageInfo
{
    int serial;
    bool bos;
    bool eos;
};
std::vector<OggPageInfo> oggPages (const Bytes& stream);

// Rebuilds an Ogg Vorbis stream after changing its first packet (the identification header).
Bytes rewriteVorbisIdentification (const Bytes& stream, const std::function<void (std::vector<unsigned char>&)>& edit);
} // namespace codectest
