// The local channels' upload path: capture on the audio side (driven here directly, as the
// mixer does), the block rings, and the run step's encoding and sending over a fake
// connection.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FakeConnection.h"
#include "LockCounter.h"
#include "NJClientTestAccess.h"
#include "ToneAnalysis.h"
#include "UploadTestHelpers.h"

#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

using A = NJClientTestAccess;
using testsupport::AllocationCounter;
using testsupport::FakeConnection;
using namespace uploadtest;

namespace
{
constexpr int kRate = 48000;
constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;

// An engine logged in over a fake connection; the test plays the audio thread (capture and
// interval boundaries) and the run thread (run steps) in turn.
class UploadRig
{
public:
    UploadRig() { connect(); }

    void connect()
    {
        fake = new FakeConnection();
        A::attachConnection (*c, fake);
    }
    void disconnect()
    {
        collect();
        c->Disconnect();
        fake = nullptr;
    }

    void addChannel (int index, bool stereo, int bitrate = 64, int flags = 0)
    {
        c->SetLocalChannelInfo (index, "Ch", true, stereo ? NJClient::kSourceStereo : 0, true, bitrate, true, true,
                                false, 0, true, flags);
        A::audioBlock (*c, kRate);
    }
    void setBroadcast (int index, bool on)
    {
        c->SetLocalChannelInfo (index, nullptr, false, 0, false, 0, true, on);
        A::audioBlock (*c, kRate);
    }

    // Host blocks of 'block' frames for the given channels, 'frames' in all: a tone of
    // kLeftHz on the left input and kRightHz on the right one, with a little noise so that
    // the encoder has something to write.
    void play (std::initializer_list<int> channels, int frames, int block = 64)
    {
        std::vector<float> left ((size_t) block), right ((size_t) block);
        while (frames > 0)
        {
            const int n = std::min (block, frames);
            testsupport::fillSine (left.data(), (size_t) n, kLeftHz, kRate, 0.5, (size_t) position);
            testsupport::fillSine (right.data(), (size_t) n, kRightHz, kRate, 0.5, (size_t) position);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] += noise();
                right[(size_t) i] += noise();
            }
            for (int ch : channels)
                A::capture (*c, ch, left.data(), right.data(), n, kRate);
            position += n;
            frames -= n;
            run();
        }
    }
    void boundary()
    {
        A::localBoundary (*c);
        run();
    }

    void run()
    {
        for (int i = 0; i < 1000 && c->Run() == 0; ++i)
        {
        }
        collect();
    }
    void collect()
    {
        if (fake == nullptr)
            return;
        for (auto& f : fake->takeFrames())
            sent.push_back ({ f.kind, f.payload });
    }
    UploadLog log() const { return parseUploads (sent); }

    std::unique_ptr<NJClient> c = A::make();
    FakeConnection* fake = nullptr; // owned by the engine's connection
    std::vector<WireMessage> sent;
    int64_t position = 0;

private:
    float noise()
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return 0.1f * ((float) (m_seed >> 8) / (float) (1u << 24) - 0.5f);
    }
    uint32_t m_seed = 1;
};

// Power of f relative to the signal's whole power: about 1 for a pure tone of f.
double toneShare (const std::vector<float>& x, double f)
{
    if (x.empty())
        return 0.0;
    const double r = testsupport::rms (x.data(), x.size());
    return testsupport::goertzelPower (x.data(), x.size(), f, kRate) / (r * r / 2.0);
}

// The write sizes an interval may have: the first at least 'first' bytes (unless it is the
// only one), the others but the last at least 'next', none above 9216.
void expectWriteSizes (const UploadedInterval& interval, int first, int next)
{
    const auto& sizes = interval.writeSizes;
    ASSERT_FALSE (sizes.empty());
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
    {
        EXPECT_GE (sizes[i], i == 0 ? first : next) << "write " << i;
        EXPECT_LE (sizes[i], 9216) << "write " << i;
    }
}
} // namespace

// ---------------------------------------------------------------------------------------
// Audio side

// Host blocks below 256 frames are gathered into slots of 256; larger ones go out as they
// are, up to the 2048 frames a slot holds. The samples arrive unchanged and in order.
TEST (NJClientCapture, SmallBlocksAreGatheredLargeOnesPushedAtOnce)
{
    struct Case
    {
        const char* name;
        std::vector<int> blocks;
        bool stereo;
        std::vector<int> slots;
        int pending;
        uint64_t drops;
    };
    const Case cases[] = {
        { "64-frame blocks", { 64, 64, 64, 64, 64, 64, 64, 64 }, false, { 256, 256 }, 0, 0 },
        { "stereo 64-frame blocks", { 64, 64, 64, 64, 64 }, true, { 256 }, 64, 0 },
        { "100-frame blocks", { 100, 100, 100, 100, 100 }, false, { 200, 200 }, 100, 0 },
        { "512-frame blocks", { 512, 512 }, false, { 512, 512 }, 0, 0 },
        { "small then large", { 64, 64, 64, 512 }, false, { 192, 512 }, 0, 0 },
        { "largest block", { 2048 }, true, { 2048 }, 0, 0 },
        { "too large", { 2049 }, false, {}, 0, 1 },
    };
    for (const Case& k : cases)
    {
        auto c = A::make();
        c->SetLocalChannelInfo (0, "Ch1", true, k.stereo ? NJClient::kSourceStereo : 0, false, 0, true, true);
        A::audioBlock (*c);
        A::localBoundary (*c); // normal channels start capturing at a boundary
        ASSERT_TRUE (A::takeRing (*c, 0).empty()) << k.name;

        std::vector<float> inLeft, inRight;
        for (int frames : k.blocks)
        {
            std::vector<float> l ((size_t) frames), r ((size_t) frames);
            for (int i = 0; i < frames; ++i)
            {
                l[(size_t) i] = (float) (inLeft.size() + (size_t) i) * 1e-4f;
                r[(size_t) i] = -l[(size_t) i];
            }
            A::capture (*c, 0, l.data(), r.data(), frames);
            inLeft.insert (inLeft.end(), l.begin(), l.end());
            inRight.insert (inRight.end(), r.begin(), r.end());
        }

        const auto slots = A::takeRing (*c, 0);
        std::vector<int> sizes;
        std::vector<float> outLeft, outRight;
        for (const auto& s : slots)
        {
            sizes.push_back (s.frames);
            EXPECT_EQ (s.channels, k.stereo ? 2 : 1) << k.name;
            EXPECT_EQ (s.attrChannels, s.channels) << k.name;
            outLeft.insert (outLeft.end(), s.first.begin(), s.first.end());
            outRight.insert (outRight.end(), s.second.begin(), s.second.end());
        }
        EXPECT_EQ (sizes, k.slots) << k.name;
        EXPECT_EQ (A::pendingFrames (*c, 0), k.pending) << k.name;
        EXPECT_EQ (c->BlockDropCount(), k.drops) << k.name;
        if (k.drops == 0)
        {
            inLeft.resize (inLeft.size() - (size_t) k.pending);
            inRight.resize (inRight.size() - (size_t) k.pending);
            EXPECT_EQ (outLeft, inLeft) << k.name;
            EXPECT_EQ (outRight, k.stereo ? inRight : std::vector<float>()) << k.name;
        }
    }
}

// A change of the channel count flushes what was gathered under the old one; a stereo source
// whose right input is missing sends its left input twice.
TEST (NJClientCapture, ChannelCountChangeFlushesAndMissingRightRepeatsLeft)
{
    auto c = A::make();
    c->SetLocalChannelInfo (0, "Ch1", true, 0, false, 0, true, true);
    A::audioBlock (*c);
    A::localBoundary (*c);
    std::vector<float> l (256, 0.25f);
    A::capture (*c, 0, l.data(), nullptr, 64);
    c->SetLocalChannelInfo (0, nullptr, true, NJClient::kSourceStereo, false, 0, false, false);
    A::audioBlock (*c);
    A::capture (*c, 0, l.data(), nullptr, 64);
    A::capture (*c, 0, l.data(), nullptr, 192);
    const auto slots = A::takeRing (*c, 0);
    ASSERT_EQ (slots.size(), 2u);
    EXPECT_EQ (slots[0].frames, 64);
    EXPECT_EQ (slots[0].channels, 1);
    EXPECT_EQ (slots[1].frames, 256);
    EXPECT_EQ (slots[1].channels, 2);
    EXPECT_EQ (slots[1].second, slots[1].first);
}

// A normal channel's audio runs from one interval boundary to the next; one that stops
// broadcasting sends a single silent interval; channels beyond the server's maximum and
// voice or session channels are left alone by the boundary.
TEST (NJClientCapture, NormalChannelsFollowTheIntervalBoundaries)
{
    auto c = A::make();
    c->SetLocalChannelInfo (0, "Ch1", false, 0, false, 0, true, true);
    c->SetLocalChannelInfo (5, "Ch6", false, 0, false, 0, true, true);
    A::setMaxLocalChannels (*c, 4);
    A::audioBlock (*c);
    std::vector<float> x (300, 0.1f);
    auto shape = [&] (int i) {
        std::string s;
        for (const auto& slot : A::takeRing (*c, i))
            s += slot.frames > 0 ? std::to_string (slot.frames) + " " : slot.isEnd() ? "end " : slot.isSilence() ? "silence " : "? ";
        return s;
    };

    A::capture (*c, 0, x.data(), nullptr, 300);
    EXPECT_EQ (shape (0), "") << "nothing before the first boundary";
    A::localBoundary (*c);
    EXPECT_EQ (shape (0), "") << "nothing to close at the first boundary";
    A::capture (*c, 0, x.data(), nullptr, 64);
    A::capture (*c, 0, x.data(), nullptr, 64);
    A::localBoundary (*c);
    EXPECT_EQ (shape (0), "128 end ") << "the pending part goes out before the end";
    A::capture (*c, 0, x.data(), nullptr, 300);
    c->SetLocalChannelInfo (0, nullptr, false, 0, false, 0, true, false);
    A::audioBlock (*c);
    A::capture (*c, 0, x.data(), nullptr, 300);
    EXPECT_EQ (shape (0), "300 300 ") << "broadcast off takes effect at the boundary";
    A::localBoundary (*c);
    EXPECT_EQ (shape (0), "end silence ");
    A::capture (*c, 0, x.data(), nullptr, 300);
    A::localBoundary (*c);
    EXPECT_EQ (shape (0), "") << "one silent interval only";

    for (int i = 0; i < 3; ++i)
        A::localBoundary (*c);
    EXPECT_EQ (shape (5), "") << "index 5 while the server takes 4";
    EXPECT_EQ (c->BlockDropCount(), 0u);
}

// Voice channels start and stop with the broadcast switch and are cut every 2 seconds;
// session channels follow the transport and mark every piece with a start entry. Neither
// is touched by interval boundaries.
TEST (NJClientCapture, VoiceAndSessionChannelsCutThemselves)
{
    constexpr int rate = 1000; // 2 seconds = 2000 frames
    std::vector<float> x (512, 0.1f);
    auto shape = [] (NJClient& c) {
        std::string s;
        for (const auto& slot : A::takeRing (c, 0))
        {
            if (slot.frames > 0)
                s += std::to_string (slot.frames) + " ";
            else if (slot.isEnd())
                s += "end ";
            else
                s += "start@" + std::to_string ((int) slot.time) + " ";
        }
        return s;
    };
    {
        auto c = A::make();
        c->SetLocalChannelInfo (0, "v", false, 0, false, 0, true, true, false, 0, true, NJClient::kFlagVoice);
        A::audioBlock (*c);
        for (int i = 0; i < 5; ++i)
        {
            A::capture (*c, 0, x.data(), nullptr, 512, rate);
            A::localBoundary (*c);
        }
        EXPECT_EQ (shape (*c), "512 512 512 512 end 512 ") << "cut after 2000 frames";
        c->SetLocalChannelInfo (0, nullptr, false, 0, false, 0, true, false);
        A::audioBlock (*c);
        A::capture (*c, 0, x.data(), nullptr, 512, rate);
        A::capture (*c, 0, x.data(), nullptr, 512, rate);
        EXPECT_EQ (shape (*c), "end ") << "broadcast off ends the piece at once";
    }
    {
        auto c = A::make();
        c->SetLocalChannelInfo (0, "s", false, 0, false, 0, true, true, false, 0, true, NJClient::kFlagSession);
        A::audioBlock (*c);
        A::capture (*c, 0, x.data(), nullptr, 512, rate, false, false, 10.0);
        EXPECT_EQ (shape (*c), "") << "transport stopped";
        A::capture (*c, 0, x.data(), nullptr, 512, rate, true, false, 10.0);
        A::capture (*c, 0, x.data(), nullptr, 512, rate, true, false, 10.5);
        A::localBoundary (*c);
        A::capture (*c, 0, x.data(), nullptr, 512, rate, true, true, 30.0);
        EXPECT_EQ (shape (*c), "start@10 512 512 end start@30 512 ") << "a seek starts a new piece";
        for (int i = 0; i < 4; ++i)
            A::capture (*c, 0, x.data(), nullptr, 512, rate, true, false, 31.0);
        EXPECT_EQ (shape (*c), "512 512 512 end start@31 512 ") << "cut after 2000 frames";
        A::capture (*c, 0, x.data(), nullptr, 512, rate, false, false, 33.0);
        EXPECT_EQ (shape (*c), "end ") << "the transport stops";
    }
}

// The capture runs on the audio thread: whatever it is given, it never touches the heap.
TEST (NJClientCapture, CaptureAndBoundariesAllocateNothing)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "no allocation hook under sanitizers";
    auto c = A::make();
    c->SetLocalChannelInfo (0, "n", true, NJClient::kSourceStereo, false, 0, true, true);
    c->SetLocalChannelInfo (1, "v", false, 0, false, 0, true, true, false, 0, true, NJClient::kFlagVoice);
    c->SetLocalChannelInfo (2, "s", false, 0, false, 0, true, true, false, 0, true, NJClient::kFlagSession);
    A::audioBlock (*c);
    std::vector<float> l (4096, 0.3f), r (4096, -0.3f);
    const int sizes[] = { 64, 32, 100, 256, 512, 1024, 2048, 3000 };

    long long allocations = 0, lockCalls = 0;
    std::string lockSites;
    {
        AllocationCounter counter;
        testsupport::LockCounter locks;
        // Far more than the rings hold: full rings are part of the path.
        for (int round = 0; round < 200; ++round)
        {
            for (int frames : sizes)
                for (int ch = 0; ch < 3; ++ch)
                    A::capture (*c, ch, l.data(), r.data(), frames, 1000, (round % 7) != 0, (round % 11) == 0,
                                (double) round);
            if (round % 5 == 0)
                A::localBoundary (*c);
        }
        allocations = counter.allocations();
        lockCalls = locks.calls();
        lockSites = locks.describe();
    }
    EXPECT_EQ (allocations, 0);
    if (testsupport::LockCounter::available())
        EXPECT_EQ (lockCalls, 0) << lockSites;
    EXPECT_GT (c->BlockDropCount(), 0u) << "the rings did fill";
}

// ---------------------------------------------------------------------------------------
// Run side

// A channel broadcasting through two boundaries: a begin that goes out with the first write,
// writes, a last write; the next interval gets a new GUID. When it stops, the next boundary
// sends a begin with a zero GUID and codec 0, and nothing follows.
TEST (NJClientUpload, IntervalsFromBoundaryToBoundaryThenSilence)
{
    UploadRig rig;
    rig.addChannel (0, false);
    rig.boundary();
    rig.play ({ 0 }, 2 * kRate);
    EXPECT_EQ (rig.log().shape, "B0 W0+") << "begin and writes while the interval runs";
    rig.boundary();
    rig.play ({ 0 }, kRate);
    rig.setBroadcast (0, false);
    rig.play ({ 0 }, kRate);
    rig.boundary();
    rig.play ({ 0 }, kRate / 2);
    rig.boundary();

    const UploadLog log = rig.log();
    EXPECT_TRUE (log.faults.empty()) << log.faults.front();
    EXPECT_EQ (log.shape, "B0 W0+ L0 B1 W1+ L1 S0");
    ASSERT_EQ (log.intervals.size(), 2u);
    EXPECT_NE (log.intervals[0].guid, log.intervals[1].guid);
    const int expectedFrames[] = { 2 * kRate, 2 * kRate };
    for (size_t i = 0; i < 2; ++i)
    {
        const UploadedInterval& in = log.intervals[i];
        EXPECT_EQ (fourcc (in.codec), "OGGv");
        EXPECT_EQ (in.channel, 0);
        EXPECT_TRUE (in.closed);
        expectWriteSizes (in, 8192, 2048);
        int channels = 0, rate = 0;
        const auto pcm = decodeInterval (in, &channels, &rate);
        EXPECT_EQ (channels, 1);
        EXPECT_EQ (rate, kRate);
        EXPECT_NEAR ((double) pcm.size(), (double) expectedFrames[i], 64.0) << "interval " << i;
        EXPECT_GT (toneShare (pcm, kLeftHz), 0.8) << "interval " << i;
    }
    EXPECT_EQ (log.silentChannels, std::vector<int> { 0 });
    EXPECT_EQ (rig.c->BlockDropCount(), 0u);
}

// Voice channels send small writes early: 2048 bytes before the first, 64 after.
TEST (NJClientUpload, VoiceChannelsSendPiecesOfTwoSecondsEarly)
{
    UploadRig rig;
    rig.addChannel (0, true, 64, NJClient::kFlagVoice);
    rig.play ({ 0 }, 5 * kRate, 512);
    const UploadLog log = rig.log();
    EXPECT_TRUE (log.faults.empty()) << log.faults.front();
    ASSERT_EQ (log.intervals.size(), 3u);
    EXPECT_TRUE (log.intervals[0].closed);
    EXPECT_TRUE (log.intervals[1].closed);
    EXPECT_FALSE (log.intervals[2].closed);
    for (size_t i = 0; i < 2; ++i)
    {
        expectWriteSizes (log.intervals[i], 2048, 64);
        int channels = 0;
        const auto pcm = decodeInterval (log.intervals[i], &channels);
        EXPECT_EQ (channels, 2);
        EXPECT_NEAR ((double) pcm.size() / 2, 2.0 * kRate, 512.0) << "piece " << i;
        EXPECT_GT (toneShare (channelOf (pcm, 2, 1), kRightHz), 0.8);
    }
}

// A codec chosen while an interval runs takes effect at the next one, whose first block
// announces it in the chat; the first encoder of a session announces nothing.
TEST (NJClientUpload, CodecSwitchTakesEffectAtTheNextInterval)
{
    UploadRig rig;
    rig.addChannel (0, true);
    rig.boundary();
    rig.play ({ 0 }, kRate);
    rig.c->SetEncoderFormat (NJClient::kCodecFlac);
    rig.play ({ 0 }, kRate);
    rig.boundary();
    rig.play ({ 0 }, kRate / 2);
    rig.c->SetEncoderFormat (NJClient::kCodecVorbis);
    rig.boundary();
    rig.play ({ 0 }, 4096);
    rig.boundary();

    const UploadLog log = rig.log();
    EXPECT_TRUE (log.faults.empty()) << log.faults.front();
    EXPECT_EQ (log.shape, "B0 W0+ L0 C B1 W1+ L1 C B2 L2");
    ASSERT_EQ (log.intervals.size(), 3u);
    EXPECT_EQ (fourcc (log.intervals[0].codec), "OGGv");
    EXPECT_EQ (fourcc (log.intervals[1].codec), "FLAC");
    EXPECT_EQ (fourcc (log.intervals[2].codec), "OGGv");
    ASSERT_EQ (log.chats.size(), 2u);
    EXPECT_EQ (log.chats[0], (std::vector<std::string> { "MSG", "/me switched to FLAC lossless", "", "", "" }));
    EXPECT_EQ (log.chats[1], (std::vector<std::string> { "MSG", "/me switched to Vorbis compressed", "", "", "" }));

    const int frames[] = { 2 * kRate, kRate / 2, 4096 };
    for (size_t i = 0; i < 3; ++i)
    {
        int channels = 0;
        const auto pcm = decodeInterval (log.intervals[i], &channels);
        ASSERT_EQ (channels, 2) << "interval " << i;
        const auto left = channelOf (pcm, 2, 0);
        if (i == 1)
            EXPECT_EQ (left.size(), (size_t) frames[i]) << "FLAC keeps every frame";
        else
            EXPECT_NEAR ((double) left.size(), (double) frames[i], 64.0) << "interval " << i;
        EXPECT_GT (toneShare (left, kLeftHz), 0.8) << "interval " << i;
        EXPECT_GT (toneShare (channelOf (pcm, 2, 1), kRightHz), 0.8) << "interval " << i;
    }
}

// What the encoder is made with, and whether it survives the end of its interval.
TEST (NJClientUpload, EncoderBitrateAndRenewal)
{
    enum Change { None, Bitrate, Source, Codec };
    struct Case
    {
        const char* name;
        bool stereo;
        unsigned int codec;
        Change change;
        int madeWithValue;
        int madeWithChannels;
        bool kept;
    };
    const Case cases[] = {
        { "mono Vorbis", false, NJClient::kCodecVorbis, None, 64, 1, true },
        { "stereo Vorbis gets a third more", true, NJClient::kCodecVorbis, None, 85, 2, false },
        { "mono FLAC", false, NJClient::kCodecFlac, None, 64, 1, true },
        { "stereo FLAC", true, NJClient::kCodecFlac, None, 64, 2, true },
        { "bitrate changed", false, NJClient::kCodecVorbis, Bitrate, 64, 1, false },
        { "source became stereo", false, NJClient::kCodecVorbis, Source, 64, 1, false },
        { "codec changed", false, NJClient::kCodecVorbis, Codec, 64, 1, false },
    };
    for (const Case& k : cases)
    {
        UploadRig rig;
        rig.c->SetEncoderFormat (k.codec);
        rig.addChannel (0, k.stereo);
        rig.boundary();
        rig.play ({ 0 }, 4096);
        ASSERT_TRUE (A::hasEncoder (*rig.c, 0)) << k.name;
        EXPECT_EQ (A::encoderMadeWith (*rig.c, 0), std::make_pair (k.madeWithValue, k.madeWithChannels)) << k.name;
        if (k.change == Bitrate)
            rig.c->SetLocalChannelInfo (0, nullptr, false, 0, true, 96, false, false);
        else if (k.change == Source)
            rig.c->SetLocalChannelInfo (0, nullptr, true, NJClient::kSourceStereo, false, 0, false, false);
        else if (k.change == Codec)
            rig.c->SetEncoderFormat (NJClient::kCodecFlac);
        A::audioBlock (*rig.c, kRate);
        rig.boundary();
        EXPECT_EQ (A::hasEncoder (*rig.c, 0), k.kept) << k.name;

        // Kept or renewed, the next interval is a whole stream of its own.
        rig.play ({ 0 }, 4096);
        rig.boundary();
        const UploadLog log = rig.log();
        ASSERT_EQ (log.intervals.size(), 2u) << k.name;
        EXPECT_TRUE (log.intervals[1].closed) << k.name;
        EXPECT_NEAR ((double) decodeInterval (log.intervals[1]).size() / (k.stereo || k.change == Source ? 2 : 1),
                     4096.0, 64.0)
            << k.name;
    }
}

// Only the channels the server takes are sent: index 5 while it takes 4 sends nothing.
TEST (NJClientUpload, ChannelBeyondTheServersMaximumSendsNothing)
{
    UploadRig rig;
    A::setMaxLocalChannels (*rig.c, 4);
    rig.addChannel (0, false);
    rig.addChannel (5, false);
    rig.boundary();
    rig.play ({ 0, 5 }, kRate / 4);
    rig.boundary();
    rig.setBroadcast (5, false);
    rig.boundary();
    const UploadLog log = rig.log();
    ASSERT_EQ (log.intervals.size(), 1u);
    EXPECT_EQ (log.intervals[0].channel, 0);
    EXPECT_TRUE (log.silentChannels.empty());
}

// The channel list: with no channel one empty place; gaps are empty places.
TEST (NJClientUpload, ChannelAnnouncementMarksEmptyPlaces)
{
    UploadRig rig;
    rig.c->AnnounceLocalChannels();
    rig.c->SetLocalChannelInfo (0, "a", false, 0, false, 0, false, false);
    rig.c->SetLocalChannelInfo (2, "b", false, 0, false, 0, false, false, false, 0, true, NJClient::kFlagVoice);
    rig.c->AnnounceLocalChannels();
    rig.run();
    std::vector<Bytes> infos;
    for (const auto& m : rig.sent)
        if (m.kind == 0x82)
            infos.push_back (m.payload);
    ASSERT_EQ (infos.size(), 2u);
    EXPECT_EQ (infos[0], (Bytes { 4, 0, 0, 0, 0, 0, 0x80 }));
    EXPECT_EQ (infos[1], (Bytes { 4, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 'b', 0, 0, 0, 0, 2 }));
}

// A session that ends in the middle of an interval leaves nothing of it for the next one:
// neither what the rings still held nor what the audio side had gathered. And an interval
// boundary with nothing captured since the last one has nothing to close.
TEST (NJClientUpload, NothingOfAnEndedSessionOrAnEmptyIntervalIsSent)
{
    UploadRig rig;
    rig.addChannel (0, false);
    rig.boundary();
    rig.play ({ 0 }, 2 * kRate);
    std::vector<float> stale (512, 0.9f);
    A::capture (*rig.c, 0, stale.data(), nullptr, 512); // into the ring
    A::capture (*rig.c, 0, stale.data(), nullptr, 100); // pending on the audio side
    rig.disconnect();
    const size_t before = rig.sent.size();
    EXPECT_EQ (parseUploads (rig.sent).shape, "B0 W0+");

    A::audioBlock (*rig.c, kRate); // the audio side learns that the session ended
    rig.connect();
    rig.boundary();
    rig.play ({ 0 }, 2 * kRate);
    rig.boundary();
    rig.boundary(); // nothing captured in between
    const std::vector<WireMessage> next (rig.sent.begin() + (long) before, rig.sent.end());
    const UploadLog log = parseUploads (next);
    EXPECT_TRUE (log.faults.empty()) << log.faults.front();
    EXPECT_EQ (log.shape, "B0 W0+ L0");
    ASSERT_EQ (log.intervals.size(), 1u);
    EXPECT_NE (log.intervals[0].guid, parseUploads (rig.sent).intervals[0].guid);
    EXPECT_NEAR ((double) decodeInterval (log.intervals[0]).size(), 2.0 * kRate, 64.0)
        << "no stale frames before the new interval";
}

// The real hand-over: capture on an audio thread, the run step on another. FLAC keeps every
// sample, so each interval must hold exactly the audio between its two boundaries: a ramp
// on the input tells every frame's position.
TEST (NJClientUploadThreads, IntervalsHoldExactlyTheirAudio)
{
    constexpr int intervalFrames = 12288;
    constexpr int intervals = 6;
    constexpr int block = 64;
    constexpr int period = 4096;
    UploadRig rig;
    rig.c->SetEncoderFormat (NJClient::kCodecFlac);
    rig.addChannel (0, true);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        std::vector<float> l (block), r (block);
        int64_t pos = 0;
        for (int k = 0; k <= intervals; ++k)
        {
            A::localBoundary (*rig.c);
            if (k == intervals)
                break;
            for (int f = 0; f < intervalFrames; f += block, pos += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    l[(size_t) i] = (float) (0.8 * ((double) ((pos + i) % period) / period - 0.5));
                    r[(size_t) i] = (float) (0.5 * std::sin (2 * M_PI * kRightHz * (double) (pos + i) / kRate));
                }
                // The run thread drains the ring; only a test waits for it.
                while (A::ringSize (*rig.c, 0) > 8)
                    std::this_thread::yield();
                A::capture (*rig.c, 0, l.data(), r.data(), block, kRate);
            }
        }
        done = true;
    });
    while (! done)
        rig.run();
    audio.join();
    rig.run();

    const UploadLog log = rig.log();
    EXPECT_TRUE (log.faults.empty()) << log.faults.front();
    ASSERT_EQ (log.intervals.size(), (size_t) intervals);
    EXPECT_EQ (rig.c->BlockDropCount(), 0u);
    for (int k = 0; k < intervals; ++k)
    {
        int channels = 0;
        const auto pcm = decodeInterval (log.intervals[(size_t) k], &channels);
        ASSERT_EQ (channels, 2);
        const auto left = channelOf (pcm, 2, 0);
        ASSERT_EQ (left.size(), (size_t) intervalFrames) << "interval " << k;
        int wrong = 0;
        for (int i = 0; i < intervalFrames; ++i)
        {
            const int64_t pos = (int64_t) k * intervalFrames + i;
            const double expected = 0.8 * ((double) (pos % period) / period - 0.5);
            if (std::fabs (left[(size_t) i] - expected) > 1e-4)
                ++wrong;
        }
        EXPECT_EQ (wrong, 0) << "interval " << k;
        EXPECT_GT (toneShare (channelOf (pcm, 2, 1), kRightHz), 0.9) << "interval " << k;
    }
}
