/*
 * Gives a playback its GUID, all zeros when none is passed, and on destruction closes its file and
 * releases its buffer.
 */
#include "IntervalPlayback.h"

#include "DecodeBuffer.h"

#include <cstring>

IntervalPlayback::IntervalPlayback (const unsigned char guid[16])
{
    if (guid != nullptr)
        std::memcpy (m_guid, guid, sizeof (m_guid));
    else
        std::memset (m_guid, 0, sizeof (m_guid));
}

IntervalPlayback::~IntervalPlayback()
{
    if (m_file != nullptr)
        std::fclose (m_file);
    if (m_buffer != nullptr)
        m_buffer->release();
}
