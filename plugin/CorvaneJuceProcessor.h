#pragma once

#include "AudioBlockParameters.h"
#include "ChatLine.h"
#include "DrumMachine.h"
#include "HostSyncNotice.h"
#include "Looper.h"
#include "MidiLearnManager.h"
#include "NJClient.h"
#include "ServerListDefaults.h"
#include "ServerListEntry.h"
#include "ServerLicensePrompt.h"
#include "ServicePtr.h"
#include "SessionInfo.h"
#include "ThreadQueues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MidiMapper;
class NinjamRunThread;
class OscServer;
namespace corvane
{
class VideoCompanion;
}

namespace trosil
{
class GeoIpService;
}

// The one processor of a plug-in instance (and of the standalone program). It owns the engine,
// the network run thread, the queues between the threads, the drum machine, the looper and
// the service objects, declares the 85 host parameters and holds the state that the user
// interface, the run thread and the audio thread share.
//
// Threads: "message" is the message thread (or the host's thread for the state calls), "run"
// the run thread, "audio" the audio thread. Locks, always in this order: clientLock, then
// userSnapshotMutex or the licence prompt's mutex; nothing takes two of the latter at once.
// Members other code touches are public; the comment says who writes them.
//
// Over-aligned (the rings keep their indices on cache lines of their own): it is allocated
// 64-byte aligned by createPluginFilter.
class CorvaneJuceProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kParameterCount = 85;
    static constexpr int kLocalChannels = 4;
    static constexpr int kRemoteSlots = 16;
    static constexpr int kEngineOutputChannels = 34;
    static constexpr int kMinPreparedBlock = 512;
    static constexpr int kStateVersion = 3;
    static constexpr int kRunThreadStopMs = 5000;

    // The server the connection bar offers first, and the bare host name (no port) that older
    // states stored for it.
    static inline const char* const kDefaultServerAddress = ServerListDefaults::server;
    static constexpr const char* kLegacyDefaultServer = "ninbot.com";

    CorvaneJuceProcessor();
    ~CorvaneJuceProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override; // defined with the editor (ui/)
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The 85 host parameters, in the order hosts see them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // lastUsername is read by the run thread: every access takes clientLock.
    void setLastUsername (const juce::String& name);
    juce::String getLastUsername() const;

    // Message or host thread. True while a run thread exists (between prepareToPlay and
    // releaseResources).
    bool hasRunThread() const { return runThread != nullptr; }
    NinjamRunThread* getRunThread() const { return runThread.get(); }

    // ---- Members, in the order of their table ----
    ServicePtr<OscServer> oscServer = noService<OscServer>();       // message
    ServicePtr<MidiMapper> midiMapper = noService<MidiMapper>();    // the mapper's own rules
    MidiLearnManager midiLearnManager;                              // its own atomic hand-over
    ServicePtr<corvane::VideoCompanion> videoCompanion = noService<corvane::VideoCompanion>(); // its own rules

    juce::AudioProcessorValueTreeState parameters;

    CommandQueue commandQueue;          // message -> run
    EventQueue eventQueue;              // run -> message
    MessageQueue messageQueue;          // run -> message
    HostSyncNoticeQueue hostSyncNotices; // audio -> run

    std::vector<ChatLine> chatHistory;               // message; at most 500 lines
    std::vector<ServerListEntry> lastServerList;     // message

    std::mutex userSnapshotMutex;
    std::vector<NJClient::RemoteUserInfo> userSnapshot; // userSnapshotMutex for every access
    std::atomic<int32_t> userCount { 0 };            // written with userSnapshot
    int32_t remoteSlotCount = 0;                     // message
    std::array<int32_t, kRemoteSlots> remoteSlotMap {}; // message: slot -> user index, -1 free
    juce::String statusText;                         // message

    ServicePtr<trosil::GeoIpService> geoIpService = noService<trosil::GeoIpService>(); // its own rules

    DrumMachine drumMachine; // beat bar writes its settings; processBlock renders
    Looper looper;           // beat bar requests; processBlock runs it

    RelaxedAtomic<int32_t> currentBlockSize { 256 };
    RelaxedAtomic<float> localBpm { 120.0f };
    RelaxedAtomic<int32_t> localBpi { 16 };
    RelaxedAtomic<int32_t> localBeat { 0 };
    double offlineBeatPosition = 0.0;   // audio
    bool offlineClockRunning = false;   // audio

    juce::String lastServer { kDefaultServerAddress }; // message
    juce::String currentServer;                      // message: "host:port"

private:
    juce::String lastUsername; // clientLock: setLastUsername / getLastUsername

public:
    float scaleFactor = 1.0f;                        // message
    int32_t routingMode = 0;                         // message, 0 to 2
    std::atomic<HostSyncState> hostSyncState { HostSyncState::Off }; // compare-exchange only
    RelaxedAtomic<float> hostBpm { 0.0f };           // audio
    RelaxedAtomic<bool> listenMode { false };        // written by the run thread only
    RelaxedAtomic<float> listenVolume { 0.7f };
    float savedMetronomeVolume = 0.5f;               // run
    std::atomic<bool> bufferDelaySent { false };     // run, releaseResources
    juce::String midiInputDeviceId, midiOutputDeviceId; // message
    bool oscEnabled = false;                         // message
    int32_t oscReceivePort = 9000;
    juce::String oscSendIP { "127.0.0.1" };
    int32_t oscSendPort = 9001;
    bool chatSidebarVisible = true;                  // message
    bool infoStripVisible = false;
    bool worldMapVisible = true;
    std::array<std::atomic<bool>, kLocalChannels> localChTx { { true, false, false, false } }; // message writes, run reads
    std::array<int32_t, kLocalChannels> localChInput { { 0, 1, 2, 3 } }; // message

    ServerLicensePrompt licensePrompt;               // its own mutex
    SessionInfo sessionInfo;                         // relaxed atomics

    std::unique_ptr<NJClient> client;                // NJClient is 64-byte aligned
    juce::CriticalSection clientLock;                // re-entrant

    // Audio-thread buffers and state (sized in prepareToPlay).
    juce::AudioBuffer<float> inputPairs { 2, 0 };
    juce::AudioBuffer<float> dryInput { 2, 0 };
    juce::AudioBuffer<float> engineOutput { kEngineOutputChannels, 0 };
    double sampleRate = 48000.0;
    bool wasPlaying = false;
    double lastPpq = 0.0;
    int32_t lastHostSyncState = 0;

private:
    // ---- The audio block (CorvaneJuceProcessorAudio.cpp): audio thread only ----
    struct BlockTiming;
    void pushMixParamsToClient();
    int gatherInputs (const juce::AudioBuffer<float>& buffer);
    BlockTiming connectedTiming (const NJClient& engine, int n);
    BlockTiming offlineTiming (int n);
    void mixClientOutput (float* const* outputs, int n);
    void monitorWhileListening (int inputCount, int n);
    void routeOutputBuses (juce::AudioBuffer<float>& buffer, int n);
    void measureMasterPeaks (int n);
    void renderOffline (juce::AudioBuffer<float>& buffer, int inputCount, int n);
    // The host-transport step; its result is the engine's isPlaying argument.
    bool updateHostSync (int n);

    AudioBlockParameters audioParameters { parameters };

    friend struct CorvaneJuceProcessorTestAccess;

    // Asks the run thread to stop, refuses a pending terms prompt, waits and deletes it.
    void stopRunThread();

    std::unique_ptr<NinjamRunThread> runThread;      // message or host thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneJuceProcessor)
};
