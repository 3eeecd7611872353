#pragma once

#include "GrowString.h"

#include <cstdint>
#include <cstdio>

class DecodeBuffer;
class IntervalPlayback;
class NJClient;

// One interval being received from the server: the encoded bytes go into a DecodeBuffer (and,
// for session-mode channels or local saving, into an interval file). Once enough has arrived
// the run thread prepares its IntervalPlayback and hands it to the audio side. Run thread only.
class IntervalDownload
{
public:
    explicit IntervalDownload (const unsigned char guid[16]);
    // Closes the file, runs the final playback check, releases the buffer.
    ~IntervalDownload();

    IntervalDownload (const IntervalDownload&) = delete;
    IntervalDownload& operator= (const IntervalDownload&) = delete;

    void Start (NJClient* owner, unsigned int codec, bool writeFile);
    // False when the bytes went past what the download may hold: what fitted is kept and the
    // caller ends the download.
    bool Write (const void* bytes, int count);
    // Prepares the playback once: when more than the threshold has arrived, or (final) at the
    // last write or when the download goes away.
    void CheckStartPlayback (bool final);

    double m_last_time = 0.0; // wall-clock seconds of the last message for it
    unsigned char m_guid[16];
    int m_channel = -1;       // sender's channel; -1 once the playback check has run
    int m_sender_channel = -1; // sender's channel for good (the per-channel limit counts by it)
    GrowString m_username;
    int m_prebuffer_threshold = 0;
    unsigned int m_codec = 0;
    NJClient* m_owner = nullptr;
    FILE* m_file = nullptr;
    GrowString m_file_path;   // the interval file written, so the session end can remove it
    int64_t m_file_bytes = 0; // bytes written to it (files are capped)
    DecodeBuffer* m_buffer = nullptr;
    // Opened but not handed to the audio side yet: its decoder is still waiting for the
    // stream's headers. Owned here until then.
    IntervalPlayback* m_playback = nullptr;
};
