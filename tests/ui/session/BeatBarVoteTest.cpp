// What Return in the tempo field decides.
#include "BeatBarVote.h"

#include <gtest/gtest.h>

using Action = BeatBarVote::Action;

namespace
{
// Stands for a connected player who sees 120 bpm and 16 bpi. The offline twin below differs only
// in the two flags after the first true, so a differing result for the same value comes from those
// flags.
BeatBarVote connectedAt120 (bool isBpm, int value) { return BeatBarVote::decide (isBpm, value, true, true, true, false, 120.0f, 16); }
BeatBarVote offline (bool isBpm, int value) { return BeatBarVote::decide (isBpm, value, true, false, false, false, 120.0f, 16); }
} // namespace

TEST (BeatBarVote, InARoomAChangedValueGoesOutAsAVote)
{
    EXPECT_EQ (connectedAt120 (true, 120).action, Action::None) << "an unchanged vote is not sent";
    EXPECT_EQ (connectedAt120 (false, 16).action, Action::None);

    // 128 differs from the shown 120, so the vote goes out as a chat line. The word bpm or bpi in
    // that line follows isBpm.
    const auto bpm = connectedAt120 (true, 128);
    EXPECT_EQ (bpm.action, Action::SendVote);
    EXPECT_EQ (bpm.chatText, "!vote bpm 128");
    EXPECT_EQ (connectedAt120 (false, 32).chatText, "!vote bpi 32");

    // The shown tempo is rounded before the comparison.
    EXPECT_EQ (BeatBarVote::decide (true, 120, true, true, true, false, 119.6f, 16).action, Action::None);
}

TEST (BeatBarVote, RangesAreInclusive)
{
    struct Case
    {
        bool isBpm;
        int value;
        bool accepted;
    };
    // No value here equals the shown 120 bpm or 16 bpi. In the room, None can therefore only mean
    // out of range, not unchanged.
    const Case cases[] = {
        { true, 35, false }, { true, 39, false }, { true, 40, true }, { true, 300, true }, { true, 301, false },
        { false, 1, false }, { false, 2, true }, { false, 192, true }, { false, 200, false }, { true, 0, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (connectedAt120 (c.isBpm, c.value).action != Action::None, c.accepted) << c.isBpm << " " << c.value;
        EXPECT_EQ (offline (c.isBpm, c.value).action != Action::None, c.accepted) << c.isBpm << " " << c.value;
    }
}

TEST (BeatBarVote, OfflineTheValueBecomesTheLocalTempo)
{
    // 7 lies within 2 to 192, so it is taken as it stands, with no vote.
    const auto bpi = offline (false, 7);
    EXPECT_EQ (bpi.action, Action::SetLocalBpi);
    EXPECT_EQ (bpi.value, 7);
    EXPECT_EQ (offline (true, 120).action, Action::SetLocalBpm) << "offline an equal value is still set";
}

TEST (BeatBarVote, AChangedModeASpectatorOrNoProcessorDoNothing)
{
    // The two flags that connectedAt120 and offline set alike disagree here and in the next call,
    // and either mix gives None.
    EXPECT_EQ (BeatBarVote::decide (true, 128, true, true, false, false, 120.0f, 16).action, Action::None);
    EXPECT_EQ (BeatBarVote::decide (true, 128, true, false, true, false, 120.0f, 16).action, Action::None);
    EXPECT_EQ (BeatBarVote::decide (true, 128, true, true, true, true, 120.0f, 16).action, Action::None);
    EXPECT_EQ (BeatBarVote::decide (true, 128, false, true, true, false, 120.0f, 16).action, Action::None);
}

TEST (BeatBarVote, TheFieldsLeadingDigits)
{
    // Text without leading digits reads as 0, which is below both ranges, so decide does nothing
    // with it.
    EXPECT_EQ (BeatBarVote::readValue (""), 0);
    EXPECT_EQ (BeatBarVote::readValue ("128"), 128);
    EXPECT_EQ (BeatBarVote::readValue ("007"), 7);
    EXPECT_EQ (BeatBarVote::readValue ("12a3"), 12);
    EXPECT_EQ (BeatBarVote::readValue ("x12"), 0);
    // Only a result above 300 is asked for, since that is beyond both upper limits, 300 and 192.
    EXPECT_GT (BeatBarVote::readValue ("99999999999999"), 300) << "no overflow into range";
}
