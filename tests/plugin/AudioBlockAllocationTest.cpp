// The audio block allocates nothing, whatever it does, except once when a block is longer than
// any it was prepared for (its buffers grow); it never takes a lock.
#include "AudioBlockTestSupport.h"

#include "AllocationCounter.h"
#include "LockCounter.h"

#include <vector>

using audiotest::FakePlayHead;
using audiotest::QuietProcessor;

namespace
{
// Blocks of every size used, made before anything is counted.
struct Blocks
{
    explicit Blocks (std::initializer_list<int> sizes)
    {
        for (int n : sizes)
        {
            auto& b = buffers.emplace_back (2, n);
            for (int i = 0; i < n; ++i)
            {
                b.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));
                b.setSample (1, i, 0.2f * std::sin (0.07f * (float) i));
            }
        }
    }
    juce::AudioBuffer<float>& operator[] (int n)
    {
        for (auto& b : buffers)
            if (b.getNumSamples() == n)
                return b;
        std::abort();
    }
    std::vector<juce::AudioBuffer<float>> buffers;
};

long long countedBlocks (QuietProcessor& p, juce::AudioBuffer<float>& block, int count, juce::MidiBuffer& midi)
{
    testsupport::AllocationCounter counter;
    testsupport::LockCounter locks;
    for (int i = 0; i < count; ++i)
        p->processBlock (block, midi);
    const long long allocations = counter.allocations();
    if (testsupport::LockCounter::available())
        EXPECT_EQ (locks.calls(), 0) << block.getNumSamples() << "-sample blocks: " << locks.describe();
    return allocations;
}
} // namespace

TEST (AudioBlockAllocations, NoBlockAllocatesButOneLongerThanAnyBefore)
{
    if (! testsupport::AllocationCounter::available())
        GTEST_SKIP() << "no allocation hook in this build";

    QuietProcessor p (512);
    Blocks blocks { 512, 256, 100, 1024, 4096 };
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    FakePlayHead head;
    p->setPlayHead (&head);

    // Offline: drums, three loops recording and playing, block sizes changing.
    p->localBpi = 2;
    p->drumMachine.setEnabled (true);
    for (int t = 0; t < Looper::numTracks; ++t)
        p->looper.requestToggle (t);
    EXPECT_EQ (countedBlocks (p, blocks[512], 600, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[256], 200, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[100], 200, midi), 0);
    ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Playing);

    // A session: the metronome, local channels sent and monitored on two pairs, the host's
    // transport locking the interval and then jumping.
    p.goOnlineWithTempo (120, 2);
    p.engine().SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo, true, 256, true, true);
    p.engine().SetLocalChannelInfo (1, "Ch2", true, NJClient::kSourceStereo, true, 256, true, true, true, 6);
    head.set (true, 3.0);
    EXPECT_EQ (countedBlocks (p, blocks[512], 300, midi), 0);
    p->hostSyncState = HostSyncState::Armed;
    EXPECT_EQ (countedBlocks (p, blocks[512], 1, midi), 0);
    EXPECT_EQ (p->hostSyncState.load(), HostSyncState::Locked);
    head.set (true, 0.0);
    EXPECT_EQ (countedBlocks (p, blocks[256], 300, midi), 0);
    EXPECT_EQ (p->hostSyncState.load(), HostSyncState::Off);

    // Listening.
    p->listenMode = true;
    EXPECT_EQ (countedBlocks (p, blocks[512], 200, midi), 0);
    p->listenMode = false;

    // Longer than prepared: the buffers grow once, then stay.
    EXPECT_GT (countedBlocks (p, blocks[1024], 1, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[1024], 100, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[512], 100, midi), 0);
    EXPECT_GT (countedBlocks (p, blocks[4096], 1, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[4096], 50, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[100], 50, midi), 0);

    // And offline again.
    p.engine().m_public_status = (int) ClientStatus::Disconnected;
    EXPECT_EQ (countedBlocks (p, blocks[4096], 50, midi), 0);
    EXPECT_EQ (countedBlocks (p, blocks[512], 50, midi), 0);
    p->setPlayHead (nullptr);
}
