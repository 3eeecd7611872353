#pragma once

// A processor without a run thread and its editor, with the test playing the run thread: it
// posts events and chat lines, sets the engine's status and the user snapshot, and reads the
// commands the editor pushed. Ticks are called directly. The geo-IP service asks a port on
// 127.0.0.1 that nobody listens on (or a scripted server), never the public service.
#include "CorvaneJuceEditor.h"
#include "CorvaneJuceProcessor.h"
#include "GeoIpService.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop step of the framework's wrappers; these tests run the loop themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
inline juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

inline void useGeoService (CorvaneJuceProcessor& p, const std::string& baseAddress)
{
    trosil::GeoIpService::Settings settings;
    settings.baseAddress = juce::String (baseAddress);
    settings.timeLimitMs = 2000;
    p.geoIpService = makeService<trosil::GeoIpService> (settings);
}

inline std::string offlineGeoAddress()
{
    return "http://127.0.0.1:" + std::to_string (testsupport::ScriptedHttpServer::closedPort()) + "/json/";
}

struct ChannelSpec
{
    std::string name;
    float peak = 0.0f;
};

inline NJClient::RemoteUserInfo remoteUser (const std::string& name, std::vector<ChannelSpec> channels = { { "ch" } })
{
    NJClient::RemoteUserInfo u;
    const size_t n = std::min (name.size(), sizeof (u.name) - 1);
    std::memcpy (u.name, name.data(), n);
    u.nameLength = (int) n;
    int index = 0;
    for (const auto& c : channels)
    {
        NJClient::RemoteChannelInfo ch;
        const size_t m = std::min (c.name.size(), sizeof (ch.name) - 1);
        std::memcpy (ch.name, c.name.data(), m);
        ch.nameLength = (int) m;
        ch.channelIndex = index++;
        ch.subscribed = true;
        ch.peakLeft = ch.peakRight = c.peak;
        u.channels.push_back (ch);
    }
    return u;
}

// Runs the message loop (timers, posted callbacks) until done() holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

class EditorFixture
{
public:
    explicit EditorFixture (bool openEditor = true, const std::string& geoAddress = offlineGeoAddress())
        : processor (std::make_unique<CorvaneJuceProcessor>())
    {
        useGeoService (*processor, geoAddress);
        if (openEditor)
            open();
    }

    ~EditorFixture() { close(); }

    void open() { editor = std::make_unique<CorvaneJuceEditor> (*processor); }
    void close() { editor.reset(); }
    void reopen()
    {
        close();
        open();
    }

    CorvaneJuceEditor& ed() { return *editor; }
    CorvaneJuceProcessor& proc() { return *processor; }

    void tick() { editor->timerCallback(); }

    void setEngineStatus (int status) { processor->client->m_public_status.store (status); }

    void setUsers (std::vector<NJClient::RemoteUserInfo> users)
    {
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        processor->userCount = (int) users.size();
        processor->userSnapshot = std::move (users);
    }

    bool post (Event e) { return processor->eventQueue.push (std::move (e)); }
    bool postLine (ChatLine line) { return processor->messageQueue.push (std::move (line)); }

    // Everything the editor pushed since the last call.
    std::vector<Command> commands()
    {
        std::vector<Command> out;
        processor->commandQueue.drain ([&out] (Command& c) { out.push_back (std::move (c)); });
        return out;
    }

    template <typename Payload>
    std::vector<Payload> commandsOf()
    {
        std::vector<Payload> out;
        for (auto& c : commands())
            if (auto* p = c.as<Payload>())
                out.push_back (*p);
        return out;
    }

    void setPrompt (bool pending, const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (processor->licensePrompt.mutex);
        processor->licensePrompt.pending = pending;
        processor->licensePrompt.text = text;
        if (pending)
            processor->licensePrompt.answer = 0;
    }

    int promptAnswer()
    {
        const std::lock_guard<std::mutex> lock (processor->licensePrompt.mutex);
        return processor->licensePrompt.answer;
    }

    std::unique_ptr<CorvaneJuceProcessor> processor;
    std::unique_ptr<CorvaneJuceEditor> editor;
};
} // namespace editortest
