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
    // n bytes were written into that room (0: none, just go on decoding): decodes as much as
    // possible, or, for a decoder that spreads its work, about one packet's worth.
    virtual void CommitInput (int bytes) = 0;
    // Input taken but not decoded yet: another CommitInput (of 0 bytes, if need be) decodes
    // more of it. Callers that want every sample keep going while this holds.
    virtual bool HasPendingInput() { return false; }

    virtual void Reset() = 0;

    virtual int SamplesReady() = 0;      // decoded values not yet read (frames x channels)
    virtual float* SamplePointer() = 0;  // first unread value, nullptr when none
    virtual void SkipSamples (int values) = 0;

    // Appends what the codec still holds back for overlap and returns the frames appended;
    // for the end of a stream, before a crossfade.
    virtual int DrainTail() = 0;
};
