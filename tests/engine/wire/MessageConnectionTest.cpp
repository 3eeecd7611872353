/*
 * Drives MessageConnection step by step over an in-memory connection and a hand-moved clock, so
 * that framing, queueing, keep-alives, timeouts, encryption and failures can be checked to the
 * exact byte and second. A Rig ties the three together: tests put peer bytes into the fake
 * connection or queue messages with Send(), call run(), then look at the returned message, the
 * status and the frames taken from the wire. Messages are created and handed out with a reference
 * count of 0 while the send queue holds a reference of its own, so a test that inspects a message
 * after sending it first adds one.
 */
#include "FakeConnection.h"
#include "MessageConnection.h"
#include "PayloadCipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::FakeConnection;
using Bytes = std::vector<unsigned char>;

namespace
{
// The one key used by the rigs and by the encrypted() and decrypted() helpers; both sides must use
// the same bytes for the comparisons to work.
const unsigned char kKey[kSessionKeyBytes] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

// Byte i is i * 7 + seed modulo 256, so neighbouring bytes differ and lost or shifted data shows
// up. pattern (4, 9) is 9, 16, 23, 30.
Bytes pattern (int n, int seed = 0)
{
    Bytes b ((size_t) n);
    for (int i = 0; i < n; ++i)
        b[(size_t) i] = (unsigned char) (i * 7 + seed);
    return b;
}

// The message starts with no references. Passed straight to Send() it belongs to the connection,
// which also frees it when it refuses it; a test that wants to look at it later must call addRef()
// first.
ProtocolMessage* makeMessage (int kind, const Bytes& payload)
{
    ProtocolMessage* m = ProtocolMessage::create (kind, (int) payload.size());
    if (! payload.empty())
        std::copy (payload.begin(), payload.end(), m->getData());
    return m;
}

// An empty message gives an empty vector without touching its data pointer.
Bytes payloadOf (const ProtocolMessage* m)
{
    return m->getSize() > 0 ? Bytes (m->getData(), m->getData() + m->getSize()) : Bytes();
}

struct Received
{
    void operator() (ProtocolMessage* m) const { delete m; } // handed out with no reference
};
using ReceivedPtr = std::unique_ptr<ProtocolMessage, Received>;

// Builds what an encrypting peer would put on the wire: the IV followed by the padded ciphertext,
// so 16 plain bytes become 48.
Bytes encrypted (const Bytes& plain)
{
    GrowBuffer out;
    EXPECT_TRUE (encryptPayload (plain.data(), (int) plain.size(), kKey, out));
    return Bytes (out.bytes(), out.bytes() + out.getSize());
}

// Sent payloads are compared after decryption because the random IV makes the encrypted bytes
// unpredictable.
Bytes decrypted (const Bytes& data)
{
    GrowBuffer out;
    EXPECT_TRUE (decryptPayload (data.data(), (int) data.size(), kKey, out));
    return out.getSize() > 0 ? Bytes (out.bytes(), out.bytes() + out.getSize()) : Bytes();
}

// Stands in for a random source that cannot deliver, so no IV can be made.
bool failingRandom (unsigned char*, int) { return false; }

// A MessageConnection over a fake connection and a clock the test moves.
struct Rig
{
    // Seconds, starting at 1000; the times in the tests count from there. The lambda given to mc
    // reads this member, so a test moves time by assigning to it.
    int64_t clock = 1000;
    // Owned by mc, which destroys it; the raw pointer is kept for inspection and is valid as long
    // as mc lives.
    FakeConnection* con;
    std::unique_ptr<MessageConnection> mc;

    explicit Rig (int sendCapacity = 65536) : con (new FakeConnection (sendCapacity))
    {
        mc = std::make_unique<MessageConnection> (con, [this] { return clock; });
    }

    // One step of the connection. Nothing is sent or received between calls, so each test decides
    // exactly when work happens.
    ReceivedPtr run (int* idle = nullptr) { return ReceivedPtr (mc->Run (idle)); }

    // Runs until a message comes back (or the status fails, or the steps run out).
    ReceivedPtr runUntilMessage (int maxSteps = 100000)
    {
        // Stopping on a non-zero status makes a failed connection return null at once instead of
        // using up all the steps.
        for (int i = 0; i < maxSteps && mc->GetStatus() == 0; ++i)
            if (auto m = run())
                return m;
        return nullptr;
    }
};
} // namespace

// Covers order, an empty payload between two others, and the reference count. The three frames
// take 34 + 5 + 9238 = 9277 bytes with their 5-byte headers, which fits the send space, so a
// single step sends them all.
TEST (MessageConnection, SendsWholeFramesInOrderAndDropsItsReferences)
{
    Rig r;
    struct Out { int kind; Bytes payload; };
    const Out outs[] = { { ClientAuthUser, pattern (29) }, { ChatMessage, {} }, { ClientUploadIntervalWrite, pattern (9233) } };
    std::vector<ProtocolMessage*> held;
    for (const auto& o : outs)
    {
        held.push_back (makeMessage (o.kind, o.payload));
        held.back()->addRef(); // the test's own reference
        EXPECT_EQ (r.mc->Send (held.back()), 0);
    }
    // A null message is accepted and ignored: the count below stays at 3.
    EXPECT_EQ (r.mc->Send (nullptr), 0);
    EXPECT_EQ (r.mc->GetQueuedCount(), 3);

    r.run();
    const auto frames = r.con->takeFrames();
    ASSERT_EQ (frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (frames[i].kind, outs[i].kind);
        EXPECT_EQ (frames[i].payload, outs[i].payload);
        EXPECT_EQ (held[i]->getRefCount(), 1) << "the connection still holds message " << i;
        held[i]->releaseRef();
    }
    EXPECT_EQ (r.mc->GetQueuedCount(), 0);
    // No stray bytes may be left after the last whole frame.
    EXPECT_TRUE (r.con->wire().empty());
}

// The 64-byte limit decides whether a step writes at all, not how much: with more than 64 bytes
// free, all of the free space is used. That is why the first step fills all 200 bytes, 64 free
// bytes move nothing and 65 are filled completely.
TEST (MessageConnection, SendingLeavesTheLast64BytesOfSendSpaceAlone)
{
    Rig r (200);
    r.con->drainPerPoll = 0; // the peer reads nothing
    const Bytes big = pattern (1000);
    r.mc->Send (makeMessage (ClientUploadIntervalWrite, big));
    r.run();
    EXPECT_EQ (r.con->SendBytesQueued(), 200);

    r.con->sendCapacity = 264; // 64 bytes free: not enough
    r.run();
    EXPECT_EQ (r.con->SendBytesQueued(), 200);

    r.con->sendCapacity = 265; // 65 free: they are used
    r.run();
    EXPECT_EQ (r.con->SendBytesQueued(), 265);

    // Once the peer reads again the rest follows, in order.
    r.con->drainPerPoll = 100;
    for (int i = 0; i < 100 && r.mc->GetQueuedCount() > 0; ++i)
        r.run();
    // The queue is empty once the last bytes are in the send buffer, so more polls are needed to
    // drain it. It holds at most 265 bytes, and ten polls take up to 1000.
    for (int i = 0; i < 10; ++i)
        r.con->Poll (-1, -1, nullptr, nullptr);
    const auto frames = r.con->takeFrames();
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].payload, big);
}

TEST (MessageConnection, QueueHoldsAtMost512Messages)
{
    Rig r (64); // never more than 64 bytes free: nothing leaves the queue
    for (int i = 0; i < MessageConnection::kMaxQueuedMessages; ++i)
        ASSERT_EQ (r.mc->Send (makeMessage (ChatMessage, pattern (3))), 0) << i;
    // A full queue is not yet a failure; the status changes when one more message is offered.
    r.run();
    EXPECT_EQ (r.mc->GetStatus(), 0);

    ProtocolMessage* extra = makeMessage (ChatMessage, pattern (3));
    extra->addRef();
    // The message over the limit is refused and the status becomes permanent: later sends fail too
    // and Run() returns nothing.
    EXPECT_EQ (r.mc->Send (extra), -1);
    EXPECT_EQ (r.mc->GetStatus(), MessageConnection::StatusSendOverflow);
    EXPECT_EQ (r.mc->ErrorState(), -2);
    EXPECT_EQ (extra->getRefCount(), 1) << "a refused message keeps no reference";
    extra->releaseRef();
    EXPECT_EQ (r.mc->Send (makeMessage (ChatMessage, pattern (3))), -1); // freed at once (leak-checked)
    EXPECT_EQ (r.run(), nullptr);
}

// A keep-alive is due when more than one period has passed since the last send. With period 3
// nothing leaves up to 1003, one goes at 1004, none at 1007 and the next at 1008. That ends inside
// the receive timeout of three periods, so the peer can stay silent.
TEST (MessageConnection, KeepaliveAfterMoreThanOnePeriodOfSilence)
{
    struct Case { int set; int period; };
    // A set value of -1 means SetKeepalive() is not called; 0 is passed on and gives the default
    // of 3 as well.
    const Case cases[] = { { -1, 3 }, { 0, 3 }, { 45, 45 }, { 7, 7 } };
    for (const auto& c : cases)
    {
        Rig r;
        if (c.set >= 0)
            r.mc->SetKeepalive (c.set);
        EXPECT_EQ (r.mc->GetKeepalive(), c.period);
        const int64_t start = r.clock;
        for (int64_t t = start; t <= start + c.period; ++t)
        {
            r.clock = t;
            r.run();
        }
        EXPECT_TRUE (r.con->takeFrames().empty()) << "keep-alive before its time, period " << c.period;

        r.clock = start + c.period + 1;
        r.run();
        auto frames = r.con->takeFrames();
        ASSERT_EQ (frames.size(), 1u) << c.period;
        EXPECT_EQ (frames[0].kind, Keepalive);
        EXPECT_TRUE (frames[0].payload.empty());

        // The next one counts from the last.
        r.clock += c.period;
        r.run();
        EXPECT_TRUE (r.con->takeFrames().empty());
        r.clock += 1;
        r.run();
        EXPECT_EQ (r.con->takeFrames().size(), 1u);
    }
}

TEST (MessageConnection, WaitingMessagesCountAsSendActivity)
{
    Rig r (64); // the socket buffer is full: the message waits
    r.mc->Send (makeMessage (ChatMessage, pattern (3)));
    // Eight seconds would be enough for two keep-alives with the default period. The time stays
    // below the receive timeout, which would end the test at 1010.
    for (int i = 1; i <= 8; ++i)
    {
        r.clock = 1000 + i;
        r.run();
    }
    EXPECT_EQ (r.mc->GetQueuedCount(), 1) << "no keep-alive queued behind a waiting message";

    // It leaves at 1008; the keep-alive period counts from then, not from 1000.
    r.con->sendCapacity = 65536;
    r.run();
    EXPECT_EQ (r.con->takeFrames().size(), 1u);
    // One frame from the peer each second holds off the receive timeout. The first run hands that
    // frame out and the second has nothing to receive, so a keep-alive that was due would have its
    // chance to go. The loop ends with the clock at 1012, four seconds after the send at 1008,
    // which makes the run after it send one.
    for (r.clock = 1009; r.clock <= 1011; ++r.clock)
    {
        r.con->peerSendsFrame (Keepalive, {}); // keeps the receive side alive
        r.run();
        r.run();
    }
    EXPECT_TRUE (r.con->takeFrames().empty());
    r.run();
    const auto frames = r.con->takeFrames();
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].kind, Keepalive);
}

// The limit is inclusive: with period 3 the connection is still good at 1009 and fails at 1010.
TEST (MessageConnection, ReceiveTimeoutIsThreeKeepalivePeriods)
{
    struct Case { int keepalive; int lastGood; };
    const Case cases[] = { { 3, 9 }, { 45, 135 } };
    for (const auto& c : cases)
    {
        Rig r;
        r.mc->SetKeepalive (c.keepalive);
        r.clock = 1000 + c.lastGood;
        r.run();
        EXPECT_EQ (r.mc->GetStatus(), 0) << c.keepalive;
        r.clock += 1;
        r.run();
        EXPECT_EQ (r.mc->GetStatus(), MessageConnection::StatusTimeout) << c.keepalive;
        EXPECT_EQ (r.mc->ErrorState(), -3);
    }

    // A whole message restarts the count; a partial one does not.
    Rig r;
    r.clock = 1008;
    r.con->peerSendsFrame (Keepalive, {});
    EXPECT_NE (r.run(), nullptr);
    // The keep-alive read at 1008 allows silence up to 1017. The bare header read at 1017 must not
    // extend that, so 1018 fails; if partial data counted, the connection would still be alive
    // then.
    r.con->peerSendsHeader (ChatMessage, 10);
    r.clock = 1017;
    r.run();
    EXPECT_EQ (r.mc->GetStatus(), 0);
    r.clock = 1018;
    r.run();
    EXPECT_EQ (r.mc->GetStatus(), MessageConnection::StatusTimeout);
}

TEST (MessageConnection, ReceiveLimits)
{
    struct Case { int kind; uint32_t length; int status; };
    // The largest payload is allowed and one byte more is not. The length 0xFFFFFFFF catches a
    // signed comparison, where it would be -1 and pass. A zero length is fine at this level even
    // for a kind that normally carries data, while the invalid kind fails whatever its length.
    const Case cases[] = {
        { ChatMessage, (uint32_t) MessageConnection::kMaxReceivePayload, 0 },
        { ChatMessage, (uint32_t) MessageConnection::kMaxReceivePayload + 1, MessageConnection::StatusBadFrame },
        { ServerDownloadIntervalWrite, 0xFFFFFFFFu, MessageConnection::StatusBadFrame },
        { InvalidMessageKind, 0, MessageConnection::StatusBadFrame },
        { ServerAuthChallenge, 0, 0 },
    };
    for (const auto& c : cases)
    {
        Rig r;
        r.con->peerSendsHeader (c.kind, c.length);
        // The bad cases supply just the header, so they must be rejected before any payload is
        // awaited.
        const Bytes payload = c.status == 0 ? pattern ((int) c.length) : Bytes();
        if (! payload.empty())
            r.con->peerSends (payload.data(), (int) payload.size());
        auto m = r.run(); // a payload above the 8192-byte scratch still comes whole in one step
        EXPECT_EQ (r.mc->GetStatus(), c.status) << c.kind << " " << c.length;
        if (c.status != 0)
        {
            EXPECT_EQ (m, nullptr);
            EXPECT_EQ (r.mc->ErrorState(), c.status);
            // A valid frame after the failure must not bring the connection back or change the
            // first status.
            r.con->peerSendsFrame (Keepalive, {});
            EXPECT_EQ (r.run(), nullptr) << "a failed connection stays dead";
            EXPECT_EQ (r.mc->GetStatus(), c.status);
            continue;
        }
        ASSERT_NE (m, nullptr);
        EXPECT_EQ (m->getKind(), c.kind);
        EXPECT_EQ (m->getRefCount(), 0);
        EXPECT_EQ (payloadOf (m.get()), payload);
    }
}

// The same stream is delivered in different portions. One and two bytes per poll cut each 5-byte
// header, and 8195 ends inside the 9000-byte payload of the third frame. The clock stands still,
// so thousands of steps cause no timeout.
TEST (MessageConnection, ReassemblesFramesArrivingOneByteAtATime)
{
    struct In { int kind; Bytes payload; };
    const std::vector<In> ins = { { ServerAuthChallenge, pattern (16) }, { Keepalive, {} },
                                  { ServerDownloadIntervalWrite, pattern (9000, 3) }, { ServerConfigChange, pattern (4, 9) } };
    for (int perPoll : { 1, 2, 7, 8195, -1 })
    {
        Rig r;
        r.con->deliverPerPoll = perPoll;
        for (const auto& in : ins)
            r.con->peerSendsFrame (in.kind, in.payload);
        std::vector<ReceivedPtr> got;
        for (int step = 0; step < 100000 && got.size() < ins.size(); ++step)
            if (auto m = r.run())
                got.push_back (std::move (m)); // one per step at most, by the interface
        ASSERT_EQ (got.size(), ins.size()) << "bytes per poll " << perPoll;
        for (size_t i = 0; i < ins.size(); ++i)
        {
            EXPECT_EQ (got[i]->getKind(), ins[i].kind) << perPoll;
            EXPECT_EQ (payloadOf (got[i].get()), ins[i].payload) << perPoll;
        }
        EXPECT_EQ (r.mc->GetStatus(), 0);
    }
}

// Both frames are there before the first step, so the second must be kept for the next call. The
// sizes 5 and 6 tell them apart and show the order.
TEST (MessageConnection, AtMostOneMessagePerStep)
{
    Rig r;
    r.con->peerSendsFrame (ChatMessage, pattern (5));
    r.con->peerSendsFrame (ChatMessage, pattern (6));
    auto first = r.run();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getSize(), 5);
    auto second = r.run();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getSize(), 6);
    EXPECT_EQ (r.run(), nullptr);
}

TEST (MessageConnection, EncryptsEveryNonEmptyPayload)
{
    struct Case { int plain; int wire; };
    // The wire size is 16 for the IV plus (n / 16 + 1) * 16: 15 gives 32, but 16 needs a whole
    // extra padding block and gives 48; 9233 gives 16 + 578 * 16 = 9264. An empty payload stays
    // empty.
    const Case cases[] = { { 0, 0 }, { 1, 32 }, { 15, 32 }, { 16, 48 }, { 17, 48 }, { 9233, 9264 },
                           { kMaxPlainPayload, kMaxEncryptedPayload } };
    for (const auto& c : cases)
    {
        Rig r;
        r.mc->SetEncryptionKey (kKey);
        const Bytes plain = pattern (c.plain);
        ProtocolMessage* m = makeMessage (ClientUploadIntervalWrite, plain);
        m->addRef();
        r.mc->Send (m);
        // Loops because the largest payload may need more than one step; the status check prevents
        // an endless loop after a failure.
        while (r.mc->GetQueuedCount() > 0 && r.mc->GetStatus() == 0)
            r.run();
        const auto frames = r.con->takeFrames();
        ASSERT_EQ (frames.size(), 1u) << c.plain;
        EXPECT_EQ (frames[0].kind, ClientUploadIntervalWrite);
        EXPECT_EQ ((int) frames[0].payload.size(), c.wire) << c.plain;
        if (c.plain > 0)
            EXPECT_EQ (decrypted (frames[0].payload), plain);
        // Encryption works on a separate buffer, so a message the sender still refers to is not
        // changed.
        EXPECT_EQ (payloadOf (m), plain) << "the sender's own message stays plain";
        EXPECT_EQ (m->getRefCount(), 1);
        m->releaseRef();
    }

    // A keep-alive goes out as a bare header.
    Rig r;
    r.mc->SetEncryptionKey (kKey);
    // Four seconds is past the default period of 3, so this step sends one, and the 5 bytes
    // checked below are its header alone.
    r.clock += 4;
    r.run();
    const auto frames = r.con->takeFrames();
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (r.con->wireBytes, 5);
    EXPECT_EQ (frames[0].kind, Keepalive);
}

TEST (MessageConnection, EncryptionFailureIsStatusMinus4AndSendsNothing)
{
    struct Case { const char* what; int plain; bool failRandom; };
    // Either the payload is one byte over the limit or the random source fails. In both cases not
    // even the header may go out, since the peer would then wait for a payload that does not come.
    const Case cases[] = { { "payload too long", kMaxPlainPayload + 1, false }, { "no random IV", 16, true } };
    for (const auto& c : cases)
    {
        Rig r;
        r.mc->SetEncryptionKey (kKey);
        if (c.failRandom)
            r.mc->SetRandomSource (failingRandom);
        r.mc->Send (makeMessage (ClientUploadIntervalWrite, pattern (c.plain)));
        EXPECT_EQ (r.run(), nullptr);
        EXPECT_EQ (r.mc->GetStatus(), MessageConnection::StatusEncryptFailed) << c.what;
        EXPECT_EQ (r.con->wireBytes, 0) << c.what;
    }
}

TEST (MessageConnection, DecryptsIncomingPayloads)
{
    Rig r;
    r.mc->SetEncryptionKey (kKey);
    const Bytes plain = pattern (40);
    // The 40 plain bytes travel as 64: the IV and three blocks.
    r.con->peerSendsFrame (ServerAuthReply, encrypted (plain));
    r.con->peerSendsFrame (Keepalive, {}); // empty: never decrypted
    auto m = r.runUntilMessage();
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->getKind(), ServerAuthReply);
    EXPECT_EQ (payloadOf (m.get()), plain);
    auto k = r.runUntilMessage();
    ASSERT_NE (k, nullptr);
    EXPECT_EQ (k->getKind(), Keepalive);
    EXPECT_EQ (k->getSize(), 0);

    // After encryption is switched off, payloads pass as they are.
    r.mc->ClearEncryption();
    EXPECT_FALSE (r.mc->IsEncrypted());
    r.con->peerSendsFrame (ChatMessage, pattern (40));
    auto p = r.runUntilMessage();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (payloadOf (p.get()), pattern (40));
}

TEST (MessageConnection, UndecryptablePayloadIsStatusMinus5)
{
    // 48 bytes: the IV at 0 to 15, the data block at 16 to 31 and a block of padding at 32 to 47.
    // Changing a ciphertext byte at 31 alters the byte in the same place of the next decrypted
    // block, so the length stays valid and just the padding check can notice.
    Bytes badPadding = encrypted (pattern (16));
    badPadding[31] ^= 0x01; // flips the last padding byte of the second block
    struct Case { const char* what; Bytes payload; };
    // The first two lengths are not multiples of 16, and an IV alone lacks the one block that even
    // the shortest text needs.
    const Case cases[] = { { "31 bytes", pattern (31) }, { "40 bytes", pattern (40) }, { "IV only", pattern (16) },
                           { "bad padding", badPadding } };
    for (const auto& c : cases)
    {
        Rig r;
        r.mc->SetEncryptionKey (kKey);
        r.con->peerSendsFrame (ChatMessage, c.payload);
        EXPECT_EQ (r.run(), nullptr) << c.what;
        EXPECT_EQ (r.mc->GetStatus(), MessageConnection::StatusDecryptFailed) << c.what;
        EXPECT_EQ (r.mc->ErrorState(), -5);
    }
}

TEST (MessageConnection, EnableEncryptionUsesTheDerivedKeyAndNeverAFailedOne)
{
    const unsigned char challenge[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    unsigned char key[kSessionKeyBytes];
    // The key is derived here separately, so decrypting the sent frame with it proves that
    // EnableEncryption() used the same one.
    ASSERT_TRUE (deriveSessionKey ("secret", challenge, key));

    Rig r;
    ASSERT_TRUE (r.mc->EnableEncryption ("secret", challenge));
    EXPECT_TRUE (r.mc->IsEncrypted());
    r.mc->Send (makeMessage (ChatMessage, pattern (10)));
    r.run();
    auto frames = r.con->takeFrames();
    ASSERT_EQ (frames.size(), 1u);
    GrowBuffer plain;
    ASSERT_TRUE (decryptPayload (frames[0].payload.data(), (int) frames[0].payload.size(), key, plain));
    EXPECT_EQ (plain.getSize(), 10);

    // A key that cannot be derived leaves encryption off, even if it was on before.
    EXPECT_FALSE (r.mc->EnableEncryption (nullptr, challenge));
    EXPECT_FALSE (r.mc->IsEncrypted());
    // The marker byte shows that a failed derivation leaves the output buffer alone.
    unsigned char untouched[kSessionKeyBytes] = { 0xAA };
    EXPECT_FALSE (deriveSessionKey ("x", nullptr, untouched));
    EXPECT_EQ (untouched[0], 0xAA);
}

TEST (MessageConnection, ErrorStateFollowsTheConnection)
{
    struct Case { int state; int expected; };
    // Resolving and connecting count as healthy, so a caller may wait for the connect without
    // seeing an error. Closing already counts as ended.
    const Case cases[] = { { JNL_IConnection::StateError, 1 },      { JNL_IConnection::StateNotConnected, 1 },
                           { JNL_IConnection::StateResolving, 0 },  { JNL_IConnection::StateConnecting, 0 },
                           { JNL_IConnection::StateConnected, 0 },  { JNL_IConnection::StateClosing, 1 },
                           { JNL_IConnection::StateClosed, 1 } };
    for (const auto& c : cases)
    {
        Rig r;
        r.con->state = c.state;
        EXPECT_EQ (r.mc->ErrorState(), c.expected) << c.state;
    }

    // Without a connection the object reports an ended one, and Run() and Send() must still be
    // callable.
    MessageConnection none (nullptr);
    EXPECT_EQ (none.ErrorState(), 1);
    EXPECT_EQ (none.Run(), nullptr);
    EXPECT_EQ (none.Send (nullptr), 0);
}

// The caller sets the flag to 1 before a step, and Run() clears it when it did something.
TEST (MessageConnection, IdleFlagShowsWork)
{
    Rig r;
    int idle = 1;
    r.run (&idle);
    EXPECT_EQ (idle, 1) << "nothing to do";

    r.con->peerSendsFrame (ChatMessage, pattern (3));
    idle = 1;
    EXPECT_NE (r.run (&idle), nullptr);
    EXPECT_EQ (idle, 0);

    r.mc->Send (makeMessage (ChatMessage, pattern (3)));
    idle = 1;
    r.run (&idle);
    EXPECT_EQ (idle, 0);

    // A single header byte is not enough for a message, yet the step still counts as work.
    r.con->deliverPerPoll = 1;
    r.con->peerSendsHeader (ChatMessage, 5);
    idle = 1;
    r.run (&idle);
    EXPECT_EQ (idle, 0) << "bytes moved";
}

TEST (MessageConnection, CloseIsGracefulAndDestructionReleasesEverything)
{
    // Declared outside the inner block, like the queued message, so both can be checked after the
    // Rig is gone.
    bool destroyed = false;
    ProtocolMessage* queued = makeMessage (ChatMessage, pattern (3));
    queued->addRef();
    {
        // With a send capacity of 64 the message stays in the queue, so destruction has a
        // reference to drop.
        Rig r (64);
        r.con->destroyedFlag = &destroyed;
        r.mc->Send (queued);
        // The 100-byte message gets just 50 bytes, so destruction also has to free a partly filled
        // one.
        r.con->peerSendsHeader (ServerDownloadIntervalWrite, 100); // a message half received
        r.con->peerSends (pattern (50).data(), 50);
        r.run();
        r.mc->Close();
        EXPECT_EQ (r.con->closeCalls, 1);
        EXPECT_FALSE (r.con->lastCloseQuick);
        // The test's reference and the queue's: closing does not empty the queue, the destructor
        // does.
        EXPECT_EQ (queued->getRefCount(), 2);
    }
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (queued->getRefCount(), 1);
    queued->releaseRef();
}
