/*
 * Exercises DecodeBuffer as a byte stream: what is written must be read back once, in order and
 * unchanged, first on one thread and then with a writer and a reader running together. The tests
 * also cover partial reads, the reference count and the pool that released buffers return to. Data
 * comes from seeded generators, so sizes and contents repeat from run to run.
 */
#include <gtest/gtest.h>

#include "DecodeBuffer.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
std::vector<unsigned char> pattern (size_t n, unsigned seed)
{
    std::vector<unsigned char> v (n);
    std::mt19937 rng (seed);
    for (auto& b : v)
        b = (unsigned char) rng();
    return v;
}
} // namespace

// A whole long interval arrives in writes of every size and is read back unchanged.
TEST (DecodeBuffer, HoldsAWholeIntervalWithoutLoss)
{
    DecodeBuffer* b = DecodeBuffer::obtain();
    ASSERT_NE (b, nullptr);
    // This count is shared by the whole process, so the test compares it with its earlier value
    // instead of expecting zero.
    const uint64_t dropsBefore = decodeBufferDropCount();
    const auto data = pattern (3 * 1024 * 1024 + 17, 1); // far above the old 255 x 4096
    std::mt19937 rng (2);
    size_t written = 0;
    while (written < data.size())
    {
        // Sizes run from 1 to 9216 bytes, and the cap at what is left makes the last write end
        // exactly at the end of the data.
        const int n = (int) std::min<size_t> (data.size() - written, 1 + rng() % 9216);
        ASSERT_EQ (b->write (data.data() + written, n), n);
        written += (size_t) n;
    }
    EXPECT_EQ (b->totalWritten(), (int64_t) data.size());

    std::vector<unsigned char> out (data.size());
    size_t got = 0;
    while (got < out.size())
    {
        const int n = b->read (out.data() + got, (int) std::min<size_t> (256, out.size() - got));
        // Everything is already written, so a read of 0 would keep this loop going forever; the
        // assertion ends the test instead.
        ASSERT_GT (n, 0);
        got += (size_t) n;
    }
    EXPECT_EQ (out, data);
    unsigned char extra;
    EXPECT_EQ (b->read (&extra, 1), 0);
    EXPECT_EQ (b->dropCount(), 0u);
    EXPECT_EQ (decodeBufferDropCount(), dropsBefore);
    b->release();
}

TEST (DecodeBuffer, ReadsOnlyWhatHasArrived)
{
    DecodeBuffer* b = DecodeBuffer::create();
    unsigned char out[10000];
    EXPECT_EQ (b->read (out, 100), 0);
    const auto data = pattern (5000, 3);
    b->write (data.data(), 4096); // exactly one chunk
    EXPECT_EQ (b->read (out, 10000), 4096);
    EXPECT_EQ (b->read (out, 10), 0) << "the full chunk has no successor yet";
    b->write (data.data() + 4096, 904);
    // The remaining 5000 - 4096 = 904 bytes land at the start of out, which is why the comparison
    // below offsets only the source.
    EXPECT_EQ (b->read (out, 10000), 904);
    EXPECT_EQ (0, std::memcmp (out, data.data() + 4096, 904));
    EXPECT_EQ (b->write (nullptr, 5), 0);
    EXPECT_EQ (b->write (data.data(), 0), 0);
    b->release();
}

TEST (DecodeBuffer, ReferencesAndThePool)
{
    // Empties the pool first, because it outlives a single test and the exact counts below assume
    // it starts at zero.
    DecodeBuffer::drainPool();
    std::vector<DecodeBuffer*> buffers;
    for (int i = 0; i < 65; ++i)
        buffers.push_back (DecodeBuffer::obtain());
    DecodeBuffer* shared = buffers[0];
    shared->addRef();
    EXPECT_EQ (shared->refCount(), 2);
    shared->release();
    EXPECT_EQ (DecodeBuffer::pooledCount(), 0) << "one holder is left";
    for (DecodeBuffer* b : buffers)
        b->release();
    EXPECT_EQ (DecodeBuffer::pooledCount(), 64) << "the 65th is freed instead";

    // A pooled buffer comes back empty with one reference.
    DecodeBuffer* again = DecodeBuffer::obtain();
    // Obtaining takes a buffer from the pool, from 64 down to 63, so the checks that follow look
    // at a reused one.
    EXPECT_EQ (DecodeBuffer::pooledCount(), 63);
    EXPECT_EQ (again->refCount(), 1);
    EXPECT_EQ (again->totalWritten(), 0);
    unsigned char byte;
    EXPECT_EQ (again->read (&byte, 1), 0);
    again->release();
    DecodeBuffer::drainPool();
    EXPECT_EQ (DecodeBuffer::pooledCount(), 0);
}

// Run thread writing while the audio thread reads: every byte arrives once, in order, and the
// chunks the reader left behind are reused.
TEST (DecodeBufferThreads, ProducerAndConsumerAtOnce)
{
    DecodeBuffer* b = DecodeBuffer::obtain();
    const auto data = pattern (4 * 1024 * 1024, 4);
    std::atomic<bool> failed { false };
    std::thread producer ([&] {
        // Each thread has its own generator, since std::mt19937 must not be shared without
        // locking.
        std::mt19937 rng (5);
        size_t written = 0;
        while (written < data.size())
        {
            const int n = (int) std::min<size_t> (data.size() - written, 1 + rng() % 6000);
            if (b->write (data.data() + written, n) != n)
                failed = true;
            written += (size_t) n;
            if (rng() % 8 == 0)
                std::this_thread::yield();
        }
    });
    std::vector<unsigned char> out (data.size());
    size_t got = 0;
    std::mt19937 rng (6);
    while (got < out.size())
    {
        const int n = b->read (out.data() + got, (int) std::min<size_t> (1 + rng() % 1024, out.size() - got));
        got += (size_t) n;
        // A read of 0 means the reader has caught up with the writer, so it gives up its time
        // slice and tries again.
        if (n == 0)
            std::this_thread::yield();
    }
    // The writer uses b, data and failed by reference, so it must have ended before the result is
    // checked and the buffer released.
    producer.join();
    EXPECT_FALSE (failed);
    EXPECT_EQ (out, data);
    b->release();
}
