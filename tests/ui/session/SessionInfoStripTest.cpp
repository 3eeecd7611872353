// The info strip's fields: values for what it is given, the boxes and the credit.
#include "SessionInfoStrip.h"

#include "CorvaneLookAndFeel.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A juce::String built straight from a char pointer expects ASCII, so the Chinese literals have to
// be decoded as UTF-8 first.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// The cases below fill this by position and leave trailing members at their defaults, so
// reordering the members silently changes what the cases mean.
struct Values
{
    int intervals = 0, elapsedMs = 0, beat = 0, bpi = 0, sync = 0;
    bool standalone = false;
    int users = 0, capacity = 0;
};

// The value texts, in field order (bar, time, beat, room[, sync]).
std::vector<juce::String> valuesOf (const Values& v, int width = 1120)
{
    // A new strip for each call, so no case can see values left by the one before.
    SessionInfoStrip strip;
    strip.set (v.intervals, v.elapsedMs, v.beat, v.bpi, v.sync, v.standalone, v.users, v.capacity);
    std::vector<juce::String> out;
    // Labels are skipped, so a strip without the sync field gives four texts instead of five.
    for (const auto& box : strip.layout (width, 22).boxes)
        if (! box.isLabel)
            out.push_back (box.text);
    return out;
}
} // namespace

// The placeholders show until intervals, elapsed time or bpi is non-zero; a user count alone does
// not make the strip active. The beat goes in counted from 0 and is shown from 1, so beat 3 of 8
// reads 4/8. Time is cut to whole seconds and the minutes never roll over into hours: 3725000 ms
// is 3725 s, shown as 62:05. An elapsed -1 is read as 4294967295 ms, which is 4294967 s or
// 71582:47.
TEST (SessionInfoStrip, ValuesForWhatItIsGiven)
{
    struct Case
    {
        const char* name;
        Values v;
        std::vector<const char*> expected;
    } cases[] = {
        { "nothing yet", {}, { "--", "--:--", "--/--", "--", "空闲" } },
        { "offline with a local bpi", { 0, 0, 0, 16 }, { "0", "0:00", "1/16", "0", "空闲" } },
        { "an hour in", { 62, 3725000, 3, 8 }, { "62", "62:05", "4/8", "0", "空闲" } },
        { "just under a minute", { 1, 59999, 15, 16 }, { "1", "0:59", "16/16", "0", "空闲" } },
        { "bpi 0 while active", { 3, 1000, 2, 0 }, { "3", "0:01", "--/--", "0", "空闲" } },
        { "elapsed alone makes it active", { 0, 5000, 0, 0 }, { "0", "0:05", "--/--", "0", "空闲" } },
        { "elapsed taken as unsigned", { 1, -1, 0, 4 }, { "1", "71582:47", "1/4", "0", "空闲" } },
        { "room without capacity", { 1, 0, 0, 16, 0, false, 5, 0 }, { "1", "0:00", "1/16", "5", "空闲" } },
        { "room with capacity", { 1, 0, 0, 16, 0, false, 5, 8 }, { "1", "0:00", "1/16", "5/8", "空闲" } },
        { "inactive room", { 0, 0, 0, 0, 0, false, 5, 8 }, { "--", "--:--", "--/--", "--", "空闲" } },
        { "armed", { 1, 0, 0, 16, 1 }, { "1", "0:00", "1/16", "0", "等待对齐" } },
        { "locked", { 1, 0, 0, 16, 2 }, { "1", "0:00", "1/16", "0", "同步中" } },
        { "unknown state", { 1, 0, 0, 16, 9 }, { "1", "0:00", "1/16", "0", "同步中" } },
        { "standalone", { 1, 0, 0, 16, 2, true }, { "1", "0:00", "1/16", "0" } },
    };
    for (const auto& c : cases)
    {
        // Adds the case name to a failure, which would otherwise only show two lists of texts.
        SCOPED_TRACE (c.name);
        std::vector<juce::String> expected;
        for (auto* e : c.expected)
            expected.push_back (utf8 (e));
        EXPECT_EQ (valuesOf (c.v), expected);
    }
}

TEST (SessionInfoStrip, BoxesLabelsAndColours)
{
    SessionInfoStrip strip;
    strip.set (1, 0, 0, 16, 1, false, 2, 0);
    const auto line = strip.layout (1120, 22);
    // Fatal on a mismatch, because the loop indexes the tables below by box number and boxes[9] is
    // read directly.
    ASSERT_EQ (line.boxes.size(), 10u);

    // Left and right x of each box. The first starts at the margin of 10, a label touches its
    // value, and 14 pixels separate one pair from the next, as from 86 to 100.
    const int edges[][2] = { { 10, 46 }, { 46, 86 }, { 100, 136 }, { 136, 180 }, { 194, 230 },
                             { 230, 276 }, { 290, 348 }, { 348, 396 }, { 410, 470 }, { 470, 536 } };
    const char* labels[] = { "小节：", "时长：", "节拍：", "房间人数：", "DAW 同步：" };
    for (size_t i = 0; i < line.boxes.size(); ++i)
    {
        const auto& box = line.boxes[i];
        EXPECT_EQ (box.bounds, juce::Rectangle<int> (edges[i][0], 0, edges[i][1] - edges[i][0], 22)) << i;
        // Labels sit at even indices and their values at odd ones, so box i belongs to field i /
        // 2.
        EXPECT_EQ (box.isLabel, i % 2 == 0) << i;
        if (box.isLabel)
        {
            EXPECT_EQ (box.text, utf8 (labels[i / 2]));
            EXPECT_EQ (box.colour.getARGB(), 0xff94a3b8u);
        }
    }
    EXPECT_EQ (line.boxes[1].colour.getARGB(), 0xffeef2f8u);
    EXPECT_EQ (line.boxes[9].colour.getARGB(), 0xfff59e0bu); // armed
    // Same strip set again: only the sync state differs, so the colour of the last box must follow
    // the latest call. Idle uses the grey of the labels.
    strip.set (1, 0, 0, 16, 0, false, 2, 0);
    EXPECT_EQ (strip.layout (1120, 22).boxes[9].colour.getARGB(), 0xff94a3b8u);
    strip.set (1, 0, 0, 16, 2, false, 2, 0);
    EXPECT_EQ (strip.layout (1120, 22).boxes[9].colour.getARGB(), 0xff10b981u);

    EXPECT_TRUE (SessionInfoStrip::creditText().startsWith ("Trosil" + utf8 (" · ")));
}

TEST (SessionInfoStrip, CreditTakesWhatIsLeft)
{
    SessionInfoStrip strip;
    strip.set (1, 0, 0, 16, 0, false, 2, 0);
    // The credit runs from the right edge of the last box to the right margin, 1120 - 10 = 1110.
    EXPECT_EQ (strip.layout (1120, 22).credit, juce::Rectangle<int> (536, 0, 1110 - 536, 22));
    // Standalone drops the sync pair, so eight boxes remain and the credit begins at 396, where
    // the room value ends.
    strip.set (1, 0, 0, 16, 0, true, 2, 0);
    EXPECT_EQ (strip.layout (1120, 22).credit, juce::Rectangle<int> (396, 0, 1110 - 396, 22));
    EXPECT_EQ (strip.layout (1120, 22).boxes.size(), 8u);
}

TEST (SessionInfoStrip, ANarrowStripCutsFromTheRight)
{
    SessionInfoStrip strip;
    strip.set (1, 0, 0, 16, 0, false, 2, 0);

    // Budget 180: bar 76, gap 14, time 80, then 10 of the next gap and nothing more.
    auto line = strip.layout (200, 22);
    // With a margin of 10 on both sides the usable range ends at x = 190. This box ends at 180 and
    // still fits whole; the next would start at 194.
    EXPECT_EQ (line.boxes[3].bounds, juce::Rectangle<int> (136, 0, 44, 22));
    for (size_t i = 4; i < line.boxes.size(); ++i)
        EXPECT_TRUE (line.boxes[i].bounds.isEmpty()) << i;
    EXPECT_EQ (line.credit.getWidth(), 0);

    // A cut box keeps what is left of the budget.
    line = strip.layout (130, 22); // budget 110: 36 + 40 + 14 + 20 of the time label
    EXPECT_EQ (line.boxes[2].bounds, juce::Rectangle<int> (100, 0, 20, 22));
    EXPECT_EQ (line.boxes[3].bounds.getWidth(), 0);

    // Less than the two margins: the widths must stop at zero and the credit must not come out
    // negative.
    line = strip.layout (0, 22);
    for (const auto& box : line.boxes)
        EXPECT_TRUE (box.bounds.isEmpty());
    EXPECT_EQ (line.credit.getWidth(), 0);
}

TEST (SessionInfoStrip, PaintsItsBackgroundAndBottomLine)
{
    // Declared before the strip, so it is destroyed after the component that uses it.
    CorvaneLookAndFeel lookAndFeel;
    SessionInfoStrip strip;
    EXPECT_TRUE (strip.isOpaque());
    strip.setLookAndFeel (&lookAndFeel);
    strip.setSize (1120, 22);
    strip.set (12, 60000, 3, 16, 2, false, 4, 8);
    // Starts out cleared to transparent, so a pixel the strip failed to paint cannot match the
    // opaque colours below.
    juce::Image image (juce::Image::ARGB, 1120, 22, true);
    {
        // The graphics context ends with this block, so drawing is finished before pixels are
        // read.
        juce::Graphics g (image);
        strip.paintEntireComponent (g, true);
    }
    // x = 5 lies left of the first box, so no text can cover the sampled pixel.
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff0b0e16u);
    // Border 0xff232b3c at alpha 0xb2 over the list colour.
    const auto expected = juce::Colour (0xff0b0e16).overlaidWith (juce::Colour (0xb2232b3c));
    // Row 21 is the last of 22. Red goes from 11 towards 35 at about 70 percent, landing near 28;
    // the tolerance of 2 absorbs rounding in the blend.
    const auto line = image.getPixelAt (5, 21);
    EXPECT_NEAR (line.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (line.getBlue(), expected.getBlue(), 2);
    strip.setLookAndFeel (nullptr);
}
