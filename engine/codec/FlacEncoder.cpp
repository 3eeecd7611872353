#include "FlacEncoder.h"

#include <cstddef>

int32_t flacSampleFromFloat (float value)
{
    float v = value == value ? value : 0.f;
    v = v < -1.f ? -1.f : (v > 1.f ? 1.f : v);
    // Exact in double (24-bit mantissa times 15 bits), so the fraction and the tie are exact.
    const double x = (double) v * 32767.0;
    int32_t r = (int32_t) x; // towards zero
    const double fraction = x - (double) r;
    const int odd = r & 1;
    r += (int) (fraction > 0.5) - (int) (fraction < -0.5) + ((int) (fraction == 0.5) - (int) (fraction == -0.5)) * odd;
    return r;
}

FlacEncoder::FlacEncoder (int sampleRate, int channels)
    : m_channels (channels), m_sampleRate (sampleRate)
{
    Init();
}

FlacEncoder::~FlacEncoder()
{
    deleteEncoder();
}

void FlacEncoder::deleteEncoder()
{
    if (m_encoder != nullptr)
    {
        FLAC__stream_encoder_finish (m_encoder);
        FLAC__stream_encoder_delete (m_encoder);
        m_encoder = nullptr;
    }
}

void FlacEncoder::Init()
{
    m_encoder = FLAC__stream_encoder_new();
    if (m_encoder == nullptr)
    {
        m_error = true;
        return;
    }
    // The compression level sets a block size of its own, so the block size comes after it.
    bool ok = m_channels > 0 && m_sampleRate > 0;
    ok = ok && FLAC__stream_encoder_set_channels (m_encoder, (uint32_t) m_channels);
    ok = ok && FLAC__stream_encoder_set_bits_per_sample (m_encoder, 16);
    ok = ok && FLAC__stream_encoder_set_sample_rate (m_encoder, (uint32_t) m_sampleRate);
    ok = ok && FLAC__stream_encoder_set_compression_level (m_encoder, 5);
    ok = ok && FLAC__stream_encoder_set_blocksize (m_encoder, 1024);
    ok = ok && FLAC__stream_encoder_init_stream (m_encoder, writeCallback, nullptr, nullptr, nullptr, this)
                   == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (! ok)
        m_error = true;
}

FLAC__StreamEncoderWriteStatus FlacEncoder::writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                           size_t bytes, uint32_t, uint32_t, void* self)
{
    static_cast<FlacEncoder*> (self)->m_output.append (buffer, (int) bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void FlacEncoder::EncodeSamples (const float* samples, int frames, int frameSpacing, int channelSpacing)
{
    if (m_error || m_encoder == nullptr || frames < 0)
        return;

    if (frames == 0)
    {
        deleteEncoder(); // finishing flushes the last frame through the write callback
        return;
    }
    if (samples == nullptr)
        return;

    const long long values = (long long) frames * m_channels;
    if (values > 0x7fffffff / (long long) sizeof (FLAC__int32))
    {
        m_error = true;
        return;
    }
    m_scratch.resize ((int) values * (int) sizeof (FLAC__int32), false);
    if (m_scratch.getSize() != (int) values * (int) sizeof (FLAC__int32))
    {
        m_error = true;
        return;
    }
    auto* out = reinterpret_cast<FLAC__int32*> (m_scratch.bytes());
    for (int c = 0; c < m_channels; ++c)
    {
        const float* in = samples + (std::ptrdiff_t) c * channelSpacing;
        FLAC__int32* o = out + c;
        for (int i = 0; i < frames; ++i)
            o[(std::ptrdiff_t) i * m_channels] = flacSampleFromFloat (in[(std::ptrdiff_t) i * frameSpacing]);
    }
    if (! FLAC__stream_encoder_process_interleaved (m_encoder, reinterpret_cast<FLAC__int32*> (m_scratch.bytes()),
                                                    (uint32_t) frames))
        m_error = true;
}

void FlacEncoder::Restart (bool headersOnly)
{
    if (headersOnly)
        return;
    deleteEncoder();
    m_output.clear();
    m_error = false;
    Init();
}
