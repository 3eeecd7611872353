/*
 * Keeps decoded floats in one flat buffer, where m_read up to m_length is the unread span.
 * appendRoom extends that span and skip shortens it; either may move the data, so a pointer taken
 * earlier goes stale.
 */
#include "DecodedSampleQueue.h"

#include <climits>
#include <cstring>

namespace
{
constexpr int kInitialBytes = 65536;
constexpr int kMaxValues = INT_MAX / (int) sizeof (float) - 1;
}

DecodedSampleQueue::DecodedSampleQueue()
{
    reserve (kInitialBytes / (int) sizeof (float));
}

void DecodedSampleQueue::moveUnreadToFront()
{
    const int unread = ready();
    if (unread > 0 && m_read > 0)
        std::memmove (data(), data() + m_read, (size_t) unread * sizeof (float));
    m_length = unread;
    m_read = 0;
}

void DecodedSampleQueue::skip (int values)
{
    if (values <= 0)
        return;
    const int unread = ready();
    m_read += values < unread ? values : unread;
    // With 10 values buffered and 4 read, skipping 1 puts m_read at 5, half of 10, so the 5 unread
    // move down.
    if (m_read >= m_length)
        m_length = m_read = 0;
    else if (m_read >= m_length / 2)
        moveUnreadToFront();
}

float* DecodedSampleQueue::appendRoom (int values)
{
    if (values <= 0)
        return nullptr;
    if (m_read >= m_length)
        m_length = m_read = 0;
    // Compared by subtraction because m_length + values could overflow an int.
    if (values > kMaxValues - m_length)
        return nullptr;
    if (m_length + values > capacity() && m_read > 0)
        moveUnreadToFront();

    const int needed = m_length + values;
    if (needed > capacity())
    {
        m_buffer.resize (needed * (int) sizeof (float), false);
        if (m_buffer.getSize() != needed * (int) sizeof (float))
            return nullptr;
    }
    float* room = data() + m_length;
    // The new values count as ready at once, so the caller must fill them before anything reads.
    m_length = needed;
    return room;
}

void DecodedSampleQueue::reserve (int values)
{
    if (values <= capacity() || values > kMaxValues)
        return;
    if (m_length == 0)
        m_buffer.clear (true); // nothing to keep: skip the copy a reallocation would make
    m_buffer.resize (values * (int) sizeof (float), false);
}

void DecodedSampleQueue::clear()
{
    m_length = m_read = 0;
}
