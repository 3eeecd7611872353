#pragma once

#include <cstdint>

class IntervalPlayback;
class RemoteUser;

// The run thread's table of the 64 peer slots. A user that holds a slot is heard; its slot
// number indexes the audio side's peer mirrors. A slot is free again only once the audio side
// has applied its removal, and a slot whose updates did not fit into the remote update ring
// is marked dirty so that its whole state is posted again when the ring has room.
// Guarded by the engine's user-list lock.
class PeerSlotTable
{
public:
    static constexpr int kSlots = 64;
    static constexpr int kChannels = 32;
    static constexpr int kPendingPerChannel = 2;

    enum class State
    {
        Free,      // nobody, and the audio side has applied the last removal
        Held,      // a listed user holds it
        Releasing, // its user left; the removal is on its way to the audio side
    };

    // Intervals for a channel that could not be posted yet (oldest first). A null entry is a
    // silent interval.
    struct PendingPlaybacks
    {
        IntervalPlayback* playback[kPendingPerChannel] {};
        int count = 0;
    };

    struct Slot
    {
        State state = State::Free;
        RemoteUser* user = nullptr;
        bool dirty = false;       // the whole state must be posted again
        int repostCursor = 0;     // records of the whole state already posted
        bool removalPending = false; // the PeerRemovedUpdate has not been posted yet
        uint64_t removalSequence = 0; // its sequence once posted
        PendingPlaybacks pending[kChannels];
        bool hasPending = false;
    };

    PeerSlotTable() = default;
    ~PeerSlotTable(); // frees pending playbacks
    PeerSlotTable (const PeerSlotTable&) = delete;
    PeerSlotTable& operator= (const PeerSlotTable&) = delete;

    Slot& operator[] (int slot) { return m_slots[slot]; }
    const Slot& operator[] (int slot) const { return m_slots[slot]; }

    // Gives the first free slot to user (state Held); -1 when none is free.
    int acquire (RemoteUser* user);
    // The holder leaves: pending playbacks are freed, the slot waits for its removal.
    void beginRelease (int slot);
    int count (State state) const;

    // Queues an interval that could not be posted; a third one pushes out (and frees) the
    // oldest, as the audio side would retire it.
    void addPending (int slot, int channel, IntervalPlayback* playback);
    void freePending (int slot);

private:
    Slot m_slots[kSlots];
};
