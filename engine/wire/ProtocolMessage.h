#pragma once

#include "GrowBuffer.h"

#include <cstdint>

// NINJAM message kinds. On the wire a message is: kind (1 byte), payload length (uint32 LE),
// payload. 0xFF is never valid on the wire.
enum MessageKind : int
{
    ServerAuthChallenge = 0x00,
    ServerAuthReply = 0x01,
    ServerConfigChange = 0x02,
    ServerUserInfoChange = 0x03,
    ServerDownloadIntervalBegin = 0x04,
    ServerDownloadIntervalWrite = 0x05,
    ClientAuthUser = 0x80,
    ClientSetUserMask = 0x81,
    ClientSetChannelInfo = 0x82,
    ClientUploadIntervalBegin = 0x83,
    ClientUploadIntervalWrite = 0x84,
    ChatMessage = 0xC0,
    Keepalive = 0xFD,
    InvalidMessageKind = 0xFF,
};

// Codec code as it travels: the four characters in reading order, little-endian ("OGGv", "FLAC").
constexpr uint32_t makeFourCC (char a, char b, char c, char d)
{
    return (uint32_t) (unsigned char) a | ((uint32_t) (unsigned char) b << 8)
           | ((uint32_t) (unsigned char) c << 16) | ((uint32_t) (unsigned char) d << 24);
}

// One message in memory. Reference counted by hand, single-threaded (the network thread):
// a builder or the receiver hands it out with a count of 0; whoever keeps it calls addRef(),
// and the releaseRef() that takes the count to 0 or below deletes it. A message nobody ever
// referenced may simply be deleted.
class ProtocolMessage
{
public:
    explicit ProtocolMessage (int kind = InvalidMessageKind) : m_kind (kind) {}
    ~ProtocolMessage() = default;

    ProtocolMessage (const ProtocolMessage&) = delete;
    ProtocolMessage& operator= (const ProtocolMessage&) = delete;

    // A new message with payloadSize bytes of (unset) payload, or nullptr when memory runs out.
    static ProtocolMessage* create (int kind, int payloadSize);

    int getKind() const { return m_kind; }
    void setKind (int kind) { m_kind = kind; }

    // Payload bytes received so far; used only by the receiving connection.
    int getFill() const { return m_fill; }
    void setFill (int fill) { m_fill = fill; }

    int getRefCount() const { return m_refs; }
    void addRef() { ++m_refs; }
    void releaseRef()
    {
        if (--m_refs <= 0)
            delete this;
    }

    GrowBuffer& payload() { return m_payload; }
    const GrowBuffer& payload() const { return m_payload; }
    // Payload bytes, or nullptr for an empty payload.
    unsigned char* getData() const { return static_cast<unsigned char*> (m_payload.get()); }
    int getSize() const { return m_payload.getSize(); }
    // Sets the payload length; false when memory ran out (the length is then unchanged).
    bool setSize (int size)
    {
        m_payload.resize (size, true);
        return m_payload.getSize() == (size > 0 ? size : 0);
    }
    // Appends count unset bytes; returns where they start, or nullptr when memory ran out or the
    // payload would pass 2 GiB (the payload is then unchanged).
    unsigned char* grow (long long count);

private:
    int m_fill = 0;
    int m_refs = 0;
    int m_kind;
    GrowBuffer m_payload { 4096 };
};
