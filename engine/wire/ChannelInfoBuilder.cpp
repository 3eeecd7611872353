/*
 * Collects channel entries into one growing message. The first entry creates the message and
 * writes the parameter size, later entries append to it, and finishing gives the message away and
 * resets the builder for reuse. A failure is remembered until that finish, so entries added in
 * between are ignored.
 */
#include "ChannelInfoBuilder.h"

#include "WireBytes.h"

#include <algorithm>
#include <cstring>

// The clamp keeps the size within what its 16-bit wire field can carry.
ChannelInfoBuilder::ChannelInfoBuilder (int parameterSize)
    : m_parameterSize (std::clamp (parameterSize, 0, 0xFFFF))
{
}

ChannelInfoBuilder::~ChannelInfoBuilder()
{
    delete m_message;
}

void ChannelInfoBuilder::addChannelInfoEntry (const char* name, int volume, int pan, int flags)
{
    if (m_failed)
        return;
    if (m_message == nullptr)
    {
        m_message = ProtocolMessage::create (ClientSetChannelInfo, 2);
        if (m_message == nullptr)
        {
            m_failed = true;
            return;
        }
        putLe16 (m_message->getData(), (uint32_t) m_parameterSize);
    }

    const long long nameLength = name != nullptr ? (long long) std::strlen (name) : 0;
    // For the name "ab" and P = 4 this appends 2 + 1 + 4 = 7 bytes.
    unsigned char* p = m_message->grow (nameLength + 1 + m_parameterSize);
    if (p == nullptr)
    {
        delete m_message;
        m_message = nullptr;
        m_failed = true;
        return;
    }
    if (nameLength > 0)
        std::memcpy (p, name, (size_t) nameLength);
    p += nameLength;
    *p++ = 0;
    const int P = m_parameterSize;
    if (P >= 1)
        *p++ = (unsigned char) volume;
    if (P >= 2)
        *p++ = (unsigned char) (volume >> 8);
    if (P >= 3)
        *p++ = (unsigned char) (signed char) std::clamp (pan, -128, 127);
    if (P >= 4)
        *p++ = (unsigned char) flags;
    // P = 6, for example, leaves two zero bytes after the flags.
    if (P > 4)
        std::memset (p, 0, (size_t) (P - 4));
}

ProtocolMessage* ChannelInfoBuilder::finishSetChannelInfo()
{
    const bool failed = m_failed;
    ProtocolMessage* msg = m_message;
    m_message = nullptr;
    m_failed = false;
    if (failed)
        return nullptr;
    if (msg == nullptr)
        msg = ProtocolMessage::create (ClientSetChannelInfo, 0);
    return msg;
}
