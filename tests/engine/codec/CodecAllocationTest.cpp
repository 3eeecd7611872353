// Decoders run on the audio thread: once the stream headers are in, feeding and reading them
// must not touch the heap nor take a lock, whatever the stream holds.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "CodecTestHelpers.h"
#include "FlacDecoder.h"
#include "VorbisDecoder.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace codectest;
using testsupport::AllocationCounter;

namespace
{
TEST (CodecAllocation, CounterSeesHeapCalls)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "no allocation hook under sanitizers";
    long long allocations = 0, frees = 0;
    const char* site = nullptr;
    {
        AllocationCounter counter;
        void* volatile p = std::malloc (16);
        std::free (p);
        auto* volatile v = new std::string (100, 'x'); // the object and its text
        delete v;
        allocations = counter.allocations();
        frees = counter.frees();
        site = testsupport::allocationSite (counter.caller (0));
    }
    EXPECT_EQ (allocations, 3);
    EXPECT_EQ (frees, 3);
    EXPECT_STREQ (site, program_invocation_short_name);
}

struct Result
{
    long long allocations = 0;
    long long frees = 0;
    long long locks = 0;        // lock, wait and wake calls
    std::string lockSites;
    size_t values = 0;
    std::vector<std::string> sites; // where the allocations came from
};

// The playback's life as the engine leads it: the run thread feeds 1024-byte reads until
// samples appear (not counted), then the audio thread feeds 256 bytes whenever it holds no
// more than a block, reads a block, and at the end drains the tail (counted).
Result playLikeTheEngine (I_NJDecoder& decoder, const Bytes& stream, int blockFrames)
{
    size_t fed = 0;
    auto feed = [&] (int n) {
        n = (int) std::min<size_t> ((size_t) n, stream.size() - fed);
        void* room = n > 0 ? decoder.InputBuffer (n) : nullptr;
        if (room == nullptr)
            return false;
        std::memcpy (room, stream.data() + fed, (size_t) n);
        decoder.CommitInput (n);
        fed += (size_t) n;
        return true;
    };
    while (decoder.SamplesReady() == 0 && feed (1024))
    {
    }

    Result r;
    std::array<const void*, AllocationCounter::kMaxCallers> callers {};
    int callerCount = 0;
    {
        AllocationCounter counter;
        testsupport::LockCounter locks;
        for (int block = 0;; ++block)
        {
            const int needed = blockFrames * decoder.ChannelCount();
            while (decoder.SamplesReady() <= needed && feed (block % 50 == 0 ? 1024 : 256))
            {
            }
            if (decoder.SamplesReady() == 0)
                break;
            const int take = std::min (needed, decoder.SamplesReady());
            float* p = decoder.SamplePointer();
            for (int i = 0; i < take; ++i) // the mixer clamps in place
                p[i] = p[i] > 1.f ? 1.f : (p[i] < -1.f ? -1.f : p[i]);
            decoder.SkipSamples (take);
            r.values += (size_t) take;
        }
        decoder.DrainTail();
        decoder.SkipSamples (decoder.SamplesReady());
        r.allocations = counter.allocations();
        r.frees = counter.frees();
        r.locks = locks.calls();
        r.lockSites = locks.describe();
        callerCount = counter.callerCount();
        for (int i = 0; i < callerCount; ++i)
            callers[(size_t) i] = counter.caller (i);
    }
    for (int i = 0; i < callerCount; ++i)
        r.sites.push_back (testsupport::allocationSite (callers[(size_t) i]));
    return r;
}

TEST (CodecAllocation, SteadyDecodingDoesNotAllocate)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "no allocation hook under sanitizers";

    // The libraries size their working memory for the largest packet or frame when the
    // stream's headers are decoded, on the run thread: a stream that starts with seconds of
    // silence and then music must not make them grow it on the audio thread.
    struct Case { std::string name; bool flac; Bytes stream; size_t values; };
    std::vector<Case> cases;
    {
        const Planar a = musicLike (48000 * 4, 2, 48000);
        cases.push_back ({ "vorbis stereo 341", false, encodeVorbis (a, 48000, 341), a.samples.size() });
    }
    {
        const Planar a = musicLike (48000 * 4, 1, 48000);
        cases.push_back ({ "vorbis mono 64", false, encodeVorbis (a, 48000, 64), a.samples.size() });
    }
    {
        const Planar a = concat (silence (48000 * 12, 2), musicLike (48000 * 2, 2, 48000));
        cases.push_back ({ "vorbis silence", false, encodeVorbis (a, 48000, 96), a.samples.size() });
    }
    {
        const Planar a = concat (silence (48000 * 6, 2), musicLike (48000 * 2, 2, 48000));
        cases.push_back ({ "vorbis silence top quality", false, encodeVorbis (a, 48000, 500), a.samples.size() });
    }
    {
        const Planar a = musicLike (48000 * 4, 2, 48000);
        cases.push_back ({ "flac stereo", true, encodeFlac (a, 48000), a.samples.size() });
    }
    {
        const Planar a = concat (silence (48000 * 12, 2), musicLike (48000 * 2, 2, 48000));
        cases.push_back ({ "flac silence", true, encodeFlac (a, 48000), a.samples.size() });
    }
    {
        const Planar a = concat (silence (48000 * 6, 1), musicLike (48000 * 2, 1, 48000));
        cases.push_back ({ "flac mono silence", true, encodeFlac (a, 48000), a.samples.size() });
    }

    for (const auto& c : cases)
        for (int blockFrames : { 64, 512, 2048 })
        {
            std::unique_ptr<I_NJDecoder> decoder;
            if (c.flac)
                decoder = std::make_unique<FlacDecoder>();
            else
                decoder = std::make_unique<VorbisDecoder>();
            const Result r = playLikeTheEngine (*decoder, c.stream, blockFrames);
            const std::string where = c.name + ", blocks of " + std::to_string (blockFrames);
            EXPECT_GE (r.values, c.values / 2) << where;
            for (const auto& site : r.sites)
                EXPECT_TRUE (site == (c.flac ? "libFLAC.so.12" : "libvorbis.so.0")) << where << ": allocation in " << site;
            EXPECT_EQ (r.allocations, 0) << where;
            EXPECT_EQ (r.frees, 0) << where;
            if (testsupport::LockCounter::available())
                EXPECT_EQ (r.locks, 0) << where << ": " << r.lockSites;
        }
}
} // namespace
