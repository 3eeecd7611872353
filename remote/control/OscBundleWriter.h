#pragma once

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Gathers the OSC messages of one feedback tick and writes them as OSC 1.0 bundles (time tag
// "immediately"). One bundle when everything fits into one UDP datagram; otherwise as many
// bundles as it takes, each of them a datagram that fits, the messages in order.
class OscBundleWriter
{
public:
    // The largest UDP payload over IPv4.
    static constexpr size_t maxDatagramBytes = 65507;

    OscBundleWriter();
    ~OscBundleWriter();

    OscBundleWriter (const OscBundleWriter&) = delete;
    OscBundleWriter& operator= (const OscBundleWriter&) = delete;

    void addFloat (const char* address, float value);
    void addInt (const char* address, int32_t value);
    void addString (const char* address, const char* utf8);

    bool isEmpty() const { return bundles.empty(); }
    int numMessages() const { return messageCount; }

    // Hands each bundle's bytes to send, in order, then starts over empty.
    void writeDatagrams (const std::function<void (const void* data, size_t size)>& send);
    void clear();

private:
    void add (const char* address, lo_message message);

    std::vector<lo_bundle> bundles;
    size_t currentBytes = 0;
    int messageCount = 0;
    std::vector<uint8_t> scratch;
};
