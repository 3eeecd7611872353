#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class OscServer;

// The small panel in which the user switches OSC remote control on and off and sets the
// receive port, the target IP address and the target port (220 x 310). Applies the settings
// to the running server and keeps them in the processor's saved OSC settings. Message thread.
class OscConfigDialog : public juce::Component
{
public:
    explicit OscConfigDialog (OscServer& server);
    ~OscConfigDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Validates the three fields and restarts the server with them.
    void apply();
    // The server's last error when it has one, else nothing.
    void updateStatus();

    juce::ToggleButton& getToggle() { return toggle; }
    juce::TextEditor& getReceivePortEditor() { return receivePortEditor; }
    juce::TextEditor& getTargetIpEditor() { return targetIpEditor; }
    juce::TextEditor& getTargetPortEditor() { return targetPortEditor; }
    juce::Label& getStatusLabel() { return statusLabel; }

private:
    void toggleClicked();
    void refuse (const juce::String& status);
    // The saved settings changed: hosts mark the project as modified.
    void tellHostStateChanged();

    OscServer& server;
    juce::ToggleButton toggle;
    juce::Label receivePortLabel;
    juce::TextEditor receivePortEditor;
    juce::Label targetIpLabel;
    juce::TextEditor targetIpEditor;
    juce::Label targetPortLabel;
    juce::TextEditor targetPortEditor;
    juce::Label infoLabel;
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscConfigDialog)
};
