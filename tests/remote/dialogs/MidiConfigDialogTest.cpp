// The MIDI mapping dialog: names and ranges, the list, the learn menu, devices, the status
// line, learns that outlive it, its layout and how it looks.
#include "CorvaneLookAndFeel.h"
#include "MapperFixture.h"
#include "MidiConfigDialog.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace miditest;

// Hands the tests references to the dialog's own child components, so that they read and drive the
// real widgets. It stands at global scope because a type of the same name inside the anonymous
// namespace below would be a different one, which a friend declaration for this name would not
// match.
struct MidiConfigDialogTestAccess
{
    static juce::ComboBox& input (MidiConfigDialog& d) { return d.inputCombo; }
    static juce::ComboBox& output (MidiConfigDialog& d) { return d.outputCombo; }
    static juce::Label& status (MidiConfigDialog& d) { return d.statusLabel; }
    static juce::Viewport& viewport (MidiConfigDialog& d) { return d.viewport; }
    static juce::Component& rows (MidiConfigDialog& d) { return d.rowContainer; }
    // This and the accessors below return plain components, as the tests mostly need their bounds.
    // ClearAllAsksFirst casts the clear button back to a TextButton to click it.
    static juce::Component& title (MidiConfigDialog& d) { return d.titleLabel; }
    static juce::Component& newLearn (MidiConfigDialog& d) { return d.newLearnButton; }
    static juce::Component& clearAll (MidiConfigDialog& d) { return d.clearAllButton; }
    static juce::Component& inputLabel (MidiConfigDialog& d) { return d.inputLabel; }
    static juce::Component& outputLabel (MidiConfigDialog& d) { return d.outputLabel; }
};

namespace
{
using Access = MidiConfigDialogTestAccess;

// The expected texts are Chinese, and juce::String's plain const char* constructor is meant for
// ASCII, so UTF-8 literals have to be wrapped explicitly.
juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}

// The texts of one row: its labels, then its buttons, left to right.
juce::StringArray rowTexts (juce::Component& row)
{
    // The order is that of the child list, not of the x positions, so the expected arrays below
    // also fix the order in which a row adds its children. A child that is neither a label nor a
    // button is left out.
    juce::StringArray texts;
    for (auto* c : row.getChildren())
    {
        if (auto* l = dynamic_cast<juce::Label*> (c))
            texts.add (l->getText());
        else if (auto* b = dynamic_cast<juce::Button*> (c))
            texts.add (b->getButtonText());
    }
    return texts;
}

// Finds a button by its exact text; null when the row has none, as in the message row of an empty
// list. The tests use the result directly, so they call this on mapping rows.
juce::TextButton* rowButton (juce::Component& row, const char* text)
{
    for (auto* c : row.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

// Adds the dialog to the mapper set-up. As a member of the derived struct it is destroyed before
// MapperFixture's own members, which matters because the dialog is built on the mapper and the
// learn manager.
struct DialogFixture : MapperFixture
{
    std::unique_ptr<MidiConfigDialog> dialog;

    void open (bool withLearnManager = true)
    {
        // When a dialog is already open, the new one is built first and the old one is destroyed
        // by the assignment, so both exist for a moment.
        dialog = std::make_unique<MidiConfigDialog> (*mapper, withLearnManager ? &processor->midiLearnManager : nullptr);
        // The bounds in LayoutAt440 and the pixel positions in LooksRight follow from this size.
        dialog->setSize (440, 440);
    }

    // getChildComponent gives null for an index out of range and the result is dereferenced, so
    // check rowCount() first.
    juce::Component& row (int i) { return *Access::rows (*dialog).getChildComponent (i); }
    int rowCount() { return Access::rows (*dialog).getNumChildComponents(); }
    juce::String status() { return Access::status (*dialog).getText(); }
};
} // namespace

TEST (MidiConfigDialog, NamesAndRangesOfAllParameters)
{
    const auto ids = MidiConfigDialog::learnableParameterIds();
    // The number fits 16 remote and 4 local channels with volume, pan, mute and solo each, plus
    // two master and three metronome parameters: 64 + 16 + 5 = 85. A new learnable parameter
    // changes it here and in the menu test.
    ASSERT_EQ (ids.size(), 85);

    // The menu's ids are exactly the processor's parameters, and each name is its own.
    CorvaneJuceProcessor processor;
    // Collects distinct names: two ids that shared one would leave fewer than 85 at the end.
    juce::StringArray names;
    for (const auto& id : ids)
    {
        SCOPED_TRACE (id);
        auto* p = processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr);
        const auto name = MidiConfigDialog::parameterDisplayName (id);
        // An id without a name of its own comes back unchanged, as "somethingElse" does below, so
        // equality would mean a missing name.
        EXPECT_NE (name, id);
        names.addIfNotAlreadyThere (name);

        // The range text says what the parameter is.
        const auto range = MidiConfigDialog::rangeText (id);
        const auto& r = p->getNormalisableRange();
        // Switches are sorted out first, since their range text does not come from their limits.
        // What is neither a switch nor 0 to 2 has to start at -1, so a parameter with a new kind
        // of range fails here until it gets a text.
        if (p->isBoolean())
            EXPECT_EQ (range, utf8 ("开关"));
        else if (r.start == 0.0f && r.end == 2.0f)
            EXPECT_EQ (range, utf8 ("0-2 音量"));
        else
        {
            EXPECT_EQ (r.start, -1.0f);
            EXPECT_EQ (range, utf8 ("±1 声像"));
        }
    }
    EXPECT_EQ (names.size(), 85);

    struct Case
    {
        const char* id;
        const char* name;
    };
    // Ids count channels from 0 and names from 1, so remoteSolo_15 reads as channel 16. The last
    // entry is an unknown id, which is its own name.
    const Case cases[] = {
        { "remoteVol_0", "远程通道 1 音量" },  { "remoteSolo_15", "远程通道 16 独奏" }, { "remotePan_9", "远程通道 10 声像" },
        { "remoteMute_3", "远程通道 4 静音" }, { "localPan_0", "本地通道 1 声像" },    { "localSolo_3", "本地通道 4 独奏" },
        { "localMute_2", "本地通道 3 静音" },  { "localVol_1", "本地通道 2 音量" },    { "masterVol", "总控音量" },
        { "masterMute", "总控静音" },          { "metroVol", "节拍器音量" },           { "metroPan", "节拍器声像" },
        { "metroMute", "节拍器静音" },         { "somethingElse", "somethingElse" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MidiConfigDialog::parameterDisplayName (c.id), utf8 (c.name)) << c.id;
    EXPECT_EQ (MidiConfigDialog::rangeText ("somethingElse"), juce::String ("0-1"));
    EXPECT_EQ (MidiConfigDialog::rangeText ("metroPan"), utf8 ("±1 声像"));
    EXPECT_EQ (MidiConfigDialog::rangeText ("metroMute"), utf8 ("开关"));
}

TEST (MidiConfigDialog, NewLearnMenuOffersWhatIsNotMapped)
{
    DialogFixture f;
    f.open();
    juce::StringArray ids;
    // The array is filled along with the menu and translates a chosen item back to a parameter:
    // item n stands for ids[n - 1].
    auto menu = f.dialog->buildNewLearnMenu (ids);
    EXPECT_EQ (ids, MidiConfigDialog::learnableParameterIds());

    f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC);
    f.mapper->addMapping ("remoteSolo_15", 60, 1, MidiMsgType::Note);
    menu = f.dialog->buildNewLearnMenu (ids);
    // 85 less the two just mapped. The same array is passed again, so this also shows that the old
    // contents are dropped: appending would give 85 + 83 = 168.
    ASSERT_EQ (ids.size(), 83);
    // masterVol led the list, so with it mapped masterMute moves to the front. The order of the
    // others is kept.
    EXPECT_EQ (ids[0], juce::String ("masterMute"));
    EXPECT_EQ (ids[82], juce::String ("remoteMute_15"));
    juce::PopupMenu::MenuItemIterator it (menu);
    int n = 0;
    while (it.next())
    {
        // Counted up before the comparison because item ids start at 1; a popup menu reports 0
        // when it is dismissed without a choice.
        ++n;
        EXPECT_EQ (it.getItem().itemID, n);
        EXPECT_EQ (it.getItem().text, MidiConfigDialog::parameterDisplayName (ids[n - 1]));
    }
    EXPECT_EQ (n, 83);

    // Everything mapped: one disabled item.
    int number = 0;
    // Numbers 0 to 84 on channel 2 give each parameter a controller of its own, apart from the two
    // mappings made on channel 1 above.
    for (const auto& id : MidiConfigDialog::learnableParameterIds())
        f.mapper->addMapping (id, number++, 2, MidiMsgType::CC);
    menu = f.dialog->buildNewLearnMenu (ids);
    EXPECT_TRUE (ids.isEmpty());
    juce::PopupMenu::MenuItemIterator all (menu);
    ASSERT_TRUE (all.next());
    EXPECT_EQ (all.getItem().itemID, -1);
    EXPECT_EQ (all.getItem().text, utf8 ("全部参数已映射"));
    EXPECT_FALSE (all.getItem().isEnabled);
    EXPECT_FALSE (all.next());
}

TEST (MidiConfigDialog, ListFollowsTheMapper)
{
    DialogFixture f;
    f.open();
    ASSERT_EQ (f.rowCount(), 1);
    // An empty list still has one row, which holds just this message. A row count of 1 therefore
    // does not tell an empty list from a single mapping; the texts do.
    EXPECT_EQ (rowTexts (f.row (0)), juce::StringArray (utf8 ("暂无 MIDI 映射（可在推子/按钮上右键学习）")));
    EXPECT_EQ (f.status(), utf8 ("0 项映射"));

    // Added elsewhere (a mixer strip): the next tick shows it.
    f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC);
    f.mapper->addMapping ("remoteSolo_15", 60, 10, MidiMsgType::Note);
    // No tick is waited for: calling the timer callback by hand makes the moment of the refresh
    // exact.
    f.dialog->timerCallback();
    ASSERT_EQ (f.rowCount(), 2);
    // Name, source, channel, range and the two buttons. The source is "CC" or "N" (note) followed
    // by the number, so note 60 reads N60.
    EXPECT_EQ (rowTexts (f.row (0)), juce::StringArray (juce::StringArray { utf8 ("总控音量"), "CC7", "1", utf8 ("0-2 音量"), "L", "X" }));
    EXPECT_EQ (rowTexts (f.row (1)), juce::StringArray (juce::StringArray { utf8 ("远程通道 16 独奏"), "N60", "10", utf8 ("开关"), "L", "X" }));
    EXPECT_EQ (f.status(), utf8 ("2 项映射"));
    // Two rows of 24 pixels each; the second one therefore starts at y = 24.
    EXPECT_EQ (Access::rows (*f.dialog).getHeight(), 48);
    EXPECT_EQ (f.row (1).getBounds(), juce::Rectangle<int> (0, 24, 396, 24));

    // Unchanged: the rows stay the same objects.
    auto* first = &f.row (0);
    f.dialog->timerCallback();
    EXPECT_EQ (&f.row (0), first);

    // "X" removes its mapping.
    rowButton (f.row (0), "X")->onClick();
    EXPECT_FALSE (f.mapper->hasMapping ("masterVol"));
    ASSERT_EQ (f.rowCount(), 1);
    EXPECT_EQ (rowTexts (f.row (0))[0], utf8 ("远程通道 16 独奏"));

    // "L" learns it again, elsewhere.
    rowButton (f.row (0), "L")->onClick();
    EXPECT_EQ (f.processor->midiLearnManager.getTargetParamId(), juce::String ("remoteSolo_15"));
    EXPECT_EQ (f.status(), utf8 ("请移动 MIDI 控制器...（远程通道 16 独奏）"));
    EXPECT_EQ (Access::status (*f.dialog).findColour (juce::Label::textColourId), Palette::green);
    // Channel 3, controller 33, value 1. The learned control may be of another kind than the old
    // one: the parameter was on note 60 and ends up on CC33.
    f.block ({ cc (3, 33, 1) });
    // The learn is completed on the message thread, so the loop has to run before the mapping
    // changes, and then until the row shows it.
    ASSERT_TRUE (pumpUntil ([&] { return f.mapper->getMappings().front().number == 33; }));
    ASSERT_TRUE (pumpUntil ([&] { return rowTexts (f.row (0))[1] == "CC33"; }));
    f.dialog->timerCallback();
    // The count stays at 1 because learning replaced the mapping instead of adding a second one.
    // The text after the bar comes from the controller message that has just gone through.
    EXPECT_EQ (f.status(), utf8 ("1 项映射 | 正在接收 MIDI"));
    EXPECT_EQ (Access::status (*f.dialog).findColour (juce::Label::textColourId), juce::Colour (0xff94a3b8));

    // Without a learn manager the buttons do nothing.
    f.open (false);
    rowButton (f.row (0), "L")->onClick();
    EXPECT_FALSE (f.processor->midiLearnManager.isLearning());
    f.dialog->learnParameter ("masterVol");
    EXPECT_FALSE (f.processor->midiLearnManager.isLearning());
}

TEST (MidiConfigDialog, LearnsThatOutliveTheDialogOrTheMapper)
{
    DialogFixture f;
    f.open();
    f.dialog->learnParameter ("localPan_0");
    EXPECT_EQ (f.status(), utf8 ("请移动 MIDI 控制器...（本地通道 1 声像）"));

    // The dialog is closed before the controller moves: the mapping still comes.
    f.dialog.reset();
    f.block ({ cc (1, 10, 64) });
    ASSERT_TRUE (pumpUntil ([&] { return f.mapper->hasMapping ("localPan_0"); }));

    // The mapper (with its processor's state) is gone first: nothing is touched.
    f.open();
    f.dialog->learnParameter ("localPan_1");
    // The controller moves first here, so a learned result is already waiting when the dialog and
    // then the mapper are destroyed.
    f.block ({ cc (1, 11, 64) });
    f.dialog.reset();
    f.processor->midiMapper.reset();
    // Delivered by hand instead of through the message loop. The 1 says that the waiting result
    // was taken out and handled even though its mapper no longer exists.
    EXPECT_EQ (f.processor->midiLearnManager.deliverLearned(), 1);

    // And the dialog still open while the mapper goes.
    f.replaceMapper();
    f.open();
    f.dialog->learnParameter ("localPan_2");
    f.block ({ cc (1, 12, 64) });
    // Taken out of the fixture so that the dialog outlives the mapper it was built on. Both the
    // delivery and the dialog's destruction after it have to cope with that.
    auto dialog = std::move (f.dialog);
    f.processor->midiMapper.reset();
    EXPECT_EQ (f.processor->midiLearnManager.deliverLearned(), 1);
    dialog.reset();
}

TEST (MidiConfigDialog, DevicesAreChosenAsTheyWereListed)
{
    DialogFixture f;
    // Item ids are the position in this list plus 2, as 1 is the "none" entry. Pads gets 2, Knobs
    // gets 4, and 3 is left unused because the nameless device is skipped.
    f.devices->inputs = { device ("Pads", "20-0"), device ("", "21-0"), device ("Knobs", "24-0") };
    f.devices->outputs = { device ("Lights", "22-0") };
    // Opened before the dialog is built, which is why Knobs is already selected there.
    ASSERT_TRUE (f.mapper->openInputDevice ("24-0"));
    f.open();

    auto& input = Access::input (*f.dialog);
    auto& output = Access::output (*f.dialog);
    ASSERT_EQ (input.getNumItems(), 3); // "无", Pads, Knobs (the nameless one is not offered)
    EXPECT_EQ (input.getItemText (0), utf8 ("无"));
    EXPECT_EQ (input.getItemId (1), 2);
    EXPECT_EQ (input.getItemText (2), juce::String ("Knobs"));
    EXPECT_EQ (input.getSelectedId(), 4);
    EXPECT_EQ (output.getSelectedId(), 1);

    // Pads comes back under another port, Knobs moves up the list, before the user chooses.
    f.devices->inputs = { device ("Knobs", "24-0"), device ("Pads", "32-0") };
    // Id 2 means Pads at port 20-0, which no longer exists, so opening fails and no input stays
    // open. Looking the id up in the current list would give position 0, now Knobs, and open the
    // wrong device. The synchronous notification runs the handler within this call.
    input.setSelectedId (2, juce::sendNotificationSync); // Pads as it was listed
    EXPECT_TRUE (f.mapper->getInputDeviceId().isEmpty()) << "not whatever is second now";
    EXPECT_TRUE (f.status().endsWith (utf8 (" | 设备错误"))) << f.status();
    // Position 2 lies beyond the current list of two devices, yet Knobs opens, because its
    // identifier was kept from when the box was filled.
    input.setSelectedId (4, juce::sendNotificationSync); // Knobs
    EXPECT_EQ (f.mapper->getInputDeviceId(), juce::String ("24-0"));
    input.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (f.mapper->getInputDeviceId().isEmpty());
    EXPECT_TRUE (f.devices->openInput.isEmpty());

    output.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.mapper->getOutputDeviceId(), juce::String ("22-0"));
    output.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (f.mapper->getOutputDeviceId().isEmpty());
    f.dialog->timerCallback();
    // The error text is gone too, now that later choices have succeeded.
    EXPECT_EQ (f.status(), utf8 ("0 项映射"));
}

TEST (MidiConfigDialog, LayoutAt440)
{
    DialogFixture f;
    f.open();
    auto& d = *f.dialog;
    // 408 is the width of 440 less a margin of 16 on both sides.
    EXPECT_EQ (Access::viewport (d).getBounds(), juce::Rectangle<int> (16, 66, 408, 210));
    EXPECT_EQ (Access::title (d).getBounds(), juce::Rectangle<int> (16, 16, 300, 24));
    EXPECT_EQ (Access::newLearn (d).getBounds(), juce::Rectangle<int> (324, 16, 100, 24));
    EXPECT_EQ (Access::inputLabel (d).getBounds(), juce::Rectangle<int> (16, 292, 408, 16));
    EXPECT_EQ (Access::input (d).getBounds(), juce::Rectangle<int> (16, 308, 408, 24));
    EXPECT_EQ (Access::outputLabel (d).getBounds(), juce::Rectangle<int> (16, 340, 408, 16));
    // 18 high, not 24 like the input box: at 24 it would end at 380, below the top of the status
    // line at 378. The column ends with the clear button at 394 + 30 = 424, which leaves the
    // bottom margin of 16.
    EXPECT_EQ (Access::output (d).getBounds(), juce::Rectangle<int> (16, 356, 408, 18));
    EXPECT_EQ (Access::status (d).getBounds(), juce::Rectangle<int> (16, 378, 408, 16));
    EXPECT_EQ (Access::clearAll (d).getBounds(), juce::Rectangle<int> (344, 394, 80, 30));
    EXPECT_EQ (Access::rows (d).getBounds(), juce::Rectangle<int> (0, 0, 396, 24));

    // Forty mappings scroll.
    for (int i = 0; i < 40; ++i)
        f.mapper->addMapping (MidiConfigDialog::learnableParameterIds()[i], i, 1, MidiMsgType::CC);
    // Forty rows make 960 pixels of content in a viewport 210 high, so the scroll bar has to
    // appear.
    d.refresh();
    EXPECT_EQ (Access::rows (d).getHeight(), 40 * 24);
    EXPECT_TRUE (Access::viewport (d).getVerticalScrollBar().isVisible());
}

// For people to look at: the dialog with a few mappings, drawn as it is shown.
TEST (MidiConfigDialog, LooksRight)
{
    DialogFixture f;
    f.devices->inputs = { device ("nanoKONTROL2 MIDI 1", "20-0") };
    f.devices->outputs = { device ("nanoKONTROL2 MIDI 1", "20-1") };
    f.mapper->openInputDevice ("20-0");
    f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC);
    f.mapper->addMapping ("metroPan", 10, 1, MidiMsgType::CC);
    f.mapper->addMapping ("localMute_0", 36, 10, MidiMsgType::Note);
    f.mapper->addMapping ("remoteVol_0", 0, 2, MidiMsgType::CC);
    f.mapper->addMapping ("remoteSolo_15", 60, 2, MidiMsgType::Note);
    f.block ({ cc (1, 7, 90) });
    f.open(); // with a look-and-feel of its own, as in a call-out box on the desktop

    // At twice the size, as on a high-density screen.
    auto render = [&] (const char* name) {
        // 440 by 440 at the scale of 2 set below. The pixel positions checked later are therefore
        // twice the dialog's own coordinates.
        juce::Image image (juce::Image::ARGB, 880, 880, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            f.dialog->paintEntireComponent (g, true);
        }
        const auto folder = juce::SystemStats::getEnvironmentVariable (
            "TROSIL_UI_GALLERY_DIR", juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName());
        const auto file = juce::File (folder).getChildFile (name);
        // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        return image;
    };
    const auto image = render ("midi-config-dialog.png");
    // The background, a row of each colour, the green and red button texts.
    EXPECT_EQ (image.getPixelAt (4, 4), juce::Colour (0xff11151f));
    // (36, 136) is (18, 68) in the dialog, two pixels inside the first row, as the viewport starts
    // at (16, 66). Another 48 pixels down is one row of 24 at double size, where the alternate
    // colour shows.
    EXPECT_EQ (image.getPixelAt (36, 136), juce::Colour (0xff161c29));
    EXPECT_EQ (image.getPixelAt (36, 136 + 48), juce::Colour (0xff080a0f));

    // Empty, with a learn armed.
    f.mapper->clearAll();
    f.dialog->learnParameter ("localPan_0");
    // The mapper was cleared behind the dialog's back, so a tick has to rebuild the list before it
    // is drawn.
    f.dialog->timerCallback();
    const auto empty = render ("midi-config-dialog-empty.png");
    EXPECT_EQ (empty.getPixelAt (36, 136), juce::Colour (0xff11151f)) << "the message row has no background";
    f.processor->midiLearnManager.cancelLearn();
}

TEST (MidiConfigDialog, ClearAllAsksFirst)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    DialogFixture f;
    f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC);
    f.open();
    f.dialog->addToDesktop (0); // the question is shown over it
    f.dialog->setVisible (true);

    // Clicks the button and runs the loop until an alert window is the front modal component; null
    // if none appears in time. While nothing is modal the cast of a null pointer gives null, and
    // the waiting goes on.
    auto ask = [&]() -> juce::AlertWindow* {
        dynamic_cast<juce::TextButton&> (Access::clearAll (*f.dialog)).onClick();
        juce::AlertWindow* alert = nullptr;
        pumpUntil ([&] {
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            alert = dynamic_cast<juce::AlertWindow*> (modal);
            return alert != nullptr;
        });
        return alert;
    };

    auto* alert = ask();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), utf8 ("清除全部 MIDI 映射"));
    EXPECT_EQ (alert->getNumButtons(), 2);
    alert->triggerButtonClick (utf8 ("取消"));
    // The answer is handled through the message loop. Without this wait the count below would be
    // checked before a wrong removal could happen, and the next ask() could find the old window.
    pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_EQ (f.mapper->mappingCount(), 1);

    alert = ask();
    ASSERT_NE (alert, nullptr);
    alert->triggerButtonClick (utf8 ("全部清除"));
    ASSERT_TRUE (pumpUntil ([&] { return f.mapper->mappingCount() == 0; }));
    // One row was there before as well, so the number of texts decides: a mapping row has six, the
    // message row one.
    ASSERT_TRUE (pumpUntil ([&] { return f.rowCount() == 1 && rowTexts (f.row (0)).size() == 1; })) << "the message row";
}
