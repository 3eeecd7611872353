/*
 * Wraps the POSIX calls for IPv4 TCP sockets and name lookups, and turns errno into small result
 * values. A client creates a socket, makes it non-blocking, may bind it, calls startConnect and
 * repeats checkConnect while it is pending; then sendSome and receiveSome move bytes until
 * closeSocket. No state is kept here, and the caller owns the descriptor. lookupName and
 * lookupAddress can block for a long time, so they belong on a worker thread. Addresses are in
 * network byte order.
 */
#include "SocketOps.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketOps
{
namespace
{
bool wouldBlock (int error)
{
    // POSIX allows the two codes to differ, so both are tested.
    return error == EAGAIN || error == EWOULDBLOCK;
}
} // namespace

int createTcpSocket()
{
    // Close-on-exec keeps the descriptor out of programs this process starts. The socket is still
    // blocking until setNonBlocking is called.
    return ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool setNonBlocking (int fd)
{
    const int flags = ::fcntl (fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    // The flags read above are written back with the new one, so the others survive.
    return (flags & O_NONBLOCK) != 0 || ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void closeSocket (int fd)
{
    if (fd < 0)
        return;
    ::shutdown (fd, SHUT_RDWR);
    // Linux frees the descriptor even when close reports EINTR; retrying could close another.
    ::close (fd);
}

bool bindAddress (int fd, uint32_t address)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    // Port 0 lets the system choose a free local port.
    local.sin_port = 0;
    local.sin_addr.s_addr = address;
    return ::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}

ConnectProgress startConnect (int fd, const sockaddr_in& address)
{
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        return ConnectProgress::Connected;
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR || wouldBlock (errno))
        return ConnectProgress::Pending;
    return ConnectProgress::Failed;
}

ConnectProgress checkConnect (int fd)
{
    pollfd p {};
    p.fd = fd;
    p.events = POLLIN | POLLOUT;
    // A timeout of 0 makes this a pure check that never waits.
    const int n = ::poll (&p, 1, 0);
    if (n < 0)
        return errno == EINTR ? ConnectProgress::Pending : ConnectProgress::PollFailed;
    if (n == 0 || (p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0)
        return ConnectProgress::Pending;
    if ((p.revents & POLLNVAL) != 0)
        return ConnectProgress::Failed;

    // A failed connect can make the socket writable too, so POLLOUT alone proves nothing; SO_ERROR
    // holds the outcome. Reading it also clears it.
    int pending = 0;
    socklen_t len = sizeof (pending);
    if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0)
        return ConnectProgress::Failed;
    if ((p.revents & POLLOUT) != 0)
        return ConnectProgress::Connected;
    if ((p.revents & (POLLERR | POLLHUP)) != 0)
        return ConnectProgress::Failed;
    return ConnectProgress::Pending;
}

IoResult sendSome (int fd, const void* data, int count, int& sent)
{
    sent = 0;
    for (;;)
    {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the
        // process by default. The call may take fewer than count bytes.
        const ssize_t n = ::send (fd, data, (size_t) count, MSG_NOSIGNAL);
        if (n >= 0)
        {
            sent = (int) n;
            return n > 0 ? IoResult::Done : IoResult::WouldBlock;
        }
        if (errno == EINTR)
            continue;
        return wouldBlock (errno) ? IoResult::WouldBlock : IoResult::Failed;
    }
}

IoResult receiveSome (int fd, void* data, int count, int& received)
{
    received = 0;
    for (;;)
    {
        // count must be above 0: a read of zero bytes also returns 0 and would look like a close
        // by the peer.
        const ssize_t n = ::recv (fd, data, (size_t) count, 0);
        if (n > 0)
        {
            received = (int) n;
            return IoResult::Done;
        }
        if (n == 0)
            return IoResult::PeerClosed;
        if (errno == EINTR)
            continue;
        return wouldBlock (errno) ? IoResult::WouldBlock : IoResult::Failed;
    }
}

uint32_t localAddress (int fd)
{
    if (fd < 0)
        return 0;
    sockaddr_in local {};
    socklen_t len = sizeof (local);
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &len) != 0 || local.sin_family != AF_INET)
        return 0;
    return local.sin_addr.s_addr;
}

uint32_t parseDottedQuad (const char* text)
{
    in_addr a {};
    // Only the full four-part decimal form passes, so "10.1" and host names give kNoAddress.
    if (text == nullptr || ::inet_pton (AF_INET, text, &a) != 1)
        return kNoAddress;
    return a.s_addr;
}

uint32_t lookupName (const char* name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the list from repeating each address per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (name == nullptr || *name == 0 || ::getaddrinfo (name, nullptr, &hints, &list) != 0)
        return kNoAddress;

    uint32_t result = kNoAddress;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addr != nullptr)
        {
            // The first IPv4 entry wins and is copied out before the list is freed.
            result = reinterpret_cast<const sockaddr_in*> (a->ai_addr)->sin_addr.s_addr;
            break;
        }
    ::freeaddrinfo (list);
    return result;
}

bool lookupAddress (uint32_t address, char* name, int capacity)
{
    if (name == nullptr || capacity <= 0)
        return false;
    name[0] = 0;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD: an address without a name fails instead of coming back as digits.
    if (::getnameinfo (reinterpret_cast<const sockaddr*> (&sa), sizeof (sa), host, sizeof (host), nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    // strncpy adds no NUL when the name fills the space, so the next line sets one; a longer name
    // is cut.
    std::strncpy (name, host, (size_t) capacity - 1);
    name[capacity - 1] = 0;
    return name[0] != 0;
}
} // namespace SocketOps
