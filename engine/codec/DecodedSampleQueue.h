#pragma once

#include "GrowBuffer.h"

// Decoded interleaved floats with a read offset, shared by the decoders. Writers ask for room
// and fill it in place. Once reserve() has sized it for the stream, appends never reallocate
// as long as the unread values stay below the reserved size minus one append.
class DecodedSampleQueue
{
public:
    DecodedSampleQueue();

    int ready() const { return m_length - m_read; }
    float* pointer() const { return ready() > 0 ? data() + m_read : nullptr; }

    // Advances by up to 'values' (clamped) and compacts when the read offset reaches half of
    // what is buffered.
    void skip (int values);

    // Room for 'values' more values at the end, or nullptr when memory runs out (the caller
    // then drops them). Starts at the front again when everything was read, and moves the
    // unread values to the front rather than grow the allocation.
    float* appendRoom (int values);

    // Makes room for 'values' values in all without touching what is buffered.
    void reserve (int values);
    int capacity() const { return m_buffer.getCapacity() / (int) sizeof (float); }

    void clear();

private:
    float* data() const { return reinterpret_cast<float*> (m_buffer.bytes()); }
    void moveUnreadToFront();

    GrowBuffer m_buffer { 4096 };
    int m_length = 0; // values, including those already read
    int m_read = 0;
};
