#pragma once

#include "AudioBlockQueue.h"
#include "GrowString.h"

class I_NJEncoder;
class IntervalDownload;
class ProtocolMessage;
class WavFileWriter;

// One local (sending) channel as the run thread knows it, in the engine's list under the
// local-channel lock. The audio side works on the mirror of the same index.
class Local_Channel
{
public:
    Local_Channel() = default;
    ~Local_Channel(); // frees what FreeSessionState frees

    Local_Channel (const Local_Channel&) = delete;
    Local_Channel& operator= (const Local_Channel&) = delete;

    // What a session leaves behind: encoder, pending begin message, WAV copy, local copy and
    // every queued block. The settings stay.
    void FreeSessionState();

    int m_channel_index = 0;  // 0 to 31, the number the server sees
    int m_source = 0;         // input index, 0x400 = stereo pair from that input
    int m_bitrate = 64;       // kbit/s for Vorbis
    float m_volume = 1.0f;
    float m_pan = 0.0f;
    bool m_mute = false;
    bool m_solo = false;
    bool m_broadcast = false;
    int m_output = 0;         // output index of the monitoring
    int m_flags = 0;          // 2 voice mode, 4 session mode
    GrowString m_name;

    // Upload state (run step).
    AudioBlockQueue m_bq;
    bool m_new_interval = true;
    I_NJEncoder* m_encoder = nullptr;
    int m_encoder_bitrate = 0;  // the bitrate value the encoder was made with
    int m_encoder_channels = 0; // and its channel count
    unsigned int m_interval_codec = 0;
    ProtocolMessage* m_pending_begin = nullptr; // holds one reference
    unsigned char m_guid[16] {};
    double m_session_start = -1.0;
    double m_samples_encoded = 0.0;
    IntervalDownload* m_local_copy = nullptr; // save level 1 or more
    WavFileWriter* m_wav = nullptr;           // save level 2 or more

    // The last mirror update did not fit into the local update ring: the whole state is
    // posted again (as a LocalAddedUpdate) when there is room.
    bool m_mirror_dirty = false;
};
