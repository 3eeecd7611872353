/*
 * Gives tests a single way to read and drive the editor's panels, so that a change inside a panel
 * is followed up here and not in each test. The access structs at global scope reach the private
 * members; the functions in probe take the editor, find the panel and go through its public
 * getters or those structs. Values that belong together come back as small structs that compare as
 * a whole. Functions that return a reference hand out the live control: it must not be used after
 * the editor is closed or reopened.
 */
#pragma once

// What the tests read back from the editor's panels, in one place: through each panel's
// public state and, for its children, the test-access friend each panel declares.
#include "CorvaneJuceEditor.h"

// Friendship goes by the exact name and namespace, so this struct has to stay global and keep its
// name; moved into probe it would lose its access.
struct ConnectionBarTestAccess
{
    static juce::TextEditor& serverField (ConnectionBar& b) { return b.serverField; }
    static juce::TextEditor& userField (ConnectionBar& b) { return b.userField; }
    static juce::TextEditor& passwordField (ConnectionBar& b) { return b.passwordField; }
    static juce::TextButton& connectButton (ConnectionBar& b) { return b.connectButton; }
    static const juce::String& roomText (ConnectionBar& b) { return b.roomText; }
};

struct ChatPanelTestAccess
{
    static juce::TextEditor& input (ChatPanel& p) { return p.inputField; }
    static juce::TextEditor& view (ChatPanel& p) { return p.chatView; }
    static juce::Label& topic (ChatPanel& p) { return p.topicLabel; }
};

// Returns copies, so a test that lets the bar update has to read again.
struct BeatBarTestAccess
{
    static bool connected (BeatBar& b) { return b.connected; }
    static bool listening (BeatBar& b) { return b.listening; }
    static int intervalCount (BeatBar& b) { return b.intervalCount; }
    static bool heard (BeatBar& b) { return b.remoteAudioHeard; }
    static int players (BeatBar& b) { return b.remotePlayerCount; }
    static int bpi (BeatBar& b) { return b.bpi; }
    static int beat (BeatBar& b) { return b.beat; }
    static int position (BeatBar& b) { return b.intervalPosition; }
    static int length (BeatBar& b) { return b.intervalLength; }
};

struct LicenseDialogTestAccess
{
    static juce::TextEditor& text (LicenseDialog& d) { return d.text; }
    static juce::TextButton& accept (LicenseDialog& d) { return d.accept; }
};

namespace probe
{
// ---- Connection bar ----
struct BarStatus
{
    // The members are filled by position in barStatus(), and the defaulted comparison covers them
    // all, so a new member needs a value there and a place in PrintTo().
    int status;
    bool listening;
    juce::String line;
    bool operator== (const BarStatus&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BarStatus. It makes a failed comparison show readable values.
inline void PrintTo (const BarStatus& s, std::ostream* os)
{
    *os << "{" << s.status << ", " << (s.listening ? "listening" : "not listening") << ", \"" << s.line << "\"}";
}
inline BarStatus barStatus (CorvaneJuceEditor& e)
{
    auto& b = e.getConnectionBar();
    return { b.getStatus(), b.isListening(), b.getStatusLine() };
}
inline juce::String barRoomText (CorvaneJuceEditor& e) { return ConnectionBarTestAccess::roomText (e.getConnectionBar()); }
inline bool barOverflow (CorvaneJuceEditor& e) { return e.getConnectionBar().getStripsOverflow(); }
inline int barSyncState (CorvaneJuceEditor& e) { return e.getConnectionBar().getHostSyncState(); }
inline juce::TextEditor& barUserField (CorvaneJuceEditor& e) { return ConnectionBarTestAccess::userField (e.getConnectionBar()); }
// The notification makes the field's listeners hear the change as they would hear typing. JUCE
// sends none when the new text equals the old, so setting the same name twice is heard once.
inline void typeUserName (CorvaneJuceEditor& e, const juce::String& name) { barUserField (e).setText (name, juce::sendNotification); }
inline void typePassword (CorvaneJuceEditor& e, const juce::String& password)
{
    ConnectionBarTestAccess::passwordField (e.getConnectionBar()).setText (password, juce::sendNotification);
}
inline void typeServer (CorvaneJuceEditor& e, const juce::String& server)
{
    ConnectionBarTestAccess::serverField (e.getConnectionBar()).setText (server, juce::sendNotification);
}
inline juce::TextButton& connectButton (CorvaneJuceEditor& e) { return ConnectionBarTestAccess::connectButton (e.getConnectionBar()); }

// ---- Mixer ----
inline bool mixerConnected (CorvaneJuceEditor& e) { return e.getMixer().isConnected(); }
inline bool mixerListening (CorvaneJuceEditor& e) { return e.getMixer().isListening(); }
inline bool mixerListenConnected (CorvaneJuceEditor& e) { return e.getMixer().isListenConnected(); }
inline juce::String mixerListenLabel (CorvaneJuceEditor& e) { return e.getMixer().getListenLabel(); }
inline int mixerVisibleStrips (CorvaneJuceEditor& e) { return e.getMixer().visibleRemoteStripCount(); }
// Cast to int so that tests can compare it with plain numbers without a signed/unsigned mismatch.
inline int mixerListenUsers (CorvaneJuceEditor& e) { return (int) e.getMixer().getListenUsers().size(); }

// ---- Chat ----
inline bool chatConnected (CorvaneJuceEditor& e) { return e.getChatPanel().isConnected(); }
inline juce::TextEditor& chatInput (CorvaneJuceEditor& e) { return ChatPanelTestAccess::input (e.getChatPanel()); }
// In JUCE a component counts as enabled only while its parents are too, so a disabled panel also
// gives false here.
inline bool chatInputEnabled (CorvaneJuceEditor& e) { return chatInput (e).isEnabled(); }
inline juce::String chatTopic (CorvaneJuceEditor& e) { return ChatPanelTestAccess::topic (e.getChatPanel()).getText(); }
inline juce::TextEditor& chatView (CorvaneJuceEditor& e) { return ChatPanelTestAccess::view (e.getChatPanel()); }

// ---- Beat bar ----
inline double beatBarFlashTime (CorvaneJuceEditor& e) { return e.getBeatBar().getTempoFlashTime(); }
inline float beatBarBpm (CorvaneJuceEditor& e) { return e.getBeatBar().getBpm(); }
// The bar's slower state, kept apart from BeatBarPosition so that a test can compare one without
// fixing the values of the other.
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
    using A = BeatBarTestAccess;
    // Positional again: connected and listening are both bool, so swapping them would still
    // compile.
    return { A::connected (b), A::listening (b), A::intervalCount (b), A::heard (b), A::players (b) };
}
struct BeatBarPosition
{
    int bpi, beat, position, length;
    bool operator== (const BeatBarPosition&) const = default;
};
inline BeatBarPosition beatBarPosition (CorvaneJuceEditor& e)
{
    auto& b = e.getBeatBar();
    using A = BeatBarTestAccess;
    // Four ints in a row, where a wrong order would compile as well.
    return { A::bpi (b), A::beat (b), A::position (b), A::length (b) };
}

// ---- Info strip: the value texts of its line (bar, time, beat, room, and sync in a plug-in) ----
inline std::vector<juce::String> infoStripValues (CorvaneJuceEditor& e)
{
    std::vector<juce::String> texts;
    auto& s = e.getInfoStrip();
    // Lays the line out again at the strip's present size, so the texts depend on its width and
    // height at the time of the call. They keep the order of the boxes.
    for (const auto& box : s.layout (s.getWidth(), s.getHeight()).boxes)
        if (! box.isLabel)
            texts.push_back (box.text);
    return texts;
}

// ---- Terms prompt ----
inline bool promptShowing (CorvaneJuceEditor& e) { return e.getLicenseDialog().isShowing(); }
inline juce::String promptText (CorvaneJuceEditor& e) { return LicenseDialogTestAccess::text (e.getLicenseDialog()).getText(); }
inline void pressAccept (CorvaneJuceEditor& e)
{
    // Runs the button's callback directly and at once, without a mouse event. It does not check
    // that the dialog is showing or the button enabled, so a test has to check promptShowing()
    // itself. An unset callback would throw std::bad_function_call.
    LicenseDialogTestAccess::accept (e.getLicenseDialog()).onClick();
}
} // namespace probe
