/*
 * Makes random client calls on the test's thread while a second thread renders blocks and crosses
 * interval boundaries, then compares both sides once they are at rest. The audio thread has to be
 * stopped before A::settle, which does the remaining work of both sides on the calling thread. The
 * fixed seeds repeat the same random numbers in each run, but how the threads interleave still
 * varies.
 */
#include <gtest/gtest.h>

#include "NJClientTestAccess.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using A = NJClientTestAccess;
using State = PeerSlotTable::State;

namespace
{
// The test's audio thread: blocks of 256 frames, an interval boundary every 16 blocks, and
// every playback it holds is touched, as the mixer would.
class AudioThread
{
public:
    explicit AudioThread (NJClient& c) : m_client (c), m_thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        m_stop = true;
        // stop() is called by the test and again by the destructor; the second call finds nothing
        // left to join.
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t blocks() const { return m_blocks; }
    unsigned touched() const { return m_touched; }

private:
    void run()
    {
        std::vector<std::vector<float>> storage (34, std::vector<float> (256));
        float* outputs[34];
        for (int i = 0; i < 34; ++i)
            outputs[i] = storage[(size_t) i].data();
        while (! m_stop)
        {
            m_client.RenderBlock (nullptr, 0, outputs, 34, 256, 48000);
            // The boundary falls on blocks 16, 32 and so on, made by the same thread that renders,
            // so it never overlaps a block.
            if (++m_blocks % 16 == 0)
                A::boundary (m_client);
            for (int s = 0; s < NJClient::kPeerSlots; ++s)
                for (int ch = 0; ch < NJClient::kUserChannels; ++ch)
                    for (IntervalPlayback* p : { A::peerChannel (m_client, s, ch).current.load(),
                                                 A::peerChannel (m_client, s, ch).next.load() })
                        if (p != nullptr)
                            m_touched += p->m_guid[0];
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    }

    NJClient& m_client;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_blocks { 0 };
    std::atomic<unsigned> m_touched { 0 };
    // Declared last, so the flag and the counters are initialised before the thread starts to use
    // them.
    std::thread m_thread;
};

// The clean-up that belongs to the run thread. Here the test's thread does it, the same one that
// calls the setters.
void maintenance (NJClient& c)
{
    c.FreeRetiredPlaybacks();
    c.FreeDeferredLocalChannels();
    c.FreeDeferredRemoteUsers();
    c.DrainLocalBlockRings();
}
} // namespace

// Users come and go in bursts, intervals arrive, sessions end, while the audio side runs on its
// own thread: no slot, user or playback is lost or freed while the audio side holds it.
TEST (NJClientMirrorsThreads, UsersComeAndGoWhileAudioRuns)
{
    auto c = A::make();
    // Each tracked playback holds a reference to this buffer, so the number of live references
    // shows how many have not been freed.
    DecodeBufferRef shared;
    std::mt19937 rng (7);
    {
        // The inner scope ends the audio thread while the client still exists.
        AudioThread audio (*c);
        for (int step = 0; step < 3000; ++step)
        {
            // Out of 100: 40 add a user's channel, 20 remove one, 25 deliver an interval, 10
            // change remote settings, 4 create and delete local channels, and 1 disconnects.
            const int action = (int) (rng() % 100);
            // 80 names compete for 64 slots, so the table can run full.
            const std::string user = "u" + std::to_string (rng() % 80);
            const int channel = (int) (rng() % 4);
            if (action < 40)
                A::userInfo (*c, true, channel, user.c_str());
            else if (action < 60)
                A::userInfo (*c, false, channel, user.c_str());
            else if (action < 85)
            {
                const int slot = A::slotOf (*c, user.c_str());
                // A user without a slot falls back to slot 0, whoever holds it, and about one
                // interval in five is a null playback.
                A::postNextDs (*c, slot < 0 ? 0 : slot, channel, rng() % 5 == 0 ? nullptr : makeTrackedPlayback (shared.buffer));
            }
            else if (action < 95)
                c->SetRemoteChannelState ((int) (rng() % 80), channel, true, rng() % 2 == 0, true, 0.5f, false, 0,
                                          true, rng() % 2 == 0, false, false, false, 0);
            else if (action < 99)
            {
                c->SetLocalChannelInfo (channel, "x", true, 0, false, 0, true, true);
                // The index is drawn anew, so it is often another channel than the one just set.
                c->DeleteLocalChannel ((int) (rng() % 4));
            }
            else
                c->Disconnect();
            // Running only on each third step lets retired items pile up in between.
            if (step % 3 == 0)
                maintenance (*c);
            if (step % 50 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        // The last session ends with the audio still running, so its slots are released under load
        // as well.
        c->Disconnect();
        audio.stop();
        EXPECT_GT (audio.blocks(), 0u);
    }
    A::settle (*c, 16);
    EXPECT_EQ (c->PeerSlotCount (State::Free), 64);
    EXPECT_EQ (shared.live(), 0) << "every playback was freed, none twice";
    for (int s = 0; s < NJClient::kPeerSlots; ++s)
    {
        EXPECT_FALSE (A::peer (*c, s).active);
        // Equal counts mean that the audio side has applied each published change. Only channels 0
        // to 3 are used above.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ (c->ChannelInfoPublishedCount (s, ch), c->ChannelInfoAppliedCount (s, ch)) << s << " " << ch;
    }
    EXPECT_EQ (A::deferredLocal (*c), 0u);
}

// Local channels created, changed and deleted while the audio side runs end up mirrored exactly.
TEST (NJClientMirrorsThreads, LocalChannelsChurnWhileAudioRuns)
{
    auto c = A::make();
    std::mt19937 rng (11);
    {
        AudioThread audio (*c);
        for (int step = 0; step < 4000; ++step)
        {
            const int ch = (int) (rng() % 8);
            switch (rng() % 4)
            {
                case 0: c->SetLocalChannelInfo (ch, "n", true, (int) (rng() % 4), true, 64 + ch, true, rng() % 2 == 0); break;
                case 1: c->SetLocalChannelMonitoring (ch, true, (float) (rng() % 100) / 100.0f, true, 0.0f, true, rng() % 2 == 0, false, false); break;
                case 2: c->DeleteLocalChannel (ch); break;
                default: maintenance (*c); break;
            }
        }
        audio.stop();
    }
    // Updates that found the ring full are posted again here, so the mirrors can catch up with the
    // records.
    A::settle (*c);
    for (int ch = 0; ch < 8; ++ch)
    {
        float volume = 0;
        bool mute = false;
        const bool exists = c->GetLocalChannelMonitoring (ch, &volume, nullptr, &mute, nullptr) == 0;
        const LocalChannelMirror& m = A::localMirror (*c, ch);
        // Must hold both ways: a deleted channel may not stay active, and an existing one may not
        // be missing from the audio side.
        EXPECT_EQ (m.active.load(), exists) << ch;
        if (exists)
        {
            EXPECT_FLOAT_EQ (m.volume, volume) << ch;
            EXPECT_EQ (m.mute.load(), mute) << ch;
        }
    }
    EXPECT_EQ (A::deferredLocal (*c), 0u);
}
