#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The server's terms prompt: a veil over the whole editor with a 500 x 400 panel holding the
// terms in a read-only box and two buttons. Its one output is onResult (true = agreed). Only
// the buttons answer; there is no keyboard answer. Created hidden; the editor sets its bounds
// to the whole window before show. Message thread only.
class LicenseDialog : public juce::Component
{
public:
    static constexpr int panelWidth = 500;
    static constexpr int panelHeight = 400;

    LicenseDialog();
    ~LicenseDialog() override;

    std::function<void (bool accepted)> onResult;

    // Shows the terms and takes every click until a button answers. While shown, only
    // replaces the text.
    void show (const juce::String& terms);
    // Between show and an answer (or hideWithoutAnswer).
    bool isShowing() const noexcept { return shown; }
    // Hides without calling onResult: the question went away without the user (the run
    // thread stopped waiting).
    void hideWithoutAnswer();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void answer (bool accepted);
    void hide();
    juce::Point<int> panelOrigin() const;

    bool shown = false;
    juce::Label title;
    juce::TextEditor text;
    juce::TextButton accept;
    juce::TextButton refuse;

    friend struct LicenseDialogTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LicenseDialog)
};
