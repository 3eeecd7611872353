// MessageConnection's receive path on an arbitrary byte stream from the server. The first byte
// sets the mode: bit 0 encryption on (under a fixed key), bits 1-3 how many bytes each poll
// delivers (1 << n, 0 = everything), bit 4 also keeps a few messages queued for sending
// through a small send buffer. The rest is what the server sends. Every message that comes
// out must be whole (its fill equals its size) and within the receive limit.

#include "MessageConnection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const unsigned char kKey[kSessionKeyBytes] = { 'f', 'u', 'z', 'z', 'k', 'e', 'y', 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                               9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24 };

void check (bool condition)
{
    if (! condition)
        std::abort();
}

// Just enough of a connection: the peer's bytes arrive a slice per poll, sent bytes vanish.
class StreamConnection : public JNL_IConnection
{
public:
    StreamConnection (const uint8_t* data, size_t size, size_t perPoll, int sendCapacity)
        : m_in (data), m_inSize (size), m_perPoll (perPoll), m_sendCapacity (sendCapacity)
    {
    }

    void ConnectSocket (JNL_Socket, const sockaddr_in*) override {}
    void ConnectHost (const char*, int) override {}
    void Poll (int, int, int* sent, int* received) override
    {
        if (sent)
            *sent = m_sendQueued;
        m_sendQueued = 0;
        size_t n = std::min (m_perPoll == 0 ? m_inSize : m_perPoll, m_inSize - m_inPos);
        m_buffer.insert (m_buffer.end(), m_in + m_inPos, m_in + m_inPos + n);
        m_inPos += n;
        if (received)
            *received = (int) n;
    }
    int State() const override { return StateConnected; }
    const char* ErrorText() const override { return ""; }
    void Close (bool) override {}
    void ClearSendBuffer() override { m_sendQueued = 0; }
    int SendBytesQueued() const override { return m_sendQueued; }
    int SendSpace() const override { return m_sendCapacity - m_sendQueued; }
    int Send (const void*, int count) override
    {
        if (count > SendSpace())
            return -1;
        m_sendQueued += count;
        return 0;
    }
    int SendBytes (const void* d, int c) override { return Send (d, c); }
    int SendText (const char*) override { return 0; }
    int ReceiveAvailable() const override { return (int) (m_buffer.size() - m_read); }
    int Receive (void* buffer, int count) override
    {
        const int n = Peek (buffer, count);
        m_read += (size_t) n;
        return n;
    }
    int ReceiveLinesAvailable() const override { return 0; }
    int ReceiveLine (char*, int) override { return 1; }
    int ReceiveLineLength() const override { return 0; }
    int Peek (void* buffer, int count) const override
    {
        check (count >= 0);
        const int n = std::min (count, ReceiveAvailable());
        if (buffer && n > 0)
            std::memcpy (buffer, m_buffer.data() + m_read, (size_t) n);
        return n;
    }
    uint32_t LocalAddress() const override { return 0; }
    uint32_t RemoteAddress() const override { return 0; }
    int RemotePort() const override { return 0; }
    void SetBindAddress (uint32_t) override {}
    JNL_Socket Socket() const override { return JNL_InvalidSocket; }

    bool drained() const { return m_inPos == m_inSize && ReceiveAvailable() == 0; }

private:
    const uint8_t* m_in;
    size_t m_inSize;
    size_t m_inPos = 0;
    size_t m_perPoll;
    int m_sendCapacity;
    int m_sendQueued = 0;
    std::vector<unsigned char> m_buffer;
    size_t m_read = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const size_t perPoll = (mode >> 1) & 7 ? (size_t) 1 << ((mode >> 1) & 7) : 0;
    auto* con = new StreamConnection (data + 1, size - 1, perPoll, (mode & 16) ? 200 : 65536);
    int64_t clock = 0;
    MessageConnection mc (con, [&clock] { return clock; });
    if (mode & 1)
        mc.SetEncryptionKey (kKey);
    if (mode & 16)
        for (int i = 0; i < 4; ++i)
            mc.Send (ProtocolMessage::create (ChatMessage, 100 * i));

    // Enough steps for every byte to arrive one at a time, plus the messages they hold.
    const size_t maxSteps = 2 * size + 16;
    for (size_t step = 0; step < maxSteps && mc.GetStatus() == 0; ++step)
    {
        ProtocolMessage* m = mc.Run();
        if (m != nullptr)
        {
            check (m->getRefCount() == 0);
            check (m->getSize() >= 0 && m->getSize() <= MessageConnection::kMaxReceivePayload);
            check (m->getFill() == m->getSize());
            check (m->getKind() >= 0 && m->getKind() < 255);
            delete m;
        }
        else if (con->drained())
            break;
    }
    return 0;
}
