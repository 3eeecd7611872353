// Read-only copies of the audio side's state and the per-channel counters, for the debug
// snapshot. Values written by the audio thread are read as single words without further
// synchronisation; a copy may mix two blocks.

#include "NJClient.h"

namespace
{
// Both indices must lie inside the per-channel tables. A slot of -1, which a user without a slot
// carries, gives false.
bool inRange (int slot, int channel)
{
    return slot >= 0 && slot < NJClient::kPeerSlots && channel >= 0 && channel < NJClient::kUserChannels;
}
} // namespace

// Counts the channel info records that really entered the ring, re-posted ones included. The
// excess over ChannelInfoAppliedCount is what still waits for an audio block: 7 published and 5
// applied leaves 2 under way. Out of range gives 0.
uint64_t NJClient::ChannelInfoPublishedCount (int slot, int channel) const
{
    return inRange (slot, channel) ? m_chinfo_published[slot][channel].load (std::memory_order_relaxed) : 0;
}

uint64_t NJClient::ChannelInfoAppliedCount (int slot, int channel) const
{
    return inRange (slot, channel) ? m_chinfo_applied[slot][channel].load (std::memory_order_relaxed) : 0;
}

int NJClient::ChannelDumpPeak (int slot, int channel) const
{
    return inRange (slot, channel) ? m_dump_peak[slot][channel].load() : 0;
}

// False means a null target or a bad index, and the target is then left untouched. An unused
// channel still gives true, so look at active before using the rest.
bool NJClient::GetLocalChannelMirror (int index, LocalMirrorInfo* out) const
{
    if (out == nullptr || index < 0 || index >= kLocalChannels)
        return false;
    const LocalChannelMirror& m = m_local_mirrors[index];
    out->active = m.active;
    out->broadcast = m.broadcast;
    out->captureActive = m.captureActive;
    out->mute = m.mute;
    out->solo = m.solo;
    out->source = m.source;
    out->bitrate = m.bitrate;
    out->output = m.output;
    out->flags = m.flags;
    out->volume = m.volume;
    out->pan = m.pan;
    out->peakLeft = m.peakLeft;
    out->peakRight = m.peakRight;
    return true;
}

// Like GetLocalChannelMirror, this also succeeds for a slot nobody plays in; active tells the two
// apart.
bool NJClient::GetPeerMirror (int slot, PeerMirrorInfo* out) const
{
    if (out == nullptr || slot < 0 || slot >= kPeerSlots)
        return false;
    const PeerMirror& m = m_peer_mirrors[slot];
    out->active = m.active;
    out->userIndex = m.userIndex;
    out->subscribeMask = (int) m.subscribeMask.load();
    out->presenceMask = (int) m.presenceMask.load();
    out->muteMask = (int) m.muteMask.load();
    out->soloMask = (int) m.soloMask.load();
    out->userMuted = m.userMuted;
    out->userVolume = m.userVolume;
    out->userPan = m.userPan;
    return true;
}

bool NJClient::GetPeerChannelMirror (int slot, int channel, PeerChannelMirrorInfo* out) const
{
    if (out == nullptr || ! inRange (slot, channel))
        return false;
    const PeerChannelMirror& m = m_peer_mirrors[slot].channels[channel];
    out->present = m.present;
    out->muted = m.muted;
    out->soloed = m.soloed;
    out->volume = m.volume;
    out->pan = m.pan;
    out->output = m.output;
    out->flags = m.flags;
    out->codec = (int) m.codec.load();
    // The playback pointers are only compared with null. The audio side may retire one at this
    // moment and the run thread may then delete it, so they must not be followed here.
    out->hasCurrent = m.current.load() != nullptr;
    out->hasNext = m.next.load() != nullptr;
    out->hasSecondNext = m.secondNext.load() != nullptr;
    out->dump = m.dump;
    out->position = m.position;
    return true;
}
