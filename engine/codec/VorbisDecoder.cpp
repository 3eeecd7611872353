#include "VorbisDecoder.h"

#include "DecoderLimits.h"

// libvorbis's block arena: exported by the library but not declared in its headers.
extern "C" void* _vorbis_block_alloc (vorbis_block* vb, long bytes);
extern "C" void _vorbis_block_ripcord (vorbis_block* vb);

namespace
{
// What one packet can take from the block arena: the PCM of every channel at the long block
// size, the residue's partition words (at most one per sample), the floor's small arrays.
long blockArenaBytes (int channels, int longBlock)
{
    return (long) channels * longBlock * (long) (sizeof (float) + sizeof (void*)) + 16384;
}
} // namespace

VorbisDecoder::VorbisDecoder()
{
    ogg_sync_init (&m_sync);
    // Room for the largest Ogg page and a feed, so steady feeding never grows libogg's buffer.
    ogg_sync_buffer (&m_sync, decoderlimits::kOggSyncReserve);
}

VorbisDecoder::~VorbisDecoder()
{
    clearLogicalStream();
    if (m_streamReady)
        ogg_stream_clear (&m_stream);
    ogg_sync_clear (&m_sync);
}

void VorbisDecoder::clearLogicalStream()
{
    if (m_synthesisReady)
    {
        vorbis_block_clear (&m_block);
        vorbis_dsp_clear (&m_dsp);
        m_synthesisReady = false;
    }
    if (m_infoReady)
    {
        vorbis_comment_clear (&m_comment);
        vorbis_info_clear (&m_info);
        m_infoReady = false;
    }
    m_packets = 0;
    m_tailDrained = false;
}

void* VorbisDecoder::InputBuffer (int bytes)
{
    m_inputRoom = 0;
    // One budget for this call and the CommitInput that follows it: a feed that first
    // finishes what was held back does not go on to a second step's worth.
    m_budgetLeft = m_budgetFrames * ChannelCount();
    m_feedOpen = true;
    if (m_heldBack && ! isFull())
        decodeAvailable();
    if (m_ended || bytes <= 0 || isFull())
        return nullptr;
    // Pages held back while the output was full stay in the sync buffer; more input now
    // would only pile up behind them.
    if (m_sync.fill - m_sync.returned > decoderlimits::kOggMaxHeldBytes)
        return nullptr;
    char* room = ogg_sync_buffer (&m_sync, bytes);
    if (room != nullptr)
        m_inputRoom = bytes;
    return room;
}

void VorbisDecoder::CommitInput (int bytes)
{
    // A commit without room asked for first is a feed of its own.
    if (! m_feedOpen)
        m_budgetLeft = m_budgetFrames * ChannelCount();
    m_feedOpen = false;
    if (bytes > m_inputRoom)
        bytes = m_inputRoom;
    m_inputRoom = 0;
    if (bytes > 0)
        ogg_sync_wrote (&m_sync, bytes);
    decodeAvailable();
}

void VorbisDecoder::decodeAvailable()
{
    const int start = m_output.ready();
    decodePackets();
    if (m_formatKnown && m_budgetFrames > 0)
        m_budgetLeft -= m_output.ready() - start;
}

void VorbisDecoder::decodePackets()
{
    m_heldBack = false;
    const bool budgeted = m_formatKnown && m_budgetFrames > 0;
    const int budgetEnd = m_output.ready() + m_budgetLeft;
    while (! m_ended)
    {
        if (m_streamReady)
        {
            for (;;)
            {
                if (isFull() || (budgeted && m_output.ready() >= budgetEnd))
                {
                    m_heldBack = true; // the rest waits for the next call
                    return;
                }
                const int got = ogg_stream_packetout (&m_stream, &m_packet);
                if (got == 0)
                    break;
                if (got < 0)
                    continue; // a gap in the data; the next packet is whole
                handlePacket();
                if (m_ended)
                    return;
            }
        }
        const int got = ogg_sync_pageout (&m_sync, &m_page);
        if (got == 0)
            return;
        if (got > 0)
            handlePage();
    }
}

void VorbisDecoder::handlePage()
{
    const int serial = ogg_page_serialno (&m_page);
    if (! m_streamReady)
    {
        ogg_stream_init (&m_stream, serial);
        m_streamReady = true;
    }
    else if (serial != m_stream.serialno)
    {
        // Another serial starts the next logical stream of a chain.
        if (m_packets > 0 || m_synthesisReady)
            clearLogicalStream();
        ogg_stream_reset_serialno (&m_stream, serial);
    }
    if (! m_infoReady)
    {
        vorbis_info_init (&m_info);
        vorbis_comment_init (&m_comment);
        m_infoReady = true;
    }
    ogg_stream_pagein (&m_stream, &m_page);
}

void VorbisDecoder::handlePacket()
{
    if (m_packets < 3)
    {
        // A header that does not parse is passed over; the next packet is tried in its place.
        if (vorbis_synthesis_headerin (&m_info, &m_comment, &m_packet) != 0)
            return;
        ++m_packets;
        if (m_packets == 1)
        {
            if (! decoderlimits::isPlayableFormat (m_info.rate, m_info.channels)
                || (m_formatKnown && (m_info.rate != m_rate || m_info.channels != m_channels)))
                m_ended = true;
        }
        else if (m_packets == 3)
        {
            if (vorbis_synthesis_init (&m_dsp, &m_info) != 0)
            {
                m_ended = true;
                return;
            }
            vorbis_block_init (&m_dsp, &m_block);
            m_synthesisReady = true;
            // libvorbis grows its block arena on the first packet that needs more than those
            // before it (music after silence, say), which would be on the audio thread. Grow
            // it to the largest packet now; releasing it keeps the storage for every block.
            _vorbis_block_alloc (&m_block, blockArenaBytes (m_info.channels, vorbis_info_blocksize (&m_info, 1)));
            _vorbis_block_ripcord (&m_block);
            if (! m_formatKnown)
            {
                m_rate = (int) m_info.rate;
                m_channels = m_info.channels;
                m_formatKnown = true;
                m_maxBufferedValues = decoderlimits::maxBufferedFrames (m_rate) * m_channels;
                // One packet (and the overlap tail) can land on top of a nearly full buffer.
                const int burst = 2 * vorbis_info_blocksize (&m_info, 1);
                m_output.reserve (m_maxBufferedValues + burst * m_channels);
            }
        }
        return;
    }

    if (m_tailDrained)
        return;
    ++m_steps;
    if (vorbis_synthesis (&m_block, &m_packet) != 0)
        return; // a damaged packet is skipped
    if (vorbis_synthesis_blockin (&m_dsp, &m_block) != 0)
        return;
    float** pcm = nullptr;
    int frames;
    while ((frames = vorbis_synthesis_pcmout (&m_dsp, &pcm)) > 0)
    {
        appendPcm (pcm, frames);
        vorbis_synthesis_read (&m_dsp, frames);
    }
}

void VorbisDecoder::appendPcm (float** pcm, int frames)
{
    const int channels = m_channels;
    float* out = m_output.appendRoom (frames * channels);
    if (out == nullptr)
        return;
    if (channels == 1)
    {
        const float* in = pcm[0];
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    const float* left = pcm[0];
    const float* right = pcm[1];
    for (int i = 0; i < frames; ++i)
    {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

int VorbisDecoder::DrainTail()
{
    if (! m_synthesisReady || m_tailDrained)
        return 0;
    float** pcm = nullptr;
    const int frames = vorbis_synthesis_lapout (&m_dsp, &pcm);
    if (frames <= 0 || pcm == nullptr)
        return 0;
    m_tailDrained = true;
    const int before = m_output.ready();
    appendPcm (pcm, frames);
    return m_output.ready() > before ? frames : 0;
}

void VorbisDecoder::Reset()
{
    m_output.clear();
    clearLogicalStream();
    if (m_streamReady)
    {
        ogg_stream_clear (&m_stream);
        m_streamReady = false;
    }
    m_ended = false;
    m_heldBack = false;
    m_feedOpen = false;
    m_formatKnown = false;
    m_rate = 0;
    m_channels = 0;
    m_maxBufferedValues = 0;
    m_inputRoom = 0;
}
