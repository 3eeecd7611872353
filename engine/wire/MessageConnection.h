#pragma once

#include "GrowBuffer.h"
#include "JNL_IConnection.h"
#include "PayloadCipher.h"
#include "ProtocolMessage.h"

#include <cstdint>
#include <functional>

// Whole NINJAM messages over a non-blocking connection: a send queue drained as far as the
// socket buffer allows, reassembly of incoming frames, keep-alives while idle, a receive
// time-out of three keep-alive periods, and optional per-message encryption of every
// non-empty payload in both directions.
//
// Single-threaded (the network thread); no lock of its own. Once the status is non-zero the
// connection is dead for good: Run does nothing and the owner destroys it.
class MessageConnection
{
public:
    // Seconds from a monotonic source; injectable so tests can move time by hand.
    using SecondsClock = std::function<int64_t()>;

    enum Status
    {
        StatusOk = 0,
        StatusBadFrame = -1,          // received kind 0xFF or a payload above kMaxReceivePayload
        StatusSendOverflow = -2,      // a message queued while kMaxQueuedMessages were waiting
        StatusTimeout = -3,           // nothing whole received for more than 3 x keep-alive
        StatusEncryptFailed = -4,     // an outgoing payload could not be encrypted
        StatusDecryptFailed = -5      // an incoming payload could not be decrypted
    };

    static constexpr int kMaxQueuedMessages = 512;
    static constexpr int kMaxReceivePayload = kMaxEncryptedPayload;
    static constexpr int kDefaultKeepaliveSeconds = 3;
    static constexpr int kLicenceKeepaliveSeconds = 45;

    // Takes ownership of the connection (null is allowed: then nothing ever happens).
    // Without a clock the monotonic system clock is used.
    explicit MessageConnection (JNL_IConnection* connection, SecondsClock clock = {});
    ~MessageConnection();

    MessageConnection (const MessageConnection&) = delete;
    MessageConnection& operator= (const MessageConnection&) = delete;

    // Queues the message and takes a reference on it; 0 also for a null message. With
    // kMaxQueuedMessages already waiting: status -2, the reference is dropped again (freeing
    // a message nobody else holds) and the result is -1.
    int Send (ProtocolMessage* msg);

    // One step of sending and receiving. Returns at most one complete received message
    // (reference count 0, already decrypted; the caller owns it) or null. Sets *idle to 0
    // when bytes moved, a queued message was worked on or received bytes were taken.
    ProtocolMessage* Run (int* idle = nullptr);

    // Keep-alive period in seconds (0 or less means the default); resets both activity times.
    void SetKeepalive (int seconds);

    // The status when it is non-zero; otherwise 0 while the connection is resolving,
    // connecting or connected, and 1 in any other state or without a connection.
    int ErrorState() const;

    // Graceful close: what is queued on the socket still drains.
    void Close();

    // Encryption of both directions. EnableEncryption derives the key from the password and
    // the 8-byte challenge; when that fails encryption stays off and the result is false.
    bool EnableEncryption (const char* password, const unsigned char* challenge);
    // Copies a 32-byte key and switches encryption on (null: off).
    void SetEncryptionKey (const unsigned char* key);
    // Off, and the key is wiped.
    void ClearEncryption();
    bool IsEncrypted() const { return m_encrypted; }

    int GetStatus() const { return m_status; }
    int GetKeepalive() const { return m_keepalive; }
    // Messages waiting, the one being sent included.
    int GetQueuedCount() const;
    JNL_IConnection* GetConnection() const { return m_connection; }

    // The IV generator; tests make it fail.
    void SetRandomSource (RandomBytesSource source) { m_random = source; }

    static int64_t MonotonicSeconds();

private:
    int64_t now() const { return m_clock ? m_clock() : MonotonicSeconds(); }
    void pollConnection (int* idle);
    ProtocolMessage** queueSlots() const;
    void popQueue();
    void compactQueue();
    bool encryptFront (ProtocolMessage*& msg);
    ProtocolMessage* receive (int* idle);

    int m_status = StatusOk;
    int m_keepalive = kDefaultKeepaliveSeconds;
    int m_sendOffset = -1;          // payload bytes of the front message handed over; -1 = header not yet
    int64_t m_lastSendActivity = 0;
    int64_t m_lastReceive = 0;
    bool m_headerRead = false;
    ProtocolMessage* m_incoming = nullptr;
    JNL_IConnection* m_connection = nullptr;
    GrowBuffer m_queue { 4096 };    // ProtocolMessage pointers, oldest first
    int m_queueReadOffset = 0;      // bytes
    bool m_encrypted = false;
    unsigned char m_key[kSessionKeyBytes] = {};

    SecondsClock m_clock;
    RandomBytesSource m_random = systemRandomBytes;
    unsigned char m_scratch[8192];
};
