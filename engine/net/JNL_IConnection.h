#pragma once

#include <cstdint>

#include <netinet/in.h>

using JNL_Socket = int;
constexpr JNL_Socket JNL_InvalidSocket = -1;

// A TCP client connection that never blocks. The owner calls Poll regularly; Poll moves bytes
// between the socket and two fixed-size rings. Belongs to one thread, no lock.
class JNL_IConnection
{
public:
    // The values are visible to callers.
    enum State
    {
        StateError = 0,        // failed; ErrorText says where
        StateNotConnected = 1, // initial
        StateResolving = 2,    // waiting for the host's address
        StateConnecting = 3,   // connect issued
        StateConnected = 4,    // bytes flow
        StateClosing = 5,      // owner closed gracefully; the send ring drains, then closed
        StateClosed = 6        // peer closed, a receive failed, or the owner closed
    };

    virtual ~JNL_IConnection() {}

    // Adopts an already connected socket (address may be null).
    virtual void ConnectSocket (JNL_Socket socket, const sockaddr_in* remote) = 0;
    // Starts resolving and connecting; the work happens in Poll.
    virtual void ConnectHost (const char* host, int port) = 0;
    // A negative maximum means the ring's size. sent and received may be null.
    virtual void Poll (int maxSend, int maxReceive, int* sent, int* received) = 0;
    virtual int State() const = 0;
    // Never null; empty until something failed.
    virtual const char* ErrorText() const = 0;
    // quick: drop everything now. Otherwise a connected connection drains its send ring first.
    virtual void Close (bool quick) = 0;
    virtual void ClearSendBuffer() = 0;
    virtual int SendBytesQueued() const = 0;
    virtual int SendSpace() const = 0;
    // All or nothing: -1 (nothing queued) when the bytes do not fit, else 0.
    virtual int Send (const void* data, int count) = 0;
    virtual int SendBytes (const void* data, int count) = 0;
    virtual int SendText (const char* text) = 0;
    virtual int ReceiveAvailable() const = 0;
    // Copies (buffer may be null to discard) and removes up to count bytes; returns how many.
    virtual int Receive (void* buffer, int count) = 0;
    // Line ends are CR and LF; CR LF and LF CR count once.
    virtual int ReceiveLinesAvailable() const = 0;
    // Takes one line into buffer without its line end, NUL-terminated. 0: a whole line was
    // read. 1: no line end within capacity - 1 bytes; what was copied is removed all the same.
    virtual int ReceiveLine (char* buffer, int capacity) = 0;
    // Length of the first line including its line end; 0 without a line end.
    virtual int ReceiveLineLength() const = 0;
    // As Receive, but removes nothing.
    virtual int Peek (void* buffer, int count) const = 0;
    // Network byte order.
    virtual uint32_t LocalAddress() const = 0;
    virtual uint32_t RemoteAddress() const = 0;
    virtual int RemotePort() const = 0;
    // Local address bound by the next ConnectHost; 0 = none.
    virtual void SetBindAddress (uint32_t address) = 0;
    virtual JNL_Socket Socket() const = 0;
};
