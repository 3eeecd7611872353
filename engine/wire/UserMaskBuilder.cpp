/*
 * Appends each user's entry to one message created on the first add; a failure sticks until
 * finishSetUserMask, which hands over the result and resets the builder for another list.
 */
#include "UserMaskBuilder.h"

#include "WireBytes.h"

#include <cstring>

UserMaskBuilder::~UserMaskBuilder()
{
    delete m_message;
}

void UserMaskBuilder::addUserMaskEntry (const char* userName, uint32_t mask)
{
    if (m_failed)
        return;
    if (m_message == nullptr)
    {
        m_message = ProtocolMessage::create (ClientSetUserMask, 0);
        if (m_message == nullptr)
        {
            m_failed = true;
            return;
        }
    }

    const long long nameLength = userName != nullptr ? (long long) std::strlen (userName) : 0;
    // Name, NUL and four mask bytes: "bob" takes 3 + 1 + 4 = 8, with the mask at offset 4.
    unsigned char* p = m_message->grow (nameLength + 1 + 4);
    if (p == nullptr)
    {
        delete m_message;
        m_message = nullptr;
        m_failed = true;
        return;
    }
    if (nameLength > 0)
        std::memcpy (p, userName, (size_t) nameLength);
    p[nameLength] = 0;
    putLe32 (p + nameLength + 1, mask);
}

ProtocolMessage* UserMaskBuilder::finishSetUserMask()
{
    // State is copied out and cleared first, so even a failed list leaves the builder reusable.
    const bool failed = m_failed;
    ProtocolMessage* msg = m_message;
    m_message = nullptr;
    m_failed = false;
    if (failed)
        return nullptr;
    if (msg == nullptr)
        msg = ProtocolMessage::create (ClientSetUserMask, 0);
    return msg;
}
