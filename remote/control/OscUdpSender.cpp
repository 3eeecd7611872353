/*
 * Opens a UDP socket on a port the system picks and sends each buffer as one datagram to the
 * stored target. Opening again replaces the earlier socket, and send without a socket does
 * nothing.
 */
#include "OscUdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

OscUdpSender::~OscUdpSender()
{
    close();
}

bool OscUdpSender::open (uint32_t targetAddress, int targetPort)
{
    close();
    if (targetPort < 1 || targetPort > 65535)
        return false;

    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = htonl (INADDR_ANY);
    if (::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof local) != 0)
    {
        ::close (fd);
        return false;
    }
    socketFd = fd;
    // Kept in host byte order; send converts it on each call.
    target = targetAddress;
    port = (uint16_t) targetPort;
    return true;
}

void OscUdpSender::close()
{
    if (socketFd >= 0)
        ::close (socketFd);
    socketFd = -1;
}

void OscUdpSender::send (const void* data, size_t size)
{
    if (socketFd < 0)
        return;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons (port);
    to.sin_addr.s_addr = htonl (target);
    // The socket is non-blocking, so a full send buffer loses this datagram instead of stalling
    // the caller.
    [[maybe_unused]] const auto sent = ::sendto (socketFd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&to), sizeof to);
}
