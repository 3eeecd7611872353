#pragma once

#include "GrowBuffer.h"
#include "PtrList.h"

#include <mutex>

// Captured audio of one local channel waiting to be encoded (run thread), as pairs of a block
// entry and its attribute record. A block entry is a block (samples of the first channel,
// then those of the second), the end marker (nullptr: the interval ends here) or the silence
// marker (the channel was silent for an interval). Blocks and attribute records are reused
// through free lists.
class AudioBlockQueue
{
public:
    struct Attr
    {
        int channels = 0;
        double time = 0.0;
    };

    static GrowBuffer* silenceMarker() { return reinterpret_cast<GrowBuffer*> (static_cast<intptr_t> (-1)); }
    static bool isBlock (const GrowBuffer* entry) { return entry != nullptr && entry != silenceMarker(); }

    // Queued entries (two per pair) above which real blocks are refused.
    static constexpr int kMaxEntries = 1024;

    AudioBlockQueue() = default;
    ~AudioBlockQueue();
    AudioBlockQueue (const AudioBlockQueue&) = delete;
    AudioBlockQueue& operator= (const AudioBlockQueue&) = delete;

    // frames 0 queues the end marker, -1 the silence marker; markers are always taken. A real
    // block (second given: two channels) is refused silently when the queue is full or memory
    // ran out; returns whether it was queued.
    bool Push (int channels, double time, const float* samples, int frames, const float* second = nullptr);

    // Takes the oldest pair; false when fewer than two entries are queued. A real block goes
    // back with Recycle once used.
    bool Pop (GrowBuffer*& entry, Attr& attr);
    void Recycle (GrowBuffer* entry);

    // Frees every queued, free and attribute record.
    void Clear();

    int QueuedEntries() const;

private:
    mutable std::mutex m_lock;
    PtrList<GrowBuffer> m_blocks; // entries, oldest first
    PtrList<Attr> m_attrs;        // the attribute of each entry
    PtrList<GrowBuffer> m_freeBlocks;
    PtrList<Attr> m_freeAttrs;
};
