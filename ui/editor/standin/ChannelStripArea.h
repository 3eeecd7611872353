/*
 * Reduces user snapshots to a strip count for a joined room, or to a list of names for a listened
 * one. The editor chooses between refreshFromUsers() and setListenUsers(), and switches the state
 * through setConnected(), setDisconnected() and setListenMode(). Each snapshot replaces the
 * previous result entirely.
 */
#pragma once

#include "CorvaneJuceProcessor.h"
#include "RemoteSlots.h"
#include "StandInPanel.h"

#include <functional>
#include <vector>

namespace editorstandin
{
// Stand-in for the mixer area: the connection and listen state, and one (collapsed) strip per
// non-bot user, which is all the editor's width rules read.
class ChannelStripArea : public StandInPanel
{
public:
    // Only the name is filled in here; the other fields stay empty.
    struct ListenUser
    {
        juce::String name, ip, countryCode, countryName;
    };

    explicit ChannelStripArea (CorvaneJuceProcessor& p)
        : StandInPanel (juce::String::fromUTF8 ("混音区（占位）"), Palette::window), processor (p)
    {
    }

    // Empty until the owner sets them. Calling an empty std::function throws, so test each before
    // use.
    std::function<void()> onJoinDefaultRoom, onListenDefaultRoom, onBrowseRooms, onJoinListenedRoom,
        onLeaveListen, onStripsChanged;

    void refreshFromUsers (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        visibleStrips = 0;
        for (const auto& u : users)
            if (! isBotUserName (std::string_view (u.name, (size_t) u.nameLength)))
                ++visibleStrips;
        // Called after the count is complete, so the handler can read preferredWidth(). It also
        // fires when the count has not changed.
        if (onStripsChanged)
            onStripsChanged();
        repaint();
    }
    void setListenUsers (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        listenUsers.clear();
        // Bots are kept here, unlike in the strip count.
        for (const auto& u : users)
            listenUsers.push_back ({ juce::String::fromUTF8 (u.name, u.nameLength), {}, {}, {} });
        repaint();
    }
    void setLocalUserName (const juce::String&) {}
    void setConnected()
    {
        connected = true;
        listening = false;
        listenUsers.clear();
        repaint();
    }
    void setDisconnected()
    {
        connected = false;
        repaint();
    }
    void setListenMode (bool isListening, bool isListenConnected, const juce::String& label)
    {
        listening = isListening;
        listenConnected = isListenConnected;
        listenLabel = label;
        // Going from connecting to connected keeps the names; only leaving listen mode drops them.
        if (! isListening)
            listenUsers.clear();
        repaint();
    }
    void refreshGeo() {}
    // A fixed 270 plus 122 per strip: three strips give 636, none gives 270.
    int preferredWidth() const { return 122 * visibleStrips + 270; }
    int visibleRemoteStripCount() const { return visibleStrips; }

    bool isConnected() const noexcept { return connected; }
    bool isListening() const noexcept { return listening; }
    bool isListenConnected() const noexcept { return listenConnected; }
    juce::String getListenLabel() const { return listenLabel; }
    const std::vector<ListenUser>& getListenUsers() const noexcept { return listenUsers; }

    // Right clicks go to the editor's context menu.
    void mouseDown (const juce::MouseEvent& e) override
    {
        // The event is converted to the parent's coordinates, or the menu position would be
        // relative to this panel.
        if (e.mods.isRightButtonDown())
            if (auto* parent = getParentComponent())
                parent->mouseDown (e.getEventRelativeTo (parent));
    }

private:
    CorvaneJuceProcessor& processor;
    bool connected = false, listening = false, listenConnected = false;
    juce::String listenLabel;
    int visibleStrips = 0;
    std::vector<ListenUser> listenUsers;
};
} // namespace editorstandin

using ChannelStripArea = editorstandin::ChannelStripArea;
