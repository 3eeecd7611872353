#pragma once

#include <juce_core/juce_core.h>

// Chinese for the framework's own texts in the standalone program: its window, the Options
// menu, the audio and MIDI settings, its message boxes and file choosers, the text fields'
// menu. Most of them go through the framework's translation lookup (TRANS); the few it sets
// without it are listed by untranslatedTexts() and replaced by WrapperTextWatcher.
class StandaloneTranslations
{
public:
    // Makes the mappings the process-wide current ones. The standalone program only: a plug-in
    // must not change its host's translations.
    static void install();

    // The mapping file's text ("english" = "中文" lines).
    static juce::String mappingText();

    // The wrapper's texts that never pass through TRANS (JUCE 7.0.5).
    static const juce::StringArray& untranslatedTexts();
};
