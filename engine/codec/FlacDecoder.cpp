#include "FlacDecoder.h"

#include "DecoderLimits.h"
#include "FlacCrc16.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// x^8 + x^2 + x + 1, most significant bit first: the frame header's check.
constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> t {};
    for (int i = 0; i < 256; ++i)
    {
        unsigned crc = (unsigned) i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
        t[(size_t) i] = (uint8_t) crc;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kCrc8 = makeCrc8Table();

uint8_t crc8 (const unsigned char* bytes, int count)
{
    unsigned crc = 0;
    for (int i = 0; i < count; ++i)
        crc = kCrc8[crc ^ bytes[i]];
    return (uint8_t) crc;
}

uint16_t crc16 (const unsigned char* bytes, int count)
{
    return flacCrc16Bytewise (0, bytes, (size_t) count);
}

// The first p in [from, to) where a frame's sync code may start: b[p] is 0xff and b[p + 1]
// is 0xf8 or 0xf9, or has not arrived (available bytes in all); -1 when there is none.
// Every byte of a stream passes here once, so it goes 16 or 32 bytes a step.
#if defined(__x86_64__)
[[gnu::target ("avx2")]] int findSyncCodeWide (const unsigned char* b, int p, int to, int available)
{
    const __m256i ff = _mm256_set1_epi8 ((char) 0xff);
    const __m256i fe = _mm256_set1_epi8 ((char) 0xfe);
    const __m256i f8 = _mm256_set1_epi8 ((char) 0xf8);
    for (; p + 32 <= to && p + 33 <= available; p += 32)
    {
        const __m256i first = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (b + p));
        const __m256i second = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (b + p + 1));
        const __m256i hit = _mm256_and_si256 (_mm256_cmpeq_epi8 (first, ff), _mm256_cmpeq_epi8 (_mm256_and_si256 (second, fe), f8));
        const unsigned mask = (unsigned) _mm256_movemask_epi8 (hit);
        if (mask != 0)
            return p + __builtin_ctz (mask);
    }
    return p;
}
#endif

// Where the scan stopped is left in 'scanned': the last few bytes before the end of what has
// arrived wait for the next call, unless 'toTheEnd'.
int findSyncCode (const unsigned char* b, int from, int to, int available, bool toTheEnd, int& scanned)
{
    int p = from;
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports ("avx2");
    if (wide)
    {
        p = findSyncCodeWide (b, p, to, available);
        if (p < to && b[p] == 0xff && p + 1 < available && (b[p + 1] & 0xfe) == 0xf8)
            return p;
    }
#endif
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8 ((char) 0xff);
    const __m128i fe = _mm_set1_epi8 ((char) 0xfe);
    const __m128i f8 = _mm_set1_epi8 ((char) 0xf8);
    for (; p + 16 <= to && p + 17 <= available; p += 16)
    {
        const __m128i first = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + p));
        const __m128i second = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + p + 1));
        const __m128i hit = _mm_and_si128 (_mm_cmpeq_epi8 (first, ff), _mm_cmpeq_epi8 (_mm_and_si128 (second, fe), f8));
        const int mask = _mm_movemask_epi8 (hit);
        if (mask != 0)
            return p + __builtin_ctz ((unsigned) mask);
    }
#endif
    if (toTheEnd || to + 32 < available)
        for (; p < to; ++p)
            if (b[p] == 0xff && (p + 1 >= available || (b[p + 1] & 0xfe) == 0xf8))
                return p;
    scanned = p;
    return -1;
}

// Whether a frame header starts at b[0] (b[0] and b[1] hold a sync code): its length when it
// is one libFLAC could take, 0 when it cannot be, -1 when its bytes have not all arrived.
// Anything libFLAC would accept passes; the final word on a frame is libFLAC's.
int frameHeaderAt (const unsigned char* b, int available)
{
    if (available < 4)
        return -1;
    if ((b[1] & 0xfe) != 0xf8)
        return 0;
    const int blockCode = b[2] >> 4;
    const int rateCode = b[2] & 0x0f;
    const int channelCode = b[3] >> 4;
    const int sizeCode = (b[3] >> 1) & 0x07;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (b[3] & 1) != 0)
        return 0;
    int pos = 4;
    // The frame or sample number, UTF-8 style in 1 to 7 bytes.
    if (pos >= available)
        return -1;
    const unsigned first = b[pos++];
    int more = 0;
    if ((first & 0x80) == 0)
        more = 0;
    else if ((first & 0xe0) == 0xc0)
        more = 1;
    else if ((first & 0xf0) == 0xe0)
        more = 2;
    else if ((first & 0xf8) == 0xf0)
        more = 3;
    else if ((first & 0xfc) == 0xf8)
        more = 4;
    else if ((first & 0xfe) == 0xfc)
        more = 5;
    else if (first == 0xfe)
        more = 6;
    else
        return 0;
    for (int i = 0; i < more; ++i, ++pos)
    {
        if (pos >= available)
            return -1;
        if ((b[pos] & 0xc0) != 0x80)
            return 0;
    }
    pos += blockCode == 6 ? 1 : (blockCode == 7 ? 2 : 0);
    pos += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
    if (pos >= available)
        return -1;
    return crc8 (b, pos) == b[pos] ? pos + 1 : 0;
}

// A silent frame of 256 samples per channel whose residuals use partition order 8, the
// highest any encoder preset chooses: decoding it makes libFLAC size its per-channel rice
// tables once, here, instead of at the first frame with music in it.
constexpr int kWarmUpPartitionOrder = 8;
constexpr int kWarmUpFrameBytes = 6 + 2 * ((8 + 6 + (4 + 1) * (1 << kWarmUpPartitionOrder) + 7) / 8 + 1) + 2;

int buildWarmUpFrame (int channels, unsigned char* out)
{
    int bitPos = 0;
    auto put = [&] (unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b, ++bitPos)
        {
            if (bitPos % 8 == 0)
                out[bitPos / 8] = 0;
            if ((value >> b) & 1u)
                out[bitPos / 8] |= (unsigned char) (0x80 >> (bitPos % 8));
        }
    };
    put (0x3ffe, 14); // sync
    put (0, 1);       // reserved
    put (0, 1);       // fixed block size
    put (8, 4);       // 256 samples
    put (0, 4);       // sample rate from STREAMINFO
    put ((unsigned) (channels - 1), 4); // independent channels
    put (0, 3);       // sample size from STREAMINFO
    put (0, 1);       // reserved
    put (0, 8);       // frame number 0
    put (crc8 (out, 5), 8);
    for (int c = 0; c < channels; ++c)
    {
        put (0x10, 8); // FIXED, order 0, no wasted bits
        put (0, 2);    // rice, 4-bit parameters
        put (kWarmUpPartitionOrder, 4);
        for (int p = 0; p < (1 << kWarmUpPartitionOrder); ++p)
        {
            put (0, 4); // parameter 0
            put (1, 1); // one residual of 0
        }
    }
    while (bitPos % 8 != 0)
        put (0, 1);
    const int length = bitPos / 8;
    put (crc16 (out, length), 16);
    return bitPos / 8;
}

// 16-bit values: x / 32767 = y / (1 - 2^-15) with y = x 2^-15, which is y + y (2^-15 + 2^-30)
// up to terms far below a float's rounding; computed so (with or without a fused multiply-add)
// it gives the float the division gives, for every 16-bit value, at the cost of float
// multiplications.
constexpr float k16Scale = 1.0f / 32768.0f;
constexpr float k16Series = 1.0f / 32768.0f + 1.0f / 1073741824.0f;

// Written once, compiled twice: for the processor's wide registers where it has them (chosen
// when the decoder runs, not when the program is loaded, which the sanitizers' runtimes need).
[[gnu::always_inline]] inline void mono16 (const FLAC__int32* __restrict in, float* __restrict out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        const float y = (float) in[i] * k16Scale;
        out[i] = y + y * k16Series;
    }
}

[[gnu::always_inline]] inline void stereo16 (const FLAC__int32* __restrict left, const FLAC__int32* __restrict right,
                                             float* __restrict out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        const float l = (float) left[i] * k16Scale;
        const float r = (float) right[i] * k16Scale;
        out[2 * i] = l + l * k16Series;
        out[2 * i + 1] = r + r * k16Series;
    }
}

#if defined(__x86_64__)
[[gnu::target ("avx2")]] void mono16Wide (const FLAC__int32* in, float* out, int frames)
{
    mono16 (in, out, frames);
}

[[gnu::target ("avx2")]] void stereo16Wide (const FLAC__int32* left, const FLAC__int32* right, float* out, int frames)
{
    stereo16 (left, right, out, frames);
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports ("avx2");
    return have;
}
#endif

void convertMono16 (const FLAC__int32* in, float* out, int frames)
{
#if defined(__x86_64__)
    if (haveAvx2())
        return mono16Wide (in, out, frames);
#endif
    mono16 (in, out, frames);
}

void convertStereo16 (const FLAC__int32* left, const FLAC__int32* right, float* out, int frames)
{
#if defined(__x86_64__)
    if (haveAvx2())
        return stereo16Wide (left, right, out, frames);
#endif
    stereo16 (left, right, out, frames);
}

// Other widths up to 24 bits: in double the product with the reciprocal lies closer to the
// quotient than any rounding boundary of a float does, so the float is the same.
void convertMono (const FLAC__int32* __restrict in, float* __restrict out, int frames, double scale)
{
    for (int i = 0; i < frames; ++i)
        out[i] = (float) ((double) in[i] * scale);
}

void convertStereo (const FLAC__int32* __restrict left, const FLAC__int32* __restrict right, float* __restrict out,
                    int frames, double scale)
{
    for (int i = 0; i < frames; ++i)
    {
        out[2 * i] = (float) ((double) left[i] * scale);
        out[2 * i + 1] = (float) ((double) right[i] * scale);
    }
}

// The frame depends on the channel count alone: built once for mono and for stereo.
struct WarmUpFrame
{
    unsigned char bytes[kWarmUpFrameBytes];
    int length;
};

const WarmUpFrame& warmUpFrame (int channels)
{
    static const WarmUpFrame frames[2] = {
        [] { WarmUpFrame f {}; f.length = buildWarmUpFrame (1, f.bytes); return f; }(),
        [] { WarmUpFrame f {}; f.length = buildWarmUpFrame (2, f.bytes); return f; }(),
    };
    return frames[channels == 1 ? 0 : 1];
}

// Sync, header, one subframe byte and the CRC-16: nothing shorter is a frame.
constexpr int kMinFrameBytes = 9;
// Without a next frame in sight (damaged data) a step is tried this far behind the last decoded
// frame, then twice as far, and so on.
constexpr int kBackoffStart = 32768;
} // namespace

FlacDecoder::FlacDecoder()
{
    m_input.resize (decoderlimits::kFlacInputReserve, false);
    Init();
}

FlacDecoder::~FlacDecoder()
{
    deleteDecoder();
}

void FlacDecoder::deleteDecoder()
{
    if (m_decoder != nullptr)
    {
        FLAC__stream_decoder_finish (m_decoder);
        FLAC__stream_decoder_delete (m_decoder);
        m_decoder = nullptr;
    }
}

void FlacDecoder::Init()
{
    m_decoder = FLAC__stream_decoder_new();
    // The tell callback lets libFLAC report where the last decoded frame ended.
    if (m_decoder == nullptr
        || FLAC__stream_decoder_init_stream (m_decoder, readCallback, nullptr, tellCallback, nullptr, nullptr,
                                             writeCallback, metadataCallback, errorCallback, this)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        m_error = true;
        m_ended = true;
    }
}

void FlacDecoder::Reset()
{
    m_output.clear();
    m_inputLength = m_handed = m_parsed = m_inputRoom = 0;
    m_inputBase = 0;
    m_crc = 0;
    m_crcPos = 0;
    m_syncPos = 0;
    m_endTried = -1;
    m_backoff = 0;
    m_limit = 0;
    m_maxBufferedValues = 0;
    m_sampleRate = m_channels = 0;
    m_error = false;
    m_metadataDone = m_ended = m_heldBack = m_underflow = m_inputDry = false;
    m_gotStreamInfo = false;
    m_infoRate = 0;
    m_infoChannels = m_infoBits = 0;
    m_totalSamples = m_samplesSeen = 0;
    m_maxFrameBytes = m_maxBlockFrames = 0;
    deleteDecoder();
    Init();
}

void FlacDecoder::compactInput (bool force)
{
    if (m_parsed <= 0)
        return;
    if (m_parsed >= m_inputLength)
    {
        m_inputBase += (uint64_t) m_inputLength;
        m_inputLength = m_handed = m_parsed = m_crcPos = m_syncPos = 0;
        m_endTried = -1;
        return;
    }
    if (force || m_parsed > m_inputLength / 2)
    {
        const int keep = m_inputLength - m_parsed;
        std::memmove (m_input.bytes(), m_input.bytes() + m_parsed, (size_t) keep);
        m_inputBase += (uint64_t) m_parsed;
        m_inputLength = keep;
        m_handed -= m_parsed;
        m_crcPos -= m_parsed;
        m_syncPos = std::max (0, m_syncPos - m_parsed);
        if (m_endTried >= 0)
            m_endTried -= m_parsed;
        m_limit = 0;
        m_parsed = 0;
    }
}

void* FlacDecoder::InputBuffer (int bytes)
{
    m_inputRoom = 0;
    if (m_heldBack && ! isFull())
        decodeAvailable();
    if (m_ended || bytes <= 0 || isFull())
        return nullptr;
    if (m_inputLength - m_parsed > decoderlimits::kFlacMaxPendingInput)
        return nullptr;
    compactInput (false);
    if (bytes > INT_MAX - m_inputLength)
        return nullptr;
    if (m_input.getSize() < m_inputLength + bytes)
        compactInput (true);
    const int needed = m_inputLength + bytes;
    if (m_input.getSize() < needed)
    {
        m_input.resize (needed, false);
        if (m_input.getSize() < needed)
            return nullptr;
    }
    m_inputRoom = bytes;
    return m_input.bytes() + m_inputLength;
}

void FlacDecoder::CommitInput (int bytes)
{
    if (bytes > m_inputRoom)
        bytes = m_inputRoom;
    // Fewer bytes than there was room for: the feeder has nothing more for now.
    m_inputDry = bytes < m_inputRoom || bytes <= 0;
    m_inputRoom = 0;
    if (bytes > 0)
        m_inputLength += bytes;
    decodeAvailable();
}

void FlacDecoder::readMetadata()
{
    // The metadata is decoded in one go once all of it is here, so libFLAC never runs dry in
    // the middle of it (there is no way back into its metadata state).
    const unsigned char* b = m_input.bytes();
    const int n = m_inputLength;
    if (n < 4)
        return;
    if (std::memcmp (b, "fLaC", 4) != 0)
    {
        m_ended = true;
        return;
    }
    long pos = 4;
    bool first = true;
    for (;;)
    {
        if (pos + 4 > n)
            return;
        const bool last = (b[pos] & 0x80) != 0;
        const int type = b[pos] & 0x7f;
        const long length = ((long) b[pos + 1] << 16) | ((long) b[pos + 2] << 8) | (long) b[pos + 3];
        if (type == 127 || (first && (type != FLAC__METADATA_TYPE_STREAMINFO || length != FLAC__STREAM_METADATA_STREAMINFO_LENGTH)))
        {
            m_ended = true;
            return;
        }
        first = false;
        pos += 4 + length;
        if (pos > decoderlimits::kFlacMaxMetadataBytes)
        {
            m_ended = true;
            return;
        }
        if (last)
            break;
    }
    if (pos > n)
        return;

    m_underflow = false;
    m_limit = (int) pos; // not a byte of the frames yet
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata (m_decoder);
    FLAC__uint64 position = 0;
    if (m_underflow || ! ok || FLAC__stream_decoder_get_state (m_decoder) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC
        || ! m_gotStreamInfo || ! decoderlimits::isPlayableFormat (m_infoRate, m_infoChannels)
        || m_infoBits < 4 || m_infoBits > 32
        || ! FLAC__stream_decoder_get_decode_position (m_decoder, &position) || position != m_inputBase + (uint64_t) pos)
    {
        m_ended = true;
        return;
    }

    m_metadataDone = true;
    m_sampleRate = (int) m_infoRate;
    m_channels = m_infoChannels;
    m_parsed = (int) pos;
    startFrameScan();

    m_maxBufferedValues = decoderlimits::maxBufferedFrames (m_sampleRate) * m_channels;
    m_output.reserve (m_maxBufferedValues + (decoderlimits::kFlacMaxBlockFrames + 1) * m_channels);

    // Room for the largest frame this stream announces and a feed behind the undecoded input.
    long frameBytes = m_maxFrameBytes > 0 ? (long) m_maxFrameBytes
                                          : (long) std::max<uint32_t> (m_maxBlockFrames, 4608) * m_channels * ((m_infoBits + 7) / 8) + 64;
    frameBytes = std::min<long> (frameBytes, decoderlimits::kFlacMaxPendingInput);
    const long wanted = (long) (m_inputLength - m_parsed) + frameBytes + 4096;
    if (wanted > m_input.getSize())
        m_input.resize ((int) std::max<long> (wanted, m_inputLength), false);

    warmUp();
}

void FlacDecoder::warmUp()
{
    const WarmUpFrame& frame = warmUpFrame (m_channels);
    m_warmUpBytes = frame.bytes;
    m_warmUpLength = frame.length;
    m_warmUpPos = 0;
    const bool hadError = m_error;
    m_underflow = false;
    FLAC__stream_decoder_process_single (m_decoder);
    // Back to where the metadata ended, as if the frame had never been there.
    FLAC__stream_decoder_flush (m_decoder);
    m_warmUpBytes = nullptr;
    m_handed = m_parsed;
    m_underflow = false;
    m_error = hadError;
}

void FlacDecoder::startFrameScan()
{
    m_crc = 0;
    m_crcPos = m_parsed;
    m_syncPos = m_parsed;
    m_endTried = -1;
    m_backoff = kBackoffStart;
}

void FlacDecoder::extendCrc (int to)
{
    if (to > m_crcPos)
    {
        m_crc = flacCrc16 (m_crc, m_input.bytes() + m_crcPos, (size_t) (to - m_crcPos));
        m_crcPos = to;
    }
}

bool FlacDecoder::nextStepEnd (int& end, int& limit, bool& isBackoff)
{
    // A frame ends where the next one begins (a sync code with a header that checks), or at
    // the end of the stream. A step is only taken once one of these is there, so libFLAC
    // never runs dry inside a whole frame; where the next frame begins is found in the
    // stream alone, so the steps are the same however the bytes arrive. The end of the
    // stream cannot be seen: when the feeder has nothing more for now, the frame is taken
    // if its CRC-16 closes at the end of what has arrived (the last frame of a stream).
    const unsigned char* b = m_input.bytes();
    const int backoffAt = m_parsed + m_backoff;
    const int stop = std::min (m_inputLength, backoffAt);
    int pos = std::max (m_syncPos, m_parsed + kMinFrameBytes);
    while (pos < stop)
    {
        int scanned = stop;
        const int p = findSyncCode (b, pos, stop, m_inputLength, m_inputDry, scanned);
        if (p < 0)
        {
            pos = scanned;
            break;
        }
        const int header = frameHeaderAt (b + p, m_inputLength - p);
        if (header < 0)
        {
            pos = p; // looked at again once more has arrived
            break;
        }
        pos = p + 1;
        if (header > 0)
        {
            // libFLAC may read into the next header: a frame's last bytes then end a word of
            // its bit reader instead of making it read again.
            m_syncPos = pos;
            end = p;
            limit = p + header;
            isBackoff = false;
            return true;
        }
    }
    m_syncPos = pos;
    if (m_inputDry && stop == m_inputLength && stop >= m_parsed + kMinFrameBytes && stop != m_endTried)
    {
        extendCrc (stop);
        if (m_crc == 0)
        {
            m_endTried = stop;
            end = limit = stop;
            isBackoff = false;
            return true;
        }
    }
    if (m_inputLength >= backoffAt)
    {
        end = limit = backoffAt;
        isBackoff = true;
        return true;
    }
    return false;
}

void FlacDecoder::decodeAvailable()
{
    m_heldBack = false;
    if (m_ended)
        return;
    if (! m_metadataDone)
    {
        readMetadata();
        if (! m_metadataDone)
            return;
    }

    // Each step is offered the bytes up to a point that depends only on the stream (the next
    // frame's header, or a backoff distance), not on how much has arrived: so libFLAC sees
    // the same calls whatever the pieces, and damaged streams decode alike too.
    while (! m_ended)
    {
        if (isFull())
        {
            m_heldBack = true;
            return;
        }
        if (m_inputLength <= m_parsed)
            return;
        // libFLAC stops at the length STREAMINFO gives; doing it here keeps that independent
        // of the flushes below, which make libFLAC forget how far it got.
        if (m_totalSamples > 0 && m_samplesSeen >= m_totalSamples)
        {
            m_ended = true;
            return;
        }

        int end = 0, limit = 0;
        bool isBackoff = false;
        if (! nextStepEnd (end, limit, isBackoff))
            return;

        m_underflow = false;
        m_limit = limit;
        const bool ok = FLAC__stream_decoder_process_single (m_decoder);
        if (m_underflow)
        {
            // The frame was not complete: forget what libFLAC read of it and offer it again.
            FLAC__stream_decoder_flush (m_decoder);
            m_handed = m_parsed;
            if (isBackoff)
                m_backoff = m_backoff > (1 << 29) ? (1 << 30) : 2 * m_backoff;
            continue;
        }

        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state (m_decoder);
        FLAC__uint64 position = 0;
        if (! ok || state > FLAC__STREAM_DECODER_READ_FRAME
            || ! FLAC__stream_decoder_get_decode_position (m_decoder, &position)
            || position <= m_inputBase + (uint64_t) m_parsed || position > m_inputBase + (uint64_t) m_handed)
        {
            m_ended = true;
            return;
        }
        m_parsed = (int) (position - m_inputBase);
        ++m_steps;
        startFrameScan();
    }
}

FLAC__StreamDecoderReadStatus FlacDecoder::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
{
    auto& d = *static_cast<FlacDecoder*> (self);
    if (d.m_warmUpBytes != nullptr)
    {
        const size_t n = std::min (*bytes, (size_t) (d.m_warmUpLength - d.m_warmUpPos));
        if (n == 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        std::memcpy (buffer, d.m_warmUpBytes + d.m_warmUpPos, n);
        d.m_warmUpPos += (int) n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    const int available = std::min (d.m_inputLength, d.m_limit) - d.m_handed;
    if (available <= 0 || *bytes == 0)
    {
        // Ending the step is the only way out of libFLAC without a decision on the stream.
        *bytes = 0;
        d.m_underflow = true;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const size_t n = std::min (*bytes, (size_t) available);
    std::memcpy (buffer, d.m_input.bytes() + d.m_handed, n);
    d.m_handed += (int) n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus FlacDecoder::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
{
    auto& d = *static_cast<FlacDecoder*> (self);
    *offset = d.m_inputBase + (uint64_t) d.m_handed;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus FlacDecoder::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                           const FLAC__int32* const buffer[], void* self)
{
    auto& d = *static_cast<FlacDecoder*> (self);
    if (d.m_warmUpBytes != nullptr)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const FLAC__FrameHeader& header = frame->header;
    const int frames = (int) header.blocksize;
    const int channels = (int) header.channels;
    const int bits = (int) header.bits_per_sample;

    if (header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
        d.m_samplesSeen = header.number.sample_number + (uint64_t) frames;
    else
        d.m_samplesSeen += (uint64_t) frames;

    if (channels != d.m_channels || bits < 4 || bits > 32 || frames <= 0)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

    float* out = d.m_output.appendRoom (frames * channels);
    if (out == nullptr)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

    // value / (2^(bits-1) - 1), by multiplications that give the same float.
    if (bits == 16)
    {
        if (channels == 1)
            convertMono16 (buffer[0], out, frames);
        else
            convertStereo16 (buffer[0], buffer[1], out, frames);
    }
    else if (bits <= 24)
    {
        const double scale = 1.0 / (double) ((1 << (bits - 1)) - 1);
        if (channels == 1)
            convertMono (buffer[0], out, frames, scale);
        else
            convertStereo (buffer[0], buffer[1], out, frames, scale);
    }
    else
    {
        const float divisor = (float) ((1LL << (bits - 1)) - 1);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[i * channels + c] = (float) buffer[c][i] / divisor;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    auto& d = *static_cast<FlacDecoder*> (self);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    d.m_gotStreamInfo = true;
    d.m_infoRate = (long) info.sample_rate;
    d.m_infoChannels = (int) info.channels;
    d.m_infoBits = (int) info.bits_per_sample;
    d.m_totalSamples = info.total_samples;
    d.m_maxFrameBytes = info.max_framesize;
    d.m_maxBlockFrames = info.max_blocksize;
}

void FlacDecoder::errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
{
    static_cast<FlacDecoder*> (self)->m_error = true; // decoding goes on
}
