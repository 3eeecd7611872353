#pragma once

#include "GrowBuffer.h"

// Encoded bytes waiting to be sent, with a read offset. Appending after everything was read
// starts again at the front, so a steadily drained queue keeps its allocation.
class EncodedByteQueue
{
public:
    EncodedByteQueue();

    int bytesReady() const { return m_buffer.getSize() - m_read; }
    void* readPointer() const { return bytesReady() > 0 ? m_buffer.bytes() + m_read : nullptr; }

    void consume (int bytes);
    // Moves the unread bytes to the front once more than half of the buffer has been read.
    void compact();
    // Drops quietly what does not fit when memory runs out.
    void append (const void* data, int bytes);
    void clear();

private:
    GrowBuffer m_buffer { 4096 };
    int m_read = 0;
};
