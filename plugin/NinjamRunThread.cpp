/*
 * Drives the network engine from one background thread and passes what happens there to the rest
 * of the plugin. A turn forwards the audio thread's sync notices, carries out queued commands,
 * then steps the engine under clientLock until it has no more work and publishes status, users,
 * levels, tempo and position. Results leave through the event queue, the chat queue, the user
 * snapshot under its mutex and the session info fields. lastStatus holds the status already dealt
 * with, so set-up and clean-up run on changes. Where both locks are needed, clientLock is taken
 * before userSnapshotMutex.
 */
#include "NinjamRunThread.h"

#include "CorvaneJuceProcessor.h"
#include "ProfilingAccumulator.h"
#include "SocketLibrary.h"
#include "VideoCompanionHooks.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace
{
// Longest pauses between turns in milliseconds, with and without a session. They bound how often
// meters, position and parameter changes are carried over.
constexpr int kConnectedWaitMs = 10;
constexpr int kIdleWaitMs = 50;

constexpr int kStatusOk = (int) ClientStatus::Ok;
constexpr int kStatusConnecting = (int) ClientStatus::Connecting;
constexpr int kStatusCantConnect = (int) ClientStatus::CantConnect;
constexpr int kStatusAuthFail = (int) ClientStatus::AuthFail;
constexpr int kStatusDisconnected = (int) ClientStatus::Disconnected;

CorvaneJuceProcessor& processorOf (void* context) { return *static_cast<CorvaneJuceProcessor*> (context); }

bool startsWith (std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare (0, prefix.size(), prefix) == 0;
}
} // namespace

// The raw parameter values are atomics owned by the parameter tree. Their pointers are looked up
// once here, so that the loop can read them without a search by name.
NinjamRunThread::NinjamRunThread (CorvaneJuceProcessor& p)
    : juce::Thread ("NinjamRun"), processor (p),
      localVolume (p.parameters.getRawParameterValue ("localVol_0")),
      localPan (p.parameters.getRawParameterValue ("localPan_0")),
      localMute (p.parameters.getRawParameterValue ("localMute_0")),
      localSolo (p.parameters.getRawParameterValue ("localSolo_0"))
{
    jassert (localVolume != nullptr && localPan != nullptr && localMute != nullptr && localSolo != nullptr);
    // Removals are requested for channels 0 to 4 and a channel is listed at most once, so the list
    // never outgrows this reservation.
    pendingRemovals.reserve (8);
}

NinjamRunThread::~NinjamRunThread()
{
    // The run thread may be waiting in onServerLicense() for the user's answer. Refusing the
    // prompt first lets that wait end, so stopThread() does not spend its limited time on it.
    processor.licensePrompt.refuseForShutdown();
    stopThread (CorvaneJuceProcessor::kRunThreadStopMs);
}

int64_t NinjamRunThread::systemWallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// ---- The loop ----

void NinjamRunThread::run()
{
    startSocketLibrary();
    // Starting from Disconnected means an engine that is idle on the first turn causes no status
    // event.
    lastStatus = kStatusDisconnected;

    // Installed before the first engine step, so no chat line or license question is missed. The
    // callbacks are static and get the processor back through the context pointer.
    if (auto* client = processor.client.get())
    {
        client->SetChatCallback (&NinjamRunThread::onChatMessage, &processor);
        client->SetLicenseCallback (&NinjamRunThread::onServerLicense, &processor);
    }

    // Set when the thread is asked to exit while the engine still has work. The rest of the turn
    // and the final deferred work are then skipped, but the socket library is still stopped.
    bool leftMidStep = false;
    while (! threadShouldExit() && ! leftMidStep)
    {
        NJClient* client = processor.client.get();
        if (client == nullptr)
        {
            wait (kIdleWaitMs);
            continue;
        }

        // Notices are forwarded before the commands, so that older sync changes reach the editor
        // ahead of events the commands cause, and again after them for what arrived meanwhile.
        forwardNotices();
        // Runs without clientLock; the command handlers take it themselves for the parts that
        // touch the engine.
        processor.commandQueue.drain ([this] (Command& command) { handleCommand (command); });
        forwardNotices();
        pollServerList();

        {
            // Taken exactly once around the engine step. onServerLicense() gives up one level of
            // this re-entrant lock, so an outer hold would keep other threads blocked while the
            // user decides.
            const juce::ScopedLock lock (processor.clientLock);

            const auto started = std::chrono::steady_clock::now();
            // A result of 0 means there is more to do at once. Checking for exit between steps
            // keeps a long backlog from delaying shutdown.
            while (! leftMidStep && client->Run() == 0)
                leftMidStep = threadShouldExit();
            if (leftMidStep)
                break; // at once, leaving the rest of the turn undone
            const auto elapsed = std::chrono::steady_clock::now() - started;
            // The figure covers all engine steps of the turn, including any wait for a license
            // answer.
            recordClientRunTiming ((uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count());

            const int status = (int) client->ConnectionStatus();
            // Stored before handleStatusChange(), which may overwrite it with Disconnected when it
            // ends the session.
            client->m_public_status.store (status, std::memory_order_release);

            // The order matters. The status comes first because a new session opens the tempo
            // grace period that announceTempoChanges() checks. The users come before the levels,
            // which are looked up by position in the fresh snapshot. The tempo comes before the
            // session info, whose beat is computed from the new BPI.
            handleStatusChange (status);
            applyLocalMonitoring();
            retryLocalChannelRemovals();
            publishUsers();
            updateRemoteLevels();
            announceTempoChanges();
            reportBufferDelay();
            publishSessionInfo();
            runDeferredWork();
        }

        // Stopping the thread or notifying it ends the wait early.
        wait (lastStatus == kStatusOk ? kConnectedWaitMs : kIdleWaitMs);
    }

    // One last round after an orderly exit, for work queued since the last turn.
    if (processor.client != nullptr && ! leftMidStep)
    {
        const juce::ScopedLock lock (processor.clientLock);
        runDeferredWork();
    }
    stopSocketLibrary();
}

// Clears up what the engine has set aside for this thread. The callers hold clientLock: at the end
// of a turn, after a disconnect and once after the loop.
void NinjamRunThread::runDeferredWork()
{
    NJClient& client = *processor.client;
    client.PumpDecodeFiles();
    client.FreeRetiredPlaybacks();
    client.FreeDeferredLocalChannels();
    client.FreeDeferredRemoteUsers();
    client.DrainLocalBlockRings();
    client.DrainMasterBlockRing();
}

void NinjamRunThread::forwardNotices()
{
    forwardHostSyncNotices (processor.hostSyncNotices, processor.eventQueue);
}

// Called after a compare-exchange has succeeded, so a state change gives one event and a command
// that finds another state gives none.
void NinjamRunThread::postHostSync (int state, int reason)
{
    // A notice the audio thread posted before this change must reach the editor before it.
    forwardNotices();
    processor.eventQueue.push (Event (Event::HostSync { (HostSyncState) state, (HostSyncReason) reason }));
}

// For callers that do not hold clientLock yet.
int NinjamRunThread::lockedConnectionStatus()
{
    const juce::ScopedLock lock (processor.clientLock);
    return (int) processor.client->ConnectionStatus();
}

// ---- Commands ----

void NinjamRunThread::handleCommand (Command& command)
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;

    if (auto* c = command.as<Command::Connect>())
    {
        connect (*c);
        // The password has served; do not leave it lying in this record.
        std::fill (c->password.begin(), c->password.end(), '\0');
        c->password.clear();
    }
    else if (command.as<Command::Disconnect>() != nullptr)
    {
        endSession();
    }
    else if (auto* info = command.as<Command::SetLocalChannelInfo>())
    {
        const juce::ScopedLock lock (p.clientLock);
        // A removal still pending for this channel would otherwise delete it again in
        // retryLocalChannelRemovals() later in the same turn.
        keepLocalChannel (info->channel);
        client.SetLocalChannelInfo (info->channel, info->name.empty() ? nullptr : info->name.c_str(),
                                    info->setSource, info->source, info->setBitrate, info->bitrate,
                                    info->setBroadcast, info->broadcast);
    }
    else if (auto* mon = command.as<Command::SetLocalChannelMonitoring>())
    {
        const juce::ScopedLock lock (p.clientLock);
        keepLocalChannel (mon->channel);
        client.SetLocalChannelMonitoring (mon->channel, mon->setVolume, mon->volume, mon->setPan, mon->pan,
                                          mon->setMute, mon->mute, mon->setSolo, mon->solo);
    }
    else if (auto* user = command.as<Command::SetRemoteUserState>())
    {
        const juce::ScopedLock lock (p.clientLock);
        // The index may name somebody else by now: apply only to the user it was meant for.
        if (remoteUserIs (user->user, user->userName))
        {
            client.SetRemoteUserState (user->user, user->setVolume, user->volume, user->setPan, user->pan,
                                       user->setMute, user->mute);
            // Makes publishUsers() refresh the snapshot this turn even when the engine reports no
            // change of roster.
            remoteStateChanged = true;
        }
    }
    else if (auto* ch = command.as<Command::SetRemoteChannelState>())
    {
        const juce::ScopedLock lock (p.clientLock);
        if (remoteUserIs (ch->user, ch->userName))
        {
            client.SetRemoteChannelState (ch->user, ch->channel, ch->setSubscribe, ch->subscribe, ch->setVolume,
                                          ch->volume, ch->setPan, ch->pan, ch->setMute, ch->mute, ch->setSolo,
                                          ch->solo, ch->setOutput, ch->output);
            remoteStateChanged = true;
        }
    }
    else if (auto* list = command.as<Command::RequestServerList>())
    {
        requestServerList (*list);
    }
    else if (auto* chat = command.as<Command::SendChat>())
    {
        if (chat->command.empty() || chat->text.empty())
            return;
        const juce::ScopedLock lock (p.clientLock);
        // A private message carries a target as an extra parameter; the other commands are sent
        // with their text alone.
        if (chat->command == "PRIVMSG")
            client.SendChatMessage ("PRIVMSG", chat->target.c_str(), chat->text.c_str());
        else
            client.SendChatMessage (chat->command.c_str(), chat->text.c_str());
    }
    else if (auto* format = command.as<Command::SetEncoderFormat>())
    {
        const juce::ScopedLock lock (p.clientLock);
        client.SetEncoderFormat (format->fourcc);
    }
    else if (command.as<Command::ClearClientMode>() != nullptr)
    {
        const juce::ScopedLock lock (p.clientLock);
        client.m_output_pair_mode = 0;
        client.m_output_count = 0;
    }
    else if (command.as<Command::ArmHostSync>() != nullptr)
    {
        // The audio thread may change the state at the same moment, so the exchange succeeds only
        // from the expected state. If it locks just before a cancel is handled, the cancel finds
        // Locked instead of Armed, changes nothing and posts nothing.
        auto expected = HostSyncState::Off;
        if (p.hostSyncState.compare_exchange_strong (expected, HostSyncState::Armed))
            postHostSync ((int) HostSyncState::Armed, (int) HostSyncReason::Armed);
    }
    else if (command.as<Command::CancelHostSync>() != nullptr)
    {
        auto expected = HostSyncState::Armed;
        if (p.hostSyncState.compare_exchange_strong (expected, HostSyncState::Off))
            postHostSync ((int) HostSyncState::Off, (int) HostSyncReason::Cancelled);
    }
    else if (command.as<Command::StopHostSync>() != nullptr)
    {
        auto expected = HostSyncState::Locked;
        if (p.hostSyncState.compare_exchange_strong (expected, HostSyncState::Off))
            postHostSync ((int) HostSyncState::Off, (int) HostSyncReason::Stopped);
    }
    else if (auto* listen = command.as<Command::ConnectListen>())
    {
        connectListen (*listen);
    }
    else if (command.as<Command::LeaveListen>() != nullptr)
    {
        if (! p.listenMode)
            return;
        // The session is ended while listen mode is still on, and the metronome volume comes back
        // only afterwards. endSession() also sets lastStatus to Disconnected, so the next turn
        // does not take this for a lost connection and post a second Ended event.
        endSession();
        const juce::ScopedLock lock (p.clientLock);
        leaveListenMode();
    }
}

// Needs clientLock, which must stay held until the change is applied; otherwise the index could
// come to mean another user in between. It overwrites scratchUsers.
bool NinjamRunThread::remoteUserIs (int index, const std::string& name)
{
    if (index < 0)
        return false;
    processor.client->GetRemoteUsers (scratchUsers);
    if (index >= (int) scratchUsers.size())
        return false;
    const auto& user = scratchUsers[(size_t) index];
    // The comparison uses the stored length, not a terminator.
    return std::string_view (user.name, (size_t) user.nameLength) == name;
}

// Ends a listening session, or an ordinary one that is connected or connecting. Listen mode itself
// stays set: connect() leaves it afterwards, while connectListen() keeps it when moving from one
// room to another. The result tells them which case applies.
bool NinjamRunThread::endAnySession()
{
    const bool wasListening = processor.listenMode;
    if (wasListening)
        endSession();
    else if (const int status = lockedConnectionStatus(); status == kStatusOk || status == kStatusConnecting)
        endSession();
    return wasListening;
}

// Needs clientLock. Puts back the metronome volume saved when listening began.
void NinjamRunThread::leaveListenMode()
{
    processor.listenMode = false;
    processor.client->m_metro_volume = processor.savedMetronomeVolume;
    processor.eventQueue.push (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
}

void NinjamRunThread::connect (const Command::Connect& command)
{
    const bool wasListening = endAnySession();

    const juce::ScopedLock lock (processor.clientLock);
    NJClient& client = *processor.client;
    if (wasListening)
        leaveListenMode();

    // Without a password the login has to be an anonymous one: "guitar" becomes
    // "anonymous:guitar", while "anonymous:guitar" stays as it is. With a password the name is
    // passed unchanged.
    std::string user = command.user;
    if (command.password.empty() && ! startsWith (user, "anonymous"))
        user = "anonymous:" + user;

    client.Connect (command.host.c_str(), user.c_str(), command.password.c_str());
}

void NinjamRunThread::connectListen (const Command::ConnectListen& command)
{
    CorvaneJuceProcessor& p = processor;
    const bool wasListening = endAnySession();

    const juce::ScopedLock lock (p.clientLock);
    NJClient& client = *p.client;

    // A listener has no local channels. Those the engine does not delete at once are retried on
    // later turns.
    for (int channel = 4; channel >= 0; --channel)
        removeLocalChannel (channel);
    appliedLocalMonitoring.reset(); // a listener has no channel 0

    // When moving between rooms the engine's volume is already 0, so saving again would lose the
    // user's value. With 0.5 saved on the first entry, 0.5 is still what comes back at the end.
    if (! wasListening)
        p.savedMetronomeVolume = client.m_metro_volume;
    // Listen mode first: from then on the audio block leaves the metronome volume alone, so
    // the zero below stays.
    p.listenMode = true;
    client.m_metro_volume = 0.0f;

    const juce::String stored = p.getLastUsername();
    const std::string name = stored.isEmpty() ? std::string ("listener") : stored.toStdString();
    // A stored name "drums" gives "anonymous:[listen]drums"; with none stored it is
    // "anonymous:[listen]listener".
    const std::string user = "anonymous:[listen]" + name;

    // Kept for the Listening event, which handleStatusChange() posts once the login has succeeded.
    listenHost = command.host;
    listenPort = command.port;

    const std::string server = command.host + ":" + std::to_string (command.port);
    client.Connect (server.c_str(), user.c_str(), "");

    p.eventQueue.push (Event (Event::ListenState { ListenPhase::Connecting, command.host, command.port, command.host }));
}

void NinjamRunThread::requestServerList (const Command::RequestServerList& command)
{
    // Starts the fetch; the result is picked up by pollServerList() on a later turn. An empty
    // address selects the default list.
    serverListFetcher.start (command.url.empty() ? std::string (ServerListDefaults::listUrl) : command.url);
}

// Brings the engine and the published state back to "no session". It may be called with clientLock
// already held, as handleStatusChange() does, because the lock is re-entrant.
void NinjamRunThread::endSession()
{
    CorvaneJuceProcessor& p = processor;
    {
        const juce::ScopedLock lock (p.clientLock);
        NJClient& client = *p.client;
        // Disconnect while the audio block still runs the engine's audio step: the engine
        // waits for one audio block before it frees the remote users. Only then is the
        // session marked over for everybody.
        client.Disconnect();
        runDeferredWork();
        client.m_public_status.store (kStatusDisconnected, std::memory_order_release);
        // Every session end re-arms the buffer-delay report.
        client.ResetBufferDelay();
    }
    p.bufferDelaySent = false;

    {
        const std::lock_guard<std::mutex> lock (p.userSnapshotMutex);
        p.userSnapshot.clear();
        p.userCount = 0;
    }

    // A tempo of 0 means none is known, so announceTempoChanges() does not report the first tempo
    // of the next session as a change.
    p.sessionInfo.bpm = 0.0f;
    p.sessionInfo.bpi = 0;
    p.sessionInfo.intervalCount = 0;
    p.sessionInfo.beat = 0;
    p.sessionInfo.intervalPosition = 0;
    p.sessionInfo.intervalLength = 0;

    // Recording the end here keeps handleStatusChange() silent when the engine next reports
    // Disconnected.
    lastStatus = kStatusDisconnected;
    graceDeadlineMs = 0;
}

// ---- Dispatch ----

void NinjamRunThread::handleStatusChange (int status)
{
    if (status == lastStatus)
        return;

    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;

    std::string text = client.GetErrorText();
    // The engine's own reason has priority. These texts stand in for a failed connection and a
    // refused login; other statuses go out with an empty text.
    if (text.empty())
    {
        if (status == kStatusCantConnect)
            text = "连接失败";
        else if (status == kStatusAuthFail)
            text = "账号或密码错误";
    }
    p.eventQueue.push (Event (Event::Status { status, std::move (text) }));

    if (p.listenMode)
    {
        if (status == kStatusCantConnect || status == kStatusAuthFail || status == kStatusDisconnected)
        {
            p.listenMode = false;
            // Readers see a failed listening attempt as plain Disconnected; the reason has already
            // gone out in the status event.
            client.m_public_status.store (kStatusDisconnected, std::memory_order_release);
            client.m_metro_volume = p.savedMetronomeVolume;
            const auto phase = status == kStatusDisconnected ? ListenPhase::Ended : ListenPhase::Failed;
            p.eventQueue.push (Event (Event::ListenState { phase, {}, 0, {} }));
        }
    }

    // As the status differs from the last one, this leaves out only the step away from Ok.
    // Connecting to AuthFail and Connecting to Ok are handled inside, while Ok to Disconnected
    // falls through to endSession() at the bottom.
    if (lastStatus != kStatusOk || status == kStatusOk)
    {
        lastStatus = status;
        if (status != kStatusOk)
        {
            graceDeadlineMs = 0;
            // A refused or failed login can leave the socket open: close it now that the
            // event has the engine's reason (Disconnect clears it).
            if (status != kStatusConnecting && client.IsConnected())
                endSession();
            return;
        }

        // A new session.
        graceDeadlineMs = wallClockMs() + kTempoGraceMs;
        if (p.listenMode)
        {
            p.eventQueue.push (Event (Event::ListenState { ListenPhase::Listening, listenHost, listenPort, listenHost }));
            return;
        }

        // Channel 0 is created before its monitoring is set, since monitoring alone would create
        // it without a name or source. Its transmit setting comes from the processor.
        client.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo | 0, true, 256, true, p.localChTx[0].load());
        keepLocalChannel (0);
        setLocalMonitoringFromParameters();
        // A session starts with channel 0 alone, whatever an earlier one left behind.
        removeLocalChannel (3);
        removeLocalChannel (2);
        removeLocalChannel (1);
        client.m_output_pair_mode = 0;
        client.m_output_count = 0;
        client.m_metro_output = 32;
        client.m_metro_fallback_output = 32;
        removeLocalChannel (4);
        // Comes after the channel changes above, so that they are in place when the channels are
        // announced.
        client.AnnounceLocalChannels();
        return;
    }

    // The session was lost: the engine has given up its connection, but the socket stays open
    // until it is disconnected. End the session as the user's Disconnect would (which also
    // re-arms the buffer-delay report).
    endSession();
}

// ---- Local channels ----

NinjamRunThread::LocalMonitoring NinjamRunThread::localMonitoringFromParameters() const
{
    // Parameters are floats, so the switches count as on from 0.5.
    return { localVolume->load (std::memory_order_relaxed), localPan->load (std::memory_order_relaxed),
             localMute->load (std::memory_order_relaxed) >= 0.5f, localSolo->load (std::memory_order_relaxed) >= 0.5f };
}

void NinjamRunThread::setLocalMonitoringFromParameters()
{
    const LocalMonitoring wanted = localMonitoringFromParameters();
    processor.client->SetLocalChannelMonitoring (0, true, wanted.volume, true, wanted.pan, true, wanted.mute, true,
                                                 wanted.solo);
    // Remembered so that applyLocalMonitoring() calls the engine again only after a parameter has
    // moved.
    appliedLocalMonitoring = wanted;
}

// Carries moves of the volume, pan, mute and solo parameters over to channel 0 once per turn.
// Nothing is sent while listening or while channel 0 is waiting to be removed.
void NinjamRunThread::applyLocalMonitoring()
{
    if (processor.listenMode || std::find (pendingRemovals.begin(), pendingRemovals.end(), 0) != pendingRemovals.end())
        return;
    // An empty appliedLocalMonitoring compares unequal to any values, so after a reset the
    // parameters are sent again as soon as the channel exists.
    if (appliedLocalMonitoring == localMonitoringFromParameters())
        return;
    // Monitoring alone would create the channel, unnamed and sending nothing.
    if (processor.client->GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr) != 0)
        return;
    setLocalMonitoringFromParameters();
}

// A non-zero result means the channel is not gone yet, so it is noted for
// retryLocalChannelRemovals(). Clearing an older entry first keeps the list free of duplicates.
void NinjamRunThread::removeLocalChannel (int channel)
{
    keepLocalChannel (channel);
    if (processor.client->DeleteLocalChannel (channel) != 0)
        pendingRemovals.push_back (channel);
}

void NinjamRunThread::keepLocalChannel (int channel)
{
    std::erase (pendingRemovals, channel);
}

void NinjamRunThread::retryLocalChannelRemovals()
{
    NJClient& client = *processor.client;
    // The deletion is attempted inside the predicate, once per listed channel. Those that succeed
    // leave the list, the others wait for the next turn.
    std::erase_if (pendingRemovals, [&client] (int channel) { return client.DeleteLocalChannel (channel) == 0; });
}

// Refreshes the shared snapshot under clientLock. A changed roster also updates the count, posts
// an event and informs the video companion; a mere change of state replaces the snapshot quietly.
void NinjamRunThread::publishUsers()
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;
    if (! client.HasUsersChanged())
    {
        // The same roster with new volumes, mutes or subscriptions: readers of the snapshot (OSC
        // feedback, the next rebuild of the mixer) must see them, but nothing needs rebuilding.
        if (remoteStateChanged)
        {
            remoteStateChanged = false;
            client.GetRemoteUsers (scratchUsers);
            const std::lock_guard<std::mutex> lock (p.userSnapshotMutex);
            // The engine is queried before the mutex is taken, so readers are held up just for the
            // swap. The old storage goes back to scratchUsers for reuse.
            p.userSnapshot.swap (scratchUsers);
        }
        return;
    }

    client.ClearUsersChanged();
    remoteStateChanged = false;
    // Declared outside the locked block, so the old roster swapped into it is freed after the
    // mutex has been released.
    std::vector<NJClient::RemoteUserInfo> fresh;
    client.GetRemoteUsers (fresh);
    // The copy is made under the mutex, but handed over after its release, so the companion's code
    // does not run with it held.
    std::optional<std::vector<NJClient::RemoteUserInfo>> videoRoster;
    {
        const std::lock_guard<std::mutex> lock (p.userSnapshotMutex);
        p.userSnapshot.swap (fresh);
        p.userCount = (int32_t) p.userSnapshot.size();
        if (p.videoCompanion != nullptr && isVideoCompanionActive (*p.videoCompanion))
            videoRoster = p.userSnapshot;
    }
    p.eventQueue.push (Event (Event::UsersChanged {}));
    if (videoRoster.has_value())
        videoCompanionRosterChanged (*p.videoCompanion, std::move (*videoRoster));
}

void NinjamRunThread::updateRemoteLevels()
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;
    // The peaks are written into the snapshot itself, so readers see them under the same mutex.
    // The position u doubles as the engine's user index, which relies on publishUsers() having
    // refreshed the snapshot earlier in this turn.
    const std::lock_guard<std::mutex> lock (p.userSnapshotMutex);
    for (size_t u = 0; u < p.userSnapshot.size(); ++u)
        for (auto& channel : p.userSnapshot[u].channels)
        {
            channel.peakLeft = client.RemoteChannelPeak ((int) u, channel.channelIndex, 0);
            channel.peakRight = client.RemoteChannelPeak ((int) u, channel.channelIndex, 1);
        }
}

void NinjamRunThread::announceTempoChanges()
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;

    const float oldBpm = p.sessionInfo.bpm;
    const int oldBpi = p.sessionInfo.bpi;
    const float newBpm = (float) client.GetAppliedBpm();
    const int newBpi = client.GetAppliedBpi();
    // Stored before the grace check, so a change during the grace period is not announced
    // afterwards: if 120 becomes 95 within it, the next turn already compares 95 with 95.
    p.sessionInfo.bpm = newBpm;
    p.sessionInfo.bpi = newBpi;

    if (graceDeadlineMs > 0 && wallClockMs() < graceDeadlineMs)
        return;

    // Only whole BPM count: 120 to 121 is announced, 120.2 to 120.9 is not. An old value of 0
    // means there was no tempo before.
    if (oldBpm > 0.0f && (int) oldBpm != (int) newBpm)
    {
        p.eventQueue.push (Event (Event::BpmChanged { oldBpm, newBpm }));
        p.messageQueue.push (ChatLine { ChatLineKind::Notice, {},
                                        "[服务器] BPM 已从 " + std::to_string ((int) oldBpm) + " 变更为 "
                                            + std::to_string ((int) newBpm),
                                        formatChatTime() });
        // A locked sync no longer fits the new tempo and is switched off. An armed one stays
        // armed, as it has not been aligned yet.
        auto expected = HostSyncState::Locked;
        if (p.hostSyncState.compare_exchange_strong (expected, HostSyncState::Off))
        {
            postHostSync ((int) HostSyncState::Off, (int) HostSyncReason::RoomTempoChanged);
            p.messageQueue.push (ChatLine { ChatLineKind::Notice, {}, "[服务器] 房间 BPM 已变更，DAW 同步已自动关闭",
                                            formatChatTime() });
        }
    }

    if (oldBpi > 0 && oldBpi != newBpi)
    {
        p.eventQueue.push (Event (Event::BpiChanged { oldBpi, newBpi }));
        p.messageQueue.push (ChatLine { ChatLineKind::Notice, {},
                                        "[服务器] BPI 已从 " + std::to_string (oldBpi) + " 变更为 " + std::to_string (newBpi),
                                        formatChatTime() });
    }
}

void NinjamRunThread::reportBufferDelay()
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;
    // Reports once per session; endSession() clears the flag. State 2 is the one in which both
    // times are read.
    if (p.bufferDelaySent || client.GetBufferDelayState() != 2)
        return;

    const int64_t start = client.GetBufferDelayStartMs();
    const int64_t end = client.GetBufferDelayEndMs();
    // Times of 1000 and 1450 ms give a delay of 450 ms. A missing time, or an end not after the
    // start, makes the measurement useless.
    if (start > 0 && end > 0 && start < end)
    {
        client.SetBufferDelayReported();
        if (p.videoCompanion != nullptr)
            videoCompanionBufferDelay (*p.videoCompanion, (int) (end - start));
        // Set even without a companion, so the check stops for this session.
        p.bufferDelaySent = true;
    }
    else
    {
        client.ResetBufferDelay(); // discarded; the engine measures again
    }
}

void NinjamRunThread::publishSessionInfo()
{
    CorvaneJuceProcessor& p = processor;
    NJClient& client = *p.client;
    SessionInfo& info = p.sessionInfo;

    info.intervalCount = client.GetIntervalCount();
    info.sessionPositionMs = (int32_t) client.ElapsedMs();

    int length = 0, position = 0;
    client.GetIntervalPosition (&length, &position);
    info.intervalPosition = position;
    info.intervalLength = length;
    // With 16 beats, a length of 96000 and a position of 30000 this gives beat 5, counted from 0.
    // The 64-bit product keeps long intervals from overflowing, and a length of 0 gives beat 0.
    info.beat = length > 0 ? (int32_t) ((int64_t) info.bpi.load() * position / length) : 0;

    if ((int) client.ConnectionStatus() != kStatusOk)
        return;

    if (! p.listenMode)
    {
        for (int i = 0; i < CorvaneJuceProcessor::kLocalChannels; ++i)
        {
            info.localChannelPeakLeft[i] = client.LocalChannelPeak (i, 0);
            info.localChannelPeakRight[i] = client.LocalChannelPeak (i, 1);
        }
        // The single local meter shows channel 0.
        info.localPeakLeft = info.localChannelPeakLeft[0].load();
        info.localPeakRight = info.localChannelPeakRight[0].load();
    }
    info.masterPeakLeft = client.OutputPeak (0);
    info.masterPeakRight = client.OutputPeak (1);
}

void NinjamRunThread::pollServerList()
{
    ServerListResult result;
    if (serverListFetcher.poll (result))
        processor.eventQueue.push (Event (Event::ServerList { std::move (result) }));
}

// ---- Engine callbacks ----

std::string NinjamRunThread::formatChatTime()
{
    const std::time_t now = std::time (nullptr);
    std::tm local {};
    // localtime_r fills the caller's own record, so other threads converting times do not
    // interfere.
    localtime_r (&now, &local);
    char text[8];
    std::snprintf (text, sizeof (text), "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

// Turns an engine chat message into a chat line, and a topic also into an event. The first
// parameter is the verb, the second the user and the third the text; unknown verbs are ignored.
void NinjamRunThread::onChatMessage (void* context, NJClient*, const char** parameters, int count)
{
    if (count <= 0 || parameters == nullptr)
        return;
    CorvaneJuceProcessor& p = processorOf (context);

    // Missing and null parameters both become an empty string, so the branches below need not
    // check the count.
    auto parameter = [&] (int i) { return std::string (i < count && parameters[i] != nullptr ? parameters[i] : ""); };
    const std::string verb = parameter (0);
    std::string user = parameter (1);
    std::string text = parameter (2);
    const std::string time = formatChatTime();

    auto line = [&] (ChatLineKind kind, std::string lineUser, std::string lineText) {
        p.messageQueue.push (ChatLine { kind, std::move (lineUser), std::move (lineText), time });
    };

    if (verb == "MSG")
    {
        if (user.empty() || text.empty())
            return;
        if (text.size() > 3 && startsWith (text, "/me "))
        {
            // Skips extra spaces after the command: "/me   waves" gives "waves", and "/me"
            // followed by nothing but spaces gives an empty action.
            const size_t first = text.find_first_not_of (' ', 3);
            line (ChatLineKind::Action, std::move (user), first == std::string::npos ? std::string() : text.substr (first));
        }
        else
        {
            line (ChatLineKind::Message, std::move (user), std::move (text));
        }
    }
    else if (verb == "PRIVMSG")
    {
        if (! user.empty() && ! text.empty())
            line (ChatLineKind::PrivateMessage, std::move (user), std::move (text));
    }
    else if (verb == "JOIN" || verb == "PART")
    {
        if (user.empty())
            return;
        // The text shows the part before the "@", so "guest@host" reads as "guest", while the
        // line's user field keeps the full form. A name that begins with "@" is shown whole.
        const size_t at = user.find ('@');
        const std::string name = (at != std::string::npos && at != 0) ? user.substr (0, at) : user;
        const bool join = verb == "JOIN";
        line (join ? ChatLineKind::Join : ChatLineKind::Part, std::move (user),
              name + (join ? " 加入了房间" : " 离开了房间"));
    }
    else if (verb == "TOPIC")
    {
        // The notice distinguishes a topic set by a user, one cleared by a user, one merely
        // reported and none at all. With fewer parameters there is no notice, but the event below
        // still updates the topic.
        if (count >= 3)
        {
            std::string notice;
            if (! user.empty() && ! text.empty())
                notice = user + " 将房间主题设为：" + text;
            else if (! user.empty())
                notice = user + " 清除了房间主题。";
            else if (! text.empty())
                notice = "房间主题：" + text;
            else
                notice = "当前未设置主题。";
            line (ChatLineKind::Topic, user, std::move (notice));
        }
        // The text is moved last because the notice above is built from it.
        p.eventQueue.push (Event (Event::Topic { std::move (text) }));
    }
}

// Answers the engine's license question, 1 to accept and 0 to refuse, by blocking this thread
// until the user decides, the time runs out or the plugin shuts down.
int NinjamRunThread::onServerLicense (void* context, const char* text)
{
    CorvaneJuceProcessor& p = processorOf (context);
    if (p.listenMode)
        return 1; // a listener accepts without asking

    ServerLicensePrompt& prompt = p.licensePrompt;
    {
        const std::lock_guard<std::mutex> lock (prompt.mutex);
        if (prompt.shutdown)
            return 0;
        prompt.text = text != nullptr ? text : "";
        // The old answer is cleared in the same locked step that raises the prompt, so an answer
        // given to an earlier question cannot count for this one.
        prompt.answer = 0;
        prompt.pending = true;
    }

    // The engine calls this from its run step, inside clientLock: readers must not wait for
    // the user.
    p.clientLock.exit();

    int result = -1;
    {
        std::unique_lock<std::mutex> lock (prompt.mutex);
        prompt.answered.wait_for (lock, std::chrono::milliseconds (prompt.timeoutMs),
                                  [&prompt] { return prompt.answer != 0 || prompt.shutdown; });
        // A timeout counts as a refusal, and shutdown overrides even an answer already given.
        if (prompt.answer == 0 || prompt.shutdown)
            prompt.answer = -1;
        result = prompt.answer;
        prompt.pending = false;
    }

    // Taken again after the prompt's mutex is released, so this thread does not hold that mutex
    // while waiting for clientLock. The engine step that called this goes on under the lock, and
    // run() releases it later.
    p.clientLock.enter();
    return result > 0 ? 1 : 0;
}
