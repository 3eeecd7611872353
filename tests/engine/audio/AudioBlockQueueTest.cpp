/*
 * Pushes blocks and markers into an AudioBlockQueue and checks that they come out in push order,
 * and that a full queue turns away blocks while still taking markers. One Push raises
 * QueuedEntries by two, so three pushes read as 6.
 */
#include <gtest/gtest.h>

#include "AudioBlockQueue.h"

TEST (AudioBlockQueue, PairsComeOutInOrderWithTheirSamples)
{
    AudioBlockQueue q;
    const float left[3] = { 1, 2, 3 };
    const float right[3] = { 4, 5, 6 };
    EXPECT_TRUE (q.Push (2, 0.5, left, 3, right));
    EXPECT_TRUE (q.Push (1, 0.0, nullptr, 0));
    EXPECT_TRUE (q.Push (0, -1.0, nullptr, -1));
    EXPECT_EQ (q.QueuedEntries(), 6);

    GrowBuffer* entry = nullptr;
    AudioBlockQueue::Attr attr;
    ASSERT_TRUE (q.Pop (entry, attr));
    ASSERT_TRUE (AudioBlockQueue::isBlock (entry));
    EXPECT_EQ (attr.channels, 2);
    EXPECT_EQ (attr.time, 0.5);
    // Two channels of 3 frames make 6 floats, stored one channel after the other: s[2] is the last
    // left sample and s[3] the first right one.
    ASSERT_EQ (entry->getSize(), 6 * (int) sizeof (float));
    const float* s = static_cast<const float*> (entry->get());
    EXPECT_EQ (s[2], 3.0f);
    EXPECT_EQ (s[3], 4.0f) << "second channel behind the first";
    q.Recycle (entry);

    ASSERT_TRUE (q.Pop (entry, attr));
    EXPECT_EQ (entry, nullptr) << "end marker";
    ASSERT_TRUE (q.Pop (entry, attr));
    EXPECT_EQ (entry, AudioBlockQueue::silenceMarker());
    q.Recycle (entry); // markers are ignored
    EXPECT_FALSE (q.Pop (entry, attr));
}

TEST (AudioBlockQueue, FullQueueRefusesBlocksButNotMarkers)
{
    AudioBlockQueue q;
    const float one[1] = { 0.5f };
    int accepted = 0;
    // The loop ends only when Push refuses a block.
    while (q.Push (1, 0.0, one, 1))
        ++accepted;
    EXPECT_EQ (accepted, 513);
    EXPECT_TRUE (q.Push (1, 0.0, nullptr, 0));
    EXPECT_TRUE (q.Push (1, -1.0, nullptr, -1));
    EXPECT_EQ (q.QueuedEntries(), 2 * 515);

    GrowBuffer* entry = nullptr;
    AudioBlockQueue::Attr attr;
    ASSERT_TRUE (q.Pop (entry, attr));
    q.Recycle (entry);
    ASSERT_TRUE (q.Pop (entry, attr));
    q.Recycle (entry);
    // 515 pushes less two pops leave 513, the same count at which the loop above was refused.
    EXPECT_FALSE (q.Push (1, 0.0, one, 1)) << "still above the limit";
    q.Clear();
    EXPECT_EQ (q.QueuedEntries(), 0);
    EXPECT_TRUE (q.Push (1, 0.0, one, 1));
}
