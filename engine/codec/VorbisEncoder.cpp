/*
 * Encodes float samples into an Ogg Vorbis byte stream: libvorbis turns samples into packets,
 * libogg packs these into pages, and the page bytes queue in m_output until the caller reads them.
 * Construction picks rate and quality and queues the stream headers. A frame count of 0 ends the
 * stream, after which samples are ignored until Restart (false) begins another. If setup fails,
 * m_initResult stays non-zero, and encoding and restarting do nothing.
 */
#include "VorbisEncoder.h"

#include <vorbis/vorbisenc.h>

#include <cstddef>

// Each sloped branch adds its slope times the distance from its lower bound to a base quality: 120
// gives 10 * 0.00833 + 0.5, about 0.583.
float vorbisQualityForKbps (int k)
{
    float q;
    if (k < 40)
        q = -0.1f;
    else if (k < 64)
        q = (float) (k - 40) * 0.0041666669f - 0.1f;
    else if (k < 75)
        q = (float) (k - 64) * 0.011111111f;
    else if (k < 95)
        q = (float) (k - 75) * 0.01f + 0.1f;
    else if (k < 110)
        q = (float) (k - 95) * 0.013333334f + 0.3f;
    else if (k < 140)
        q = (float) (k - 110) * 0.008333334f + 0.5f;
    else
        q = (float) (k - 140) * 0.0025f + 0.75f;

    if (q < -0.1f)
        q = -0.1f;
    // The last slope reaches 1.0 at 240, so higher rates are cut off here.
    if (q > 1.0f)
        q = 1.0f;
    return q;
}

VorbisEncodeSettings vorbisEncodeSettingsFor (int channels, int kbps)
{
    VorbisEncodeSettings s;
    s.kbps = kbps;
    if (channels == 2)
        s.kbps = s.kbps * 5 / 8;
    // Tested after the stereo cut, whose integer division rounds down: stereo 52 becomes 32 and
    // runs at half rate with 64, while stereo 53 becomes 33 and keeps the full rate.
    if (s.kbps <= 32)
    {
        s.halfRate = true;
        s.kbps *= 2;
    }
    s.quality = vorbisQualityForKbps (s.kbps);
    return s;
}

VorbisEncoder::VorbisEncoder (int sampleRate, int channels, int bitrateKbps, int serial, const char* encoderName)
    : m_channels (channels), m_serial (serial)
{
    vorbis_info_init (&m_info);
    const VorbisEncodeSettings settings = vorbisEncodeSettingsFor (channels, bitrateKbps);
    m_halfRate = settings.halfRate;
    const int rate = m_halfRate ? sampleRate / 2 : sampleRate;

    if (channels < 1 || channels > 255 || rate < 1)
        m_initResult = OV_EINVAL;
    else
        m_initResult = vorbis_encode_init_vbr (&m_info, channels, rate, settings.quality);

    vorbis_comment_init (&m_comment);
    if (encoderName != nullptr)
        vorbis_comment_add_tag (&m_comment, "ENCODER", encoderName);

    if (m_initResult == 0)
    {
        vorbis_analysis_init (&m_dsp, &m_info);
        vorbis_block_init (&m_dsp, &m_block);
        m_analysisReady = true;
    }
    // Set up even after a failed init, because the destructor clears it unconditionally; m_dsp and
    // m_block are cleared there only when m_analysisReady is set.
    ogg_stream_init (&m_stream, m_serial);

    if (m_initResult == 0)
        Restart (true);
}

VorbisEncoder::~VorbisEncoder()
{
    ogg_stream_clear (&m_stream);
    if (m_analysisReady)
    {
        vorbis_block_clear (&m_block);
        vorbis_dsp_clear (&m_dsp);
    }
    vorbis_comment_clear (&m_comment);
    vorbis_info_clear (&m_info);
}

void VorbisEncoder::appendPage (const ogg_page& page)
{
    m_output.append (page.header, (int) page.header_len);
    m_output.append (page.body, (int) page.body_len);
}

void VorbisEncoder::emitFinishedBlocks()
{
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout (&m_dsp, &m_block) == 1)
    {
        // No packet is taken here: the bitrate layer gets the block and hands out its packets in
        // the loop below.
        vorbis_analysis (&m_block, nullptr);
        vorbis_bitrate_addblock (&m_block);
        while (vorbis_bitrate_flushpacket (&m_dsp, &packet) == 1)
        {
            ogg_stream_packetin (&m_stream, &packet);
            // ogg_stream_pageout gives a page only once enough data has gathered or the stream
            // ends, so a call may add nothing to m_output.
            while ((m_flushPages ? ogg_stream_flush (&m_stream, &page) : ogg_stream_pageout (&m_stream, &page)) != 0)
            {
                appendPage (page);
                if (ogg_page_eos (&page))
                    break;
            }
        }
    }
}

void VorbisEncoder::EncodeSamples (const float* samples, int frames, int frameSpacing, int channelSpacing)
{
    if (m_initResult != 0 || m_ended || frames < 0)
        return;

    if (frames == 0)
    {
        // Zero marks the end of input, so the drain below also brings out the samples libvorbis
        // still held and the final page.
        vorbis_analysis_wrote (&m_dsp, 0);
        m_ended = true;
        emitFinishedBlocks();
        return;
    }
    // Checked after the end-of-stream case, which needs no samples.
    if (samples == nullptr)
        return;

    // Half rate keeps every second frame of the whole stream, wherever the calls split it.
    int first = 0;
    int count = frames;
    std::ptrdiff_t step = frameSpacing;
    if (m_halfRate)
    {
        // With two calls of 3 frames, the first takes frames 0 and 2 and leaves phase 1; the
        // second skips its first frame and takes its second, frame 4 of the stream.
        first = m_halfRatePhase;
        count = frames > first ? (frames - first + 1) / 2 : 0;
        m_halfRatePhase = (m_halfRatePhase + frames) & 1;
        step *= 2;
    }
    // A call that takes no frame must not reach vorbis_analysis_wrote: 0 would end the stream.
    if (count == 0)
        return;

    float** buffer = vorbis_analysis_buffer (&m_dsp, count);
    for (int c = 0; c < m_channels; ++c)
    {
        const float* in = samples + (std::ptrdiff_t) first * frameSpacing + (std::ptrdiff_t) c * channelSpacing;
        float* out = buffer[c];
        for (int i = 0; i < count; ++i)
            out[i] = in[(std::ptrdiff_t) i * step];
    }
    vorbis_analysis_wrote (&m_dsp, count);
    emitFinishedBlocks();
}

void VorbisEncoder::Restart (bool headersOnly)
{
    if (m_initResult != 0)
        return;

    if (! headersOnly)
    {
        // The analysis state is rebuilt from the unchanged m_info. m_output is cleared too, so the
        // previous stream's bytes must be read before this call.
        ogg_stream_clear (&m_stream);
        vorbis_block_clear (&m_block);
        vorbis_dsp_clear (&m_dsp);
        vorbis_analysis_init (&m_dsp, &m_info);
        vorbis_block_init (&m_dsp, &m_block);
        // The first restarted stream reuses the construction serial; each later one adds one.
        ogg_stream_init (&m_stream, m_serial);
        m_serial = (int) ((unsigned) m_serial + 1u);
        m_output.clear();
        m_ended = false;
        m_halfRatePhase = 0;
    }

    ogg_packet header, comment, codebooks;
    vorbis_analysis_headerout (&m_dsp, &m_comment, &header, &comment, &codebooks);
    ogg_stream_packetin (&m_stream, &header);
    ogg_stream_packetin (&m_stream, &comment);
    ogg_stream_packetin (&m_stream, &codebooks);

    ogg_page page;
    // Flushing closes the header pages at once, so the first audio packet starts on a fresh page,
    // as Ogg Vorbis requires.
    while (ogg_stream_flush (&m_stream, &page) != 0)
        appendPage (page);
}
