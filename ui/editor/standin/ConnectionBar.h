/*
 * Turns the connect button into either a Disconnect command or an onConnect call, depending on the
 * status last given to setStatus(). The bar does not connect by itself: it checks the name,
 * remembers the server and hands the address to its owner. Name edits go to the processor first
 * and then to onUserNameChanged.
 */
#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

#include <functional>

struct ConnectionBarTestAccess;

namespace editorstandin
{
// Stand-in for the connection bar: its fields, its connect button's action and the state the
// editor feeds it.
class ConnectionBar : public StandInPanel
{
public:
    explicit ConnectionBar (CorvaneJuceProcessor& p)
        : StandInPanel (juce::String::fromUTF8 ("连接栏（占位）")), processor (p)
    {
        // The fields are filled without a notification and before onTextChange is set, so loading
        // the stored name does not count as an edit.
        serverField.setText (p.lastServer, juce::dontSendNotification);
        userField.setText (p.getLastUsername(), juce::dontSendNotification);
        userField.onTextChange = [this] {
            processor.setLastUsername (getUserName());
            if (onUserNameChanged)
                onUserNameChanged (getUserName());
        };
        connectButton.onClick = [this] { connectOrDisconnect(); };
        for (auto* c : std::initializer_list<juce::Component*> { &serverField, &userField, &passwordField, &connectButton })
            addAndMakeVisible (c);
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
        const auto u8 = [] (const char* t) { return juce::String::fromUTF8 (t); };
        status = s;
        listening = isListening;
        // Tested before the status, because the editor passes -3 along with it.
        if (isListening)
            statusLine = u8 ("旁观中") + (roomText.isNotEmpty() ? u8 (" · ") + roomText : juce::String());
        else if (s == -2 || s == -1)
            statusLine = processor.statusText.isNotEmpty() ? processor.statusText : u8 (s == -2 ? "认证失败" : "连接失败");
        else if (s == 0)
        {
            // A count of 0 is left out; 3 gives "已连接 · 3 人".
            statusLine = u8 ("已连接") + (users > 0 ? u8 (" · ") + juce::String (users) + u8 (" 人") : juce::String());
            // Dropped on success, so an old refusal is not shown as the reason for a later
            // failure.
            processor.statusText = {};
        }
        else
            statusLine = u8 (s == 1 ? "连接中..." : "未连接");
        repaint();
    }
    // The status line is composed in setStatus(), so a new room text appears there with the next
    // call.
    void setRoomText (const juce::String& text) { roomText = text; repaint(); }
    void setHostSyncState (int state) { syncStateShown = state; repaint(); }
    void setStripsOverflow (bool overflow) { stripsOverflow = overflow; }

    juce::String getUserName() const { return userField.getText().trim(); }
    juce::String getPassword() const { return passwordField.getText(); }
    // A name made of spaces counts as missing, since getUserName() trims it. connectOrDisconnect()
    // and the editor's joinRoom() both stop on false.
    bool showUserNameRequired() { return getUserName().isNotEmpty(); }

    void connectOrDisconnect()
    {
        // The cast checks for 0 and 1 in one comparison: -1 becomes 4294967295 and fails. A click
        // therefore also cancels an attempt in progress, while during listening it joins.
        if ((uint32_t) status <= 1u && ! listening)
        {
            processor.commandQueue.push (Command (Command::Disconnect {}));
            return;
        }
        if (! showUserNameRequired())
            return;
        juce::String server = serverField.getText().trim();
        if (server.isEmpty())
            server = processor.lastServer;
        // Stored before the callback, so the handler already sees the new value; an empty field
        // has just been replaced by the previous server.
        processor.lastServer = server;
        if (onConnect)
            onConnect (server);
    }

    int getStatus() const noexcept { return status; }
    bool isListening() const noexcept { return listening; }
    const juce::String& getStatusLine() const noexcept { return statusLine; }
    int getHostSyncState() const noexcept { return syncStateShown; }
    bool getStripsOverflow() const noexcept { return stripsOverflow; }

    void resized() override
    {
        // Centres the 32-high controls: a bar 60 high gives y = 14.
        const int y = (getHeight() - 32) / 2;
        serverField.setBounds (156, y, 168, 32);
        userField.setBounds (332, y, 130, 32);
        connectButton.setBounds (510, y, 76, 32);
    }

private:
    friend struct ::ConnectionBarTestAccess;

    CorvaneJuceProcessor& processor;
    juce::TextEditor serverField, userField, passwordField;
    juce::TextButton connectButton { juce::String::fromUTF8 ("连接") };
    // With -1, a click before the first setStatus() connects rather than disconnects.
    int status = -1, syncStateShown = 0;
    bool listening = false, stripsOverflow = false;
    juce::String statusLine, roomText;
};
} // namespace editorstandin

using ConnectionBar = editorstandin::ConnectionBar;
