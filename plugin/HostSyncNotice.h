#pragma once

#include <cstdint>
#include <type_traits>

// The processor's host-transport sync state; changed only by compare-exchange, by the run
// thread (the user's commands, a room tempo change) and the audio thread (lock, jump).
enum class HostSyncState : int32_t
{
    Off = 0,
    Armed = 1,
    Locked = 2
};

// Why the sync state changed.
enum class HostSyncReason : int32_t
{
    Armed = 0,            // the user armed sync
    Cancelled = 1,        // the user disarmed before lock
    Stopped = 2,          // the user switched a locked sync off
    Locked = 3,           // the audio thread aligned the interval to the host
    RoomTempoChanged = 4, // the room's BPM changed while locked
    TransportJumped = 5   // the host's position jumped while locked
};

// What the audio thread reports about sync. It travels through its own small ring to the run
// thread, which forwards it to the editor, so the audio thread never touches a ring whose
// records own memory.
struct HostSyncNotice
{
    HostSyncState state = HostSyncState::Off;
    HostSyncReason reason = HostSyncReason::Armed;

    bool operator== (const HostSyncNotice&) const = default;
};

// The audio thread pushes these: copying one must never allocate.
static_assert (std::is_trivially_copyable_v<HostSyncNotice>);
