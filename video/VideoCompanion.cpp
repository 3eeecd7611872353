/*
 * Ties the session's room, tempo and players to a browser page. activate derives the identifiers
 * and the delay, starts the server, sends the roster and opens the page; deactivate undoes this
 * but keeps the remembered arguments for reactivate and OSC. Each page that opens gets a snapshot
 * of the state through onPageOpened, and later changes reach it as broadcasts. The mutex is not
 * recursive, so methods that take it are called with it released, while broadcastLocked expects it
 * held.
 */
#include "VideoCompanion.h"

#include "CorvaneJuceProcessor.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cmath>
#include <set>

namespace corvane
{
namespace
{
const char* const kMeasured = "measured";
const char* const kCalculated = "calculated";
} // namespace

VideoCompanion::VideoCompanion (CorvaneJuceProcessor& owner) : processor (owner) {}

VideoCompanion::~VideoCompanion()
{
    // Cleared first, so that callbacks still to come skip this object. Stopping the server then
    // joins its thread before the members go.
    alive->store (false);
    stopWebSocketServer ({});
}

// The identifiers and the delay are stored before the server starts, because a page may connect at
// once and onPageOpened reads them.
bool VideoCompanion::activate (const juce::String& serverText, const juce::String& user, const juce::String& roomPassword)
{
    const juce::String room = makeRoomId (serverText, roomPassword);
    const juce::String push = makeStreamBase (user);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        roomId = room;
        pushId = push;
        password = roomPassword;
    }

    const float bpm = processor.sessionInfo.bpm;
    const int bpi = processor.sessionInfo.bpi;
    if (bpm > 0.0f && bpi > 0 && std::isfinite (bpm))
    {
        // Length of one interval in milliseconds: 120 bpm and 16 bpi give 60 / 120 * 16 * 1000 =
        // 8000. The range check keeps the cast to int defined and the result above 0.
        const double delay = 60.0 / (double) bpm * (double) bpi * 1000.0;
        if (delay >= 1.0 && delay < (double) INT_MAX)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // A measured delay is never replaced by a calculated one.
            if (syncMode != kMeasured || bufferDelayMs <= 0)
            {
                bufferDelayMs = (int) delay;
                syncMode = kCalculated;
            }
        }
    }

    // On failure no browser opens, and active and the remembered activation stay as they were.
    if (! startWebSocketServer())
        return false;

    juce::String url;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        passwordHash = makePasswordHash (roomPassword, room);
        pageUrl = makeCompanionPageUrl (pageBase, room, push, wsPort, passwordHash);
        url = pageUrl;
    }
    active = true;

    // The run thread sends the roster only when it changes: the room as it is now goes out
    // here, and every page that opens later gets it too.
    std::vector<NJClient::RemoteUserInfo> users;
    {
        // Copied and released before sendRoster takes the other mutex, so the two are not held
        // together here.
        const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
        users = processor.userSnapshot;
    }
    sendRoster (users);

    browser.open (url.toStdString());

    // Reached only on success. reactivate passes these same members by reference, so they must not
    // be changed earlier in this method.
    rememberedServer = serverText;
    rememberedUser = user;
    rememberedPassword = roomPassword;
    haveRemembered = true;
    return true;
}

bool VideoCompanion::reactivate()
{
    if (! haveRemembered || active)
        return false;
    return activate (rememberedServer, rememberedUser, rememberedPassword);
}

void VideoCompanion::deactivate()
{
    // Cleared first, so popout and setBufferDelay send nothing more. The state below is wiped
    // after the server has stopped, when no page can still ask for it.
    active = false;
    stopWebSocketServer (kDeactivateMessage);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        roomId = {};
        pushId = {};
        pageUrl = {};
        password = {};
        passwordHash = {};
        syncMode = {};
        rosterEntries.clear();
        bufferDelayMs = 0;
    }
    browser.reapFinished();
}

void VideoCompanion::popout (const juce::String& streamId)
{
    if (! active)
        return;
    const juce::String message = popoutMessage (streamId);
    const std::lock_guard<std::mutex> lock (mutex);
    broadcastLocked (message);
}

juce::String VideoCompanion::rosterStreamId (int index) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (index < 0 || index >= (int) rosterEntries.size())
        return {};
    return rosterEntries[(size_t) index].streamId;
}

void VideoCompanion::setBufferDelay (int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Storing and queueing happen under one lock: a page that opens after the broadcast has run
    // finds the new value in onPageOpened, and one already open gets the broadcast.
    const std::lock_guard<std::mutex> lock (mutex);
    bufferDelayMs = milliseconds;
    syncMode = kMeasured;
    if (active && server != nullptr)
        broadcastLocked (bufferDelayMessage (milliseconds, kMeasured));
}

void VideoCompanion::onRosterChanged (std::vector<NJClient::RemoteUserInfo> users)
{
    // The lambda may run after this object is gone; its own share of the flag lets it find out
    // without touching this.
    juce::MessageManager::callAsync ([this, share = alive, copy = std::move (users)] {
        if (share->load())
            sendRoster (copy);
    });
}

// Each user gets an entry, in order, so an index here matches the position in users. An empty list
// is sent as well, which tells pages that everyone has left.
void VideoCompanion::sendRoster (const std::vector<NJClient::RemoteUserInfo>& users)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (server == nullptr)
        return;
    rosterEntries.clear();
    std::set<juce::String> used; // ids are unique within one roster
    for (size_t i = 0; i < users.size(); ++i)
    {
        const juce::String name = decodeUtf8Lossy (users[i].name, users[i].nameLength);
        const juce::String id = makeUniqueStreamId (makeStreamBase (name), (int) i, used);
        rosterEntries.push_back ({ name, id });
    }
    // The server keeps it for pages that open later.
    server->broadcastRetained (rosterMessage (rosterEntries).toStdString());
}

void VideoCompanion::handleOscActive (float value)
{
    // 0.5 and above means on. On while active, or before any successful activation, does nothing,
    // so repeated messages are harmless.
    if (value >= 0.5f)
    {
        if (! active && haveRemembered)
            activate (rememberedServer, rememberedUser, rememberedPassword);
    }
    else if (active)
    {
        deactivate();
    }
}

void VideoCompanion::handleOscPopout (int number, float value)
{
    if (value < 0.5f || number < 1 || number > 16 || ! active)
        return;
    // OSC counts from 1: number 3 takes entry 2. A value below 0.5, such as a button's release,
    // was ignored above, and a number past the roster gives an empty id.
    const juce::String id = rosterStreamId (number - 1);
    if (id.isNotEmpty())
        popout (id);
}

void VideoCompanion::setPageBase (const juce::String& base)
{
    const std::lock_guard<std::mutex> lock (mutex);
    pageBase = base;
}

juce::String VideoCompanion::getPageBase() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return pageBase;
}

juce::String VideoCompanion::getPageUrl() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return pageUrl;
}

juce::String VideoCompanion::getRoomId() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return roomId;
}

juce::String VideoCompanion::getPushId() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return pushId;
}

juce::String VideoCompanion::getPasswordHash() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return passwordHash;
}

int VideoCompanion::getBufferDelayMs() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return bufferDelayMs;
}

juce::String VideoCompanion::getSyncMode() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return syncMode;
}

void VideoCompanion::sendConfig (const LoopbackWebSocketServer::Client& client, const VideoCompanionConfig& config)
{
    client.send (configMessage (config.room, config.push, config.wsPort).toStdString());
    if (config.delayMs > 0)
        client.send (bufferDelayMessage (config.delayMs, config.syncMode).toStdString());
}

bool VideoCompanion::startWebSocketServer()
{
    LoopbackWebSocketServer::Settings settings;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A running server is kept, along with the origin it was started with.
        if (server != nullptr)
            return true;
        settings.allowedOrigin = pageOrigin (pageBase).toStdString();
    }
    settings.host = "127.0.0.1";
    settings.port = (uint16_t) wsPort;
    settings.backlog = 5;
    settings.maxConnections = 128;
    settings.handshakeTimeout = std::chrono::milliseconds (3000);
    settings.pingInterval = std::chrono::milliseconds (5000);

    auto fresh = std::make_unique<LoopbackWebSocketServer>();
    const bool started = fresh->start (settings, [this, share = alive] (const LoopbackWebSocketServer::Client& client) {
        if (share->load())
            onPageOpened (client);
    });
    if (! started)
        return false;

    const std::lock_guard<std::mutex> lock (mutex);
    server = std::move (fresh);
    return true;
}

// Broadcasts run with the mutex held, so once the pointer has been moved out under it none can
// overlap stop, which the server requires. A second call finds null and does nothing.
void VideoCompanion::stopWebSocketServer (const std::string& finalText)
{
    std::unique_ptr<LoopbackWebSocketServer> stopping;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = std::move (server);
    }
    // Outside the mutex: a page opening right now waits for it on the server's thread.
    if (stopping != nullptr)
        stopping->stop (finalText, std::chrono::milliseconds (kCloseDeadlineMs));
}

void VideoCompanion::onPageOpened (const LoopbackWebSocketServer::Client& client)
{
    VideoCompanionConfig config;
    {
        // Copied under the mutex and sent after its release, so the fields belong to one moment.
        const std::lock_guard<std::mutex> lock (mutex);
        config.room = roomId;
        config.push = pushId;
        config.wsPort = wsPort;
        config.delayMs = bufferDelayMs;
        config.syncMode = syncMode;
    }
    sendConfig (client, config); // the server follows it with the last roster
}

void VideoCompanion::broadcastLocked (const juce::String& text)
{
    if (server != nullptr)
        server->broadcast (text.toStdString());
}
} // namespace corvane
