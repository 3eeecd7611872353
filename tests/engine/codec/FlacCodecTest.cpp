#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "FlacDecoder.h"
#include "FlacEncoder.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace codectest;

namespace
{
TEST (FlacEncoder, SampleConversion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float in; int32_t out; };
    const Case cases[] = {
        { 1.5f, 32767 }, { 1.0f, 32767 }, { -1.0f, -32767 }, { -1.5f, -32767 },
        { 0.5f, 16384 },   // 16383.5: the tie goes to the even neighbour
        { -0.5f, -16384 }, // -16383.5 likewise (rounding half up would give -16383)
        { 0.0f, 0 }, { -0.0f, 0 }, { 1.0f / 32767.f, 1 }, { 0.4f / 32767.f, 0 }, { 0.6f / 32767.f, 1 },
        { -0.6f / 32767.f, -1 }, { 0.99999f, 32767 }, { inf, 32767 }, { -inf, -32767 }, { nan, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (flacSampleFromFloat (c.in), c.out) << c.in;

    // Through a real stream: 16-bit values, and the decoder divides by 32767.
    Planar audio;
    audio.channels = 1;
    for (const auto& c : cases)
        audio.samples.push_back (c.in);
    audio.frames = (int) audio.samples.size();
    FlacDecoder decoder;
    const auto out = decode (decoder, encodeFlac (audio, 48000), whole());
    ASSERT_EQ (out.size(), std::size (cases));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], (float) cases[i].out / 32767.f) << cases[i].in;
}

// The engine's blocks are converted a run at a time: every value must come out as the
// one-by-one conversion gives it (the rounding of halves, the clamp, not-a-number).
TEST (FlacEncoder, RunsConvertAsSingleSamples)
{
    std::vector<float> values;
    for (int i = -33000; i <= 33000; ++i)
    {
        const float at = (float) i / 32767.f;
        const float half = ((float) i + 0.5f) / 32767.f;
        values.insert (values.end(), { at, half, std::nextafter (half, 2.f), std::nextafter (half, -2.f) });
    }
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> any (-1.5f, 1.5f);
    for (int i = 0; i < 100000; ++i)
        values.push_back (any (rng));
    const float inf = std::numeric_limits<float>::infinity();
    values.insert (values.end(), { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), inf,
                                   -inf, 0.f, -0.f, 1e-40f, -1e-40f, 3.f, -3.f });
    // Every length up to a few, so that the runs' ends are taken one by one too.
    for (size_t length : { values.size(), (size_t) 1, (size_t) 3, (size_t) 5, (size_t) 7 })
        for (size_t start = 0; start + length <= values.size(); start += length == values.size() ? 1 : 9973)
        {
            std::vector<int32_t> out (length);
            flacSamplesFromFloats (values.data() + start, out.data(), (int) length);
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (out[i], flacSampleFromFloat (values[start + i])) << values[start + i];
        }
}

// STREAMINFO starts at byte 8: block sizes (2 x 16 bits), frame sizes (2 x 24), then 20 bits
// of sample rate, 3 of channels - 1, 5 of bits per sample - 1.
struct StreamInfo
{
    int minBlock, maxBlock, rate, channels, bits;
};

StreamInfo readStreamInfo (const Bytes& s)
{
    const unsigned char* p = s.data() + 8;
    StreamInfo i;
    i.minBlock = (p[0] << 8) | p[1];
    i.maxBlock = (p[2] << 8) | p[3];
    i.rate = (p[10] << 12) | (p[11] << 4) | (p[12] >> 4);
    i.channels = ((p[12] >> 1) & 7) + 1;
    i.bits = (((p[12] & 1) << 4) | (p[13] >> 4)) + 1;
    return i;
}

void writeStreamInfo (Bytes& s, int rate, int channels)
{
    unsigned char* p = s.data() + 8;
    p[10] = (unsigned char) (rate >> 12);
    p[11] = (unsigned char) (rate >> 4);
    p[12] = (unsigned char) (((rate & 15) << 4) | (((channels - 1) & 7) << 1) | (p[12] & 1));
}

TEST (FlacEncoder, StreamFormatAndRestart)
{
    FlacEncoder encoder (44100, 2);
    ASSERT_EQ (encoder.HasError(), 0);
    const Planar audio = musicLike (5000, 2, 44100);
    const Bytes first = encode (encoder, audio, 700);
    ASSERT_GT (first.size(), 42u);
    EXPECT_EQ (std::memcmp (first.data(), "fLaC", 4), 0);
    const StreamInfo info = readStreamInfo (first);
    EXPECT_EQ (info.minBlock, 1024);
    EXPECT_EQ (info.maxBlock, 1024);
    EXPECT_EQ (info.rate, 44100);
    EXPECT_EQ (info.channels, 2);
    EXPECT_EQ (info.bits, 16);

    // After the end of a stream, encoding does nothing until Restart; headers-only does nothing.
    encoder.EncodeSamples (audio.samples.data(), 100, 1, audio.frames);
    encoder.Restart (true);
    EXPECT_EQ (encoder.BytesReady(), 0);

    encoder.Restart (false);
    EXPECT_EQ (encoder.HasError(), 0);
    const Bytes second = encode (encoder, audio, 1024);
    EXPECT_EQ (second, first) << "a restarted encoder writes the same stream again";

    FlacDecoder decoder;
    EXPECT_EQ (decode (decoder, second, pieces (256)).size(), (size_t) audio.frames * 2);
}

TEST (FlacEncoder, FailedInitProducesNothing)
{
    for (auto [rate, channels] : { std::pair { 0, 2 }, std::pair { 48000, 0 }, std::pair { 48000, 9 }, std::pair { -1, 1 } })
    {
        FlacEncoder encoder (rate, channels);
        EXPECT_NE (encoder.HasError(), 0) << rate << "/" << channels;
        const float samples[64] = {};
        encoder.EncodeSamples (samples, 32, 1, 32);
        encoder.EncodeSamples (samples, 0, 1, 0);
        EXPECT_EQ (encoder.BytesReady(), 0);
        EXPECT_EQ (encoder.ReadPointer(), nullptr);
    }
}

TEST (FlacDecoder, LosslessRoundTripAndNoTail)
{
    const Planar audio = musicLike (30000, 2, 48000, 21);
    FlacDecoder decoder;
    EXPECT_EQ (decoder.SampleRate(), 0);
    EXPECT_EQ (decoder.ChannelCount(), 1);
    const auto out = decode (decoder, encodeFlac (audio, 48000), pieces (256));
    EXPECT_EQ (decoder.SampleRate(), 48000);
    EXPECT_EQ (decoder.ChannelCount(), 2);
    ASSERT_EQ (out.size(), (size_t) audio.frames * 2);
    for (int i = 0; i < audio.frames; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (out[(size_t) i * 2 + c], (float) flacSampleFromFloat (audio.channel (c)[i]) / 32767.f) << i;
    EXPECT_FALSE (decoder.hadError());

    // Nothing held back: DrainTail neither returns nor changes anything.
    decoder.CommitInput (0);
    const int ready = decoder.SamplesReady();
    EXPECT_EQ (decoder.DrainTail(), 0);
    EXPECT_EQ (decoder.SamplesReady(), ready);

    decoder.SkipSamples (1 << 30);
    EXPECT_EQ (decoder.SamplesReady(), 0);
    EXPECT_EQ (decoder.SamplePointer(), nullptr);
}

// The decoder multiplies where the definition divides: every 16-bit value must still give the
// float value / 32767.
TEST (FlacDecoder, EverySixteenBitValueIsItsQuotient)
{
    Planar audio;
    audio.channels = 2;
    audio.frames = 65535;
    audio.samples.resize ((size_t) audio.frames * 2);
    for (int i = 0; i < audio.frames; ++i)
    {
        audio.samples[(size_t) i] = (float) (i - 32767) / 32767.f;                        // channel 0
        audio.samples[(size_t) audio.frames + (size_t) i] = (float) (32767 - i) / 32767.f; // channel 1
    }
    FlacDecoder decoder;
    const auto out = decode (decoder, encodeFlac (audio, 48000), pieces (256));
    ASSERT_EQ (out.size(), (size_t) audio.frames * 2);
    for (int i = 0; i < audio.frames; ++i)
    {
        const int v = i - 32767;
        ASSERT_EQ (out[(size_t) i * 2], (float) v / 32767.f) << v;
        ASSERT_EQ (out[(size_t) i * 2 + 1], (float) -v / 32767.f) << v;
    }
}

// A frame is taken once the next one's header is in; the last frame of a stream has none, so
// it waits until the feeder has nothing more: a commit of fewer bytes than there was room for.
TEST (FlacDecoder, TheLastFrameComesWhenTheFeedRunsDry)
{
    const Planar audio = musicLike (10 * 1024 + 300, 1, 48000, 4);
    const Bytes stream = encodeFlac (audio, 48000);
    FlacDecoder full;
    std::memcpy (full.InputBuffer ((int) stream.size()), stream.data(), stream.size());
    full.CommitInput ((int) stream.size());
    EXPECT_EQ (full.SamplesReady(), 10 * 1024) << "every frame but the last";
    full.InputBuffer (256);
    full.CommitInput (0);
    EXPECT_EQ (full.SamplesReady(), audio.frames);

    FlacDecoder shortLast;
    const int most = (int) stream.size() - 100;
    std::memcpy (shortLast.InputBuffer (most), stream.data(), (size_t) most);
    shortLast.CommitInput (most);
    std::memcpy (shortLast.InputBuffer (256), stream.data() + most, 100);
    shortLast.CommitInput (100);
    EXPECT_EQ (shortLast.SamplesReady(), audio.frames);
}

TEST (FlacDecoder, OnlyPlayableStreamInfoIsDecoded)
{
    const Bytes stream = encodeFlac (musicLike (5000, 2, 48000), 48000);
    struct Case { int rate; int channels; bool playable; };
    const Case cases[] = {
        { 1, 2, false }, { 0, 2, false }, { 3999, 2, false }, { 4000, 2, true }, { 384000, 2, true },
        { 384001, 2, false }, { 1048575, 2, false }, { 48000, 3, false }, { 48000, 8, false },
        // STREAMINFO says mono while every frame is stereo: the frames are skipped rather than
        // read with the wrong interleaving.
        { 48000, 1, false },
    };
    for (const auto& c : cases)
    {
        Bytes patched = stream;
        writeStreamInfo (patched, c.rate, c.channels);
        FlacDecoder d;
        const auto out = decode (d, patched, pieces (256));
        if (c.playable)
        {
            EXPECT_EQ (d.SampleRate(), c.rate);
            EXPECT_EQ (out.size(), (size_t) 5000 * 2) << c.rate;
        }
        else
        {
            EXPECT_TRUE (out.empty()) << c.rate << "/" << c.channels;
            if (c.channels != 1)
            {
                EXPECT_EQ (d.SampleRate(), 0) << c.rate << "/" << c.channels;
                EXPECT_EQ (d.ChannelCount(), 1);
                EXPECT_EQ (d.InputBuffer (256), nullptr) << "an undecodable stream asks for no more input";
            }
        }
    }
}

TEST (FlacDecoder, DamagedStreamsAreSurvived)
{
    const Planar audio = musicLike (48000, 1, 48000, 2);
    const Bytes stream = encodeFlac (audio, 48000);

    // Not FLAC at all, and a stream cut inside its metadata.
    FlacDecoder notFlac;
    EXPECT_TRUE (decode (notFlac, Bytes (stream.begin() + 4, stream.end()), pieces (256)).empty());
    FlacDecoder cut;
    EXPECT_TRUE (decode (cut, Bytes (stream.begin(), stream.begin() + 20), pieces (1)).empty());

    // Garbage in the middle: decoding resynchronises and goes on, the same whatever the pieces.
    Bytes damaged = stream;
    uint32_t x = 99;
    for (size_t i = stream.size() / 3; i < stream.size() / 3 + 3000; ++i)
        damaged[i] = (unsigned char) ((x = x * 1103515245u + 12345u) >> 24);
    FlacDecoder clean;
    const auto reference = decode (clean, stream, whole());
    FlacDecoder wholeFeed;
    const auto all = decode (wholeFeed, damaged, whole());
    EXPECT_TRUE (wholeFeed.hadError());
    EXPECT_NE (all, reference);
    ASSERT_GE (all.size(), 20000u);
    EXPECT_TRUE (std::equal (all.end() - 20000, all.end(), reference.end() - 20000)) << "decoding went on after the damage";
    for (int size : { 1, 256, 1024 })
    {
        FlacDecoder d;
        EXPECT_EQ (decode (d, damaged, pieces (size)), all) << size;
    }

    // Reset forgets the damaged stream; the next one decodes as on a new decoder.
    wholeFeed.Reset();
    EXPECT_EQ (wholeFeed.SampleRate(), 0);
    EXPECT_FALSE (wholeFeed.hadError());
    EXPECT_EQ (decode (wholeFeed, stream, pieces (256)).size(), (size_t) audio.frames);
}
} // namespace
