#pragma once

// Raw loopback sockets for the connection tests: a listener on 127.0.0.1 and bounded
// blocking helpers for the far end. Every wait has a time limit.

#include "JNL_IConnection.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback
{
inline constexpr int kWaitMs = 5000;

class Listener
{
public:
    Listener()
    {
        m_fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (m_fd >= 0 && ::bind (m_fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (m_fd, 16) == 0)
        {
            socklen_t len = sizeof (a);
            ::getsockname (m_fd, reinterpret_cast<sockaddr*> (&a), &len);
            m_port = ntohs (a.sin_port);
        }
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close (m_fd);
    }
    Listener (const Listener&) = delete;
    Listener& operator= (const Listener&) = delete;

    int port() const { return m_port; }

    // The next connection, or -1 when none came within the limit.
    int accept (int timeoutMs = kWaitMs)
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll (&p, 1, timeoutMs) != 1)
            return -1;
        return ::accept4 (m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that nobody listens on (bound, then released).
inline int closedPort()
{
    Listener l;
    return l.port();
}

inline bool sendAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

// Reads until count bytes came, the peer closed, or the limit passed.
inline std::string receive (int fd, size_t count, int timeoutMs = kWaitMs)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 10) != 1)
            continue;
        char buf[4096];
        const ssize_t n = ::recv (fd, buf, std::min (sizeof (buf), count - out.size()), 0);
        if (n <= 0)
            break;
        out.append (buf, (size_t) n);
    }
    return out;
}

// Polls the connection (no limits) until the condition holds; false after the limit.
inline bool pollUntil (JNL_IConnection& c, const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        c.Poll (-1, -1, nullptr, nullptr);
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

inline std::string readAll (JNL_IConnection& c)
{
    std::string out ((size_t) c.ReceiveAvailable(), '\0');
    out.resize ((size_t) c.Receive (out.data(), (int) out.size()));
    return out;
}
} // namespace loopback
