#pragma once

#include "EncodedByteQueue.h"
#include "I_NJEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

// How a bitrate in kbit/s becomes libvorbis' VBR quality. Stereo streams get 5/8 of the rate
// per the mapping; rates of 32 or less run at half the sample rate with the rate doubled.
struct VorbisEncodeSettings
{
    bool halfRate = false;
    int kbps = 0;        // after the stereo and half-rate adjustments
    float quality = 0.f; // -0.1 .. 1.0
};

float vorbisQualityForKbps (int kbps);
VorbisEncodeSettings vorbisEncodeSettingsFor (int channels, int kbps);

class VorbisEncoder : public I_NJEncoder
{
public:
    // encoderName, when given, goes into the ENCODER comment.
    VorbisEncoder (int sampleRate, int channels, int bitrateKbps, int serial, const char* encoderName = nullptr);
    ~VorbisEncoder() override;

    VorbisEncoder (const VorbisEncoder&) = delete;
    VorbisEncoder& operator= (const VorbisEncoder&) = delete;

    void EncodeSamples (const float* samples, int frames, int frameSpacing, int channelSpacing) override;
    int HasError() override { return m_initResult; }
    int BytesReady() override { return m_output.bytesReady(); }
    void* ReadPointer() override { return m_output.readPointer(); }
    void Consume (int bytes) override { m_output.consume (bytes); }
    void Compact() override { m_output.compact(); }
    void Restart (bool headersOnly) override;

    bool isHalfRate() const { return m_halfRate; }

private:
    void emitFinishedBlocks();
    void appendPage (const ogg_page& page);

    int m_initResult = -1;
    int m_channels = 0;
    bool m_halfRate = false;
    int m_halfRatePhase = 0; // 1 when the next call's first frame is an odd one (skipped)
    bool m_ended = false;    // the stream was ended; nothing more until Restart

    vorbis_info m_info {};
    vorbis_comment m_comment {};
    vorbis_dsp_state m_dsp {};
    vorbis_block m_block {};
    ogg_stream_state m_stream {};
    bool m_analysisReady = false;

    int m_serial = 0;
    bool m_flushPages = false;

    EncodedByteQueue m_output;
};
