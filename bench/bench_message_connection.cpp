// Throughput of MessageConnection over an in-memory connection: messages per second and
// payload bytes per second, plain and encrypted, for 9233-byte upload writes (the largest the
// engine sends) and small frames.
#include "FakeConnection.h"
#include "MessageConnection.h"
#include "PayloadCipher.h"

#include <benchmark/benchmark.h>

#include <vector>

using testsupport::FakeConnection;

namespace
{
// BM_Receive encrypts its burst with this key and gives the same one to the connection, so the
// frames can be decrypted.
const unsigned char kKey[kSessionKeyBytes] = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                               7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4 };

// The cast keeps the low 8 bits of i * 13, so byte 20 (260) becomes 4; the payload varies but is
// the same on every run.
ProtocolMessage* makeMessage (int kind, int size)
{
    ProtocolMessage* m = ProtocolMessage::create (kind, size);
    for (int i = 0; i < size; ++i)
        m->getData()[i] = (unsigned char) (i * 13);
    return m;
}

void BM_Send (benchmark::State& state)
{
    const int size = (int) state.range (0);
    const bool encrypted = state.range (1) != 0;
    auto* con = new FakeConnection (1 << 20);
    con->keepWire = false;
    MessageConnection mc (con);
    if (encrypted)
        mc.SetEncryptionKey (kKey);
    ProtocolMessage* msg = makeMessage (ClientUploadIntervalWrite, size);
    msg->addRef(); // queued again and again; the connection's references come and go
    for (auto _ : state)
    {
        // One message is queued and one Run made per iteration, so the iteration count below is
        // also the message count.
        mc.Send (msg);
        mc.Run();
    }
    if (mc.GetStatus() != 0)
        state.SkipWithError ("connection failed");
    // Gives back the benchmark's own reference, which kept msg alive between sends.
    msg->releaseRef();
    state.SetItemsProcessed (state.iterations());
    state.SetBytesProcessed (state.iterations() * (int64_t) size);
}

void BM_Receive (benchmark::State& state)
{
    const int size = (int) state.range (0);
    const bool encrypted = state.range (1) != 0;
    // A burst of frames as the server would send them, fed again whenever it has been read.
    std::vector<unsigned char> burst;
    // Plain bursts come to 64 * 9238 = 591232 bytes for the large payload and 4096 * 37 = 151552
    // for 32 bytes, both well within the receive capacity set below.
    const int framesPerBurst = size > 1000 ? 64 : 4096;
    std::vector<unsigned char> plain ((size_t) size, 0x5A);
    for (int i = 0; i < framesPerBurst; ++i)
    {
        GrowBuffer wire;
        if (encrypted)
            encryptPayload (plain.data(), size, kKey, wire);
        else
            wire.add (plain.data(), size);
        // The header must carry the size on the wire, taken after encryption, which may differ
        // from size. It goes low byte first: 9233 (0x2411) is sent as 0x11, 0x24, 0, 0.
        const int n = wire.getSize();
        const unsigned char header[5] = { ServerDownloadIntervalWrite, (unsigned char) n, (unsigned char) (n >> 8),
                                          (unsigned char) (n >> 16), (unsigned char) (n >> 24) };
        burst.insert (burst.end(), header, header + 5);
        burst.insert (burst.end(), wire.bytes(), wire.bytes() + n);
    }

    auto* con = new FakeConnection();
    con->receiveCapacity = 1 << 22;
    MessageConnection mc (con);
    if (encrypted)
        mc.SetEncryptionKey (kKey);
    int64_t received = 0;
    for (auto _ : state)
    {
        // Refills only when nothing is left on either side, so bursts do not pile up.
        if (con->peerPending() == 0 && con->ReceiveAvailable() == 0)
            con->peerSends (burst.data(), (int) burst.size());
        ProtocolMessage* m = mc.Run();
        if (m != nullptr)
        {
            // Run can return null, so messages are counted here instead of using the iteration
            // count. A returned message is the caller's to delete.
            ++received;
            delete m;
        }
    }
    if (mc.GetStatus() != 0)
        state.SkipWithError ("connection failed");
    state.SetItemsProcessed (received);
    // Counts payload only, without headers or what encryption adds, so plain and encrypted runs
    // compare directly.
    state.SetBytesProcessed (received * (int64_t) size);
}
} // namespace

// Args: payload bytes, encrypted.
BENCHMARK (BM_Send)->ArgNames ({ "bytes", "encrypted" })->Args ({ 9233, 0 })->Args ({ 9233, 1 })->Args ({ 32, 0 })->Args ({ 32, 1 });
BENCHMARK (BM_Receive)->ArgNames ({ "bytes", "encrypted" })->Args ({ 9233, 0 })->Args ({ 9233, 1 })->Args ({ 32, 0 })->Args ({ 32, 1 });

BENCHMARK_MAIN();
