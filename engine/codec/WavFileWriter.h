#pragma once

#include "GrowString.h"

#include <cstdio>

// Writes float audio as a 16- or 24-bit PCM WAV file (44-byte RIFF header), one or two
// channels. The header is completed when the writer is destroyed.
class WavFileWriter
{
public:
    // channels below 2 count as 1, else 2. With append an existing regular file is continued
    // (a file shorter than the header is padded to 44 bytes); otherwise, or when that fails, the
    // file is created, readable by the user only (without append an existing one is replaced).
    // A symbolic link at path is never followed. A writer whose file cannot be opened writes
    // nothing.
    WavFileWriter (const char* path, int bits, int channels, int sampleRate, bool append);
    ~WavFileWriter();

    WavFileWriter (const WavFileWriter&) = delete;
    WavFileWriter& operator= (const WavFileWriter&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    int Channels() const { return m_channels; }

    // Frames from channel pointers starting at offset; sourceChannels <= 0 means the writer's
    // own count. A mono source feeds both channels of a stereo file.
    void WriteFloats (const float* const* channels, int offset, int frames, int sourceChannels = 0);

private:
    void writeHeader (long fileSize);

    GrowString m_path;
    FILE* m_file = nullptr;
    int m_bits = 16;
    int m_channels = 1;
    int m_sampleRate = 44100;
};
