#include "JamSession.h"

#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using testsupport::JamEngine;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace jam
{
namespace
{
// Start of the window of 'width' frames with the least energy, searched in [from, to).
int64_t quietestWindow (const float* x, int64_t from, int64_t to, int64_t width)
{
    std::vector<double> prefix ((size_t) (to - from + width + 1), 0.0);
    for (int64_t i = 0; i < to - from + width && from + i < to + width; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + (double) x[from + i] * x[from + i];
    int64_t best = from;
    double bestEnergy = 1e300;
    for (int64_t c = from; c < to; ++c)
    {
        const double e = prefix[(size_t) (c - from + width)] - prefix[(size_t) (c - from)];
        if (e < bestEnergy)
        {
            bestEnergy = e;
            best = c;
        }
    }
    return best;
}

// The tone in y[from, to) of the listener's interval: mostly that frequency, in phase.
void expectTone (const float* y, int64_t from, int64_t to, const JamTone& tone, const JamTone& own)
{
    if (to - from < 4096)
        return;
    const size_t n = (size_t) (to - from);
    const double r = testsupport::rms (y + from, n);
    ASSERT_GT (r, 0.25 * tone.amplitude) << "no tone in [" << from << ", " << to << ")";
    const double power = testsupport::goertzelPower (y + from, n, tone.frequency, kRate);
    EXPECT_GT (power / (r * r / 2), 0.95) << "not the talker's tone in [" << from << ", " << to << ")";
    EXPECT_LT (testsupport::goertzelPower (y + from, n, own.frequency, kRate) / power, 1e-4)
        << "the listener's own tone in the room mix";
    // A sine from position 0 of the interval: a shift of one sample is 0.058 rad at 440 Hz;
    // the codec's own error stays below 0.001 rad.
    const double expected = -M_PI / 2;
    EXPECT_NEAR (testsupport::wrapPhase (testsupport::phaseOf (y + from, n, tone.frequency, kRate, (double) from) - expected), 0.0, 0.01)
        << "the interval is shifted in [" << from << ", " << to << ")";
}
} // namespace

NinjamTestServerOptions roomOptions (bool encrypted, const std::vector<std::string>& users)
{
    NinjamTestServerOptions o;
    o.bpm = kBpm;
    o.bpi = kBpi;
    if (encrypted)
    {
        o.encryption = true;
        for (const std::string& u : users)
            o.accounts.push_back ({ u, password (true, u) });
    }
    else
        o.anonymous = true;
    return o;
}

std::string loginName (bool encrypted, const std::string& user)
{
    return encrypted ? user : "anonymous:" + user;
}

std::string password (bool encrypted, const std::string& user)
{
    return encrypted ? "pw-" + user : std::string();
}

void announceCh1 (NJClient& c)
{
    c.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo | 0, true, 256, true, true, true, 2);
    c.AnnounceLocalChannels();
}

bool joinRoom (JamEngine& engine, NinjamTestServer& server, const std::string& login, const std::string& pw,
               unsigned int codec, std::string& error)
{
    engine.locked ([&] (NJClient& c) { c.SetEncoderFormat (codec); });
    engine.connect (server.port(), login, pw);
    if (! engine.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); }))
    {
        error = "no login for " + login + ": " + engine.locked ([] (NJClient& c) { return std::string (c.GetErrorText()); });
        return false;
    }
    engine.locked ([] (NJClient& c) { announceCh1 (c); });
    return true;
}

bool hearsUsers (NJClient& c, int count)
{
    std::vector<NJClient::RemoteUserInfo> users;
    c.GetRemoteUsers (users);
    if ((int) users.size() != count)
        return false;
    for (const auto& u : users)
        if (u.channels.empty() || u.channels[0].channelIndex != 0 || ! u.channels[0].subscribed)
            return false;
    return true;
}

std::vector<std::pair<int, int64_t>> intervalLengths (const JamEngine& engine)
{
    std::vector<std::pair<int, int64_t>> out;
    const auto& b = engine.boundaries();
    for (size_t i = 0; i + 1 < b.size(); ++i)
        out.push_back ({ b[i].interval, b[i + 1].frame - b[i].frame });
    return out;
}

std::vector<HeardInterval> checkHeard (const JamEngine& listener, const JamTone& own, const JamEngine& talker,
                                       const JamTone& tone, bool lossless, int first)
{
    std::vector<HeardInterval> heard;
    const auto& lb = listener.boundaries();
    const auto& tb = talker.boundaries();
    const std::vector<float>& y = listener.recordedLeft();
    const std::vector<float>& right = listener.recordedRight();
    for (size_t i = 0; i + 1 < lb.size(); ++i)
    {
        if (lb[i].interval < first)
            continue;
        if (lb[i + 1].frame > (int64_t) y.size())
            break;
        const int64_t T = listener.audioStartFrame() + lb[i].frame;
        const int64_t Lm = lb[i + 1].frame - lb[i].frame;
        const float* seg = y.data() + lb[i].frame;
        const float* segRight = right.data() + lb[i].frame;
        SCOPED_TRACE ("listener interval " + std::to_string (lb[i].interval));

        // Which talker interval it carries: one that began before it, less than two of the
        // talker's intervals earlier, whose gap is where it is heard. The gap's place differs
        // between neighbours, so at most one of them fits.
        int match = -1;
        for (size_t t = 0; t + 1 < tb.size(); ++t)
        {
            const int64_t s = talker.audioStartFrame() + tb[t].frame;
            const int64_t length = tb[t + 1].frame - tb[t].frame;
            if (s >= T || T - s >= 2 * length)
                continue;
            const int64_t g = JamTone::gapStart (tb[t].interval);
            if (g + JamTone::kGapFrames + 1024 > std::min (Lm, length))
                continue;
            const double inGap = testsupport::rms (seg + g + 256, JamTone::kGapFrames - 512);
            const double before = testsupport::rms (seg + g - 2048, 1024);
            const double after = testsupport::rms (seg + g + JamTone::kGapFrames + 1024, 1024);
            if (inGap < 0.01 && before > 0.2 && after > 0.2)
            {
                EXPECT_EQ (match, -1) << "two talker intervals fit";
                match = (int) t;
            }
        }
        if (match < 0)
        {
            // Unless the talker's recording ends before this interval could be told.
            if (talker.audioStartFrame() + tb.back().frame > T)
                ADD_FAILURE() << "carries no interval of the talker";
            break;
        }
        const size_t t = (size_t) match;
        const int64_t s = talker.audioStartFrame() + tb[t].frame;
        HeardInterval h { lb[i].interval, tb[t].interval, Lm, tb[t + 1].frame - tb[t].frame, T - s };
        heard.push_back (h);
        SCOPED_TRACE ("carrying talker interval " + std::to_string (h.talkerInterval));

        const int64_t n = std::min (Lm, h.talkerLength);
        const int k = h.talkerInterval;
        const int64_t gap = JamTone::gapStart (k);
        if (lossless)
        {
            // Every sample where it belongs, after the crossfade; silence after the end. A
            // talker's interval shorter than the listener's ends inside a host block, which
            // then underruns: the engine drops what little was ready, so the end of that
            // interval may be silent for up to a block.
            int64_t end = n;
            if (Lm > n)
                while (end > n - listener.blockFrames() && seg[end - 1] == 0.0f && segRight[end - 1] == 0.0f)
                    --end;
            int wrong = 0;
            int64_t firstWrong = -1;
            for (int64_t p = 128; p < Lm; ++p)
            {
                const float want = p < end ? tone.at (k, (int) p) : 0.0f;
                if (std::fabs (seg[p] - want) > 1e-4f || std::fabs (segRight[p] - want) > 1e-4f)
                {
                    if (wrong++ == 0)
                        firstWrong = p;
                }
            }
            EXPECT_EQ (wrong, 0) << "first wrong sample at position " << firstWrong << ": "
                                 << (firstWrong >= 0 ? seg[firstWrong] : 0.0f) << " instead of "
                                 << (firstWrong >= 0 && firstWrong < end ? tone.at (k, (int) firstWrong) : 0.0f);
        }
        else
        {
            // The gap where it belongs (the codec smears its edges by a sample or so).
            const int64_t found = quietestWindow (seg, 1024, n - JamTone::kGapFrames - 1024, JamTone::kGapFrames);
            EXPECT_NEAR ((double) found, (double) gap, 4.0) << "gap of talker interval " << k;
            // The tone on both sides of the gap, in phase with the interval's start.
            expectTone (seg, 1024, gap - 1024, tone, own);
            expectTone (seg, gap + JamTone::kGapFrames + 1024, n - 1024, tone, own);
            expectTone (segRight, 1024, gap - 1024, tone, own);
            if (Lm > n + 1024)
                EXPECT_LT (testsupport::rms (seg + n + 1024, (size_t) (Lm - n - 1024)), 1e-3)
                    << "the listener's interval goes on after the talker's";
        }
    }
    return heard;
}
} // namespace jam
