#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "ToneAnalysis.h"
#include "VorbisDecoder.h"
#include "VorbisEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstring>
#include <string>

using namespace codectest;

namespace
{
TEST (VorbisEncodeSettings, BitrateToQuality)
{
    struct Case { int channels; int kbps; bool halfRate; int mappedKbps; float quality; };
    const Case cases[] = {
        { 1, 64, false, 64, 0.0f },
        { 2, 64, false, 40, -0.1f },    // 64 * 5 / 8
        { 1, 32, true, 64, 0.0f },      // half rate encodes like 64 at half the sample rate
        { 2, 51, true, 62, -0.0083333f }, // 51 * 5 / 8 = 31 -> half rate, 62
        { 1, 33, false, 33, -0.1f },
        { 1, 50, false, 50, -0.0583333f },
        { 1, 63, false, 63, -0.0041666f },
        { 1, 74, false, 74, 0.1111111f },
        { 1, 75, false, 75, 0.1f },
        { 1, 94, false, 94, 0.29f },
        { 1, 95, false, 95, 0.3f },
        { 1, 109, false, 109, 0.4866667f },
        { 1, 110, false, 110, 0.5f },
        { 1, 139, false, 139, 0.7416667f },
        { 1, 140, false, 140, 0.75f },
        { 1, 200, false, 200, 0.9f },
        { 2, 341, false, 213, 0.9325f }, // the default channel: 256 + 85 for stereo
        { 1, 320, false, 320, 1.0f },    // clamped
        { 1, 0, true, 0, -0.1f },
    };
    for (const auto& c : cases)
    {
        const VorbisEncodeSettings s = vorbisEncodeSettingsFor (c.channels, c.kbps);
        EXPECT_EQ (s.halfRate, c.halfRate) << c.channels << "ch " << c.kbps;
        EXPECT_EQ (s.kbps, c.mappedKbps) << c.channels << "ch " << c.kbps;
        EXPECT_NEAR (s.quality, c.quality, 1e-5) << c.channels << "ch " << c.kbps;
    }
}

std::vector<float> decodeWhole (const Bytes& stream, int* rate = nullptr, int* channels = nullptr)
{
    VorbisDecoder d;
    auto out = decode (d, stream, whole());
    if (rate)
        *rate = d.SampleRate();
    if (channels)
        *channels = d.ChannelCount();
    return out;
}

TEST (VorbisEncoder, HalfRateTakesEverySecondFrameAcrossCalls)
{
    // Even frames carry a tone, odd frames are silent: a decimation that slips onto the odd
    // frames (or drops one) shows as lost tone power or a wrong length.
    const int rate = 44100;
    Planar audio;
    audio.frames = rate;
    audio.channels = 1;
    audio.samples.assign ((size_t) rate, 0.f);
    std::vector<float> tone ((size_t) (rate + 1) / 2);
    testsupport::fillSine (tone.data(), tone.size(), 500.0, rate / 2.0, 0.5);
    for (size_t k = 0; k < tone.size(); ++k)
        audio.samples[2 * k] = tone[k];

    for (int block : { rate, 333, 1 })
    {
        VorbisEncoder encoder (rate, 1, 32, 77);
        ASSERT_TRUE (encoder.isHalfRate());
        int outRate = 0;
        const auto decoded = decodeWhole (encode (encoder, audio, block), &outRate);
        EXPECT_EQ (outRate, rate / 2);
        ASSERT_EQ (decoded.size(), tone.size()) << "block " << block;
        EXPECT_NEAR (testsupport::goertzelPower (decoded.data(), decoded.size(), 500.0, rate / 2.0), 0.0625, 0.006)
            << "block " << block;
    }
}

TEST (VorbisEncoder, RestartsCarrySerialsSSThenSPlusOne)
{
    VorbisEncoder encoder (48000, 2, 128, 5000, "Trosil test");
    const Planar audio = musicLike (4800, 2, 48000);
    std::vector<int> serials;
    for (int interval = 0; interval < 3; ++interval)
    {
        if (interval > 0)
            encoder.Restart (false);
        const Bytes stream = encode (encoder, audio);
        const auto pages = oggPages (stream);
        ASSERT_FALSE (pages.empty());
        EXPECT_TRUE (pages.front().bos);
        EXPECT_TRUE (pages.back().eos);
        for (const auto& p : pages)
            EXPECT_EQ (p.serial, pages.front().serial);
        serials.push_back (pages.front().serial);

        // Every interval is a complete stream of its own.
        int channels = 0;
        EXPECT_EQ (decodeWhole (stream, nullptr, &channels).size(), (size_t) audio.frames * 2) << interval;
        EXPECT_EQ (channels, 2);

        if (interval == 0)
        {
            // The name is in the comment header.
            ogg_sync_state sync;
            ogg_sync_init (&sync);
            std::memcpy (ogg_sync_buffer (&sync, (long) stream.size()), stream.data(), stream.size());
            ogg_sync_wrote (&sync, (long) stream.size());
            ogg_stream_state os;
            ogg_page page;
            ogg_packet packet;
            vorbis_info vi;
            vorbis_comment vc;
            vorbis_info_init (&vi);
            vorbis_comment_init (&vc);
            ASSERT_EQ (ogg_sync_pageout (&sync, &page), 1);
            ogg_stream_init (&os, ogg_page_serialno (&page));
            int headers = 0;
            do
            {
                ogg_stream_pagein (&os, &page);
                while (headers < 2 && ogg_stream_packetout (&os, &packet) == 1)
                {
                    ASSERT_EQ (vorbis_synthesis_headerin (&vi, &vc, &packet), 0) << headers;
                    ++headers;
                }
            } while (headers < 2 && ogg_sync_pageout (&sync, &page) == 1);
            const char* tag = vorbis_comment_query (&vc, "ENCODER", 0);
            ASSERT_NE (tag, nullptr);
            EXPECT_STREQ (tag, "Trosil test");
            vorbis_comment_clear (&vc);
            vorbis_info_clear (&vi);
            ogg_stream_clear (&os);
            ogg_sync_clear (&sync);
        }
    }
    EXPECT_EQ (serials, (std::vector<int> { 5000, 5000, 5001 }));
}

TEST (VorbisEncoder, FailedInitProducesNothing)
{
    for (auto [rate, channels] : { std::pair { 0, 1 }, std::pair { -48000, 2 }, std::pair { 48000, 0 }, std::pair { 48000, -1 } })
    {
        VorbisEncoder encoder (rate, channels, 64, 1);
        EXPECT_NE (encoder.HasError(), 0) << rate << "/" << channels;
        EXPECT_EQ (encoder.BytesReady(), 0);
        const float samples[64] = {};
        encoder.EncodeSamples (samples, 32, 1, 32);
        encoder.EncodeSamples (samples, 0, 1, 0);
        encoder.Restart (false);
        EXPECT_EQ (encoder.BytesReady(), 0);
        EXPECT_EQ (encoder.ReadPointer(), nullptr);
    }
}

TEST (VorbisEncoder, OutputQueueReadsConsumesAndCompacts)
{
    VorbisEncoder encoder (48000, 1, 64, 9);
    const int headerBytes = encoder.BytesReady();
    ASSERT_GT (headerBytes, 100);
    const auto* first = static_cast<const unsigned char*> (encoder.ReadPointer());
    std::vector<unsigned char> copy (first, first + headerBytes);
    EXPECT_EQ (std::memcmp (copy.data(), "OggS", 4), 0);

    encoder.Consume (10);
    encoder.Compact(); // less than half read: nothing moves
    EXPECT_EQ (encoder.BytesReady(), headerBytes - 10);
    EXPECT_EQ (std::memcmp (encoder.ReadPointer(), copy.data() + 10, 10), 0);

    encoder.Consume (headerBytes / 2);
    encoder.Compact();
    EXPECT_EQ (encoder.BytesReady(), headerBytes - 10 - headerBytes / 2);
    EXPECT_EQ (std::memcmp (encoder.ReadPointer(), copy.data() + 10 + headerBytes / 2, (size_t) encoder.BytesReady()), 0);

    encoder.Consume (1 << 20); // clamped
    EXPECT_EQ (encoder.BytesReady(), 0);
    EXPECT_EQ (encoder.ReadPointer(), nullptr);
}

TEST (VorbisDecoder, DecodesTheToneItWasGiven)
{
    const int rate = 48000;
    Planar audio;
    audio.frames = rate;
    audio.channels = 2;
    audio.samples.resize ((size_t) rate * 2);
    testsupport::fillSine (audio.samples.data(), (size_t) rate, 1000.0, rate, 0.5);
    testsupport::fillSine (audio.samples.data() + rate, (size_t) rate, 3000.0, rate, 0.5);

    int outRate = 0, channels = 0;
    const auto out = decodeWhole (encodeVorbis (audio, rate, 341), &outRate, &channels);
    ASSERT_EQ (outRate, rate);
    ASSERT_EQ (channels, 2);
    ASSERT_EQ (out.size(), (size_t) rate * 2);
    std::vector<float> left, right;
    for (size_t i = 0; i < out.size(); i += 2)
    {
        left.push_back (out[i]);
        right.push_back (out[i + 1]);
    }
    EXPECT_NEAR (testsupport::goertzelPower (left.data(), left.size(), 1000.0, rate), 0.0625, 0.01);
    EXPECT_LT (testsupport::goertzelPower (left.data(), left.size(), 3000.0, rate), 0.001);
    EXPECT_NEAR (testsupport::goertzelPower (right.data(), right.size(), 3000.0, rate), 0.0625, 0.01);
}

TEST (VorbisDecoder, ChainedStreamsFollowEachOther)
{
    const Planar a = musicLike (24000, 2, 48000, 1);
    const Planar b = musicLike (36000, 2, 48000, 2);
    const Bytes sa = encodeVorbis (a, 48000, 128, 10);
    const Bytes sb = encodeVorbis (b, 48000, 128, 11);
    Bytes chained = sa;
    chained.insert (chained.end(), sb.begin(), sb.end());

    std::vector<float> expected = decodeWhole (sa);
    const std::vector<float> second = decodeWhole (sb);
    expected.insert (expected.end(), second.begin(), second.end());
    EXPECT_EQ (decodeWhole (chained), expected);

    // A chained stream of another format would be misread by whoever trusts ChannelCount():
    // decoding stops there and the first stream's samples and format stand.
    const Bytes mono = encodeVorbis (musicLike (24000, 1, 48000), 48000, 64, 12);
    const Bytes slow = encodeVorbis (musicLike (24000, 2, 44100), 44100, 128, 13);
    for (const Bytes* other : { &mono, &slow })
    {
        Bytes mixed = sa;
        mixed.insert (mixed.end(), other->begin(), other->end());
        int rate = 0, channels = 0;
        EXPECT_EQ (decodeWhole (mixed, &rate, &channels), decodeWhole (sa));
        EXPECT_EQ (rate, 48000);
        EXPECT_EQ (channels, 2);
    }
}

TEST (VorbisDecoder, OnlyPlayableHeadersAreDecoded)
{
    // Identification header: rate at bytes 12..15 (little endian), channels at byte 11.
    const Bytes stream = encodeVorbis (musicLike (8000, 1, 8000), 8000, 64);
    struct Case { long rate; int channels; bool playable; };
    const Case cases[] = {
        { 1, 1, false }, { 3999, 1, false }, { 4000, 1, true }, { 384000, 1, true },
        { 384001, 1, false }, { 0x7fffffff, 1, false }, { 8000, 3, false }, { 8000, 8, false },
    };
    for (const auto& c : cases)
    {
        const Bytes patched = rewriteVorbisIdentification (stream, [&c] (std::vector<unsigned char>& p) {
            p[11] = (unsigned char) c.channels;
            for (int i = 0; i < 4; ++i)
                p[(size_t) 12 + i] = (unsigned char) (c.rate >> (8 * i));
        });
        VorbisDecoder d;
        const auto out = decode (d, patched, pieces (256));
        if (c.playable)
        {
            EXPECT_EQ (d.SampleRate(), c.rate);
            EXPECT_EQ (out.size(), (size_t) 8000) << c.rate;
        }
        else
        {
            EXPECT_TRUE (out.empty()) << c.rate << "/" << c.channels;
            EXPECT_EQ (d.SampleRate(), 0) << c.rate << "/" << c.channels;
            EXPECT_EQ (d.ChannelCount(), 1);
            EXPECT_EQ (d.InputBuffer (256), nullptr) << "an undecodable stream asks for no more input";
        }
    }
}

TEST (VorbisDecoder, DrainTailSkipAndReset)
{
    const Planar audio = musicLike (48000, 2, 48000, 4);
    const Bytes stream = encodeVorbis (audio, 48000, 128);

    VorbisDecoder d;
    EXPECT_EQ (d.DrainTail(), 0) << "nothing synthesised yet";
    EXPECT_EQ (d.SamplePointer(), nullptr);
    const auto out = decode (d, stream, pieces (1024));

    const int tail = d.DrainTail();
    EXPECT_GT (tail, 0);
    EXPECT_LE (tail, 2048);
    EXPECT_EQ (d.SamplesReady(), tail * 2);
    EXPECT_EQ (d.DrainTail(), 0) << "the tail is handed out once";

    d.SkipSamples (10);
    EXPECT_EQ (d.SamplesReady(), tail * 2 - 10);
    d.SkipSamples (1 << 30);
    EXPECT_EQ (d.SamplesReady(), 0);
    EXPECT_EQ (d.SamplePointer(), nullptr);

    // After Reset the decoder takes a new stream as if new.
    d.Reset();
    EXPECT_EQ (d.SampleRate(), 0);
    const Bytes other = encodeVorbis (musicLike (12000, 1, 44100), 44100, 64, 99);
    VorbisDecoder fresh;
    EXPECT_EQ (decode (d, other, pieces (256)), decode (fresh, other, pieces (256)));
    EXPECT_EQ (d.SampleRate(), 44100);
    EXPECT_EQ (d.ChannelCount(), 1);
}

TEST (VorbisDecoder, GarbageYieldsNothing)
{
    Bytes junk (20000);
    uint32_t x = 12345;
    for (auto& b : junk)
        b = (unsigned char) ((x = x * 1103515245u + 12345u) >> 24);
    VorbisDecoder d;
    EXPECT_TRUE (decode (d, junk, pieces (256)).empty());
    EXPECT_EQ (d.SampleRate(), 0);
    EXPECT_EQ (d.ChannelCount(), 1);

    // A stream cut after its headers, and one missing its first page.
    const Bytes stream = encodeVorbis (musicLike (48000, 1, 48000), 48000, 64);
    const auto pages = oggPages (stream);
    ASSERT_GT (pages.size(), 3u);
    VorbisDecoder cut;
    EXPECT_TRUE (decode (cut, Bytes (stream.begin(), stream.begin() + 200), pieces (1)).empty());
    Bytes noFirstPage (stream.begin() + 58, stream.end()); // the identification page is 58 bytes
    VorbisDecoder headless;
    EXPECT_TRUE (decode (headless, noFirstPage, pieces (256)).empty());
}
} // namespace
