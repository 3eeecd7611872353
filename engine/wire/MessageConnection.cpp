/*
 * Frames messages as a kind byte, a 32-bit little-endian length and the payload, and moves them
 * through a non-blocking connection. Send just queues a pointer; Run does the work: it polls,
 * queues a keep-alive if needed, drains the queue from the front, then tries to assemble one
 * incoming message. Partial progress in either direction is kept in members, so the next Run
 * continues where the last one stopped. A failure is recorded in the status, which later Run calls
 * check before doing anything.
 */
#include "MessageConnection.h"

#include "WireBytes.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <new>

namespace
{
constexpr int kHeaderBytes = 5;
// The send loop leaves this much of the socket buffer alone.
constexpr int kSendSpaceReserve = 64;
constexpr int kSlot = (int) sizeof (ProtocolMessage*);
} // namespace

int64_t MessageConnection::MonotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MessageConnection::MessageConnection (JNL_IConnection* connection, SecondsClock clock)
    : m_connection (connection), m_clock (std::move (clock))
{
    // Both times start at the present; starting from zero could look like a long silence and time
    // out on the first step.
    m_lastSendActivity = m_lastReceive = now();
}

MessageConnection::~MessageConnection()
{
    // Each queued slot owns one reference, so it is released, while the half-received message
    // never had a reference taken and is deleted directly.
    ProtocolMessage** slots = queueSlots();
    const int count = GetQueuedCount();
    for (int i = 0; i < count; ++i)
        if (slots[i] != nullptr)
            slots[i]->releaseRef();
    delete m_incoming;
    delete m_connection;
    OPENSSL_cleanse (m_key, sizeof (m_key));
}

// The offset moves by whole slots, which keeps the pointers aligned. Fetch the address again after
// compactQueue, which shifts the slots.
ProtocolMessage** MessageConnection::queueSlots() const
{
    return reinterpret_cast<ProtocolMessage**> (m_queue.bytes() + m_queueReadOffset);
}

int MessageConnection::GetQueuedCount() const
{
    return (m_queue.getSize() - m_queueReadOffset) / kSlot;
}

int MessageConnection::Send (ProtocolMessage* msg)
{
    if (msg == nullptr)
        return 0;
    msg->addRef();
    const int count = GetQueuedCount();
    if (count >= kMaxQueuedMessages)
    {
        m_status = StatusSendOverflow;
        msg->releaseRef();
        return -1;
    }
    // An empty queue is rewound here, so slots already read do not pile up in front of the new
    // one.
    if (count == 0)
    {
        m_queue.resize (0, false);
        m_queueReadOffset = 0;
    }
    if (m_queue.add (&msg, kSlot) == nullptr)
    {
        // Out of memory: the message is lost, so the stream can no longer be trusted.
        m_status = StatusSendOverflow;
        msg->releaseRef();
        return -1;
    }
    return 0;
}

void MessageConnection::SetKeepalive (int seconds)
{
    m_keepalive = seconds > 0 ? seconds : kDefaultKeepaliveSeconds;
    m_lastSendActivity = m_lastReceive = now();
}

// A recorded status wins over the state of the connection.
int MessageConnection::ErrorState() const
{
    if (m_status != StatusOk)
        return m_status;
    if (m_connection == nullptr)
        return 1;
    const int state = m_connection->State();
    return (state == JNL_IConnection::StateResolving || state == JNL_IConnection::StateConnecting
            || state == JNL_IConnection::StateConnected)
               ? 0
               : 1;
}

void MessageConnection::Close()
{
    if (m_connection != nullptr)
        m_connection->Close (false);
}

bool MessageConnection::EnableEncryption (const char* password, const unsigned char* challenge)
{
    ClearEncryption();
    if (! deriveSessionKey (password, challenge, m_key))
    {
        // Never encrypt under a key that was not derived.
        ClearEncryption();
        return false;
    }
    // Applies to each message whose header has not gone out yet, including those queued earlier. A
    // message already partly sent continues as it began.
    m_encrypted = true;
    return true;
}

void MessageConnection::SetEncryptionKey (const unsigned char* key)
{
    if (key == nullptr)
    {
        ClearEncryption();
        return;
    }
    std::memcpy (m_key, key, sizeof (m_key));
    m_encrypted = true;
}

void MessageConnection::ClearEncryption()
{
    m_encrypted = false;
    OPENSSL_cleanse (m_key, sizeof (m_key));
}

// Leaves *idle alone when nothing moved, so a 0 set earlier in the same step survives.
void MessageConnection::pollConnection (int* idle)
{
    int sent = 0, received = 0;
    m_connection->Poll (-1, -1, &sent, &received);
    if ((sent > 0 || received > 0) && idle != nullptr)
        *idle = 0;
}

void MessageConnection::popQueue()
{
    m_queueReadOffset += kSlot;
}

// Waits until more than half of the buffer has been read, so that not every pop costs a move. With
// 10 slots, 5 read ones stay put; after 6 the remaining 4 move to the front.
void MessageConnection::compactQueue()
{
    const int length = m_queue.getSize();
    if (m_queueReadOffset <= length / 2)
        return;
    const int unread = length - m_queueReadOffset;
    if (unread > 0)
        std::memmove (m_queue.bytes(), m_queue.bytes() + m_queueReadOffset, (size_t) unread);
    m_queue.resize (unread, false);
    m_queueReadOffset = 0;
}

// Puts an encrypted copy in place of the front message; the copy takes over the queue's reference.
bool MessageConnection::encryptFront (ProtocolMessage*& msg)
{
    // Works on a copy because other holders of a reference may still use the plain message. On
    // failure the original stays in its slot and keeps its reference, so the destructor still
    // releases it.
    auto* encrypted = new (std::nothrow) ProtocolMessage (msg->getKind());
    if (encrypted == nullptr
        || ! encryptPayload (msg->getData(), msg->getSize(), m_key, encrypted->payload(), m_random))
    {
        delete encrypted;
        return false;
    }
    encrypted->addRef();
    queueSlots()[0] = encrypted;
    msg->releaseRef();
    // msg is the caller's own pointer; redirecting it makes the header and payload that follow
    // come from the encrypted copy.
    msg = encrypted;
    return true;
}

ProtocolMessage* MessageConnection::Run (int* idle)
{
    if (m_status != StatusOk || m_connection == nullptr)
        return nullptr;

    pollConnection (idle);

    const int64_t t = now();
    // Waiting messages count as activity, so a keep-alive is queued just when the queue is empty.
    // The comparison is strict: with a period of 3 and the last activity at 100, it is queued at
    // 104.
    if (GetQueuedCount() > 0)
        m_lastSendActivity = t;
    else if (t > m_lastSendActivity + m_keepalive)
    {
        Send (ProtocolMessage::create (Keepalive, 0));
        m_lastSendActivity = t;
    }

    // The reserve also guarantees that the 5-byte header fits whole once the loop is entered.
    while (m_status == StatusOk && m_connection->SendSpace() > kSendSpaceReserve && GetQueuedCount() > 0)
    {
        ProtocolMessage* msg = queueSlots()[0];
        if (msg == nullptr)
        {
            popQueue();
            continue;
        }
        if (idle != nullptr)
            *idle = 0;

        // An offset of -1 marks a message not yet started. Encryption must come before the header,
        // because it changes the length the header announces.
        if (m_sendOffset < 0)
        {
            if (m_encrypted && msg->getSize() > 0 && ! encryptFront (msg))
            {
                m_status = StatusEncryptFailed;
                break;
            }
            unsigned char header[kHeaderBytes];
            header[0] = (unsigned char) msg->getKind();
            // A payload of 300 bytes is announced as 2C 01 00 00.
            putLe32 (header + 1, (uint32_t) msg->getSize());
            m_connection->Send (header, kHeaderBytes);
            m_sendOffset = 0;
        }

        // An empty message has nothing remaining right after its header and is popped in the same
        // pass. Others are popped in the pass after their last byte, so a fully handed-over
        // message can still count as queued.
        const int remaining = msg->getSize() - m_sendOffset;
        if (remaining > 0)
        {
            int n = m_connection->SendSpace();
            if (n > remaining)
                n = remaining;
            // The offset advances only when Send returns 0; bytes that were refused are offered
            // again.
            if (n > 0 && m_connection->Send (msg->getData() + m_sendOffset, n) == 0)
                m_sendOffset += n;
        }
        else
        {
            msg->releaseRef();
            popQueue();
            m_sendOffset = -1;
        }

        pollConnection (idle);
    }

    compactQueue();

    if (m_status != StatusOk)
        return nullptr;

    ProtocolMessage* result = receive (idle);
    if (m_status != StatusOk)
        return nullptr;

    pollConnection (idle);
    // Only a whole message resets this time; bytes of an unfinished one do not. With a period of 3
    // and the last message at 100, the time-out comes at 110.
    if (result != nullptr)
        m_lastReceive = now();
    else if (now() > m_lastReceive + 3 * (int64_t) m_keepalive)
        m_status = StatusTimeout;
    return result;
}

// Can return null in the middle of a frame; m_incoming, its fill count and m_headerRead then hold
// the position for the next call.
ProtocolMessage* MessageConnection::receive (int* idle)
{
    while (m_connection->ReceiveAvailable() > 0)
    {
        if (m_incoming == nullptr)
        {
            m_incoming = new (std::nothrow) ProtocolMessage();
            if (m_incoming == nullptr)
                return nullptr; // try again on the next step
            m_headerRead = false;
        }

        int used = 0;
        if (! m_headerRead)
        {
            // Peek does not consume, so an incomplete header stays in the connection until all
            // five bytes are there.
            if (m_connection->Peek (m_scratch, kHeaderBytes) < kHeaderBytes)
                return nullptr;
            const int kind = m_scratch[0];
            const uint32_t length = getLe32 (m_scratch + 1);
            // The length is compared unsigned and before any allocation, so FF FF FF FF is
            // rejected instead of turning into a negative size.
            if (kind == InvalidMessageKind || length > (uint32_t) kMaxReceivePayload)
            {
                m_status = StatusBadFrame;
                return nullptr;
            }
            m_incoming->setKind (kind);
            if (! m_incoming->setSize ((int) length))
            {
                // No memory for a payload of legal size: the frame cannot be taken.
                m_status = StatusBadFrame;
                return nullptr;
            }
            m_incoming->setFill (0);
            m_headerRead = true;
            // The header is still unconsumed; it is peeked again together with the payload and
            // skipped through this count.
            used = kHeaderBytes;
        }

        // Only as much as this message still lacks: a small frame need not copy 8 KB.
        int want = used + m_incoming->getSize() - m_incoming->getFill();
        // A new frame with a payload of 20000 bytes wants 20005 and is cut to 8192, of which 8187
        // are payload; later rounds fetch the rest.
        if (want > (int) sizeof (m_scratch))
            want = (int) sizeof (m_scratch);
        const int peeked = m_connection->Peek (m_scratch, want);

        const int fill = m_incoming->getFill();
        int take = m_incoming->getSize() - fill;
        if (take > peeked - used)
            take = peeked - used;
        if (take > 0)
        {
            std::memcpy (m_incoming->getData() + fill, m_scratch + used, (size_t) take);
            m_incoming->setFill (fill + take);
            used += take;
        }
        // Consumes exactly the bytes accounted for above, header included, so the next frame stays
        // untouched.
        m_connection->Receive (nullptr, used);
        if (idle != nullptr)
            *idle = 0;

        if (m_incoming->getFill() < m_incoming->getSize())
            continue;

        ProtocolMessage* msg = m_incoming;
        m_incoming = nullptr;
        m_headerRead = false;
        // Decided once the frame is complete, so a key set while it was arriving already applies
        // to it. Empty payloads travel unencrypted and skip this.
        if (m_encrypted && msg->getSize() > 0)
        {
            GrowBuffer plain (4096);
            if (! decryptPayload (msg->getData(), msg->getSize(), m_key, plain))
            {
                // m_incoming was cleared above, so nobody else would free the message.
                delete msg;
                m_status = StatusDecryptFailed;
                return nullptr;
            }
            msg->payload() = std::move (plain);
            // The plain text is shorter than what was received, so the fill count must follow the
            // new size.
            msg->setFill (msg->getSize());
        }
        return msg;
    }
    return nullptr;
}
