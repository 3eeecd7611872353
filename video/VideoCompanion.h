#pragma once

#include "BrowserLauncher.h"
#include "LoopbackWebSocketServer.h"
#include "NJClient.h"
#include "VideoCompanionText.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CorvaneJuceProcessor;

namespace corvane
{
// What a page gets when its connection opens.
struct VideoCompanionConfig
{
    juce::String room;
    juce::String push;
    int wsPort = 0;
    int delayMs = 0;
    juce::String syncMode;
};

// Feeds a browser video page with the room: once activated for a room it runs a WebSocket
// server on 127.0.0.1:7170, opens the page in the default browser and sends every page that
// connects the room configuration, the buffer delay, the roster with a stream id per player,
// pop-out requests and, at the end, a deactivation notice. Pages say nothing we act on.
//
// Threads: activate, deactivate, popout, sendRoster and the OSC rules on the message thread;
// setBufferDelay and onRosterChanged on the run thread (setBufferDelay under clientLock);
// the open handler on the server's io thread. The mutex guards the server, the identifiers,
// the delay, the sync mode and the roster; nothing waits for the network while holding it
// (broadcasts only queue), and the server is stopped outside it.
class VideoCompanion
{
public:
    static constexpr int kPort = 7170;
    // Where the video page lives; the address opened is this with the room in its query.
    static constexpr const char* kDefaultPageBase = "https://video.example.com/video/";
    // How long a deactivation waits for the pages to close before it drops them.
    static constexpr int kCloseDeadlineMs = 300;

    explicit VideoCompanion (CorvaneJuceProcessor& processor);
    ~VideoCompanion(); // stops the server within kCloseDeadlineMs; leaves no thread behind

    // Message thread. server is "host:port" as handed to the engine's connect. False when the
    // port cannot be bound; nothing is opened then.
    bool activate (const juce::String& server, const juce::String& user, const juce::String& password);
    // The last successful activation again; false when there was none or the companion is active.
    bool reactivate();
    // Message thread. Pages get {"type":"deactivate"}, then the server closes; bounded by
    // kCloseDeadlineMs. The remembered activation stays.
    void deactivate();

    bool isActive() const { return active.load(); }
    // A successful activation has happened (OSC may repeat it).
    bool hasRemembered() const { return haveRemembered; }

    // Message thread; only while active.
    void popout (const juce::String& streamId);
    // The stream id of roster entry index; empty outside the roster.
    juce::String rosterStreamId (int index) const;

    // Run thread. Ignored unless above 0. Kept while inactive; broadcast while active.
    void setBufferDelay (int milliseconds);
    // Run thread, while active: hands a copy to the message thread, which sends it.
    void onRosterChanged (std::vector<NJClient::RemoteUserInfo> users);
    // Message thread: rebuilds the stream ids and sends the roster (only with a server).
    void sendRoster (const std::vector<NJClient::RemoteUserInfo>& users);

    // The OSC rules ("/Corvane/video/active" v and "/Corvane/video/popout/" n v), message thread.
    void handleOscActive (float value);
    void handleOscPopout (int number, float value);

    // The page's base address ("https://host/video/"); not saved. Pages are accepted only
    // from its origin. Takes effect at the next activation.
    void setPageBase (const juce::String& base);
    juce::String getPageBase() const;

    int getPort() const { return wsPort; }
    juce::String getPageUrl() const;
    juce::String getRoomId() const;
    juce::String getPushId() const;
    juce::String getPasswordHash() const;
    int getBufferDelayMs() const;
    juce::String getSyncMode() const;

    // The companion's part of a page's opening, on the server's thread, without a lock.
    static void sendConfig (const LoopbackWebSocketServer::Client& client, const VideoCompanionConfig& config);

private:
    bool startWebSocketServer();
    // Takes the server out under the mutex; stops it (bounded) outside.
    void stopWebSocketServer (const std::string& finalText);
    void onPageOpened (const LoopbackWebSocketServer::Client& client);
    void broadcastLocked (const juce::String& text); // mutex held

    CorvaneJuceProcessor& processor;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> active { false };
    const int wsPort = kPort;

    mutable std::mutex mutex;
    std::unique_ptr<LoopbackWebSocketServer> server; // mutex
    juce::String roomId, pushId, pageUrl, password, passwordHash; // mutex
    int bufferDelayMs = 0;                            // mutex
    juce::String syncMode;                            // mutex: "measured", "calculated" or empty
    std::vector<RosterEntry> rosterEntries;           // mutex; entry i is OSC pop-out i + 1
    juce::String pageBase { kDefaultPageBase };       // mutex

    // Message thread.
    juce::String rememberedServer, rememberedUser, rememberedPassword;
    bool haveRemembered = false;
    BrowserLauncher browser;

    friend struct VideoCompanionTestAccess;
    JUCE_DECLARE_NON_COPYABLE (VideoCompanion)
};
} // namespace corvane
