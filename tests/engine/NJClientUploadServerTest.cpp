// Uploads end to end: an engine logged in to the NINJAM test server renders a known signal
// on an audio thread (which must not touch the heap) while the test runs the run step; the
// server records what arrived, and the test decodes it with the engine's own decoders and
// checks the tone and the edges of every interval.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "EngineTurn.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"
#include "ToneAnalysis.h"
#include "UploadTestHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using A = NJClientTestAccess;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using namespace uploadtest;

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBpm = 120;
constexpr int kBpi = 2;
constexpr int kIntervalFrames = kRate * kBpi * 60 / kBpm; // 48000
// Not a whole number of periods per interval, so that a shifted edge shows in the phase.
constexpr double kLeftHz = 441.3;
constexpr double kRightHz = 662.7;
constexpr int kRampPeriod = 4096;

double leftAt (int64_t i)
{
    return 0.5 * std::sin (2.0 * M_PI * kLeftHz * (double) i / kRate);
}
// The FLAC run sends a ramp on the right: every frame tells its position.
double rampAt (int64_t i)
{
    return 0.8 * ((double) (i % kRampPeriod) / kRampPeriod - 0.5);
}
double rightAt (int64_t i, bool ramp)
{
    return ramp ? rampAt (i) : 0.5 * std::sin (2.0 * M_PI * kRightHz * (double) i / kRate);
}

class UploadSession
{
public:
    explicit UploadSession (bool ramp) : m_ramp (ramp) {}
    ~UploadSession() { stopAudio(); }

    // The audio thread renders blocks of the test signal as the host would. Only the test
    // keeps it from running ahead of the run thread (which drains the block ring).
    void startAudio()
    {
        m_audio = std::thread ([this] {
            std::vector<float> in[2] = { std::vector<float> (kBlock), std::vector<float> (kBlock) };
            const float* inputs[2] = { in[0].data(), in[1].data() };
            std::vector<std::vector<float>> out (34, std::vector<float> (kBlock));
            float* outputs[34];
            for (int i = 0; i < 34; ++i)
                outputs[i] = out[(size_t) i].data();
            while (! m_stop)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    in[0][(size_t) i] = (float) leftAt (m_rendered + i);
                    in[1][(size_t) i] = (float) rightAt (m_rendered + i, m_ramp);
                }
                while (A::ringSize (*client, 0) > 8 && ! m_stop)
                    std::this_thread::yield();
                {
                    testsupport::AllocationCounter counter;
                    testsupport::LockCounter locks;
                    client->RenderBlock (inputs, 2, outputs, 34, kBlock, kRate);
                    m_allocations += counter.allocations() + counter.frees();
                    m_locks += locks.calls();
                }
                m_rendered += kBlock;
            }
        });
    }
    void stopAudio()
    {
        m_stop = true;
        if (m_audio.joinable())
            m_audio.join();
    }
    int64_t rendered() const { return m_rendered; }
    // Heap calls the audio thread made inside RenderBlock.
    long long audioHeapCalls() const { return m_allocations; }
    // Lock, wait and wake calls it made there.
    long long audioLockCalls() const { return m_locks; }

    void step()
    {
        std::lock_guard<std::mutex> lock (m_clientLock);
        testsupport::runEngineTurn (*client);
    }
    bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000)
    {
        return NinjamTestServer::pumpUntil (done, [this] { step(); }, timeoutMs);
    }

    std::unique_ptr<NJClient> client = A::make();

private:
    bool m_ramp;
    std::mutex m_clientLock;
    std::thread m_audio;
    std::atomic<bool> m_stop { false };
    std::atomic<int64_t> m_rendered { 0 };
    std::atomic<long long> m_allocations { 0 };
    std::atomic<long long> m_locks { 0 };
};
} // namespace

TEST (NJClientUploadEndToEnd, ServerReceivesWholeIntervalsOfTheTone)
{
    struct Case
    {
        const char* codec;
        unsigned int code;
    };
    const Case cases[] = { { "OGGv", NJClient::kCodecVorbis }, { "FLAC", NJClient::kCodecFlac } };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.codec);
        const bool lossless = k.code == NJClient::kCodecFlac;
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.bpm = kBpm;
        o.bpi = kBpi;
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();

        UploadSession session (lossless);
        NJClient& c = *session.client;
        c.SetEncoderFormat (k.code);
        c.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo, true, 64, true, true);
        c.Connect (("127.0.0.1:" + std::to_string (server.port())).c_str(), "anonymous", "");
        ASSERT_TRUE (session.pumpUntil ([&] { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); }));
        session.startAudio();

        // Four whole intervals after the first boundary.
        constexpr int wanted = 4;
        ASSERT_TRUE (session.pumpUntil ([&] { return c.GetIntervalCount() > wanted + 1; }));
        session.stopAudio();
        // Everything captured goes out; a chat line behind it tells when the server has it all.
        for (int i = 0; i < 20; ++i)
            session.step();
        ASSERT_EQ (c.SendChatMessage ("MSG", "done"), 0);
        auto done = server.beginWaitForMessages ("#1", 0xC0, 1, 10000);
        ASSERT_TRUE (NinjamTestServer::pumpUntil (done, [&] { session.step(); }));

        std::vector<WireMessage> messages;
        for (const auto& m : server.received ("#1"))
            messages.push_back ({ m.kind, m.payload });
        const UploadLog log = parseUploads (messages);
        EXPECT_TRUE (log.faults.empty()) << log.faults.front();
        EXPECT_TRUE (server.clientErrors ("#1").empty());
        EXPECT_EQ (c.BlockDropCount(), 0u);
        if (testsupport::AllocationCounter::available())
            EXPECT_EQ (session.audioHeapCalls(), 0) << "the audio thread touched the heap";
        if (testsupport::LockCounter::available())
            EXPECT_EQ (session.audioLockCalls(), 0) << "the audio thread took locks";
        std::vector<const UploadedInterval*> whole;
        for (const auto& in : log.intervals)
            if (in.closed)
                whole.push_back (&in);
        ASSERT_GE (whole.size(), (size_t) wanted);

        double previousPhase = 0.0;
        std::vector<float> previousRight;
        for (size_t n = 0; n < whole.size(); ++n)
        {
            SCOPED_TRACE ("interval " + std::to_string (n));
            EXPECT_EQ (fourcc (whole[n]->codec), k.codec);
            EXPECT_EQ (whole[n]->channel, 0);
            int channels = 0, rate = 0;
            const auto pcm = decodeInterval (*whole[n], &channels, &rate);
            ASSERT_EQ (channels, 2);
            EXPECT_EQ (rate, kRate);
            const auto left = channelOf (pcm, 2, 0);
            const auto right = channelOf (pcm, 2, 1);
            if (lossless)
                ASSERT_EQ (left.size(), (size_t) kIntervalFrames);
            else
                ASSERT_NEAR ((double) left.size(), (double) kIntervalFrames, 64.0);

            // The tone is there.
            const double r = testsupport::rms (left.data(), left.size());
            EXPECT_GT (testsupport::goertzelPower (left.data(), left.size(), kLeftHz, kRate) / (r * r / 2), 0.9);

            // Edges: each interval starts exactly one interval after the one before.
            const double phase = testsupport::phaseOf (left.data(), std::min<size_t> (left.size(), 4096), kLeftHz, kRate);
            if (n > 0)
            {
                const double step = 2.0 * M_PI * kLeftHz * kIntervalFrames / kRate;
                EXPECT_NEAR (testsupport::wrapPhase (phase - previousPhase - step), 0.0, 0.05);
            }
            previousPhase = phase;
            if (lossless)
            {
                // The ramp continues sample by sample, across the edge as well.
                const int64_t start = (int64_t) std::lround ((right[0] / 0.8 + 0.5) * kRampPeriod);
                int wrong = 0;
                for (size_t i = 0; i < right.size(); ++i)
                    if (std::fabs (right[i] - rampAt (start + (int64_t) i)) > 1e-4)
                        ++wrong;
                EXPECT_EQ (wrong, 0);
                if (! previousRight.empty())
                {
                    const int64_t previousStart =
                        (int64_t) std::lround ((previousRight[0] / 0.8 + 0.5) * kRampPeriod);
                    EXPECT_EQ ((start - previousStart - kIntervalFrames) % kRampPeriod, 0);
                }
                previousRight = right;
            }
        }
        c.Disconnect();
    }
}
