#pragma once

#include "NJClient.h"
#include "OscAddressMap.h"
#include "OscBundleWriter.h"
#include "OscUdpReceiver.h"
#include "OscUdpSender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CorvaneJuceProcessor;

// Remote control over OSC (UDP): incoming messages drive the mixer and the session, and every
// 100 ms one bundle with the values that changed, the meters and the session numbers goes to
// the feedback target. Off until start succeeds.
//
// Who may send: the receiver takes datagrams only from the loopback network or from the
// feedback host. With a loopback feedback host it listens on 127.0.0.1 alone; otherwise on
// every interface, dropping other sources. The port is never shared with another socket.
//
// Threads: datagrams are read and decoded on the receiver's thread, which only posts the
// messages to the message thread; everything else (handlers, timer, start, stop) runs on the
// message thread, so the caches need no lock.
class OscServer : private juce::Timer
{
public:
    static constexpr int kMaxRemoteUsers = 16;
    static constexpr int kMaxRemoteChannels = 8;
    static constexpr int kRowCacheSize = 64;
    static constexpr float kNeverSent = -999.0f;

    explicit OscServer (CorvaneJuceProcessor& owner);
    ~OscServer() override;

    // Message thread. True when receiver and sender are both up; the three settings are kept
    // also when starting fails. The feedback host must be a dotted-quad IPv4 address.
    bool start (int receivePort, const juce::String& sendHost, int sendPort);
    void stop();
    // Any thread: start at once on the message thread, else hand the start to it (a host
    // may restore the saved state on a thread of its own).
    void startOnMessageThread (int receivePort, const juce::String& sendHost, int sendPort);

    juce::String getLastError() const { return lastError; }
    bool isRunning() const { return running; }
    bool hasError() const { return error; }
    int getReceivePort() const { return receivePort; }
    juce::String getSendHost() const { return sendHost; }
    int getSendPort() const { return sendPort; }
    CorvaneJuceProcessor& getProcessor() const { return processor; }

    // Receiver thread: one datagram as it came, from source (IPv4, host byte order). Drops
    // it unless the source may send; posts its messages to the message thread.
    void handleDatagram (const uint8_t* data, size_t size, uint32_t source);
    // Whether a datagram from source is taken while the feedback host is feedbackHost.
    static bool acceptsSource (uint32_t source, uint32_t feedbackHost);
    // A dotted quad ("127.0.0.1"); no name is looked up.
    static bool parseIPv4 (const juce::String& text, uint32_t& address);

    // Message thread: the handlers the posted messages run.
    void handleStringMessage (const juce::String& address, const juce::String& text);
    void handleFloatMessage (const juce::String& address, float value);

    // Message thread, every 100 ms while running: one feedback tick.
    void timerCallback() override;

    // What the last tick did, for the benchmarks.
    struct TickStats
    {
        double clientLockWaitMs = 0.0;
        size_t bytes = 0;
        int datagrams = 0;
        int messages = 0;
    };
    const TickStats& lastTick() const { return tickStats; }

    // The connect address's reading: "host", "host:port", "[v6]" or "[v6]:port". False when
    // the text is to be ignored; otherwise the server text "host:port" for the engine.
    static bool parseConnectText (const juce::String& text, juce::String& serverText);

private:
    struct EngineValues
    {
        bool haveEngine = false;
        float metroPan = 0.0f;
        std::array<bool, 4> localSolo {};
        int status = 0;
        unsigned int codec = 0;
    };

    void handleRemoteMessage (const juce::String& address, float value);
    void handleVideoMessage (const juce::String& address, float value);

    void resetCaches();
    EngineValues readEngine();
    float currentValue (int row, const EngineValues& engine) const;
    void sendRows (const EngineValues& engine);
    void sendSession (const EngineValues& engine);
    void sendMeters();
    void sendRemoteNames();
    void sendRemoteControls();
    void sendRemoteMeters();
    void sendVideo();

    void copySnapshot();
    // The remote parameter slot of snapshot user t: its place among the users that are not
    // bots; -1 for a bot.
    int slotOfUser (const std::vector<NJClient::RemoteUserInfo>& users, int t) const;
    void setParameterReal (juce::RangedAudioParameter* parameter, float realValue);
    void parameterChangedByOsc (const juce::String& paramId);

    CorvaneJuceProcessor& processor;
    OscAddressMap addressMap;
    OscUdpReceiver receiver;
    OscUdpSender sender;
    OscBundleWriter bundle;

    // Host parameters, looked up once: the rows' and the remote slots' (vol, pan, mute, solo).
    std::array<juce::RangedAudioParameter*, OscAddressMap::numEntries> rowParameters {};
    std::array<std::array<juce::RangedAudioParameter*, 4>, kMaxRemoteUsers> remoteParameters {};

    std::array<float, kRowCacheSize> rowCache {};
    std::array<bool, kRowCacheSize> rowEcho {};

    float bpmCache = -1.0f;
    int bpiCache = -1, beatCache = -1, statusCache = -999, usersCache = -1;
    float sampleRateCache = -1.0f;
    juce::String codecCache;

    enum RemoteControl { Volume = 0, Pan = 1, Mute = 2, Solo = 3 };
    std::array<std::array<float, 4>, kMaxRemoteUsers> remoteUserCache {};
    std::array<std::array<std::array<float, 4>, kMaxRemoteChannels>, kMaxRemoteUsers> remoteChannelCache {};
    std::array<std::array<bool, 3>, kMaxRemoteUsers> remoteUserEcho {};
    std::array<std::array<std::array<bool, 4>, kMaxRemoteChannels>, kMaxRemoteUsers> remoteChannelEcho {};

    // The names last reported (users and their first channels), to see a roster change.
    std::string rosterSignature;
    bool haveRosterSignature = false;
    std::string signatureScratch;

    float videoCache = -1.0f;

    bool running = false;
    bool error = false;
    bool senderConnected = false;
    bool receiverConnected = false;
    juce::String lastError;
    int receivePort = 9000;
    juce::String sendHost { "127.0.0.1" };
    int sendPort = 9001;
    // Read by the receiver thread, written only while it is stopped.
    uint32_t feedbackAddress = 0x7f000001;

    std::vector<NJClient::RemoteUserInfo> snapshot; // this tick's copy
    TickStats tickStats;

    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscServer)
};
