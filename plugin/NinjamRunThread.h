#pragma once

#include "Command.h"
#include "NJClient.h"
#include "ServerListFetcher.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CorvaneJuceProcessor;

// The network thread, "NinjamRun": the only thread that drives the engine's run step. Each
// turn it forwards the audio thread's host-sync notices, applies every queued command, polls
// the server-list download, runs the engine until it has no more work (under clientLock),
// publishes what changed, does the engine's deferred work and sleeps 10 ms while connected,
// 50 ms otherwise. The processor makes a new one in every prepareToPlay.
//
// The handlers and dispatch steps are public so that a test can drive them on its own thread
// while no run thread runs; they must only be called from the thread that plays the run
// thread's part.
class NinjamRunThread : public juce::Thread
{
public:
    explicit NinjamRunThread (CorvaneJuceProcessor& processor);
    // Refuses a pending terms prompt, asks the thread to stop and waits up to 5000 ms.
    ~NinjamRunThread() override;

    void run() override;

    // ---- Commands ----
    void handleCommand (Command& command);

    // ---- Dispatch, after each run step, with clientLock held ----
    void handleStatusChange (int status);
    void publishUsers();
    void updateRemoteLevels();
    void announceTempoChanges();
    void reportBufferDelay();
    void publishSessionInfo();
    // Without clientLock.
    void pollServerList();

    // ---- Each turn, with clientLock held ----
    // Keeps the engine's local channel 0 at the host parameters localVol_0, localPan_0,
    // localMute_0 and localSolo_0, whatever set them: on a change since they were last applied
    // all four are applied again. Channel 0 is left alone while it does not exist.
    void applyLocalMonitoring();
    // Removes again the local channels whose removal the engine refused (its update ring to the
    // audio side was full): a refused removal leaves the channel listed and broadcasting.
    void retryLocalChannelRemovals();
    const std::vector<int>& getPendingRemovals() const { return pendingRemovals; }

    // ---- Engine callbacks; context is the processor ----
    static void onChatMessage (void* context, NJClient* client, const char** parameters, int count);
    // Shows the terms through the processor's licence prompt and waits (without clientLock)
    // for the answer; non-zero accepts.
    static int onServerLicense (void* context, const char* text);

    // The local time now, "HH:MM".
    static std::string formatChatTime();

    // The wall clock in milliseconds used for the grace time of tempo notices.
    int64_t (*wallClockMs)() = &systemWallClockMs;
    static int64_t systemWallClockMs();

    // How long after a connection tempo notices stay quiet.
    static constexpr int64_t kTempoGraceMs = 2500;

    int getLastStatus() const { return lastStatus; }

private:
    void connect (const Command::Connect& command);
    void connectListen (const Command::ConnectListen& command);
    void requestServerList (const Command::RequestServerList& command);
    void endSession();
    // Ends the session when one is live or being made, or when listening; true when it was
    // listening.
    bool endAnySession();
    // Out of listen mode, the metronome back, Ended posted; clientLock held.
    void leaveListenMode();
    // The engine's maintenance steps after a run step; clientLock held.
    void runDeferredWork();
    // Removes a local channel, or keeps it for retryLocalChannelRemovals; clientLock held.
    void removeLocalChannel (int channel);
    // A channel set up again is no longer to be removed.
    void keepLocalChannel (int channel);
    // Local channel 0's four values from the host parameters, into the engine; clientLock held.
    void setLocalMonitoringFromParameters();
    // Connection status read under clientLock.
    int lockedConnectionStatus();
    // Whether the engine's user list holds name at index (the snapshot's form of the name).
    bool remoteUserIs (int index, const std::string& name);
    // Posts a HostSync event, after any notice the audio thread has posted so far.
    void postHostSync (int state, int reason);
    void forwardNotices();

    CorvaneJuceProcessor& processor;
    ServerListFetcher serverListFetcher; // the lobby's list download
    int lastStatus = -1;
    int64_t graceDeadlineMs = 0;
    std::string listenHost;
    int32_t listenPort = 0;
    std::vector<NJClient::RemoteUserInfo> scratchUsers; // remoteUserIs, publishUsers
    bool remoteStateChanged = false; // a remote user's or channel's state was set since the last publish
    std::vector<int> pendingRemovals; // local channels still to be removed

    // Local channel 0 as last applied from its parameters.
    struct LocalMonitoring
    {
        float volume = 0.0f, pan = 0.0f;
        bool mute = false, solo = false;
        bool operator== (const LocalMonitoring&) const = default;
    };
    LocalMonitoring localMonitoringFromParameters() const;
    std::optional<LocalMonitoring> appliedLocalMonitoring;
    const std::atomic<float>* localVolume = nullptr;
    const std::atomic<float>* localPan = nullptr;
    const std::atomic<float>* localMute = nullptr;
    const std::atomic<float>* localSolo = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NinjamRunThread)
};
