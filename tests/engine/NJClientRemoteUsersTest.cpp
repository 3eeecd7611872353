/*
 * Announces remote users and channels on the run side and compares three views of them: the user
 * list, the slot table and the audio side's mirrors. The list changes at once, while a mirror
 * follows only when audioBlock or settle has run. A slot given up is Releasing until the audio
 * side has let go of it, and only then Free for another user. Most tests therefore check once
 * before the audio side runs and once after.
 */
#include <gtest/gtest.h>

#include "NJClientTestAccess.h"

#include <string>
#include <vector>

using A = NJClientTestAccess;
using State = PeerSlotTable::State;

namespace
{
std::string userName (int i)
{
    return "user" + std::to_string (i);
}

// Users are announced in number order, so on a fresh client user3 gets slot 3 and, of 65 users,
// user64 is the one left without.
void join (NJClient& c, int users, int channelsEach = 1)
{
    for (int u = 0; u < users; ++u)
        for (int ch = 0; ch < channelsEach; ++ch)
            A::userInfo (c, true, ch, userName (u).c_str(), ("ch" + std::to_string (ch)).c_str());
}

// Covers users from 'from' up to but not including 'to'. channelsEach has to match the join,
// because a user goes only when the last channel does.
void leave (NJClient& c, int from, int to, int channelsEach = 1)
{
    for (int u = from; u < to; ++u)
        for (int ch = 0; ch < channelsEach; ++ch)
            A::userInfo (c, false, ch, userName (u).c_str());
}
} // namespace

TEST (NJClientRemoteUsers, JoinGivesASlotAndTheAudioSideItsState)
{
    auto c = A::make();
    A::userInfo (*c, true, 1, "alice", "gtr", 0);
    EXPECT_TRUE (c->HasUsersChanged());
    ASSERT_EQ (A::slotOf (*c, "alice"), 0);
    // The slot is assigned during the announcement, but the mirror stays inactive until an audio
    // block has taken the update.
    EXPECT_FALSE (A::peer (*c, 0).active);

    A::audioBlock (*c);
    const PeerMirror& p = A::peer (*c, 0);
    EXPECT_TRUE (p.active);
    // The masks hold one bit per channel: channel 1 gives 1 << 1 = 2, and bob's channel 2 below
    // gives 4.
    EXPECT_EQ (p.presenceMask, 2u);
    EXPECT_EQ (p.subscribeMask, 2u) << "automatic subscription";
    EXPECT_TRUE (p.channels[1].present);
    EXPECT_EQ (c->ChannelInfoPublishedCount (0, 1), 1u);
    EXPECT_EQ (c->ChannelInfoAppliedCount (0, 1), 1u);

    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    ASSERT_EQ (users.size(), 1u);
    EXPECT_STREQ (users[0].name, "alice");
    ASSERT_EQ (users[0].channels.size(), 1u);
    EXPECT_STREQ (users[0].channels[0].name, "gtr");
    EXPECT_EQ (users[0].channels[0].channelIndex, 1);
    EXPECT_TRUE (users[0].channels[0].subscribed);

    // Presence and subscription are separate: with this off, bob's channel is present but its
    // subscribe bit stays clear.
    c->m_auto_subscribe = 0;
    A::userInfo (*c, true, 2, "bob");
    A::audioBlock (*c);
    EXPECT_EQ (A::peer (*c, 1).subscribeMask, 0u);
    EXPECT_EQ (A::peer (*c, 1).presenceMask, 4u);
}

TEST (NJClientRemoteUsers, ItemsForChannelThirtyTwoOnlyFlagTheChange)
{
    auto c = A::make();
    // Cleared first, so the flag checked below can only come from the announcement.
    c->ClearUsersChanged();
    // Channels run from 0 to 31, so 32 is the first one out of range; it does not even put the
    // user in the list.
    A::userInfo (*c, true, 32, "alice");
    EXPECT_TRUE (c->HasUsersChanged());
    EXPECT_EQ (A::userCount (*c), 0);
    EXPECT_EQ (A::remoteQueued (*c), 0u);
}

// A 65th user is listed but not heard while 64 hold slots, and is heard once one leaves.
TEST (NJClientRemoteUsers, SixtyFifthUserWaitsForAFreeSlot)
{
    auto c = A::make();
    join (*c, 65);
    A::settle (*c);
    // slotOf gives -1 for a user who is listed without a slot and -2, as at the end of this test,
    // for one who is not listed.
    EXPECT_EQ (A::slotOf (*c, "user64"), -1);
    EXPECT_EQ (c->PeerSlotCount (State::Held), 64);

    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    ASSERT_EQ (users.size(), 65u);
    EXPECT_EQ (users[64].channels.size(), 1u);
    EXPECT_EQ (users[64].channels[0].peakLeft, 0.0f);
    EXPECT_EQ (c->RemoteChannelPeak (64, 0, 0), 0.0f);

    leave (*c, 3, 4);
    EXPECT_EQ (A::slotOf (*c, "user64"), -1) << "the slot is not free before the audio side let go";
    A::settle (*c);
    // user64 was announced long before, yet the mirror of slot 3 gets the presence and
    // subscription in full once the slot is handed over.
    EXPECT_EQ (A::slotOf (*c, "user64"), 3);
    const PeerMirror& p = A::peer (*c, 3);
    EXPECT_TRUE (p.active);
    EXPECT_EQ (p.presenceMask, 1u);
    EXPECT_EQ (p.subscribeMask, 1u);

    // A user without a slot that leaves needs nothing from the audio side.
    A::userInfo (*c, true, 0, "late");
    EXPECT_EQ (A::slotOf (*c, "late"), -1);
    const size_t queued = A::remoteQueued (*c);
    A::userInfo (*c, false, 0, "late");
    EXPECT_EQ (A::remoteQueued (*c), queued);
    EXPECT_EQ (A::slotOf (*c, "late"), -2);
}

// One announcement introducing a busy room overflows the 64-slot ring; every user must still
// reach the audio side complete.
TEST (NJClientRemoteUsers, BusyRoomIntroductionReachesTheAudioSideWhole)
{
    auto c = A::make();
    // 30 users with 3 channels make 90 announcements with no audio block in between, more than the
    // ring can take.
    join (*c, 30, 3);
    EXPECT_GT (c->RemoteUpdateDropCount(), 0u);
    // These changes are made while the ring is still full. The first argument is the user's place
    // in the list, not the slot. The last volume has to win: 0.25 + 0.05 * 9 = 0.70.
    for (int i = 0; i < 10; ++i)
        c->SetRemoteChannelState (7, 2, false, false, true, 0.25f + 0.05f * (float) i, false, 0, false, false, false,
                                  false, false, 0);
    c->SetRemoteUserState (9, false, 0, false, 0, true, true);

    A::settle (*c, 20);
    for (int u = 0; u < 30; ++u)
    {
        const int slot = A::slotOf (*c, userName (u).c_str());
        ASSERT_GE (slot, 0);
        const PeerMirror& p = A::peer (*c, slot);
        EXPECT_TRUE (p.active) << u;
        EXPECT_EQ (p.presenceMask, 7u) << u;
        EXPECT_EQ (p.subscribeMask, 7u) << u;
        // Equal counts mean that the audio side has taken the latest channel info, not an earlier
        // one.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ (c->ChannelInfoPublishedCount (slot, ch), c->ChannelInfoAppliedCount (slot, ch));
    }
    EXPECT_FLOAT_EQ (A::peerChannel (*c, A::slotOf (*c, "user7"), 2).volume, 0.70f);
    EXPECT_TRUE (A::peer (*c, A::slotOf (*c, "user9")).userMuted);
}

// Several busy sessions in a row, some with the audio callback stopped: no slot is ever lost.
TEST (NJClientRemoteUsers, SessionsWithTheAudioStoppedLoseNoSlot)
{
    auto c = A::make();
    for (int session = 0; session < 4; ++session)
    {
        join (*c, 64, 2);
        // Odd sessions end without a single audio block between join and disconnect, so their
        // slots are given up before the audio side has seen the users.
        if (session % 2 == 0)
            A::settle (*c, 12);
        c->Disconnect(); // returns at once: the audio thread may not be running
        EXPECT_EQ (A::userCount (*c), 0);
        // No slot is held any more, but that does not make them free: they come back only in the
        // settle at the end of the loop.
        EXPECT_EQ (c->PeerSlotCount (State::Held), 0);
        if (session == 1)
        {
            // Audio still stopped: the slots are waiting, and the next session's users wait
            // for them instead of being dropped.
            join (*c, 2);
            EXPECT_EQ (A::slotOf (*c, "user0"), -1);
            A::settle (*c, 12);
            EXPECT_GE (A::slotOf (*c, "user0"), 0);
            c->Disconnect();
        }
        A::settle (*c, 12);
        EXPECT_EQ (c->PeerSlotCount (State::Free), 64) << session;
    }
    // A full room is the final proof: had a single slot been lost, only 63 users could be held.
    join (*c, 64);
    A::settle (*c, 12);
    EXPECT_EQ (c->PeerSlotCount (State::Held), 64);
    for (int s = 0; s < 64; ++s)
        EXPECT_TRUE (A::peer (*c, s).active);
}

TEST (NJClientRemoteUsers, LeavingChannelAndLeavingUser)
{
    auto c = A::make();
    A::userInfo (*c, true, 0, "alice");
    A::userInfo (*c, true, 1, "alice");
    A::settle (*c);
    A::userInfo (*c, false, 0, "alice");
    A::audioBlock (*c);
    // The mask goes from 3 to 2: channel 0 is gone, and channel 1 keeps the user and the slot.
    EXPECT_EQ (A::peer (*c, 0).presenceMask, 2u);
    EXPECT_FALSE (A::peerChannel (*c, 0, 0).present);

    // The last channel takes the user along. The list is empty at once, while the slot waits for
    // the audio side.
    A::userInfo (*c, false, 1, "alice");
    EXPECT_EQ (A::userCount (*c), 0);
    EXPECT_EQ (c->PeerSlotCount (State::Releasing), 1);
    A::settle (*c);
    EXPECT_FALSE (A::peer (*c, 0).active);
    EXPECT_EQ (c->PeerSlotCount (State::Free), 64);

    A::userInfo (*c, false, 0, "nobody"); // unknown user: nothing
    EXPECT_EQ (A::remoteQueued (*c), 0u);
}

TEST (NJClientRemoteUsers, ChannelAndUserStateReachTheMirror)
{
    auto c = A::make();
    A::userInfo (*c, true, 0, "alice");
    A::userInfo (*c, true, 5, "alice");
    A::settle (*c);

    // A bool before a value tells whether that value is applied; here the solo pair is left out.
    // Unsubscribing channel 5 takes the subscribe mask from 33 (bits 0 and 5) to 1.
    c->SetRemoteChannelState (0, 5, true, false, true, 0.5f, true, -0.5f, true, true, false, false, true, 0x400 | 7);
    c->SetRemoteUserState (0, true, 0.8f, true, 0.1f, true, true);
    A::audioBlock (*c);
    const PeerChannelMirror& ch = A::peerChannel (*c, 0, 5);
    EXPECT_FLOAT_EQ (ch.volume, 0.5f);
    EXPECT_FLOAT_EQ (ch.pan, -0.5f);
    EXPECT_EQ (ch.output, 0x400 | 7);
    EXPECT_TRUE (ch.muted);
    EXPECT_EQ (A::peer (*c, 0).subscribeMask, 1u);
    EXPECT_FLOAT_EQ (A::peer (*c, 0).userVolume, 0.8f);
    EXPECT_TRUE (A::peer (*c, 0).userMuted);

    c->SetRemoteChannelState (0, 0, false, false, false, 0, false, 0, false, false, true, true, false, 0);
    // Bit 0 follows the remote solo on the run side at once, before the audio block; the mirror's
    // soloed flag needs the block.
    EXPECT_EQ (A::soloFlags (*c) & 1, 1);
    A::audioBlock (*c);
    EXPECT_TRUE (A::peerChannel (*c, 0, 0).soloed);
    c->SetRemoteChannelState (0, 0, false, false, false, 0, false, 0, false, false, true, false, false, 0);
    EXPECT_EQ (A::soloFlags (*c) & 1, 0);
    // Empties the ring, so the zero expected below counts only what the four calls that follow
    // would add.
    A::audioBlock (*c);

    // A channel that is not there, a user that is not there: nothing changes, nothing is sent.
    const uint64_t published = c->ChannelInfoPublishedCount (0, 3);
    // The four calls miss in different ways: a channel alice lacks, a user index nobody has, a
    // channel out of range and a negative user index. The first two also ask for solo, which must
    // not set the flag.
    c->SetRemoteChannelState (0, 3, true, true, true, 0.1f, false, 0, true, true, true, true, false, 0);
    c->SetRemoteChannelState (4, 0, true, true, true, 0.1f, false, 0, true, true, true, true, false, 0);
    c->SetRemoteChannelState (0, 32, true, true, true, 0.1f, false, 0, false, false, false, false, false, 0);
    c->SetRemoteUserState (-1, true, 0.1f, false, 0, false, false);
    EXPECT_EQ (A::remoteQueued (*c), 0u);
    EXPECT_EQ (c->ChannelInfoPublishedCount (0, 3), published);
    EXPECT_EQ (A::soloFlags (*c) & 1, 0);
}

TEST (NJClientRemoteUsers, SnapshotNamesAreCutAtACharacterBoundary)
{
    struct Case
    {
        std::string name;
        // Bytes kept, at most 128. A UTF-8 sequence that would cross that limit is left out whole.
        int expected;
    };
    // With 127 bytes in front, a two-byte sequence would end at 129, so the cut moves back to 127.
    // With 126 in front it ends at 128 and stays.
    const std::string a127 (127, 'a');
    const std::string a126 (126, 'a');
    const Case cases[] = {
        { std::string (200, 'n'), 128 },
        { std::string (128, 'n'), 128 },
        { a127 + "\xC3\xA9" + "tail", 127 },           // two-byte sequence across the cut
        { a126 + "\xE4\xB8\xAD" + "tail", 126 },       // three-byte sequence across the cut
        { a127 + "\xF0\x9F\x8E\xB8", 127 },            // four-byte sequence across the cut
        { a126 + "\xC3\xA9" + "tail", 128 },           // ends exactly on the boundary
        { std::string (130, '\x80'), 128 },            // not UTF-8: cut where it falls
    };
    auto c = A::make();
    for (const Case& k : cases)
        A::userInfo (*c, true, 0, k.name.c_str(), k.name.c_str());
    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    ASSERT_EQ (users.size(), std::size (cases));
    for (size_t i = 0; i < users.size(); ++i)
    {
        EXPECT_EQ (users[i].nameLength, cases[i].expected) << i;
        // Building the string from the bare pointer also checks that the cut name is terminated
        // right after the bytes kept.
        EXPECT_EQ (std::string (users[i].name), cases[i].name.substr (0, (size_t) cases[i].expected)) << i;
        EXPECT_EQ (users[i].channels[0].nameLength, cases[i].expected) << i;
    }
}

TEST (NJClientRemoteUsers, AutomaticOutputAssignment)
{
    auto c = A::make();
    // In mode 1 each new channel gets the next stereo pair, across users. Assignment starts at
    // output 2, so the pair 0 and 1 is not given out: 2, 4, 6.
    A::setOutputAssignment (*c, 1, 34);
    A::userInfo (*c, true, 0, "a");
    A::userInfo (*c, true, 1, "a");
    A::userInfo (*c, true, 0, "b");
    EXPECT_EQ (A::outputOf (*c, "a", 0), 2);
    EXPECT_EQ (A::outputOf (*c, "a", 1), 4);
    EXPECT_EQ (A::outputOf (*c, "b", 0), 6);

    auto d = A::make();
    // Mode 2 moves on by one pair per user, so both channels of "a" share output 2 and "b" gets 4.
    A::setOutputAssignment (*d, 2, 34);
    A::userInfo (*d, true, 0, "a");
    A::userInfo (*d, true, 1, "a");
    A::userInfo (*d, true, 0, "b");
    EXPECT_EQ (A::outputOf (*d, "a", 0), 2);
    EXPECT_EQ (A::outputOf (*d, "a", 1), 2) << "one pair per user";
    EXPECT_EQ (A::outputOf (*d, "b", 0), 4);

    auto e = A::make();
    // The first pair handed out is 2 and 3, which needs four outputs; with three the channel stays
    // on 0.
    A::setOutputAssignment (*e, 1, 3);
    A::userInfo (*e, true, 0, "a");
    EXPECT_EQ (A::outputOf (*e, "a", 0), 0) << "fewer than four outputs: no assignment";
}
