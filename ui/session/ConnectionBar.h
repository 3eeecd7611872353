#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

class CorvaneJuceProcessor;
struct Command;

// The top bar of the editor: server, user name and (on demand) password fields, the connect
// button, the tools button with its menu, the logo and title, and a pill with the connection
// state. Connecting and disconnecting become commands for the run thread (or go through
// onConnect, which the editor sets); typing keeps the processor's remembered server and user
// name up to date. The editor feeds it from its timer (setStatus every tick).
//
// Message thread only. It never touches the engine: everything reaches the run thread as a
// command, and a full command queue drops the command.
class ConnectionBar : public juce::Component
{
public:
    // Tools menu item ids (10 to 12 are routing modes no item of this menu carries).
    enum MenuId
    {
        routingMode0 = 10, routingMode2 = 11, routingMode1 = 12,
        dawSync = 20,
        codecVorbis = 30, codecFlac = 31,
        fitWidth = 40,
        scale100 = 50, scale150 = 51, scale200 = 52,
        worldMap = 60, infoStrip = 61,
        midiDialog = 70, oscDialog = 71, videoPage = 72,
        debugLog = 80,
        about = 90
    };

    static constexpr int codecVorbisChoice = 2;
    static constexpr int codecFlacChoice = 1;

    // Bubble hints: how long each stays.
    static constexpr int userNameBubbleMs = 3200;
    static constexpr int toolsBubbleMs = 3000;

    // The call-out boxes of the MIDI and OSC dialogs.
    static constexpr int midiDialogWidth = 440, midiDialogHeight = 440;
    static constexpr int oscDialogWidth = 220, oscDialogHeight = 310;

    explicit ConnectionBar (CorvaneJuceProcessor& processor);
    ~ConnectionBar() override;

    // ---- Callbacks (the editor sets them) ----
    std::function<void (const juce::String& server)> onConnect;
    std::function<void (float scale)> onScaleChanged;
    std::function<void()> onFitWidth;
    std::function<void (int mode)> onRoutingModeChanged;
    std::function<void()> onExportDebugLog;
    std::function<void()> onToggleInfoStrip;
    std::function<void()> onToggleWorldMap;
    std::function<void (const juce::String& userName)> onUserNameChanged;

    // ---- Fed by the editor ----
    // Engine status (0 connected, 1 connecting, -1 cannot connect, -2 refused, -3
    // disconnected), the room's head count and whether the spectator view is on.
    void setStatus (int engineStatus, int userCount, bool isListening);
    // The listened room's label; the pill shows it from the next setStatus in listen mode.
    void setRoomText (const juce::String& text);
    // A HostSyncState value (0 Off, 1 Armed, 2 Locked), for the DAW-sync item.
    void setHostSyncState (int state);
    // The mixer's strips overflow the window: the tools button turns amber and the fit
    // item says so.
    void setStripsOverflow (bool overflow);

    juce::String getUserName() const; // trimmed
    juce::String getPassword() const; // as typed

    // ---- Actions ----
    // The connect button: disconnects while connected or connecting (not in the spectator
    // view), else connects with the fields.
    void connectOrDisconnect();
    // True with a user name; otherwise focuses the field, shows the reminder and is false.
    bool showUserNameRequired();
    void showToolsMenu();
    void toggleDawSync();
    // 2 Vorbis, 1 FLAC: remembered here and pushed as the upload codec.
    void setCodec (int choice);
    void showAboutBox();
    // The video page item: switches the video companion on for the room the player is in,
    // or off again.
    void toggleVideoPage();
    // The video page item is offered: the companion is on, or a player session is connected
    // and the room's tempo and interval length are known.
    bool isVideoPageAvailable() const;
    // The room's address for the video companion, as the engine was given it: host:port, with
    // 2049 when no port was given.
    juce::String videoServerAddress() const;

    // The tools menu as it would open now, and what choosing an id does.
    juce::PopupMenu buildToolsMenu() const;
    void handleToolsMenuResult (int id);
    // The menu's asynchronous result handler: it holds only a weak reference to this bar, so
    // a result that arrives after the bar is gone (a host may close the editor while the
    // menu is open) does nothing.
    std::function<void (int)> makeToolsMenuHandler();

    // The about box as showAboutBox opens it.
    juce::MessageBoxOptions aboutBoxOptions() const;

    // ---- State, for the editor and tests ----
    int getStatus() const noexcept { return status; }
    bool isListening() const noexcept { return listening; }
    const juce::String& getStatusLine() const noexcept { return statusLine; }
    int getCodecChoice() const noexcept { return codecChoice; }
    int getHostSyncState() const noexcept { return syncStateShown; }
    bool isPasswordShown() const noexcept { return passwordShown; }
    bool getStripsOverflow() const noexcept { return stripsOverflow; }
    // The current hint bubble, or null.
    juce::BubbleMessageComponent* getBubble() const noexcept { return bubble.get(); }
    // The text of the current (or last) bubble.
    const juce::String& getBubbleText() const noexcept { return bubbleText; }
    // Where the status pill is drawn; empty when there is no room for it.
    juce::Rectangle<int> getStatusPillBounds() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Replaces the bubble with a new one pointing at target, in the top-level component.
    void showBubble (juce::Component& target, const juce::AttributedString& text, int milliseconds,
                     int placements = juce::BubbleComponent::above | juce::BubbleComponent::below
                                    | juce::BubbleComponent::left | juce::BubbleComponent::right);
    void showToolsBubble (const juce::String& text);
    void push (Command&& command);
    void openCallOut (std::unique_ptr<juce::Component> content);
    bool isStandalone() const;

    CorvaneJuceProcessor& processor;
    juce::TextEditor serverField;
    juce::TextEditor userField;
    juce::TextButton passwordToggle;
    juce::TextEditor passwordField;
    bool passwordShown = false;
    juce::TextButton connectButton;
    juce::TextButton toolsButton;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::BubbleMessageComponent> bubble;
    juce::String bubbleText;
    int codecChoice = codecVorbisChoice;
    int syncStateShown = 0;
    int status = -1;
    bool listening = false;
    bool stripsOverflow = false;
    juce::String statusLine;
    juce::String roomText;

    friend struct ConnectionBarTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectionBar)
};
