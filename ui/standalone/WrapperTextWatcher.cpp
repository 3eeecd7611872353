/*
 * Walks component trees for labels and buttons that still show a listed English text and replaces
 * it with its translation. The timer runs check, which compares the desktop's windows and their
 * contents with seen and calls translateTree for new or changed ones.
 */
#include "WrapperTextWatcher.h"

#include "StandaloneTranslations.h"

namespace
{
// Changes text in place and returns true only if it did. Translated text is no longer in the list,
// so a second walk over a tree changes nothing.
bool translate (juce::String& text)
{
    if (! StandaloneTranslations::untranslatedTexts().contains (text))
        return false;
    const juce::String translated = juce::translate (text);
    if (translated == text)
        return false;
    text = translated;
    return true;
}

juce::Component* contentOf (juce::Component& window)
{
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
        return resizable->getContentComponent();
    return nullptr;
}
} // namespace

WrapperTextWatcher::WrapperTextWatcher()
{
    startTimer (250);
}

WrapperTextWatcher::~WrapperTextWatcher()
{
    stopTimer();
}

int WrapperTextWatcher::translateTree (juce::Component& root)
{
    int changed = 0;
    if (auto* label = dynamic_cast<juce::Label*> (&root))
    {
        auto text = label->getText();
        if (translate (text))
        {
            label->setText (text, juce::dontSendNotification);
            ++changed;
        }
    }
    else if (auto* button = dynamic_cast<juce::Button*> (&root))
    {
        auto text = button->getButtonText();
        if (translate (text))
        {
            button->setButtonText (text);
            ++changed;
        }
    }
    for (auto* child : root.getChildren())
        changed += translateTree (*child);
    return changed;
}

void WrapperTextWatcher::check()
{
    // The SafePointer turns null once its window is deleted; dropping such entries keeps the list
    // from growing.
    seen.erase (std::remove_if (seen.begin(), seen.end(), [] (const Seen& s) { return s.window == nullptr; }), seen.end());

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr)
            continue;
        auto* content = contentOf (*window);
        auto it = std::find_if (seen.begin(), seen.end(), [window] (const Seen& s) { return s.window == window; });
        // The content is compared by address only and never dereferenced, as the remembered one
        // may have been deleted.
        if (it != seen.end() && it->content == content)
            continue;
        translateTree (*window);
        if (it == seen.end())
            seen.push_back ({ window, content });
        else
            it->content = content;
    }
}
