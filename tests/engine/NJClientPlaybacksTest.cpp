/*
 * Hands tracked playbacks to a remote user's channel and checks where they land and when they are
 * freed. postNextDs passes one over on the run side; audioBlock or settle then lets the audio side
 * put it in current, next or secondNext. What the audio side drops is only retired, and it stays
 * counted in shared.live() until FreeRetiredPlaybacks, settle or the destructor frees it.
 */
#include <gtest/gtest.h>

#include "NJClientTestAccess.h"

#include <string>

using A = NJClientTestAccess;

namespace
{
struct Fixture
{
    std::unique_ptr<NJClient> c = A::make();
    DecodeBufferRef shared;

    // alice takes slot 0 with channel 0. Settling empties the ring, so a test starts with nothing
    // queued.
    Fixture()
    {
        A::userInfo (*c, true, 0, "alice");
        A::settle (*c);
    }
    IntervalPlayback* playback() { return makeTrackedPlayback (shared.buffer); }
    const PeerChannelMirror& ch (int channel = 0) { return A::peerChannel (*c, 0, channel); }
};
} // namespace

// With no interval count set, the posted interval skips the waiting places and becomes current in
// the same block.
TEST (NJClientPlaybacks, FirstIntervalOfASessionStartsAtOnce)
{
    Fixture f;
    IntervalPlayback* p = f.playback();
    A::postNextDs (*f.c, 0, 0, p);
    A::audioBlock (*f.c);
    EXPECT_EQ (f.ch().current.load(), p);
    EXPECT_EQ (f.ch().next.load(), nullptr);
}

// Between two boundaries three intervals leave the second and third waiting and retire the first.
TEST (NJClientPlaybacks, ThirdWaitingIntervalPushesOutTheOldest)
{
    Fixture f;
    // With a count of 2 the intervals wait for a boundary instead of starting, so current stays
    // null.
    A::setIntervalCount (*f.c, 2);
    IntervalPlayback* p1 = f.playback();
    IntervalPlayback* p2 = f.playback();
    IntervalPlayback* p3 = f.playback();
    A::postNextDs (*f.c, 0, 0, p1);
    A::postNextDs (*f.c, 0, 0, p2);
    A::postNextDs (*f.c, 0, 0, p3);
    A::audioBlock (*f.c);
    EXPECT_EQ (f.ch().current.load(), nullptr);
    EXPECT_EQ (f.ch().next.load(), p2);
    EXPECT_EQ (f.ch().secondNext.load(), p3);
    EXPECT_EQ (f.shared.live(), 3);
    f.c->FreeRetiredPlaybacks();
    EXPECT_EQ (f.shared.live(), 2) << "the retired one is freed by the run thread";
}

TEST (NJClientPlaybacks, SilentIntervalsKeepTheirPlace)
{
    Fixture f;
    A::setIntervalCount (*f.c, 2);
    A::postNextDs (*f.c, 0, 0, nullptr);
    A::audioBlock (*f.c);
    EXPECT_EQ (f.ch().next.load(), nullptr) << "an empty place stays empty";

    IntervalPlayback* p1 = f.playback();
    IntervalPlayback* p2 = f.playback();
    A::postNextDs (*f.c, 0, 0, p1);
    A::postNextDs (*f.c, 0, 0, p2);
    // A null takes a place like a real interval: it pushes p1 out, moves p2 up to next and leaves
    // secondNext empty, so only p2 is still live.
    A::postNextDs (*f.c, 0, 0, nullptr);
    A::audioBlock (*f.c);
    EXPECT_EQ (f.ch().next.load(), p2);
    EXPECT_EQ (f.ch().secondNext.load(), nullptr);
    f.c->FreeRetiredPlaybacks();
    EXPECT_EQ (f.shared.live(), 1);
}

TEST (NJClientPlaybacks, ChannelThatGoesAwayRetiresAllThree)
{
    Fixture f;
    A::userInfo (*f.c, true, 1, "alice");
    A::audioBlock (*f.c);
    // The first of the three starts and the other two wait, which fills all three places.
    for (int i = 0; i < 3; ++i)
        A::postNextDs (*f.c, 0, 1, f.playback());
    A::audioBlock (*f.c);
    ASSERT_NE (f.ch (1).current.load(), nullptr);
    ASSERT_NE (f.ch (1).secondNext.load(), nullptr);

    // alice keeps channel 0, so her slot stays held and only channel 1 lets go of its playbacks.
    A::userInfo (*f.c, false, 1, "alice");
    A::audioBlock (*f.c);
    EXPECT_EQ (f.ch (1).current.load(), nullptr);
    EXPECT_EQ (f.ch (1).next.load(), nullptr);
    EXPECT_EQ (f.ch (1).secondNext.load(), nullptr);
    f.c->FreeRetiredPlaybacks();
    EXPECT_EQ (f.shared.live(), 0);
}

// An interval that finds the ring full is kept and delivered, in order, once there is room.
TEST (NJClientPlaybacks, IntervalsThatDoNotFitArriveLater)
{
    Fixture f;
    A::setIntervalCount (*f.c, 2);
    A::userInfo (*f.c, true, 1, "alice");
    // At 63 items the ring is full and the three posts below find no room. The loop ends only
    // because the calls add items.
    while (A::remoteQueued (*f.c) < 63)
        f.c->SetRemoteUserState (0, true, 0.5f, false, 0, false, false);
    IntervalPlayback* p1 = f.playback();
    IntervalPlayback* p2 = f.playback();
    IntervalPlayback* p3 = f.playback();
    A::postNextDs (*f.c, 0, 0, p1);
    A::postNextDs (*f.c, 0, 0, p2);
    A::postNextDs (*f.c, 0, 0, p3);
    // p1 goes without an audio block or FreeRetiredPlaybacks, since it never reached the audio
    // side.
    EXPECT_EQ (f.shared.live(), 2) << "of three waiting, the oldest goes as the audio side would drop it";
    A::settle (*f.c);
    EXPECT_EQ (f.ch().next.load(), p2);
    EXPECT_EQ (f.ch().secondNext.load(), p3);
    EXPECT_TRUE (A::peer (*f.c, 0).channels[1].present);
}

TEST (NJClientPlaybacks, IntervalForAUserWithoutSlotIsFreedAtOnce)
{
    Fixture f;
    A::postNextDs (*f.c, 5, 0, f.playback());  // slot nobody holds
    A::postNextDs (*f.c, 0, 32, f.playback()); // channel out of range
    A::postNextDs (*f.c, 64, 0, f.playback()); // slot out of range
    // No audio block or FreeRetiredPlaybacks ran before this check: the post itself frees what it
    // cannot deliver.
    EXPECT_EQ (f.shared.live(), 0);
    EXPECT_EQ (A::remoteQueued (*f.c), 0u);
}

// Far more playbacks retired in one block than the retired ring holds: none is lost.
TEST (NJClientPlaybacks, RetiredRingOverflowLosesNothing)
{
    Fixture f;
    for (int u = 0; u < 3; ++u)
        for (int ch = 0; ch < 32; ++ch)
            A::userInfo (*f.c, true, ch, ("u" + std::to_string (u)).c_str());
    A::settle (*f.c, 12);
    A::setIntervalCount (*f.c, 2);
    for (int u = 0; u < 3; ++u)
    {
        // alice still holds slot 0 from the fixture, so the slots are looked up, not assumed to be
        // 0 to 2.
        const int slot = A::slotOf (*f.c, ("u" + std::to_string (u)).c_str());
        for (int ch = 0; ch < 32; ++ch)
            for (int i = 0; i < 3; ++i)
            {
                A::postNextDs (*f.c, slot, ch, f.playback());
                if (A::remoteQueued (*f.c) > 50)
                    A::settle (*f.c, 1);
            }
    }
    A::settle (*f.c, 4);
    // 96 channels with two waiting make 192. The third post to a channel pushed one out, and
    // settle has freed it.
    ASSERT_EQ (f.shared.live(), 3 * 32 * 2);
    // With a count of 0 an interval can start again, so one more post per channel fills all three
    // places: 96 * 3 = 288. The disconnect below then retires them in a single block.
    A::setIntervalCount (*f.c, 0);
    for (int u = 0; u < 3; ++u)
        for (int ch = 0; ch < 32; ++ch)
            A::postNextDs (*f.c, A::slotOf (*f.c, ("u" + std::to_string (u)).c_str()), ch, f.playback());
    A::settle (*f.c, 4);
    ASSERT_EQ (f.shared.live(), 3 * 32 * 3);

    f.c->Disconnect();
    A::audioBlock (*f.c);
    EXPECT_GT (f.c->DeferredDeleteDropCount(), 0u) << "the ring overflowed";
    f.c->FreeRetiredPlaybacks();
    EXPECT_EQ (f.shared.live(), 0);
}

// The destructor frees whatever the audio side, the rings and the run side still hold.
TEST (NJClientPlaybacks, DestructorFreesEveryPlayback)
{
    // Outlives the client in the inner scope, so the count can still be read after the destructor
    // has run.
    DecodeBufferRef shared;
    {
        auto c = A::make();
        A::userInfo (*c, true, 0, "alice");
        A::userInfo (*c, true, 1, "alice");
        A::settle (*c);
        A::setIntervalCount (*c, 2);
        for (int i = 0; i < 3; ++i)
            A::postNextDs (*c, 0, 0, makeTrackedPlayback (shared.buffer)); // audio side
        A::audioBlock (*c);
        A::retire (*c, makeTrackedPlayback (shared.buffer)); // retired ring
        A::postNextDs (*c, 0, 1, makeTrackedPlayback (shared.buffer)); // still in the ring
        // The ring is filled only after the post above, so that playback sits in the ring and the
        // next one has to be kept back.
        while (A::remoteQueued (*c) < 63)
            c->SetRemoteUserState (0, true, 0.5f, false, 0, false, false);
        A::postNextDs (*c, 0, 1, makeTrackedPlayback (shared.buffer)); // kept back
        // Channel 0 accounts for three (two waiting, one retired), and the retired ring, the ring
        // and the kept-back post for one each.
        EXPECT_EQ (shared.live(), 6);
    }
    EXPECT_EQ (shared.live(), 0);
}
