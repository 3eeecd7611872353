/*
 * Passes bytes through in-memory queues so that a test can play the remote end of a connection.
 * Outgoing data goes from Send into m_send, Poll moves it to m_wire, and takeFrames cuts it into
 * whole frames. Incoming data goes from peerSends into m_incoming, Poll moves it to m_receive, and
 * Peek or Receive read it there. Nothing crosses between the two sides without a Poll, so the test
 * sets the pace through the per-poll limits, the capacities and the state.
 */
#include "FakeConnection.h"

#include <algorithm>
#include <cstring>

namespace testsupport
{
FakeConnection::FakeConnection (int sendCap, int receiveCap) : sendCapacity (sendCap), receiveCapacity (receiveCap)
{
}

FakeConnection::~FakeConnection()
{
    if (destroyedFlag != nullptr)
        *destroyedFlag = true;
}

void FakeConnection::peerSends (const void* data, int count)
{
    // Reading advances an index instead of erasing, so the storage is emptied only once the index
    // has caught up with the end.
    if (m_incomingRead == m_incoming.size())
    {
        m_incoming.clear();
        m_incomingRead = 0;
    }
    const auto* p = static_cast<const unsigned char*> (data);
    m_incoming.insert (m_incoming.end(), p, p + count);
}

void FakeConnection::peerSendsHeader (int kind, uint32_t length)
{
    // The length goes out least significant byte first: 300 becomes 2C 01 00 00 after the kind
    // byte.
    const unsigned char h[5] = { (unsigned char) kind, (unsigned char) length, (unsigned char) (length >> 8),
                                 (unsigned char) (length >> 16), (unsigned char) (length >> 24) };
    peerSends (h, 5);
}

void FakeConnection::peerSendsFrame (int kind, const std::vector<unsigned char>& payload)
{
    peerSendsHeader (kind, (uint32_t) payload.size());
    if (! payload.empty())
        peerSends (payload.data(), (int) payload.size());
}

std::vector<FakeConnection::Frame> FakeConnection::takeFrames()
{
    std::vector<Frame> frames;
    size_t pos = 0;
    while (m_wire.size() - pos >= 5)
    {
        const uint32_t length = (uint32_t) m_wire[pos + 1] | (uint32_t) m_wire[pos + 2] << 8
                                | (uint32_t) m_wire[pos + 3] << 16 | (uint32_t) m_wire[pos + 4] << 24;
        // The loop condition guarantees at least five bytes, so this subtraction cannot wrap. An
        // incomplete payload stays queued for the next call.
        if (m_wire.size() - pos - 5 < length)
            break;
        Frame f;
        f.kind = m_wire[pos];
        f.payload.assign (m_wire.begin() + (long) pos + 5, m_wire.begin() + (long) (pos + 5 + length));
        frames.push_back (std::move (f));
        pos += 5 + length;
    }
    m_wire.erase (m_wire.begin(), m_wire.begin() + (long) pos);
    return frames;
}

void FakeConnection::Poll (int maxSend, int maxReceive, int* sent, int* received)
{
    if (sent)
        *sent = 0;
    if (received)
        *received = 0;
    if (state != StateConnected && state != StateClosing)
        return;

    // The smallest limit wins: with 100 bytes queued, drainPerPoll 1 and maxSend 10, one byte
    // leaves. A negative limit means no limit.
    size_t out = m_send.size();
    if (drainPerPoll >= 0)
        out = std::min (out, (size_t) drainPerPoll);
    if (maxSend >= 0)
        out = std::min (out, (size_t) maxSend);
    if (out > 0)
    {
        if (keepWire)
            m_wire.insert (m_wire.end(), m_send.begin(), m_send.begin() + (long) out);
        m_send.erase (m_send.begin(), m_send.begin() + (long) out);
        wireBytes += (int64_t) out;
        if (sent)
            *sent = (int) out;
    }

    if (m_receiveRead == m_receive.size())
    {
        m_receive.clear();
        m_receiveRead = 0;
    }
    size_t in = m_incoming.size() - m_incomingRead;
    // The test may lower receiveCapacity below what is already held; the clamp then gives no room
    // instead of a huge unsigned number.
    const size_t room = (size_t) std::max (0, receiveCapacity - ReceiveAvailable());
    in = std::min (in, room);
    if (deliverPerPoll >= 0)
        in = std::min (in, (size_t) deliverPerPoll);
    if (maxReceive >= 0)
        in = std::min (in, (size_t) maxReceive);
    if (in > 0)
    {
        m_receive.insert (m_receive.end(), m_incoming.begin() + (long) m_incomingRead,
                          m_incoming.begin() + (long) (m_incomingRead + in));
        m_incomingRead += in;
        if (received)
            *received = (int) in;
    }

    // A slow close ends only when the send queue has drained, and this check comes last, so the
    // closing Poll still delivers incoming bytes.
    if (state == StateClosing && m_send.empty())
        state = StateClosed;
}

void FakeConnection::Close (bool quick)
{
    ++closeCalls;
    lastCloseQuick = quick;
    if (quick || state == StateResolving || state == StateConnecting)
    {
        state = StateClosed;
        m_send.clear();
    }
    else if (state == StateConnected)
        state = StateClosing;
}

int FakeConnection::SendSpace() const
{
    return std::max (0, sendCapacity - (int) m_send.size());
}

int FakeConnection::Send (const void* data, int count)
{
    // A block is taken whole or refused whole, so a frame is never queued in part.
    if (count < 0 || SendSpace() < count)
        return -1;
    const auto* p = static_cast<const unsigned char*> (data);
    m_send.insert (m_send.end(), p, p + count);
    return 0;
}

int FakeConnection::SendText (const char* text)
{
    return Send (text, (int) std::strlen (text));
}

int FakeConnection::Peek (void* buffer, int count) const
{
    const int n = std::max (0, std::min (count, ReceiveAvailable()));
    if (buffer != nullptr && n > 0)
        std::memcpy (buffer, m_receive.data() + m_receiveRead, (size_t) n);
    return n;
}

int FakeConnection::Receive (void* buffer, int count)
{
    // Receive is a Peek that also consumes; the bytes stay in storage until a later Poll finds
    // them all read.
    const int n = Peek (buffer, count);
    m_receiveRead += (size_t) n;
    return n;
}

int FakeConnection::ReceiveLine (char* buffer, int capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    return 1;
}
} // namespace testsupport
