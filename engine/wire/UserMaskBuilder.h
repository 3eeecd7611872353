#pragma once

#include "ProtocolMessage.h"

#include <cstdint>

// Accumulates a ClientSetUserMask: per user its name with NUL and a 32-bit LE subscription mask
// (bit c = receive channel c). A failed append drops the whole message (finish returns nullptr)
// rather than send a list with a user missing.
class UserMaskBuilder
{
public:
    UserMaskBuilder() = default;
    ~UserMaskBuilder();

    UserMaskBuilder (const UserMaskBuilder&) = delete;
    UserMaskBuilder& operator= (const UserMaskBuilder&) = delete;

    // An absent user name counts as empty.
    void addUserMaskEntry (const char* userName, uint32_t mask);

    // Hands the message over (reference count 0) and leaves the builder empty; without any entry
    // a ClientSetUserMask with an empty payload; nullptr when memory ran out on the way.
    ProtocolMessage* finishSetUserMask();

private:
    ProtocolMessage* m_message = nullptr;
    bool m_failed = false;
};
