// The editor's 50 ms tick: the only way the network thread's results reach the window.
#include "CorvaneJuceEditor.h"

#include "CorvaneJuceProcessor.h"
#include "GeoIpService.h"
#include "ProfilingAccumulator.h"
#include "RemoteSlots.h"
#include "Utf8ToString.h"

#include <chrono>

namespace
{
// Records the tick's duration however it is left, a throw included.
class TickTiming
{
public:
    TickTiming() : start (std::chrono::steady_clock::now()) {}
    ~TickTiming()
    {
        // The steady clock never runs backwards, so a change of the system time cannot give a
        // negative duration here.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        recordTimerCallbackTiming ((uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count());
    }
    // A copy would record the same tick a second time when it is destroyed.
    TickTiming (const TickTiming&) = delete;
    TickTiming& operator= (const TickTiming&) = delete;

private:
    std::chrono::steady_clock::time_point start;
};

constexpr int kOwnLocationTick = 11; // about 0.6 s after the editor opened
// Peak that a remote channel must exceed to count as heard in updateBeatBar(); as an amplitude,
// 0.001 lies 60 dB below 1.0.
constexpr float kHeardPeak = 0.001f;
} // namespace

int CorvaneJuceEditor::engineStatus() const
{
    // Stands for "no client" too, so callers that compare with 0 need no null check of their own.
    if (processor.client == nullptr)
        return -3;
    return processor.client->m_public_status.load (std::memory_order_acquire);
}

std::vector<NJClient::RemoteUserInfo> CorvaneJuceEditor::copyUserSnapshot()
{
    // The returned copy is made before the lock is released, so callers can work through it
    // without holding up the thread that writes the snapshot.
    const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
    return processor.userSnapshot;
}

void CorvaneJuceEditor::timerCallback()
{
    // Declared first, so it is destroyed last and covers the whole tick.
    const TickTiming timing;

    auto* geo = processor.geoIpService.get();
    // The old value is compared, so with a count starting at 0 this matches on the twelfth tick:
    // 12 x 50 ms = 0.6 s.
    if (tickCount++ == kOwnLocationTick && geo != nullptr)
        geo->requestOwnLocation();

    if (geo != nullptr)
    {
        // Read once and stored before the refresh. A change that arrives during the refresh then
        // differs from the stored value on the next tick and is not missed.
        const uint64_t version = geo->changeCounter.load();
        if (version != lastGeoVersion)
        {
            lastGeoVersion = version;
            mixer.refreshGeo();
            updateWorldMapMarkers();
        }
    }

    // Events come before the state updates below, so those see the listen flags as this tick's
    // events left them. Roster changes are only marked during the drain and are rebuilt by the
    // flush after it.
    processor.eventQueue.drain ([this] (Event& event) { handleEvent (event); });
    flushRosterChange();
    processor.messageQueue.drain ([this] (ChatLine& line) { chatPanel.addMessage (line); });

    showOrHideLicensePrompt();
    updateConnectionState();

    const bool connected = processor.client != nullptr && engineStatus() == 0;
    const bool listeningNow = processor.listenMode || listening;
    // Filled by updateBeatBar() and passed on, so the info strip shows the same beat as the bar.
    int beatShown = 0, bpiShown = 0;
    updateBeatBar (connected, listeningNow, beatShown, bpiShown);
    if (showInfoStrip)
        updateInfoStrip (beatShown, bpiShown);
}

void CorvaneJuceEditor::handleEvent (Event& event)
{
    switch (event.kind())
    {
        case EventKind::Empty: break;
        case EventKind::Status:
        {
            // Dereferenced without a null check because kind() has just named this type; the other
            // cases rely on the same rule.
            const auto& status = *event.as<Event::Status>();
            // The bar shows it for a refused login; the status number is read from the engine.
            if (! processor.listenMode && ! status.text.empty())
                processor.statusText = utf8ToString (status.text);
            break;
        }
        case EventKind::UsersChanged:
            // Rebuilt once for a run of roster changes (a full ring holds 255): the end state
            // is the same, since each rebuild reads the snapshot as it is then.
            rosterChangePending = true;
            break;
        case EventKind::Topic:
            chatPanel.setTopic (utf8ToString (event.as<Event::Topic>()->topic));
            break;
        case EventKind::ServerList:
        {
            auto& result = event.as<Event::ServerList>()->result;
            // Kept even when the browser is closed, since roomCapacity() looks rooms up in it. The
            // entries are moved, so the browser must be given lastServerList and not the event's
            // list.
            processor.lastServerList = std::move (result.entries);
            if (roomBrowser.isOpen())
                roomBrowser.setRooms (processor.lastServerList, result.error);
            break;
        }
        case EventKind::BpmChanged:
        case EventKind::BpiChanged:
            // Only the flash starts here. The new tempo itself is read from sessionInfo by
            // updateBeatBar() later in the tick.
            beatBar.setTempoFlashTime (beatBar.now());
            break;
        case EventKind::HostSync:
            connectionBar.setHostSyncState ((int) event.as<Event::HostSync>()->state);
            break;
        case EventKind::ListenState:
            // Its panels depend on the listen state, so the roster is rebuilt under the old one.
            flushRosterChange();
            applyListenState (*event.as<Event::ListenState>());
            break;
    }
}

void CorvaneJuceEditor::flushRosterChange()
{
    // Called after every drain and also before a listen state is applied; the flag makes the later
    // call do nothing unless another change came in between.
    if (! rosterChangePending)
        return;
    rosterChangePending = false;
    refreshRemoteUsers();
    updateWorldMapMarkers();
}

void CorvaneJuceEditor::applyListenState (const Event::ListenState& state)
{
    roomBrowser.setListenState (state.phase, state.host, state.port);
    switch (state.phase)
    {
        case ListenPhase::Connecting:
            listening = true;
            listenConnected = false;
            mixer.setListenMode (true, false, listenLabel);
            break;
        case ListenPhase::Listening:
            // Both flags are set before refreshRemoteUsers(), which chooses its target by them:
            // the snapshot has to reach the listen list, not the strips.
            listening = listenConnected = true;
            mixer.setListenMode (true, true, listenLabel);
            refreshRemoteUsers();
            updateWorldMapMarkers();
            break;
        case ListenPhase::Ended:
        case ListenPhase::Failed:
            // listenHostPort stays: "加入房间" still joins the room that was listened to.
            listening = listenConnected = false;
            connectionBar.setRoomText ({});
            mixer.setListenMode (false, false, {});
            updateWorldMapMarkers();
            break;
    }
}

// Brings the dialog into line with the prompt on each tick: it opens for a pending one, closes
// when none is pending and reloads when the text differs.
void CorvaneJuceEditor::showOrHideLicensePrompt()
{
    bool pending = false;
    std::string text;
    {
        // Held only to copy the flag and the text, so the run thread never waits for dialog work.
        const std::lock_guard<std::mutex> lock (processor.licensePrompt.mutex);
        pending = processor.licensePrompt.pending;
        if (pending)
            text = processor.licensePrompt.text;
    }

    if (! licenseDialog.isShowing())
    {
        if (pending)
        {
            licenseDialog.setBounds (getLocalBounds());
            licenseDialog.show (utf8ToString (text));
            // Moved only after show() has used it; it is kept to recognise a different prompt on a
            // later tick.
            shownPromptText = std::move (text);
        }
    }
    else if (! pending)
    {
        // The run thread stopped waiting (time-out, shutdown): an answer now would be lost.
        licenseDialog.hideWithoutAnswer();
    }
    else if (text != shownPromptText)
    {
        // Another prompt began between two ticks: it shows its own terms.
        licenseDialog.show (utf8ToString (text));
        shownPromptText = std::move (text);
    }
}

void CorvaneJuceEditor::updateConnectionState()
{
    if (processor.client == nullptr)
        return;

    const int s = engineStatus();
    const bool listenMode = processor.listenMode;
    // While listening, the bar gets -3 and no user count in place of the engine's values, so a
    // listened room is not presented as a joined one.
    if (! listenMode && ! listening)
        connectionBar.setStatus (s, processor.userCount.load(), false);
    else
        connectionBar.setStatus (-3, 0, true);

    // A switch from listening to joining can complete between two ticks: the status reads 0
    // before and after, and the connected branch must still run.
    const bool joinedUnseen = s == 0 && ! listenMode && ! listening && ! mixerConnected;
    // The panels are switched on a change of status and not on every tick. mixerConnected tells
    // whether the connected branch has already run for this session.
    if (s == lastStatus && ! joinedUnseen)
        return;

    // In listen mode applyListenState() switches the panels; only lastStatus is brought up to date
    // here.
    if (! listenMode)
    {
        if (s == 0)
        {
            listening = listenConnected = false;
            mixer.setConnected();
            mixerConnected = true;
            chatPanel.setConnected();
        }
        else if (lastStatus == 0 || lastStatus == -1)
        {
            // When the user went from a joined room to listening, the mixer already shows the
            // listen view and must keep it. The chat and the map leave the old room either way. A
            // change from 1 to -1, a failed attempt, does not get here, as there was no session to
            // close.
            if (! listening)
            {
                mixer.setDisconnected();
                mixerConnected = false;
            }
            chatPanel.setDisconnected();
            updateWorldMapMarkers();
        }
    }
    lastStatus = s;
}

void CorvaneJuceEditor::updateBeatBar (bool connected, bool listeningNow, int& beatShown, int& bpiShown)
{
    const SessionInfo& info = processor.sessionInfo;
    if (connected)
    {
        // Each field is read once into a local, so the beat handed to the bar and the one returned
        // for the info strip cannot differ.
        const int intervalCount = info.intervalCount;
        const int bpi = info.bpi;
        const int beat = info.beat;
        const int position = info.intervalPosition;
        const int length = info.intervalLength;
        const float bpm = info.bpm;

        int players = 0;
        {
            // Counts under the lock instead of copying the whole snapshot on each tick; the bar is
            // updated after the lock is released.
            const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
            for (const auto& user : processor.userSnapshot)
            {
                if (::isBotUserName (std::string_view (user.name, (size_t) user.nameLength)))
                    continue;
                ++players;
                // Once set, the flag stays for the session and the channel scan is skipped. Peaks
                // of 0.0005 and 0.002 set it through the second. The break leaves the channel loop
                // only, so the players are still all counted.
                if (! remoteAudioHeard)
                    for (const auto& channel : user.channels)
                        if (channel.peakLeft > kHeardPeak || channel.peakRight > kHeardPeak)
                        {
                            remoteAudioHeard = true;
                            break;
                        }
            }
        }
        beatBar.setMode (true, listeningNow, intervalCount, remoteAudioHeard, players);
        beatBar.setBpm (bpm);
        beatBar.setIntervalPosition (bpi, beat, position, length);
        beatShown = beat;
        bpiShown = bpi;
    }
    else
    {
        // Cleared so that the next session has to be heard afresh.
        remoteAudioHeard = false;
        beatBar.setMode (false, false, 0, false, 0);
        beatBar.setBpm (processor.localBpm);
        const int bpi = processor.localBpi;
        const int beat = processor.localBeat;
        // Without a session the beat serves as the position and the beat count as the length: beat
        // 4 of 16 is passed as position 4 of length 16.
        beatBar.setIntervalPosition (bpi, beat, beat, bpi);
        beatShown = beat;
        bpiShown = bpi;
    }
}

void CorvaneJuceEditor::updateInfoStrip (int beatShown, int bpiShown)
{
    const SessionInfo& info = processor.sessionInfo;
    // Before a room has been joined or listened to, the last server from the connection bar is
    // used.
    const juce::String roomText = processor.currentServer.isNotEmpty() ? processor.currentServer : processor.lastServer;
    infoStrip.set (info.intervalCount, info.sessionPositionMs, beatShown, bpiShown,
                   (int) processor.hostSyncState.load(),
                   processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone,
                   processor.userCount.load(), roomCapacity (roomText, processor.lastServerList));
    infoStrip.repaint();
}

// Returns 0 when the capacity is unknown: no address, no list yet, or no matching room.
int CorvaneJuceEditor::roomCapacity (const juce::String& roomText, const std::vector<ServerListEntry>& rooms)
{
    if (roomText.isEmpty() || rooms.empty())
        return 0;
    // "host:2050" splits into "host" and 2050. Without a colon the port is 0, and so it is for
    // text after the colon that does not start with a number.
    const int colon = roomText.indexOfChar (':');
    const std::string host = (colon < 0 ? roomText : roomText.substring (0, colon)).toStdString();
    const int port = colon < 0 ? 0 : roomText.substring (colon + 1).getIntValue();
    // An empty host or a port of 0 matches anything, so "host" alone takes the first listed room
    // on that host, whatever its port.
    for (const auto& room : rooms)
        if ((host.empty() || room.host == host) && (port == 0 || room.port == port))
            return room.maxUsers;
    return 0;
}
