// Pictures of the beat bar for people to look at: offline with the drums and loops going, in a
// room waiting for the first interval and synced, a long interval, and the tempo field open.
// The files go to $TROSIL_UI_GALLERY_DIR when it is set (docs/ui-gallery is made that way),
// else to a temporary folder. Drawn at twice the size.
#include "ChatPanelTestSupport.h"

#include <gtest/gtest.h>

using namespace chattest;

namespace
{
constexpr float scale = 2.0f;

void save (const juce::Image& image, const char* name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    auto folder = dir.isNotEmpty() ? juce::File (dir) : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("trosil-beatbar-gallery");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    savePng (image, file);
    EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
    if (dir.isEmpty())
        file.deleteFile();
}

void loopBlock (Looper& looper, int start)
{
    std::vector<float> in (2 * 4800, 0.0f), out (2 * 4800, 0.0f);
    looper.process (in.data(), in.data() + 4800, out.data(), out.data() + 4800, 4800, start, 96000);
}

// Track 1 playing half-way through its loop, track 2 recording, track 3 armed.
void busyLooper (Looper& looper)
{
    looper.prepare (48000.0);
    looper.requestToggle (0);
    loopBlock (looper, -1);
    loopBlock (looper, 0);
    for (int i = 0; i < 3; ++i)
        loopBlock (looper, -1);
    loopBlock (looper, 0);
    for (int i = 0; i < 2; ++i)
        loopBlock (looper, -1);
    looper.requestToggle (1);
    loopBlock (looper, -1);
    loopBlock (looper, 0);
    for (int i = 0; i < 5; ++i)
        loopBlock (looper, -1);
    looper.requestToggle (2);
    loopBlock (looper, -1);
}
} // namespace

TEST (BeatBarGallery, OfflineWithDrumsAndLoops)
{
    BarFixture f (1120, 142, false);
    auto& p = *f.processor;
    p.drumMachine.setEnabled (true);
    p.drumMachine.setKit (1);
    p.drumMachine.setStyle (2);
    p.drumMachine.setVariation (1);
    busyLooper (p.looper);
    f.bar->attach (&p);
    f.bar->setMode (false, false, 0, false, 0);
    f.bar->setBpm (96.0f);
    for (double t : { 0.0, 625.0, 1250.0, 1875.0 })
    {
        f.clockMs = 50000.0 + t;
        f.bar->tap();
    }
    f.bar->setIntervalPosition (16, 5, 0, 0);
    save (snapshot (*f.bar, scale), "beat-bar-offline-drums.png");
}

TEST (BeatBarGallery, InARoomWaitingAndSynced)
{
    BarFixture f;
    f.bar->setMode (true, false, 1, false, 0);
    f.bar->setBpm (120.0f);
    f.bar->setIntervalPosition (16, 3, 0, 0);
    save (snapshot (*f.bar, scale), "beat-bar-connected-waiting.png");

    f.bar->setMode (true, false, 4, true, 3);
    f.bar->setIntervalPosition (16, 9, 0, 0);
    f.bar->setTempoFlashTime (f.clockMs - 800.0); // a tempo change a moment ago
    save (snapshot (*f.bar, scale), "beat-bar-connected-synced.png");

    f.bar->setTempoFlashTime (0.0);
    f.bar->setIntervalPosition (48, 21, 0, 0);
    save (snapshot (*f.bar, scale), "beat-bar-bpi-48.png");
}

TEST (BeatBarGallery, TheTempoFieldOpen)
{
    BarFixture f;
    f.bar->setMode (true, false, 4, true, 2);
    f.bar->setBpm (120.0f);
    f.bar->setIntervalPosition (16, 6, 0, 0);
    f.bar->createVoteEditor (true);
    auto* field = BeatBarTestAccess::voteEditor (*f.bar);
    field->setText ("128", false);
    field->moveCaretToEnd();
    save (snapshot (*f.bar, scale), "beat-bar-vote-field.png");
}
