// Downloads from the test server's bots into playbacks on the audio side.

#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "I_NJDecoder.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"

#include <filesystem>
#include <string>
#include <vector>

using A = NJClientTestAccess;
using testsupport::BotChannel;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
namespace fs = std::filesystem;

namespace
{
// Each test gets its own server, client and directory, since gtest builds a new fixture per test.
// Client and audio side both run on the test's thread, inside step(), so between two steps a test
// can read the client's inner state without a lock. The usual course is joinBot(), then an
// interval or a hand-made message from the server, then pumpUntil() on the state expected.
class NJClientDownloads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp and gtest skips the test body, but TearDown still runs.
        NinjamTestServerOptions o;
        o.anonymous = true;
        server = std::make_unique<NinjamTestServer> (o);
        ASSERT_TRUE (server->start()) << server->error();
        // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/trosil-dl-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        dir = pattern;
        c->SetWorkingDirectory ((dir / "work").c_str());
        c->Connect (("127.0.0.1:" + std::to_string (server->port())).c_str(), "anonymous:me", "");
        ASSERT_TRUE (pumpUntil ([&] { return c->ConnectionStatus() == ClientStatus::Ok; }));
    }
    void TearDown() override
    {
        // The client goes first, while its work directory still exists and the server, a member of
        // the fixture, is still alive.
        c.reset();
        fs::remove_all (dir);
    }

    // One round of everything that drives the client: network, file decoding, release of retired
    // objects, then one audio block. The audio block comes last, so whatever it lets go of is
    // released in the next step at the earliest.
    void step()
    {
        // Run is repeated as long as it returns 0. The limit of 1000 keeps a single step finite,
        // so that pumpUntil can get back to its condition and its timeout.
        for (int i = 0; i < 1000 && c->Run() == 0; ++i)
        {
        }
        c->PumpDecodeFiles();
        c->FreeRetiredPlaybacks();
        c->FreeDeferredLocalChannels();
        c->FreeDeferredRemoteUsers();
        A::audioBlock (*c);
    }
    bool pumpUntil (const std::function<bool()>& done)
    {
        return NinjamTestServer::pumpUntil (done, [&] { step(); }, 10000);
    }
    bool joinBot (int flags)
    {
        if (! server->botJoin ("bot", { { "gtr", flags, 0 } }))
            return false;
        // The bot is the only other user in the room, which is why the tests can address it as
        // peer 0, channel 0 throughout.
        return pumpUntil ([&] { return A::slotOf (*c, "bot") >= 0 && A::peerChannel (*c, 0, 0).present; });
    }
    // Frames a message by hand: one type byte, the payload length in four bytes with the lowest
    // first, then the payload. Only the two low length bytes are filled in, so a payload may have
    // at most 65535 bytes. The 29-byte begin for "bot" gets the length bytes 29, 0, 0, 0.
    static std::vector<unsigned char> raw (int kind, const std::vector<unsigned char>& payload)
    {
        std::vector<unsigned char> f = { (unsigned char) kind, (unsigned char) payload.size(),
                                         (unsigned char) (payload.size() >> 8), 0, 0 };
        f.insert (f.end(), payload.begin(), payload.end());
        return f;
    }
    // The body of a download begin: a guid of sixteen equal bytes, an estimated size of 0, the
    // codec with its lowest byte first, channel index 0 and the user name.
    static std::vector<unsigned char> beginPayload (unsigned char guidByte, uint32_t codec, const char* user)
    {
        std::vector<unsigned char> p (16, guidByte);
        p.insert (p.end(), { 0, 0, 0, 0 });
        for (int i = 0; i < 4; ++i)
            p.push_back ((unsigned char) (codec >> (8 * i)));
        p.push_back (0);
        // The + 1 takes the terminating zero along; the name is the last field and ends there.
        p.insert (p.end(), user, user + std::strlen (user) + 1);
        return p;
    }

    std::unique_ptr<NinjamTestServer> server;
    std::unique_ptr<NJClient> c = A::make();
    fs::path dir;
};
} // namespace

// A whole interval arrives, becomes a playback with its decoder ready, and starts at once at
// the beginning of the session.
TEST_F (NJClientDownloads, IntervalBecomesAPlaybackOnTheAudioSide)
{
    ASSERT_TRUE (joinBot (0));
    const auto audio = codectest::musicLike (48000 * 2, 2, 48000);
    const auto data = codectest::encodeVorbis (audio, 48000, 128);
    // Longer than the 8192-byte prebuffer, so the interval can start before its last write.
    ASSERT_GT (data.size(), 8192u);
    // The drop counter is shared by all buffers of the process, so only its change during this
    // test counts.
    const uint64_t dropsBefore = decodeBufferDropCount();
    ASSERT_TRUE (server->botInterval ("bot", 0, data, "OGGv", 9216)) << server->error();
    // The playback can appear while data is still coming in. Waiting for the download to end as
    // well makes the byte count below final.
    ASSERT_TRUE (pumpUntil ([&] { return A::peerChannel (*c, 0, 0).current.load() != nullptr && A::downloadCount (*c) == 0; }));
    IntervalPlayback* p = A::peerChannel (*c, 0, 0).current;
    ASSERT_NE (p->m_decoder, nullptr);
    EXPECT_GT (p->m_decoder->SamplesReady(), 0) << "headers and first samples decoded when it was opened";
    EXPECT_EQ (p->m_decoder->ChannelCount(), 2);
    ASSERT_NE (p->m_buffer, nullptr);
    EXPECT_EQ (p->m_buffer->totalWritten(), (int64_t) data.size());
    EXPECT_EQ (decodeBufferDropCount(), dropsBefore);
    EXPECT_EQ (A::peerChannel (*c, 0, 0).codec.load(), NJClient::kCodecVorbis);

    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    ASSERT_EQ (users.size(), 1u);
    EXPECT_EQ (users[0].channels[0].codec, (int) NJClient::kCodecVorbis);
}

// A channel's codec is part of the roster: the first interval and a codec switch mark the user
// list changed (the mixer shows the codec under the name), another interval of the same codec does not.
TEST_F (NJClientDownloads, ACodecSeenForTheFirstTimeOrSwitchedChangesTheRoster)
{
    ASSERT_TRUE (joinBot (0));
    const auto vorbis = codectest::encodeVorbis (codectest::musicLike (4800, 1, 48000), 48000, 64);
    const auto flac = codectest::encodeFlac (codectest::musicLike (4800, 1, 48000), 48000);
    // The -1 for any other number of users equals neither codec, so the wait below simply goes on.
    auto codecSeen = [&] {
        std::vector<NJClient::RemoteUserInfo> users;
        c->GetRemoteUsers (users);
        return users.size() == 1 ? users[0].channels[0].codec : -1;
    };
    struct Case
    {
        const std::vector<unsigned char>* data;
        const char* codec;
        unsigned int fourcc;
        bool changes;
    } cases[] = { { &vorbis, "OGGv", NJClient::kCodecVorbis, true },
                  { &vorbis, "OGGv", NJClient::kCodecVorbis, false },
                  { &flac, "FLAC", NJClient::kCodecFlac, true } };
    // The cases build on each other: the second expects no change only because the first has
    // already set Vorbis, and the third needs Vorbis as the codec to switch from.
    for (const auto& k : cases)
    {
        // Removes the mark left by the join or the case before, so that the flag read at the end
        // belongs to this interval.
        c->ClearUsersChanged();
        const int downloadsBefore = A::downloadCount (*c);
        ASSERT_TRUE (server->botInterval ("bot", 0, *k.data, k.codec, 9216)) << server->error();
        ASSERT_TRUE (pumpUntil ([&] { return codecSeen() == (int) k.fourcc && A::downloadCount (*c) == downloadsBefore; }))
            << k.codec;
        for (int i = 0; i < 20; ++i)
            step();
        EXPECT_EQ (c->HasUsersChanged(), k.changes) << k.codec << (k.changes ? " is new" : " again");
    }
}

// Below the prebuffer threshold in one write with the last flag: the final check plays it.
TEST_F (NJClientDownloads, ShortIntervalIsPlayedAtItsLastWrite)
{
    ASSERT_TRUE (joinBot (0));
    const auto data = codectest::encodeFlac (codectest::musicLike (4800, 1, 48000), 48000);
    // Anything under 8192 bytes also fits into a single 9216-byte write, so the first data and the
    // last flag arrive together.
    ASSERT_LT (data.size(), 8192u);
    ASSERT_TRUE (server->botInterval ("bot", 0, data, "FLAC", 9216));
    ASSERT_TRUE (pumpUntil ([&] { return A::peerChannel (*c, 0, 0).current.load() != nullptr; }));
    IntervalPlayback* p = A::peerChannel (*c, 0, 0).current;
    ASSERT_NE (p->m_decoder, nullptr);
    EXPECT_GT (p->m_decoder->SamplesReady(), 0);
}

// A begin for a stored interval that does not exist plays silence (a playback without decoder).
TEST_F (NJClientDownloads, StoredIntervalThatIsMissingPlaysSilence)
{
    ASSERT_TRUE (joinBot (0));
    // The work directory was created for this test, so nothing is stored there under this guid.
    ASSERT_TRUE (server->sendRaw ("#1", raw (0x04, beginPayload (0x5A, 0, "bot"))));
    ASSERT_TRUE (pumpUntil ([&] { return A::peerChannel (*c, 0, 0).current.load() != nullptr; }));
    IntervalPlayback* p = A::peerChannel (*c, 0, 0).current;
    EXPECT_EQ (p->m_decoder, nullptr);
    EXPECT_EQ (p->m_buffer, nullptr);
}

// Session-mode intervals are only stored: in the work directory, removed when the session ends.
TEST_F (NJClientDownloads, SessionModeIntervalsGoToAPrivateFileAndAwayAtTheEnd)
{
    ASSERT_TRUE (joinBot (NJClient::kFlagSession));
    const auto data = codectest::encodeVorbis (codectest::musicLike (48000, 1, 48000), 48000, 64);
    std::string guid;
    ASSERT_TRUE (server->botInterval ("bot", 0, data, "OGGv", 9216, &guid));
    // Stored intervals are spread over subdirectories named after the guid's first character: a
    // guid starting with "a3" lies in work/a.
    const fs::path file = dir / "work" / guid.substr (0, 1) / (guid + ".OGG");
    // The size is compared too, since the file exists before all of its data has been written.
    ASSERT_TRUE (pumpUntil ([&] {
        return A::downloadCount (*c) == 0 && fs::exists (file) && fs::file_size (file) == data.size();
    })) << file;
    EXPECT_EQ ((unsigned) fs::status (file).permissions() & 0777u, 0600u);
    EXPECT_EQ (A::peerChannel (*c, 0, 0).current.load(), nullptr) << "never heard live";
    c->Disconnect();
    EXPECT_FALSE (fs::exists (file));
}

// Begins without writes: at most four per remote channel stay open.
TEST_F (NJClientDownloads, OpenDownloadsPerChannelAreCapped)
{
    ASSERT_TRUE (joinBot (0));
    // Six different guids, two more than the cap, so each begin asks for a download of its own.
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE (server->sendRaw ("#1", raw (0x04, beginPayload ((unsigned char) i, NJClient::kCodecVorbis, "bot"))));
    // The chat line follows the begins on the same connection; once it arrives, all six have been
    // handled and the count is final.
    ASSERT_TRUE (server->sendChat ("#1", { "MSG", "x", "done" }));
    bool chat = false;
    // No step runs between sending the line and setting the callback, so the line cannot be
    // missed.
    c->SetChatCallback ([] (void* ctx, NJClient*, const char**, int) { *static_cast<bool*> (ctx) = true; }, &chat);
    ASSERT_TRUE (pumpUntil ([&] { return chat; }));
    EXPECT_EQ (A::downloadCount (*c), NJClient::kMaxDownloadsPerChannel);
}

// A voice-mode interval becomes playable after 128 bytes, but reaches the audio side only
// once its headers are decoded (which allocates), with what had arrived decoded too.
TEST_F (NJClientDownloads, VoiceIntervalIsHandedOverOnceItsHeadersAreIn)
{
    ASSERT_TRUE (joinBot (NJClient::kFlagVoice));
    const auto data = codectest::encodeVorbis (codectest::musicLike (48000, 2, 48000), 48000, 128);
    // The first 200-byte write already passes the 128-byte mark but holds only part of the Vorbis
    // headers, so the interval counts as playable before a decoder can be ready.
    ASSERT_TRUE (server->botInterval ("bot", 0, data, "OGGv", 200)) << server->error();
    ASSERT_TRUE (pumpUntil ([&] { return A::peerChannel (*c, 0, 0).current.load() != nullptr; }));
    IntervalPlayback* p = A::peerChannel (*c, 0, 0).current;
    ASSERT_NE (p->m_decoder, nullptr);
    EXPECT_GT (p->m_decoder->SamplesReady(), 0);
    EXPECT_EQ (p->m_decoder->SampleRate(), 48000);
    EXPECT_TRUE (p->m_first_read);
}
