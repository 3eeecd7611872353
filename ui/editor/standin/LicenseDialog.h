#pragma once

#include "StandInPanel.h"

#include <functional>

namespace editorstandin
{
// Stand-in for the terms prompt: shown or not, its text, and the two answers.
class LicenseDialog : public StandInPanel
{
public:
    LicenseDialog() : StandInPanel (juce::String::fromUTF8 ("服务器许可协议（占位）"), Palette::dim)
    {
        setVisible (false);
        setInterceptsMouseClicks (false, false);
    }

    std::function<void (bool)> onResult;

    void show (const juce::String& newText)
    {
        shown = true;
        text = newText;
        setVisible (true);
        setInterceptsMouseClicks (true, true);
        toFront (false);
    }
    bool isShowing() const { return shown; }
    // Hides the prompt without answering it.
    void dismiss()
    {
        shown = false;
        setVisible (false);
        setInterceptsMouseClicks (false, false);
    }
    void accept() { answer (true); }
    void refuse() { answer (false); }

    juce::String text;

private:
    void answer (bool accepted)
    {
        if (onResult)
            onResult (accepted);
        dismiss();
    }

    bool shown = false;
};
} // namespace editorstandin

using LicenseDialog = editorstandin::LicenseDialog;
