/*
 * Tests the client engine without a server: its starting values, the reading of settings and
 * server text, the work directory on disk, and the hand-over from the run thread to the audio
 * thread. A test plays both threads from one, so a change made on the run side stays visibly
 * pending until the test runs an audio block. NJClientTestAccess reaches state that the public
 * interface does not show. The directory tests work in a temporary folder that is removed after
 * each of them.
 */
#include <gtest/gtest.h>

#include "NJClientTestAccess.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using A = NJClientTestAccess;
namespace fs = std::filesystem;

TEST (NJClientEngine, StartsDisconnected)
{
    auto c = A::make();
    EXPECT_EQ (c->m_public_status.load(), -3) << "a zero would read as connected";
    EXPECT_EQ (c->ConnectionStatus(), ClientStatus::Disconnected);
    EXPECT_FALSE (c->IsConnected());
    EXPECT_EQ (c->ElapsedMs(), 0);
    // The position starts at 99 so that the 0 below proves the call wrote it.
    int length = 0, position = 99;
    c->GetIntervalPosition (&length, &position);
    EXPECT_EQ (length, 1000);
    EXPECT_EQ (position, 0) << "a negative position reads as 0";
    EXPECT_EQ (c->GetAppliedBpm(), 120);
    EXPECT_EQ (c->GetAppliedBpi(), 32);
    EXPECT_EQ (c->m_upload_codec.load(), NJClient::kCodecVorbis);
}

TEST (NJClientEngine, StatusMapping)
{
    // The internal numbers are not the public ones: internal 0 is still connecting, whereas a
    // public 0 would read as connected.
    const std::pair<int, ClientStatus> cases[] = {
        { 0, ClientStatus::Connecting },  { 2, ClientStatus::Ok },
        { 1000, ClientStatus::CantConnect }, { 1001, ClientStatus::AuthFail },
        { 1002, ClientStatus::Disconnected },
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ (NJClient::statusToPublic (status), expected) << status;
}

TEST (NJClientEngine, PrepareBlockSizeRefusesBlocksAboveTheLimit)
{
    auto c = A::make();
    // Zero and negative sizes are accepted without an error; only the upper limit of 2048 is
    // enforced.
    EXPECT_NO_THROW (c->PrepareBlockSize (0));
    EXPECT_NO_THROW (c->PrepareBlockSize (-5));
    EXPECT_NO_THROW (c->PrepareBlockSize (2048));
    // Written as a try block because the message text is checked as well as the type.
    try
    {
        c->PrepareBlockSize (2049);
        FAIL() << "no error for 2049 frames";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Host samplesPerBlock exceeds Corvane MAX_BLOCK_SAMPLES contract. Recompile with "
                                "larger MAX_BLOCK_SAMPLES or reduce host block size.");
    }
}

TEST (NJClientEngine, EncoderFormatTakesOnlyVorbisAndFlac)
{
    auto c = A::make();
    // FLAC is not the default, so a refused code that fell back to the default would be noticed
    // below.
    c->SetEncoderFormat (NJClient::kCodecFlac);
    EXPECT_EQ (c->m_upload_codec.load(), NJClient::kCodecFlac);
    // The last code differs from the Vorbis one only in case, and the comparison is exact. A
    // refused code leaves the earlier choice in place.
    for (unsigned int code : { 0u, makeFourCC ('M', 'P', '3', ' '), makeFourCC ('o', 'g', 'g', 'v') })
    {
        c->SetEncoderFormat (code);
        EXPECT_EQ (c->m_upload_codec.load(), NJClient::kCodecFlac) << code;
    }
    c->SetEncoderFormat (NJClient::kCodecVorbis);
    EXPECT_EQ (c->m_upload_codec.load(), NJClient::kCodecVorbis);
}

TEST (NJClientEngine, ServerTextGivesHostAndPort)
{
    struct Case
    {
        std::string text;
        std::string host;
        int port;
    };
    const std::string longName (300, 'h');
    // A port that is missing or outside 1 to 65535 becomes 2049. The text is read up to 255 bytes:
    // 300 letters fill that before the colon is reached, while 250 letters and ":2050" are exactly
    // 255, so that port still counts.
    const Case cases[] = {
        { "jam.example.org", "jam.example.org", 2049 },
        { "jam.example.org:", "jam.example.org", 2049 },
        { "jam.example.org:0", "jam.example.org", 2049 },
        { "jam.example.org:2050", "jam.example.org", 2050 },
        { "127.0.0.1:65535", "127.0.0.1", 65535 },
        { "127.0.0.1:65536", "127.0.0.1", 2049 },
        { "127.0.0.1:-4", "127.0.0.1", 2049 },
        { "", "", 2049 },
        { longName + ":2050", std::string (255, 'h'), 2049 }, // the port lies beyond byte 255
        { std::string (250, 'h') + ":2050", std::string (250, 'h'), 2050 },
    };
    for (const Case& k : cases)
    {
        std::string host;
        int port = 0;
        NJClient::ParseServerText (k.text.c_str(), host, port);
        EXPECT_EQ (host, k.host) << k.text;
        EXPECT_EQ (port, k.port) << k.text;
    }
    // The old host must be cleared, not left standing, when the text is null.
    std::string host = "x";
    int port = 0;
    NJClient::ParseServerText (nullptr, host, port);
    EXPECT_EQ (host, "");
    EXPECT_EQ (port, 2049);
}

// Gives each test a fresh root folder, so that modes and links can be set up without touching a
// real work directory.
class NJClientWorkDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trosil-workdir-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all (root); }

    static unsigned modeOf (const fs::path& p)
    {
        struct stat st;
        // lstat() looks at the entry itself and does not follow a link. A missing entry gives 0,
        // which fails the comparison with 0700.
        return ::lstat (p.c_str(), &st) == 0 ? (unsigned) (st.st_mode & 0777) : 0u;
    }

    fs::path root;
};

TEST_F (NJClientWorkDirectory, CreatesSixteenPrivateSubfolders)
{
    auto c = A::make();
    const fs::path dir = root / "Trosil";
    c->SetWorkingDirectory (dir.c_str());
    EXPECT_EQ (std::string (c->GetWorkingDirectory()), dir.string() + "/");
    EXPECT_EQ (modeOf (dir), 0700u);
    for (const char* sub : { "0", "9", "a", "f" })
        EXPECT_EQ (modeOf (dir / sub), 0700u) << sub;
    // Checks that there are exactly sixteen folders, one for each hexadecimal digit, as only four
    // are looked at by name.
    int count = 0;
    for (const auto& entry : fs::directory_iterator (dir))
        count += entry.is_directory() ? 1 : 0;
    EXPECT_EQ (count, 16);

    // The directory exists by now, so this also shows that setting it a second time works.
    c->SetWorkingDirectory ((dir.string() + "/").c_str());
    EXPECT_EQ (std::string (c->GetWorkingDirectory()), dir.string() + "/") << "no second slash";
    c->SetWorkingDirectory (nullptr);
    EXPECT_STREQ (c->GetWorkingDirectory(), "");
}

TEST_F (NJClientWorkDirectory, TightensAnOpenDirectoryAndRefusesALink)
{
    auto c = A::make();
    const fs::path open = root / "open";
    // The mode of a created folder depends on the process's umask, so the open modes are set
    // explicitly with chmod.
    fs::create_directory (open);
    ::chmod (open.c_str(), 0777);
    fs::create_directory (open / "3");
    ::chmod ((open / "3").c_str(), 0755);
    c->SetWorkingDirectory (open.c_str());
    EXPECT_EQ (modeOf (open), 0700u);
    EXPECT_EQ (modeOf (open / "3"), 0700u);

    // The target is an ordinary directory, so the refusal can only come from the link.
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory (elsewhere);
    const fs::path link = root / "link";
    fs::create_directory_symlink (elsewhere, link);
    // The earlier directory was valid, yet it is not kept: after a refusal the path is empty.
    c->SetWorkingDirectory (link.c_str());
    EXPECT_STREQ (c->GetWorkingDirectory(), "") << "interval files never go through a link";

    const fs::path withLinkedSub = root / "sub";
    fs::create_directory (withLinkedSub);
    // One linked subfolder among the sixteen is enough to refuse the whole directory.
    fs::create_directory_symlink (elsewhere, withLinkedSub / "c");
    c->SetWorkingDirectory (withLinkedSub.c_str());
    EXPECT_STREQ (c->GetWorkingDirectory(), "");
}

// The run thread hands tempo and clock resets over in one word; two changes before a block
// are not lost, and a reset reaches the audio clock only on the audio thread.
TEST (NJClientEngine, TempoAndResetHandOver)
{
    auto c = A::make();
    A::audioBlock (*c);
    // Puts the audio clock in the middle of an interval, so that any early change to the position
    // would show.
    A::setAudioInterval (*c, 96000, 500);
    A::setServerTempo (*c, 100, 8);
    // Nothing has taken the first tempo yet, so the second replaces it and the next block sees 140
    // and 16.
    A::setServerTempo (*c, 140, 16);
    EXPECT_TRUE (c->HasConfig());
    EXPECT_EQ (A::audioIntervalPos (*c), 500) << "the run thread never touches the audio clock";
    A::audioBlock (*c);
    EXPECT_TRUE (A::audioTempoPending (*c));
    EXPECT_EQ (A::audioPendingBpm (*c), 140);
    EXPECT_EQ (A::audioPendingBpi (*c), 16);
    EXPECT_EQ (A::audioIntervalPos (*c), 500) << "a tempo waits for the boundary";

    A::setIntervalCount (*c, 7);
    // The run side is reset at once, but the audio clock keeps position 500 until the next block
    // takes the reset: position -1, length 1000 and the default tempo of 120 and 32.
    c->Disconnect();
    EXPECT_FALSE (c->HasConfig());
    EXPECT_EQ (c->GetIntervalCount(), 0);
    EXPECT_EQ (A::audioIntervalPos (*c), 500);
    A::audioBlock (*c);
    EXPECT_EQ (A::audioIntervalPos (*c), -1);
    EXPECT_EQ (A::audioIntervalLength (*c), 1000);
    EXPECT_EQ (A::audioPendingBpm (*c), 120);
    EXPECT_EQ (A::audioPendingBpi (*c), 32);
    EXPECT_EQ (c->GetIntervalCount(), 0);
}

TEST (NJClientEngine, GenerationCountsAudioBlocks)
{
    auto c = A::make();
    const uint64_t before = c->Generation();
    float left[64] = {}, right[64] = {};
    float* outputs[2] = { left, right };
    // A leftover sample, to show that the block clears its outputs before mixing.
    left[3] = 1.0f;
    c->RenderBlock (nullptr, 0, outputs, 2, 64, 44100);
    A::audioBlock (*c);
    EXPECT_EQ (c->Generation(), before + 2);
    // The rate follows the latest block: the first ran at 44100, the helper's at 48000.
    EXPECT_EQ (c->GetSampleRate(), 48000);
    EXPECT_EQ (left[3], 0.0f) << "outputs start from silence";
}

TEST (NJClientEngine, DiagnosticGettersOutOfRange)
{
    auto c = A::make();
    NJClient::LocalMirrorInfo local;
    NJClient::PeerMirrorInfo peer;
    NJClient::PeerChannelMirrorInfo channel;
    // Each pair breaks one limit, just above or just below: slots run from 0 to 63 and channels
    // from 0 to 31.
    for (const auto& [slot, ch] : { std::pair { 64, 0 }, std::pair { 0, 32 }, std::pair { -1, 0 }, std::pair { 0, -1 } })
    {
        EXPECT_EQ (c->ChannelInfoPublishedCount (slot, ch), 0u);
        EXPECT_EQ (c->ChannelInfoAppliedCount (slot, ch), 0u);
        EXPECT_EQ (c->ChannelDumpPeak (slot, ch), 0);
        EXPECT_FALSE (c->GetPeerChannelMirror (slot, ch, &channel));
    }
    EXPECT_FALSE (c->GetLocalChannelMirror (32, &local));
    EXPECT_FALSE (c->GetLocalChannelMirror (0, nullptr));
    EXPECT_FALSE (c->GetPeerMirror (64, &peer));
    // The last valid indexes succeed even though nobody occupies them; the result tells only
    // whether the index is in range.
    EXPECT_TRUE (c->GetLocalChannelMirror (31, &local));
    EXPECT_TRUE (c->GetPeerChannelMirror (63, 31, &channel));
}

// Channel information posted while the audio callback is stopped is published, not applied.
TEST (NJClientEngine, PublishedAndAppliedCounts)
{
    auto c = A::make();
    // This user information is itself the first publication, and the block after it applies it.
    // The three calls below raise the published count to 4 while the applied count stays at 1.
    A::userInfo (*c, true, 2, "alice");
    A::audioBlock (*c);
    for (int i = 0; i < 3; ++i)
        c->SetRemoteChannelState (0, 2, false, false, true, 0.1f * (float) i, false, 0, false, false, false, false,
                                  false, 0);
    EXPECT_EQ (c->ChannelInfoPublishedCount (0, 2), 4u);
    EXPECT_EQ (c->ChannelInfoAppliedCount (0, 2), 1u);
    // One block catches up with all three waiting changes, and the last one wins: the volume is
    // 0.1 * 2 = 0.2.
    A::audioBlock (*c);
    EXPECT_EQ (c->ChannelInfoAppliedCount (0, 2), 4u);

    NJClient::PeerChannelMirrorInfo info;
    ASSERT_TRUE (c->GetPeerChannelMirror (0, 2, &info));
    EXPECT_TRUE (info.present);
    EXPECT_FLOAT_EQ (info.volume, 0.2f);
    EXPECT_FALSE (info.hasCurrent);
    NJClient::PeerMirrorInfo peer;
    ASSERT_TRUE (c->GetPeerMirror (0, &peer));
    EXPECT_TRUE (peer.active);
    // One bit per channel: channel 2 gives 1 << 2 = 4.
    EXPECT_EQ (peer.presenceMask, 4);
}
