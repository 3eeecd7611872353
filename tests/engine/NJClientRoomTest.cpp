// A whole session against the NINJAM test server: three bots send one interval each per
// interval (a Vorbis user, a FLAC user and a Vorbis voice-mode user), the engine's run step
// runs on its own thread as the processor runs it, and the test thread is the audio thread.
// Each bot interval arrives in the middle of the engine's interval and must be heard from
// the start of the next one.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "CodecTestHelpers.h"
#include "EngineTurn.h"
#include "LockCounter.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"
#include "ToneAnalysis.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using A = NJClientTestAccess;
using testsupport::AllocationCounter;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
constexpr int kRate = 48000;
constexpr int kInterval = 48000; // 240 BPM, 4 BPI
constexpr int kIntervals = 6;
constexpr int kOutputs = 34;
constexpr int kBlock = 512;

double toneA (int k) { return 400.0 + 120.0 * k; } // Vorbis, outputs 0 and 1
double toneB (int k) { return 600.0 + 90.0 * k; }  // FLAC, outputs 2 and 3
double toneC (int k) { return 300.0 + 50.0 * k; }  // voice, outputs 4 and 5
constexpr double kAmpLeft = 0.4;
constexpr double kAmpRight = 0.2;

codectest::Planar stereoTone (double frequency)
{
    codectest::Planar p;
    p.frames = kInterval;
    p.channels = 2;
    p.samples.resize (2 * (size_t) kInterval);
    testsupport::fillSine (p.samples.data(), kInterval, frequency, kRate, kAmpLeft);
    testsupport::fillSine (p.samples.data() + kInterval, kInterval, frequency, kRate, kAmpRight);
    return p;
}

codectest::Planar monoTone (double frequency)
{
    codectest::Planar p;
    p.frames = kInterval;
    p.channels = 1;
    p.samples.resize ((size_t) kInterval);
    testsupport::fillSine (p.samples.data(), kInterval, frequency, kRate, kAmpLeft);
    return p;
}

class NJClientRoomThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.bpm = 240;
        o.bpi = 4;
        server = std::make_unique<NinjamTestServer> (o);
        ASSERT_TRUE (server->start()) << server->error();
        char pattern[] = "/tmp/trosil-room-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        directory = pattern;
        client->m_metro_output = 32;
        client->Connect (("127.0.0.1:" + std::to_string (server->port())).c_str(), "anonymous:me", "");
        runner = std::thread ([this] {
            while (! stopRunner)
            {
                {
                    std::lock_guard<std::mutex> lock (clientLock);
                    testsupport::runEngineTurn (*client);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
        for (auto& o : outputs)
            o.reserve ((size_t) (kIntervals + 1) * kInterval + 4096);
        for (int i = 0; i < kOutputs; ++i)
        {
            blockStorage[(size_t) i].assign (kBlock, 0.0f);
            blockPointers[i] = blockStorage[(size_t) i].data();
        }
    }

    void TearDown() override
    {
        stopRunner = true;
        if (runner.joinable())
            runner.join();
        client.reset();
        if (! directory.empty())
        {
            std::remove ((directory + "/interval").c_str());
            ::rmdir (directory.c_str());
        }
    }

    // Polls under the client lock; the audio side takes updates in blocks of no frames, so
    // the clock does not move while the test waits.
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            client->RenderBlock (nullptr, 0, blockPointers, kOutputs, 0, kRate);
            {
                std::lock_guard<std::mutex> lock (clientLock);
                if (done())
                    return true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    int userIndex (const char* name)
    {
        std::vector<NJClient::RemoteUserInfo> users;
        client->GetRemoteUsers (users);
        for (size_t i = 0; i < users.size(); ++i)
            if (std::string (users[i].name) == name)
                return (int) i;
        return -1;
    }

    NJClient::PeerChannelMirrorInfo mirrorOf (const char* name)
    {
        NJClient::PeerChannelMirrorInfo info;
        const int slot = A::slotOf (*client, name);
        if (slot >= 0)
            client->GetPeerChannelMirror (slot, 0, &info);
        return info;
    }

    // Until 'frame' (counted from the first block), recording every output.
    void renderUntil (int frame)
    {
        while (rendered < frame)
        {
            const int n = std::min (kBlock, frame - rendered);
            long long allocations = 0, lockCalls = 0;
            {
                AllocationCounter counter;
                testsupport::LockCounter locks;
                client->RenderBlock (nullptr, 0, blockPointers, kOutputs, n, kRate);
                allocations = counter.allocations();
                lockCalls = locks.calls();
                if (lockCalls > 0 && lockSites.empty())
                    lockSites = locks.describe();
            }
            (rendered < kInterval ? allocationsFirstInterval : allocationsLater) += allocations;
            this->lockCalls += lockCalls;
            for (int o = 0; o < kOutputs; ++o)
                outputs[(size_t) o].insert (outputs[(size_t) o].end(), blockPointers[o], blockPointers[o] + n);
            rendered += n;
        }
    }

    // Through a file: a FLAC interval is too long for one control line.
    void sendInterval (const char* bot, const codectest::Bytes& data, const char* codec)
    {
        const std::string path = directory + "/interval";
        FILE* f = std::fopen (path.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fwrite (data.data(), 1, data.size(), f), data.size());
        std::fclose (f);
        testsupport::TestJson reply;
        ASSERT_TRUE (server->commandOk ("bot_interval",
                                        testsupport::TestJson::object ({ { "name", bot }, { "channel", 0 }, { "codec", codec },
                                                                         { "data_file", path }, { "chunk", 9216 } }),
                                        &reply))
            << server->error();
        ASSERT_EQ (reply["recipients"].size(), 1) << "the engine subscribed to " << bot;
    }

    void sendIntervals (int k)
    {
        sendInterval ("vorb", codectest::encodeVorbis (stereoTone (toneA (k)), kRate, 256), "OGGv");
        sendInterval ("flac", codectest::encodeFlac (stereoTone (toneB (k)), kRate), "FLAC");
        sendInterval ("voice", codectest::encodeVorbis (monoTone (toneC (k)), kRate, 96), "OGGv");
    }

    // The whole session: bot interval k is sent in the middle of the engine's interval k - 1
    // (engine intervals count from 1 at the first block) and belongs in interval k.
    void runSession()
    {
        ASSERT_TRUE (waitFor ([&] { return client->ConnectionStatus() == ClientStatus::Ok && client->HasConfig(); }));
        ASSERT_TRUE (server->botJoin ("vorb", { { "a", 0, 0 } }));
        ASSERT_TRUE (server->botJoin ("flac", { { "b", 0, 0 } }));
        ASSERT_TRUE (server->botJoin ("voice", { { "c", NJClient::kFlagVoice, 0 } }));
        ASSERT_TRUE (waitFor ([&] {
            return mirrorOf ("vorb").present && mirrorOf ("flac").present && mirrorOf ("voice").present
                && mirrorOf ("voice").flags == NJClient::kFlagVoice;
        }));
        ASSERT_TRUE (server->waitForMessages ("#1", 0x81, 3)) << "subscribed to the three";
        {
            std::lock_guard<std::mutex> lock (clientLock);
            client->SetRemoteChannelState (userIndex ("flac"), 0, false, false, false, 0, false, 0, false, false, false,
                                           false, true, 2);
            client->SetRemoteChannelState (userIndex ("voice"), 0, false, false, false, 0, false, 0, false, false, false,
                                           false, true, 4);
        }
        ASSERT_TRUE (waitFor ([&] { return mirrorOf ("flac").output == 2 && mirrorOf ("voice").output == 4; }));

        renderUntil (kBlock); // the clock starts
        ASSERT_EQ (client->GetIntervalCount(), 1);
        sendIntervals (1);
        // At the start of the session the first intervals are heard at once.
        ASSERT_TRUE (waitFor ([&] {
            return mirrorOf ("vorb").hasCurrent && mirrorOf ("flac").hasCurrent && mirrorOf ("voice").hasCurrent;
        }));
        for (int k = 2; k <= kIntervals; ++k)
        {
            renderUntil ((k - 2) * kInterval + kInterval / 2);
            sendIntervals (k);
            ASSERT_TRUE (waitFor ([&] {
                return mirrorOf ("vorb").hasNext && mirrorOf ("flac").hasNext && mirrorOf ("voice").hasNext;
            })) << "interval " << k;
        }
        renderUntil (kIntervals * kInterval);
        ASSERT_EQ (client->GetIntervalCount(), kIntervals);
        EXPECT_EQ (decodeBufferDropCount(), dropsBefore);
        EXPECT_EQ (client->RemoteUpdateDropCount(), 0u);
    }

    const float* at (int output, int frame) const { return outputs[(size_t) output].data() + frame; }

    std::unique_ptr<NinjamTestServer> server;
    std::string directory;
    std::unique_ptr<NJClient> client = A::make();
    std::mutex clientLock;
    std::thread runner;
    std::atomic<bool> stopRunner { false };
    std::vector<float> blockStorage[kOutputs];
    float* blockPointers[kOutputs] {};
    std::vector<std::vector<float>> outputs = std::vector<std::vector<float>> (kOutputs);
    int rendered = 0;
    long long allocationsFirstInterval = 0;
    long long allocationsLater = 0;
    long long lockCalls = 0; // lock, wait and wake calls of the audio side
    std::string lockSites;
    uint64_t dropsBefore = decodeBufferDropCount();
};

double correlation (const float* a, const std::vector<float>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt (aa * bb) : 0.0;
}
} // namespace

// Each bot interval plays in the engine's next interval from its first sample: FLAC sample
// for sample, Vorbis by tone and phase, each on its outputs, with the low click on every
// boundary; the voice channel plays its pieces one after the other.
TEST_F (NJClientRoomThreads, EachIntervalPlaysInTheNextOne)
{
    runSession();
    if (HasFatalFailure())
        return;
    constexpr int kFade = 128;
    for (int k = 2; k <= kIntervals; ++k)
    {
        SCOPED_TRACE (k);
        const int start = (k - 1) * kInterval;
        const int length = kInterval - kFade - 1024;

        // FLAC: exact, so position and gains are checked to the sample. Interval 1 was cut
        // short by the boundary (it began late), so interval 2 fades in from its rest; later
        // ones end exactly at the boundary and leave nothing to fade.
        std::vector<float> left ((size_t) kInterval), right ((size_t) kInterval);
        testsupport::fillSine (left.data(), left.size(), toneB (k), kRate, kAmpLeft);
        testsupport::fillSine (right.data(), right.size(), toneB (k), kRate, kAmpRight);
        for (int j = k == 2 ? kFade : 0; j < kInterval; ++j)
        {
            ASSERT_NEAR (at (2, start)[j], left[(size_t) j], 1e-4) << j;
            ASSERT_NEAR (at (3, start)[j], right[(size_t) j], 1e-4) << j;
        }

        // Vorbis: the tone of interval k, in phase with an interval starting right here.
        std::vector<float> ideal ((size_t) length);
        testsupport::fillSine (ideal.data(), ideal.size(), toneA (k), kRate, 1.0, kFade);
        EXPECT_GT (correlation (at (0, start + kFade), ideal), 0.99);
        EXPECT_GT (correlation (at (1, start + kFade), ideal), 0.99);
        const double power = testsupport::goertzelPower (at (0, start + kFade), (size_t) length, toneA (k), kRate);
        EXPECT_NEAR (power, kAmpLeft * kAmpLeft / 4, 0.1 * kAmpLeft * kAmpLeft / 4);
        EXPECT_NEAR (testsupport::rms (at (1, start + kFade), (size_t) length), kAmpRight / std::sqrt (2.0), 0.01);
        for (double other : { toneA (k - 1), toneA (k + 1), toneB (k) })
            EXPECT_LT (testsupport::goertzelPower (at (0, start + kFade), (size_t) length, other, kRate), power / 1000);

        // Voice piece k plays between its arrival (half an interval before 'start') and the
        // end of interval k, after piece k - 1 and before piece k + 1, whatever the catch-up
        // skip took off its start.
        const int from = start - kInterval / 2;
        const size_t span = (size_t) (std::min (start + kInterval + kBlock, rendered) - from);
        const double voice = testsupport::goertzelPower (at (4, from), span, toneC (k), kRate);
        EXPECT_GT (voice, 0.1 * kAmpLeft * kAmpLeft / 4);
        EXPECT_LT (testsupport::goertzelPower (at (4, from), span, toneC (k) + 25, kRate), voice / 10);
        EXPECT_NEAR (testsupport::goertzelPower (at (5, from), span, toneC (k), kRate), voice, voice * 0.01);

        // The metronome on its own pair: the low, loud click opens every interval.
        const float* click = at (32, start);
        EXPECT_GT (testsupport::goertzelPower (click, 479, 955, kRate), 20 * testsupport::goertzelPower (click, 479, 1910, kRate));
    }
}

// The audio thread allocates nothing once the session runs: intervals of Vorbis, FLAC and
// voice-mode users arrive, are decoded, switched, crossfaded and retired.
TEST_F (NJClientRoomThreads, AudioThreadDoesNotAllocate)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "no allocation hook under sanitizers";
    runSession();
    if (HasFatalFailure())
        return;
    EXPECT_EQ (allocationsLater, 0) << "first interval: " << allocationsFirstInterval;
    EXPECT_EQ (allocationsFirstInterval, 0);
    if (testsupport::LockCounter::available())
        EXPECT_EQ (lockCalls, 0) << lockSites;
}
