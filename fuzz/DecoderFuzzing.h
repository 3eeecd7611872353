#pragma once

// Shared body of the decoder fuzz targets. Input: a byte seeding the piece sizes, a byte of
// options, then the stream. The stream is decoded twice, fed whole and fed in pieces (with a
// decode budget, by option); both must give the same samples, and nothing a stream holds
// may break the decoder's promises.
//
// Speed: where Reset leaves a decoder as good as new, the two decoders live for the whole run
// and are Reset for every input (a fresh decoder reserves seconds of output at the stream's
// rate, megabytes that the sanitizer maps, poisons and quarantines on every input); the
// output vectors keep their storage; and the checks that walk every sample carry no coverage
// instrumentation (they would trace a comparison per sample and tell the fuzzer nothing).

#include "I_NJDecoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#define DECODER_FUZZING_UNTRACED __attribute__ ((no_sanitize ("coverage")))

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

DECODER_FUZZING_UNTRACED inline void appendChecked (std::vector<float>& out, const float* p, int count)
{
    for (int i = 0; i < count; ++i)
        check (! std::isnan (p[i]));
    out.insert (out.end(), p, p + count);
}

DECODER_FUZZING_UNTRACED inline bool sameSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

inline void drain (I_NJDecoder& d, std::vector<float>& out)
{
    checkState (d);
    const int ready = d.SamplesReady();
    if (ready > 0)
    {
        appendChecked (out, d.SamplePointer(), ready);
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
void decodeStream (I_NJDecoder& d, const uint8_t* stream, size_t size, Next&& nextPiece, std::vector<float>& out)
{
    out.clear();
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
}

template <typename Decoder>
void checkFresh (Decoder& d)
{
    check (d.SamplesReady() == 0 && d.SampleRate() == 0);
}

// resetIsFresh: the decoder's Reset drops everything it holds, so one pair serves every input.
template <typename Decoder, bool resetIsFresh>
int run (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Pieces pieces { data[0] * 2654435761u + 1u };
    const uint8_t options = data[1];
    const uint8_t* stream = data + 2;
    size -= 2;

    static std::vector<float> a, b;
    static Decoder* kept[2] = {};
    std::unique_ptr<Decoder> fresh[2];
    for (int i = 0; i < 2; ++i)
    {
        if (! resetIsFresh)
            fresh[i] = std::make_unique<Decoder>();
        else if (kept[i] == nullptr)
            kept[i] = new Decoder; // for the whole run
        else
            kept[i]->Reset();
    }
    Decoder& whole = resetIsFresh ? *kept[0] : *fresh[0];
    Decoder& cut = resetIsFresh ? *kept[1] : *fresh[1];
    checkFresh (whole);
    checkFresh (cut);
    decodeStream (whole, stream, size, [] { return 0; }, a);
    cut.SetDecodeBudget ((options & 2) ? 64 << ((options >> 2) & 7) : 0); // as the mixer drives it
    decodeStream (cut, stream, size, [&pieces] { return pieces.next(); }, b);

    check (sameSamples (a, b));
    check (whole.SampleRate() == cut.SampleRate());
    check (whole.ChannelCount() == cut.ChannelCount());
    check (a.size() % (size_t) whole.ChannelCount() == 0);
    if (whole.SampleRate() == 0)
        check (a.empty());

    // The tail; then more skipped than may be there. Both decoders are reset and reused by
    // the next input.
    const int tailA = whole.DrainTail();
    const int tailB = cut.DrainTail();
    check (tailA == tailB && tailA >= 0);
    check (whole.SamplesReady() == cut.SamplesReady());
    if (options & 1)
        whole.SkipSamples (options);
    checkState (whole);
    return 0;
}
} // namespace decoderfuzzing
