/*
 * Binds one UDP socket and reads it on its own thread, handing each datagram to the handler there.
 * bind comes first, then start; close ends the thread through a pipe that wakes its endless poll,
 * and only then closes the descriptors, so the thread never uses a closed one.
 */
#include "OscUdpReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace
{
// Larger than any IPv4 UDP payload (65,507 bytes), so a datagram is never cut short.
constexpr size_t kBufferBytes = 65536;
} // namespace

OscUdpReceiver::OscUdpReceiver() : juce::Thread ("OscReceive"), buffer (kBufferBytes)
{
}

OscUdpReceiver::~OscUdpReceiver()
{
    close();
}

bool OscUdpReceiver::bind (uint32_t address, int port)
{
    close();
    if (port < 1 || port > 65535)
        return false;

    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons ((uint16_t) port);
    local.sin_addr.s_addr = htonl (address);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof local) != 0)
    {
        ::close (fd);
        return false;
    }

    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close (fd);
        return false;
    }
    // Set only once everything has succeeded, so isBound stays false after a failed bind.
    socketFd = fd;
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    return true;
}

void OscUdpReceiver::start (Handler handler)
{
    // Without a bound socket, or while already reading, the call changes nothing.
    if (socketFd < 0 || isThreadRunning())
        return;
    onDatagram = std::move (handler);
    startThread();
}

void OscUdpReceiver::close()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        const char wake = 1;
        // poll waits without a timeout, so the exit flag alone would go unnoticed until a datagram
        // came.
        [[maybe_unused]] const auto written = ::write (wakeWrite, &wake, 1);
        stopThread (-1);
    }
    for (int* fd : { &socketFd, &wakeRead, &wakeWrite })
        if (*fd >= 0)
        {
            ::close (*fd);
            *fd = -1;
        }
    onDatagram = nullptr;
}

void OscUdpReceiver::run()
{
    pollfd fds[2] = { { socketFd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
    while (! threadShouldExit())
    {
        fds[0].revents = fds[1].revents = 0;
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0 || threadShouldExit())
            return;

        // Empties the socket's queue before polling again.
        for (;;)
        {
            sockaddr_in source {};
            socklen_t sourceLength = sizeof source;
            const ssize_t n = ::recvfrom (socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                          reinterpret_cast<sockaddr*> (&source), &sourceLength);
            if (n < 0)
                break; // drained (or an error the next poll reports again)
            // MSG_TRUNC makes recvfrom return the datagram's full length, so a cut one would show
            // as larger than the buffer. An empty datagram gives 0 and still reaches the handler.
            if ((size_t) n > buffer.size() || source.sin_family != AF_INET)
                continue;
            if (onDatagram)
                onDatagram (buffer.data(), (size_t) n, ntohl (source.sin_addr.s_addr));
        }
    }
}
