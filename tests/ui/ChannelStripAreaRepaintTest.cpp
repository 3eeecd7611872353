// The mixer's empty-room text lives on the area's own background: when the first player
// arrives or the last one leaves, the area itself has to be drawn again, not only the strips.
#include "MixerTestSupport.h"

using namespace mixertest;

namespace
{
// Stands in for the area's drawing and keeps what was marked for drawing again.
struct RepaintRecorder : juce::CachedComponentImage
{
    juce::RectangleList<int> dirty;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        dirty.add ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        dirty.add (area);
        return true;
    }
    void releaseResources() override {}
};

using Area = MixerFixture;
} // namespace

TEST_F (Area, TheEmptyRoomTextIsRedrawnWhenTheFirstPlayerComesAndTheLastGoes)
{
    area->setVisible (true);
    area->setConnected();
    rebuild ({});
    auto* recorder = new RepaintRecorder();
    area->setCachedComponentImage (recorder); // the area owns it from here

    // Where the text sits in an 852 x 454 area: the middle column between the local strip
    // (130 px) and the master strip (128 px).
    const juce::Rectangle<int> text (130 + 24, 50, 852 - 130 - 128 - 48, 454 - 74);

    const struct
    {
        const char* what;
        std::vector<NJClient::RemoteUserInfo> users;
    } steps[] = {
        { "a first player", { user ("alice@81.2.3.x", { { "guitar", 0 } }) } },
        { "nobody left", {} },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        recorder->dirty.clear();
        rebuild (step.users);
        EXPECT_TRUE (recorder->dirty.containsRectangle (text)) << recorder->dirty.getBounds().toString();
    }
}
