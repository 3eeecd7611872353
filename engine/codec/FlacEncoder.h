#pragma once

#include "EncodedByteQueue.h"
#include "GrowBuffer.h"
#include "I_NJEncoder.h"

#include <FLAC/stream_encoder.h>

#include <cstdint>

// A float sample as a 16-bit FLAC value: clamped to -1..1, scaled by 32767 and rounded to
// the nearest integer, halves to even. Not-a-number becomes 0.
int32_t flacSampleFromFloat (float value);
// The same for 'count' samples in a row.
void flacSamplesFromFloats (const float* in, int32_t* out, int count);

// Lossless 16-bit stream, compression level 5, blocks of 1024 frames.
class FlacEncoder : public I_NJEncoder
{
public:
    FlacEncoder (int sampleRate, int channels);
    ~FlacEncoder() override;

    FlacEncoder (const FlacEncoder&) = delete;
    FlacEncoder& operator= (const FlacEncoder&) = delete;

    void EncodeSamples (const float* samples, int frames, int frameSpacing, int channelSpacing) override;
    int HasError() override { return m_error ? 1 : 0; }
    int BytesReady() override { return m_output.bytesReady(); }
    void* ReadPointer() override { return m_output.readPointer(); }
    void Consume (int bytes) override { m_output.consume (bytes); }
    void Compact() override { m_output.compact(); }
    void Restart (bool headersOnly) override;

private:
    void Init();
    void deleteEncoder();
    static FLAC__StreamEncoderWriteStatus writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                         size_t bytes, uint32_t samples, uint32_t frame, void* self);

    FLAC__StreamEncoder* m_encoder = nullptr;
    int m_channels = 0;
    int m_sampleRate = 0;
    bool m_error = false;
    GrowBuffer m_scratch { 4096 }; // 32-bit values for the library, channel after channel
    EncodedByteQueue m_output;
};
