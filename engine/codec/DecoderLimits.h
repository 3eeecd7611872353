#pragma once

// Bounds shared by the decoders. Streams come from other players, so every size a stream
// could inflate is capped here.
namespace decoderlimits
{
// The mixer reads SampleRate() and ChannelCount() on the audio thread and trusts them.
constexpr long kMinSampleRate = 4000;
constexpr long kMaxSampleRate = 384000;

inline bool isPlayableFormat (long rate, long channels)
{
    return rate >= kMinSampleRate && rate <= kMaxSampleRate && (channels == 1 || channels == 2);
}

// Decoded audio a decoder buffers before it stops decoding until some is read. Well above what
// a mixer block or a voice-mode catch-up needs, and a bound on what a few bytes of a highly
// compressible (or hostile) stream can expand to.
constexpr int kMaxBufferedSeconds = 4;
inline int maxBufferedFrames (int rate) { return kMaxBufferedSeconds * rate; }

// Ogg: a page is at most 65307 bytes. The sync buffer is sized for one partial page and a
// feed; holding more than a page means pages are waiting behind a full output.
constexpr int kOggSyncReserve = 65536 + 8192;
constexpr int kOggMaxHeldBytes = 65536;

// FLAC input: reserved up front, raised to the stream's largest frame after the metadata.
constexpr int kFlacInputReserve = 16384;
// Undecoded input a FLAC decoder accepts (a frame is far smaller; only damaged data gets here).
constexpr int kFlacMaxPendingInput = 1 << 20;
// Metadata blocks larger than this in all make the stream undecodable.
constexpr int kFlacMaxMetadataBytes = 1 << 20;
// The largest FLAC block, in frames.
constexpr int kFlacMaxBlockFrames = 65535;
} // namespace decoderlimits
