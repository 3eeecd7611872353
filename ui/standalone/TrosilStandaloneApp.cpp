#include "TrosilStandaloneApp.h"

#include "FontLayer.h"
#include "StandaloneTranslations.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

TrosilStandaloneApp::TrosilStandaloneApp()
{
    // Where and how the framework's own standalone keeps its settings, so an installation keeps
    // its audio set-up and saved state.
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    appProperties.setStorageParameters (options);
}

TrosilStandaloneApp::~TrosilStandaloneApp() = default;

const juce::String TrosilStandaloneApp::getApplicationName()
{
    return juce::CharPointer_UTF8 (JucePlugin_Name);
}

const juce::String TrosilStandaloneApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

void TrosilStandaloneApp::applyInputDefault (juce::PropertySet& settings)
{
    if (! settings.containsKey (muteInputKey))
        settings.setValue (muteInputKey, false);
}

std::unique_ptr<juce::StandaloneFilterWindow> TrosilStandaloneApp::createWindow (const juce::String& title,
                                                                                 juce::PropertySet* settings)
{
    // Before the window: its menu texts are looked up when shown, but its fonts and the
    // editor's are resolved from the first paint on.
    StandaloneTranslations::install();
    FontLayer::install();
    if (settings != nullptr)
        applyInputDefault (*settings);

    auto window = std::make_unique<juce::StandaloneFilterWindow> (
        title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        settings, false);
    WrapperTextWatcher::translateTree (*window);
    return window;
}

void TrosilStandaloneApp::initialise (const juce::String&)
{
    mainWindow = createWindow (getApplicationName(), appProperties.getUserSettings());
    mainWindow->setVisible (true);
    textWatcher = std::make_unique<WrapperTextWatcher>();
}

void TrosilStandaloneApp::shutdown()
{
    textWatcher = nullptr;
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void TrosilStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        // A modal dialog closes first; ask again once it has gone.
        juce::Timer::callAfterDelay (100, [] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

// The standalone's entry point asks for its application here (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TrosilStandaloneApp();
}
