/*
 * Turns a flat list of wire messages into one record per uploaded interval plus a compact event
 * string, and turns such records back into samples. parseUploads walks the messages once, matches
 * writes to begins by the hex form of their 16-byte GUID, and notes protocol breaches as text in
 * the log instead of stopping. decodeInterval chooses a decoder from the codec that the begin
 * carried and feeds it the bytes that the writes carried. channelOf then splits the interleaved
 * result.
 */
#include "UploadTestHelpers.h"

#include "CodecTestHelpers.h"
#include "FlacDecoder.h"
#include "VorbisDecoder.h"

#include <cstring>
#include <map>
#include <memory>

namespace uploadtest
{
namespace
{
constexpr int kBegin = 0x83;
constexpr int kWrite = 0x84;
constexpr int kChat = 0xC0;

std::string hex (const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

uint32_t le32 (const unsigned char* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Run-length step for the shape string. Only neighbours merge, and both vectors stay the same
// length: W0 W0 W1 W0 is kept as W0 (2), W1 (1), W0 (1).
void addToken (std::vector<std::string>& tokens, std::vector<int>& counts, const std::string& token)
{
    if (! tokens.empty() && tokens.back() == token)
        ++counts.back();
    else
    {
        tokens.push_back (token);
        counts.push_back (1);
    }
}
} // namespace

// Lowest byte first, the same order as le32, so the wire bytes F, L, A, C come back as "FLAC".
std::string fourcc (uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += (char) ((code >> (8 * i)) & 0xFF);
    return s;
}

UploadLog parseUploads (const std::vector<WireMessage>& messages)
{
    UploadLog log;
    std::map<std::string, int> open; // GUID -> interval index, until its last write
    // A GUID leaves open at its last write but stays in seen; that is how a write after the end is
    // told from one that never had a begin.
    std::map<std::string, int> seen;
    std::vector<std::string> tokens;
    std::vector<int> counts;
    const std::string zero (32, '0');

    for (const WireMessage& m : messages)
    {
        const Bytes& p = m.payload;
        if (m.kind == kBegin)
        {
            // 16 GUID bytes, 4 bytes not read here, 4 codec bytes and the channel at offset 24
            // make 25.
            if (p.size() < 25)
            {
                log.faults.push_back ("short begin");
                continue;
            }
            const std::string guid = hex (p.data(), 16);
            const uint32_t codec = le32 (p.data() + 20);
            const int channel = p[24];
            if (guid == zero)
            {
                if (codec != 0)
                    log.faults.push_back ("silent interval with a codec");
                log.silentChannels.push_back (channel);
                addToken (tokens, counts, "S" + std::to_string (channel));
                // A silent begin opens nothing and takes no interval index, so a later write with
                // the zero GUID counts as one without a begin.
                continue;
            }
            // A repeated GUID is noted but still starts a new interval, and later writes go to the
            // newer one.
            if (seen.count (guid) != 0)
                log.faults.push_back ("GUID begun twice: " + guid);
            UploadedInterval interval;
            interval.guid = guid;
            interval.codec = codec;
            interval.channel = channel;
            const int index = (int) log.intervals.size();
            log.intervals.push_back (interval);
            open[guid] = index;
            seen[guid] = index;
            addToken (tokens, counts, "B" + std::to_string (index));
        }
        else if (m.kind == kWrite)
        {
            if (p.size() < 17)
            {
                log.faults.push_back ("short write");
                continue;
            }
            const std::string guid = hex (p.data(), 16);
            const auto it = open.find (guid);
            if (it == open.end())
            {
                log.faults.push_back ((seen.count (guid) ? "write after the last one: " : "write without a begin: ") + guid);
                continue;
            }
            UploadedInterval& interval = log.intervals[(size_t) it->second];
            // The GUID and the flags byte take 17 bytes, so a write of exactly 17 is accepted with
            // size 0. An oversized write is noted below, yet its data is kept.
            const int size = (int) p.size() - 17;
            if (size > 9216)
                log.faults.push_back ("write of " + std::to_string (size) + " bytes");
            interval.writeSizes.push_back (size);
            interval.data.insert (interval.data.end(), p.begin() + 17, p.end());
            const bool last = (p[16] & 1) != 0;
            addToken (tokens, counts, (last ? "L" : "W") + std::to_string (it->second));
            if (last)
            {
                interval.closed = true;
                // Erased last, because the token above still reads the index through the iterator.
                open.erase (it);
            }
        }
        else if (m.kind == kChat)
        {
            std::vector<std::string> strings;
            size_t start = 0;
            // Each NUL ends a string, empty ones included, and bytes after the final NUL are
            // dropped: "MSG\0\0x" gives MSG and an empty string.
            for (size_t i = 0; i < p.size(); ++i)
                if (p[i] == 0)
                {
                    strings.emplace_back (p.begin() + (long) start, p.begin() + (long) i);
                    start = i + 1;
                }
            log.chats.push_back (strings);
            addToken (tokens, counts, "C");
        }
    }
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (i > 0)
            log.shape += ' ';
        log.shape += tokens[i];
        // The plus hides the exact count, so an interval sent in 3 writes or in 30 can have the
        // same shape.
        if (counts[i] > 1)
            log.shape += '+';
    }
    return log;
}

std::vector<float> decodeInterval (const UploadedInterval& interval, int* channels, int* rate)
{
    std::unique_ptr<I_NJDecoder> decoder;
    // Every codec other than FLAC goes to the Vorbis decoder, a zero codec too.
    if (fourcc (interval.codec) == "FLAC")
        decoder = std::make_unique<FlacDecoder>();
    else
        decoder = std::make_unique<VorbisDecoder>();
    std::vector<float> out = codectest::decode (*decoder, interval.data, codectest::whole());
    // Asked after decoding, since the format is learned from the stream.
    if (channels != nullptr)
        *channels = decoder->ChannelCount();
    if (rate != nullptr)
        *rate = decoder->SampleRate();
    return out;
}

std::vector<float> channelOf (const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> out;
    if (channels <= 0)
        return out;
    // With 2 channels, channel 1 takes indexes 1, 3, 5 and so on.
    for (size_t i = (size_t) channel; i < interleaved.size(); i += (size_t) channels)
        out.push_back (interleaved[i]);
    return out;
}
} // namespace uploadtest
