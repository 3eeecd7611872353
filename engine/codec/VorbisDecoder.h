#pragma once

#include "DecodedSampleQueue.h"
#include "I_NJDecoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

// Ogg Vorbis, chained logical streams one after the other into the same output. Only streams
// of 4000 to 384000 Hz with 1 or 2 channels are decoded, and a chained stream must keep the
// first one's rate and channels; anything else ends decoding (samples already decoded stay).
class VorbisDecoder : public I_NJDecoder
{
public:
    VorbisDecoder();
    ~VorbisDecoder() override;

    VorbisDecoder (const VorbisDecoder&) = delete;
    VorbisDecoder& operator= (const VorbisDecoder&) = delete;

    int SampleRate() override { return m_rate; }
    int ChannelCount() override { return m_channels > 0 ? m_channels : 1; }
    void* InputBuffer (int bytes) override;
    void CommitInput (int bytes) override;
    // Drops the decoding state and samples; bytes the Ogg layer holds are kept.
    void Reset() override;
    int SamplesReady() override { return m_output.ready(); }
    float* SamplePointer() override { return m_output.pointer(); }
    void SkipSamples (int values) override { m_output.skip (values); }
    // The overlap tail of the current logical stream; the rest of that stream is not decoded
    // after it (it would overlap what was handed out).
    int DrainTail() override;
    // A page holds some dozen packets; without a budget they are all decoded at once.
    void SetDecodeBudget (int frames) override { m_budgetFrames = frames > 0 ? frames : 0; }
    int DecodeSteps() const override { return m_steps; }

private:
    void decodeAvailable();
    void decodePackets();
    void handlePage();
    void handlePacket();
    void appendPcm (float** pcm, int frames);
    void clearLogicalStream();
    bool isFull() const { return m_formatKnown && m_output.ready() >= m_maxBufferedValues; }

    ogg_sync_state m_sync {};
    ogg_stream_state m_stream {};
    ogg_page m_page {};
    ogg_packet m_packet {};
    vorbis_info m_info {};
    vorbis_comment m_comment {};
    vorbis_dsp_state m_dsp {};
    vorbis_block m_block {};

    bool m_streamReady = false;  // m_stream initialised
    bool m_infoReady = false;    // m_info and m_comment initialised
    bool m_synthesisReady = false;
    int m_packets = 0;           // of the current logical stream, counted up to 3 (the headers)
    bool m_tailDrained = false;

    bool m_ended = false;        // nothing more is decoded (undecodable, or a mismatching chain)
    bool m_heldBack = false;     // decoding paused because the output is full
    bool m_formatKnown = false;
    int m_rate = 0;
    int m_channels = 0;
    int m_maxBufferedValues = 0;
    int m_inputRoom = 0;         // bytes granted by the last InputBuffer
    int m_budgetFrames = 0;      // frames per feed, 0 = no limit
    int m_budgetLeft = 0;        // values the current feed may still decode
    bool m_feedOpen = false;     // InputBuffer called, its CommitInput not yet
    int m_steps = 0;             // audio packets synthesised

    DecodedSampleQueue m_output;
};
