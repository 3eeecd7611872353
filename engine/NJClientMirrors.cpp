// The hand-over between the run thread and the audio thread: update records and their
// application, peer slots, retirement of playbacks and deferred frees.
//
// Nothing here ever waits for the other thread. An update that does not fit into its ring is
// not lost: the channel or slot is marked dirty and its whole state is posted again when the
// ring has room. Objects that left the audio side are freed once the audio side has applied
// their removal, which the run thread learns from the sequence the audio thread publishes.

#include "NJClient.h"

#include "IntervalPlayback.h"
#include "Local_Channel.h"
#include "RemoteUser.h"

#include <vector>

// ---- Run side: local channels ----

bool NJClient::PostLocalUpdate (LocalChannelUpdate& update)
{
    // The number is taken over only after the push succeeds. A refused record leaves no gap, and
    // the next one gets the same number: after 12, a failed 13 is followed by another 13.
    update.sequence = m_local_post_sequence + 1;
    if (! m_locchan_update_q.push (update))
    {
        m_locchan_upd.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    ++m_local_post_sequence;
    return true;
}

// Uses the added kind because applying it overwrites every setting the mirror takes from the
// channel, whatever updates were lost before. The sequence is left to the caller.
LocalChannelUpdate NJClient::FullLocalState (const Local_Channel& lc) const
{
    LocalChannelUpdate update;
    update.kind = LocalChannelUpdate::LocalAddedUpdate;
    update.channel = lc.m_channel_index;
    update.source = lc.m_source;
    update.bitrate = lc.m_bitrate;
    update.broadcast = lc.m_broadcast;
    update.output = lc.m_output;
    update.flags = lc.m_flags;
    update.mute = lc.m_mute;
    update.solo = lc.m_solo;
    update.volume = lc.m_volume;
    update.pan = lc.m_pan;
    return update;
}

// Posts the present state of each dirty channel, however many updates it missed. The flag is
// cleared only after a successful push, so a full ring leaves this channel and those after it for
// the next call. The caller holds m_localchannel_lock.
void NJClient::ServiceLocalMirrors()
{
    for (Local_Channel* lc : m_locchannels)
    {
        if (! lc->m_mirror_dirty)
            continue;
        LocalChannelUpdate update = FullLocalState (*lc);
        update.sequence = m_local_post_sequence + 1;
        if (! m_locchan_update_q.push (update))
            return; // still full; next time
        ++m_local_post_sequence;
        lc->m_mirror_dirty = false;
    }
}

// Frees removed channels whose removal the audio side has applied. They are gathered under the
// lock and deleted after it is released, so the lock is not held while destructors run.
void NJClient::FreeDeferredLocalChannels()
{
    std::vector<Local_Channel*> done;
    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        ServiceLocalMirrors();
        // Acquire pairs with the release store in ApplyLocalChannelUpdates: once a number is seen
        // here, the audio side has finished with the records up to it.
        const uint64_t applied = m_local_applied_sequence.load (std::memory_order_acquire);
        auto& q = m_locchan_deferred_delete_q;
        size_t kept = 0;
        for (const DeferredLocalChannel& deferred : q)
        {
            // With 20 applied, a channel whose removal is number 20 goes and one with 21 stays.
            // Those that stay are packed to the front in their order.
            if (deferred.removalSequence <= applied)
                done.push_back (deferred.channel);
            else
                q[kept++] = deferred;
        }
        q.resize (kept);
    }
    for (Local_Channel* lc : done)
        delete lc;
}

// ---- Run side: peer slots ----

bool NJClient::PostPeerUpdate (RemoteUserUpdate& update)
{
    // Posts one record for a slot in use. False means that this record did not enter the ring; for
    // a held slot its content still gets across, because the slot is then dirty and
    // ServicePeerSlots posts the state as it stands. Playbacks do not go this way, as a state
    // cannot be rebuilt into them.
    if (update.slot < 0 || update.slot >= kPeerSlots)
        return false;
    PeerSlotTable::Slot& slot = m_peer_slots[update.slot];
    if (slot.state != PeerSlotTable::State::Held)
        return false;
    if (slot.dirty)
    {
        // The whole state is posted again later, read afresh; start it over so that what
        // changed now is part of it.
        slot.repostCursor = 0;
        return false;
    }
    update.sequence = m_remote_post_sequence + 1;
    // Marking the slot dirty also stops later records from overtaking the lost one: they are
    // absorbed by the whole state until that has gone out.
    if (! m_remoteuser_update_q.push (update))
    {
        m_rmuser_upd.fetch_add (1, std::memory_order_relaxed);
        slot.dirty = true;
        slot.repostCursor = 0;
        switch (update.kind)
        {
            case RemoteUserUpdate::PeerAddedUpdate:
                Log ("WARNING: m_remoteuser_update_q full on PeerAddedUpdate (slot=%d); state re-posted later\n", update.slot);
                break;
            case RemoteUserUpdate::PeerChannelInfoUpdate:
                Log ("WARNING: m_remoteuser_update_q full on PeerChannelInfoUpdate (slot=%d ch=%d); state re-posted later\n",
                     update.slot, update.channel);
                break;
            case RemoteUserUpdate::PeerChannelMaskUpdate:
                Log ("WARNING: m_remoteuser_update_q full on PeerChannelMaskUpdate (slot=%d); state re-posted later\n",
                     update.slot);
                break;
            default:
                break;
        }
        return false;
    }
    ++m_remote_post_sequence;
    if (update.kind == RemoteUserUpdate::PeerChannelInfoUpdate)
        m_chinfo_published[update.slot][update.channel].fetch_add (1, std::memory_order_relaxed);
    return true;
}

// Takes over the playback in every case: it is posted, kept back in the slot's pending list, or
// deleted when the slot is not held. A null playback is a silent interval and is queued like the
// others, so that it keeps its place in the order.
void NJClient::PostPeerNextDs (int slot, int channel, IntervalPlayback* playback)
{
    if (slot < 0 || slot >= kPeerSlots || channel < 0 || channel >= kUserChannels
        || m_peer_slots[slot].state != PeerSlotTable::State::Held)
    {
        delete playback; // the audio side never saw it
        return;
    }
    PeerSlotTable::Slot& entry = m_peer_slots[slot];
    // Behind intervals already waiting, in order.
    if (entry.dirty || entry.pending[channel].count > 0)
    {
        m_peer_slots.addPending (slot, channel, playback);
        return;
    }
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerNextDsUpdate;
    update.slot = slot;
    update.channel = channel;
    update.playback = playback;
    // The playback belongs to the ring only if the push succeeds; otherwise it is still ours and
    // goes to the pending list.
    update.sequence = m_remote_post_sequence + 1;
    if (! m_remoteuser_update_q.push (update))
    {
        m_rmuser_upd.fetch_add (1, std::memory_order_relaxed);
        Log ("WARNING: m_remoteuser_update_q full on PeerNextDsUpdate (slot=%d ch=%d); ds kept for later\n", slot, channel);
        m_peer_slots.addPending (slot, channel, playback);
        return;
    }
    ++m_remote_post_sequence;
}

// Returns -1 when no slot is free; the user then keeps its old slot value and ServicePeerSlots
// tries again later. The result of the post is not needed, since a full ring leaves the slot dirty
// and the slot stays assigned.
int NJClient::AssignPeerSlot (RemoteUser* user, int userIndex)
{
    const int slot = m_peer_slots.acquire (user);
    if (slot < 0)
        return -1;
    user->m_slot = slot;
    RemoteUserUpdate added;
    added.kind = RemoteUserUpdate::PeerAddedUpdate;
    added.slot = slot;
    added.userIndex = userIndex;
    PostPeerUpdate (added);
    return slot;
}

// Pushes directly instead of using PostPeerUpdate, which refuses a slot that is no longer held.
// The removal's sequence is stored in the slot, because ServicePeerSlots frees the slot by
// comparing it with the applied one.
bool NJClient::PostPeerRemoval (int slot)
{
    PeerSlotTable::Slot& entry = m_peer_slots[slot];
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerRemovedUpdate;
    update.slot = slot;
    update.sequence = m_remote_post_sequence + 1;
    if (! m_remoteuser_update_q.push (update))
        return false;
    ++m_remote_post_sequence;
    entry.removalPending = false;
    entry.removalSequence = update.sequence;
    return true;
}

// Starts giving up a slot without waiting. If the removal does not fit into the ring,
// removalPending stays set and ServicePeerSlots posts it again. The slot cannot go to another user
// before the removal is applied, so the new user's records cannot be mixed with the old one's.
void NJClient::ReleasePeerSlot (int slot)
{
    m_peer_slots.beginRelease (slot);
    if (! PostPeerRemoval (slot))
    {
        m_rmuser_upd.fetch_add (1, std::memory_order_relaxed);
        Log ("WARNING: m_remoteuser_update_q full on PeerRemovedUpdate (slot=%d); removal posted later\n", slot);
    }
}

// Writes the records that rebuild a slot's mirror from the user's present state and returns their
// number. With two channels present that makes seven: added, user state, info and codec for each
// channel, and the masks.
int NJClient::BuildPeerState (int slot, RemoteUserUpdate* records, int capacity)
{
    const RemoteUser* user = m_peer_slots[slot].user;
    int n = 0;
    auto add = [&] (const RemoteUserUpdate& record) {
        if (n < capacity)
            records[n++] = record;
    };
    RemoteUserUpdate added;
    added.kind = RemoteUserUpdate::PeerAddedUpdate;
    added.slot = slot;
    added.userIndex = m_remoteusers.find (user);
    add (added);
    add (UserStateRecord (slot, *user));
    for (int c = 0; c < kUserChannels; ++c)
    {
        // Absent channels are left out. The mask test needs kUserChannels to be no more than the
        // 32 bits of the mask.
        if ((user->m_chanpresentmask & (1u << c)) == 0)
            continue;
        add (ChannelInfoRecord (slot, c, user->m_channels[c]));
        add (CodecRecord (slot, c, user->m_channels[c].m_codec));
    }
    // The masks last: they decide what the mixer plays.
    add (MaskRecord (slot, *user));
    return n;
}

// Catches up with what the ring had no room for, in four steps: removals, slots for waiting users,
// whole states, and intervals kept back. It works on the user list and the slots, so the caller
// holds both user locks, as FreeDeferredRemoteUsers does.
void NJClient::ServicePeerSlots()
{
    using State = PeerSlotTable::State;

    // Removals first: a slot comes free once the audio side has applied its removal.
    const uint64_t applied = m_remote_applied_sequence.load (std::memory_order_acquire);
    for (int s = 0; s < kPeerSlots; ++s)
    {
        PeerSlotTable::Slot& entry = m_peer_slots[s];
        if (entry.state != State::Releasing)
            continue;
        // A removal that still finds no room is tried again in the next pass; until then
        // removalSequence says nothing about this release.
        if (entry.removalPending && ! PostPeerRemoval (s))
            continue;
        // A removal numbered 41 frees its slot once 41 or more has been applied. One posted just
        // now is newer than the value read above and waits for a later pass.
        if (entry.removalSequence <= applied)
            entry.state = State::Free;
    }

    // Users without a slot get one as slots come free, in list order.
    const int users = m_remoteusers.size();
    for (int i = 0; i < users; ++i)
    {
        RemoteUser* user = m_remoteusers[i];
        if (user->m_slot >= 0)
            continue;
        // Failing for one user means failing for those behind it too, so the search ends here.
        const int slot = m_peer_slots.acquire (user);
        if (slot < 0)
            break;
        user->m_slot = slot;
        // Nothing is posted at this point. The dirty flag lets the next loop send the whole state,
        // beginning with the added record.
        m_peer_slots[slot].dirty = true;
        m_peer_slots[slot].repostCursor = 0;
        m_users_changed = true;
    }

    // Whole states of dirty slots, as far as the ring has room; then the intervals kept back.
    RemoteUserUpdate records[2 + 2 * kUserChannels + 1];
    for (int s = 0; s < kPeerSlots; ++s)
    {
        PeerSlotTable::Slot& entry = m_peer_slots[s];
        if (entry.state != State::Held || ! entry.dirty)
            continue;
        // Built afresh on each pass. The cursor still fits, because PostPeerUpdate sets it back to
        // 0 when something changes while the slot is dirty.
        const int n = BuildPeerState (s, records, (int) (sizeof (records) / sizeof (records[0])));
        while (entry.repostCursor < n)
        {
            RemoteUserUpdate& record = records[entry.repostCursor];
            record.sequence = m_remote_post_sequence + 1;
            // A full ring ends the whole pass, and the cursor stays: if records 0 to 4 went out,
            // the next call goes on with record 5. The later slots and the pending intervals wait
            // as well.
            if (! m_remoteuser_update_q.push (record))
                return;
            ++m_remote_post_sequence;
            if (record.kind == RemoteUserUpdate::PeerChannelInfoUpdate)
                m_chinfo_published[s][record.channel].fetch_add (1, std::memory_order_relaxed);
            ++entry.repostCursor;
        }
        entry.dirty = false;
        entry.repostCursor = 0;
    }
    for (int s = 0; s < kPeerSlots; ++s)
    {
        PeerSlotTable::Slot& entry = m_peer_slots[s];
        // Intervals wait until their slot's state has gone out completely, so the audio side knows
        // the user before it gets something to play.
        if (entry.state != State::Held || entry.dirty || ! entry.hasPending)
            continue;
        for (int c = 0; c < kUserChannels; ++c)
        {
            PeerSlotTable::PendingPlaybacks& pending = entry.pending[c];
            while (pending.count > 0)
            {
                RemoteUserUpdate update;
                update.kind = RemoteUserUpdate::PeerNextDsUpdate;
                update.slot = s;
                update.channel = c;
                update.playback = pending.playback[0];
                update.sequence = m_remote_post_sequence + 1;
                if (! m_remoteuser_update_q.push (update))
                    return;
                ++m_remote_post_sequence;
                // The second interval moves up after the first is in the ring. Doing this earlier
                // would lose the playback if the push failed.
                pending.playback[0] = pending.playback[1];
                pending.playback[1] = nullptr;
                --pending.count;
            }
        }
        // Reached only when all channels of the slot are empty; a full ring leaves the flag set,
        // so the rest is found again.
        entry.hasPending = false;
    }
}

// Runs the slot service and frees users who left. Their destructors run after both locks are
// released.
void NJClient::FreeDeferredRemoteUsers()
{
    std::vector<RemoteUser*> done;
    {
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (m_userstate_lock);
        ServicePeerSlots();
        // The audio side never reads a RemoteUser (its slot's mirror is what it plays), so a
        // user who left can go at once; its slot waits for the audio side instead.
        done.swap (m_remoteuser_deferred_delete_q);
        // The swap leaves an empty vector without the old capacity. Reserving again lets the next
        // kPeerSlots users be added without an allocation while the locks are held.
        m_remoteuser_deferred_delete_q.reserve (kPeerSlots);
    }
    for (RemoteUser* user : done)
        delete user;
}

int NJClient::PeerSlotCount (PeerSlotTable::State state)
{
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    return m_peer_slots.count (state);
}

// Run thread's end of the retirement path: deletes what the audio side put into the ring, then
// what it had to chain. Keeping the deletions here keeps them out of the audio callback.
void NJClient::FreeRetiredPlaybacks()
{
    IntervalPlayback* playback = nullptr;
    while (m_retired_playbacks.pop (playback))
        delete playback;
    // Takes the whole chain in one step and leaves it empty for the audio side. Acquire pairs with
    // the release in RetirePlaybackObject, so the links are complete when they are read.
    IntervalPlayback* chain = m_retired_overflow.exchange (nullptr, std::memory_order_acquire);
    while (chain != nullptr)
    {
        // The link lies inside the object, so it must be read before the delete.
        IntervalPlayback* next = chain->m_retired_next;
        delete chain;
        chain = next;
    }
}

void NJClient::FreeAllPeerState()
{
    // Only from the destructor: no audio block can run any more.
    LocalChannelUpdate local;
    while (m_locchan_update_q.pop (local))
    {
    }
    RemoteUserUpdate remote;
    // Records other than an interval carry a null playback, which delete ignores. Intervals still
    // in the ring have no other owner.
    while (m_remoteuser_update_q.pop (remote))
        delete remote.playback;
    for (PeerMirror& peer : m_peer_mirrors)
    {
        for (PeerChannelMirror& ch : peer.channels)
        {
            delete ch.current.load();
            delete ch.next.load();
            delete ch.secondNext.load();
            ch.current = nullptr;
            ch.next = nullptr;
            ch.secondNext = nullptr;
        }
    }
    for (int s = 0; s < kPeerSlots; ++s)
        m_peer_slots.freePending (s);
    // Last, for the playbacks the audio side had retired before it stopped.
    FreeRetiredPlaybacks();
}

// ---- Tempo and clock hand-over ----

uint64_t NJClient::packHandover (int bpm, int bpi, bool config, unsigned tempoSerial, unsigned resetSerial,
                                 unsigned elapsedSerial)
{
    // From the lowest bit: 15 bits bpm, one config bit, 16 bits bpi, 16 bits tempo serial, 8 bits
    // reset serial, 8 bits elapsed serial. 120 bpm and 32 bpi with config and tempo serial 1 give
    // 0x100208078. Values too large for their field are cut off, so they cannot disturb a
    // neighbour.
    return (uint64_t) (bpm & 0x7FFF) | (config ? 0x8000u : 0u) | ((uint64_t) (bpi & 0xFFFF) << 16) | ((uint64_t) (tempoSerial & 0xFFFF) << 32)
         | ((uint64_t) (resetSerial & 0xFF) << 48) | ((uint64_t) (elapsedSerial & 0xFF) << 56);
}

// shift and mask pick the serial's field in the packed word, so they must match packHandover.
unsigned NJClient::NextHandoverSerial (unsigned serial, int shift, unsigned mask) const
{
    // The audio side notices a change by a serial that differs from the one it applied last.
    // However many changes it has missed (its callback may be stopped), the new serial must
    // not come back round to that one: it would look like no change at all.
    const unsigned seen = (unsigned) (m_handover_seen.load (std::memory_order_acquire) >> shift) & mask;
    // With mask 0xFF, 255 is followed by 0; if 0 is the serial the audio side applied last, 1 is
    // used instead.
    unsigned next = (serial + 1) & mask;
    if (next == seen)
        next = (next + 1) & mask;
    return next;
}

// Stores all values in one 64-bit word, so the audio side cannot see a new bpm with an old bpi or
// serial. Changes to the members reach it only through this call.
void NJClient::PublishHandover()
{
    m_handover.store (packHandover (m_server_bpm, m_server_bpi, m_have_config, m_handover_tempo_serial,
                                    m_handover_reset_serial, m_handover_elapsed_serial),
                      std::memory_order_release);
}

// The serial moves on even if the tempo is the same as before, so the audio side treats each call
// as a new tempo.
void NJClient::SetServerTempo (int bpm, int bpi)
{
    m_server_bpm = bpm;
    m_server_bpi = bpi;
    m_handover_tempo_serial = NextHandoverSerial (m_handover_tempo_serial, 32, 0xFFFF);
    m_have_config = true;
    PublishHandover();
}

// ---- Audio side ----

void NJClient::BeginAudioBlock (int sampleRate)
{
    // A rate of 0 or less keeps the last known one.
    if (sampleRate > 0)
        m_sample_rate = sampleRate;
    // The hand-over goes first: a session reset sets m_interval_count to 0, and the user updates
    // below use that count to decide whether an interval is heard at once. It also discards
    // pending capture frames before a channel removal could flush them.
    ApplyAudioHandover();
    ApplyLocalChannelUpdates();
    ApplyRemoteUserUpdates();
    m_generation.fetch_add (1, std::memory_order_release);
}

// Compares each serial with the one in the word applied last and acts on those that differ. If
// several words were published since, only the newest is seen, which is enough because it carries
// the present values.
void NJClient::ApplyAudioHandover()
{
    const uint64_t word = m_handover.load (std::memory_order_acquire);
    const uint64_t previous = m_audio_handover;
    if (word == previous)
        return;
    m_audio_handover = word;
    // With the tempo in the same word the clock can never start on a tempo it has not seen.
    m_audio_have_config = (word & 0x8000) != 0;
    const int bpm = (int) (word & 0x7FFF);
    const int bpi = (int) ((word >> 16) & 0xFFFF);
    // Reset serial changed: the clock, click, peaks and interval count return to their starting
    // values. The tempo from the same word is marked pending here too, so the reset clock does not
    // depend on the tempo serial having changed as well.
    if (((word >> 48) & 0xFF) != ((previous >> 48) & 0xFF))
    {
        m_audio_interval_length = 1000;
        m_audio_interval_pos = -1;
        m_audio_clock_rate = 0;
        m_audio_beat_length = 0;
        m_audio_samples_to_beat = 0.0;
        m_click_counter = 0;
        m_click_accent = false;
        m_applied_bpm = 120;
        m_applied_bpi = 32;
        m_interval_count = 0;
        m_master_peak_left = 0.0;
        m_master_peak_right = 0.0;
        m_pub_interval_length = m_audio_interval_length;
        m_pub_interval_pos = m_audio_interval_pos;
        m_audio_tempo_pending = true;
        m_audio_pending_bpm = bpm;
        m_audio_pending_bpi = bpi;
        // A new session captures afresh from its first boundary: nothing of the last one's
        // audio may open its first interval.
        for (LocalChannelMirror& mirror : m_local_mirrors)
        {
            mirror.captureActive = false;
            mirror.chunkCounter = 0.0;
            mirror.pendingFrames = 0;
        }
    }
    // A tempo change alone is only noted as pending; the running interval's length and position
    // are not touched here.
    if (((word >> 32) & 0xFFFF) != ((previous >> 32) & 0xFFFF))
    {
        m_audio_tempo_pending = true;
        m_audio_pending_bpm = bpm;
        m_audio_pending_bpi = bpi;
    }
    // The elapsed serial fills the top eight bits, so the shift alone isolates it.
    if ((word >> 56) != (previous >> 56))
    {
        m_elapsed_ms = 0;
        m_elapsed_samples = 0;
    }
    // Published last, so that a reader who finds the new serial here knows that the resets above
    // are done. NextHandoverSerial also uses this value to avoid a serial that would look
    // unchanged.
    m_handover_seen.store (word, std::memory_order_release);
}

// True from the moment a reset is published until an audio block has applied it. While the audio
// callback is stopped it stays true, and clock values read in that time still belong to the old
// session.
bool NJClient::ClockResetPending() const
{
    const uint64_t published = m_handover.load (std::memory_order_acquire);
    const uint64_t seen = m_handover_seen.load (std::memory_order_acquire);
    return ((published >> 48) & 0xFF) != ((seen >> 48) & 0xFF);
}

// The same test for the elapsed counters, which have a serial of their own because Connect resets
// them separately.
bool NJClient::ElapsedResetPending() const
{
    const uint64_t published = m_handover.load (std::memory_order_acquire);
    const uint64_t seen = m_handover_seen.load (std::memory_order_acquire);
    return (published >> 56) != (seen >> 56);
}

// Empties the ring in order and then reports the last number once for the whole batch. Reporting
// after applying is what allows the run thread to free a channel as soon as it sees its removal's
// number.
void NJClient::ApplyLocalChannelUpdates()
{
    uint64_t last = 0;
    while (const LocalChannelUpdate* update = m_locchan_update_q.peek())
    {
        ApplyLocalChannelUpdate (*update);
        last = update->sequence;
        m_locchan_update_q.discardFront();
    }
    // Numbers are the post count plus one, so 0 is free to mean that no record came in this pass,
    // and the published value stays as it was.
    if (last != 0)
        m_local_applied_sequence.store (last, std::memory_order_release);
}

void NJClient::ApplyLocalChannelUpdate (const LocalChannelUpdate& update)
{
    // A bad channel is skipped, but the caller still counts its sequence, so the run thread does
    // not wait for it.
    if (update.channel < 0 || update.channel >= kLocalChannels)
        return;
    LocalChannelMirror& mirror = m_local_mirrors[update.channel];
    switch (update.kind)
    {
        case LocalChannelUpdate::LocalAddedUpdate:
            mirror.active = true;
            mirror.source = update.source;
            mirror.bitrate = update.bitrate;
            mirror.broadcast = update.broadcast;
            mirror.output = update.output;
            mirror.flags = update.flags;
            mirror.mute = update.mute;
            mirror.solo = update.solo;
            mirror.volume = update.volume;
            mirror.pan = update.pan;
            break;
        case LocalChannelUpdate::LocalRemovedUpdate:
            // The frames collected so far go out before the settings are reset, so the end of the
            // captured audio is not lost.
            FlushLocalPending (mirror);
            mirror.resetSettings();
            break;
        // Leaves volume, pan, mute and solo alone; those change through the monitoring update.
        case LocalChannelUpdate::LocalInfoUpdate:
            mirror.source = update.source;
            mirror.bitrate = update.bitrate;
            mirror.broadcast = update.broadcast;
            mirror.output = update.output;
            mirror.flags = update.flags;
            break;
        // Each value has its own flag, so a change of volume does not put back an older pan, mute
        // or solo.
        case LocalChannelUpdate::LocalMonitoringUpdate:
            if (update.setVolume)
                mirror.volume = update.volume;
            if (update.setPan)
                mirror.pan = update.pan;
            if (update.setMute)
                mirror.mute = update.mute;
            if (update.setSolo)
                mirror.solo = update.solo;
            break;
        default:
            break;
    }
}

// Pushes a partly filled block as it is. Clearing the count afterwards keeps the same frames from
// being sent twice.
void NJClient::FlushLocalPending (LocalChannelMirror& mirror)
{
    if (mirror.pendingFrames <= 0)
        return;
    pushAudioBlock (mirror.blocks, m_bq_drops, mirror.pendingChannels, 0.0, mirror.pending[0], mirror.pendingFrames,
                    mirror.pendingChannels, mirror.pending[1]);
    mirror.pendingFrames = 0;
}

// The remote counterpart of ApplyLocalChannelUpdates: the sequence is published after the batch,
// and ServicePeerSlots then frees slots by it.
void NJClient::ApplyRemoteUserUpdates()
{
    uint64_t last = 0;
    while (RemoteUserUpdate* update = m_remoteuser_update_q.peek())
    {
        ApplyRemoteUserUpdate (*update);
        last = update->sequence;
        // Without this the ring's storage would keep a pointer to an object that now has another
        // owner.
        update->playback = nullptr; // the audio side has it now (or retired it)
        m_remoteuser_update_q.discardFront();
    }
    if (last != 0)
        m_remote_applied_sequence.store (last, std::memory_order_release);
}

void NJClient::ApplyRemoteUserUpdate (RemoteUserUpdate& update)
{
    const bool slotValid = update.slot >= 0 && update.slot < kPeerSlots;
    // Handled before the slot check below, because this kind carries an object: with a bad slot or
    // channel it must be retired, not just ignored.
    if (update.kind == RemoteUserUpdate::PeerNextDsUpdate)
    {
        IntervalPlayback* playback = update.playback;
        if (! slotValid || update.channel < 0 || update.channel >= kUserChannels)
        {
            RetirePlaybackObject (playback);
            return;
        }
        PeerChannelMirror& ch = m_peer_mirrors[update.slot].channels[update.channel];
        // A silent interval has nothing to start, so it goes to the queue function even at this
        // point.
        if (m_interval_count <= 1 && ch.current == nullptr && playback != nullptr)
            ch.current = playback; // at the start of a session the others are heard at once
        else
            QueueNextPlayback (ch, playback);
        return;
    }
    if (! slotValid)
        return;
    PeerMirror& peer = m_peer_mirrors[update.slot];
    switch (update.kind)
    {
        case RemoteUserUpdate::PeerAddedUpdate:
            peer.active = true;
            peer.userIndex = update.userIndex;
            break;
        case RemoteUserUpdate::PeerRemovedUpdate:
            // All three places are retired before the values are reset; resetting first could lose
            // the pointers. Afterwards the slot looks unused and can take another user.
            for (PeerChannelMirror& ch : peer.channels)
            {
                RetirePlayback (ch.current);
                RetirePlayback (ch.next);
                RetirePlayback (ch.secondNext);
                ch.resetValues();
            }
            peer.active = false;
            peer.userIndex = 0;
            peer.subscribeMask = 0;
            peer.presenceMask = 0;
            peer.muteMask = 0;
            peer.soloMask = 0;
            peer.userMuted = false;
            peer.userVolume = 1.0f;
            peer.userPan = 0.0f;
            break;
        case RemoteUserUpdate::PeerChannelMaskUpdate:
            peer.subscribeMask = update.subscribeMask;
            peer.presenceMask = update.presenceMask;
            peer.muteMask = update.muteMask;
            peer.soloMask = update.soloMask;
            // Copies each mask bit into its channel's own flags. With presenceMask 5, channels 0
            // and 2 are present and the others are not.
            for (int c = 0; c < kUserChannels; ++c)
            {
                PeerChannelMirror& ch = peer.channels[c];
                const unsigned int bit = 1u << c;
                const bool wasPresent = ch.present;
                ch.present = (update.presenceMask & bit) != 0;
                ch.muted = (update.muteMask & bit) != 0;
                ch.soloed = (update.soloMask & bit) != 0;
                // Only the change from present to absent drops the playbacks. Intervals queued for
                // a channel that was not marked present before are kept.
                if (wasPresent && ! ch.present)
                {
                    RetirePlayback (ch.current);
                    RetirePlayback (ch.next);
                    RetirePlayback (ch.secondNext);
                }
            }
            break;
        case RemoteUserUpdate::PeerUserStateUpdate:
            peer.userMuted = update.userMuted;
            peer.userVolume = update.volume;
            peer.userPan = update.pan;
            break;
        case RemoteUserUpdate::PeerChannelCodecUpdate:
            if (update.channel >= 0 && update.channel < kUserChannels)
                peer.channels[update.channel].codec = update.codec;
            break;
        case RemoteUserUpdate::PeerChannelInfoUpdate:
            if (update.channel >= 0 && update.channel < kUserChannels)
            {
                PeerChannelMirror& ch = peer.channels[update.channel];
                ch.flags = update.flags;
                ch.volume = update.volume;
                ch.pan = update.pan;
                ch.output = update.output;
                // Counted against m_chinfo_published, which goes up when such a record enters the
                // ring.
                m_chinfo_applied[update.slot][update.channel].fetch_add (1, std::memory_order_relaxed);
            }
            break;
        default:
            break;
    }
}

void NJClient::QueueNextPlayback (PeerChannelMirror& ch, IntervalPlayback* playback)
{
    // A silent interval (no playback) leaves an empty place empty; when both places are taken
    // it pushes the older one out like any other interval.
    if (ch.next == nullptr)
    {
        ch.next = playback;
        return;
    }
    if (ch.secondNext == nullptr)
    {
        ch.secondNext = playback;
        return;
    }
    // With A next and B after it, a new C retires A and leaves B, C. The channel thus holds at
    // most two waiting intervals and stays close to the newest one.
    RetirePlayback (ch.next);
    ch.next = ch.secondNext.load();
    ch.secondNext = playback;
}

// Empties the place before handing the object over, because the run thread may delete it as soon
// as it is in the ring.
void NJClient::RetirePlayback (RelaxedAtomic<IntervalPlayback*>& field)
{
    IntervalPlayback* playback = field;
    if (playback == nullptr)
        return;
    field = nullptr;
    RetirePlaybackObject (playback);
}

// Passes a playback to the run thread for deletion without freeing memory or waiting in the audio
// callback. Null is ignored, so callers need not check for silent intervals.
void NJClient::RetirePlaybackObject (IntervalPlayback* playback)
{
    if (playback == nullptr)
        return;
    if (m_retired_playbacks.push (playback))
        return;
    // The ring is full: chain it instead, so that nothing is left behind. Lock-free; the only
    // other party is the run thread taking the whole chain at once.
    m_defer_del.fetch_add (1, std::memory_order_relaxed);
    // The object becomes the new head and points to the old one. If the run thread takes the chain
    // in between, the exchange fails, head is reloaded and the link is set again. Release makes
    // the link visible together with the new head.
    IntervalPlayback* head = m_retired_overflow.load (std::memory_order_relaxed);
    do
        playback->m_retired_next = head;
    while (! m_retired_overflow.compare_exchange_weak (head, playback, std::memory_order_release,
                                                      std::memory_order_relaxed));
}
