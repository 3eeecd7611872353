// Tap tempo with the times given by the test.
#include "BeatBarTapTempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace
{
BeatBarTapTempo tapsAt (std::initializer_list<double> times)
{
    BeatBarTapTempo t;
    for (double ms : times)
        t.tap (ms);
    return t;
}
} // namespace

TEST (BeatBarTapTempo, TheMeanGapOfTheTapsGivesTheTempo)
{
    EXPECT_EQ (tapsAt ({ 0, 500, 1000 }).getBpm(), 120);
    EXPECT_EQ (tapsAt ({ 1000, 3500 }).getBpm(), 24);   // 2500 ms
    EXPECT_EQ (tapsAt ({ 1000, 1150 }).getBpm(), 400);  // 150 ms
    EXPECT_EQ (tapsAt ({ 1000, 1700 }).getBpm(), 86);   // 85.7 rounds up
    EXPECT_EQ (tapsAt ({ 1000 }).getBpm(), 0);          // one tap measures nothing

    // Ten taps 600 ms apart: only the last eight count.
    BeatBarTapTempo t;
    for (int i = 0; i < 10; ++i)
        t.tap (1000.0 + 600.0 * i);
    EXPECT_EQ (t.getBpm(), 100);
    EXPECT_EQ (t.getTapTimes().size(), 8u);
    EXPECT_EQ (t.getTapTimes().front(), 1000.0 + 600.0 * 2);
    // A faster tap in the window only moves the mean.
    t.tap (1000.0 + 600.0 * 9 + 300.0);
    EXPECT_EQ (t.getBpm(), (int) std::lround (60000.0 / ((600.0 * 6 + 300.0) / 7.0)));
}

TEST (BeatBarTapTempo, GapsOutside150To2500KeepTheTempoShown)
{
    auto t = tapsAt ({ 1000, 1500 });
    ASSERT_EQ (t.getBpm(), 120);
    t.tap (1600);
    t.tap (1700); // mean of 1000, 1500, 1600, 1700: 233 ms
    EXPECT_EQ (t.getBpm(), 257);

    auto fast = tapsAt ({ 1000, 1100, 1200, 1300 }); // 100 ms apart
    EXPECT_EQ (fast.getBpm(), 0);
    auto slow = tapsAt ({ 1000, 3600 }); // 2600 ms
    EXPECT_EQ (slow.getBpm(), 0);
}

TEST (BeatBarTapTempo, TheDisplayReturnsTo0ThreeSecondsAfterTheLastTap)
{
    auto t = tapsAt ({ 1000, 1500 });
    EXPECT_FALSE (t.resetIfIdle (4499.0));
    EXPECT_EQ (t.getBpm(), 120);
    EXPECT_TRUE (t.resetIfIdle (4500.0));
    EXPECT_EQ (t.getBpm(), 0);
    EXPECT_TRUE (t.getTapTimes().empty());
    EXPECT_EQ (t.getLastTapTime(), 0.0);
    EXPECT_FALSE (t.resetIfIdle (99999.0));

    // A tap more than 3 s after the previous one starts a new measurement even without the
    // idle reset in between, and one tap alone leaves the display at 0 after a reset.
    auto u = tapsAt ({ 1000, 1500 });
    u.tap (4600);
    EXPECT_EQ (u.getTapTimes(), (std::vector<double> { 4600 }));
    u.tap (5100);
    EXPECT_EQ (u.getBpm(), 120);
    // Exactly 3000 ms later is not yet a new measurement.
    auto v = tapsAt ({ 1000 });
    v.tap (4000);
    EXPECT_EQ (v.getTapTimes().size(), 2u);
    EXPECT_EQ (v.getBpm(), 0) << "3000 ms gap is too slow";
}
