// What a hostile or broken server sends, replayed in the middle of a live encrypted session
// while both engines' audio runs: the engine keeps the session and goes on hearing the room,
// or it ends the session cleanly (disconnected, its slots given back, the audio going on) and
// a new one works. Under AddressSanitizer too.

#include <gtest/gtest.h>

#include "JamSession.h"
#include "ToneAnalysis.h"

#include <atomic>
#include <string>
#include <vector>

using namespace jam;
using State = PeerSlotTable::State;
using testsupport::JamEngine;
using testsupport::JamTimeline;
using testsupport::NinjamTestServer;
using testsupport::TestJson;

namespace
{
// One row of the table at the end of the file: the fault the test server is told to send, and
// which of the two outcomes the test then demands.
struct HostileCase
{
    // Ends the generated test name, so it may hold only letters and digits; the server gets the
    // fault string instead.
    const char* name;
    const char* fault;
    const char* variant; // for bad_ciphertext
    bool sessionSurvives;
};

// Googletest finds this by argument lookup, so it must stay in the namespace of HostileCase;
// without it a failure would print the parameter as raw bytes.
void PrintTo (const HostileCase& k, std::ostream* os)
{
    *os << k.name;
}

constexpr int kShortBpi = 2; // 1 s intervals
// In frames: 48000 * 60 * 2 / 120 = 48000.
constexpr int64_t kShortInterval = kRate * 60 * kShortBpi / kBpm;

// Whether the last whole interval that began at or after 'since' carries the tone.
bool heardSince (const JamEngine& e, int64_t since, const JamTone& tone)
{
    // Both ends of an interval must be known, so with fewer than two boundaries the answer is
    // false.
    const auto b = e.boundariesSoFar();
    // The body returns on its first pass, so the newest complete interval alone decides. With
    // boundaries at 96000 and 144000, a 'since' of 96000 gets that interval analysed, while 96001
    // gives false until the boundary at 192000 has come.
    for (size_t i = b.size(); i-- > 1;)
    {
        if (b[i - 1].frame < since)
            return false;
        const size_t length = (size_t) (b[i].frame - b[i - 1].frame);
        std::vector<float> y (length);
        e.copyRecorded (b[i - 1].frame, length, y.data());
        const double power = testsupport::goertzelPower (y.data(), y.size(), tone.frequency, kRate);
        return power > 0.5 * tone.amplitude * tone.amplitude / 4;
    }
    return false;
}

bool waitUntilHeard (const JamEngine& e, int64_t since, const JamTone& tone, int timeoutMs)
{
    // The tone is looked for before the clock is read, so even a timeout of 0 gives one real
    // check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! heardSince (e, since, tone))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

struct ChatSeen
{
    // Atomic because the callback counts while the engine is being run on its own thread and the
    // test thread polls the value.
    std::atomic<int> after { 0 };
    static void callback (void* context, NJClient*, const char** parms, int count)
    {
        if (count >= 3 && parms[0] != nullptr && parms[2] != nullptr && std::string (parms[2]) == "after the fault")
            ++static_cast<ChatSeen*> (context)->after;
    }
};
} // namespace

class NJClientHostileThreads : public ::testing::TestWithParam<HostileCase>
{
};

// The fault arrives only once the tone has been heard, so silence afterwards cannot be a session
// that never started. After that sessionSurvives picks the branch, and the checks at the end hold
// for both outcomes.
TEST_P (NJClientHostileThreads, LiveSessionSurvivesOrEndsCleanly)
{
    const HostileCase& k = GetParam();
    testsupport::NinjamTestServerOptions o = roomOptions (true, { "alice", "bob" });
    // Must be set before the server is built from these options; short intervals keep the waits
    // for whole intervals short.
    o.bpi = kShortBpi;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();

    JamEngine victim, talker;
    const JamTone own { 440.0 }, tone { 660.0 };
    victim.setInput ([own] (const int* i, const int* p, int n, float* l, float* r) { own.fill (i, p, n, l, r); });
    talker.setInput ([tone] (const int* i, const int* p, int n, float* l, float* r) { tone.fill (i, p, n, l, r); });
    ChatSeen chat;
    victim.locked ([&] (NJClient& c) { c.SetChatCallback (&ChatSeen::callback, &chat); });
    victim.startRunThread();
    talker.startRunThread();
    JamTimeline timeline;
    victim.startAudio (timeline, 0, 60 * (size_t) kRate);
    // Starts 36000 frames after the victim, so the boundaries of the two engines do not coincide.
    // heardSince reads recorded audio from the victim alone.
    talker.startAudio (timeline, kShortInterval * 3 / 4, 0);

    std::string error;
    ASSERT_TRUE (joinRoom (victim, server, "alice", password (true, "alice"), NJClient::kCodecVorbis, error)) << error;
    ASSERT_TRUE (joinRoom (talker, server, "bob", password (true, "bob"), NJClient::kCodecVorbis, error)) << error;
    ASSERT_TRUE (victim.waitFor ([] (NJClient& c) { return hearsUsers (c, 1); }));
    ASSERT_TRUE (waitUntilHeard (victim, 0, tone, 20000)) << "the session never got going";

    TestJson params = TestJson::object();
    if (k.variant != nullptr)
        params = TestJson::object ({ { "variant", k.variant } });
    // Taken before the fault goes out, so that no interval from before it can pass as heard
    // afterwards.
    const int64_t faultAt = victim.rendered();
    ASSERT_TRUE (server.fault ("alice", k.fault, params)) << server.error();
    // Follows the fault on the same connection and so acts as a probe: it is counted only if the
    // victim reads past the fault.
    ASSERT_TRUE (server.sendChat ("alice", { "MSG", "server", "after the fault" })) << server.error();

    if (k.sessionSurvives)
    {
        // What follows the fault is still read, the tempo stays, the room is still heard.
        ASSERT_TRUE (victim.waitFor ([&] (NJClient&) { return chat.after > 0; })) << "stopped reading after the fault";
        // The margin of two intervals, 96000 frames, leaves out audio that had already reached the
        // victim when the fault came, since an interval is played after it was sent.
        EXPECT_TRUE (waitUntilHeard (victim, faultAt + 2 * kShortInterval, tone, 20000)) << "the room fell silent";
        victim.locked ([] (NJClient& c) {
            EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok);
            EXPECT_TRUE (c.HasConfig());
            // For the bpm_zero case this shows that the zero never became the applied tempo.
            EXPECT_EQ (c.GetAppliedBpm(), kBpm);
            EXPECT_EQ (c.GetAppliedBpi(), kShortBpi);
            std::vector<NJClient::RemoteUserInfo> users;
            c.GetRemoteUsers (users);
            // Matters for userinfo_channel_40: a channel index outside the range must not appear
            // in the user list.
            for (const auto& u : users)
                for (const auto& ch : u.channels)
                    EXPECT_LT (ch.channelIndex, NJClient::kUserChannels) << u.name;
        });
        EXPECT_EQ (victim.clockMismatches(), 0);
    }
    else
    {
        // Ended: disconnected (it had logged in), no tempo, the run step idles, the audio
        // goes on; the users stay listed until the caller ends the session.
        ASSERT_TRUE (victim.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Disconnected; }))
            << "the session did not end";
        victim.locked ([] (NJClient& c) {
            EXPECT_EQ (c.m_public_status.load(), (int) ClientStatus::Disconnected);
            EXPECT_FALSE (c.HasConfig());
            EXPECT_EQ (c.Run(), 1);
        });
        // Meaningful only after the wait for Disconnected; before that a zero could just mean that
        // the message had not been read yet.
        EXPECT_EQ (chat.after, 0) << "read on after a fault that ends the session";
        // The wait target is this count plus four blocks of the largest size, so it is reached
        // only if rendering continues after the session has ended.
        const int64_t rendered = victim.rendered();
        EXPECT_TRUE (victim.waitForTimeline (victim.audioStartFrame() + rendered + 4 * JamEngine::kMaxBlock, 5000))
            << "the audio stopped";

        victim.locked ([] (NJClient& c) { c.Disconnect(); });
        // Polled rather than checked once, because the slots need not all be free at the moment
        // Disconnect returns.
        EXPECT_TRUE (victim.waitFor ([] (NJClient& c) {
            return c.PeerSlotCount (State::Free) == NJClient::kPeerSlots && c.PeerSlotCount (State::Held) == 0;
        })) << "slots not given back";

        // A new session works and hears the room again.
        const int64_t rejoinedAt = victim.rendered();
        ASSERT_TRUE (joinRoom (victim, server, "alice", password (true, "alice"), NJClient::kCodecVorbis, error)) << error;
        // No margin is needed here: the old session is gone, so a tone in an interval from this
        // point on comes from the new one. Silent intervals during the login just make the wait go
        // on.
        EXPECT_TRUE (waitUntilHeard (victim, rejoinedAt, tone, 20000)) << "the new session hears nothing";
    }

    victim.stopAudio();
    talker.stopAudio();
    victim.locked ([] (NJClient& c) { EXPECT_EQ (c.DeferredDeleteDropCount(), 0u); });
    // A negative count is skipped here and for the locks below; only a count of zero or more is
    // compared.
    if (victim.audioAllocations() >= 0)
        EXPECT_EQ (victim.audioAllocations(), 0) << "the audio thread used the heap";
    if (victim.audioLocks() >= 0)
        EXPECT_EQ (victim.audioLocks(), 0) << "the audio thread took locks: " << victim.audioLockSites();
    // The talker never noticed.
    talker.locked ([] (NJClient& c) { EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok); });
}

// Three faults must leave the session running and five must end it. The bad_ciphertext fault
// appears three times and differs only in its variant, which is why the test names come from the
// name field.
INSTANTIATE_TEST_SUITE_P (
    Faults, NJClientHostileThreads,
    ::testing::Values (HostileCase { "FrameOver16416", "oversize_frame", nullptr, false },
                       HostileCase { "KindFF", "kind_ff", nullptr, false },
                       HostileCase { "Bpm0", "bpm_zero", nullptr, true },
                       HostileCase { "Channel40", "userinfo_channel_40", nullptr, true },
                       HostileCase { "TruncatedUserInfo", "userinfo_truncated", nullptr, true },
                       HostileCase { "CiphertextBadPadding", "bad_ciphertext", "padding", false },
                       HostileCase { "CiphertextBadLength", "bad_ciphertext", "length", false },
                       HostileCase { "CiphertextTooShort", "bad_ciphertext", "short", false }),
    [] (const ::testing::TestParamInfo<HostileCase>& info) { return std::string (info.param.name); });
