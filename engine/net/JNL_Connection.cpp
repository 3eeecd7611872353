/*
 * Runs one non-blocking TCP connection as a state machine over a send ring and a receive ring.
 * ConnectHost only prepares the socket and address; repeated Poll calls then resolve the name,
 * connect, and move bytes between the socket and the rings. Send and Receive touch the rings
 * alone, so queued data leaves and new data arrives only while Poll is being called. Each ring is
 * described by one position and a byte count, from which the other end is computed modulo the ring
 * size.
 */
#include "JNL_Connection.h"

#include "JNL_AsyncDNS.h"
#include "SocketOps.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <arpa/inet.h>

namespace
{
bool isLineEnd (unsigned char c)
{
    return c == '\r' || c == '\n';
}

// CR after LF or LF after CR: the second byte of a two-byte line end.
bool pairsWith (unsigned char first, unsigned char second)
{
    return isLineEnd (first) && isLineEnd (second) && first != second;
}
} // namespace

JNL_Connection::JNL_Connection (JNL_IAsyncDNS* resolver, int sendBufferSize, int receiveBufferSize)
{
    const int s = std::max (sendBufferSize, 0);
    const int r = std::max (receiveBufferSize, 0);
    m_sendRing.resize (s);
    m_receiveRing.resize (r);
    // If either ring misses its requested size, both are cleared, so the connection never works
    // with just one of them.
    if (m_sendRing.getSize() != s || m_receiveRing.getSize() != r)
    {
        m_sendRing.clear (true);
        m_receiveRing.clear (true);
    }

    if (resolver == JNL_AUTODNS)
    {
        m_ownedDns.reset (new (std::nothrow) JNL_AsyncDNS (64));
        m_dns = m_ownedDns.get();
    }
    else
    {
        // The caller keeps ownership of this resolver. It may be null, in which case only dotted
        // addresses can be connected to.
        m_dns = resolver;
    }
}

JNL_Connection::~JNL_Connection()
{
    SocketOps::closeSocket (m_socket);
}

// Leaves the socket open; Close (true), a new connect or the destructor closes it.
void JNL_Connection::fail (const char* text)
{
    m_errorText = text;
    m_state = StateError;
}

void JNL_Connection::ConnectSocket (JNL_Socket socket, const sockaddr_in* remote)
{
    Close (true);
    // A socket refused here is not stored, so closing it stays with the caller.
    if (socket < 0 || ! SocketOps::setNonBlocking (socket))
    {
        fail ("invalid socket passed to connect");
        return;
    }
    m_socket = socket;
    m_remoteAddress = remote != nullptr ? *remote : sockaddr_in {};
    m_remotePort = 0;
    // An owned resolver stays allocated until the destructor; it is just no longer asked.
    m_dns = nullptr;
    m_state = StateConnected;
}

void JNL_Connection::ConnectHost (const char* host, int port)
{
    Close (true);
    // Set after Close, which resets the port to 0.
    m_remotePort = port;

    m_socket = SocketOps::createTcpSocket();
    if (m_socket < 0)
    {
        fail ("creating socket");
        return;
    }
    if (m_bindAddress != 0)
        SocketOps::bindAddress (m_socket, m_bindAddress);
    // A blocking socket would stall the owner's thread in connect and send.
    if (! SocketOps::setNonBlocking (m_socket))
    {
        SocketOps::closeSocket (m_socket);
        m_socket = JNL_InvalidSocket;
        fail ("creating socket");
        return;
    }

    std::strncpy (m_host, host != nullptr ? host : "", sizeof (m_host) - 1);
    // strncpy adds no terminator when the name fills the buffer; longer names are cut.
    m_host[sizeof (m_host) - 1] = 0;
    m_remoteAddress = sockaddr_in {};

    if (m_host[0] == 0)
    {
        fail ("empty hostname");
        return;
    }
    m_state = StateResolving;
    m_remoteAddress.sin_family = AF_INET;
    m_remoteAddress.sin_port = htons ((uint16_t) port);
    // A host name that is no dotted address leaves kNoAddress here, which tells Poll to ask the
    // resolver first.
    m_remoteAddress.sin_addr.s_addr = SocketOps::parseDottedQuad (m_host);
}

void JNL_Connection::beginConnect()
{
    // The port is checked before connecting because the cast to 16 bits in ConnectHost would
    // quietly turn 65616 into 80.
    if (m_remotePort <= 0 || m_remotePort > 65535)
    {
        fail ("connecting to host");
        return;
    }
    switch (SocketOps::startConnect (m_socket, m_remoteAddress))
    {
        case SocketOps::ConnectProgress::Connected: m_state = StateConnected; break;
        case SocketOps::ConnectProgress::Pending: m_state = StateConnecting; break;
        default: fail ("connecting to host"); break;
    }
}

void JNL_Connection::Poll (int maxSend, int maxReceive, int* sent, int* received)
{
    int sentCount = 0;
    int receivedCount = 0;
    // A negative limit means as much as the whole ring can hold.
    if (maxSend < 0)
        maxSend = sendSize();
    if (maxReceive < 0)
        maxReceive = receiveSize();

    // One state is handled per call, so a connection established in this call moves its first
    // bytes in the next one.
    switch (m_state)
    {
        case StateResolving:
            if (m_remoteAddress.sin_addr.s_addr == SocketOps::kNoAddress)
            {
                uint32_t address = SocketOps::kNoAddress;
                const int rc = m_dns != nullptr ? m_dns->Resolve (m_host, &address) : -1;
                if (rc < 0)
                {
                    fail ("resolving hostname");
                    break;
                }
                // The lookup is still pending; the state stays as it is and the next poll asks
                // again.
                if (rc > 0)
                    break;
                m_remoteAddress.sin_addr.s_addr = address;
            }
            beginConnect();
            break;

        case StateConnecting:
            switch (SocketOps::checkConnect (m_socket))
            {
                case SocketOps::ConnectProgress::PollFailed: fail ("connecting to host (calling select())"); break;
                case SocketOps::ConnectProgress::Connected: m_state = StateConnected; break;
                case SocketOps::ConnectProgress::Failed: fail ("connecting to host"); break;
                case SocketOps::ConnectProgress::Pending: break;
            }
            break;

        case StateConnected:
        case StateClosing:
            pumpSend (maxSend, &sentCount);
            pumpReceive (maxReceive, &receivedCount);
            // A graceful close completes once the send ring is empty. Receiving goes on until
            // then, and bytes already in the receive ring stay readable afterwards.
            if (m_state == StateClosing && m_sendCount == 0)
                m_state = StateClosed;
            break;

        default:
            break;
    }

    if (sent != nullptr)
        *sent = sentCount;
    if (received != nullptr)
        *received = receivedCount;
}

// With a ring of 8, read position 6 and 5 bytes queued, the first run sends 2, the position wraps
// to 0 and the second sends 3.
void JNL_Connection::pumpSend (int maxSend, int* sent)
{
    const int size = sendSize();
    // The contiguous run up to the ring's end, then once more from the start after a wrap.
    for (int run = 0; run < 2 && m_sendCount > 0 && maxSend > 0; ++run)
    {
        const int length = std::min ({ m_sendCount, size - m_sendReadPos, maxSend });
        int n = 0;
        // Errors leave the bytes queued for the next poll; a dead peer shows on the receive side.
        if (SocketOps::sendSome (m_socket, m_sendRing.bytes() + m_sendReadPos, length, n) != SocketOps::IoResult::Done)
            return;
        m_sendReadPos += n;
        m_sendCount -= n;
        maxSend -= n;
        *sent += n;
        // Short of the ring's end, either the system took only part of the run or the queue or
        // limit is used up.
        if (m_sendReadPos < size)
            return;
        m_sendReadPos = 0;
    }
}

void JNL_Connection::pumpReceive (int maxReceive, int* received)
{
    const int size = receiveSize();
    // The length is the smaller of the free space and the run to the ring's end. With size 8,
    // write position 6 and 3 bytes held, the first run reads up to 2 and the second up to 3, which
    // fills the ring.
    for (int run = 0; run < 2; ++run)
    {
        // Never ask for 0 bytes: recv would answer 0, which reads as the peer closing.
        const int length = std::min (size - std::max (m_receiveCount, m_receiveWritePos), maxReceive);
        if (length <= 0)
            return;
        int n = 0;
        switch (SocketOps::receiveSome (m_socket, m_receiveRing.bytes() + m_receiveWritePos, length, n))
        {
            case SocketOps::IoResult::Done: break;
            case SocketOps::IoResult::WouldBlock: return;
            // Both an orderly end and a receive error lead to StateClosed, not to StateError.
            default: m_state = StateClosed; return;
        }
        m_receiveWritePos += n;
        m_receiveCount += n;
        maxReceive -= n;
        *received += n;
        if (m_receiveWritePos < size)
            return;
        m_receiveWritePos = 0;
    }
}

void JNL_Connection::Close (bool quick)
{
    // A graceful close of an established connection only changes the state and leaves the rest to
    // Poll. While resolving or connecting it acts like a quick close, and in the remaining states
    // it does nothing.
    if (! quick)
    {
        if (m_state == StateConnected)
        {
            m_state = StateClosing;
            return;
        }
        if (m_state != StateResolving && m_state != StateConnecting)
            return;
    }
    SocketOps::closeSocket (m_socket);
    m_socket = JNL_InvalidSocket;
    m_state = StateClosed;
    m_remotePort = 0;
    // Unsent and unread bytes are both dropped here.
    m_receiveWritePos = m_receiveCount = 0;
    m_sendReadPos = m_sendCount = 0;
    m_host[0] = 0;
    m_remoteAddress = sockaddr_in {};
}

void JNL_Connection::ClearSendBuffer()
{
    m_sendReadPos = 0;
    m_sendCount = 0;
}

int JNL_Connection::Send (const void* data, int count)
{
    // All or nothing: data that does not fit completely is refused and nothing is queued.
    if (count < 0 || (count > 0 && data == nullptr) || SendSpace() < count)
        return -1;
    if (count == 0)
        return 0;
    const int size = sendSize();
    const int writePos = (m_sendReadPos + m_sendCount) % size;
    // With size 8, read position 5 and 2 bytes queued, writing starts at 7, so of 4 new bytes one
    // goes to the end and three to the start.
    const int first = std::min (count, size - writePos);
    const auto* src = static_cast<const unsigned char*> (data);
    std::memcpy (m_sendRing.bytes() + writePos, src, (size_t) first);
    if (count > first)
        std::memcpy (m_sendRing.bytes(), src + first, (size_t) (count - first));
    m_sendCount += count;
    return 0;
}

int JNL_Connection::SendText (const char* text)
{
    if (text == nullptr)
        return -1;
    return Send (text, (int) std::strlen (text));
}

// Returns how many bytes are on offer even when buffer is null; Receive with a null buffer
// therefore discards that many.
int JNL_Connection::Peek (void* buffer, int count) const
{
    const int n = std::clamp (count, 0, m_receiveCount);
    if (buffer != nullptr && n > 0)
    {
        const int size = receiveSize();
        // Adding size keeps the dividend from going negative: with size 8, write position 2 and 5
        // bytes held, the oldest byte is at 5.
        const int start = (m_receiveWritePos - m_receiveCount + size) % size;
        const int first = std::min (n, size - start);
        auto* dst = static_cast<unsigned char*> (buffer);
        std::memcpy (dst, m_receiveRing.bytes() + start, (size_t) first);
        if (n > first)
            std::memcpy (dst + first, m_receiveRing.bytes(), (size_t) (n - first));
    }
    return n;
}

int JNL_Connection::Receive (void* buffer, int count)
{
    const int n = Peek (buffer, count);
    m_receiveCount -= n;
    return n;
}

// Index 0 is the oldest unread byte; i must be below m_receiveCount. Lowering the count therefore
// moves index 0 on to the next byte.
unsigned char JNL_Connection::receivedByte (int i) const
{
    const int size = receiveSize();
    return m_receiveRing.bytes()[(m_receiveWritePos - m_receiveCount + i + size) % size];
}

int JNL_Connection::ReceiveLinesAvailable() const
{
    int lines = 0;
    unsigned char previous = 0;
    for (int i = 0; i < m_receiveCount; ++i)
    {
        const unsigned char c = receivedByte (i);
        if (isLineEnd (c) && ! pairsWith (previous, c))
            ++lines;
        previous = c;
    }
    return lines;
}

// The length includes the line end, so "ab" with CR and LF gives 4; 0 means that no line end has
// arrived.
int JNL_Connection::ReceiveLineLength() const
{
    for (int i = 0; i < m_receiveCount; ++i)
    {
        const unsigned char c = receivedByte (i);
        if (! isLineEnd (c))
            continue;
        if (i + 1 < m_receiveCount && pairsWith (c, receivedByte (i + 1)))
            return i + 2;
        return i + 1;
    }
    return 0;
}

// Returns 0 when a line end was consumed and 1 otherwise, but the bytes copied are gone from the
// ring either way. With capacity 4, "hello" and LF come out as "hel" with 1, then "lo" with 0. To
// avoid taking half a line, check ReceiveLineLength first.
int JNL_Connection::ReceiveLine (char* buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0)
        return 1;
    const int limit = std::min (m_receiveCount, capacity - 1);
    int copied = 0;
    for (int i = 0; i < limit; ++i)
    {
        const unsigned char c = receivedByte (0);
        --m_receiveCount;
        if (isLineEnd (c))
        {
            if (m_receiveCount > 0 && pairsWith (c, receivedByte (0)))
                --m_receiveCount;
            buffer[copied] = 0;
            return 0;
        }
        buffer[copied++] = (char) c;
    }
    buffer[copied] = 0;
    return 1;
}

uint32_t JNL_Connection::LocalAddress() const
{
    return SocketOps::localAddress (m_socket);
}
