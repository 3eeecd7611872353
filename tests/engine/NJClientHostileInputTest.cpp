// What a server (or a room member it relays) can make the engine hold or send: bounded
// downloads and decode memory, a bounded user list, announcements that never end the session.

#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "FakeConnection.h"
#include "NJClientTestAccess.h"
#include "PayloadCipher.h"

#include <cstring>
#include <string>
#include <vector>

using A = NJClientTestAccess;
using testsupport::FakeConnection;
using Bytes = std::vector<unsigned char>;

namespace
{
struct UserItem
{
    bool active;
    int channel;
    std::string user;
    std::string channelName;
    int flags = 0;
};

Bytes userInfoPayload (const std::vector<UserItem>& items)
{
    Bytes p;
    for (const UserItem& item : items)
    {
        p.insert (p.end(), { (unsigned char) (item.active ? 1 : 0), (unsigned char) item.channel, 0, 0, 0,
                             (unsigned char) item.flags });
        p.insert (p.end(), item.user.begin(), item.user.end());
        p.push_back (0);
        p.insert (p.end(), item.channelName.begin(), item.channelName.end());
        p.push_back (0);
    }
    return p;
}

Bytes beginPayload (unsigned char guidByte, unsigned int codec, int channel, const std::string& user)
{
    Bytes p (16, guidByte);
    p.insert (p.end(), { 0, 0, 0, 0 });
    for (int i = 0; i < 4; ++i)
        p.push_back ((unsigned char) (codec >> (8 * i)));
    p.push_back ((unsigned char) channel);
    p.insert (p.end(), user.begin(), user.end());
    p.push_back (0);
    return p;
}

Bytes writePayload (unsigned char guidByte, bool last, const unsigned char* data, size_t count)
{
    Bytes p (16, guidByte);
    p.push_back (last ? 1 : 0);
    p.insert (p.end(), data, data + count);
    return p;
}

// A logged-in session over a FakeConnection, optionally encrypted both ways.
class NJClientHostileInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = new FakeConnection();
        A::attachConnection (*c, fake);
    }

    void encrypt()
    {
        for (int i = 0; i < kSessionKeyBytes; ++i)
            key[i] = (unsigned char) (i * 7 + 1);
        A::connection (*c)->SetEncryptionKey (key);
        encrypted = true;
    }

    void send (int kind, const Bytes& payload)
    {
        if (! encrypted || payload.empty())
        {
            fake->peerSendsFrame (kind, payload);
            return;
        }
        GrowBuffer out;
        ASSERT_TRUE (encryptPayload (payload.data(), (int) payload.size(), key, out));
        fake->peerSendsFrame (kind, Bytes ((const unsigned char*) out.get(), (const unsigned char*) out.get() + out.getSize()));
    }

    // Run steps until the peer's bytes are all taken and nothing is left to do.
    void runUntilIdle()
    {
        for (int i = 0; i < 100000; ++i)
        {
            const int idle = c->Run();
            if (idle == 1 && fake->peerPending() == 0)
                break;
        }
        c->PumpDecodeFiles();
        c->FreeRetiredPlaybacks();
        c->FreeDeferredRemoteUsers();
        A::audioBlock (*c);
        for (auto& f : fake->takeFrames())
        {
            if (encrypted && ! f.payload.empty())
            {
                EXPECT_LE ((int) f.payload.size(), kMaxEncryptedPayload);
                GrowBuffer plain;
                ASSERT_TRUE (decryptPayload (f.payload.data(), (int) f.payload.size(), key, plain));
                f.payload.assign ((const unsigned char*) plain.get(), (const unsigned char*) plain.get() + plain.getSize());
            }
            sent.push_back (std::move (f));
        }
    }

    bool sessionAlive() const
    {
        return A::connection (*c) != nullptr && A::connection (*c)->GetStatus() == 0
               && c->ConnectionStatus() == ClientStatus::Ok;
    }

    std::vector<FakeConnection::Frame> sentOfKind (int kind) const
    {
        std::vector<FakeConnection::Frame> out;
        for (const auto& f : sent)
            if (f.kind == kind)
                out.push_back (f);
        return out;
    }

    // ClientSetUserMask entries: user name and mask, in order.
    static std::vector<std::pair<std::string, uint32_t>> maskEntries (const Bytes& payload)
    {
        std::vector<std::pair<std::string, uint32_t>> entries;
        size_t pos = 0;
        while (pos < payload.size())
        {
            const size_t nul = (size_t) (std::find (payload.begin() + (long) pos, payload.end(), 0) - payload.begin());
            if (nul + 4 >= payload.size() + 0 && nul + 5 > payload.size())
                break;
            const std::string name ((const char*) payload.data() + pos, nul - pos);
            const uint32_t mask = (uint32_t) payload[nul + 1] | (uint32_t) payload[nul + 2] << 8
                                  | (uint32_t) payload[nul + 3] << 16 | (uint32_t) payload[nul + 4] << 24;
            entries.emplace_back (name, mask);
            pos = nul + 5;
        }
        return entries;
    }

    void tempo (int bpm, int bpi)
    {
        send (0x02, { (unsigned char) bpm, (unsigned char) (bpm >> 8), (unsigned char) bpi, (unsigned char) (bpi >> 8) });
        runUntilIdle();
        // The audio side takes the tempo at its first boundary.
        std::vector<float> out (512 * 2);
        float* outs[2] = { out.data(), out.data() + 512 };
        for (int i = 0; i < 4; ++i)
            c->RenderBlock (nullptr, 0, outs, 2, 512, 48000);
        ASSERT_EQ (c->GetAppliedBpm(), bpm);
    }

    void joinBot (int channels = 1, int flags = 0)
    {
        std::vector<UserItem> items;
        for (int ch = 0; ch < channels; ++ch)
            items.push_back ({ true, ch, "bot", "gtr", flags });
        send (0x03, userInfoPayload (items));
        runUntilIdle();
        ASSERT_GE (A::slotOf (*c, "bot"), 0);
    }

    // count bytes for guidByte in writes of at most 16000 bytes, the stream first and filler after it.
    void sendInterval (unsigned char guidByte, const Bytes& stream, size_t count, bool last, int channel = 0)
    {
        send (0x04, beginPayload (guidByte, NJClient::kCodecVorbis, channel, "bot"));
        Bytes data = stream;
        data.resize (std::max (count, stream.size()), 0x55);
        data.resize (count);
        for (size_t at = 0; at < data.size(); at += 16000)
        {
            const size_t n = std::min<size_t> (16000, data.size() - at);
            send (0x05, writePayload (guidByte, last && at + n == data.size(), data.data() + at, n));
            runUntilIdle();
        }
    }

    std::unique_ptr<NJClient> c = A::make();
    FakeConnection* fake = nullptr; // owned by the engine's connection
    bool encrypted = false;
    unsigned char key[kSessionKeyBytes] {};
    std::vector<FakeConnection::Frame> sent;
};
} // namespace

// Writes that never end grow no download past what one interval of the tempo can carry; the
// download then ends and the interval plays what fitted.
TEST_F (NJClientHostileInput, DownloadIsCutAtWhatOneIntervalCanCarry)
{
    tempo (999, 1); // 60 ms intervals
    const int64_t cap = c->MaxDownloadBytes();
    EXPECT_GE (cap, (int64_t) (0.06 * 384000 * 4)) << "a whole interval of 16-bit stereo at the highest rate fits";
    EXPECT_LT (cap, 2 * 1024 * 1024);
    joinBot();
    const Bytes stream = codectest::encodeVorbis (codectest::musicLike (48000, 2, 48000), 48000, 128);
    sendInterval (1, stream, (size_t) cap * 3, false);

    EXPECT_TRUE (sessionAlive());
    EXPECT_EQ (A::downloadCount (*c), 0) << "the download ended at its limit";
    EXPECT_EQ (c->DownloadCapDropCount(), 1u);
    IntervalPlayback* p = A::peerChannel (*c, 0, 0).current;
    ASSERT_NE (p, nullptr) << "what fitted is played";
    ASSERT_NE (p->m_buffer, nullptr);
    EXPECT_EQ (p->m_buffer->totalWritten(), cap);
    EXPECT_LE (c->DecodeMemoryBytes(), cap + DecodeBuffer::kChunkBytes * 65);

    // The rest of that interval is ignored; the next one is received as usual.
    send (0x05, writePayload (1, true, stream.data(), 1000));
    sendInterval (2, stream, stream.size(), true);
    EXPECT_EQ (c->DownloadCapDropCount(), 1u);
    EXPECT_NE (A::peerChannel (*c, 0, 0).next.load(), nullptr);
}

// All downloads together stay within the decode memory limit; a begin at the limit is refused;
// and the memory comes back when the playbacks are gone.
TEST_F (NJClientHostileInput, DecodeMemoryOfAllDownloadsIsBounded)
{
    EXPECT_EQ (c->DecodeMemoryLimit(), NJClient::kMinDecodeMemoryBytes) << "at 120 BPM, 32 BPI";
    A::setServerTempo (*c, NJClient::kMinServerBpm, NJClient::kMaxServerBpi);
    EXPECT_EQ (c->DecodeMemoryLimit(), NJClient::kMaxDecodeMemoryBytes) << "the longest intervals";
    A::setServerTempo (*c, 120, 32);
    constexpr int64_t limit = 3 * 1024 * 1024;
    A::setDecodeMemoryCap (*c, limit);
    joinBot (4);
    const Bytes stream = codectest::encodeVorbis (codectest::musicLike (48000, 2, 48000), 48000, 128);
    for (int ch = 0; ch < 4; ++ch)
        sendInterval ((unsigned char) (10 + ch), stream, 1200 * 1024, false, ch);
    EXPECT_TRUE (sessionAlive());
    EXPECT_LE (c->DecodeMemoryBytes(), limit + 4 * 65 * DecodeBuffer::kChunkBytes);
    EXPECT_GE (c->DownloadCapDropCount(), 2u) << "the third download reaches the limit, the fourth is refused";
    EXPECT_LE (A::downloadCount (*c), 2);

    c->Disconnect();
    A::settle (*c);
    EXPECT_EQ (c->DecodeMemoryBytes(), 0);
}

// Once a download's playback has been prepared, its channel reads -1; it still counts
// against the four open downloads of its sender's channel.
TEST_F (NJClientHostileInput, OpenDownloadsPerChannelCountPreparedOnes)
{
    joinBot();
    const Bytes stream = codectest::encodeVorbis (codectest::musicLike (48000 * 2, 2, 48000), 48000, 128);
    ASSERT_GT (stream.size(), 9216u);
    for (int i = 1; i <= 10; ++i)
    {
        send (0x04, beginPayload ((unsigned char) i, NJClient::kCodecVorbis, 0, "bot"));
        send (0x05, writePayload ((unsigned char) i, false, stream.data(), 9216)); // past the prebuffer
        runUntilIdle();
    }
    EXPECT_EQ (A::downloadCount (*c), NJClient::kMaxDownloadsPerChannel);
}

// A big room in one announcement: the subscriptions go out in as few messages as fit, each
// user once, and the session (encrypted here) survives. Payload limits hold for long names.
TEST_F (NJClientHostileInput, SubscriptionsOfABigAnnouncementFitTheQueueAndThePayload)
{
    encrypt();
    std::vector<UserItem> items;
    for (int u = 0; u < 20; ++u)
        for (int ch = 0; ch < 30; ++ch)
            items.push_back ({ true, ch, "user" + std::to_string (u), "c" });
    ASSERT_EQ (items.size(), 600u);
    send (0x03, userInfoPayload (items));
    runUntilIdle();
    ASSERT_TRUE (sessionAlive());
    auto masks = sentOfKind (0x81);
    ASSERT_EQ (masks.size(), 1u);
    const auto entries = maskEntries (masks[0].payload);
    ASSERT_EQ (entries.size(), 20u);
    for (int u = 0; u < 20; ++u)
    {
        EXPECT_EQ (entries[(size_t) u].first, "user" + std::to_string (u));
        EXPECT_EQ (entries[(size_t) u].second, 0x3FFFFFFFu);
    }

    // Two users whose entries together exceed one payload go in two messages; a name that
    // cannot fit into any message is not subscribed to. Announcements this long only come
    // in plain sessions (an encrypted payload holds less).
    A::connection (*c)->ClearEncryption();
    encrypted = false;
    sent.clear();
    const std::string longA (8200, 'a'), longB (8200, 'b'), huge (16390, 'h');
    send (0x03, userInfoPayload ({ { true, 0, longA, "" }, { true, 0, longB, "" } }));
    send (0x03, userInfoPayload ({ { true, 0, huge, "" } }));
    runUntilIdle();
    ASSERT_TRUE (sessionAlive());
    masks = sentOfKind (0x81);
    ASSERT_EQ (masks.size(), 2u);
    for (const auto& m : masks)
        EXPECT_LE ((int) m.payload.size(), kMaxPlainPayload);
    EXPECT_EQ (maskEntries (masks[0].payload)[0].first, longA);
    EXPECT_EQ (maskEntries (masks[1].payload)[0].first, longB);
}

// A server announcing ever new names: the list stops growing at its limit; users who leave
// make room again.
TEST_F (NJClientHostileInput, RemoteUsersAreCapped)
{
    std::vector<UserItem> items;
    for (int u = 0; u < NJClient::kMaxRemoteUsers + 44; ++u)
        items.push_back ({ true, 0, "u" + std::to_string (u), "c" });
    send (0x03, userInfoPayload (items));
    runUntilIdle();
    ASSERT_TRUE (sessionAlive());
    EXPECT_EQ (A::userCount (*c), NJClient::kMaxRemoteUsers);
    EXPECT_EQ (c->RemoteUserCapDropCount(), 44u);
    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    ASSERT_EQ (users.size(), (size_t) NJClient::kMaxRemoteUsers);
    EXPECT_STREQ (users.back().name, ("u" + std::to_string (NJClient::kMaxRemoteUsers - 1)).c_str());

    // A known user's further channel is no new user.
    send (0x03, userInfoPayload ({ { true, 1, "u0", "d" } }));
    send (0x03, userInfoPayload ({ { false, 0, "u1", "" }, { true, 0, "late", "c" }, { true, 0, "later", "c" } }));
    runUntilIdle();
    EXPECT_EQ (A::userCount (*c), NJClient::kMaxRemoteUsers);
    EXPECT_GE (A::slotOf (*c, "late"), -1);
    EXPECT_EQ (A::slotOf (*c, "later"), -2) << "not listed";
    EXPECT_EQ (c->RemoteUserCapDropCount(), 45u);
}

// Channel names as long as the user types them: cut at a character boundary so that the
// announcement of all 32 channels fits one encrypted message.
TEST_F (NJClientHostileInput, LongChannelNamesNeverEndTheSession)
{
    encrypt();
    std::string name;
    while (name.size() < 17000)
        name += "\xe9\x9f\xb3"; // a three-byte character
    for (int ch = 0; ch < NJClient::kLocalChannels; ++ch)
        c->SetLocalChannelInfo (ch, name.c_str(), false, 0, false, 0, false, false);
    c->AnnounceLocalChannels();
    runUntilIdle();
    ASSERT_TRUE (sessionAlive());
    const auto announcements = sentOfKind (0x82);
    ASSERT_EQ (announcements.size(), 1u);
    const Bytes& p = announcements[0].payload;
    EXPECT_LE ((int) p.size(), kMaxPlainPayload);
    const size_t nul = (size_t) (std::find (p.begin() + 2, p.end(), 0) - p.begin());
    const std::string sentName ((const char*) p.data() + 2, nul - 2);
    EXPECT_LE ((int) sentName.size(), NJClient::kMaxChannelNameBytes);
    EXPECT_GT ((int) sentName.size(), NJClient::kMaxChannelNameBytes - 3);
    EXPECT_EQ (sentName.size() % 3, 0u) << "whole characters";
    EXPECT_EQ (sentName, name.substr (0, sentName.size()));
}
