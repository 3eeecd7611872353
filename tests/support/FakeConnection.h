#pragma once

#include "JNL_IConnection.h"

#include <cstdint>
#include <vector>

namespace testsupport
{
// An in-memory JNL_IConnection whose peer is the test. The test decides how much room the
// send ring has, how many bytes each Poll moves out to the "wire" and in from the peer (down
// to one at a time), and the connection's state. Single-threaded, like the real one.
class FakeConnection : public JNL_IConnection
{
public:
    struct Frame
    {
        int kind = -1;
        std::vector<unsigned char> payload;
    };

    explicit FakeConnection (int sendCapacity = 65536, int receiveCapacity = 65536);
    ~FakeConnection() override;

    // ---- controls for the test ----
    int state = StateConnected;
    int sendCapacity;
    int receiveCapacity;
    int drainPerPoll = -1;     // bytes moved from the send ring to the wire per Poll; -1 = all
    int deliverPerPoll = -1;   // bytes moved from the peer into the receive ring per Poll; -1 = all that fit
    bool keepWire = true;      // false: bytes leaving the send ring are only counted
    bool* destroyedFlag = nullptr;
    int closeCalls = 0;
    bool lastCloseQuick = false;
    int64_t wireBytes = 0;     // bytes that left the send ring so far

    // What the peer sends; arrives through Poll.
    void peerSends (const void* data, int count);
    void peerSendsFrame (int kind, const std::vector<unsigned char>& payload);
    void peerSendsHeader (int kind, uint32_t length);
    int peerPending() const { return (int) (m_incoming.size() - m_incomingRead); }

    // Bytes on the wire so far (what the peer has received), and the whole frames in them,
    // which are removed; a partial frame at the end stays.
    const std::vector<unsigned char>& wire() const { return m_wire; }
    std::vector<Frame> takeFrames();

    // ---- JNL_IConnection ----
    void ConnectSocket (JNL_Socket, const sockaddr_in*) override {}
    void ConnectHost (const char*, int) override {}
    void Poll (int maxSend, int maxReceive, int* sent, int* received) override;
    int State() const override { return state; }
    const char* ErrorText() const override { return ""; }
    void Close (bool quick) override;
    void ClearSendBuffer() override { m_send.clear(); }
    int SendBytesQueued() const override { return (int) m_send.size(); }
    int SendSpace() const override;
    int Send (const void* data, int count) override;
    int SendBytes (const void* data, int count) override { return Send (data, count); }
    int SendText (const char* text) override;
    int ReceiveAvailable() const override { return (int) (m_receive.size() - m_receiveRead); }
    int Receive (void* buffer, int count) override;
    int ReceiveLinesAvailable() const override { return 0; }
    int ReceiveLine (char* buffer, int capacity) override;
    int ReceiveLineLength() const override { return 0; }
    int Peek (void* buffer, int count) const override;
    uint32_t LocalAddress() const override { return 0; }
    uint32_t RemoteAddress() const override { return 0; }
    int RemotePort() const override { return 0; }
    void SetBindAddress (uint32_t) override {}
    JNL_Socket Socket() const override { return JNL_InvalidSocket; }

private:
    std::vector<unsigned char> m_send;      // send ring contents, oldest first
    std::vector<unsigned char> m_wire;
    std::vector<unsigned char> m_incoming;  // peer bytes not yet polled in
    size_t m_incomingRead = 0;
    std::vector<unsigned char> m_receive;   // receive ring contents
    size_t m_receiveRead = 0;
};
} // namespace testsupport
