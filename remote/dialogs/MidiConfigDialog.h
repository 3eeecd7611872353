#pragma once

#include "CorvaneLookAndFeel.h"
#include "MidiMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

class MidiLearnManager;
class MidiMapper;

// The MIDI mapping panel: the mapper's mappings with their control, channel and range; learn
// for a parameter without one, re-learn or remove single ones, clear them all; the input and
// output devices; the mapping count, activity, device errors and the learn prompt. Made for
// 440 x 440 (the tools menu shows it in a call-out box). Message thread only.
class MidiConfigDialog : public juce::Component, private juce::Timer
{
public:
    // learnManager may be null: learning is then unavailable.
    MidiConfigDialog (MidiMapper& mapper, MidiLearnManager* learnManager);
    ~MidiConfigDialog() override;

    // Shows the mapper's current mappings (rebuilds the rows only when they changed).
    void refresh();
    void rebuildTableRows();
    // Lists the devices (once, when the dialog is built), selecting the open ones.
    void fillDeviceCombos();

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override; // every 500 ms: refresh and status line

    // "远程通道 1 音量" for "remoteVol_0", and so on; unknown identifiers as they are.
    static juce::String parameterDisplayName (const juce::String& paramId);
    // "0-2 音量", "±1 声像", "开关" or "0-1".
    static juce::String rangeText (const juce::String& paramId);
    // The 85 parameters in the order the new-learn menu offers them.
    static juce::StringArray learnableParameterIds();

    // The new-learn menu: one item (ids 1, 2, ...) for each parameter without a mapping, their
    // identifiers in itemIds; a disabled "全部参数已映射" when none is left.
    juce::PopupMenu buildNewLearnMenu (juce::StringArray& itemIds) const;
    // Arms a learn for paramId that adds its mapping (and refreshes the dialog if still there).
    void learnParameter (const juce::String& paramId);

    class RowComponent;

private:
    void showNewLearnMenu();
    void confirmClearAll();
    void deviceChosen (bool input);
    void updateStatusLine();

    MidiMapper& mapper;
    MidiLearnManager* learnManager;
    // Its own, so that it looks the same wherever it is shown (a call-out box on the desktop
    // inherits nothing from the editor).
    CorvaneLookAndFeel lookAndFeel;
    juce::Label titleLabel;
    juce::TextButton clearAllButton;
    juce::TextButton newLearnButton;
    juce::Label inputLabel;
    juce::ComboBox inputCombo;
    juce::Label outputLabel;
    juce::ComboBox outputCombo;
    juce::Label statusLabel;
    std::vector<MidiMapping> shownMappings;
    juce::Viewport viewport;
    juce::Component rowContainer;
    std::vector<std::unique_ptr<RowComponent>> rows;

    // The identifiers behind the combo items as listed when they were filled: a choice opens
    // exactly the device the user saw, even if the list has changed since.
    std::map<int, juce::String> inputIds, outputIds;

    friend struct MidiConfigDialogTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiConfigDialog)
};
