/*
 * Runs a small HTTP server on the loopback address that plays back prepared replies, so a client
 * can be tested against slow, broken or stalled responses. An HttpReply is an ordered list of
 * send, pause and hold steps; run() pairs each accepted connection with one reply, and serve()
 * reads the request, records it and plays the steps before the socket is closed. One background
 * thread serves connections in turn, so a held reply keeps later clients waiting. m_mutex guards
 * what that thread shares with callers, and m_changed signals both new requests and shutdown.
 * Queue a reply before its client connects, or the fallback may answer.
 */
#include "ScriptedHttpServer.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
constexpr int kRequestReadMs = 3000;
constexpr size_t kMaxRequestBytes = 1 << 20;
// Upper bound on each poll, and so on how long a socket wait can go without looking at m_stopping.
constexpr int kSliceMs = 10;

const char* reasonFor (int code)
{
    switch (code)
    {
        case 301: return "Moved Permanently";
        case 302: return "Found";
        default: return "Redirect";
    }
}
} // namespace

HttpReply HttpReply::status (int code, const std::string& reason, const std::string& headers, const std::string& body)
{
    // The blank line follows headers directly, so a non-empty headers string must end each header
    // with "\r\n". The length comes from the body: "not found" gives Content-Length: 9.
    return raw ("HTTP/1.0 " + std::to_string (code) + " " + reason + "\r\n" + headers
                + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body);
}

HttpReply HttpReply::ok (const std::string& body, const std::string& headers)
{
    return status (200, "OK", headers, body);
}

HttpReply HttpReply::redirect (int code, const std::string& location, const std::string& headerName)
{
    return raw ("HTTP/1.0 " + std::to_string (code) + " " + reasonFor (code) + "\r\n" + headerName + ": " + location
                + "\r\nContent-Length: 0\r\n\r\n");
}

HttpReply HttpReply::raw (const std::string& bytes)
{
    HttpReply r;
    r.send (bytes);
    return r;
}

HttpReply HttpReply::closeAfterRequest()
{
    return HttpReply();
}

HttpReply HttpReply::closeBeforeRequest()
{
    HttpReply r;
    // serve() then records an empty string, so the connection still counts towards
    // waitForRequests().
    r.m_readRequest = false;
    return r;
}

HttpReply& HttpReply::send (const std::string& bytes)
{
    m_steps.push_back ({ Step::Send, bytes, 0 });
    return *this;
}

HttpReply& HttpReply::sendSlowly (const std::string& bytes, size_t chunkSize, int pauseMs)
{
    // A zero step would keep the loop below from ever advancing.
    if (chunkSize == 0)
        chunkSize = 1;
    // The pause precedes every chunk, the first included: 10 bytes with chunkSize 4 become pieces
    // of 4, 4 and 2 with three pauses.
    for (size_t at = 0; at < bytes.size(); at += chunkSize)
    {
        pause (pauseMs);
        send (bytes.substr (at, chunkSize));
    }
    return *this;
}

HttpReply& HttpReply::pause (int ms)
{
    m_steps.push_back ({ Step::Pause, {}, ms });
    return *this;
}

HttpReply& HttpReply::hold()
{
    // Steps added after a hold are never played, because serve() leaves it only by returning.
    m_steps.push_back ({ Step::Hold, {}, 0 });
    return *this;
}

ScriptedHttpServer::ScriptedHttpServer()
    : m_fallback (HttpReply::status (404, "Not Found", {}, "not found"))
{
    m_listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one, which getsockname()
    // reads back below.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (m_listenFd < 0 || ::bind (m_listenFd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (m_listenFd, 16) != 0)
        return;
    socklen_t len = sizeof (a);
    if (::getsockname (m_listenFd, reinterpret_cast<sockaddr*> (&a), &len) != 0)
        return;
    m_port = ntohs (a.sin_port);
    // Started last, once the socket listens and the port is known. After an earlier return there
    // is no thread, hence the joinable() check in the destructor.
    m_thread = std::thread ([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock (m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, since run() polls and accepts on this descriptor.
    if (m_listenFd >= 0)
        ::close (m_listenFd);
}

std::string ScriptedHttpServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (m_port) + path;
}

void ScriptedHttpServer::enqueue (HttpReply reply)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_queue.push_back (std::move (reply));
}

void ScriptedHttpServer::setFallback (HttpReply reply)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_fallback = std::move (reply);
}

std::vector<std::string> ScriptedHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_requests;
}

std::string ScriptedHttpServer::request (size_t index) const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return index < m_requests.size() ? m_requests[index] : std::string();
}

bool ScriptedHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (m_mutex);
    // Counts all requests since the start, so it returns at once if enough have already arrived.
    return m_changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return m_requests.size() >= count; });
}

int ScriptedHttpServer::connectionsAccepted() const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_accepted;
}

int ScriptedHttpServer::closedPort()
{
    // Binds a free port without listening and releases it, so connecting is refused unless another
    // socket takes the port meanwhile. Returns 0 on failure.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof (a);
    int port = 0;
    if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len) == 0)
        port = ntohs (a.sin_port);
    if (fd >= 0)
        ::close (fd);
    return port;
}

bool ScriptedHttpServer::sendAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process. A send may be partial, so done tracks the position.
        const ssize_t n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            // A client that stops reading must not keep the server from stopping.
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, kSliceMs);
            if (! sleepFor (0))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ScriptedHttpServer::sleepFor (int ms)
{
    std::unique_lock<std::mutex> lock (m_mutex);
    // False means the server is stopping. A notification for a new request does not cut the pause
    // short, as the predicate is tested again; with ms 0 this is purely a stop check.
    return ! m_changed.wait_for (lock, std::chrono::milliseconds (ms), [this] { return m_stopping; });
}

void ScriptedHttpServer::run()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            if (m_stopping)
                return;
        }
        pollfd p { m_listenFd, POLLIN, 0 };
        if (::poll (&p, 1, kSliceMs) != 1)
            continue;
        // Non-blocking, so a full send buffer gives EAGAIN and sendAll() can check for shutdown
        // instead of getting stuck.
        const int fd = ::accept4 (m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;

        HttpReply reply;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            ++m_accepted;
            if (! m_queue.empty())
            {
                reply = std::move (m_queue.front());
                m_queue.pop_front();
            }
            else
            {
                // Copied rather than moved, so the fallback can answer any number of connections.
                reply = m_fallback;
            }
        }
        serve (fd, reply);
        ::close (fd);
    }
}

std::string ScriptedHttpServer::readRequest (int fd)
{
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kRequestReadMs);
    // Reading ends with the headers; body bytes are kept only if they arrived in the same reads.
    // On timeout, disconnect or shutdown the partial text is returned.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes
           && std::chrono::steady_clock::now() < deadline)
    {
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            if (m_stopping)
                break;
        }
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, kSliceMs) != 1)
            continue;
        char buf[4096];
        const ssize_t n = ::recv (fd, buf, sizeof (buf), 0);
        if (n <= 0)
            break;
        request.append (buf, (size_t) n);
    }
    return request;
}

void ScriptedHttpServer::serve (int fd, const HttpReply& reply)
{
    const std::string request = reply.m_readRequest ? readRequest (fd) : std::string();
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        // Recorded before any step is played, so waitForRequests() can return while the reply is
        // still being sent or held.
        m_requests.push_back (request);
    }
    m_changed.notify_all();

    for (const HttpReply::Step& step : reply.m_steps)
    {
        switch (step.kind)
        {
            case HttpReply::Step::Send:
                if (! sendAll (fd, step.bytes))
                    return;
                break;
            case HttpReply::Step::Pause:
                if (! sleepFor (step.ms))
                    return;
                break;
            case HttpReply::Step::Hold:
                for (;;)
                {
                    pollfd p { fd, POLLIN, 0 };
                    if (::poll (&p, 1, kSliceMs) == 1)
                    {
                        char buf[4096];
                        // Further client data is discarded; a close or an error ends the hold.
                        if (::recv (fd, buf, sizeof (buf), 0) <= 0)
                            return;
                    }
                    if (! sleepFor (0))
                        return;
                }
        }
    }
}
} // namespace testsupport
