#pragma once

#include "DecodedSampleQueue.h"
#include "GrowBuffer.h"
#include "I_NJDecoder.h"

#include <FLAC/stream_decoder.h>

#include <cstdint>

// Native FLAC fed in pieces of any size. libFLAC pulls input through a callback and cannot
// wait for more, so a frame is decoded only once it is probably complete: the next frame's
// header has arrived, or the feeder has nothing more for now (a commit of fewer bytes than
// there was room for) and the frame's CRC-16 closes at the end of what has arrived. If it
// was not complete after all, the decoder is flushed and the frame is read again from its
// start later. Input is dropped only behind frames that were decoded.
// Only streams that begin with "fLaC" and a STREAMINFO of 4000 to 384000 Hz, 1 or 2 channels
// are decoded; frames whose channel count differs from it are skipped.
class FlacDecoder : public I_NJDecoder
{
public:
    FlacDecoder();
    ~FlacDecoder() override;

    FlacDecoder (const FlacDecoder&) = delete;
    FlacDecoder& operator= (const FlacDecoder&) = delete;

    int SampleRate() override { return m_sampleRate; }
    int ChannelCount() override { return m_channels > 0 ? m_channels : 1; }
    void* InputBuffer (int bytes) override;
    void CommitInput (int bytes) override;
    void Reset() override;
    int SamplesReady() override { return m_output.ready(); }
    float* SamplePointer() override { return m_output.pointer(); }
    void SkipSamples (int values) override { m_output.skip (values); }
    int DrainTail() override { return 0; } // FLAC holds nothing back
    int DecodeSteps() const override { return m_steps; }

    bool hadError() const { return m_error; }

private:
    void Init();
    void deleteDecoder();
    void decodeAvailable();
    void readMetadata();
    // Lets libFLAC size its working tables for this stream before the first real frame.
    void warmUp();
    bool nextStepEnd (int& end, int& limit, bool& isBackoff);
    void startFrameScan();
    void extendCrc (int to);
    void compactInput (bool force);
    bool isFull() const { return m_metadataDone && m_output.ready() >= m_maxBufferedValues; }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self);
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

    FLAC__StreamDecoder* m_decoder = nullptr;

    // Input: [0, m_parsed) decoded, [m_parsed, m_handed) also held by libFLAC, the rest new.
    GrowBuffer m_input { 4096 };
    int m_inputLength = 0;
    int m_handed = 0;
    int m_parsed = 0;
    uint64_t m_inputBase = 0; // stream offset of m_input's first byte
    int m_inputRoom = 0;
    int m_limit = 0;          // the current step reads no further
    bool m_underflow = false; // the read callback ran dry during the current step
    bool m_inputDry = false;  // the last commit brought less than it had room for

    // Where the next frame may begin: sync codes looked for up to m_syncPos; CRC-16 from
    // m_parsed up to m_crcPos, and the end of the input last checked with it.
    uint16_t m_crc = 0;
    int m_crcPos = 0;
    int m_syncPos = 0;
    int m_endTried = -1;
    int m_backoff = 0; // bytes behind m_parsed at which a step is tried without a closing CRC

    DecodedSampleQueue m_output;
    int m_maxBufferedValues = 0;

    int m_sampleRate = 0;
    int m_channels = 0;
    bool m_error = false;
    int m_steps = 0; // frames decoded

    bool m_metadataDone = false;
    bool m_ended = false;
    bool m_heldBack = false;

    bool m_gotStreamInfo = false;
    long m_infoRate = 0;
    int m_infoChannels = 0;
    int m_infoBits = 0;
    uint64_t m_totalSamples = 0;
    uint32_t m_maxFrameBytes = 0;
    uint32_t m_maxBlockFrames = 0;
    uint64_t m_samplesSeen = 0; // end of the last frame, by its own sample number

    // While warmUp() runs: the frame libFLAC reads instead of the input.
    const unsigned char* m_warmUpBytes = nullptr;
    int m_warmUpLength = 0;
    int m_warmUpPos = 0;
};
