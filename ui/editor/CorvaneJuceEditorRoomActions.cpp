// The editor's actions behind the panels' callbacks, and the world map's marker feed.
#include "CorvaneJuceEditor.h"

#include "CorvaneJuceProcessor.h"
#include "DebugSnapshot.h"
#include "GeoIpService.h"
#include "RemoteSlots.h"
#include "ServerListDefaults.h"
#include "Utf8ToString.h"

namespace
{
// Joining and listening both use this port, so the two default actions reach the same room. A port
// in the configured server string is not used.
constexpr int kDefaultPort = 2049;

juce::String userNameOf (const NJClient::RemoteUserInfo& user)
{
    // The length is passed along, so the name is not searched for a terminating zero.
    return utf8ToString (std::string_view (user.name, (size_t) user.nameLength));
}
} // namespace

juce::String CorvaneJuceEditor::defaultServerHost()
{
    // A string such as "host:2050" gives "host"; one without a colon comes back whole.
    return juce::String (ServerListDefaults::server).upToFirstOccurrenceOf (":", false, false);
}

juce::String CorvaneJuceEditor::defaultServerAddress()
{
    return defaultServerHost() + ":" + juce::String (kDefaultPort);
}

juce::String CorvaneJuceEditor::defaultRoomLabel()
{
    return "Trosil (" + defaultServerAddress() + ")";
}

bool CorvaneJuceEditor::isBotUserName (const juce::String& name)
{
    // The leading :: selects the free function. Without it the lookup would find this member first
    // and the call would recurse.
    return ::isBotUserName (name);
}

juce::String CorvaneJuceEditor::displayNameOf (const juce::String& userName)
{
    const int at = userName.lastIndexOfChar ('@');
    return at > 0 ? userName.substring (0, at) : userName;
}

void CorvaneJuceEditor::pushCommand (Command command)
{
    // A full queue drops the command; the action has had its local effects.
    processor.commandQueue.push (std::move (command));
}

// Resets the editor's side of listening only and sends nothing: joinRoom() follows it with
// Connect, stopListening() with LeaveListen.
void CorvaneJuceEditor::leaveListenView()
{
    listening = false;
    remoteAudioHeard = false;
    listenHostPort = {};
    listenLabel = {};
    connectionBar.setRoomText ({});
    connectionBar.repaint();
    mixer.setListenMode (false, false, {});
}

void CorvaneJuceEditor::joinRoom (const juce::String& hostPort)
{
    // Tested before anything is reset, so a missing user name leaves a running listen view as it
    // is.
    if (! connectionBar.showUserNameRequired())
        return;

    // This clears listenHostPort, so hostPort must not be a reference to that member: it is still
    // read below.
    leaveListenView();
    roomBrowser.setListenState (ListenPhase::Ended, {}, 0);
    roomBrowser.repaint();

    const juce::String user = connectionBar.getUserName();
    processor.currentServer = hostPort;
    processor.setLastUsername (user);
    pushCommand (Command::Connect { hostPort.toStdString(), user.toStdString(), connectionBar.getPassword().toStdString() });
}

void CorvaneJuceEditor::startListening (const std::string& host, int port, const juce::String& label)
{
    // Set before the engine has confirmed anything, so the panels switch at once. The mixer is
    // told "not yet connected" until a ListenState event reports the Listening phase.
    listening = true;
    remoteAudioHeard = false;
    listenHostPort = utf8ToString (host) + ":" + juce::String (port);
    listenLabel = label.isNotEmpty() ? label : listenHostPort;
    processor.currentServer = listenHostPort;
    connectionBar.setRoomText (listenLabel);
    mixer.setListenMode (true, false, listenLabel);
    pushCommand (Command::ConnectListen { host, port });
}

void CorvaneJuceEditor::stopListening()
{
    leaveListenView();
    pushCommand (Command::LeaveListen {});
}

// The list comes back later as a ServerList event, which fills the browser only if it is still
// open then.
void CorvaneJuceEditor::openRoomBrowser()
{
    roomBrowser.showLoading();
    roomBrowser.show (getLocalBounds());
    // Status 0 also occurs while listening, so listenMode is needed to tell that from a joined
    // session, in which listening is not offered.
    roomBrowser.setListenAvailable (engineStatus() != 0 || processor.listenMode);
    requestServerList();
}

void CorvaneJuceEditor::requestServerList()
{
    pushCommand (Command::RequestServerList { ServerListDefaults::listUrl });
}

void CorvaneJuceEditor::joinDefaultRoom()
{
    joinRoom (defaultServerAddress());
}

void CorvaneJuceEditor::listenDefaultRoom()
{
    startListening (defaultServerHost().toStdString(), kDefaultPort, defaultRoomLabel());
}

void CorvaneJuceEditor::joinListenedRoom()
{
    // The conditional yields a new string, not a reference to listenHostPort, so the address
    // survives the reset in joinRoom().
    joinRoom (listenHostPort.isNotEmpty() ? listenHostPort : defaultServerAddress());
}

void CorvaneJuceEditor::joinFromBrowser (const juce::String& hostPort)
{
    roomBrowser.close();
    joinRoom (hostPort);
}

juce::String CorvaneJuceEditor::debugLogReport (const std::string& path)
{
    // An empty path and a file that is not there both count as failure, so the chat never names a
    // log that does not exist.
    const bool written = ! path.empty() && juce::File (utf8ToString (path)).existsAsFile();
    return written ? juce::String::fromUTF8 ("调试日志已保存：") + utf8ToString (path)
                   : juce::String::fromUTF8 ("调试日志保存失败（无法创建日志文件）");
}

void CorvaneJuceEditor::exportDebugLog()
{
    const std::string path = writeDebugSnapshot (processor);
    chatPanel.addMessage (ChatLine { ChatLineKind::Notice, {}, debugLogReport (path).toStdString(), {} });
}

void CorvaneJuceEditor::pushRoutingMode (int mode)
{
    pushCommand (Command::ClearClientMode { mode });
}

void CorvaneJuceEditor::userNameChanged (const juce::String& name)
{
    // The user's own map marker carries this name, so the markers are rebuilt too.
    mixer.setLocalUserName (name);
    updateWorldMapMarkers();
}

void CorvaneJuceEditor::answerLicensePrompt (bool accepted)
{
    processor.licensePrompt.setAnswer (accepted ? 1 : -1);
}

void CorvaneJuceEditor::refreshRemoteUsers()
{
    const auto users = copyUserSnapshot();
    // startListening() sets the editor's own flag when it queues the command, so from then on the
    // users go to the listen list and not to the strips.
    if (processor.listenMode || listening)
    {
        mixer.setListenUsers (users);
        return;
    }
    mixer.refreshFromUsers (users);
    updateStripsOverflow();
}

// Builds the whole marker list anew and replaces the old one. A user without a location yet is
// left out and appears on a later call, which a changed geo counter triggers.
void CorvaneJuceEditor::updateWorldMapMarkers()
{
    auto* geo = processor.geoIpService.get();
    if (geo == nullptr)
        return;

    std::vector<trosil::MapMarker> markers;

    const trosil::GeoResult own = geo->ownLocation();
    if (own.status == 1)
    {
        const juce::String name = connectionBar.getUserName();
        const juce::String me = juce::String::fromUTF8 ("我");
        // The name "Ann" gives "(Ann) 我", an empty one just "我". The last field marks the user's
        // own marker.
        markers.push_back ({ name.isNotEmpty() ? "(" + name + ") " + me : me, own.countryCode,
                             own.city.isNotEmpty() ? own.city : own.countryName, own.lat, own.lon, true });
    }

    if (processor.client != nullptr && engineStatus() == 0)
    {
        for (const auto& user : copyUserSnapshot())
        {
            const juce::String fullName = userNameOf (user);
            if (isBotUserName (fullName))
                continue;
            const juce::String shown = displayNameOf (fullName);
            if (shown.startsWithIgnoreCase ("[preview]") || shown.startsWithIgnoreCase ("[listen]"))
                continue;
            // Needs the full name, because the displayed one has lost everything from the last '@'
            // on.
            const juce::String ip = trosil::GeoIpService::ipFromUserName (fullName);
            if (ip.isEmpty())
                continue;
            // Asked for before the cache is read; if the answer is not there yet, timerCallback()
            // rebuilds the markers once the service's counter moves.
            geo->request (ip);
            const trosil::GeoResult r = geo->lookupCached (ip);
            if (r.status == 1)
                markers.push_back ({ shown, r.countryCode, r.city.isNotEmpty() ? r.city : r.countryName, r.lat, r.lon, false });
        }
    }

    worldMap.setMarkers (markers);
    worldMap.repaint();
}
