#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

#include <functional>

namespace editorstandin
{
// Stand-in for the connection bar: the name and password fields, the room text, status and
// overflow flag the editor sets.
class ConnectionBar : public StandInPanel
{
public:
    explicit ConnectionBar (CorvaneJuceProcessor& p)
        : StandInPanel (juce::String::fromUTF8 ("连接栏（占位）")), processor (p)
    {
        userField.setText (p.getLastUsername(), juce::dontSendNotification);
        addAndMakeVisible (userField);
        addAndMakeVisible (passwordField);
    }

    std::function<void (const juce::String&)> onConnect;
    std::function<void (float)> onScaleChanged;
    std::function<void()> onFitWidth;
    std::function<void (int)> onRoutingModeChanged;
    std::function<void()> onExportDebugLog;
    std::function<void()> onToggleInfoStrip;
    std::function<void()> onToggleWorldMap;
    std::function<void (const juce::String&)> onUserNameChanged;

    void setStatus (int s, int users, bool isListening)
    {
        status = s;
        userCount = users;
        listening = isListening;
        repaint();
    }
    void setRoomText (const juce::String& text) { roomText = text; repaint(); }
    void setHostSyncState (int state) { syncStateShown = state; repaint(); }
    void setStripsOverflow (bool overflow) { stripsOverflow = overflow; }

    juce::String getUserName() const { return userField.getText().trim(); }
    juce::String getPassword() const { return passwordField.getText(); }
    bool showUserNameRequired() { return getUserName().isNotEmpty(); }

    void resized() override
    {
        userField.setBounds (332, (getHeight() - 32) / 2, 130, 32);
        passwordField.setBounds (510, (getHeight() - 32) / 2, 94, 32);
    }

    CorvaneJuceProcessor& processor;
    juce::TextEditor userField, passwordField;
    int status = -1, userCount = 0, syncStateShown = 0;
    bool listening = false, stripsOverflow = false;
    juce::String roomText;
};
} // namespace editorstandin

using ConnectionBar = editorstandin::ConnectionBar;
