/*
 * Builds a message with its payload room ready, or returns null with nothing left allocated.
 */
#include "ProtocolMessage.h"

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
