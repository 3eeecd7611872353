/*
 * Accepts connections on the configured address, checks the origin of each upgrade request and
 * pushes text to the pages that pass. start binds on the caller's thread, then gives the
 * io_context to one thread, where accept makes a Session per connection that goes through request,
 * handshake, read loop and write queue. Other threads post or dispatch to that io_context, so the
 * session list, the queues and the retained text need no lock. A session ends in drop, which
 * unlinks it; once stopping is set and the list is empty, finishIfDone ends the thread that stop
 * is joining.
 */
#include "LoopbackWebSocketServer.h"

// Asio's templates default their enable_if pointers to 0, reported where they are used.
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"

#include <utility> // asio's awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace
{
// A browser started from this process (the page opener) must not inherit our sockets: it
// would keep the port bound after we close it.
void closeOnExec (int fd)
{
    const int flags = ::fcntl (fd, F_GETFD);
    if (flags >= 0)
        ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
}

using Text = std::shared_ptr<const std::string>;
} // namespace

struct LoopbackWebSocketServer::Impl
{
    asio::io_context io { 1 };
    tcp::acceptor acceptor { io };
    asio::steady_timer closeDeadline { io };
    asio::steady_timer acceptRetry { io };
    Settings settings;
    OpenHandler onOpen;
    std::thread thread;
    std::list<std::shared_ptr<Session>> sessions; // io thread
    Text retained;                                // io thread; what a page gets when it opens
    bool stopping = false;                        // io thread
    bool started = false;                         // caller
    uint16_t boundPort = 0;
    // Atomic because openCount and connectionCount read them from other threads. held covers a
    // session from accept to drop, open from onAccepted to drop.
    std::atomic<int> open { 0 };
    std::atomic<int> held { 0 };

    ~Impl() { sessions.clear(); }

    void accept();
    void beginStop (Text finalText, std::chrono::milliseconds deadline);
    void finishIfDone();
    // Loops that may drop a session walk this copy: drop erases from sessions, which would
    // invalidate the iterator in use.
    std::vector<std::shared_ptr<Session>> copySessions() const { return { sessions.begin(), sessions.end() }; }
};

// One connection. Its asynchronous handlers capture self, so the object outlives its place in the
// list until the last pending operation has completed.
struct LoopbackWebSocketServer::Session : std::enable_shared_from_this<Session>
{
    Session (Impl& owner, tcp::socket socket) : server (owner), ws (std::move (socket)) {}

    Impl& server;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
    // The front text is the one being written. It stays until the write completes, as asio::buffer
    // only points at its characters.
    std::deque<Text> queue;
    size_t queuedBytes = 0;
    // All but writing go from false to true once and are not reset. After drop isOpen may still be
    // true, so finished has to be tested as well.
    bool writing = false, isOpen = false, closing = false, finished = false;
    std::list<std::shared_ptr<Session>>::iterator place;

    void start()
    {
        parser.emplace();
        parser->header_limit (8192);
        // Without a deadline a silent peer would hold one of the maxConnections places. On expiry
        // the read fails and onRequest drops the session.
        beast::get_lowest_layer (ws).expires_after (server.settings.handshakeTimeout);
        http::async_read (ws.next_layer(), buffer, *parser,
                          [self = shared_from_this()] (beast::error_code ec, size_t) { self->onRequest (ec); });
    }

    void onRequest (beast::error_code ec)
    {
        if (ec || finished || server.stopping)
            return drop();
        const auto& request = parser->get();
        if (! websocket::is_upgrade (request))
            return refuse (http::status::bad_request);
        const auto origin = request[http::field::origin];
        // With no allowedOrigin configured, each page is refused. Only letter case is ignored: a
        // trailing slash or an added port number is enough for a 403.
        if (origin.empty() || server.settings.allowedOrigin.empty()
            || ! beast::iequals (origin, server.settings.allowedOrigin))
            return refuse (http::status::forbidden);

        // The websocket stream has timeouts of its own, set below; the TCP layer's handshake
        // deadline would otherwise cut an open page.
        beast::get_lowest_layer (ws).expires_never();
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = server.settings.handshakeTimeout;
        timeouts.idle_timeout = 2 * server.settings.pingInterval; // a ping after one interval of silence
        timeouts.keep_alive_pings = true;
        ws.set_option (timeouts);
        websocket::permessage_deflate deflate;
        deflate.server_enable = false;
        ws.set_option (deflate);
        ws.read_message_max (server.settings.maxIncomingMessage);
        ws.auto_fragment (false); // one frame per message
        ws.set_option (websocket::stream_base::decorator (
            [] (websocket::response_type& response) { response.set (http::field::server, "Trosil"); }));
        ws.async_accept (request, [self = shared_from_this()] (beast::error_code e) { self->onAccepted (e); });
    }

    // Answers in plain HTTP, then waits for the peer to close. drain does not renew the deadline
    // set here, so it covers the write and the wait together.
    void refuse (http::status status)
    {
        auto response = std::make_shared<http::response<http::string_body>> (status, parser->get().version());
        response->set (http::field::server, "Trosil");
        response->set (http::field::content_type, "text/plain");
        response->keep_alive (false);
        response->body() = status == http::status::forbidden ? "Forbidden\n" : "Bad Request\n";
        response->prepare_payload();
        beast::get_lowest_layer (ws).expires_after (server.settings.handshakeTimeout);
        http::async_write (ws.next_layer(), *response, [self = shared_from_this(), response] (beast::error_code ec, size_t) {
            if (ec)
                return self->drop();
            // Half-close and let the page read the answer before the socket goes.
            beast::error_code ignored;
            beast::get_lowest_layer (self->ws).socket().shutdown (tcp::socket::shutdown_send, ignored);
            self->drain();
        });
    }

    // Discards input until the peer closes or the deadline passes. Closing a socket with unread
    // input can send a TCP reset, which may cost the peer the answer. Nothing is committed to
    // buffer, so it does not grow.
    void drain()
    {
        buffer.clear();
        beast::get_lowest_layer (ws).async_read_some (buffer.prepare (512), [self = shared_from_this()] (beast::error_code ec, size_t) {
            if (ec || self->finished)
                return self->drop();
            self->drain();
        });
    }

    void onAccepted (beast::error_code ec)
    {
        if (ec || finished || server.stopping)
            return drop();
        // Set before onOpen runs, since send ignores a session that is not open. The handler's
        // texts are queued first, the retained one after them.
        isOpen = true;
        ++server.open;
        if (server.onOpen)
            server.onOpen (Client (weak_from_this()));
        if (server.retained != nullptr)
            send (server.retained);
        read();
    }

    // Keeps a read pending while the page is connected: Beast handles ping, pong and close frames
    // inside a read, so this loop also notices a page that leaves.
    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, size_t) {
            if (ec || self->finished)
                return self->drop();
            self->buffer.clear(); // pages have nothing to say to us
            self->read();
        });
    }

    // Io thread. The text being written still counts in queuedBytes. With the default limit of
    // 1048576 and texts of 400000 bytes, two fit (800000) and a third (1200000) drops the page; a
    // single text above the limit does so even when the queue is empty.
    void send (const Text& text)
    {
        if (! isOpen || closing || finished)
            return;
        if (queuedBytes + text->size() > server.settings.maxQueuedBytes)
            return drop(); // this page stopped reading long ago
        queue.push_back (text);
        queuedBytes += text->size();
        if (! writing)
            writeNext();
    }

    // Beast allows one text write at a time per stream: writing stays true until the queue is
    // empty, and send starts the chain only when it is false.
    void writeNext()
    {
        if (finished)
            return;
        if (queue.empty())
        {
            writing = false;
            if (closing)
                sendClose();
            return;
        }
        writing = true;
        ws.text (true);
        ws.async_write (asio::buffer (*queue.front()), [self = shared_from_this()] (beast::error_code ec, size_t) {
            // Dropped meanwhile (its queue is gone), even when the write itself went through.
            if (ec || self->finished)
                return self->drop();
            self->queuedBytes -= self->queue.front()->size();
            self->queue.pop_front();
            self->writeNext();
        });
    }

    // After what is queued has gone.
    void beginClose()
    {
        if (finished || closing)
            return;
        // From here send takes nothing more. If a write is under way, writeNext sends the close
        // after the last queued text.
        closing = true;
        if (! writing)
            sendClose();
    }

    void sendClose()
    {
        ws.async_close (websocket::close_code::normal, [self = shared_from_this()] (beast::error_code) { self->drop(); });
    }

    // Several pending handlers can arrive here for one session; finished makes the counters go
    // down and the list entry go away just once.
    void drop()
    {
        if (finished)
            return;
        beast::get_lowest_layer (ws).close(); // pending operations end with operation_aborted
        finished = true;
        if (isOpen)
            --server.open;
        --server.held;
        queue.clear();
        // The list may hold the last reference; erase would then destroy this object before the
        // call through server.
        auto keep = shared_from_this();
        server.sessions.erase (place);
        server.finishIfDone();
    }
};

// dispatch runs the lambda at once on the io thread and queues it from any other. A page that has
// gone is skipped silently.
void LoopbackWebSocketServer::Client::send (std::string text) const
{
    auto s = session.lock();
    if (s == nullptr)
        return;
    auto message = std::make_shared<const std::string> (std::move (text));
    asio::dispatch (s->ws.get_executor(), [s, message] { s->send (message); });
}

void LoopbackWebSocketServer::Impl::accept()
{
    acceptor.async_accept ([this] (beast::error_code ec, tcp::socket socket) {
        if (stopping || ! acceptor.is_open())
            return;
        if (ec)
        {
            // Out of descriptors or similar: try again a little later instead of spinning.
            acceptRetry.expires_after (std::chrono::milliseconds (100));
            acceptRetry.async_wait ([this] (beast::error_code e) {
                if (! e)
                    accept();
            });
            return;
        }
        closeOnExec (socket.native_handle());
        beast::error_code ignored;
        // Sessions still in their handshake count too. With the default of 128, the 129th
        // connection is accepted and closed without an answer.
        if (sessions.size() >= settings.maxConnections)
        {
            socket.close (ignored);
        }
        else
        {
            socket.set_option (tcp::no_delay (true), ignored);
            auto session = std::make_shared<Session> (*this, std::move (socket));
            sessions.push_front (session);
            session->place = sessions.begin();
            ++held;
            session->start();
        }
        accept();
    });
}

// Io thread. finalText goes out before beginClose because send refuses text once closing is set.
void LoopbackWebSocketServer::Impl::beginStop (Text finalText, std::chrono::milliseconds deadline)
{
    stopping = true;
    beast::error_code ignored;
    acceptor.close (ignored);
    acceptRetry.cancel();
    for (auto& s : copySessions())
    {
        if (s->isOpen)
        {
            if (finalText != nullptr)
                s->send (finalText);
            s->beginClose();
        }
        else
        {
            s->drop();
        }
    }
    // A page that does not answer the close would keep io.run going, and stop waiting in join,
    // without this limit.
    closeDeadline.expires_after (deadline);
    closeDeadline.async_wait ([this] (beast::error_code ec) {
        if (ec)
            return;
        for (auto& s : copySessions())
            s->drop();
        io.stop();
    });
    // Needed when there was no session to begin with, as then no drop has made this check.
    finishIfDone();
}

void LoopbackWebSocketServer::Impl::finishIfDone()
{
    if (stopping && sessions.empty())
        io.stop(); // whatever is still queued ends with the io_context
}

LoopbackWebSocketServer::LoopbackWebSocketServer() : impl (std::make_unique<Impl>()) {}

LoopbackWebSocketServer::~LoopbackWebSocketServer()
{
    stop ({}, kDefaultCloseDeadline);
}

bool LoopbackWebSocketServer::start (const Settings& settings, OpenHandler onOpen)
{
    Impl& s = *impl;
    if (s.started)
        return false;
    // Set before the first step that can fail, so a server whose start failed cannot be started
    // again.
    s.started = true;
    s.settings = settings;
    s.onOpen = std::move (onOpen);

    beast::error_code ec;
    const auto address = asio::ip::make_address_v4 (settings.host, ec);
    if (ec)
        return false;
    s.acceptor.open (tcp::v4(), ec);
    if (ec)
        return false;
    closeOnExec (s.acceptor.native_handle());
    // Lets a new server bind while connections of the last one linger in TIME_WAIT; a port
    // another program listens on still fails.
    s.acceptor.set_option (asio::socket_base::reuse_address (true), ec);
    s.acceptor.bind (tcp::endpoint (address, settings.port), ec);
    if (! ec)
        s.acceptor.listen (settings.backlog, ec);
    if (ec)
    {
        beast::error_code ignored;
        s.acceptor.close (ignored);
        return false;
    }
    s.boundPort = s.acceptor.local_endpoint (ec).port();
    // Must come before the thread: run returns when it has no work, and the thread would end at
    // once.
    s.accept();
    s.thread = std::thread ([&s] {
        for (;;)
        {
            try
            {
                s.io.run();
                return;
            }
            catch (...)
            {
                // A throwing handler loses its own work only; the server goes on.
            }
        }
    });
    return true;
}

uint16_t LoopbackWebSocketServer::port() const { return impl->boundPort; }

void LoopbackWebSocketServer::broadcast (std::string text)
{
    Impl& s = *impl;
    if (! s.thread.joinable())
        return;
    // One string shared by the queues of the sessions, so a broadcast copies the text once, not
    // per page.
    auto message = std::make_shared<const std::string> (std::move (text));
    asio::post (s.io, [&s, message] {
        if (s.stopping)
            return;
        for (auto& session : s.copySessions())
            if (session->isOpen)
                session->send (message);
    });
}

void LoopbackWebSocketServer::broadcastRetained (std::string text)
{
    Impl& s = *impl;
    if (! s.thread.joinable())
        return;
    auto message = std::make_shared<const std::string> (std::move (text));
    asio::post (s.io, [&s, message] {
        if (s.stopping)
            return;
        // A page still in its handshake is skipped below and gets this text from onAccepted.
        s.retained = message;
        for (auto& session : s.copySessions())
            if (session->isOpen)
                session->send (message);
    });
}

// Not to be called on the io thread, which would be joining itself. Once joined, the thread is no
// longer joinable, so later calls, the destructor's included, return early.
void LoopbackWebSocketServer::stop (const std::string& finalText, std::chrono::milliseconds closeDeadline)
{
    Impl& s = *impl;
    if (! s.thread.joinable())
        return;
    Text text = finalText.empty() ? nullptr : std::make_shared<const std::string> (finalText);
    asio::post (s.io, [&s, text, closeDeadline] { s.beginStop (text, closeDeadline); });
    s.thread.join();
    s.sessions.clear();
}

int LoopbackWebSocketServer::openCount() const { return impl->open.load(); }
int LoopbackWebSocketServer::connectionCount() const { return impl->held.load(); }
