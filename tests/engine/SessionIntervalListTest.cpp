/*
 * Checks how a list of timed intervals stays free of overlaps: a newly added interval wins, and
 * older ones are cut, split or removed around it. The offset of an entry tells how far into its
 * original interval the remaining part begins.
 */
#include <gtest/gtest.h>

#include "SessionIntervalList.h"

#include <vector>

namespace
{
struct Span
{
    double start, length, offset;
};

// Compares entries in list order, with a small tolerance because cut positions come from
// floating-point sums.
void expectSpans (const SessionIntervalList& list, const std::vector<Span>& expected)
{
    const auto entries = list.Snapshot();
    ASSERT_EQ (entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (entries[i].start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR (entries[i].length, expected[i].length, 1e-9) << i;
        EXPECT_NEAR (entries[i].offset, expected[i].offset, 1e-9) << i;
    }
}

const unsigned char g1[16] = { 1 };
const unsigned char g2[16] = { 2 };
} // namespace

TEST (SessionIntervalList, NewIntervalInsideAnOlderOneSplitsIt)
{
    SessionIntervalList list;
    list.Add (9.0, 4.0, g1);
    list.Add (10.0, 2.0, g2);
    // The older interval runs from 9 to 13 and the new one from 10 to 12. What remains at the end
    // starts at 12, so its offset is 12 - 9 = 3.
    expectSpans (list, { { 9.0, 1.0, 0.0 }, { 10.0, 2.0, 0.0 }, { 12.0, 1.0, 3.0 } });
    const auto entries = list.Snapshot();
    EXPECT_EQ (entries[2].guid[0], 1) << "the rest keeps the older interval";
    EXPECT_EQ (entries[1].guid[0], 2);
}

TEST (SessionIntervalList, OverlapsAreCutAndSliversDropped)
{
    SessionIntervalList list;
    list.Add (0.0, 2.0, g1);
    list.Add (4.0, 2.0, g1);
    list.Add (1.0, 3.5, g2); // cuts the first to 1 s and the third to start at 4.5
    expectSpans (list, { { 0.0, 1.0, 0.0 }, { 1.0, 3.5, 0.0 }, { 4.5, 1.5, 0.5 } });

    SessionIntervalList swallow;
    swallow.Add (1.0, 1.0, g1);
    swallow.Add (2.0, 1.0, g1);
    swallow.Add (0.98, 1.5, g2); // covers the first whole and the start of the second
    // The new interval ends at 0.98 + 1.5 = 2.48, leaving 3.0 - 2.48 = 0.52 of the second.
    expectSpans (swallow, { { 0.98, 1.5, 0.0 }, { 2.48, 0.52, 0.48 } });

    SessionIntervalList sliver;
    sliver.Add (1.0, 1.0, g1);
    sliver.Add (1.03, 2.0, g2); // would leave 0.03 s of the older one
    expectSpans (sliver, { { 1.03, 2.0, 0.0 } });
}

TEST (SessionIntervalList, RefusesNegativeStartsAndShortIntervals)
{
    SessionIntervalList list;
    // Refused whole, not trimmed to the part after zero.
    list.Add (-1.0, 2.0, g1);
    list.Add (1.0, 0.19, g1);
    EXPECT_EQ (list.Count(), 0);
    // The minimum length is inclusive: 0.2 is accepted, 0.19 above is not.
    list.Add (1.0, 0.2, g1);
    EXPECT_EQ (list.Count(), 1);
    list.Clear();
    EXPECT_EQ (list.Count(), 0);
}
