#include <gtest/gtest.h>

#include "WavFileWriter.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<unsigned char>;

class WavFileWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trosil-wav-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all (dir); }

    std::string path (const char* name) const { return (dir / name).string(); }

    static Bytes read (const std::string& p)
    {
        std::ifstream in (p, std::ios::binary);
        return Bytes (std::istreambuf_iterator<char> (in), {});
    }
    static uint32_t u32 (const Bytes& b, size_t at)
    {
        return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8 | (uint32_t) b[at + 2] << 16 | (uint32_t) b[at + 3] << 24;
    }
    static unsigned u16 (const Bytes& b, size_t at) { return (unsigned) b[at] | (unsigned) b[at + 1] << 8; }
    static int32_t s16 (const Bytes& b, size_t at) { return (int16_t) u16 (b, at); }
    static int32_t s24 (const Bytes& b, size_t at)
    {
        int32_t v = (int32_t) b[at] | (int32_t) b[at + 1] << 8 | (int32_t) b[at + 2] << 16;
        return v & 0x800000 ? v - 0x1000000 : v;
    }

    fs::path dir;
};
} // namespace

TEST_F (WavFileWriterTest, HeaderDescribesTheSamples)
{
    const float left[3] = { 0.0f, 0.5f, -0.5f };
    const float right[3] = { 0.25f, 0.0f, 0.0f };
    const float* channels[2] = { left, right };
    {
        WavFileWriter w (path ("a.wav").c_str(), 16, 2, 48000, false);
        ASSERT_TRUE (w.IsOpen());
        w.WriteFloats (channels, 0, 3);
    }
    const Bytes b = read (path ("a.wav"));
    ASSERT_EQ (b.size(), 44u + 12u);
    EXPECT_EQ (std::string (b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ (u32 (b, 4), 56u - 8u);
    EXPECT_EQ (std::string (b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ (u32 (b, 16), 16u);
    EXPECT_EQ (u16 (b, 20), 1u);
    EXPECT_EQ (u16 (b, 22), 2u);
    EXPECT_EQ (u32 (b, 24), 48000u);
    EXPECT_EQ (u32 (b, 28), 48000u * 4u);
    EXPECT_EQ (u16 (b, 32), 4u);
    EXPECT_EQ (u16 (b, 34), 16u);
    EXPECT_EQ (std::string (b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ (u32 (b, 40), 12u);
    // Frames interleaved: L0 R0 L1 R1 L2 R2.
    EXPECT_EQ (s16 (b, 44), 0);
    EXPECT_EQ (s16 (b, 46), 8192);
    EXPECT_EQ (s16 (b, 48), 16384);
    EXPECT_EQ (s16 (b, 52), -16384);
}

TEST_F (WavFileWriterTest, SampleConversionRoundsAndClamps)
{
    struct Case
    {
        float x;
        int32_t bits16;
        int32_t bits24;
    };
    const Case cases[] = {
        { 1.0f, 32767, 8388607 },   { -1.0f, -32768, -8388608 },   { 2.0f, 32767, 8388607 },
        { -3.0f, -32768, -8388608 }, { 0.5f / 32768.0f, 1, 128 },   { -0.5f / 32768.0f, 0, -128 },
        { 0.25f / 32768.0f, 0, 64 }, { 0.5f / 8388608.0f, 0, 1 },   { 0.0f, 0, 0 },
    };
    std::vector<float> samples;
    for (const Case& k : cases)
        samples.push_back (k.x);
    const float* channels[1] = { samples.data() };
    {
        WavFileWriter w16 (path ("16.wav").c_str(), 16, 1, 44100, false);
        WavFileWriter w24 (path ("24.wav").c_str(), 24, 1, 44100, false);
        w16.WriteFloats (channels, 0, (int) samples.size());
        w24.WriteFloats (channels, 0, (int) samples.size());
    }
    const Bytes b16 = read (path ("16.wav"));
    const Bytes b24 = read (path ("24.wav"));
    ASSERT_EQ (b16.size(), 44 + 2 * std::size (cases));
    ASSERT_EQ (b24.size(), 44 + 3 * std::size (cases));
    EXPECT_EQ (u16 (b24, 34), 24u);
    EXPECT_EQ (u32 (b24, 28), 44100u * 3u);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (s16 (b16, 44 + 2 * i), cases[i].bits16) << i;
        EXPECT_EQ (s24 (b24, 44 + 3 * i), cases[i].bits24) << i;
    }
}

TEST_F (WavFileWriterTest, MonoSourceFeedsBothChannelsAndOffsetIsHonoured)
{
    const float mono[4] = { 0.0f, 0.0f, 0.5f, -0.5f };
    const float* channels[1] = { mono };
    {
        WavFileWriter w (path ("m.wav").c_str(), 16, 2, 8000, false);
        w.WriteFloats (channels, 2, 2, 1);
    }
    const Bytes b = read (path ("m.wav"));
    ASSERT_EQ (b.size(), 44u + 8u);
    EXPECT_EQ (s16 (b, 44), 16384);
    EXPECT_EQ (s16 (b, 46), 16384);
    EXPECT_EQ (s16 (b, 48), -16384);
    EXPECT_EQ (s16 (b, 50), -16384);
}

TEST_F (WavFileWriterTest, AppendKeepsWhatWasThere)
{
    const std::string p = path ("append.wav");
    std::vector<float> first (478, 0.25f); // 44 + 478 * 2 = 1000 bytes
    const float* channels[1] = { first.data() };
    {
        WavFileWriter w (p.c_str(), 16, 1, 48000, false);
        w.WriteFloats (channels, 0, (int) first.size());
    }
    ASSERT_EQ (fs::file_size (p), 1000u);
    const float more[2] = { -1.0f, 1.0f };
    const float* moreChannels[1] = { more };
    {
        WavFileWriter w (p.c_str(), 16, 1, 48000, true);
        w.WriteFloats (moreChannels, 0, 2);
    }
    const Bytes b = read (p);
    ASSERT_EQ (b.size(), 1004u);
    EXPECT_EQ (u32 (b, 4), 1004u - 8u);
    EXPECT_EQ (u32 (b, 40), 960u);
    EXPECT_EQ (s16 (b, 44), 8192);
    EXPECT_EQ (s16 (b, 998), 8192);
    EXPECT_EQ (s16 (b, 1000), -32768);
    EXPECT_EQ (s16 (b, 1002), 32767);
}

TEST_F (WavFileWriterTest, AppendToAShortFilePadsTheHeader)
{
    const std::string p = path ("short.wav");
    {
        std::ofstream out (p, std::ios::binary);
        out << "0123456789";
    }
    const float one[1] = { 0.5f };
    const float* channels[1] = { one };
    {
        WavFileWriter w (p.c_str(), 16, 1, 48000, true);
        w.WriteFloats (channels, 0, 1);
    }
    const Bytes b = read (p);
    ASSERT_EQ (b.size(), 46u);
    EXPECT_EQ (u32 (b, 40), 2u);
    EXPECT_EQ (s16 (b, 44), 16384);
}

TEST_F (WavFileWriterTest, OtherBitDepthsWriteOnlyTheHeader)
{
    const float one[1] = { 0.5f };
    const float* channels[1] = { one };
    {
        WavFileWriter w (path ("20.wav").c_str(), 20, 1, 48000, false);
        w.WriteFloats (channels, 0, 1);
    }
    const Bytes b = read (path ("20.wav"));
    ASSERT_EQ (b.size(), 44u);
    EXPECT_EQ (u16 (b, 34), 16u);
    EXPECT_EQ (u32 (b, 40), 0u);
}

TEST_F (WavFileWriterTest, UnopenablePathMakesAnInertWriter)
{
    WavFileWriter w (path ("missing/dir/x.wav").c_str(), 16, 2, 48000, true);
    EXPECT_FALSE (w.IsOpen());
    const float one[1] = { 0.5f };
    const float* channels[1] = { one };
    w.WriteFloats (channels, 0, 1);
    WavFileWriter none (nullptr, 16, 1, 48000, false);
    EXPECT_FALSE (none.IsOpen());
}

// Copies of intervals are named after what other users send: created private, never written
// through a symbolic link planted at their path, whether appending or not.
TEST_F (WavFileWriterTest, FilesArePrivateAndLinksAreNeverFollowed)
{
    const float one[1] = { 0.5f };
    const float* channels[1] = { one };
    for (const bool append : { true, false })
    {
        SCOPED_TRACE (append ? "append" : "create");
        const std::string fresh = path (append ? "fresh-a.wav" : "fresh-c.wav");
        {
            WavFileWriter w (fresh.c_str(), 24, 1, 48000, append);
            ASSERT_TRUE (w.IsOpen());
            w.WriteFloats (channels, 0, 1);
        }
        EXPECT_EQ ((unsigned) fs::status (fresh).permissions() & 0777u, 0600u);
        EXPECT_EQ (fs::file_size (fresh), 47u);

        const std::string target = path (append ? "target-a" : "target-c");
        {
            std::ofstream out (target, std::ios::binary);
            out << "precious";
        }
        const std::string link = path (append ? "link-a.wav" : "link-c.wav");
        fs::create_symlink (target, link);
        {
            WavFileWriter w (link.c_str(), 24, 1, 48000, append);
            w.WriteFloats (channels, 0, 1);
        }
        EXPECT_EQ (read (target), (Bytes { 'p', 'r', 'e', 'c', 'i', 'o', 'u', 's' }));
    }
}
