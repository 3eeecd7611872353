#include "FlacDecoder.h"

#include "DecoderLimits.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace
{
// Polynomial x^16 + x^15 + x^2 + 1, MSB first, no final xor: over a whole frame including
// its stored CRC the remainder is 0. at[k][x] is what byte x followed by k zero bytes adds to
// the remainder, so four bytes advance in one step while the three states between them come
// from the same lookups, off the dependency chain.
struct Crc16Tables
{
    std::array<std::array<uint16_t, 256>, 4> at {};
};

constexpr Crc16Tables makeCrc16Tables()
{
    Crc16Tables t;
    for (int i = 0; i < 256; ++i)
    {
        uint16_t crc = (uint16_t) (i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t) ((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        t.at[0][(size_t) i] = crc;
    }
    for (size_t k = 1; k < 4; ++k)
        for (size_t i = 0; i < 256; ++i)
        {
            const uint16_t prev = t.at[k - 1][i];
            t.at[k][i] = (uint16_t) ((prev << 8) ^ t.at[0][(size_t) (prev >> 8)]);
        }
    return t;
}
constexpr Crc16Tables kCrc16 = makeCrc16Tables();

uint8_t crc8 (const unsigned char* bytes, int count)
{
    // x^8 + x^2 + x + 1, MSB first: the frame header's check.
    unsigned crc = 0;
    for (int i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return (uint8_t) crc;
}

uint16_t crc16 (const unsigned char* bytes, int count)
{
    unsigned crc = 0;
    for (int i = 0; i < count; ++i)
        crc = ((crc << 8) ^ kCrc16.at[0][((crc >> 8) ^ bytes[i]) & 0xff]) & 0xffff;
    return (uint16_t) crc;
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

// Sync, header, one subframe byte and the CRC-16: nothing shorter is a frame.
constexpr int kMinFrameBytes = 9;
// Without a closing CRC (damaged data) a step is tried this far behind the last decoded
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
    m_backoff = 0;
    m_limit = 0;
    m_maxBufferedValues = 0;
    m_sampleRate = m_channels = 0;
    m_error = false;
    m_metadataDone = m_ended = m_heldBack = m_underflow = false;
    m_gotStreamInfo = false;
    m_infoRate = 0;
    m_infoChannels = m_infoBits = 0;
    m_totalSamples = m_samplesSeen = 0;
    m_maxFrameBytes = m_maxBlockFrames = 0;
    deleteDecoder();
    Init();
}

void FlacDecoder::compactInput()
{
    if (m_parsed <= 0)
        return;
    if (m_parsed >= m_inputLength)
    {
        m_inputBase += (uint64_t) m_inputLength;
        m_inputLength = m_handed = m_parsed = m_crcPos = 0;
        return;
    }
    if (m_parsed > m_inputLength / 2)
    {
        const int keep = m_inputLength - m_parsed;
        std::memmove (m_input.bytes(), m_input.bytes() + m_parsed, (size_t) keep);
        m_inputBase += (uint64_t) m_parsed;
        m_inputLength = keep;
        m_handed -= m_parsed;
        m_crcPos -= m_parsed;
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
    compactInput();
    if (bytes > INT_MAX - m_inputLength)
        return nullptr;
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
    m_crc = 0;
    m_crcPos = m_parsed;
    m_backoff = kBackoffStart;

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
    unsigned char frame[kWarmUpFrameBytes];
    m_warmUpBytes = frame;
    m_warmUpLength = buildWarmUpFrame (m_channels, frame);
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

bool FlacDecoder::nextStepEnd (int& end, bool& isBackoff)
{
    const auto& t = kCrc16.at;
    const unsigned char* b = m_input.bytes();
    const int backoffAt = m_parsed + m_backoff;
    const int stop = std::min (m_inputLength, backoffAt);
    const int earliest = m_parsed + kMinFrameBytes;
    unsigned crc = m_crc;
    int pos = m_crcPos;
    bool closed = false;

    while (pos < stop)
    {
        if (pos + 4 <= stop)
        {
            const unsigned hi = (crc >> 8) ^ b[pos], lo = (crc & 0xff) ^ b[pos + 1];
            const unsigned b2 = b[pos + 2], b3 = b[pos + 3];
            const unsigned c4 = (unsigned) t[3][hi] ^ t[2][lo] ^ t[1][b2] ^ t[0][b3];
            const unsigned c1 = (unsigned) t[0][hi] ^ ((crc & 0xff) << 8);
            const unsigned c2 = (unsigned) t[1][hi] ^ t[0][lo];
            const unsigned c3 = (unsigned) t[2][hi] ^ t[1][lo] ^ t[0][b2];
            if (__builtin_expect (c1 == 0 || c2 == 0 || c3 == 0 || c4 == 0, 0))
            {
                // A remainder of 0 in these four: settle them one byte at a time.
                const int blockEnd = pos + 4;
                while (pos < blockEnd)
                {
                    crc = (t[0][(crc >> 8) ^ b[pos]] ^ (crc << 8)) & 0xffff;
                    ++pos;
                    if (crc == 0 && pos >= earliest)
                    {
                        closed = true;
                        break;
                    }
                }
                if (closed)
                    break;
                continue;
            }
            crc = c4;
            pos += 4;
            continue;
        }
        crc = (t[0][(crc >> 8) ^ b[pos]] ^ (crc << 8)) & 0xffff;
        ++pos;
        if (crc == 0 && pos >= earliest)
        {
            closed = true;
            break;
        }
    }
    m_crc = (uint16_t) crc;
    m_crcPos = pos;
    if (closed)
    {
        end = pos;
        isBackoff = false;
        return true;
    }
    if (pos >= backoffAt)
    {
        end = backoffAt;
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

    // Each step is offered the bytes up to a point that depends only on the stream (where a
    // CRC closes, or a backoff distance), never on how much has arrived: so libFLAC sees the
    // same calls whatever the pieces, and damaged streams decode alike too.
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

        int end = 0;
        bool isBackoff = false;
        if (! nextStepEnd (end, isBackoff))
            return;

        m_underflow = false;
        m_limit = end;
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
        m_crc = 0;
        m_crcPos = m_parsed;
        m_backoff = kBackoffStart;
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

    const float divisor = (float) ((1LL << (bits - 1)) - 1);
    if (channels == 1)
    {
        const FLAC__int32* in = buffer[0];
        for (int i = 0; i < frames; ++i)
            out[i] = (float) in[i] / divisor;
    }
    else
    {
        const FLAC__int32* left = buffer[0];
        const FLAC__int32* right = buffer[1];
        for (int i = 0; i < frames; ++i)
        {
            out[2 * i] = (float) left[i] / divisor;
            out[2 * i + 1] = (float) right[i] / divisor;
        }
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
