// The audio render driven directly: the test thread plays both the run thread (settings and
// announcements, then the maintenance steps) and the audio thread (RenderBlock); the two
// never overlap. Remote intervals are FLAC streams of known values (lossless), so every
// output sample can be checked.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "CodecTestHelpers.h"
#include "I_NJDecoder.h"
#include "NJClientTestAccess.h"
#include "ToneAnalysis.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using A = NJClientTestAccess;
using codectest::Bytes;
using codectest::Planar;
using testsupport::AllocationCounter;

namespace
{
constexpr int kRate = 48000;
constexpr float kTol = 1e-4f; // 16-bit FLAC

Planar constant (int frames, const std::vector<float>& perChannel)
{
    Planar p;
    p.frames = frames;
    p.channels = (int) perChannel.size();
    for (float v : perChannel)
        p.samples.insert (p.samples.end(), (size_t) frames, v);
    return p;
}

// A level per segment of 'segment' frames that tells where in the stream a sample is.
float stairLevel (int frame, int segment, int channel)
{
    const float v = (float) ((frame / segment) % 100 + 1) / 128.0f;
    return channel == 0 ? v : -0.5f * v;
}

Planar staircase (int frames, int channels, int segment)
{
    Planar p;
    p.frames = frames;
    p.channels = channels;
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            p.samples.push_back (stairLevel (f, segment, c));
    return p;
}

Planar sine (int frames, int rate, double frequency, double amplitude)
{
    Planar p;
    p.frames = frames;
    p.channels = 1;
    p.samples.resize ((size_t) frames);
    testsupport::fillSine (p.samples.data(), (size_t) frames, frequency, rate, amplitude);
    return p;
}

Bytes flac (const Planar& audio, int rate = kRate)
{
    return codectest::encodeFlac (audio, rate);
}

// One engine with the tempo known, the metronome silent and 34 outputs (or as many as asked).
struct Rig
{
    explicit Rig (int outputCount = 34, bool tempo = true) : outputs (outputCount)
    {
        out.resize ((size_t) outputCount, std::vector<float> (8192));
        for (auto& o : out)
            pointers.push_back (o.data());
        c->m_metro_mute = true;
        if (tempo)
            A::setServerTempo (*c, 120, 16);
    }

    // A remote user "bot" (user index 0, slot 0) with one channel per entry of flags.
    void addUser (const std::vector<int>& flags)
    {
        for (size_t i = 0; i < flags.size(); ++i)
            A::userInfo (*c, true, (int) i, "bot", "ch", flags[i]);
        A::settle (*c);
    }
    void channelState (int channel, float volume, float pan, int output)
    {
        c->SetRemoteChannelState (0, channel, false, false, true, volume, true, pan, false, false, false, false, true,
                                  output);
        A::settle (*c);
    }
    // Inputs: 'inputs' constant channels.
    void setInputs (const std::vector<float>& values)
    {
        in.clear();
        inPointers.clear();
        for (float v : values)
            in.emplace_back (8192, v);
        for (auto& i : in)
            inPointers.push_back (i.data());
    }
    void render (int frames, bool monitorOnly = false)
    {
        c->RenderBlock (inPointers.data(), (int) inPointers.size(), pointers.data(), outputs, frames, kRate, monitorOnly);
    }
    // The clock starts at a boundary on the first block; playbacks given after it stay.
    void start() { render (64); }
    void play (int channel, IntervalPlayback* current, IntervalPlayback* next = nullptr)
    {
        PeerChannelMirror& m = A::peerChannelMut (*c, 0, channel);
        ASSERT_EQ (m.current.load(), nullptr);
        ASSERT_EQ (m.next.load(), nullptr);
        m.current = current;
        m.next = next;
    }
    IntervalPlayback* open (const Planar& audio, int flags = 0, int rate = kRate)
    {
        return A::openPlayback (*c, flac (audio, rate), NJClient::kCodecFlac, flags);
    }
    float at (int output, int frame) const { return out[(size_t) output][(size_t) frame]; }

    std::unique_ptr<NJClient> c = A::make();
    int outputs;
    std::vector<std::vector<float>> out;
    std::vector<float*> pointers;
    std::vector<std::vector<float>> in;
    std::vector<const float*> inPointers;
};

// Samples [from, to) of one output, appended block after block.
struct Recorder
{
    void add (const Rig& r, int output, int frames) { data.insert (data.end(), r.out[(size_t) output].begin(), r.out[(size_t) output].begin() + frames); }
    std::vector<float> data;
};

int firstNonZero (const std::vector<float>& v, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < v.size(); ++i)
        if (v[i] != 0.0f)
            return (int) i;
    return -1;
}
} // namespace

// 120 BPM, 16 BPI, 48 kHz: 384000-sample intervals of 24000-sample beats; the first beat's
// click is low (about 955 Hz) and loud, the others high (1910 Hz) at a quarter; each lasts
// R/100 - 1 samples and does not follow the master volume.
TEST (NJClientRender, IntervalBeatsAndClicks)
{
    Rig r;
    r.c->m_metro_mute = false;
    r.c->m_master_volume = 0.1f;
    Recorder left, right;
    for (int done = 0; done < 50000; done += 500)
    {
        r.render (500);
        left.add (r, 0, 500);
        right.add (r, 1, 500);
    }
    int length = 0, position = 0;
    r.c->GetIntervalPosition (&length, &position);
    EXPECT_EQ (length, 384000);
    EXPECT_EQ (position, 50000);
    EXPECT_EQ (A::beatLength (*r.c), 24000);
    EXPECT_EQ (left.data, right.data);

    const auto& v = left.data;
    for (int beat = 0; beat < 3; ++beat)
    {
        const size_t start = (size_t) beat * 24000;
        if (start + 24000 > v.size())
            break;
        for (size_t i = start; i < start + 479; ++i)
            ASSERT_NE (v[i], 0.0f) << i;
        EXPECT_EQ (firstNonZero (v, start + 479, start + 24000), -1) << "beat " << beat;
    }
    auto peak = [&] (size_t start) {
        float p = 0;
        for (size_t i = start; i < start + 479; ++i)
            p = std::max (p, std::fabs (v[i]));
        return p;
    };
    const double low0 = testsupport::goertzelPower (&v[0], 479, 955, kRate);
    const double high0 = testsupport::goertzelPower (&v[0], 479, 1910, kRate);
    const double low1 = testsupport::goertzelPower (&v[24000], 479, 955, kRate);
    const double high1 = testsupport::goertzelPower (&v[24000], 479, 1910, kRate);
    EXPECT_GT (low0, 20 * high0);
    EXPECT_GT (high1, 20 * low1);
    EXPECT_NEAR (peak (0), 0.5f, 0.01f) << "the metronome volume, not the master's";
    EXPECT_NEAR (peak (24000), 0.125f, 0.01f);
}

// Muting the metronome silences it without stopping its clock.
TEST (NJClientRender, MutedMetronomeKeepsTheBeat)
{
    Rig r;
    r.c->m_metro_mute = false;
    Recorder rec;
    for (int done = 0; done < 50000; done += 1000)
    {
        if (done == 10000)
            r.c->m_metro_mute = true;
        if (done == 30000)
            r.c->m_metro_mute = false;
        r.render (1000);
        rec.add (r, 0, 1000);
    }
    EXPECT_EQ (firstNonZero (rec.data, 24000, 48000), -1);
    EXPECT_EQ (firstNonZero (rec.data, 30000, 50000), 48000);
}

// A tempo received in the middle of an interval waits for its end; of two, the later wins.
TEST (NJClientRender, TempoChangeWaitsForTheBoundary)
{
    Rig r;
    r.render (1000);
    A::setServerTempo (*r.c, 240, 4);
    A::setServerTempo (*r.c, 90, 6);
    int done = 1000;
    int length = 0, position = 0;
    while (done + 2000 <= 384000 - 100)
    {
        r.render (2000);
        done += 2000;
        r.c->GetIntervalPosition (&length, &position);
        ASSERT_EQ (length, 384000);
        ASSERT_EQ (r.c->GetAppliedBpm(), 120);
        ASSERT_EQ (r.c->GetIntervalCount(), 1);
    }
    r.render (384000 - done + 500);
    r.c->GetIntervalPosition (&length, &position);
    EXPECT_EQ (length, 192000); // 6 beats at 90 BPM
    EXPECT_EQ (position, 500);
    EXPECT_EQ (r.c->GetAppliedBpm(), 90);
    EXPECT_EQ (r.c->GetAppliedBpi(), 6);
    EXPECT_EQ (A::beatLength (*r.c), 32000);
    EXPECT_EQ (r.c->GetIntervalCount(), 2);
}

// A 512-frame block with 100 frames left: 100 frames of the old interval, then the new one,
// faded in over 128 frames from the old one's continuation.
TEST (NJClientRender, BoundaryInsideABlockSplitsIt)
{
    Rig r;
    r.addUser ({ 0 });
    r.start();
    r.play (0, r.open (constant (4096, { 0.25f, -0.5f })), r.open (constant (4096, { -0.125f, 0.375f })));
    r.c->SetIntervalPosition (384000 - 100);
    const int count = r.c->GetIntervalCount();
    r.render (512);
    for (int j = 0; j < 512; ++j)
    {
        float l = j < 100 ? 0.25f : -0.125f;
        float rr = j < 100 ? -0.5f : 0.375f;
        if (j >= 100 && j < 228)
        {
            const float x = (float) (j - 99) / 128.0f;
            l = x * -0.125f + (1 - x) * 0.25f;
            rr = x * 0.375f + (1 - x) * -0.5f;
        }
        ASSERT_NEAR (r.at (0, j), l, kTol) << j;
        ASSERT_NEAR (r.at (1, j), rr, kTol) << j;
    }
    EXPECT_EQ (r.c->GetIntervalCount(), count + 1);
    int length = 0, position = 0;
    r.c->GetIntervalPosition (&length, &position);
    EXPECT_EQ (position, 412);
    r.c->FreeRetiredPlaybacks();
}

// Two intervals waiting at a boundary: the older came too late for the boundary before, so
// the newer plays and the older goes; with one waiting, it plays. A channel nobody hears
// keeps its queue moving as before.
TEST (NJClientRender, BoundaryWithTwoWaitingPlaysTheNewer)
{
    Rig r;
    r.addUser ({ 0, 0 });
    r.channelState (1, 1.0f, 0.0f, 2);
    r.c->SetRemoteChannelState (0, 1, true, false, false, 0.0f, false, 0.0f, false, false, false, false, false, 0);
    A::settle (*r.c);
    r.start();
    const float current = 0.125f, older = 0.25f, newer = 0.375f;
    for (int ch : { 0, 1 })
    {
        PeerChannelMirror& m = A::peerChannelMut (*r.c, 0, ch);
        m.current = r.open (constant (4096, { current }));
        m.next = r.open (constant (4096, { older }));
        m.secondNext = r.open (constant (4096, { newer }));
    }
    IntervalPlayback* newest = A::peerChannel (*r.c, 0, 0).secondNext.load();
    r.c->SetIntervalPosition (384000 - 100);
    r.render (512);
    EXPECT_NEAR (r.at (0, 50), current, kTol);
    for (int j = 228; j < 512; ++j)
        ASSERT_NEAR (r.at (0, j), newer, kTol) << j;
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).current.load(), newest);
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).next.load(), nullptr);
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).secondNext.load(), nullptr);
    // Not subscribed: the current and the next go, the second next moves up.
    EXPECT_EQ (A::peerChannel (*r.c, 0, 1).current.load(), nullptr);
    EXPECT_NE (A::peerChannel (*r.c, 0, 1).next.load(), nullptr);

    IntervalPlayback* following = r.open (constant (4096, { older }));
    A::peerChannelMut (*r.c, 0, 0).next = following;
    r.c->SetIntervalPosition (384000);
    r.render (512);
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).current.load(), following);
    EXPECT_NEAR (r.at (0, 300), older, kTol);
    r.c->FreeRetiredPlaybacks();
}

// Where a remote channel lands, by output index, pan and the number of outputs.
TEST (NJClientRender, OutputSelection)
{
    struct Case
    {
        const char* what;
        int outputs;
        std::vector<float> source; // one value per channel
        int index;
        float pan;
        std::vector<std::pair<int, float>> expected; // every other output stays 0
    };
    const Case cases[] = {
        { "main pair", 34, { 0.25f, -0.5f }, 0, 0.0f, { { 0, 0.25f }, { 1, -0.5f } } },
        { "index 40 is clamped to the last pair", 34, { 0.25f, -0.5f }, 40, 0.0f, { { 32, 0.25f }, { 33, -0.5f } } },
        { "a pair that does not fit", 34, { 0.25f, -0.5f }, 33, 0.0f, { { 32, 0.25f }, { 33, -0.5f } } },
        { "mono 40: the last output, both sides at half", 34, { 0.25f, -0.5f }, 0x400 | 40, 0.0f, { { 33, -0.125f } } },
        { "mono 5", 34, { 0.25f, -0.5f }, 0x400 | 5, 0.0f, { { 5, -0.125f } } },
        { "mono ignores the pan", 34, { 0.25f, -0.5f }, 0x400 | 5, 1.0f, { { 5, -0.125f } } },
        { "pan right turns the left down", 34, { 0.25f, -0.5f }, 6, 0.5f, { { 6, 0.125f }, { 7, -0.5f } } },
        { "pan hard left", 34, { 0.25f, -0.5f }, 6, -1.0f, { { 6, 0.25f } } },
        { "one output only", 1, { 0.25f, -0.5f }, 0, 0.0f, { { 0, -0.125f } } },
        { "mono source to a pair", 34, { 0.3f }, 8, 0.0f, { { 8, 0.3f }, { 9, 0.3f } } },
        { "mono source to one output, once", 34, { 0.3f }, 0x400 | 8, 0.0f, { { 8, 0.3f } } },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.what);
        Rig r (k.outputs);
        r.addUser ({ 0 });
        r.channelState (0, 1.0f, k.pan, k.index);
        r.start();
        r.play (0, r.open (constant (4096, k.source)));
        r.render (256);
        for (int o = 0; o < k.outputs; ++o)
        {
            float want = 0.0f;
            for (const auto& [index, value] : k.expected)
                if (index == o)
                    want = value;
            EXPECT_NEAR (r.at (o, 0), want, kTol) << "output " << o;
            EXPECT_NEAR (r.at (o, 255), want, kTol) << "output " << o;
        }
    }
}

// Each contribution is limited to -1..1, the sum of several is not.
TEST (NJClientRender, ContributionsAreClampedButNotTheirSum)
{
    Rig r;
    r.addUser ({ 0, 0 });
    r.channelState (0, 2.0f, 0.0f, 0);
    r.channelState (1, 2.0f, 0.0f, 0);
    r.start();
    r.play (0, r.open (constant (4096, { 0.75f, -0.75f })));
    r.play (1, r.open (constant (4096, { 0.75f, -0.25f })));
    r.render (256);
    EXPECT_NEAR (r.at (0, 10), 2.0f, kTol);
    EXPECT_NEAR (r.at (1, 10), -1.5f, kTol);
}

// Whatever a decoder hands over, even values out of range or not numbers, each sample is
// clamped, weighed and added as the rules say, in blocks of any length, and the meters take
// the largest clamped magnitudes.
TEST (NJClientRender, EverySampleIsClampedWeighedAndMetered)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = { nan, inf, -inf, 2.0f, -2.0f, -0.0f, 0.5f, -0.999f, 1.0f, nan, 0.25f, -3.0f, 0.1f };
    for (const bool stereoSource : { true, false })
        for (const int frames : { 37, 64, 3 })
        {
            SCOPED_TRACE (testing::Message() << (stereoSource ? "stereo" : "mono") << ", " << frames << " frames");
            Rig r;
            r.addUser ({ 0 });
            r.channelState (0, 0.8f, -0.4f, 2); // outputs 2 and 3
            r.start();
            IntervalPlayback* p = r.open (stereoSource ? constant (4096, { 0.1f, 0.2f }) : constant (4096, { 0.1f }));
            const int channels = p->m_decoder->ChannelCount();
            float* samples = p->m_decoder->SamplePointer();
            std::vector<float> given ((size_t) frames * (size_t) channels);
            for (size_t i = 0; i < given.size(); ++i)
                given[i] = samples[i] = odd[(i * 7) % std::size (odd)];
            r.play (0, p);
            r.render (frames);

            auto clamp = [] (float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); };
            const float left = 0.8f, right = 0.8f * (1.0f - 0.4f);
            float peakLeft = 0.0f, peakRight = 0.0f;
            for (int j = 0; j < frames; ++j)
            {
                const float l = clamp (given[(size_t) j * channels]);
                const float rr = clamp (given[(size_t) j * channels + (size_t) (channels - 1)]);
                const float wantLeft = 0.0f + clamp (l * left), wantRight = 0.0f + clamp (rr * right);
                const float gotLeft = r.at (2, j), gotRight = r.at (3, j);
                ASSERT_TRUE (std::isnan (wantLeft) ? std::isnan (gotLeft) : gotLeft == wantLeft) << j;
                ASSERT_TRUE (std::isnan (wantRight) ? std::isnan (gotRight) : gotRight == wantRight) << j;
                peakLeft = std::max (peakLeft, std::fabs (l));
                peakRight = std::max (peakRight, std::fabs (rr));
            }
            const PeerChannelMirror& m = A::peerChannel (*r.c, 0, 0);
            EXPECT_FLOAT_EQ (m.peakLeft, peakLeft * 0.8f);
            EXPECT_FLOAT_EQ (m.peakRight, stereoSource ? peakRight * 0.8f : 0.0f); // one channel: the left meter
            r.c->FreeRetiredPlaybacks();
        }
}

// Local solo silences every remote channel and every local one not soloed; remote solo
// mutes the channels not soloed, whatever their mute; a soloed channel plays even muted.
TEST (NJClientRender, SoloMatrix)
{
    struct Case
    {
        const char* what;
        bool localSolo0, localMute1, localSolo1, remoteSolo, remoteMute, userMute;
        bool local0, local1, remote; // audible
    };
    const Case cases[] = {
        { "nothing set", false, false, false, false, false, false, true, true, true },
        { "local 0 soloed", true, false, false, false, false, false, true, false, false },
        { "remote soloed", false, false, false, true, false, false, false, false, true },
        { "both soloed", true, false, false, true, false, false, true, false, true },
        { "remote muted", false, false, false, false, true, false, true, true, false },
        { "user muted", false, false, false, false, false, true, true, true, false },
        { "remote muted and soloed", false, false, false, true, true, false, false, false, true },
        { "local 1 muted", false, true, false, false, false, false, true, false, true },
        { "local 1 muted and soloed", false, true, true, false, false, false, false, true, false },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.what);
        Rig r;
        r.setInputs ({ 0.1f, 0.2f });
        r.c->SetLocalChannelInfo (0, "a", true, 0, false, 0, false, false, true, 2);
        r.c->SetLocalChannelInfo (1, "b", true, 1, false, 0, false, false, true, 4);
        r.c->SetLocalChannelMonitoring (0, false, 0, false, 0, false, false, true, k.localSolo0);
        r.c->SetLocalChannelMonitoring (1, false, 0, false, 0, true, k.localMute1, true, k.localSolo1);
        r.addUser ({ 0 });
        r.c->SetRemoteChannelState (0, 0, false, false, false, 0, false, 0, true, k.remoteMute, true, k.remoteSolo,
                                    true, 6);
        r.c->SetRemoteUserState (0, false, 0, false, 0, true, k.userMute);
        A::settle (*r.c);
        r.start();
        r.play (0, r.open (constant (4096, { 0.25f, -0.5f })));
        r.render (256);
        EXPECT_NEAR (r.at (2, 100), k.local0 ? 0.1f : 0.0f, 1e-6f);
        EXPECT_NEAR (r.at (3, 100), k.local0 ? 0.1f : 0.0f, 1e-6f);
        EXPECT_NEAR (r.at (4, 100), k.local1 ? 0.2f : 0.0f, 1e-6f);
        EXPECT_NEAR (r.at (6, 100), k.remote ? 0.25f : 0.0f, kTol);
        EXPECT_NEAR (r.at (7, 100), k.remote ? -0.5f : 0.0f, kTol);
        // Meters show what comes in, heard or not.
        EXPECT_NEAR (r.c->LocalChannelPeak (1, 0), 0.2f, 1e-6f);
    }
}

// A channel that is silent (volume 0, muted, or another soloed) goes on consuming its
// interval, so it comes back in step; its meters fall to 1/64 per second.
TEST (NJClientRender, SilentChannelsConsumeTheirSamples)
{
    enum Silence { Volume0, Muted, UserMuted, OtherSoloed };
    for (Silence silence : { Volume0, Muted, UserMuted, OtherSoloed })
    {
        SCOPED_TRACE (silence);
        Rig r;
        r.addUser ({ 0, 0 });
        r.start();
        r.play (0, r.open (staircase (48000, 2, 480)));
        r.render (480);
        EXPECT_NEAR (r.at (0, 0), stairLevel (0, 480, 0), kTol);
        const float peak = r.c->RemoteChannelPeak (0, 0, 0);
        EXPECT_NEAR (peak, stairLevel (0, 480, 0), kTol);

        auto set = [&] (bool on) {
            switch (silence)
            {
                case Volume0: r.c->SetRemoteChannelState (0, 0, false, false, true, on ? 0.0f : 1.0f, false, 0, false, false, false, false, false, 0); break;
                case Muted: r.c->SetRemoteChannelState (0, 0, false, false, false, 0, false, 0, true, on, false, false, false, 0); break;
                case UserMuted: r.c->SetRemoteUserState (0, false, 0, false, 0, true, on); break;
                case OtherSoloed: r.c->SetRemoteChannelState (0, 1, false, false, false, 0, false, 0, false, false, true, on, false, 0); break;
            }
            A::settle (*r.c);
        };
        set (true);
        for (int i = 0; i < 10; ++i)
        {
            r.render (480);
            ASSERT_EQ (firstNonZero (r.out[0], 0, 480), -1);
        }
        EXPECT_NEAR (r.c->RemoteChannelPeak (0, 0, 0), peak * std::pow (1.0f / 64.0f, 0.1f), 1e-5f);
        set (false);
        r.render (480);
        EXPECT_NEAR (r.at (0, 0), stairLevel (11 * 480, 480, 0), kTol) << "in step after the silence";
        EXPECT_NEAR (r.at (1, 479), stairLevel (11 * 480, 480, 1), kTol);
        r.c->FreeRetiredPlaybacks();
    }
}

// Data that has not arrived: silent blocks (nothing half-mixed), then playing goes on with
// what arrives.
TEST (NJClientRender, UnderrunIsSilentUntilTheDataArrives)
{
    Rig r;
    r.addUser ({ 0 });
    r.start();
    const Bytes stream = flac (staircase (96000, 2, 1024));
    const size_t first = stream.size() / 4;
    IntervalPlayback* p = A::openPlayback (*r.c, Bytes (stream.begin(), stream.begin() + (long) first), NJClient::kCodecFlac);
    r.play (0, p);
    int silentBlocks = 0;
    float lastHeard = 0.0f;
    for (int i = 0; i < 200 && silentBlocks < 3; ++i)
    {
        r.render (512);
        if (r.at (0, 0) == 0.0f)
        {
            EXPECT_EQ (firstNonZero (r.out[0], 0, 512), -1);
            ++silentBlocks;
        }
        else
            lastHeard = r.at (0, 511);
    }
    ASSERT_EQ (silentBlocks, 3);
    ASSERT_GT (lastHeard, 0.0f);
    p->m_buffer->write (stream.data() + first, (int) (stream.size() - first));
    r.render (512);
    EXPECT_GT (r.at (0, 0), lastHeard);
    float previous = r.at (0, 511);
    for (int i = 0; i < 20; ++i)
    {
        r.render (512);
        EXPECT_GE (r.at (0, 0), previous);
        previous = r.at (0, 511);
    }
}

// A voice piece that starts with 2 s decoded (on the run thread, when it was opened) skips
// to 0.75 s plus the current block before the end of what is there.
TEST (NJClientRender, VoiceCatchUpKeepsThreeQuartersOfASecond)
{
    Rig r;
    r.addUser ({ NJClient::kFlagVoice });
    r.start();
    IntervalPlayback* p = r.open (staircase (96000, 2, 1024), NJClient::kFlagVoice);
    ASSERT_EQ (p->m_decoder->SamplesReady(), 96000 * 2) << "decoded when it was opened";
    r.play (0, p);
    long long allocations = 0, lockCalls = 0;
    {
        AllocationCounter counter;
        testsupport::LockCounter locks;
        r.render (512);
        allocations = counter.allocations();
        lockCalls = locks.calls();
    }
    if (AllocationCounter::available())
        EXPECT_EQ (allocations, 0);
    if (testsupport::LockCounter::available())
        EXPECT_EQ (lockCalls, 0);
    const int skipped = 96000 - 36000 - 512;
    EXPECT_EQ (r.c->ChannelDumpPeak (0, 0), skipped * 2);
    EXPECT_NEAR (r.at (0, 0), stairLevel (skipped, 1024, 0), kTol);
    EXPECT_NEAR (r.at (0, 511), stairLevel (skipped + 511, 1024, 0), kTol);
    EXPECT_EQ (p->m_decoder->SamplesReady(), 36000 * 2);
}

// Voice pieces follow each other as they arrive, inside a block, without a boundary.
TEST (NJClientRender, VoicePiecesPlayBackToBack)
{
    Rig r;
    r.addUser ({ NJClient::kFlagVoice });
    r.start();
    r.play (0, r.open (constant (1000, { 0.25f, -0.25f }), NJClient::kFlagVoice),
            r.open (constant (4000, { -0.125f, 0.125f }), NJClient::kFlagVoice));
    r.render (2048);
    for (int j : { 0, 999 })
        EXPECT_NEAR (r.at (0, j), 0.25f, kTol) << j;
    for (int j : { 1000, 2047 })
        EXPECT_NEAR (r.at (0, j), -0.125f, kTol) << j;
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).position.load(), -10000.0);
    r.render (4096);
    EXPECT_NEAR (r.at (1, 0), 0.125f, kTol);
    EXPECT_NEAR (r.at (1, 4000 - 1048 - 1), 0.125f, kTol);
    EXPECT_EQ (firstNonZero (r.out[1], 4000 - 1048, 4096), -1) << "the last piece ended";
    r.c->FreeRetiredPlaybacks();

    // No piece playing and one waiting: it starts at once, and the buffer-delay measurement
    // begins for the slot.
    Rig s;
    s.addUser ({ NJClient::kFlagVoice });
    s.start();
    s.play (0, nullptr, s.open (constant (4000, { -0.125f, 0.125f }), NJClient::kFlagVoice));
    s.render (256);
    EXPECT_NEAR (s.at (0, 0), -0.125f, kTol);
    EXPECT_EQ (s.c->GetBufferDelayState(), 1);
}

// Session-mode intervals are stored, never heard live.
TEST (NJClientRender, SessionModeChannelsAreNeverHeard)
{
    Rig r;
    r.addUser ({ NJClient::kFlagSession });
    r.start();
    r.play (0, r.open (constant (4096, { 0.5f, 0.5f })));
    r.render (256);
    EXPECT_EQ (firstNonZero (r.out[0], 0, 256), -1);
    EXPECT_EQ (A::peerChannel (*r.c, 0, 0).current.load(), nullptr);
}

// How the host cuts its blocks changes nothing, 4096-frame blocks included (mixed in pieces
// of at most 2048: the scratch buffer serving a missing input holds no more).
TEST (NJClientRender, HostBlockSizesMixAlike)
{
    const std::vector<std::vector<int>> schedules = {
        { 4096, 4096 }, { 2048, 2048, 2048, 2048 }, { 512, 512, 512, 512, 512, 512, 512, 512, 4096 },
        { 100, 3996, 4096 }, { 1, 4095, 333, 3763 }, { 3000, 1000, 96, 4096 },
    };
    const Bytes stair = flac (staircase (20000, 2, 700));
    const Bytes stair2 = flac (staircase (20000, 2, 300));
    const Bytes slow = flac (sine (20000, 32000, 1000.0, 0.5), 32000);

    std::vector<std::vector<std::vector<float>>> results;
    for (const auto& schedule : schedules)
    {
        Rig r;
        r.c->m_metro_mute = false;
        r.setInputs ({ 0.05f });
        r.c->SetLocalChannelInfo (0, "a", true, 0, false, 0, false, false, true, 4);
        r.c->SetLocalChannelInfo (1, "missing input", true, 9 | NJClient::kSourceStereo, false, 0, false, false, true, 4);
        r.c->m_metro_output = 4;
        r.addUser ({ 0, 0 });
        r.channelState (1, 1.0f, 0.0f, 2);
        r.start();
        r.play (0, A::openPlayback (*r.c, stair, NJClient::kCodecFlac), A::openPlayback (*r.c, stair2, NJClient::kCodecFlac));
        r.play (1, A::openPlayback (*r.c, slow, NJClient::kCodecFlac));
        r.c->SetIntervalPosition (384000 - 3000); // a boundary inside the first 4096 frames
        std::vector<std::vector<float>> outputs (6);
        for (int frames : schedule)
        {
            r.render (frames);
            for (int o = 0; o < 6; ++o)
                outputs[(size_t) o].insert (outputs[(size_t) o].end(), r.out[(size_t) o].begin(),
                                            r.out[(size_t) o].begin() + frames);
        }
        results.push_back (std::move (outputs));
        r.c->FreeRetiredPlaybacks();
    }

    const auto& reference = results[0];
    ASSERT_EQ (reference[0].size(), 8192u);
    for (size_t s = 1; s < results.size(); ++s)
        for (int o = 0; o < 6; ++o)
        {
            const bool resampled = o == 2 || o == 3;
            for (size_t i = 0; i < 8192; ++i)
                ASSERT_NEAR (results[s][(size_t) o][i], reference[(size_t) o][i], resampled ? 1e-5f : 0.0f)
                    << "schedule " << s << " output " << o << " frame " << i;
        }

    // The 32 kHz channel comes out as the same 1 kHz tone at 48 kHz, phase kept from block
    // to block, up to the boundary that ends it.
    std::vector<float> ideal (3000);
    testsupport::fillSine (ideal.data(), ideal.size(), 1000.0, kRate, 0.5);
    for (size_t i = 0; i < 2990; ++i)
        ASSERT_NEAR (reference[2][i], ideal[i], 0.01f) << i;
    EXPECT_EQ (firstNonZero (reference[2], 3000, 8192), -1);
    // The local channel is heard; the boundary switched channel 0 to its next interval.
    EXPECT_NEAR (reference[4][5000], 0.05f, 1e-6f);
    EXPECT_NEAR (reference[0][2999], stairLevel (2999, 700, 0), kTol);
    EXPECT_NEAR (reference[0][3000 + 200], stairLevel (200, 300, 0), kTol);
}

// Vorbis channels that all started together: each needs a packet (1024 frames) every 1024 /
// block frames, and left to themselves several come due in the same block (at 64 frames, a
// millisecond and a third, at a tenth of a millisecond a packet). Decoded ahead of need and
// shared out, a block decodes no more packets than what the room plays in it needs (one, in
// these rooms), no channel a second one while it holds a lead, and every channel stays ahead
// of its block.
TEST (NJClientRender, DecodingIsSharedOutOverTheBlocks)
{
    const Bytes stream = codectest::encodeVorbis (codectest::musicLike (2 * kRate, 2, kRate), kRate, 341);
    struct Room
    {
        int channels, frames;
    };
    for (const Room room : { Room { 16, 64 }, Room { 4, 128 }, Room { 4, 64 }, Room { 1, 64 }, Room { 2, 512 } })
    {
        SCOPED_TRACE (testing::Message() << room.channels << " channels, " << room.frames << " frames");
        Rig r;
        r.addUser (std::vector<int> ((size_t) room.channels, 0));
        r.start();
        for (int ch = 0; ch < room.channels; ++ch)
            r.play (ch, A::openPlayback (*r.c, stream, NJClient::kCodecVorbis));
        auto decoder = [&] (int ch) { return A::peerChannel (*r.c, 0, ch).current.load()->m_decoder; };

        int mostSteps = 0, mostByOne = 0, leastAhead = 1 << 30, decodingBlocks = 0;
        for (int block = 0; block < kRate * 3 / 2 / room.frames; ++block)
        {
            std::vector<int> before ((size_t) room.channels);
            for (int ch = 0; ch < room.channels; ++ch)
                before[(size_t) ch] = decoder (ch)->DecodeSteps();
            r.render (room.frames);
            int steps = 0;
            for (int ch = 0; ch < room.channels; ++ch)
            {
                const int mine = decoder (ch)->DecodeSteps() - before[(size_t) ch];
                steps += mine;
                mostByOne = std::max (mostByOne, mine);
                leastAhead = std::min (leastAhead, decoder (ch)->SamplesReady() / 2);
            }
            mostSteps = std::max (mostSteps, steps);
            decodingBlocks += steps > 0 ? 1 : 0;
        }
        EXPECT_EQ (mostSteps, 1);
        EXPECT_EQ (mostByOne, 1);
        EXPECT_GT (decodingBlocks, 0);
        EXPECT_GT (leastAhead, room.frames) << "a channel ran down to its last block";
        r.c->FreeRetiredPlaybacks();
    }
}

// Before the server's tempo, and in monitor-only blocks, only the local channels are heard;
// no clock runs and no session time passes.
TEST (NJClientRender, WithoutTempoOnlyMonitoring)
{
    Rig r (34, false);
    r.c->m_metro_mute = false;
    r.setInputs ({ 0.1f });
    r.c->SetLocalChannelInfo (0, "a", true, 0, false, 0, false, false, true, 2);
    r.addUser ({ 0 });
    r.play (0, r.open (constant (4096, { 0.5f, 0.5f })));
    r.render (1000);
    EXPECT_NEAR (r.at (2, 500), 0.1f, 1e-6f);
    EXPECT_EQ (firstNonZero (r.out[0], 0, 1000), -1) << "no remote channel, no metronome";
    EXPECT_EQ (r.c->ElapsedMs(), 0);
    int length = 0, position = 0;
    r.c->GetIntervalPosition (&length, &position);
    EXPECT_EQ (length, 1000);
    EXPECT_EQ (position, 0);

    A::setServerTempo (*r.c, 120, 16);
    for (int i = 0; i < 72; ++i)
        r.render (1000);
    EXPECT_EQ (r.c->ElapsedMs(), 1500);
    r.render (1000, true);
    EXPECT_EQ (r.c->ElapsedMs(), 1500);
    EXPECT_NEAR (r.at (2, 500), 0.1f, 1e-6f);
    EXPECT_EQ (firstNonZero (r.out[0], 0, 1000), -1);
}

// A session reset reaches the audio side at its next block, however many came while no
// block ran; the getters read reset values until then.
TEST (NJClientRender, ResetReachesTheAudioSideAtItsNextBlock)
{
    for (int resets : { 1, 255, 256, 257, 600 })
    {
        SCOPED_TRACE (resets);
        Rig r;
        for (int i = 0; i < 100; ++i)
            r.render (4096);
        ASSERT_EQ (r.c->GetIntervalCount(), 2);
        for (int i = 0; i < resets; ++i)
            A::resetSession (*r.c);
        EXPECT_EQ (r.c->GetIntervalCount(), 0);
        EXPECT_EQ (r.c->GetAppliedBpm(), 120);
        EXPECT_EQ (r.c->GetAppliedBpi(), 32);
        EXPECT_EQ (r.c->OutputPeak (0), 0.0f);
        A::setServerTempo (*r.c, 60, 4);
        r.render (100);
        EXPECT_EQ (r.c->GetIntervalCount(), 1) << "the clock started again";
        int length = 0, position = 0;
        r.c->GetIntervalPosition (&length, &position);
        EXPECT_EQ (length, 192000);
        EXPECT_EQ (position, 100);
    }
}

// Tempo changes and resets from the run thread while the audio thread renders blocks of any
// size: the clock never runs backwards or past the interval, and the last tempo wins.
TEST (NJClientRenderThreads, TempoAndResetsWhileAudioRuns)
{
    auto c = A::make();
    c->m_metro_mute = true;
    A::setServerTempo (*c, 120, 4);
    const std::pair<int, int> tempos[] = { { 120, 4 }, { 200, 3 }, { 20, 1 }, { 999, 1024 }, { 75, 7 } };
    std::set<int> lengths = { 1000 };
    for (const auto& [bpm, bpi] : tempos)
        lengths.insert ((int) ((int64_t) bpi * 60 * kRate / bpm));

    std::atomic<bool> stop { false };
    std::atomic<int> failures { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        std::vector<std::vector<float>> storage (34, std::vector<float> (4096));
        float* outputs[34];
        for (int i = 0; i < 34; ++i)
            outputs[i] = storage[(size_t) i].data();
        std::mt19937 rng (3);
        while (! stop)
        {
            c->RenderBlock (nullptr, 0, outputs, 34, 1 + (int) (rng() % 4096), kRate);
            const int pos = A::audioIntervalPos (*c);
            const int length = A::audioIntervalLength (*c);
            if (pos > length || lengths.count (length) == 0 || (pos < 0 && pos != -1))
                ++failures;
            ++blocks;
        }
    });
    std::mt19937 rng (4);
    // Until the audio thread has rendered a few thousand blocks meanwhile.
    for (int i = 0; blocks < 3000 && i < 10000000; ++i)
    {
        const auto& [bpm, bpi] = tempos[rng() % 5];
        if (rng() % 10 == 0)
            A::resetSession (*c);
        A::setServerTempo (*c, bpm, bpi);
        (void) c->GetIntervalCount();
        if (i % 16 == 0)
            std::this_thread::yield();
    }
    A::setServerTempo (*c, 200, 3);
    // Two boundaries at the most for the last tempo to be in force (the longest interval
    // above is a minute of audio, some thousand blocks).
    const uint64_t generation = c->Generation();
    while ((c->GetAppliedBpm() != 200 || c->GetAppliedBpi() != 3) && c->Generation() < generation + 100000)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (c->GetAppliedBpm(), 200);
    EXPECT_EQ (c->GetAppliedBpi(), 3);
}
