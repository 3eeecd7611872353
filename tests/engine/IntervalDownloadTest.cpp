// What a download keeps in memory: a whole interval, however long, at the highest bitrate the
// codecs produce, since the next interval is received while the current one plays and is not
// read before its boundary.

#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "DecodeBuffer.h"
#include "IntervalDownload.h"
#include "NJClientTestAccess.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using A = NJClientTestAccess;
using codectest::Bytes;

namespace
{
constexpr int kRate = 48000;

// Seconds of the longest interval a server can set.
double longestIntervalSeconds()
{
    return (double) NJClient::kMaxServerBpi / ((double) NJClient::kMinServerBpm / 60.0);
}

codectest::Planar whiteNoise (int frames, int channels)
{
    codectest::Planar p;
    p.frames = frames;
    p.channels = channels;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> d (-0.99f, 0.99f);
    for (int i = 0; i < frames * channels; ++i)
        p.samples.push_back (d (rng));
    return p;
}
} // namespace

// A whole longest interval, stereo at 48 kHz at the top bitrate of each codec (Vorbis at
// quality 1 of music, FLAC of noise, which does not compress), arrives in 9216-byte writes as
// the server sends them and is read back whole: nothing dropped.
TEST (IntervalDownload, HoldsTheLongestIntervalAtTheHighestBitrate)
{
    struct Case
    {
        const char* name;
        unsigned int codec;
        Bytes sample; // ten seconds of the stream
    };
    const Case cases[] = {
        { "Vorbis", NJClient::kCodecVorbis, codectest::encodeVorbis (codectest::musicLike (kRate * 10, 2, kRate), kRate, 500) },
        { "FLAC", NJClient::kCodecFlac, codectest::encodeFlac (whiteNoise (kRate * 10, 2), kRate) },
    };
    auto c = A::make();
    A::setServerTempo (*c, NJClient::kMinServerBpm, NJClient::kMaxServerBpi);
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        const double bytesPerSecond = (double) k.sample.size() / 10.0;
        const size_t total = (size_t) (bytesPerSecond * longestIntervalSeconds());
        if (k.codec == NJClient::kCodecFlac)
            ASSERT_GT (bytesPerSecond, 190000.0) << "noise should not compress";
        const uint64_t dropsBefore = decodeBufferDropCount();

        const unsigned char guid[16] = { 9 };
        IntervalDownload download (guid);
        download.Start (c.get(), k.codec, false);
        ASSERT_NE (download.m_buffer, nullptr);
        ASSERT_EQ (download.m_file, nullptr) << "normal intervals stay in memory";
        size_t sent = 0;
        while (sent < total)
        {
            const size_t at = sent % k.sample.size();
            const int n = (int) std::min ({ (size_t) 9216, total - sent, k.sample.size() - at });
            download.Write (k.sample.data() + at, n);
            sent += (size_t) n;
        }
        DecodeBuffer* buffer = download.m_buffer;
        EXPECT_EQ (buffer->totalWritten(), (int64_t) total);
        EXPECT_EQ (buffer->dropCount(), 0u);
        EXPECT_EQ (decodeBufferDropCount(), dropsBefore);

        std::vector<unsigned char> piece (4096);
        size_t read = 0;
        bool same = true;
        while (same)
        {
            const int n = buffer->read (piece.data(), (int) piece.size());
            if (n == 0)
                break;
            for (int i = 0; i < n && same;)
            {
                const size_t at = (read + (size_t) i) % k.sample.size();
                const size_t m = std::min ((size_t) (n - i), k.sample.size() - at);
                same = std::memcmp (piece.data() + i, k.sample.data() + at, m) == 0;
                i += (int) m;
            }
            read += (size_t) n;
        }
        EXPECT_TRUE (same) << "byte " << read;
        EXPECT_EQ (read, total);
    }
}
