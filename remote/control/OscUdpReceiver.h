#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One IPv4 UDP socket bound to one address and port that no other socket may share, read
// on a thread of its own. Each datagram goes to the handler with its source address.
class OscUdpReceiver : private juce::Thread
{
public:
    // Receiver thread. source: IPv4 address in host byte order.
    using Handler = std::function<void (const uint8_t* data, size_t size, uint32_t source)>;

    OscUdpReceiver();
    ~OscUdpReceiver() override;

    // address in host byte order (INADDR_ANY, INADDR_LOOPBACK, ...). No SO_REUSEADDR or
    // SO_REUSEPORT: a port that any socket already holds makes this fail, so two programs
    // never split the datagrams between them.
    bool bind (uint32_t address, int port);
    // Starts reading the bound socket.
    void start (Handler handler);
    // Stops the thread and closes the socket.
    void close();

    bool isBound() const { return socketFd >= 0; }

private:
    void run() override;

    int socketFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    Handler onDatagram;
    std::vector<uint8_t> buffer;
};
