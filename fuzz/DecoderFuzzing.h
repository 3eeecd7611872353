#pragma once

// Shared body of the decoder fuzz targets. Input: a byte seeding the piece sizes, a byte of
// options, then the stream. The stream is decoded twice, fed whole and fed in pieces (with a
// decode budget, by option); both must give the same samples, and nothing a stream holds
// may break the decoder's promises.

#include "I_NJDecoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace decoderfuzzing
{
inline void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

inline void checkState (I_NJDecoder& d)
{
    const int rate = d.SampleRate();
    check (rate == 0 || (rate >= 4000 && rate <= 384000));
    const int channels = d.ChannelCount();
    check (channels == 1 || channels == 2);
    const int ready = d.SamplesReady();
    check (ready >= 0);
    check ((ready > 0) == (d.SamplePointer() != nullptr));
}

inline void drain (I_NJDecoder& d, std::vector<float>& out)
{
    checkState (d);
    const int ready = d.SamplesReady();
    if (ready > 0)
    {
        const float* p = d.SamplePointer();
        for (int i = 0; i < ready; ++i)
            check (! std::isnan (p[i]));
        out.insert (out.end(), p, p + ready);
        d.SkipSamples (ready);
    }
}

struct Pieces
{
    uint32_t state;
    int next()
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t r = state >> 8;
        switch (r & 3)
        {
            case 0: return 1 + (int) (r >> 2) % 4;      // a few bytes
            case 1: return 256;
            case 2: return 1024;
            default: return 1 + (int) (r >> 2) % 3000;
        }
    }
};

// Feeds stream in the given pieces (0: all at once), reading everything after each commit.
template <typename Next>
std::vector<float> decodeStream (I_NJDecoder& d, const uint8_t* stream, size_t size, Next&& nextPiece)
{
    std::vector<float> out;
    size_t fed = 0;
    while (fed < size)
    {
        int n = nextPiece();
        if (n <= 0 || (size_t) n > size - fed)
            n = (int) (size - fed);
        void* room = d.InputBuffer (n);
        if (room == nullptr)
        {
            const size_t before = out.size();
            drain (d, out);
            if (out.size() == before)
                break;
            continue;
        }
        std::memcpy (room, stream + fed, (size_t) n);
        d.CommitInput (n);
        fed += (size_t) n;
        drain (d, out);
    }
    for (;;)
    {
        d.CommitInput (0);
        const size_t before = out.size();
        drain (d, out);
        if (out.size() == before)
            break;
    }
    return out;
}

template <typename Decoder>
int run (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Pieces pieces { data[0] * 2654435761u + 1u };
    const uint8_t options = data[1];
    const uint8_t* stream = data + 2;
    size -= 2;

    Decoder whole;
    const std::vector<float> a = decodeStream (whole, stream, size, [] { return 0; });
    Decoder cut;
    if (options & 2)
        cut.SetDecodeBudget (64 << ((options >> 2) & 7)); // as the mixer drives it
    const std::vector<float> b = decodeStream (cut, stream, size, [&pieces] { return pieces.next(); });

    check (a.size() == b.size());
    check (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
    check (whole.SampleRate() == cut.SampleRate());
    check (whole.ChannelCount() == cut.ChannelCount());
    check (a.size() % (size_t) whole.ChannelCount() == 0);
    if (whole.SampleRate() == 0)
        check (a.empty());

    // The tail, then the decoder reused for the same bytes after a reset.
    const int tailA = whole.DrainTail();
    const int tailB = cut.DrainTail();
    check (tailA == tailB && tailA >= 0);
    check (whole.SamplesReady() == cut.SamplesReady());
    if (options & 1)
    {
        whole.SkipSamples (options);
        cut.Reset();
        checkState (cut);
        check (cut.SamplesReady() == 0);
        decodeStream (cut, stream, size, [&pieces] { return pieces.next(); });
    }
    checkState (whole);
    return 0;
}
} // namespace decoderfuzzing
