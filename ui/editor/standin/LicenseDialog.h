/*
 * Shows a block of terms with an accept and a refuse button and passes the choice to onResult as
 * true or false. It starts hidden and lets clicks through; show fills in the text and raises it,
 * while an answer or hideWithoutAnswer returns it to that state. The shown flag, the visibility
 * and the click interception change together.
 */
#pragma once

#include "StandInPanel.h"

#include <functional>

struct LicenseDialogTestAccess;

namespace editorstandin
{
// Stand-in for the terms prompt: shown or not, its text, and the two answers.
class LicenseDialog : public StandInPanel
{
public:
    LicenseDialog() : StandInPanel (juce::String::fromUTF8 ("服务器许可协议（占位）"), Palette::dim)
    {
        accept.onClick = [this] { answer (true); };
        refuse.onClick = [this] { answer (false); };
        addAndMakeVisible (text);
        addAndMakeVisible (accept);
        addAndMakeVisible (refuse);
        setVisible (false);
        setInterceptsMouseClicks (false, false);
    }

    std::function<void (bool)> onResult;

    void show (const juce::String& terms)
    {
        shown = true;
        text.setText (terms, false);
        setVisible (true);
        setInterceptsMouseClicks (true, true);
        toFront (false);
    }
    // Reads the flag and hides Component::isShowing, which would also depend on the parents being
    // visible.
    bool isShowing() const noexcept { return shown; }
    void hideWithoutAnswer()
    {
        shown = false;
        setVisible (false);
        setInterceptsMouseClicks (false, false);
    }

private:
    friend struct ::LicenseDialogTestAccess;

    // Runs onResult while isShowing is still true, then hides. With no callback set the dialog
    // just closes.
    void answer (bool accepted)
    {
        if (onResult)
            onResult (accepted);
        hideWithoutAnswer();
    }

    bool shown = false;
    juce::TextEditor text;
    juce::TextButton accept { juce::String::fromUTF8 ("同意并进入") };
    juce::TextButton refuse { juce::String::fromUTF8 ("拒绝") };
};
} // namespace editorstandin

using LicenseDialog = editorstandin::LicenseDialog;
