// The standalone program's own application: input default, Chinese texts of the framework's window.
#include <gtest/gtest.h>

#include "StandaloneTranslations.h"
#include "TrosilStandaloneApp.h"
#include "WrapperTextWatcher.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace juce
{
// Declared by hand to link against JUCE's own definition, so the signature must stay identical to
// it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Runs JUCE's message queue on the calling thread until done() holds, since no message loop runs
// during a test and asynchronous callbacks would otherwise never arrive. The condition is tested
// before the first message, so one that already holds returns true at once. A condition that is
// always false turns this into pumping for a fixed time.
template <typename Done>
bool pumpUntil (Done done, std::chrono::milliseconds limit = std::chrono::seconds (5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Sleeps only when the queue is empty, so a backlog is worked off without pauses.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Every literal the framework passes through TRANS in one of its source files.
std::set<std::string> translatedLiterals (const juce::String& moduleRelativePath)
{
    const juce::File file = juce::File (TROSIL_JUCE_MODULES_DIR).getChildFile (moduleRelativePath);
    // Not fatal: an unreadable file yields an empty set, which the caller's minimum count then
    // reports as well.
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    const std::string source = file.loadFileAsString().toStdString();
    // Captures what stands between the quotes, with escapes left as written in the source. A TRANS
    // call on a variable, or on several adjacent literals, does not match.
    const std::regex trans (R"re(TRANS\s*\(\s*"((?:[^"\\]|\\.)*)"\s*\))re");
    std::set<std::string> found;
    for (std::sregex_iterator it (source.begin(), source.end(), trans), end; it != end; ++it)
        found.insert ((*it)[1].str());
    return found;
}

// One character from the CJK Unified Ideographs block is enough. LocalisedStrings returns the text
// unchanged when it has no entry, so a missing translation stays English and gives false.
bool hasChinese (const juce::String& s)
{
    for (auto c : s)
        if (c >= 0x4e00 && c <= 0x9fff)
            return true;
    return false;
}

// Depth-first search that tests the root before its children and returns the first match, or
// nullptr. The component stays owned by its tree, so the pointer is good only while that tree
// lives.
template <class T>
T* findComponent (juce::Component& root, const std::function<bool (T&)>& match)
{
    if (auto* t = dynamic_cast<T*> (&root); t != nullptr && match (*t))
        return t;
    for (auto* child : root.getChildren())
        if (auto* found = findComponent<T> (*child, match))
            return found;
    return nullptr;
}

// Compares the whole text exactly. A nullptr is a useful answer too: the tests use it to show that
// the English caption is gone.
juce::TextButton* buttonWithText (juce::Component& root, const juce::String& text)
{
    return findComponent<juce::TextButton> (root, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

juce::Label* labelWithText (juce::Component& root, const juce::String& text)
{
    return findComponent<juce::Label> (root, [&] (juce::Label& l) { return l.getText() == text; });
}

juce::String tr (const char* utf8) { return juce::String::fromUTF8 (utf8); }

struct StandaloneWindowTest : ::testing::Test
{
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (xvfb-run)";
        // No sound card here; a JACK client must not start a server of its own.
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
    }
    // Also runs after SetUp has skipped the test, when window is still null. The order matters:
    // dialog first, then the window it listens to, then the translations.
    void TearDown() override
    {
        // The settings dialog, if one was opened, goes with its modal state; it is deleted
        // asynchronously and still listens to the window's device manager until then.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                   std::chrono::seconds (5));
        // No modal component left does not mean every deletion has run, so the queue gets a little
        // more time before the window goes.
        pumpUntil ([] { return false; }, std::chrono::milliseconds (50));
        window = nullptr;
        pumpUntil ([] { return false; }, std::chrono::milliseconds (100));
        // The current mappings are global to the process; clearing them keeps the Chinese texts
        // out of later tests.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    // Declared before the window, which is given a pointer to it, so the settings are destroyed
    // last.
    juce::PropertySet settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

TEST (StandaloneTranslations, EveryTextTheWrapperAndItsDialogsLookUpHasChinese)
{
    // A local table, looked up directly, so this test needs neither a window nor the global
    // mappings. The false makes keys case-sensitive.
    const juce::LocalisedStrings strings (StandaloneTranslations::mappingText(), false);
    EXPECT_EQ (strings.getLanguageName(), "Chinese (Simplified)");

    const char* sources[] = { "juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h",
                              "juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.cpp" };
    int checked = 0;
    for (const char* source : sources)
    {
        const auto literals = translatedLiterals (source);
        // Guards against passing on nothing: if the framework's files changed so that the pattern
        // no longer matched, the loop below would check no text at all.
        EXPECT_GT (literals.size(), 5u) << source;
        for (const auto& english : literals)
        {
            const juce::String text = juce::String::fromUTF8 (english.c_str());
            EXPECT_TRUE (hasChinese (strings.translate (text))) << source << ": \"" << english << "\"";
            ++checked;
        }
    }
    EXPECT_GT (checked, 30);

    // Listed by hand, because the scan above reads just two source files.
    for (const char* english : { "Cut", "Copy", "Paste", "Delete", "Select All", "Undo", "Redo", "OK", "Cancel" })
        EXPECT_TRUE (hasChinese (strings.translate (english))) << english;
    for (const auto& english : StandaloneTranslations::untranslatedTexts())
        EXPECT_TRUE (hasChinese (strings.translate (english))) << english;
}

TEST (StandaloneInputDefault, OffOnAFirstRunAndASavedChoiceHolds)
{
    struct Case
    {
        const char* saved; // nullptr: no choice saved yet
        bool muted;
    } cases[] = { { nullptr, false }, { "1", true }, { "0", false } };
    for (const auto& c : cases)
    {
        juce::PropertySet settings;
        if (c.saved != nullptr)
            settings.setValue (TrosilStandaloneApp::muteInputKey, c.saved);
        TrosilStandaloneApp::applyInputDefault (settings);
        EXPECT_TRUE (settings.containsKey (TrosilStandaloneApp::muteInputKey));
        // The fallback is true, the opposite of the first-run default, so a key that was never
        // written would read as muted and fail the first case.
        EXPECT_EQ (settings.getBoolValue (TrosilStandaloneApp::muteInputKey, true), c.muted)
            << "saved " << (c.saved ? c.saved : "nothing");
    }
}

TEST_F (StandaloneWindowTest, AFreshWindowHearsItsInputAndSpeaksChinese)
{
    window = TrosilStandaloneApp::createWindow ("Trosil", &settings);
    ASSERT_NE (window, nullptr);
    auto& holder = *window->pluginHolder;
    EXPECT_FALSE ((bool) holder.getMuteInputValue().getValue());
    // The audio callback's flag follows the value through an asynchronous listener.
    EXPECT_TRUE (pumpUntil ([&] { return ! holder.muteInput.load(); })) << "the audio callback would pass silence on";

    EXPECT_NE (buttonWithText (*window, tr ("选项")), nullptr);
    EXPECT_EQ (buttonWithText (*window, "Options"), nullptr);
    // TRANS reads the process-wide mappings, so these two cover menu texts without opening the
    // menu.
    EXPECT_EQ (TRANS ("Audio/MIDI Settings..."), tr ("音频/MIDI 设置..."));
    EXPECT_EQ (TRANS ("Reset to default state"), tr ("恢复默认状态"));

    // Muted by the player's own choice: the banner says so in Chinese.
    holder.getMuteInputValue() = true;
    EXPECT_TRUE (pumpUntil ([&] { return holder.muteInput.load(); }));
    auto* banner = labelWithText (*window, tr ("为避免回授啸叫，音频输入已静音"));
    ASSERT_NE (banner, nullptr);
    // isVisible reports only a component's own flag, so the label's parent is checked as well.
    EXPECT_TRUE (banner->isVisible() && banner->getParentComponent()->isVisible());
    EXPECT_NE (buttonWithText (*window, tr ("设置...")), nullptr);
    EXPECT_EQ (labelWithText (*window, "Audio input is muted to avoid feedback loop"), nullptr);
}

TEST_F (StandaloneWindowTest, ASavedMuteHoldsAndTheSettingsWindowIsTranslatedWhenItOpens)
{
    // Stored before the window is created, as a choice from an earlier run would be.
    settings.setValue (TrosilStandaloneApp::muteInputKey, true);
    window = TrosilStandaloneApp::createWindow ("Trosil", &settings);
    ASSERT_NE (window, nullptr);
    window->setVisible (true);
    // A fixed wait rather than a condition: the flag has to be still set after pending messages
    // have had their chance to change it.
    pumpUntil ([] { return false; }, std::chrono::milliseconds (50));
    EXPECT_TRUE (window->pluginHolder->muteInput.load());

    WrapperTextWatcher watcher;
    window->pluginHolder->showAudioSettingsDialog();
    juce::DialogWindow* dialog = nullptr;
    // The dialog is a desktop window of its own, not a child of the main window, so it is searched
    // for among the desktop's components.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
        dialog = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), tr ("音频/MIDI 设置"));

    // Called directly instead of waiting for the watcher to act by itself; the texts inside the
    // dialog are read right after.
    watcher.check();
    // Accepts any toggle and so takes the first one found; the caption check below confirms it is
    // the mute switch.
    auto* mute = findComponent<juce::ToggleButton> (*dialog, [] (juce::ToggleButton&) { return true; });
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (mute->getButtonText(), tr ("静音音频输入"));
    EXPECT_TRUE (mute->getToggleState()) << "the toggle still shows the saved choice";
    EXPECT_NE (labelWithText (*dialog, tr ("回授保护：")), nullptr);
    EXPECT_NE (labelWithText (*dialog, tr ("音频设备类型：")), nullptr);

    // The toggle still works: unticking it unmutes the input.
    mute->triggerClick();
    // triggerClick only posts the click, so nothing changes until messages are pumped. The result
    // is ignored because the next line reports a timeout.
    pumpUntil ([&] { return ! window->pluginHolder->muteInput.load(); });
    EXPECT_FALSE (window->pluginHolder->muteInput.load());
}
