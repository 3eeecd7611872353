// The engine feeds decoders as the audio plays, 256 bytes at a time (1024 around crossfades),
// so frames and pages are cut anywhere. Whatever the cut, the samples must be the same.
#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "FlacDecoder.h"
#include "FlacEncoder.h"
#include "VorbisDecoder.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace codectest;

namespace
{
// One encoded stream with its source audio and what the decoder must report for it.
struct StreamCase
{
    std::string name;
    bool flac;
    // As the decoder must report it: the half-rate case encodes 44100 Hz audio and expects 22050.
    int rate;
    int channels;
    int frames; // encoded frames in all
    Bytes stream;
    Planar input;
};

std::unique_ptr<I_NJDecoder> makeDecoder (bool flac)
{
    if (flac)
        return std::make_unique<FlacDecoder>();
    return std::make_unique<VorbisDecoder>();
}

// Built on the first call and kept, so references stay valid and encoding happens once. Tests
// address cases by position: inserting one in the middle changes which streams the mixer test
// picks.
const std::vector<StreamCase>& streamCases()
{
    static const std::vector<StreamCase> cases = [] {
        std::vector<StreamCase> v;
        auto add = [&v] (std::string name, bool flac, int rate, Planar audio, Bytes stream) {
            v.push_back ({ std::move (name), flac, rate, audio.channels, audio.frames, std::move (stream), std::move (audio) });
        };
        {
            // The default channel: 256 kbit/s stereo, which the engine raises to 341.
            Planar a = musicLike (48000 * 3, 2, 48000);
            // Encoded before the call to add: a call's arguments are evaluated in no fixed order,
            // so inside it the audio could already be moved away.
            Bytes s = encodeVorbis (a, 48000, 341);
            add ("VorbisStereo341", false, 48000, std::move (a), std::move (s));
        }
        {
            Planar a = musicLike (48000 * 3, 1, 48000, 7);
            Bytes s = encodeVorbis (a, 48000, 64);
            add ("VorbisMono64", false, 48000, std::move (a), std::move (s));
        }
        {
            Planar a = musicLike (44100 * 2, 1, 44100, 9);
            Bytes s = encodeVorbis (a, 44100, 32); // half rate
            add ("VorbisMonoHalfRate", false, 22050, std::move (a), std::move (s));
        }
        {
            // Ten seconds of silence pack hundreds of packets into each page: a few bytes
            // decode to seconds, more than the decoder buffers at once.
            Planar a = concat (silence (48000 * 10, 1), musicLike (48000, 1, 48000, 3));
            Bytes s = encodeVorbis (a, 48000, 64);
            add ("VorbisSilenceThenMusic", false, 48000, std::move (a), std::move (s));
        }
        {
            Planar a = musicLike (48000, 2, 48000, 11);
            Planar b = musicLike (48000, 2, 48000, 12);
            // Serials 100 and 101 laid end to end: the decoder has to pass the end of the first
            // stream and read the second one's headers.
            Bytes s = encodeVorbis (a, 48000, 160, 100);
            const Bytes second = encodeVorbis (b, 48000, 160, 101);
            s.insert (s.end(), second.begin(), second.end());
            add ("VorbisChained", false, 48000, concat (a, b), std::move (s));
        }
        {
            Planar a = musicLike (48000 * 3, 2, 48000, 5);
            Bytes s = encodeFlac (a, 48000);
            add ("FlacStereo", true, 48000, std::move (a), std::move (s));
        }
        {
            Planar a = musicLike (44100 * 2, 1, 44100, 6);
            Bytes s = encodeFlac (a, 44100);
            add ("FlacMono", true, 44100, std::move (a), std::move (s));
        }
        {
            Planar a = concat (silence (48000 * 10, 2), musicLike (48000, 2, 48000, 8));
            Bytes s = encodeFlac (a, 48000);
            add ("FlacSilenceThenMusic", true, 48000, std::move (a), std::move (s));
        }
        return v;
    }();
    return cases;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares bits, so 0 and -0 differ and a NaN equals an identical one. Sizes come first to
    // keep memcmp inside both arrays; empty vectors skip it, as their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

class CodecChunkedFeed : public ::testing::TestWithParam<size_t>
{
};

TEST_P (CodecChunkedFeed, SameSamplesWhateverThePieces)
{
    const StreamCase& c = streamCases()[GetParam()];

    auto reference = makeDecoder (c.flac);
    const std::vector<float> all = decode (*reference, c.stream, whole());
    EXPECT_EQ (reference->SampleRate(), c.rate);
    EXPECT_EQ (reference->ChannelCount(), c.channels);

    // The reference itself must be the whole signal, not an empty or cut-off one.
    const int outFrames = c.rate == 22050 ? (c.frames + 1) / 2 : c.frames;
    // The half-rate case gives (88200 + 1) / 2 = 44100 frames. A mismatch must stop the test here,
    // because the loops below index all by these counts.
    ASSERT_EQ (all.size(), (size_t) outFrames * (size_t) c.channels);
    if (c.flac)
    {
        // FLAC is lossless, so values must match the encoder's own 16-bit rounding exactly. 997
        // shares no factor with the 1024-frame blocks, so the checked frames fall at shifting
        // places in them.
        for (int i = 0; i < c.frames; i += 997)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (all[(size_t) i * c.channels + ch], (float) flacSampleFromFloat (c.input.channel (ch)[i]) / 32767.f);
    }
    else
    {
        // Vorbis is lossy, so the energy of the difference must stay below a tenth of the input's.
        // Silent output would make err equal to sig and fail.
        double err = 0, sig = 0;
        const int step = c.rate == 22050 ? 2 : 1;
        for (int i = 0; i < outFrames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const double in = c.input.channel (ch)[i * step];
                const double d = all[(size_t) i * c.channels + ch] - in;
                err += d * d;
                sig += in * in;
            }
        EXPECT_LT (err, sig * 0.1) << "decoded audio does not follow the input";
    }

    // Rebuilt for each case, so the random schedule starts from seed 42 again and a failure can be
    // repeated.
    const std::pair<const char*, Schedule> schedules[] = {
        { "1 byte", pieces (1) },       { "256 bytes", pieces (256) }, { "1024 bytes", pieces (1024) },
        { "engine", engineLike() },     { "random", randomPieces (42, 3000) },
    };
    for (const auto& [label, schedule] : schedules)
    {
        auto decoder = makeDecoder (c.flac);
        const std::vector<float> got = decode (*decoder, c.stream, schedule);
        EXPECT_TRUE (sameBits (got, all)) << label << ": " << got.size() << " values, whole feed " << all.size();
        EXPECT_EQ (decoder->SampleRate(), c.rate) << label;
    }
}

// Gives indexes 0 to 7, the end being excluded, and must match the number of cases: a ninth would
// not run, and a larger range would read past the vector. Names become test names, so they must be
// unique.
INSTANTIATE_TEST_SUITE_P (Streams, CodecChunkedFeed, ::testing::Range<size_t> (0, 8),
                          [] (const ::testing::TestParamInfo<size_t>& info) { return streamCases()[info.param].name; });

// The mixer does not read everything at once: it feeds while it holds less than a block and
// then consumes a block. Buffers are then compacted mid-stream; the samples must not change.
TEST (CodecChunkedFeed, MixerPaceReadsTheSameSamples)
{
    for (size_t index : { (size_t) 0, (size_t) 3, (size_t) 5, (size_t) 7 })
    {
        const StreamCase& c = streamCases()[index];
        auto reference = makeDecoder (c.flac);
        const std::vector<float> all = decode (*reference, c.stream, whole());

        auto decoder = makeDecoder (c.flac);
        std::vector<float> got;
        size_t fed = 0;
        const int block = 480 * c.channels;
        for (;;)
        {
            while (decoder->SamplesReady() <= block && fed < c.stream.size())
            {
                const int n = (int) std::min<size_t> (256, c.stream.size() - fed);
                // Null ends this feeding loop; the block consumed below can make room for the next
                // round.
                void* room = decoder->InputBuffer (n);
                if (room == nullptr)
                    break;
                std::memcpy (room, c.stream.data() + fed, (size_t) n);
                decoder->CommitInput (n);
                fed += (size_t) n;
            }
            // With no bytes left, an empty commit lets the decoder give out what it holds back,
            // such as the last FLAC frame.
            if (fed == c.stream.size())
                decoder->CommitInput (0);
            const int take = std::min (block, decoder->SamplesReady());
            // Reached too if the decoder refuses input and has no samples; the check on fed then
            // reports the bytes left over.
            if (take == 0)
                break;
            got.insert (got.end(), decoder->SamplePointer(), decoder->SamplePointer() + take);
            decoder->SkipSamples (take);
        }
        EXPECT_EQ (fed, c.stream.size()) << c.name;
        EXPECT_TRUE (sameBits (got, all)) << c.name << ": " << got.size() << " vs " << all.size();
    }
}
} // namespace
