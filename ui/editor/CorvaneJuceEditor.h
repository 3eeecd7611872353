#pragma once

#include "BeatBar.h"
#include "ChannelStripArea.h"
#include "ChatPanel.h"
#include "ConnectionBar.h"
#include "CorvaneLookAndFeel.h"
#include "LicenseDialog.h"
#include "ServerBrowserOverlay.h"
#include "ServerListEntry.h"
#include "SessionInfoStrip.h"
#include "WorldMapPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneJuceProcessor.h"

// The one window of the system. It owns every panel, lays them out, wires their callbacks to
// its room actions, keeps its view flags in step with the processor's saved state, and feeds
// the panels from the processor's queues on a 50 ms timer. Message thread only.
class CorvaneJuceEditor : public juce::AudioProcessorEditor,
                          public juce::Timer
{
public:
    explicit CorvaneJuceEditor (CorvaneJuceProcessor& processor);
    ~CorvaneJuceEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Receives the mouse-downs of every nested child too: the context menu and the chat focus.
    void mouseDown (const juce::MouseEvent&) override;
    // The tick: drains the queues and feeds the panels.
    void timerCallback() override;
    // The host's content scale; the editor's own scale applies on top of it.
    void setScaleFactor (float newHostScale) override;

    // The editor's own scale (host scale x s becomes the transform).
    void applyScale (float s);
    float getEditorScale() const { return editorScale; }
    float getHostScale() const { return hostScale; }

    void toggleWorldMap();
    void toggleInfoStrip();
    void toggleChatSidebar();
    void toggleMapCollapsed();
    void fitWidthToStrips();
    void updateStripsOverflow();
    void handleContextMenuResult (int result);
    void updateConnectionState();

    // ---- Room actions ----
    void joinRoom (const juce::String& hostPort);
    void startListening (const std::string& host, int port, const juce::String& label);
    void stopListening();
    void openRoomBrowser();
    void requestServerList();
    void joinDefaultRoom();
    void listenDefaultRoom();
    void joinListenedRoom();
    void joinFromBrowser (const juce::String& hostPort);
    void exportDebugLog();
    void pushRoutingMode (int mode);
    void userNameChanged (const juce::String& name);
    void answerLicensePrompt (bool accepted);
    void refreshRemoteUsers();
    void updateWorldMapMarkers();

    // ---- Rules of their own ----
    static bool isBotUserName (const juce::String& name);
    // The name without its "@address" part (the text before the last '@'; the whole name when
    // it has none or only a leading one).
    static juce::String displayNameOf (const juce::String& userName);
    // The maximum users of the room "host:port" in the list: an empty host or port 0 match any.
    static int roomCapacity (const juce::String& roomText, const std::vector<ServerListEntry>& rooms);
    // The chat line that reports a snapshot written to path (empty: not written).
    static juce::String debugLogReport (const std::string& path);
    static juce::String defaultServerAddress(); // host:2049
    static juce::String defaultServerHost();
    static juce::String defaultRoomLabel();     // "Trosil (host:2049)"
    // Would the strips overflow a window of this width: the tools button turns amber.
    static bool stripsOverflow (int width, bool chatShown, int mixerPreferredWidth);

    // ---- The small tab that opens and closes the chat sidebar ----
    class ChatToggleButton : public juce::Component
    {
    public:
        ChatToggleButton();

        std::function<void()> onClick;
        bool chatOpen = true;
        bool hovered = false;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatToggleButton)
    };

    // ---- The panels and view state, for the standalone wrapper's tests and the gallery ----
    ConnectionBar& getConnectionBar() { return connectionBar; }
    SessionInfoStrip& getInfoStrip() { return infoStrip; }
    ChannelStripArea& getMixer() { return mixer; }
    trosil::WorldMapPanel& getWorldMap() { return worldMap; }
    BeatBar& getBeatBar() { return beatBar; }
    ChatPanel& getChatPanel() { return chatPanel; }
    trosil::ServerBrowserOverlay& getRoomBrowser() { return roomBrowser; }
    LicenseDialog& getLicenseDialog() { return licenseDialog; }
    ChatToggleButton& getChatToggle() { return chatToggle; }

    bool isChatShown() const { return showChat; }
    bool isInfoStripShown() const { return showInfoStrip; }
    bool isWorldMapShown() const { return showWorldMap; }
    bool isMapCollapsed() const { return mapCollapsed; }
    int getLastStatus() const { return lastStatus; }
    bool isListening() const { return listening; }
    bool isListenConnected() const { return listenConnected; }
    bool hasHeardRemoteAudio() const { return remoteAudioHeard; }
    const juce::String& getListenHostPort() const { return listenHostPort; }
    const juce::String& getListenLabel() const { return listenLabel; }
    int getTickCount() const { return tickCount; }
    // Context menus opened so far (one per right click on the window itself).
    int getContextMenusShown() const { return contextMenusShown; }
    // The context menu as it would open now.
    juce::PopupMenu buildContextMenu() const;

private:
    // At the mouse: with the editor as its only target the framework puts the menu against the
    // window's bottom edge, or below the screen when the window is low.
    void showContextMenu (juce::Point<int> screenPoint);
    void handleEvent (Event& event);
    void applyListenState (const Event::ListenState& state);
    void flushRosterChange();
    void showOrHideLicensePrompt();
    void updateBeatBar (bool connected, bool listeningNow, int& beatShown, int& bpiShown);
    void updateInfoStrip (int beatShown, int bpiShown);
    int engineStatus() const; // the engine's public status; -3 without an engine
    std::vector<NJClient::RemoteUserInfo> copyUserSnapshot();
    void pushCommand (Command command);
    void leaveListenView();

    // Whether this mouse-down was already handled: the editor is its own deep listener, so
    // JUCE delivers its own clicks twice.
    bool isRepeatedDelivery (const juce::MouseEvent& e);

    CorvaneJuceProcessor& processor;
    CorvaneLookAndFeel lookAndFeel;
    ConnectionBar connectionBar;
    SessionInfoStrip infoStrip;
    ChannelStripArea mixer;
    trosil::WorldMapPanel worldMap;
    BeatBar beatBar;
    ChatPanel chatPanel;
    trosil::ServerBrowserOverlay roomBrowser;
    LicenseDialog licenseDialog;
    ChatToggleButton chatToggle;
    // JUCE shows tooltips only where a tooltip window exists; this one lives in the editor.
    juce::TooltipWindow tooltipWindow { this, 700 };

    bool showChat = true;
    bool showInfoStrip = false;
    bool showWorldMap = true;
    bool mapCollapsed = false;
    int lastStatus = -1;
    bool listening = false;
    bool listenConnected = false;
    bool remoteAudioHeard = false;
    // What the editor last told the mixer: setConnected (true) or setDisconnected (false).
    bool mixerConnected = false;
    juce::String listenHostPort;
    juce::String listenLabel;
    int tickCount = 0;
    uint64_t lastGeoVersion = 0;

    std::string shownPromptText; // the terms the licence dialog shows
    bool rosterChangePending = false; // a UsersChanged event whose rebuild is still to come

    float hostScale = 1.0f;
    float editorScale = 1.0f;

    // The last mouse-down on the editor itself, to tell its second delivery apart.
    struct MouseDownKey
    {
        const juce::Component* original = nullptr;
        juce::Time time;
        int source = -1;
        juce::Point<float> position;
        bool operator== (const MouseDownKey&) const = default;
    };
    MouseDownKey lastOwnMouseDown;
    int contextMenusShown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneJuceEditor)
};
