#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Puts the current translations on the few texts the framework's standalone window sets
// without its translation lookup: the "Options" button, the muted-input banner and the two
// feedback-loop controls of its settings window. Those are plain labels and buttons built by
// the wrapper, so they are found by their English text.
//
// The settings window and a rebuilt window content (after "Reset to default state") appear
// later, so a 250 ms timer looks at the top-level windows and translates each new one once.
// Message thread only.
class WrapperTextWatcher : private juce::Timer
{
public:
    WrapperTextWatcher();
    ~WrapperTextWatcher() override;

    // Translates every label and button below root whose text is one of
    // StandaloneTranslations::untranslatedTexts(). Returns how many it changed.
    static int translateTree (juce::Component& root);

    // One look at the top-level windows (what the timer does).
    void check();

private:
    void timerCallback() override { check(); }

    struct Seen
    {
        juce::Component::SafePointer<juce::Component> window;
        juce::Component* content = nullptr;
    };
    std::vector<Seen> seen;
};
