/*
 * Lays out each client message in a single allocation: a builder works out the exact payload
 * length, creates the message at that size and fills it by fixed offsets. Lengths that depend on
 * the input are checked against INT_MAX first, because the message size is an int.
 */
#include "MessageBuilders.h"

#include "WireBytes.h"

#include <climits>
#include <cstring>

namespace
{
// Bytes of a wire string without its NUL; an absent string is empty.
long long wireLength (const char* s)
{
    return s != nullptr ? (long long) std::strlen (s) : 0;
}

// An absent GUID is the silent one.
void putGuid (unsigned char* p, const unsigned char* guid16)
{
    if (guid16 != nullptr)
        std::memcpy (p, guid16, 16);
    else
        std::memset (p, 0, 16);
}
} // namespace

ProtocolMessage* buildAuthUser (const unsigned char* hash20, const char* userName, uint32_t clientCaps,
                                uint32_t clientVersion)
{
    const long long n = wireLength (userName);
    if (n + 29 > INT_MAX)
        return nullptr;
    // The fixed 29 bytes are 20 of hash, the NUL and two 32-bit values. The name "bob" gives 32
    // bytes: NUL at 23, capabilities at 24, version at 28.
    ProtocolMessage* msg = ProtocolMessage::create (ClientAuthUser, (int) n + 29);
    if (msg == nullptr)
        return nullptr;
    unsigned char* p = msg->getData();
    if (hash20 != nullptr)
        std::memcpy (p, hash20, 20);
    else
        std::memset (p, 0, 20);
    if (n > 0)
        std::memcpy (p + 20, userName, (size_t) n);
    p[20 + n] = 0;
    putLe32 (p + 21 + n, clientCaps);
    putLe32 (p + 25 + n, clientVersion);
    return msg;
}

ProtocolMessage* buildUploadIntervalBegin (const unsigned char* guid16, uint32_t estimatedSize, uint32_t codec,
                                           int channelIndex)
{
    ProtocolMessage* msg = ProtocolMessage::create (ClientUploadIntervalBegin, 25);
    if (msg == nullptr)
        return nullptr;
    unsigned char* p = msg->getData();
    putGuid (p, guid16);
    putLe32 (p + 16, estimatedSize);
    putLe32 (p + 20, codec);
    // The wire field is one byte, so just the low 8 bits of the index are sent.
    p[24] = (unsigned char) channelIndex;
    return msg;
}

ProtocolMessage* buildUploadIntervalWrite (const unsigned char* guid16, int flags, const void* data, int count)
{
    // Absent data or a negative count still yields a valid 17-byte message of GUID and flags.
    if (data == nullptr || count < 0)
        count = 0;
    // Compared by subtraction, since 17 + count could itself overflow.
    if (count > INT_MAX - 17)
        return nullptr;
    ProtocolMessage* msg = ProtocolMessage::create (ClientUploadIntervalWrite, 17 + count);
    if (msg == nullptr)
        return nullptr;
    unsigned char* p = msg->getData();
    putGuid (p, guid16);
    p[16] = (unsigned char) flags;
    if (count > 0)
        std::memcpy (p + 17, data, (size_t) count);
    return msg;
}

ProtocolMessage* buildChatMessage (const char* s1, const char* s2, const char* s3, const char* s4, const char* s5)
{
    const char* strings[5] = { s1, s2, s3, s4, s5 };
    long long lengths[5];
    // Starts at 5 for the five NULs; "MSG" and "hi" alone make 5 + 3 + 2 = 10 bytes.
    long long total = 5;
    for (int i = 0; i < 5; ++i)
    {
        lengths[i] = wireLength (strings[i]);
        total += lengths[i];
    }
    if (total > INT_MAX)
        return nullptr;
    ProtocolMessage* msg = ProtocolMessage::create (ChatMessage, (int) total);
    if (msg == nullptr)
        return nullptr;
    unsigned char* p = msg->getData();
    for (int i = 0; i < 5; ++i)
    {
        if (lengths[i] > 0)
            std::memcpy (p, strings[i], (size_t) lengths[i]);
        p += lengths[i];
        *p++ = 0;
    }
    return msg;
}
