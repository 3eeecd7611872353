/*
 * Makes repeatable test audio, encodes it and decodes it again in pieces of chosen size. Audio
 * goes in channel by channel through encode, which collects the bytes with readAll after each
 * block; decode copies the stream into the decoder's own buffer as a Schedule dictates, and drain
 * takes the samples out interleaved. The last two functions work on finished Ogg streams through
 * libogg, to list pages or alter the first packet.
 */
#include "CodecTestHelpers.h"

#include "FlacEncoder.h"
#include "VorbisEncoder.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace codectest
{
Planar musicLike (int frames, int channels, int rate, uint32_t seed)
{
    Planar p;
    p.frames = frames;
    p.channels = channels;
    p.samples.resize ((size_t) frames * (size_t) channels);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.f, 1.f);
    for (int c = 0; c < channels; ++c)
    {
        const double base = 220.0 * (c + 1);
        float low = 0.f;
        for (int i = 0; i < frames; ++i)
        {
            const double t = (double) i / rate;
            const double vibrato = 1.0 + 0.01 * std::sin (2 * M_PI * 5.0 * t);
            // The peaks add up to at most 0.30 + 0.15 + 0.08 + 0.2 + 0.02 = 0.75, as low is a
            // weighted mean of noise and stays within 1, so the FLAC conversion does not clamp.
            double v = 0.30 * std::sin (2 * M_PI * base * vibrato * t)
                     + 0.15 * std::sin (2 * M_PI * base * 2.01 * t)
                     + 0.08 * std::sin (2 * M_PI * base * 3.7 * t);
            low = 0.97f * low + 0.03f * noise (rng);
            v += 0.2 * low + 0.02 * noise (rng);
            p.samples[(size_t) c * frames + i] = (float) v;
        }
    }
    return p;
}

Planar silence (int frames, int channels)
{
    Planar p;
    p.frames = frames;
    p.channels = channels;
    p.samples.assign ((size_t) frames * (size_t) channels, 0.f);
    return p;
}

Planar concat (const Planar& a, const Planar& b)
{
    // With fewer channels in b, the loop below would read past its samples.
    if (a.channels != b.channels)
        throw std::invalid_argument ("channel counts differ");
    Planar p;
    p.frames = a.frames + b.frames;
    p.channels = a.channels;
    for (int c = 0; c < a.channels; ++c)
    {
        // Joined channel by channel, since appending one sample vector to the other would break
        // the layout: for stereo the result is a0 b0 a1 b1, not a0 a1 b0 b1.
        p.samples.insert (p.samples.end(), a.channel (c), a.channel (c) + a.frames);
        p.samples.insert (p.samples.end(), b.channel (c), b.channel (c) + b.frames);
    }
    return p;
}

static void readAll (I_NJEncoder& encoder, Bytes& out)
{
    while (encoder.BytesReady() > 0)
    {
        const int n = std::min (encoder.BytesReady(), 9216);
        const auto* p = static_cast<const unsigned char*> (encoder.ReadPointer());
        out.insert (out.end(), p, p + n);
        encoder.Consume (n);
    }
    encoder.Compact();
}

Bytes encode (I_NJEncoder& encoder, const Planar& audio, int blockFrames)
{
    Bytes out;
    for (int start = 0; start < audio.frames; start += blockFrames)
    {
        const int n = std::min (blockFrames, audio.frames - start);
        // The pointer is into channel 0, and the last argument is the distance to the same frame
        // in the next channel, so it stays the whole length while n shrinks: 2500 frames go as
        // 1024, 1024 and 452.
        encoder.EncodeSamples (audio.samples.data() + start, n, 1, audio.frames);
        readAll (encoder, out);
    }
    // Zero frames end the stream and bring out the encoder's last bytes, hence the second readAll.
    // A FlacEncoder then ignores samples until Restart.
    encoder.EncodeSamples (nullptr, 0, 1, 0);
    readAll (encoder, out);
    return out;
}

Bytes encodeVorbis (const Planar& audio, int rate, int kbps, int serial)
{
    VorbisEncoder encoder (rate, audio.channels, kbps, serial);
    if (encoder.HasError())
        throw std::runtime_error ("vorbis encoder failed");
    return encode (encoder, audio);
}

Bytes encodeFlac (const Planar& audio, int rate)
{
    FlacEncoder encoder (rate, audio.channels);
    if (encoder.HasError())
        throw std::runtime_error ("flac encoder failed");
    return encode (encoder, audio);
}

Schedule pieces (int size)
{
    return [size] (size_t, bool) { return size; };
}

Schedule whole()
{
    return [] (size_t, bool) { return 1 << 30; };
}

Schedule engineLike()
{
    return [] (size_t, bool hasSamples) { return hasSamples ? 256 : 1024; };
}

Schedule randomPieces (uint32_t seed, int maxSize)
{
    // Shared because std::function copies its target: a copied or reused schedule goes on with the
    // sequence instead of repeating it.
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, maxSize] (size_t, bool) { return std::uniform_int_distribution<int> (1, maxSize) (*rng); };
}

static size_t drain (I_NJDecoder& decoder, std::vector<float>& out)
{
    const int ready = decoder.SamplesReady();
    if (ready <= 0)
        return 0;
    const float* p = decoder.SamplePointer();
    out.insert (out.end(), p, p + ready);
    decoder.SkipSamples (ready);
    return (size_t) ready;
}

std::vector<float> decode (I_NJDecoder& decoder, const Bytes& stream, const Schedule& schedule)
{
    std::vector<float> out;
    size_t fed = 0;
    bool hasSamples = false;
    while (fed < stream.size())
    {
        // A schedule must give at least 1: with 0, fed would not advance and the loop could go on
        // for ever.
        const int n = (int) std::min<size_t> ((size_t) schedule (fed, hasSamples), stream.size() - fed);
        void* room = decoder.InputBuffer (n);
        if (room == nullptr)
        {
            // Full (read and go on) or unable to decode (stop).
            if (drain (decoder, out) == 0)
                break;
            continue;
        }
        std::memcpy (room, stream.data() + fed, (size_t) n);
        decoder.CommitInput (n);
        fed += (size_t) n;
        // Taken before drain empties the decoder, and kept true from then on, so engineLike stays
        // at 256 bytes.
        hasSamples = hasSamples || decoder.SamplesReady() > 0;
        drain (decoder, out);
    }
    // Whatever was held back while the output was full.
    for (;;)
    {
        decoder.CommitInput (0);
        if (drain (decoder, out) == 0)
            break;
    }
    return out;
}

std::vector<OggPageInfo> oggPages (const Bytes& stream)
{
    std::vector<OggPageInfo> pages;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    char* room = ogg_sync_buffer (&sync, (long) stream.size());
    std::memcpy (room, stream.data(), stream.size());
    ogg_sync_wrote (&sync, (long) stream.size());
    ogg_page page;
    // Stops at the first result other than 1, which also covers a gap in the stream, so pages
    // after damage are not listed.
    while (ogg_sync_pageout (&sync, &page) == 1)
        pages.push_back ({ ogg_page_serialno (&page), ogg_page_bos (&page) != 0, ogg_page_eos (&page) != 0 });
    ogg_sync_clear (&sync);
    return pages;
}

// Repacks the packets of one logical stream. New pages get new checksums, so an edited header is
// not rejected as damaged, and edit may change the packet's length.
Bytes rewriteVorbisIdentification (const Bytes& stream, const std::function<void (std::vector<unsigned char>&)>& edit)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    char* room = ogg_sync_buffer (&sync, (long) stream.size());
    std::memcpy (room, stream.data(), stream.size());
    ogg_sync_wrote (&sync, (long) stream.size());

    ogg_stream_state in {}, out {};
    bool started = false;
    Bytes result;
    auto emit = [&result] (const ogg_page& pg) {
        result.insert (result.end(), pg.header, pg.header + pg.header_len);
        result.insert (result.end(), pg.body, pg.body + pg.body_len);
    };
    ogg_page page;
    ogg_packet packet;
    int index = 0;
    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        if (! started)
        {
            ogg_stream_init (&in, ogg_page_serialno (&page));
            ogg_stream_init (&out, ogg_page_serialno (&page));
            started = true;
        }
        ogg_stream_pagein (&in, &page);
        while (ogg_stream_packetout (&in, &packet) == 1)
        {
            // A copy, because packet points into libogg's storage; ogg_stream_packetin copies the
            // bytes in turn, so body may go at the end of the round.
            std::vector<unsigned char> body (packet.packet, packet.packet + packet.bytes);
            if (index == 0)
                edit (body);
            ogg_packet copy = packet;
            copy.packet = body.data();
            copy.bytes = (long) body.size();
            ogg_stream_packetin (&out, &copy);
            ogg_page og;
            // Headers each on their own flushed pages, audio paged as usual.
            while (index < 3 ? ogg_stream_flush (&out, &og) : ogg_stream_pageout (&out, &og))
                emit (og);
            // Counted after paging, so packets 0 to 2 are flushed alone and the first audio packet
            // starts a fresh page, as Vorbis in Ogg requires.
            ++index;
        }
    }
    ogg_page og;
    while (ogg_stream_flush (&out, &og))
        emit (og);
    if (started)
    {
        ogg_stream_clear (&in);
        ogg_stream_clear (&out);
    }
    ogg_sync_clear (&sync);
    return result;
}
} // namespace codectest
