/*
 * Shows the mapper's MIDI mappings as a scrolling list, with buttons to learn, relearn or remove
 * one or clear them all, and combo boxes to choose the input and output device. The mapper holds
 * the real data; the dialog keeps shownMappings, a copy of what the rows display, and rebuilds the
 * rows when refresh finds a difference. A 500 ms timer calls refresh and updates the status line,
 * so changes made elsewhere appear too. Learning, the menu and the clear prompt finish
 * asynchronously, so their callbacks check that the dialog still exists before touching it.
 */
#include "MidiConfigDialog.h"

#include "MidiLearnManager.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "UiFont.h"

namespace
{
const juce::Colour kRowColours[] { Palette::surface, Palette::window };

constexpr int kRowHeight = 24;

juce::String utf8 (const char* text)
{
    // juce::String's plain const char* constructor expects ASCII, so the Chinese literals must be
    // marked as UTF-8.
    return juce::String (juce::CharPointer_UTF8 (text));
}

void styleButton (juce::TextButton& button, juce::Colour face, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, face);
    button.setColour (juce::TextButton::buttonOnColourId, face);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}

void styleCombo (juce::ComboBox& combo)
{
    combo.setColour (juce::ComboBox::backgroundColourId, Palette::input);
    combo.setColour (juce::ComboBox::textColourId, Palette::text);
    combo.setColour (juce::ComboBox::outlineColourId, Palette::border);
}

void styleLabel (juce::Label& label, const juce::Font& font, juce::Colour colour,
                 juce::Justification justification = juce::Justification::centredLeft)
{
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setInterceptsMouseClicks (false, false);
}
} // namespace

// One mapping's row, or the one message row of an empty list.
class MidiConfigDialog::RowComponent : public juce::Component
{
public:
    explicit RowComponent (juce::Colour rowColour) : background (rowColour) {}

    void paint (juce::Graphics& g) override { g.fillAll (background); }

    void resized() override
    {
        auto area = getLocalBounds();
        // The message uses nameLabel over the full width; the other children are not added to such
        // a row.
        if (messageOnly)
        {
            nameLabel.setBounds (area);
            return;
        }
        // The columns add up to 380 pixels. In a narrower row the rightmost ones, the buttons,
        // shrink first, since removeFromLeft takes no more than is left.
        nameLabel.setBounds (area.removeFromLeft (160));
        numberLabel.setBounds (area.removeFromLeft (40));
        channelLabel.setBounds (area.removeFromLeft (35));
        rangeLabel.setBounds (area.removeFromLeft (70));
        learnButton.setBounds (area.removeFromLeft (45));
        removeButton.setBounds (area.removeFromLeft (30));
    }

    juce::Colour background;
    bool messageOnly = false;
    juce::Label nameLabel, numberLabel, channelLabel, rangeLabel;
    juce::TextButton learnButton { "L" }, removeButton { "X" };
};

MidiConfigDialog::MidiConfigDialog (MidiMapper& m, MidiLearnManager* learn) : mapper (m), learnManager (learn)
{
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText (utf8 ("MIDI 映射管理"), juce::dontSendNotification);
    styleLabel (titleLabel, uiFont (15.0f, true), Palette::textBright);
    addAndMakeVisible (titleLabel);

    newLearnButton.setButtonText (utf8 ("新建学习..."));
    styleButton (newLearnButton, Palette::surface, Palette::green);
    newLearnButton.setTooltip (utf8 ("选择参数并开始 MIDI 学习"));
    newLearnButton.onClick = [this] { showNewLearnMenu(); };
    addAndMakeVisible (newLearnButton);

    clearAllButton.setButtonText (utf8 ("全部清除"));
    styleButton (clearAllButton, Palette::surface, Palette::red);
    clearAllButton.onClick = [this] { confirmClearAll(); };
    addAndMakeVisible (clearAllButton);

    inputLabel.setText (utf8 ("MIDI 输入设备"), juce::dontSendNotification);
    styleLabel (inputLabel, uiFont (11.0f), Palette::text);
    addAndMakeVisible (inputLabel);
    outputLabel.setText (utf8 ("MIDI 输出设备"), juce::dontSendNotification);
    styleLabel (outputLabel, uiFont (11.0f), Palette::text);
    addAndMakeVisible (outputLabel);

    styleCombo (inputCombo);
    styleCombo (outputCombo);
    inputCombo.onChange = [this] { deviceChosen (true); };
    outputCombo.onChange = [this] { deviceChosen (false); };
    addAndMakeVisible (inputCombo);
    addAndMakeVisible (outputCombo);

    styleLabel (statusLabel, juce::Font (9.0f), Palette::textDim);
    addAndMakeVisible (statusLabel);

    // false leaves ownership with the dialog: the viewport must not delete rowContainer.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    fillDeviceCombos();
    // With no mappings in the mapper, refresh sees two equal empty lists and builds nothing, hence
    // the explicit rebuild below.
    refresh();
    if (shownMappings.empty())
        rebuildTableRows(); // the message row
    updateStatusLine();
    startTimer (500);
}

MidiConfigDialog::~MidiConfigDialog()
{
    stopTimer();
    rowContainer.removeAllChildren();
    rows.clear();
    // JUCE requires that no component still refers to a look-and-feel when that object is
    // destroyed, so the link is cut first.
    setLookAndFeel (nullptr);
}

// ---- Names ----

juce::String MidiConfigDialog::parameterDisplayName (const juce::String& id)
{
    struct Prefix
    {
        const char* prefix;
        const char* before;
        const char* after;
    };
    // Ids count from 0, the display from 1: "remoteVol_3" matches the first prefix, its trailing 3
    // becomes 4, and the text reads "远程通道 4 音量".
    static const Prefix numbered[] = {
        { "remoteVol_", "远程通道 ", " 音量" },  { "remotePan_", "远程通道 ", " 声像" },
        { "remoteMute_", "远程通道 ", " 静音" }, { "remoteSolo_", "远程通道 ", " 独奏" },
        { "localVol_", "本地通道 ", " 音量" },   { "localPan_", "本地通道 ", " 声像" },
        { "localMute_", "本地通道 ", " 静音" },  { "localSolo_", "本地通道 ", " 独奏" },
    };
    for (const auto& p : numbered)
        if (id.startsWith (p.prefix))
            return utf8 (p.before) + juce::String (id.getTrailingIntValue() + 1) + utf8 (p.after);

    static const std::pair<const char*, const char*> fixed[] = {
        { "masterVol", "总控音量" },   { "masterMute", "总控静音" }, { "metroVol", "节拍器音量" },
        { "metroPan", "节拍器声像" }, { "metroMute", "节拍器静音" },
    };
    for (const auto& [name, display] : fixed)
        if (id == name)
            return utf8 (display);
    // An id found in neither table is shown as it stands.
    return id;
}

// Picks label text by a case-sensitive substring of the id: "localPan_2" contains "Pan" and gives
// "±1 声像". No MIDI value is scaled here.
juce::String MidiConfigDialog::rangeText (const juce::String& id)
{
    if (id.contains ("Vol"))
        return utf8 ("0-2 音量");
    if (id.contains ("Pan"))
        return utf8 ("±1 声像");
    if (id.contains ("Mute") || id.contains ("Solo"))
        return utf8 ("开关");
    return "0-1";
}

// Lists the ids in menu order: 5 fixed ones, 4 local channels with 4 controls each (16) and 16
// remote slots with 4 each (64), 85 in all. A new kind of id also needs an entry in
// parameterDisplayName, or the menu shows the raw id.
juce::StringArray MidiConfigDialog::learnableParameterIds()
{
    juce::StringArray ids { "masterVol", "masterMute", "metroVol", "metroPan", "metroMute" };
    for (int i = 0; i < 4; ++i)
        for (const char* prefix : { "localVol_", "localPan_", "localMute_", "localSolo_" })
            ids.add (prefix + juce::String (i));
    for (int s = 0; s < 16; ++s)
        for (const char* prefix : { "remoteVol_", "remotePan_", "remoteMute_", "remoteSolo_" })
            ids.add (prefix + juce::String (s));
    return ids;
}

// ---- The list ----

void MidiConfigDialog::refresh()
{
    auto current = mapper.getMappings();
    // Without this test the timer would rebuild the table twice a second and replace buttons while
    // the user is pressing them.
    if (current == shownMappings)
        return;
    shownMappings = std::move (current);
    rebuildTableRows();
    // New rows have no size yet; resized places them and fits rowContainer to their number.
    resized();
}

// Replaces all rows with ones built from shownMappings. The old rows, their buttons and the
// buttons' onClick functions are deleted here, so no caller may use them afterwards. It sets no
// bounds; resized has to run later for the rows to be visible.
void MidiConfigDialog::rebuildTableRows()
{
    rowContainer.removeAllChildren();
    rows.clear();

    for (size_t i = 0; i < shownMappings.size(); ++i)
    {
        const auto& mapping = shownMappings[i];
        const auto colour = kRowColours[i % 2];
        auto row = std::make_unique<RowComponent> (colour);

        styleLabel (row->nameLabel, juce::Font (12.0f), Palette::text);
        row->nameLabel.setText (parameterDisplayName (mapping.paramId), juce::dontSendNotification);
        styleLabel (row->numberLabel, juce::Font (12.0f), Palette::text, juce::Justification::centred);
        // Note 60 reads "N60"; any other type gets the "CC" prefix, as in "CC7".
        row->numberLabel.setText ((mapping.type == MidiMsgType::Note ? "N" : "CC") + juce::String (mapping.number),
                                  juce::dontSendNotification);
        styleLabel (row->channelLabel, juce::Font (12.0f), Palette::text, juce::Justification::centred);
        row->channelLabel.setText (juce::String (mapping.channel), juce::dontSendNotification);
        styleLabel (row->rangeLabel, juce::Font (10.0f), Palette::textDim, juce::Justification::centred);
        row->rangeLabel.setText (rangeText (mapping.paramId), juce::dontSendNotification);

        styleButton (row->learnButton, colour, Palette::green);
        row->learnButton.setTooltip ("Re-learn MIDI for this parameter");
        // The id is captured by value, because mapping refers into shownMappings, whose contents
        // refresh replaces.
        row->learnButton.onClick = [this, id = mapping.paramId] { learnParameter (id); };
        styleButton (row->removeButton, colour, Palette::red);
        row->removeButton.setTooltip ("Remove mapping");
        row->removeButton.onClick = [this, id = mapping.paramId] {
            // refresh deletes this button, and this function with it: work on copies.
            auto* dialog = this;
            const auto target = id;
            dialog->mapper.removeMapping (target);
            dialog->refresh();
        };

        for (auto* c : std::initializer_list<juce::Component*> { &row->nameLabel, &row->numberLabel, &row->channelLabel,
                                                                &row->rangeLabel, &row->learnButton, &row->removeButton })
            row->addAndMakeVisible (c);
        rows.push_back (std::move (row));
    }

    if (shownMappings.empty())
    {
        auto row = std::make_unique<RowComponent> (juce::Colours::transparentBlack);
        row->messageOnly = true;
        styleLabel (row->nameLabel, uiFont (12.0f), Palette::textDim, juce::Justification::centred);
        row->nameLabel.setText (utf8 ("暂无 MIDI 映射（可在推子/按钮上右键学习）"), juce::dontSendNotification);
        row->addAndMakeVisible (row->nameLabel);
        rows.push_back (std::move (row));
    }

    for (auto& row : rows)
        rowContainer.addAndMakeVisible (*row);
}

// ---- Devices ----

void MidiConfigDialog::fillDeviceCombos()
{
    // Item id 1 means no device and JUCE reserves 0 for no selection, so device i gets i + 2.
    // Nameless devices are skipped but still use up an index: with "A", "" and "B" the item ids
    // are 2 and 4. The map leads from these to the device identifiers.
    auto fill = [] (juce::ComboBox& combo, std::map<int, juce::String>& ids, const juce::Array<juce::MidiDeviceInfo>& devices,
                    const juce::String& openId) {
        // Filling must not notify, here or at setSelectedId: onChange would run deviceChosen and
        // open or close a device without the user's choice.
        combo.clear (juce::dontSendNotification);
        ids.clear();
        combo.addItem (utf8 ("无"), 1);
        int selected = 1;
        for (int i = 0; i < devices.size(); ++i)
        {
            const auto& d = devices.getReference (i);
            if (d.name.isEmpty())
                continue;
            combo.addItem (d.name, i + 2);
            ids[i + 2] = d.identifier;
            if (d.identifier == openId)
                selected = i + 2; // the last one, should several match
        }
        combo.setSelectedId (selected, juce::dontSendNotification);
    };
    fill (inputCombo, inputIds, mapper.availableInputDevices(), mapper.getInputDeviceId());
    fill (outputCombo, outputIds, mapper.availableOutputDevices(), mapper.getOutputDeviceId());
}

// Item 1 closes the device; other ids are looked up in the map made by fillDeviceCombos, and one
// missing there, such as 0 for no selection, changes nothing.
void MidiConfigDialog::deviceChosen (bool input)
{
    auto& combo = input ? inputCombo : outputCombo;
    const auto& ids = input ? inputIds : outputIds;
    const int id = combo.getSelectedId();
    if (id == 1)
    {
        if (input)
            mapper.closeInputDevice();
        else
            mapper.closeOutputDevice();
        return;
    }
    const auto it = ids.find (id);
    if (it == ids.end())
        return;
    // By the identifier seen when the list was filled; a device that has gone since shows
    // as a device error.
    if (input)
        mapper.openInputDevice (it->second);
    else
        mapper.openOutputDevice (it->second);
    updateStatusLine();
}

// ---- Learning and clearing ----

juce::PopupMenu MidiConfigDialog::buildNewLearnMenu (juce::StringArray& itemIds) const
{
    // The menu and itemIds are filled in step, so an item id is the 1-based position in itemIds.
    // With only masterVol mapped, masterMute comes first with item id 1, and a result of 1 leads
    // back to itemIds[0].
    juce::PopupMenu menu;
    itemIds.clear();
    for (const auto& id : learnableParameterIds())
    {
        if (mapper.hasMapping (id))
            continue;
        itemIds.add (id);
        menu.addItem (itemIds.size(), parameterDisplayName (id));
    }
    // This disabled entry explains an otherwise empty menu; its id -1 lies outside the range
    // showNewLearnMenu accepts.
    if (itemIds.isEmpty())
        menu.addItem (-1, utf8 ("全部参数已映射"), false);
    return menu;
}

void MidiConfigDialog::showNewLearnMenu()
{
    // showMenuAsync returns before the user chooses, so the callback shares ownership of the ids.
    // The result is then read against the list this menu was built from, even if mappings have
    // changed meanwhile.
    auto ids = std::make_shared<juce::StringArray>();
    auto menu = buildNewLearnMenu (*ids);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&newLearnButton),
                        [safe = juce::Component::SafePointer<MidiConfigDialog> (this), ids] (int result) {
                            // Dismissing the menu gives 0. The SafePointer turns null if the
                            // dialog is deleted while the menu is open.
                            if (safe != nullptr && result >= 1 && result <= ids->size())
                                safe->learnParameter ((*ids)[result - 1]);
                        });
}

// Serves both the new-learn menu and a row's "L" button, so paramId may already have a mapping.
// Without a learn manager nothing happens.
void MidiConfigDialog::learnParameter (const juce::String& paramId)
{
    if (learnManager == nullptr)
        return;
    // The learn may complete after this dialog, or even the mapper, is gone.
    learnManager->startLearn (paramId, mapper.makeLearnCallback (paramId, [safe = juce::Component::SafePointer<MidiConfigDialog> (this)] {
                                  if (safe != nullptr)
                                      safe->refresh();
                              }));
    updateStatusLine();
}

void MidiConfigDialog::confirmClearAll()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (utf8 ("清除全部 MIDI 映射"))
                             .withMessage (utf8 ("确定要移除所有 MIDI 控制器映射吗？"))
                             .withButton (utf8 ("全部清除"))
                             .withButton (utf8 ("取消"))
                             .withAssociatedComponent (this);
    // The prompt can outlast both the dialog and the mapper. target is a plain reference, so the
    // alive token must be tested before it is used. If only the dialog is gone, the mappings are
    // still cleared.
    juce::AlertWindow::showAsync (options, [alive = mapper.aliveToken(), &target = mapper,
                                            safe = juce::Component::SafePointer<MidiConfigDialog> (this)] (int result) {
        // 1 is the first button added, which confirms; any other result leaves the mappings alone.
        if (result != 1 || alive.expired())
            return;
        target.clearAll();
        if (safe != nullptr)
            safe->refresh();
    });
}

// ---- Status ----

void MidiConfigDialog::timerCallback()
{
    refresh();
    updateStatusLine();
}

// A running learn replaces the whole text. Otherwise the mapping count comes first and the
// mapper's status may add a suffix, as in "3 项映射 | 正在接收 MIDI"; other statuses show the count
// alone.
void MidiConfigDialog::updateStatusLine()
{
    const auto status = mapper.getStatus();
    juce::String text = juce::String (mapper.mappingCount()) + utf8 (" 项映射");
    auto colour = Palette::textDim;
    if (learnManager != nullptr && learnManager->isLearning())
    {
        text = utf8 ("请移动 MIDI 控制器...（") + parameterDisplayName (learnManager->getTargetParamId()) + utf8 ("）");
        colour = Palette::green;
    }
    else if (status == MidiStatus::Receiving)
    {
        text += utf8 (" | 正在接收 MIDI");
    }
    else if (status == MidiStatus::DeviceError)
    {
        text += utf8 (" | 设备错误");
    }
    statusLabel.setColour (juce::Label::textColourId, colour);
    statusLabel.setText (text, juce::dontSendNotification);
}

// ---- Layout ----

void MidiConfigDialog::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
}

// Cuts fixed strips off the top and bottom and gives the rest to the viewport, so the order of the
// cuts sets the order on screen. The margins take 32 pixels and the strips 198: a dialog 470 high
// leaves 240, room for ten rows of 24.
void MidiConfigDialog::resized()
{
    auto area = getLocalBounds().reduced (16);

    auto top = area.removeFromTop (24);
    newLearnButton.setBounds (top.removeFromRight (100));
    top.removeFromRight (8);
    titleLabel.setBounds (top);
    area.removeFromTop (8);

    auto bottom = area.removeFromBottom (30);
    clearAllButton.setBounds (bottom.removeFromRight (80));
    statusLabel.setBounds (area.removeFromBottom (16));
    area.removeFromBottom (4);

    auto devices = area.removeFromBottom (90);
    devices.removeFromTop (8);
    inputLabel.setBounds (devices.removeFromTop (16));
    inputCombo.setBounds (devices.removeFromTop (24));
    devices.removeFromTop (8);
    outputLabel.setBounds (devices.removeFromTop (16));
    outputCombo.setBounds (devices);
    area.removeFromBottom (8);

    area.removeFromTop (18);
    viewport.setBounds (area);

    const int rowCount = (int) rows.size();
    // The 12 pixels stay free at the right, where the vertical scroll bar appears. jmax keeps the
    // width from going negative in a very narrow dialog and the height at one row or more.
    rowContainer.setSize (juce::jmax (0, viewport.getWidth() - 12), juce::jmax (kRowHeight, kRowHeight * rowCount));
    for (int i = 0; i < rowCount; ++i)
        rows[(size_t) i]->setBounds (0, kRowHeight * i, rowContainer.getWidth(), kRowHeight);
}
