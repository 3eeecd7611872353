/*
 * Allocates messages and extends their payloads, reporting exhausted memory as nullptr instead of
 * an exception.
 */
#include "ProtocolMessage.h"

#include <climits>
#include <new>

ProtocolMessage* ProtocolMessage::create (int kind, int payloadSize)
{
    auto* msg = new (std::nothrow) ProtocolMessage (kind);
    if (msg == nullptr)
        return nullptr;
    if (payloadSize > 0 && ! msg->setSize (payloadSize))
    {
        delete msg;
        return nullptr;
    }
    return msg;
}

unsigned char* ProtocolMessage::grow (long long count)
{
    const int old = getSize();
    // The sum is formed in long long, so a total above INT_MAX is refused before the narrowing
    // cast.
    if (count < 0 || old + count > INT_MAX || ! setSize ((int) (old + count)))
        return nullptr;
    return static_cast<unsigned char*> (m_payload.bytes()) + old;
}
