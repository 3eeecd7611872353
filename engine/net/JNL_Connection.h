#pragma once

#include "GrowBuffer.h"
#include "JNL_IAsyncDNS.h"
#include "JNL_IConnection.h"

#include <memory>

// IPv4 TCP client connection on a non-blocking socket (see JNL_IConnection).
class JNL_Connection : public JNL_IConnection
{
public:
    // resolver: an existing one (not owned), null (only dotted-quad hosts can be reached) or
    // JNL_AUTODNS (the connection makes and owns a resolver of 64 entries). When a ring cannot
    // be allocated both rings have size 0 (SendSpace is 0).
    JNL_Connection (JNL_IAsyncDNS* resolver, int sendBufferSize, int receiveBufferSize);
    ~JNL_Connection() override;

    JNL_Connection (const JNL_Connection&) = delete;
    JNL_Connection& operator= (const JNL_Connection&) = delete;

    void ConnectSocket (JNL_Socket socket, const sockaddr_in* remote) override;
    void ConnectHost (const char* host, int port) override;
    void Poll (int maxSend, int maxReceive, int* sent, int* received) override;
    int State() const override { return m_state; }
    const char* ErrorText() const override { return m_errorText; }
    void Close (bool quick) override;
    void ClearSendBuffer() override;
    int SendBytesQueued() const override { return m_sendCount; }
    int SendSpace() const override { return sendSize() - m_sendCount; }
    int Send (const void* data, int count) override;
    int SendBytes (const void* data, int count) override { return Send (data, count); }
    int SendText (const char* text) override;
    int ReceiveAvailable() const override { return m_receiveCount; }
    int Receive (void* buffer, int count) override;
    int ReceiveLinesAvailable() const override;
    int ReceiveLine (char* buffer, int capacity) override;
    int ReceiveLineLength() const override;
    int Peek (void* buffer, int count) const override;
    uint32_t LocalAddress() const override;
    uint32_t RemoteAddress() const override { return m_remoteAddress.sin_addr.s_addr; }
    int RemotePort() const override { return m_remotePort; }
    void SetBindAddress (uint32_t address) override { m_bindAddress = address; }
    JNL_Socket Socket() const override { return m_socket; }

private:
    int sendSize() const { return m_sendRing.getSize(); }
    int receiveSize() const { return m_receiveRing.getSize(); }
    // The i-th oldest received byte (0 <= i < receive count).
    unsigned char receivedByte (int i) const;
    void fail (const char* text);
    void beginConnect();
    void pumpSend (int maxSend, int* sent);
    void pumpReceive (int maxReceive, int* received);

    JNL_Socket m_socket = JNL_InvalidSocket;
    int m_remotePort = 0;
    GrowBuffer m_receiveRing;
    GrowBuffer m_sendRing;
    int m_receiveWritePos = 0;
    int m_receiveCount = 0;
    int m_sendReadPos = 0;
    int m_sendCount = 0;
    uint32_t m_bindAddress = 0;
    sockaddr_in m_remoteAddress {};
    char m_host[256] = {};
    JNL_IAsyncDNS* m_dns = nullptr;
    std::unique_ptr<JNL_IAsyncDNS> m_ownedDns;
    int m_state = StateNotConnected;
    const char* m_errorText = "";
};
