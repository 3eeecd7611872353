// Host-transport sync: arming locks the room's interval to the host's next bar line, a jump of
// the host's position unlocks it, and the engine's playing flag follows the sync state.
#include "AudioBlockTestSupport.h"

#include <optional>
#include <vector>

using audiotest::FakePlayHead;
using audiotest::QuietProcessor;
using S = HostSyncState;
using R = HostSyncReason;

namespace
{
std::vector<HostSyncNotice> notices (CorvaneJuceProcessor& p)
{
    std::vector<HostSyncNotice> out;
    HostSyncNotice n;
    while (p.hostSyncNotices.pop (n))
        out.push_back (n);
    return out;
}

int enginePosition (NJClient& engine)
{
    int length = 0, position = 0;
    engine.GetIntervalPosition (&length, &position);
    return position;
}
} // namespace

TEST (HostSync, ArmedSyncLocksTheIntervalToTheHostsNextBarLine)
{
    constexpr int L = 384000; // 120 BPM, 16 beats
    constexpr int n = 512;
    struct Case
    {
        const char* what;
        double ppq, bpm;
        int numerator;   // 0: no time signature
        double barStart; // < 0: none reported
        std::optional<int> aligned; // the position the lock sets; none: left alone
        bool startsLater = false;   // armed while the host is stopped
    };
    const Case cases[] = {
        { "a beat before the next bar", 3.0, 120.0, 4, 0.0, L - 24000 },
        { "the same, armed while stopped", 3.0, 120.0, 4, 0.0, L - 24000, true },
        { "exactly on a bar line", 4.0, 120.0, 4, 4.0, 0 },
        { "three-four, half a beat in", 5.5, 120.0, 3, 3.0, L - 12000 },
        { "no signature or bar start: four beats from zero", 2.0, 120.0, 0, -1.0, L - 48000 },
        { "pre-roll", -1.0, 120.0, 4, 0.0, L - 24000 },
        { "at zero", 0.0, 120.0, 4, 0.0, 0 },
        { "the host's own tempo", 3.0, 100.0, 4, 0.0, L - 28800 },
        { "no tempo from the host", 3.0, 0.0, 4, 0.0, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        FakePlayHead head;
        p->setPlayHead (&head);
        p.goOnlineWithTempo (120, 16);
        head.set (false, c.ppq, c.bpm, c.numerator, c.barStart);
        for (int b = 0; b < 3; ++b)
            p.process (n, 0.0f, 0.0f);
        ASSERT_EQ (p->hostSyncState.load(), S::Off);

        p->hostSyncState = S::Armed; // as the arm command does
        if (c.startsLater)
        {
            for (int b = 0; b < 3; ++b)
                p.process (n, 0.0f, 0.0f);
            EXPECT_EQ (p->hostSyncState.load(), S::Armed) << "no lock while the host is stopped";
            EXPECT_TRUE (notices (*p).empty());
        }
        const int before = enginePosition (p.engine());
        head.set (true, c.ppq, c.bpm, c.numerator, c.barStart);
        p.process (n, 0.0f, 0.0f);

        // The position is set before the engine's step, which then plays this block from it.
        const int expected = ((c.aligned ? *c.aligned : before) + n) % L;
        EXPECT_EQ (enginePosition (p.engine()), expected);
        EXPECT_EQ (p->hostSyncState.load(), S::Locked);
        EXPECT_EQ (notices (*p), (std::vector<HostSyncNotice> { { S::Locked, R::Locked } }));

        // Locked and playing on: nothing more is posted, the clock runs on.
        head.set (true, c.ppq + n / 48000.0 * 2.0, c.bpm, c.numerator, c.barStart);
        p.process (n, 0.0f, 0.0f);
        EXPECT_EQ (enginePosition (p.engine()), (expected + n) % L);
        EXPECT_TRUE (notices (*p).empty());
        p->setPlayHead (nullptr);
    }
}

TEST (HostSync, TheEnginesPlayingFlagFollowsTheSyncState)
{
    enum class Head { None, NoPosition, Stopped, Playing };
    struct Case
    {
        const char* what;
        Head head;
        S state;
        bool playing; // the engine's argument
        S after;
    };
    const Case cases[] = {
        { "no play head", Head::None, S::Armed, true, S::Armed },
        { "no position", Head::NoPosition, S::Armed, true, S::Armed },
        { "off, stopped", Head::Stopped, S::Off, true, S::Off },
        { "off, playing", Head::Playing, S::Off, true, S::Off },
        { "armed, stopped", Head::Stopped, S::Armed, false, S::Armed },
        { "armed, the block that locks", Head::Playing, S::Armed, false, S::Locked },
        { "locked, playing", Head::Playing, S::Locked, true, S::Locked },
        { "locked, stopped", Head::Stopped, S::Locked, false, S::Locked },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        FakePlayHead head;
        head.hasPosition = c.head != Head::NoPosition;
        head.set (c.head == Head::Playing, 8.0);
        p->setPlayHead (c.head == Head::None ? nullptr : &head);
        p->hostSyncState = c.state;
        p->lastPpq = 8.0;
        EXPECT_EQ (CorvaneJuceProcessorTestAccess::updateHostSync (*p, 512), c.playing);
        EXPECT_EQ (p->hostSyncState.load(), c.after);
        p->setPlayHead (nullptr);
    }
}

// While locked and playing, the host's position may advance by twice the block plus a beat and
// fall back by a hundredth of a beat; anything else is a relocation and switches sync off.
TEST (HostSync, AJumpOfThePlayingHostUnlocks)
{
    constexpr double block = 512 / 48000.0 * 2.0; // beats per block at 120 BPM
    struct Case
    {
        const char* what;
        bool playing;
        double to;
        bool unlocks;
    };
    const Case cases[] = {
        { "one block on", true, 8.0 + block, false },
        { "a bar back", true, 4.0, true },
        { "jitter back", true, 7.995, false },
        { "a little more back", true, 7.98, true },
        { "within two blocks and a beat", true, 8.0 + 2 * block + 0.99, false },
        { "beyond", true, 8.0 + 2 * block + 1.01, true },
        { "a bar back while stopped", false, 4.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        FakePlayHead head;
        p->setPlayHead (&head);
        head.set (c.playing, 8.0);
        CorvaneJuceProcessorTestAccess::updateHostSync (*p, 512); // Off: only follows the host
        p->hostSyncState = S::Locked;

        head.set (c.playing, c.to);
        CorvaneJuceProcessorTestAccess::updateHostSync (*p, 512);
        EXPECT_EQ (p->hostSyncState.load(), c.unlocks ? S::Off : S::Locked);
        const std::vector<HostSyncNotice> jumped { { S::Off, R::TransportJumped } };
        EXPECT_EQ (notices (*p), c.unlocks ? jumped : std::vector<HostSyncNotice> {});
        EXPECT_EQ (p->lastPpq, c.to);
        p->setPlayHead (nullptr);
    }
}
