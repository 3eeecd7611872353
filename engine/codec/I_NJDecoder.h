#pragma once

// Decodes one downloaded interval stream into interleaved floats. Used by one thread at a
// time; once the stream headers are in, feeding it and reading samples does not allocate,
// so the audio thread can drive it.
class I_NJDecoder
{
public:
    virtual ~I_NJDecoder() {}

    virtual int SampleRate() = 0;   // 0 until the stream header is decoded (and for a stream that cannot be)
    virtual int ChannelCount() = 0; // 1 or 2

    // Room for n more encoded bytes. nullptr when memory runs out, when the stream cannot be
    // decoded, or while the decoded samples fill the decoder's buffer: callers treat it as the
    // end of the data for now and try again once they have read samples.
    virtual void* InputBuffer (int bytes) = 0;
    // n bytes were written into that room: decodes as much as possible. Committing fewer
    // bytes than there was room for (none included) says that nothing more has arrived for
    // now, which lets a decoder finish a stream's last piece.
    virtual void CommitInput (int bytes) = 0;

    virtual void Reset() = 0;

    virtual int SamplesReady() = 0;      // decoded values not yet read (frames x channels)
    virtual float* SamplePointer() = 0;  // first unread value, nullptr when none
    virtual void SkipSamples (int values) = 0;

    // Appends what the codec still holds back for overlap and returns the frames appended;
    // for the end of a stream, before a crossfade.
    virtual int DrainTail() = 0;

    // Decoded frames one call to InputBuffer or CommitInput produces before it leaves the
    // rest of what it holds for later calls (0, the default: everything it can). Callers
    // with a budget feed again, with no bytes if need be, while that makes progress. The
    // mixer sets one so that its work in a block follows what the block plays.
    virtual void SetDecodeBudget (int frames) { (void) frames; }

    // Decoding steps taken so far (Vorbis audio packets, FLAC frames): the unit a block's
    // decoding work is counted in.
    virtual int DecodeSteps() const { return 0; }
};
