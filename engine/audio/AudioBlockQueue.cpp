/*
 * Hands captured audio to the encoder in order of arrival, with one mutex around every access.
 * Entries and their attributes sit in two lists matched by index, so Push and Pop must always
 * change both together. A popped block belongs to the caller until Recycle puts it on the free
 * list, where Push finds it again; Clear frees only what the queue still holds.
 */
#include "AudioBlockQueue.h"

#include <cstring>

AudioBlockQueue::~AudioBlockQueue()
{
    Clear();
}

bool AudioBlockQueue::Push (int channels, double time, const float* samples, int frames, const float* second)
{
    std::lock_guard<std::mutex> lock (m_lock);
    GrowBuffer* entry = nullptr;
    if (frames == -1)
        entry = silenceMarker();
    else if (frames > 0)
    {
        // Each pair counts as two, so blocks are refused once more than 512 pairs wait.
        if (2 * m_blocks.size() > kMaxEntries)
            return false;
        entry = m_freeBlocks.isEmpty() ? new GrowBuffer (4096) : m_freeBlocks[m_freeBlocks.size() - 1];
        if (! m_freeBlocks.isEmpty())
            m_freeBlocks.removeAt (m_freeBlocks.size() - 1);
        const int floats = second != nullptr ? 2 * frames : frames;
        entry->resize (floats * (int) sizeof (float), false);
        // A size that did not take means memory ran out: 256 frames of two channels need 2 * 256 *
        // 4 = 2048 bytes. The block is kept for reuse and neither list has changed.
        if (entry->getSize() != floats * (int) sizeof (float))
        {
            m_freeBlocks.add (entry);
            return false;
        }
        float* out = static_cast<float*> (entry->get());
        std::memcpy (out, samples, (size_t) frames * sizeof (float));
        if (second != nullptr)
            std::memcpy (out + frames, second, (size_t) frames * sizeof (float));
    }
    else if (frames != 0)
        return false;

    Attr* attr = m_freeAttrs.isEmpty() ? new Attr : m_freeAttrs[m_freeAttrs.size() - 1];
    if (! m_freeAttrs.isEmpty())
        m_freeAttrs.removeAt (m_freeAttrs.size() - 1);
    attr->channels = channels;
    attr->time = time;
    m_blocks.add (entry);
    m_attrs.add (attr);
    return true;
}

bool AudioBlockQueue::Pop (GrowBuffer*& entry, Attr& attr)
{
    std::lock_guard<std::mutex> lock (m_lock);
    if (m_blocks.isEmpty())
        return false;
    entry = m_blocks[0];
    Attr* record = m_attrs[0];
    // Copied out so that the record can be reused at once.
    attr = *record;
    m_blocks.removeAt (0);
    m_attrs.removeAt (0);
    m_freeAttrs.add (record);
    return true;
}

void AudioBlockQueue::Recycle (GrowBuffer* entry)
{
    if (! isBlock (entry))
        return;
    std::lock_guard<std::mutex> lock (m_lock);
    m_freeBlocks.add (entry);
}

void AudioBlockQueue::Clear()
{
    std::lock_guard<std::mutex> lock (m_lock);
    // The silence marker is not a real address and must not reach delete.
    for (GrowBuffer* entry : m_blocks)
        if (isBlock (entry))
            delete entry;
    for (Attr* attr : m_attrs)
        delete attr;
    for (GrowBuffer* entry : m_freeBlocks)
        delete entry;
    for (Attr* attr : m_freeAttrs)
        delete attr;
    m_blocks.clear (true);
    m_attrs.clear (true);
    m_freeBlocks.clear (true);
    m_freeAttrs.clear (true);
}

int AudioBlockQueue::QueuedEntries() const
{
    std::lock_guard<std::mutex> lock (m_lock);
    return 2 * m_blocks.size();
}
