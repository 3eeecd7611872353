// Processors with their run threads and a paced audio thread calling processBlock, against the
// NINJAM test server: no editor, only commands on the queue, as a headless jam would run.
#include "AudioBlockTestSupport.h"
#include "NinjamRunThread.h"
#include "NinjamTestServer.h"
#include "PacedAudio.h"
#include "ToneAnalysis.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using audiotest::PacedAudio;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using State = PeerSlotTable::State;

namespace
{
constexpr int kWaitMs = 15000;

// The editor's part, as far as a headless processor needs one: its queues are emptied.
void drainQueues (CorvaneJuceProcessor& p)
{
    Event e;
    while (p.eventQueue.pop (e))
    {
    }
    ChatLine line;
    while (p.messageQueue.pop (line))
    {
    }
}

bool waitUntil (const std::vector<CorvaneJuceProcessor*>& processors, const std::function<bool()>& done,
                int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        for (auto* p : processors)
            drainQueues (*p);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

template <typename F>
auto withClient (CorvaneJuceProcessor& p, F&& f)
{
    const juce::ScopedLock lock (p.clientLock);
    return f (*p.client);
}

int publicStatus (CorvaneJuceProcessor& p) { return p.client->m_public_status.load(); }
} // namespace

// Sessions end in every way (a listen replacing a session, leaving listen mode, a disconnect)
// while the room has five members: each session hears all five, and once offline the audio
// side still takes the last removals, so every peer slot comes back and no user is left.
TEST (AudioBlockSessionThreads, EverySessionsPeersAreFreedAlsoOffline)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 4;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    for (int b = 0; b < 5; ++b)
        ASSERT_TRUE (server.botJoin ("bot" + std::to_string (b), { { "gtr", 0, 0 } })) << server.error();

    auto processor = std::make_unique<CorvaneJuceProcessor>();
    CorvaneJuceProcessor& p = *processor;
    p.prepareToPlay (48000.0, 512);
    PacedAudio audio (p, 512, 4.0);
    audio.start();

    const std::string address = "127.0.0.1:" + std::to_string (server.port());
    auto push = [&p] (Command c) { ASSERT_TRUE (p.commandQueue.push (std::move (c))); };
    auto heard = [&p] { return withClient (p, [] (NJClient& c) { return c.PeerSlotCount (State::Held); }); };
    auto inSession = [&] (bool listening) {
        return waitUntil ({ &p }, [&] { return p.listenMode == listening && publicStatus (p) == 0 && heard() == 5; });
    };
    auto offline = [&] { return waitUntil ({ &p }, [&] { return ! p.listenMode && publicStatus (p) == -3; }); };

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE (cycle);
        push (Command::Connect { address, "tester", "" });
        ASSERT_TRUE (inSession (false));
        push (Command::ConnectListen { "127.0.0.1", server.port() });
        ASSERT_TRUE (inSession (true));
        push (Command::LeaveListen {});
        ASSERT_TRUE (offline());
        push (Command::Connect { address, "tester", "" });
        ASSERT_TRUE (inSession (false));
        push (Command::Disconnect {});
        ASSERT_TRUE (offline());
    }

    EXPECT_TRUE (waitUntil ({ &p }, [&] {
        return withClient (p, [] (NJClient& c) { return c.PeerSlotCount (State::Free); }) == NJClient::kPeerSlots;
    }, 5000)) << withClient (p, [] (NJClient& c) { return c.PeerSlotCount (State::Releasing); }) << " slots still releasing";
    withClient (p, [] (NJClient& c) {
        EXPECT_EQ (NJClientTestAccess::userCount (c), 0);
        EXPECT_EQ (NJClientTestAccess::deferredRemote (c), 0u);
        EXPECT_EQ (c.PeerSlotCount (State::Held), 0);
        return 0;
    });
    EXPECT_GT (audio.blockCount(), 0);
    audio.stop();
    processor.reset();
}

namespace
{
// One player: a processor, its audio thread and the tone it plays from the middle of an
// interval on, once armed.
struct Player
{
    Player (const char* name, double toneHz, float master, int blockSize)
        : user (name), frequency (toneHz), masterVolume (master), block (blockSize),
          processor (std::make_unique<CorvaneJuceProcessor>())
    {
    }

    void setParameter (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void start()
    {
        setParameter ("masterVol", masterVolume);
        setParameter ("metroMute", 1.0f);
        processor->prepareToPlay (48000.0, block);
        audio = std::make_unique<PacedAudio> (*processor, block, 1.0, 30.0);
        audio->fill = [this] (float* l, float* r, int n, int position, int length, int64_t sample) {
            if (onsetSample < 0 && armed.load() && length > 0 && position >= length / 2)
            {
                onsetSample = sample;
                onsetOffset = position;
                onsetTime = PacedAudio::Clock::now();
                toneOn = true;
            }
            if (onsetSample < 0)
            {
                std::fill (l, l + n, 0.0f);
                std::fill (r, r + n, 0.0f);
                return;
            }
            testsupport::fillSine (l, (size_t) n, frequency, 48000.0, kAmplitude, (size_t) (sample - onsetSample));
            std::copy (l, l + n, r);
        };
        audio->start();
    }

    static constexpr double kAmplitude = 0.25;
    std::string user;
    double frequency;
    float masterVolume;
    int block;
    std::unique_ptr<CorvaneJuceProcessor> processor;
    std::unique_ptr<PacedAudio> audio;

    std::atomic<bool> armed { false };
    std::atomic<bool> toneOn { false };
    // Written by the audio thread before toneOn; read once it has stopped.
    int64_t onsetSample = -1;
    int onsetOffset = -1;
    PacedAudio::Clock::time_point onsetTime;
};

// Where a tone of the given frequency begins in a recording: the first 10 ms window with at least
// half its amplitude, which must then hold for most of the next 400 ms. Windows of 480 samples
// hold whole periods of both test tones, so the player's own tone does not leak into the other.
struct ToneOnset
{
    bool found = false;
    int64_t sample = -1;
    double amplitude = 0.0;  // median over the held part
    double neighbours = 0.0; // median amplitude 200 Hz either side
};

ToneOnset findTone (const std::vector<float>& recording, double frequency, double expectedAmplitude)
{
    constexpr size_t W = 480;
    constexpr size_t held = 40;
    const double threshold = std::pow (0.5 * expectedAmplitude, 2.0) / 4.0;
    const size_t windows = recording.size() / W;
    auto power = [&] (size_t w, double f) { return testsupport::goertzelPower (recording.data() + w * W, W, f, 48000.0); };

    ToneOnset result;
    for (size_t w = 0; w + held < windows; ++w)
    {
        if (power (w, frequency) < threshold)
            continue;
        std::vector<double> amplitudes, sides;
        for (size_t k = w; k < w + held; ++k)
        {
            amplitudes.push_back (std::sqrt (4.0 * power (k, frequency)));
            sides.push_back (std::sqrt (4.0 * std::max (power (k, frequency - 200.0), power (k, frequency + 200.0))));
        }
        std::sort (amplitudes.begin(), amplitudes.end());
        std::sort (sides.begin(), sides.end());
        const auto above = std::count_if (amplitudes.begin(), amplitudes.end(),
                                          [&] (double a) { return a * a / 4.0 >= threshold; });
        result.found = above >= (long) (held * 9 / 10);
        result.sample = (int64_t) (w * W);
        result.amplitude = amplitudes[held / 2];
        result.neighbours = sides[held / 2];
        return result;
    }
    return result;
}

// What the listener heard of the talker's tone: where, when, how loud.
void expectHeard (const Player& listener, const Player& talker, double expectedAmplitude, int intervalLength)
{
    SCOPED_TRACE (listener.user + " hears " + talker.user);
    ASSERT_GE (talker.onsetSample, 0) << "the tone never started";
    const auto& recording = listener.audio->recorded;
    const ToneOnset onset = findTone (recording, talker.frequency, expectedAmplitude);
    ASSERT_TRUE (onset.found) << "no steady " << talker.frequency << " Hz tone in " << recording.size() << " samples";

    // Frequency and level: the talker's tone through the listener's routing and master volume.
    EXPECT_NEAR (onset.amplitude, expectedAmplitude, 0.25 * expectedAmplitude);
    EXPECT_LT (onset.neighbours, 0.1 * onset.amplitude);

    // When: after the talker began, within two intervals (its interval is played at one of the
    // listener's interval starts once enough of it has arrived).
    const auto& block = listener.audio->blocks[(size_t) (onset.sample / listener.block)];
    const double delay = std::chrono::duration<double> (block.time - talker.onsetTime).count()
                         + (double) (onset.sample % listener.block) / 48000.0;
    EXPECT_GT (delay, 0.0);
    EXPECT_LT (delay, 2.0 * intervalLength / 48000.0 + 1.0);

    // Where: the interval plays from its start at the listener's interval start, so the tone
    // begins as far into the listener's interval as it began into the talker's. Half silence,
    // that interval is too small to go out before its end; when the listener's boundary falls
    // just before it arrives (clocks a few milliseconds apart), it is a whole interval late
    // once the next one, all tone, is in: that one plays instead, from the listener's
    // interval start, and the latency stays one interval.
    ASSERT_EQ (block.length, intervalLength);
    const int heardAt = (int) ((block.position + onset.sample % listener.block) % intervalLength);
    auto apart = [intervalLength] (int a, int b) {
        const int d = std::abs (a - b);
        return std::min (d, intervalLength - d);
    };
    EXPECT_TRUE (apart (heardAt, talker.onsetOffset) < 2400 || apart (heardAt, 0) < 2400)
        << "heard " << heardAt << " samples into the interval, played at " << talker.onsetOffset;
}
} // namespace

// The proof that a processor jams without any user interface: two of them, Connect commands on
// their queues, processBlock driven in real time. Each hears the other's tone one interval on,
// aligned to its own interval, through its own routing (alice routes bob to pair 3) and master
// volume. Alice may run blocks of 4096 frames, which the engine mixes and sends in pieces.
class HeadlessJamThreads : public testing::TestWithParam<int>
{
};

TEST_P (HeadlessJamThreads, TwoProcessorsHearEachOtherOneIntervalLater)
{
    constexpr int L = 48000; // 120 BPM, 2 beats
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 2;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    const std::string address = "127.0.0.1:" + std::to_string (server.port());

    Player alice ("alice", 400.0, 0.5f, GetParam());
    Player bob ("bob", 1500.0, 0.8f, 256);
    const std::vector<CorvaneJuceProcessor*> both { alice.processor.get(), bob.processor.get() };
    alice.start();
    bob.start();
    ASSERT_TRUE (alice.processor->commandQueue.push (Command::Connect { address, alice.user, "" }));
    ASSERT_TRUE (bob.processor->commandQueue.push (Command::Connect { address, bob.user, "" }));

    // Each lists the other (with the channel it sends).
    auto other = [] (CorvaneJuceProcessor& p, const std::string& name) -> std::pair<int, std::string> {
        const std::lock_guard<std::mutex> lock (p.userSnapshotMutex);
        for (size_t i = 0; i < p.userSnapshot.size(); ++i)
        {
            const std::string user (p.userSnapshot[i].name, (size_t) p.userSnapshot[i].nameLength);
            if (user.find (name) != std::string::npos && ! p.userSnapshot[i].channels.empty())
                return { (int) i, user };
        }
        return { -1, {} };
    };
    ASSERT_TRUE (waitUntil (both, [&] {
        return publicStatus (*alice.processor) == 0 && publicStatus (*bob.processor) == 0
               && other (*alice.processor, bob.user).first >= 0 && other (*bob.processor, alice.user).first >= 0;
    })) << "status " << publicStatus (*alice.processor) << " / " << publicStatus (*bob.processor);

    // Alice routes bob's channel to pair 3.
    const auto bobEntry = other (*alice.processor, bob.user);
    const int bobIndex = bobEntry.first; // clang 14 lambdas cannot capture structured bindings
    Command::SetRemoteChannelState route;
    route.user = bobIndex;
    route.userName = bobEntry.second;
    route.channel = 0;
    route.setOutput = true;
    route.output = 6;
    ASSERT_TRUE (alice.processor->commandQueue.push (Command (route)));
    ASSERT_TRUE (waitUntil (both, [&] {
        return withClient (*alice.processor, [&] (NJClient& c) {
            std::vector<NJClient::RemoteUserInfo> users;
            c.GetRemoteUsers (users);
            return bobIndex < (int) users.size() && ! users[(size_t) bobIndex].channels.empty()
                   && users[(size_t) bobIndex].channels[0].outputPair == 6;
        });
    }));

    // Past the first intervals (whose intervals may start playing at once), both begin a tone.
    ASSERT_TRUE (waitUntil (both, [&] {
        return alice.processor->sessionInfo.intervalCount >= 2 && bob.processor->sessionInfo.intervalCount >= 2;
    }));
    alice.armed = true;
    bob.armed = true;
    ASSERT_TRUE (waitUntil (both, [&] { return alice.toneOn && bob.toneOn; }, 5000));
    // Heard at most two intervals later, then held for the analysis.
    waitUntil (both, [] { return false; }, 2 * L / 48 + 2000);

    alice.audio->stop();
    bob.audio->stop();
    expectHeard (alice, bob, Player::kAmplitude * 0.5, L);
    expectHeard (bob, alice, Player::kAmplitude * 0.8, L);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, HeadlessJamThreads, testing::Values (256, 4096),
                          [] (const testing::TestParamInfo<int>& info) { return "AliceBlocks" + std::to_string (info.param); });

// In a session the player hears their own input as the engine monitors local channel 0: a host
// moving localVol_0 or localMute_0 (automation, a restored project) is heard within a turn.
TEST (AudioBlockSessionThreads, LocalChannelParametersAreHeardInASession)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 4;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();

    auto processor = std::make_unique<CorvaneJuceProcessor>();
    CorvaneJuceProcessor& p = *processor;
    auto set = [&p] (const char* id, float value) {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set ("metroMute", 1.0f);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.commandQueue.push (Command::Connect { "127.0.0.1:" + std::to_string (server.port()), "tester", "" }));

    // The test thread is the audio thread: one block of constant input per look.
    constexpr float in = 0.25f;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto heard = [&] {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), in, 512);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), in, 512);
        p.processBlock (buffer, midi);
        midi.clear();
        return buffer.getSample (0, 511);
    };
    auto hears = [&] (float gain) {
        return waitUntil ({ &p }, [&] { return publicStatus (p) == 0 && std::abs (heard() - in * gain) < 1e-4f; });
    };

    ASSERT_TRUE (hears (1.0f)) << "connected, with Ch1 monitored";
    set ("localVol_0", 0.5f);
    EXPECT_TRUE (hears (0.5f));
    set ("localMute_0", 1.0f);
    EXPECT_TRUE (hears (0.0f));
    set ("localMute_0", 0.0f);
    set ("localVol_0", 1.5f);
    EXPECT_TRUE (hears (1.5f));
    EXPECT_EQ (publicStatus (p), 0);

    p.releaseResources();
    processor.reset();
}
