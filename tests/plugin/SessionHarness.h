/*
 * Lets a test push commands into a real processor and watch what comes back. start() brings up the
 * server, the processor and then the audio; push() feeds the command queue, and the run thread's
 * replies return through the event and message queues. drain() moves them into two plain lists
 * that grow until the test clears them. The status and event helpers read only those lists, so
 * nothing new shows until drain() or waitUntil() has run. The engine and the user snapshot are
 * read directly, each under its own lock.
 */
#pragma once

// A processor with its run thread, driven by commands against the NINJAM test server, with a
// stand-in audio thread and the test thread playing the editor (it drains the event and chat
// queues). Every wait is bounded.
#include "CorvaneJuceProcessor.h"
#include "NinjamRunThread.h"
#include "NinjamTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest
{
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using testsupport::TestJson;

constexpr int kWaitMs = 10000;

// Runs the engine's audio step one 512-frame block at a time, faster than real time by
// 'blockSpeed', connected or not.
class FakeAudio
{
public:
    // Keeps only a reference, so the engine has to outlive the thread: stop() must come before the
    // engine is destroyed.
    explicit FakeAudio (NJClient& engine, double blockSpeed = 4.0) : client (engine), speed (blockSpeed) {}
    ~FakeAudio() { stop(); }

    void start()
    {
        if (thread.joinable())
            return;
        // Must be set before the thread exists, or the loop could find it false and end at once.
        running = true;
        thread = std::thread ([this] { loop(); });
    }

    // Can be called before start() or repeatedly. After the join no block is being rendered any
    // more, and start() may be used again.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long long blocks() const { return rendered.load(); }

private:
    void loop()
    {
        std::vector<float> in (2 * kFrames, 0.0f), out (34 * kFrames, 0.0f);
        const float* inputs[2] = { in.data(), in.data() + kFrames };
        float* outputs[34];
        for (int c = 0; c < 34; ++c)
            outputs[c] = out.data() + c * kFrames;
        // 512 frames at 48000 Hz last about 10667 microseconds; at four times the speed that makes
        // 2666. Rendering time comes on top of the sleep, so the real pace is somewhat slower.
        const auto period = std::chrono::microseconds ((long long) (1e6 * kFrames / 48000.0 / speed));
        while (running)
        {
            client.RenderBlock (inputs, 2, outputs, 34, kFrames, 48000);
            ++rendered;
            std::this_thread::sleep_for (period);
        }
    }

    static constexpr int kFrames = 512;
    NJClient& client;
    double speed;
    std::atomic<bool> running { false };
    std::atomic<long long> rendered { 0 };
    std::thread thread;
};

class SessionHarness
{
public:
    explicit SessionHarness (NinjamTestServerOptions options = defaultOptions())
        : server (std::move (options)), processor (std::make_unique<CorvaneJuceProcessor>()),
          audio (*processor->client)
    {
    }

    // The order matters: the run thread ends first, then the audio thread, which still refers to
    // the processor's engine, and only then is the processor destroyed. The server goes last, so
    // it is there for as long as a session might use it.
    ~SessionHarness()
    {
        if (processor != nullptr)
            processor->releaseResources();
        audio.stop();
        processor.reset();
        server.stop();
    }

    static NinjamTestServerOptions defaultOptions()
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.accounts = { { "bob", "secret" } };
        o.bpm = 120;
        o.bpi = 4;
        return o;
    }

    // Starts the server, prepares the processor (which starts its run thread) and the audio.
    bool start()
    {
        if (! server.start())
        {
            ADD_FAILURE() << "test server: " << server.error();
            return false;
        }
        processor->prepareToPlay (48000.0, 512);
        audio.start();
        return true;
    }

    std::string address() const { return "127.0.0.1:" + std::to_string (server.port()); }

    // A command the queue refuses fails the test, but the ASSERT leaves only this method and the
    // caller carries on.
    void push (Command command) { ASSERT_TRUE (processor->commandQueue.push (std::move (command))); }

    void connect (const std::string& user, const std::string& password = {})
    {
        push (Command::Connect { address(), user, password });
    }

    // The editor's side: takes what the run thread posted.
    void drain()
    {
        // Events are emptied before chat lines, so the order between an event and a line is lost;
        // within each list it is kept.
        Event e;
        while (processor->eventQueue.pop (e))
            events.push_back (std::move (e));
        ChatLine line;
        while (processor->messageQueue.pop (line))
            lines.push_back (std::move (line));
    }

    bool waitUntil (const std::function<bool()>& done, int timeoutMs = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            // Draining comes first so that the condition sees fresh lists, and the deadline is
            // checked after the condition, so it is tried at least once even with a timeout of 0.
            drain();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    std::vector<int> statuses() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            if (auto* s = e.as<Event::Status>())
                out.push_back (s->status);
        return out;
    }

    // The pointer leads into the event list and is invalid after the next drain or clear. Null
    // means that no status has arrived yet.
    const Event::Status* lastStatus() const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* s = it->as<Event::Status>())
                return s;
        return nullptr;
    }

    bool waitForStatus (int status, int timeoutMs = kWaitMs)
    {
        // Only the newest status counts: a 0 that was followed by -3 within the same drain is
        // missed, and an old 0 not cleared away matches at once.
        return waitUntil ([&] {
            auto* s = lastStatus();
            return s != nullptr && s->status == status;
        }, timeoutMs);
    }

    template <typename Payload>
    std::vector<Payload> eventsOf() const
    {
        std::vector<Payload> out;
        for (const auto& e : events)
            if (auto* p = e.as<Payload>())
                out.push_back (*p);
        return out;
    }

    // The engine's state, read as the editor reads it.
    template <typename F>
    auto withClient (F&& f)
    {
        // Held until the callback has returned. The plain auto return type drops references, so
        // the caller gets a copy and not a view into the engine after unlocking.
        const juce::ScopedLock lock (processor->clientLock);
        return f (*processor->client);
    }

    std::vector<NJClient::RemoteUserInfo> snapshot()
    {
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        return processor->userSnapshot;
    }

    // Login names the server saw, in order.
    std::vector<std::string> loginNames (const std::string& client)
    {
        std::vector<std::string> out;
        for (const auto& m : server.received (client, 0x80))
            out.push_back (m.fields["user"].asString());
        return out;
    }

    NinjamTestServer server;
    std::unique_ptr<CorvaneJuceProcessor> processor;
    // Declared after the processor because it is built from the processor's engine, and members
    // are initialised in the order of declaration.
    FakeAudio audio;
    std::vector<Event> events;
    std::vector<ChatLine> lines;
};
} // namespace sessiontest
