#pragma once

// What the tests read back from the editor's panels, in one place: each panel keeps its own
// state its own way.
#include "CorvaneJuceEditor.h"

namespace probe
{
// ---- Connection bar ----
struct BarStatus
{
    int status;
    int users;
    bool listening;
    bool operator== (const BarStatus&) const = default;
};
inline BarStatus barStatus (CorvaneJuceEditor& e)
{
    auto& b = e.getConnectionBar();
    return { b.status, b.userCount, b.listening };
}
inline juce::String barRoomText (CorvaneJuceEditor& e) { return e.getConnectionBar().roomText; }
inline bool barOverflow (CorvaneJuceEditor& e) { return e.getConnectionBar().stripsOverflow; }
inline int barSyncState (CorvaneJuceEditor& e) { return e.getConnectionBar().syncStateShown; }
inline void typeUserName (CorvaneJuceEditor& e, const juce::String& name)
{
    e.getConnectionBar().userField.setText (name, juce::sendNotification);
}
inline void typePassword (CorvaneJuceEditor& e, const juce::String& password)
{
    e.getConnectionBar().passwordField.setText (password, juce::sendNotification);
}
inline juce::TextEditor& barUserField (CorvaneJuceEditor& e) { return e.getConnectionBar().userField; }
// Types the server and presses the connect button (which disconnects while connected).
inline void pressConnect (CorvaneJuceEditor& e, CorvaneJuceProcessor& p, const juce::String& server)
{
    auto& b = e.getConnectionBar();
    if ((unsigned) b.status <= 1u && ! b.listening)
    {
        p.commandQueue.push (Command (Command::Disconnect {}));
        return;
    }
    if (b.showUserNameRequired())
    {
        p.lastServer = server;
        b.onConnect (server);
    }
}

// ---- Mixer ----
inline bool mixerConnected (CorvaneJuceEditor& e) { return e.getMixer().connected; }
inline bool mixerListening (CorvaneJuceEditor& e) { return e.getMixer().listening; }
inline bool mixerListenConnected (CorvaneJuceEditor& e) { return e.getMixer().listenConnected; }
inline juce::String mixerListenLabel (CorvaneJuceEditor& e) { return e.getMixer().listenLabel; }
inline int mixerVisibleStrips (CorvaneJuceEditor& e) { return (e.getMixer().preferredWidth() - 270) / 122; }
inline int mixerListenUsers (CorvaneJuceEditor& e) { return e.getMixer().listenUsers; }

// ---- Chat ----
inline bool chatConnected (CorvaneJuceEditor& e) { return e.getChatPanel().connected; }
inline bool chatInputEnabled (CorvaneJuceEditor& e) { return e.getChatPanel().inputField.isEnabled(); }
inline juce::String chatTopic (CorvaneJuceEditor& e) { return e.getChatPanel().topic; }
inline juce::TextEditor& chatInput (CorvaneJuceEditor& e) { return e.getChatPanel().inputField; }

// ---- Beat bar ----
inline double beatBarFlashTime (CorvaneJuceEditor& e) { return e.getBeatBar().tempoFlashTime; }
inline float beatBarBpm (CorvaneJuceEditor& e) { return e.getBeatBar().bpm; }
struct BeatBarMode
{
    bool connected, listening;
    int intervalCount;
    bool heard;
    int players;
    bool operator== (const BeatBarMode&) const = default;
};
inline BeatBarMode beatBarMode (CorvaneJuceEditor& e)
{
    auto& b = e.getBeatBar();
    return { b.connected, b.listening, b.intervalCount, b.remoteAudioHeard, b.remotePlayerCount };
}
struct BeatBarPosition
{
    int bpi, beat, position, length;
    bool operator== (const BeatBarPosition&) const = default;
};
inline BeatBarPosition beatBarPosition (CorvaneJuceEditor& e)
{
    auto& b = e.getBeatBar();
    return { b.bpi, b.beat, b.intervalPosition, b.intervalLength };
}

// ---- Info strip ----
struct StripValues
{
    int intervalCount, elapsedMs, beat, bpi, syncState;
    bool standalone;
    int userCount, roomCapacity;
    bool operator== (const StripValues&) const = default;
};
inline StripValues infoStripValues (CorvaneJuceEditor& e)
{
    auto& s = e.getInfoStrip();
    return { s.intervalCount, s.elapsedMs, s.beat, s.bpi, s.syncState, s.standalone, s.userCount, s.roomCapacity };
}

// ---- Terms prompt ----
inline bool promptShowing (CorvaneJuceEditor& e) { return e.getLicenseDialog().isShowing(); }
inline juce::String promptText (CorvaneJuceEditor& e) { return e.getLicenseDialog().text; }
inline void pressAccept (CorvaneJuceEditor& e) { e.getLicenseDialog().accept(); }
} // namespace probe
