#pragma once

// No JUCE and no Boost here: the WebSocket code lives in one translation unit of its own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A WebSocket server on one loopback address that only talks: it sends text frames to the
// pages that connect and drops whatever they send. One io thread runs everything; each page
// has a write queue of its own, so a page that stops reading never holds up the others or
// the threads that broadcast.
//
// A page is accepted only when its Origin header equals the configured origin; others get
// 403. Single use: start once, stop once (the destructor stops).
class LoopbackWebSocketServer
{
public:
    struct Settings
    {
        std::string host = "127.0.0.1"; // IPv4
        uint16_t port = 0;              // 0: any free port (tests)
        int backlog = 5;
        size_t maxConnections = 128;    // the next one is closed at once
        std::chrono::milliseconds handshakeTimeout { 3000 };
        std::chrono::milliseconds pingInterval { 5000 }; // a page silent for two intervals is closed
        size_t maxIncomingMessage = 4096; // frames from a page are read up to this and dropped
        size_t maxQueuedBytes = 1 << 20;  // a page that has this much unsent is closed
        std::string allowedOrigin;      // e.g. "https://video.example.com"
    };

    struct Session;

    // One open page, handed to the open handler. send() may be called from any thread; on
    // the io thread (inside the handler) it queues at once, in call order.
    class Client
    {
    public:
        void send (std::string text) const;

    private:
        friend class LoopbackWebSocketServer;
        explicit Client (std::weak_ptr<Session> s) : session (std::move (s)) {}
        std::weak_ptr<Session> session;
    };

    // Called on the io thread when a page's connection has opened, before any broadcast
    // reaches that page.
    using OpenHandler = std::function<void (const Client&)>;

    LoopbackWebSocketServer();
    ~LoopbackWebSocketServer(); // stop ({}, kDefaultCloseDeadline)
    LoopbackWebSocketServer (const LoopbackWebSocketServer&) = delete;
    LoopbackWebSocketServer& operator= (const LoopbackWebSocketServer&) = delete;

    static constexpr std::chrono::milliseconds kDefaultCloseDeadline { 300 };

    // Binds and listens synchronously, then starts the io thread. False when the address
    // cannot be bound (another program listens there) or on a second call.
    bool start (const Settings& settings, OpenHandler onOpen);

    // The bound port (after a successful start).
    uint16_t port() const;

    // Queues text for every open page. Any thread; never waits for the network. Must not
    // race with stop() or the destructor.
    void broadcast (std::string text);

    // Like broadcast, and the text is also kept: every page that opens later gets the last
    // kept text right after its open handler. Ordered on the io thread, so each page gets
    // the latest text exactly once, whichever side of its opening the call lands.
    void broadcastRetained (std::string text);

    // Stops accepting, queues finalText (when not empty) and a close on every open page,
    // waits for the pages to close until closeDeadline, then drops those left and joins the
    // io thread. Returns within closeDeadline plus the handlers already running. Idempotent.
    void stop (const std::string& finalText, std::chrono::milliseconds closeDeadline);

    // Pages whose connection is open (tests and benchmarks).
    int openCount() const;
    // Connections held, open or still in their handshake.
    int connectionCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
