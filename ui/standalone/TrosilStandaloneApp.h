#pragma once

#include "WrapperTextWatcher.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace juce
{
class StandaloneFilterWindow;
}

// The standalone program: the framework's plug-in window around the processor and its
// editor, set up for a jam rather than for a generic effect.
// - The audio input is live on a first run. The framework mutes it until the player unticks
//   "Mute audio input", so a player who connected would send silence; the toggle stays in the
//   settings window, and a choice the player saved holds (headphones keep the feedback away).
// - The window's own texts are Chinese (StandaloneTranslations, WrapperTextWatcher).
// The settings file is the framework's: "~/.config/Trosil.settings" on Linux.
class TrosilStandaloneApp : public juce::JUCEApplication
{
public:
    TrosilStandaloneApp();
    ~TrosilStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    // The settings key the framework keeps the input mute in, and our first-run value for it.
    static constexpr const char* muteInputKey = "shouldMuteInput";
    // Sets the input mute to off when the settings hold no choice yet; a saved one is kept.
    static void applyInputDefault (juce::PropertySet& settings);

    // The framework's window with the processor and its editor, reading and writing settings
    // (not owned, may be null). Installs the translations and the input default first.
    static std::unique_ptr<juce::StandaloneFilterWindow> createWindow (const juce::String& title, juce::PropertySet* settings);

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<WrapperTextWatcher> textWatcher;
};
