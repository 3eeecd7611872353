/*
 * Turns float samples into 16-bit FLAC through libFLAC, gathering the encoded bytes in m_output.
 * EncodeSamples converts its input into one plane of integers per channel and hands the planes to
 * libFLAC, which calls writeCallback whenever it has bytes to deliver. Init already produces the
 * stream header that way, and deleteEncoder the last frame. A call with zero frames ends the
 * stream; after that, or once m_error is set, further samples are ignored until Restart (false)
 * builds a new encoder.
 */
#include "FlacEncoder.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

int32_t flacSampleFromFloat (float value)
{
    // Not-a-number has to go before the clamp: it fails both comparisons there and would reach the
    // integer cast, which is undefined for it.
    float v = value == value ? value : 0.f;
    v = v < -1.f ? -1.f : (v > 1.f ? 1.f : v);
    // Exact in double (24-bit mantissa times 15 bits), so the fraction and the tie are exact.
    const double x = (double) v * 32767.0;
    int32_t r = (int32_t) x; // towards zero
    const double fraction = x - (double) r;
    const int odd = r & 1;
    // Rounds to nearest, ties to even: 2.5 truncates to 2, which is even and stays, while 3.5
    // truncates to 3, which is odd and becomes 4. For -3.5, r is -3 and odd is still 1, giving -4.
    r += (int) (fraction > 0.5) - (int) (fraction < -0.5) + ((int) (fraction == 0.5) - (int) (fraction == -0.5)) * odd;
    return r;
}

namespace
{
#if defined(__x86_64__)
// The same four at a time: the double product is exact and converting it rounds to nearest,
// halves to even (the processor's rounding, which nothing here changes).
[[gnu::target ("avx2")]] int convertWide (const float* in, FLAC__int32* out, int n)
{
    const __m256d lo = _mm256_set1_pd (-1.0), hi = _mm256_set1_pd (1.0), scale = _mm256_set1_pd (32767.0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 f = _mm_loadu_ps (in + i);
        f = _mm_and_ps (f, _mm_cmpord_ps (f, f)); // not-a-number is 0
        __m256d v = _mm256_cvtps_pd (f);
        v = _mm256_min_pd (_mm256_max_pd (v, lo), hi);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm256_cvtpd_epi32 (_mm256_mul_pd (v, scale)));
    }
    // The count converted, a multiple of four; the caller does the rest.
    return i;
}
#endif

// Returns how many values it converted, which is 0 without SSE2, so that the scalar loop then does
// them all.
int convertPairs (const float* in, FLAC__int32* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128d lo = _mm_set1_pd (-1.0), hi = _mm_set1_pd (1.0), scale = _mm_set1_pd (32767.0);
    for (; i + 4 <= n; i += 4)
    {
        __m128 f = _mm_loadu_ps (in + i);
        f = _mm_and_ps (f, _mm_cmpord_ps (f, f));
        const __m128d a = _mm_min_pd (_mm_max_pd (_mm_cvtps_pd (f), lo), hi);
        // The widening reads only the two low floats, so the upper pair is moved down first.
        const __m128d b = _mm_min_pd (_mm_max_pd (_mm_cvtps_pd (_mm_movehl_ps (f, f)), lo), hi);
        const __m128i ia = _mm_cvtpd_epi32 (_mm_mul_pd (a, scale));
        const __m128i ib = _mm_cvtpd_epi32 (_mm_mul_pd (b, scale));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_unpacklo_epi64 (ia, ib));
    }
#endif
    return i;
}
} // namespace

// Whole groups of four go through a vector path and the remainder through the scalar one: of 10
// values, 8 and then 2. All paths round ties to even, so a sample's result does not depend on its
// position.
void flacSamplesFromFloats (const float* in, int32_t* out, int count)
{
    int i = 0;
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports ("avx2");
    if (wide)
        i = convertWide (in, out, count);
    else
#endif
        i = convertPairs (in, out, count);
    for (; i < count; ++i)
        out[i] = flacSampleFromFloat (in[i]);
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

// Finishing can still call writeCallback, so m_output must be alive here. The null pointer makes a
// second call harmless, as when the destructor follows an ended stream.
void FlacEncoder::deleteEncoder()
{
    if (m_encoder != nullptr)
    {
        FLAC__stream_encoder_finish (m_encoder);
        FLAC__stream_encoder_delete (m_encoder);
        m_encoder = nullptr;
    }
}

// Overwrites m_encoder, so any earlier encoder must be deleted first.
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
    // Without a seek callback libFLAC cannot go back to complete STREAMINFO, so the header stays
    // as first written.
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

    // Counted in 64 bits because the byte size must fit an int: at 4 bytes each, at most 536870911
    // values, or 268435455 stereo frames.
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
    // One plane per channel, as libFLAC keeps them: a channel's samples are then converted
    // in one run, which vectorises when they lie next to each other.
    auto* scratch = reinterpret_cast<FLAC__int32*> (m_scratch.bytes());
    FLAC__int32* planes[FLAC__MAX_CHANNELS] {};
    const int channels = std::min (m_channels, (int) FLAC__MAX_CHANNELS);
    for (int c = 0; c < channels; ++c)
    {
        planes[c] = scratch + (std::ptrdiff_t) c * frames;
        // Sample i of channel c lies at c * channelSpacing + i * frameSpacing. Interleaved stereo
        // has spacings 1 and 2 respectively, planar input has a frameSpacing of 1.
        const float* in = samples + (std::ptrdiff_t) c * channelSpacing;
        if (frameSpacing == 1)
            flacSamplesFromFloats (in, planes[c], frames);
        else
            for (int i = 0; i < frames; ++i)
                planes[c][i] = flacSampleFromFloat (in[(std::ptrdiff_t) i * frameSpacing]);
    }
    if (! FLAC__stream_encoder_process (m_encoder, planes, (uint32_t) frames))
        m_error = true;
}

void FlacEncoder::Restart (bool headersOnly)
{
    if (headersOnly)
        return;
    // The order matters: deleting may append the old stream's last frame, which clear() then
    // drops, and Init() appends the new header, which must survive.
    deleteEncoder();
    m_output.clear();
    m_error = false;
    Init();
}
