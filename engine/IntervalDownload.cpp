/*
 * Takes in the encoded bytes of one interval, keeps them in memory and, where wanted, in a file,
 * and lets the owner prepare playback once enough has arrived. Start chooses the stores, Write
 * fills them and then runs CheckStartPlayback, and the destructor forces that check one last time.
 */
#include "IntervalDownload.h"

#include "DecodeBuffer.h"
#include "IntervalPlayback.h"
#include "NJClient.h"

#include <algorithm>
#include <cstring>

IntervalDownload::IntervalDownload (const unsigned char guid[16])
{
    std::memcpy (m_guid, guid, sizeof (m_guid));
}

IntervalDownload::~IntervalDownload()
{
    if (m_file != nullptr)
        std::fclose (m_file);
    m_file = nullptr;
    // Has to come before the buffer is released: an interval too short to pass the threshold gets
    // its last chance here.
    CheckStartPlayback (true);
    delete m_playback; // cancelled before it could be played
    if (m_buffer != nullptr)
        m_buffer->release();
}

void IntervalDownload::Start (NJClient* owner, unsigned int codec, bool writeFile)
{
    m_owner = owner;
    if (m_file != nullptr)
        std::fclose (m_file);
    m_file = nullptr;
    CheckStartPlayback (true);
    if (m_buffer != nullptr)
        m_buffer->release();
    m_buffer = DecodeBuffer::obtain();
    if (m_buffer != nullptr)
        m_buffer->setMemoryAccount (&owner->m_decode_memory);
    m_codec = codec;
    m_file_bytes = 0;
    // Without a memory buffer the file is created regardless, as the only store left.
    if (m_buffer != nullptr && owner->m_save_level <= 0 && ! writeFile)
        return;
    m_file = owner->CreateIntervalFile (m_guid, codec, writeFile, m_file_path);
}

bool IntervalDownload::Write (const void* bytes, int count)
{
    bool fitted = true;
    if (bytes != nullptr && count > 0 && m_owner != nullptr && m_buffer != nullptr)
    {
        // With room for 100 bytes and 300 offered, 100 are kept and the result is false.
        const int64_t room = m_owner->DownloadRoom (*this);
        if (room < count)
        {
            count = (int) std::max<int64_t> (0, room);
            fitted = false;
        }
    }
    if (bytes != nullptr && count > 0)
    {
        if (m_file != nullptr)
        {
            // The block that would cross the limit stays out of the file entirely; the memory
            // buffer still receives it.
            if (m_file_bytes + count > NJClient::kMaxIntervalFileBytes)
            {
                // Somebody else decides what we write to disk: not without a limit.
                std::fclose (m_file);
                m_file = nullptr;
            }
            else
            {
                std::fwrite (bytes, 1, (size_t) count, m_file);
                std::fflush (m_file);
                m_file_bytes += count;
            }
        }
        if (m_buffer != nullptr)
            m_buffer->write (bytes, count);
    }
    CheckStartPlayback (false);
    return fitted;
}

void IntervalDownload::CheckStartPlayback (bool final)
{
    if (m_owner == nullptr || m_channel < 0)
        return;
    if (! final)
    {
        if (m_prebuffer_threshold <= 0)
            return;
        const int64_t buffered = m_buffer != nullptr ? m_buffer->totalWritten() : 0;
        // Either store may pass the threshold: at 4096, exactly 4096 bytes still wait and 4097 go
        // ahead.
        if (m_file_bytes <= m_prebuffer_threshold && buffered <= m_prebuffer_threshold)
            return;
    }
    m_owner->PrepareDownloadPlayback (*this, final);
}
