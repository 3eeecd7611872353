/*
 * Drives one client without a second thread, calling the audio block by hand, to check how local
 * channel settings travel from the client's records to the mirrors that the audio side reads. A
 * setter changes the record and queues an update, and the mirror follows only when an audio block
 * takes the queue in. Getters answer from the record at once, so record and mirror may differ
 * between the two steps. Deletion needs a third step: the record is set aside until a block has
 * applied the removal, and only then can it be freed.
 */
#include <gtest/gtest.h>

#include "NJClientTestAccess.h"

using A = NJClientTestAccess;

TEST (NJClientLocalChannels, SettingsReachTheMirrorAtTheNextBlock)
{
    auto c = A::make();
    // After the name, the arguments come in pairs of set-flag and value: source, bitrate,
    // broadcast and, when given, output.
    c->SetLocalChannelInfo (0, "Ch1", true, 0x400, true, 256, true, true);
    EXPECT_FALSE (A::localMirror (*c, 0).active);

    A::audioBlock (*c);
    // The reference stays good for the whole test, because later blocks change the same mirror in
    // place.
    const LocalChannelMirror& m = A::localMirror (*c, 0);
    EXPECT_TRUE (m.active);
    EXPECT_EQ (m.source, 0x400);
    EXPECT_EQ (m.bitrate, 256);
    EXPECT_TRUE (m.broadcast);
    EXPECT_EQ (m.output, 0);

    c->SetLocalChannelMonitoring (0, true, 0.5f, true, -0.25f, true, true, false, false);
    // Only broadcast and output have their flag set here; the zeros given for source and bitrate
    // must not be taken over.
    c->SetLocalChannelInfo (0, nullptr, false, 0, false, 0, true, false, true, 0x400 | 5);
    A::audioBlock (*c);
    EXPECT_FLOAT_EQ (m.volume, 0.5f);
    EXPECT_FLOAT_EQ (m.pan, -0.25f);
    EXPECT_TRUE (m.mute);
    EXPECT_FALSE (m.broadcast);
    EXPECT_EQ (m.output, 0x400 | 5);
    EXPECT_EQ (m.bitrate, 256) << "fields without their set-flag stay";

    float volume = 0, pan = 0;
    bool mute = false, solo = true;
    EXPECT_EQ (c->GetLocalChannelMonitoring (0, &volume, &pan, &mute, &solo), 0);
    EXPECT_FLOAT_EQ (volume, 0.5f);
    EXPECT_TRUE (mute);
    EXPECT_FALSE (solo);
    EXPECT_EQ (c->GetLocalChannelMonitoring (1, &volume, nullptr, nullptr, nullptr), -1);
    // Null pointers skip the values, so this form just asks whether the channel exists: 0 if it
    // does, -1 if not.
    EXPECT_EQ (c->GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr), 0);
}

// A channel first touched by its monitoring settings is monitored where its record says
// (output 0), not on the last output channel.
TEST (NJClientLocalChannels, ChannelCreatedByMonitoringAgreesWithItsRecord)
{
    auto c = A::make();
    // Only the volume is given. The rest comes from the defaults of a new record, such as bitrate
    // 64, and the mirror must start from the same ones.
    c->SetLocalChannelMonitoring (2, true, 0.7f, false, 0, false, false, false, false);
    A::audioBlock (*c);
    const LocalChannelMirror& m = A::localMirror (*c, 2);
    EXPECT_TRUE (m.active);
    EXPECT_EQ (m.output, 0);
    EXPECT_EQ (m.bitrate, 64);
    EXPECT_FLOAT_EQ (m.volume, 0.7f);
}

TEST (NJClientLocalChannels, LocalSoloBitFollowsEveryChannel)
{
    auto c = A::make();
    c->SetLocalChannelMonitoring (0, false, 0, false, 0, false, false, true, true);
    c->SetLocalChannelMonitoring (1, false, 0, false, 0, false, false, true, true);
    // No audio block has run, so this bit is kept by the setters themselves and not by the audio
    // side.
    EXPECT_EQ (A::soloFlags (*c) & 2, 2);
    c->SetLocalChannelMonitoring (0, false, 0, false, 0, false, false, true, false);
    EXPECT_EQ (A::soloFlags (*c) & 2, 2) << "channel 1 is still soloed";
    EXPECT_EQ (c->DeleteLocalChannel (1), 0);
    EXPECT_EQ (A::soloFlags (*c) & 2, 0) << "deleting the last soloed channel clears the bit";
}

// 31 updates fit; the 32nd is counted, and the audio side still ends with the newest state.
TEST (NJClientLocalChannels, UpdateThatFindsTheRingFullArrivesLater)
{
    auto c = A::make();
    // The volumes run from 0 to 0.30, and no block empties the ring in between.
    for (int i = 0; i < 31; ++i)
        c->SetLocalChannelMonitoring (0, true, 0.01f * (float) i, false, 0, false, false, false, false);
    EXPECT_EQ (c->LocalUpdateDropCount(), 0u);
    c->SetLocalChannelMonitoring (0, true, 0.9f, false, 0, true, true, false, false);
    EXPECT_EQ (c->LocalUpdateDropCount(), 1u);
    // Finds the ring full as well, but the channel already has an update outstanding, so the count
    // stays at 1.
    c->SetLocalChannelMonitoring (0, false, 0, true, 0.3f, false, false, false, false);

    A::audioBlock (*c);
    const LocalChannelMirror& m = A::localMirror (*c, 0);
    // The block sees just the 31 queued updates, the last of which carried 0.01 * 30.
    EXPECT_FLOAT_EQ (m.volume, 0.30f);
    EXPECT_FALSE (m.mute);

    // The record is posted again as a whole, so volume and mute from the first late call arrive
    // together with the pan from the second.
    A::settle (*c);
    EXPECT_FLOAT_EQ (m.volume, 0.9f);
    EXPECT_TRUE (m.mute);
    EXPECT_FLOAT_EQ (m.pan, 0.3f);
    EXPECT_EQ (c->LocalUpdateDropCount(), 1u) << "re-posting is not counted again";
}

// The removal must reach the audio side, or the channel stays as it is.
TEST (NJClientLocalChannels, DeleteWithFullRingKeepsTheChannel)
{
    auto c = A::make();
    c->SetLocalChannelInfo (0, "Ch1", true, 0, false, 0, true, true);
    // One update from the line above and 30 from here make 31, which fills the ring.
    for (int i = 0; i < 30; ++i)
        c->SetLocalChannelMonitoring (0, true, 0.5f, false, 0, false, false, false, false);
    ASSERT_EQ (A::localQueued (*c), 31u);

    EXPECT_EQ (c->DeleteLocalChannel (0), -1);
    EXPECT_EQ (c->GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr), 0);
    // Empties the ring, which is what lets the second deletion succeed.
    A::audioBlock (*c);
    EXPECT_TRUE (A::localMirror (*c, 0).active);

    EXPECT_EQ (c->DeleteLocalChannel (0), 0);
    EXPECT_EQ (c->GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ (c->DeleteLocalChannel (0), 0) << "deleting what is not there does nothing";

    // The record waits for the audio side to apply the removal, without anybody waiting.
    c->FreeDeferredLocalChannels();
    // The getter no longer finds the channel, but its record must stay until a block has taken in
    // the removal.
    EXPECT_EQ (A::deferredLocal (*c), 1u);
    EXPECT_TRUE (A::localMirror (*c, 0).active);
    A::audioBlock (*c);
    EXPECT_FALSE (A::localMirror (*c, 0).active);
    EXPECT_EQ (A::localMirror (*c, 0).output, -1);
    c->FreeDeferredLocalChannels();
    EXPECT_EQ (A::deferredLocal (*c), 0u);
}

// A channel removed while part of a block is still pending hands that part to the run thread.
TEST (NJClientLocalChannels, RemovalFlushesThePendingCapture)
{
    auto c = A::make();
    c->SetLocalChannelInfo (3, "x", false, 0, false, 0, true, true);
    A::audioBlock (*c);
    // The test writes the mirror in place of the audio side, which is possible here because no
    // audio thread runs.
    auto& mirror = const_cast<LocalChannelMirror&> (A::localMirror (*c, 3));
    mirror.pendingFrames = 100;
    mirror.pendingChannels = 1;
    // Marks the last of the 100 frames, so finding it in the slot shows that the pending part was
    // handed over to its end.
    mirror.pending[0][99] = 0.25f;
    EXPECT_EQ (c->DeleteLocalChannel (3), 0);
    A::audioBlock (*c);
    LocalBlockSlot* slot = mirror.blocks.peek();
    ASSERT_NE (slot, nullptr);
    EXPECT_EQ (slot->frames, 100);
    EXPECT_FLOAT_EQ (slot->samples[99], 0.25f);
    EXPECT_EQ (mirror.pendingFrames, 0);

    // Without a connection nobody takes the audio: it is dropped and counted.
    c->DrainLocalBlockRings();
    EXPECT_EQ (mirror.blocks.peek(), nullptr);
    EXPECT_EQ (c->BlockDropCount(), 1u);
}

TEST (NJClientLocalChannels, ChannelIndexOutsideZeroToThirtyOneIsIgnored)
{
    auto c = A::make();
    // 32 is the first index past the range and -1 the last before it. Neither may queue an update
    // or create a record.
    c->SetLocalChannelInfo (32, "x", false, 0, false, 0, false, false);
    c->SetLocalChannelMonitoring (-1, true, 1, false, 0, false, false, false, false);
    EXPECT_EQ (A::localQueued (*c), 0u);
    EXPECT_EQ (c->GetLocalChannelMonitoring (32, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST (NJClientLocalChannels, PeaksReadZeroForInactiveOrOutOfRange)
{
    auto c = A::make();
    auto& m = const_cast<LocalChannelMirror&> (A::localMirror (*c, 1));
    m.peakLeft = 0.5f;
    m.peakRight = 0.25f;
    EXPECT_EQ (c->LocalChannelPeak (1, 0), 0.0f) << "not active";
    c->SetLocalChannelInfo (1, "x", false, 0, false, 0, false, false);
    // The block that makes the channel active leaves the peaks as they were written above.
    A::audioBlock (*c);
    EXPECT_FLOAT_EQ (c->LocalChannelPeak (1, 0), 0.5f);
    EXPECT_FLOAT_EQ (c->LocalChannelPeak (1, 1), 0.25f);
    // A side other than 0 or 1 gives the mean of both: (0.5 + 0.25) / 2 = 0.375.
    EXPECT_FLOAT_EQ (c->LocalChannelPeak (1, 7), 0.375f);
    EXPECT_EQ (c->LocalChannelPeak (32, 0), 0.0f);
    EXPECT_EQ (c->LocalChannelPeak (-1, 0), 0.0f);
}
