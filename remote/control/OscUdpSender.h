#pragma once

#include <cstddef>
#include <cstdint>

// An IPv4 UDP socket (broadcast allowed) on any free local port that sends datagrams to one
// target. Whether a datagram arrives is never known: an absent listener loses it silently.
class OscUdpSender
{
public:
    OscUdpSender() = default;
    ~OscUdpSender();

    OscUdpSender (const OscUdpSender&) = delete;
    OscUdpSender& operator= (const OscUdpSender&) = delete;

    // target in host byte order; port 1 to 65535.
    bool open (uint32_t targetAddress, int targetPort);
    void close();
    bool isOpen() const { return socketFd >= 0; }

    void send (const void* data, size_t size);

private:
    int socketFd = -1;
    uint32_t target = 0;
    uint16_t port = 0;
};
