/*
 * Decodes a datagram in two passes. read first has isWellFormed check the sizes of all nested
 * bundles, and only then does visitAll walk the same bytes and hand over messages, so a bundle
 * damaged at its end never takes effect in part. visitAll does no bounds checks of its own and
 * must not be called without the first pass.
 */
#include "OscPacketReader.h"

#include <cstring>
#include <vector>

namespace
{
constexpr size_t kBundleHeaderBytes = 16; // "#bundle\0" and the time tag

// Put together byte by byte, so neither alignment nor the host's byte order matters: 00 00 01 02
// gives 258.
uint32_t readBigEndian32 (const uint8_t* p)
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

// Walks the elements of a bundle; false when a size runs past the end.
template <typename Element>
bool forEachElement (const uint8_t* data, size_t size, Element&& element)
{
    size_t pos = kBundleHeaderBytes;
    while (pos < size)
    {
        // pos is below size here, so the subtraction cannot wrap. One to three leftover bytes
        // cannot hold a size and fail.
        if (size - pos < 4)
            return false;
        const size_t length = readBigEndian32 (data + pos);
        pos += 4;
        // Compared with what is left, because pos + length could overflow.
        if (length > size - pos)
            return false;
        if (! element (data + pos, length))
            return false;
        pos += length;
    }
    return true;
}
} // namespace

bool OscPacketReader::isBundle (const uint8_t* data, size_t size)
{
    return size >= 8 && std::memcmp (data, "#bundle", 8) == 0;
}

bool OscPacketReader::isWellFormed (const uint8_t* data, size_t size)
{
    if (! isBundle (data, size))
        return true;
    if (size < kBundleHeaderBytes)
        return false;
    // Iterative, so a deep nest costs no stack.
    struct Span
    {
        const uint8_t* data;
        size_t size;
    };
    std::vector<Span> pending { { data, size } };
    while (! pending.empty())
    {
        // Copied, since the push_back below may reallocate pending.
        const Span bundle = pending.back();
        pending.pop_back();
        const bool ok = forEachElement (bundle.data, bundle.size, [&pending] (const uint8_t* element, size_t length) {
            if (! isBundle (element, length))
                return true;
            if (length < kBundleHeaderBytes)
                return false;
            pending.push_back ({ element, length });
            return true;
        });
        if (! ok)
            return false;
    }
    return true;
}

int OscPacketReader::visitMessage (const uint8_t* data, size_t size, const Visitor& visit)
{
    // The address must end inside the datagram before liblo looks at the rest.
    if (size == 0 || std::memchr (data, 0, size) == nullptr)
        return 0;
    int result = 0;
    // liblo copies the bytes before it converts them; the datagram stays as it is.
    lo_message message = lo_message_deserialise (const_cast<uint8_t*> (data), size, &result);
    if (message == nullptr)
        return 0;
    // Both pointers are good only during the call; a visitor that needs them later must copy.
    visit (reinterpret_cast<const char*> (data), message);
    lo_message_free (message);
    return 1;
}

int OscPacketReader::visitAll (const uint8_t* data, size_t size, const Visitor& visit)
{
    if (! isBundle (data, size))
        return visitMessage (data, size, visit);

    // Depth first, in order; the framing has been checked.
    struct Frame
    {
        const uint8_t* data;
        size_t size;
        size_t pos;
    };
    std::vector<Frame> stack { { data, size, kBundleHeaderBytes } };
    int count = 0;
    while (! stack.empty())
    {
        Frame& top = stack.back();
        if (top.pos >= top.size)
        {
            stack.pop_back();
            continue;
        }
        const size_t length = readBigEndian32 (top.data + top.pos);
        const uint8_t* element = top.data + top.pos + 4;
        // Moved on before the push below, which may reallocate the stack and leave top dangling.
        top.pos += 4 + length;
        if (isBundle (element, length))
            stack.push_back ({ element, length, kBundleHeaderBytes });
        else
            count += visitMessage (element, length, visit);
    }
    return count;
}

int OscPacketReader::read (const uint8_t* data, size_t size, const Visitor& visit)
{
    if (data == nullptr || ! isWellFormed (data, size))
        return 0;
    return visitAll (data, size, visit);
}
