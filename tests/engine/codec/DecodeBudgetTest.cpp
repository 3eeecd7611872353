// A decoder with a budget produces about that much per call and keeps the rest for the
// calls that follow, even calls that bring no bytes; what comes out is the same.

#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "VorbisDecoder.h"

#include <cstring>
#include <vector>

using namespace codectest;

TEST (DecodeBudget, VorbisDecodesAPacketsWorthPerCallAndLosesNothing)
{
    const Planar audio = musicLike (48000 * 3, 2, 48000);
    const Bytes stream = encodeVorbis (audio, 48000, 341);
    const std::vector<float> reference = [&] {
        VorbisDecoder whole;
        return decode (whole, stream, codectest::whole());
    }();

    VorbisDecoder d;
    // Headers and a first packet without a budget, as the run thread does.
    size_t fed = 0;
    while (d.SamplesReady() == 0 && fed < stream.size())
    {
        const int n = (int) std::min<size_t> (1024, stream.size() - fed);
        std::memcpy (d.InputBuffer (n), stream.data() + fed, (size_t) n);
        d.CommitInput (n);
        fed += (size_t) n;
    }
    d.SetDecodeBudget (1024);
    std::vector<float> out;
    auto take = [&] {
        const int n = d.SamplesReady();
        out.insert (out.end(), d.SamplePointer(), d.SamplePointer() + n);
        d.SkipSamples (n);
        return n;
    };
    take();
    // Everything else at once: one call decodes about 1024 frames (one more packet at most).
    const int n = (int) (stream.size() - fed);
    std::memcpy (d.InputBuffer (n), stream.data() + fed, (size_t) n);
    d.CommitInput (n);
    const int first = take();
    EXPECT_GE (first, 1024 * 2);
    EXPECT_LE (first, (1024 + 2048) * 2);
    int calls = 0;
    for (;; ++calls)
    {
        // No room while much input waits: asking for it decodes the next step all the same.
        if (d.InputBuffer (256) != nullptr)
            d.CommitInput (0);
        if (take() == 0)
            break;
    }
    EXPECT_GT (calls, 100) << "three seconds in steps of about 1024 frames";
    ASSERT_EQ (out.size(), reference.size());
    EXPECT_EQ (out, reference);
}

// A feed is InputBuffer then CommitInput. When the first finishes packets held back, the
// second must not take a budget of its own: a feed decodes one step's worth, not two.
TEST (DecodeBudget, OneFeedIsOneBudget)
{
    const Planar audio = musicLike (48000 * 3, 2, 48000);
    const Bytes stream = encodeVorbis (audio, 48000, 341);
    VorbisDecoder d;
    size_t fed = 0;
    while (d.SamplesReady() == 0 && fed < stream.size())
    {
        const int n = (int) std::min<size_t> (1024, stream.size() - fed);
        std::memcpy (d.InputBuffer (n), stream.data() + fed, (size_t) n);
        d.CommitInput (n);
        fed += (size_t) n;
    }
    d.SetDecodeBudget (1024);
    d.SkipSamples (d.SamplesReady());
    int feeds = 0, twoStepFeeds = 0, largest = 0;
    while (fed < stream.size() || d.SamplesReady() > 0 || feeds == 0)
    {
        // The mixer's feed: 256 bytes while whole pages wait behind what it has not decoded.
        const int steps = d.DecodeSteps();
        const int n = (int) std::min<size_t> (256, stream.size() - fed);
        void* room = d.InputBuffer (256);
        if (room != nullptr && n > 0)
            std::memcpy (room, stream.data() + fed, (size_t) n);
        if (room != nullptr)
        {
            d.CommitInput (n);
            fed += (size_t) n;
        }
        const int frames = d.SamplesReady() / 2;
        largest = std::max (largest, frames);
        twoStepFeeds += d.DecodeSteps() - steps > 1 ? 1 : 0;
        d.SkipSamples (d.SamplesReady());
        if (++feeds > 100000 || (fed >= stream.size() && frames == 0 && d.DecodeSteps() == steps))
            break;
    }
    // Music keeps long blocks: 1024 frames a packet; a short-block run may take a few more.
    EXPECT_LT (largest, 2048);
    EXPECT_LT (twoStepFeeds, feeds / 50) << feeds << " feeds";
}

// What was held back also comes out through commits alone, without room asked for first:
// each is a feed of its own with a budget of its own.
TEST (DecodeBudget, CommitsAloneDrainWhatWasHeldBack)
{
    const Planar audio = musicLike (48000 * 2, 2, 48000);
    const Bytes stream = encodeVorbis (audio, 48000, 341);
    VorbisDecoder whole;
    const std::vector<float> reference = decode (whole, stream, codectest::whole());
    VorbisDecoder d;
    std::vector<float> out;
    size_t fed = 0;
    while (d.SamplesReady() == 0 && fed < stream.size()) // the headers, as the run thread feeds them
    {
        const int n = (int) std::min<size_t> (1024, stream.size() - fed);
        std::memcpy (d.InputBuffer (n), stream.data() + fed, (size_t) n);
        d.CommitInput (n);
        fed += (size_t) n;
    }
    d.SetDecodeBudget (1024);
    const int rest = (int) (stream.size() - fed);
    std::memcpy (d.InputBuffer (rest), stream.data() + fed, (size_t) rest);
    d.CommitInput (rest);
    for (int commits = 0; commits < 10000; ++commits)
    {
        out.insert (out.end(), d.SamplePointer(), d.SamplePointer() + d.SamplesReady());
        d.SkipSamples (d.SamplesReady());
        d.CommitInput (0);
        if (d.SamplesReady() == 0)
            break;
    }
    EXPECT_EQ (out, reference);
}
