/*
 * Queues bytes in one buffer: append adds at the end, consume only advances m_read, and compact or
 * an append after everything was read reclaims the space.
 */
#include "EncodedByteQueue.h"

#include <cstring>

EncodedByteQueue::EncodedByteQueue() = default;

void EncodedByteQueue::consume (int bytes)
{
    if (bytes <= 0)
        return;
    const int ready = bytesReady();
    m_read += bytes < ready ? bytes : ready;
}

void EncodedByteQueue::compact()
{
    const int size = m_buffer.getSize();
    // With 5 of 10 bytes read nothing moves; with 6 read, the other 4 go to the front.
    if (m_read <= size / 2)
        return;
    const int ready = size - m_read;
    if (ready > 0)
        std::memmove (m_buffer.bytes(), m_buffer.bytes() + m_read, (size_t) ready);
    m_buffer.resize (ready, false);
    m_read = 0;
}

void EncodedByteQueue::append (const void* data, int bytes)
{
    if (bytes <= 0 || data == nullptr)
        return;
    if (m_read >= m_buffer.getSize())
    {
        m_buffer.resize (0, false);
        m_read = 0;
    }
    m_buffer.add (data, bytes);
}

void EncodedByteQueue::clear()
{
    m_buffer.resize (0, false);
    m_read = 0;
}
