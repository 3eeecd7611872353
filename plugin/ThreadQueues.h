#pragma once

#include "ChatLine.h"
#include "Command.h"
#include "Event.h"
#include "HostSyncNotice.h"
#include "SpscRing.h"

#include <cstddef>

// The rings between the processor's threads. Each has exactly one producing and one consuming
// thread; a full ring drops the record and nobody retries.

// Message thread (UI, OSC handlers, MIDI mapper timer) -> run thread.
using CommandQueue = SpscRing<Command, 256>;

// Run thread -> message thread (editor timer). The audio thread never pushes here; its
// notices go through the HostSyncNoticeQueue and the run thread forwards them.
using EventQueue = SpscRing<Event, 256>;

// Run thread -> message thread: chat lines and room notices.
using MessageQueue = SpscRing<ChatLine, 128>;

// Audio thread -> run thread: host-sync locked and lost. Plain records, so the audio thread's
// push never allocates.
using HostSyncNoticeQueue = SpscRing<HostSyncNotice, 16>;

// Run thread, at the start of every loop turn: moves each pending notice, in order, into the
// EventQueue as a HostSync event (a full EventQueue drops it). Returns how many were taken.
inline size_t forwardHostSyncNotices (HostSyncNoticeQueue& notices, EventQueue& events)
{
    return notices.drain ([&events] (const HostSyncNotice& n) {
        events.push (Event (Event::HostSync { n.state, n.reason }));
    });
}
