/*
 * Feeds a decoder with the encoded bytes of one interval, from the file while one is set and
 * otherwise from the buffer, and saves the unplayed end of its output for a crossfade.
 */
#include "IntervalPlayback.h"

#include "DecodeBuffer.h"
#include "I_NJDecoder.h"
#include "PlaybackTail.h"

#include <algorithm>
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
    delete m_decoder;
    if (m_file != nullptr)
        std::fclose (m_file);
    if (m_buffer != nullptr)
        m_buffer->release();
}

bool IntervalPlayback::Feed (int n)
{
    if (m_decoder == nullptr || (m_file == nullptr && m_buffer == nullptr) || n <= 0)
        return true;
    void* room = m_decoder->InputBuffer (n);
    if (room == nullptr)
        return true;
    int got = 0;
    if (m_file != nullptr)
    {
        got = (int) std::fread (room, 1, (size_t) n, m_file);
        // Clears the end-of-file mark so that a later Feed() tries the stream again and picks up
        // bytes appended since.
        if (got == 0)
            std::clearerr (m_file);
    }
    else
        got = m_buffer->read (room, n);
    m_decoder->CommitInput (got);
    return got == 0;
}

void IntervalPlayback::CopyTail (PlaybackTail& tail)
{
    tail.frames = 0;
    tail.channels = 1;
    if (m_decoder == nullptr)
        return;
    m_decoder->DrainTail();
    const int channels = std::max (1, m_decoder->ChannelCount());
    const float* samples = m_decoder->SamplePointer();
    if (samples == nullptr)
        return;
    // The division shows that SamplesReady() counts single values: 300 ready in 3 channels make
    // 100 frames, of which the loop keeps the first two channels.
    const int frames = std::min (m_decoder->SamplesReady() / channels, PlaybackTail::kMaxFrames);
    tail.channels = channels >= 2 ? 2 : 1;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < tail.channels; ++c)
            tail.samples[f * tail.channels + c] = samples[f * channels + c];
    tail.frames = frames;
}
