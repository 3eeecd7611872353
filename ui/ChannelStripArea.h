#pragma once

#include "ChannelStrip.h"
#include "Command.h"
#include "NJClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CorvaneJuceProcessor;

// The mixer panel of the editor window: the local strip at the left edge, the master strip
// with the metronome controls at the right edge, and between them a horizontally scrolling
// row of remote strips rebuilt from the user snapshot whenever the roster changes. While no
// room is joined the middle shows the welcome lobby or, while listening to a room as a
// spectator, the listen panel.
//
// Strip actions become host parameter changes (attachments), commands on the processor's
// commandQueue, or both. A remote player's volume, pan and mute travel only as the slot
// parameters "remoteVol_" k and its kin, which the MIDI mapper's poll hands to the engine.
// Message thread only.
class ChannelStripArea : public juce::Component,
                         private juce::Timer
{
public:
    // One player of the room being listened to.
    struct ListenUser
    {
        juce::String name;        // the user part of the NINJAM name
        juce::String ip;
        juce::String countryCode; // both empty until the geo-IP service knows the address
        juce::String countryName;
    };

    // The bindings of one remote-user strip; null where the parameter does not exist.
    struct RemoteStripAttachments
    {
        // Destroyed solo, mute, pan.
        std::unique_ptr<juce::SliderParameterAttachment> pan;
        std::unique_ptr<juce::ButtonParameterAttachment> mute;
        std::unique_ptr<juce::ButtonParameterAttachment> solo;
    };

    // One chip of the listen panel's player list, as painted.
    struct ListenChip
    {
        juce::Rectangle<float> bounds;
        juce::Rectangle<float> textArea;
        juce::String text;
        juce::String countryCode; // a flag is drawn when not empty
    };

    explicit ChannelStripArea (CorvaneJuceProcessor& processor);
    ~ChannelStripArea() override;

    // Set by the editor; run by the lobby and listen buttons.
    std::function<void()> onJoinDefaultRoom;
    std::function<void()> onListenDefaultRoom;
    std::function<void()> onBrowseRooms;
    std::function<void()> onJoinListenedRoom;
    std::function<void()> onLeaveListen;
    // After the row of remote strips was rebuilt, expanded or collapsed.
    std::function<void()> onStripsChanged;

    // Rebuilds the remote row from a copy of the user snapshot.
    void refreshFromUsers (const std::vector<NJClient::RemoteUserInfo>& users);
    // Rebuilds the listen panel's players (listen mode).
    void setListenUsers (const std::vector<NJClient::RemoteUserInfo>& users);
    // "(" name ") 我", or "我" for an empty or blank name.
    void setLocalUserName (const juce::String& name);

    void setConnected();
    void setDisconnected(); // the remote strips stay until the next roster refresh
    void setListenMode (bool listening, bool listenConnected, const juce::String& label);

    // Applies the geo-IP service's cached results to the strips and the listen players.
    void refreshGeo();

    // 122 per visible remote strip, plus 270.
    int preferredWidth() const;
    int visibleRemoteStripCount() const;

    // (user index, channelIndex) of the first user of the processor's snapshot with that name
    // that has a channel of that name; (-1, -1) when none. Takes userSnapshotMutex.
    std::pair<int, int> findUserChannel (const juce::String& userName, const juce::String& channelName) const;
    std::pair<int, int> findUserChannel (const std::string& userName, const std::string& channelName) const;

    // Shows the channel strips of expanded users, hides those of collapsed ones.
    void relayoutStrips();
    // Visibility and texts of the lobby and listen controls from the connection state.
    void updateLobbyButtons();

    // The part of a NINJAM user name before its last '@' (the whole name when there is none
    // or it is the first character).
    static juce::String displayNameOf (const juce::String& userName);
    // "FLAC", "Vorbis", or empty for any other codec code.
    static juce::String codecName (int fourcc);
    // The host of the default room (the default server without its port).
    static juce::String defaultRoomHost();

    // ---- State, for the editor and tests ----
    bool isConnected() const noexcept { return connected; }
    bool isListening() const noexcept { return listening; }
    bool isListenConnected() const noexcept { return listenConnected; }
    juce::String getListenLabel() const { return listenLabel; }
    const std::vector<ListenUser>& getListenUsers() const noexcept { return listenUsers; }
    int getNumRemoteStrips() const noexcept { return (int) remoteStrips.size(); }
    ChannelStrip& getRemoteStrip (int index) { return *remoteStrips[(size_t) index]; }
    const std::vector<juce::String>& getRemoteStripIps() const noexcept { return remoteStripIps; }
    ChannelStrip& getLocalStrip() noexcept { return localStrip; }
    ChannelStrip& getMasterStrip() noexcept { return masterStrip; }
    juce::Label& getMetronomeLabel() noexcept { return metronomeLabel; }
    juce::Slider& getMetronomeSlider() noexcept { return metronomeSlider; }
    juce::TextButton& getMetronomeMuteButton() noexcept { return metronomeMuteButton; }
    juce::Viewport& getStripViewport() noexcept { return stripViewport; }
    juce::Component& getStripContainer() noexcept { return stripContainer; }
    juce::TextButton& getJoinDefaultButton() noexcept { return joinDefaultButton; }
    juce::TextButton& getListenDefaultButton() noexcept { return listenDefaultButton; }
    juce::TextButton& getBrowseRoomsButton() noexcept { return browseRoomsButton; }
    juce::Label& getListenVolumeLabel() noexcept { return listenVolumeLabel; }
    juce::Slider& getListenVolumeSlider() noexcept { return listenVolumeSlider; }
    juce::TextButton& getJoinListenedButton() noexcept { return joinListenedButton; }
    juce::TextButton& getLeaveListenButton() noexcept { return leaveListenButton; }

    // Painted geometry: the lobby card, the listen panel and its chips, for the current size.
    juce::Rectangle<int> lobbyCardBounds() const;
    juce::Rectangle<int> listenPanelBounds() const;
    std::vector<ListenChip> listenChips() const;

    // The 33 ms step: meters of the fixed strips and, while connected, of the remote row.
    void updateMeters();
    // Its one walk of the processor's snapshot under userSnapshotMutex: the remote strips'
    // levels, gathered for updateMeters to hand out after the lock.
    void gatherRemoteMeterLevels();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    // Column widths of the current size.
    struct Columns
    {
        int t, b, L, M, R;
    };
    Columns columns() const;

    void timerCallback() override;
    void buildLocalStrip();
    void buildMasterStrip();
    void buildMetronome();
    void buildLobby();

    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    void setParameter (const juce::String& id, float value);
    void pushCommand (Command&& command);

    void bindRemoteSlot (ChannelStrip& strip, int slot);
    void wireChannelCallbacks (ChannelStrip& strip, const std::string& userName, const std::string& channelName);
    void loadSlotParameters (int slot, const NJClient::RemoteUserInfo& user);
    void userSolo (int slot, const std::string& userName, bool solo);
    void pushChannelState (const std::string& userName, const std::string& channelName,
                           const std::function<void (Command::SetRemoteChannelState&)>& set);
    void appendStrip (std::unique_ptr<ChannelStrip> strip, const juce::String& ip);

    void paintLobby (juce::Graphics&, const Columns&);
    void paintListenPanel (juce::Graphics&, const Columns&);

    // Members in declaration order (destroyed in reverse: bindings before the controls).
    CorvaneJuceProcessor& processor;
    ChannelStrip localStrip;
    ChannelStrip masterStrip;
    std::vector<std::unique_ptr<ChannelStrip>> remoteStrips;
    std::vector<juce::String> remoteStripIps;

    juce::Label metronomeLabel;
    juce::Slider metronomeSlider;
    juce::TextButton metronomeMuteButton;

    std::unique_ptr<juce::SliderParameterAttachment> localPanAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> localMuteAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> localSoloAttachment;
    std::vector<RemoteStripAttachments> remoteAttachments;
    std::unique_ptr<juce::SliderParameterAttachment> metronomeVolumeAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> metronomeMuteAttachment;

    juce::Viewport stripViewport;
    juce::Component stripContainer;

    juce::TextButton joinDefaultButton, listenDefaultButton, browseRoomsButton;
    juce::Label listenVolumeLabel;
    juce::Slider listenVolumeSlider;
    juce::TextButton joinListenedButton, leaveListenButton;

    bool connected = false, listening = false, listenConnected = false;
    juce::String listenLabel;
    std::vector<ListenUser> listenUsers;

    // The user each slot held at the last rebuild, in the snapshot's form: a slot whose
    // occupant changes takes the new player's state into its parameters.
    std::array<std::string, 16> slotOccupants;
    // Levels gathered under userSnapshotMutex by the meter walk, applied after it.
    std::vector<std::pair<float, float>> meterLevels;
    std::vector<char> meterWritten;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripArea)
};
