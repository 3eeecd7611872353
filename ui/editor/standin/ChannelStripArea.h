#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

#include <functional>
#include <vector>

namespace editorstandin
{
// A name whose start is "ninbot", "jambot" or "ninjam", in any letter case.
inline bool isBotUserName (const juce::String& name)
{
    return name.startsWithIgnoreCase ("ninbot") || name.startsWithIgnoreCase ("jambot")
        || name.startsWithIgnoreCase ("ninjam");
}

// Stand-in for the mixer area: the connection and listen state, and one (collapsed) strip per
// non-bot user, which is all the editor's width rules read.
class ChannelStripArea : public StandInPanel
{
public:
    explicit ChannelStripArea (CorvaneJuceProcessor& p)
        : StandInPanel (juce::String::fromUTF8 ("混音区（占位）"), Palette::window), processor (p)
    {
    }

    std::function<void()> onJoinDefaultRoom, onListenDefaultRoom, onBrowseRooms, onJoinListenedRoom,
        onLeaveListen, onStripsChanged;

    void refreshFromUsers (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        visibleStrips = 0;
        for (const auto& u : users)
            if (! isBotUserName (juce::String::fromUTF8 (u.name, u.nameLength)))
                ++visibleStrips;
        ++rebuilds;
        repaint();
    }
    void setListenUsers (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        listenUsers = (int) users.size();
        repaint();
    }
    void setLocalUserName (const juce::String& name) { localUserName = name.trim(); }
    void setConnected()
    {
        connected = true;
        listening = false;
        listenUsers = 0;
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
        if (! isListening)
            listenUsers = 0;
        repaint();
    }
    void refreshGeo() { ++geoRefreshes; }
    int preferredWidth() const { return 122 * visibleStrips + 270; }

    // Right clicks go to the editor's context menu.
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.mods.isRightButtonDown())
            if (auto* parent = getParentComponent())
                parent->mouseDown (e.getEventRelativeTo (parent));
    }

    CorvaneJuceProcessor& processor;
    bool connected = false, listening = false, listenConnected = false;
    juce::String listenLabel, localUserName;
    int visibleStrips = 0, listenUsers = 0, rebuilds = 0, geoRefreshes = 0;
};
} // namespace editorstandin

using ChannelStripArea = editorstandin::ChannelStripArea;
using editorstandin::isBotUserName;
