#pragma once

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads one OSC datagram: a message, or a bundle whose elements are messages or bundles
// again, nested to any depth. Each message that decodes goes to the visitor in order; one
// that does not (bad type tags, arguments cut short) is skipped. A bundle whose element
// sizes run past its end is damaged as a whole: nothing of the datagram is visited.
class OscPacketReader
{
public:
    using Visitor = std::function<void (const char* address, lo_message message)>;

    // Returns the number of messages visited.
    static int read (const uint8_t* data, size_t size, const Visitor& visit);

    // Whether the bundle framing of the datagram holds together.
    static bool isWellFormed (const uint8_t* data, size_t size);

private:
    static bool isBundle (const uint8_t* data, size_t size);
    static int visitAll (const uint8_t* data, size_t size, const Visitor& visit);
    static int visitMessage (const uint8_t* data, size_t size, const Visitor& visit);
};
