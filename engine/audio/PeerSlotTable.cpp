/*
 * Hands out peer slots and holds the playbacks still waiting for one, deleting them when they are
 * displaced, when the slot is released or when the table goes. acquire() takes only free slots, so
 * a number in the releasing state is not given to another user.
 */
#include "PeerSlotTable.h"

#include "IntervalPlayback.h"

PeerSlotTable::~PeerSlotTable()
{
    for (int s = 0; s < kSlots; ++s)
        freePending (s);
}

int PeerSlotTable::acquire (RemoteUser* user)
{
    for (int s = 0; s < kSlots; ++s)
    {
        Slot& slot = m_slots[s];
        if (slot.state != State::Free)
            continue;
        slot.state = State::Held;
        slot.user = user;
        slot.dirty = false;
        slot.repostCursor = 0;
        slot.removalPending = false;
        slot.removalSequence = 0;
        return s;
    }
    return -1;
}

void PeerSlotTable::beginRelease (int s)
{
    Slot& slot = m_slots[s];
    freePending (s);
    slot.state = State::Releasing;
    slot.user = nullptr;
    slot.dirty = false;
    slot.repostCursor = 0;
    slot.removalPending = true;
    slot.removalSequence = 0;
}

int PeerSlotTable::count (State state) const
{
    int n = 0;
    for (const Slot& slot : m_slots)
        if (slot.state == state)
            ++n;
    return n;
}

void PeerSlotTable::addPending (int s, int channel, IntervalPlayback* playback)
{
    Slot& slot = m_slots[s];
    PendingPlaybacks& pending = slot.pending[channel];
    // With A and B queued, adding C deletes A and leaves B, C; one shift is enough because the
    // limit is 2. A null entry needs no check, as delete ignores it.
    if (pending.count == kPendingPerChannel)
    {
        delete pending.playback[0];
        pending.playback[0] = pending.playback[1];
        pending.count = 1;
    }
    pending.playback[pending.count++] = playback;
    slot.hasPending = true;
}

void PeerSlotTable::freePending (int s)
{
    Slot& slot = m_slots[s];
    for (PendingPlaybacks& pending : slot.pending)
    {
        for (int i = 0; i < pending.count; ++i)
            delete pending.playback[i];
        // Clears the count too, so a second call finds nothing to delete.
        pending = PendingPlaybacks {};
    }
    slot.hasPending = false;
}
