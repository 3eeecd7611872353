#pragma once

#include <cstdio>

class DecodeBuffer;
class I_NJDecoder;
struct PlaybackTail;

// One downloaded interval being played ("ds" in the log texts): a decoder bound to a
// DecodeBuffer in memory. The run thread creates it; the audio side owns it from the moment
// its PeerNextDsUpdate is applied until it is retired; then the run thread frees it.
class IntervalPlayback
{
public:
    explicit IntervalPlayback (const unsigned char guid[16]);
    ~IntervalPlayback(); // frees the decoder, closes the file, releases the buffer

    IntervalPlayback (const IntervalPlayback&) = delete;
    IntervalPlayback& operator= (const IntervalPlayback&) = delete;

    // Moves up to n encoded bytes from the file or the buffer into the decoder. True at the
    // end of the data (nothing read, no source, or no input room in the decoder).
    bool Feed (int n);

    // Lets the decoder drain what it holds back and copies up to 128 frames of its ready,
    // unplayed samples (first two channels) into tail. Audio thread.
    void CopyTail (PlaybackTail& tail);

    unsigned char m_guid[16];
    FILE* m_file = nullptr;          // only until the file pump takes it over
    DecodeBuffer* m_buffer = nullptr; // holds one reference
    I_NJDecoder* m_decoder = nullptr;
    double m_resample_phase = 0.0;
    bool m_first_read = false; // voice mode: the first samples trigger the catch-up skip

    // Link of the retired-playback overflow chain (audio thread to run thread), used only
    // while the retired ring is full.
    IntervalPlayback* m_retired_next = nullptr;
};
