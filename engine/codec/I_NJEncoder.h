#pragma once

// One encoded interval stream of one local channel. Used by one thread at a time.
class I_NJEncoder
{
public:
    virtual ~I_NJEncoder() {}

    // Encodes 'frames' frames; channel c of frame i is samples[i * frameSpacing + c * channelSpacing].
    // A frame count of 0 ends the stream.
    virtual void EncodeSamples (const float* samples, int frames, int frameSpacing, int channelSpacing) = 0;

    virtual int HasError() = 0;     // non-zero when the encoder cannot work
    virtual int BytesReady() = 0;   // encoded bytes not yet read
    virtual void* ReadPointer() = 0; // first unread byte, nullptr when nothing is unread
    virtual void Consume (int bytes) = 0;
    virtual void Compact() = 0;

    // Starts the next stream (fresh headers). headersOnly writes the headers into the current one.
    virtual void Restart (bool headersOnly) = 0;
};
