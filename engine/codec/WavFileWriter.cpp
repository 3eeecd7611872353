/*
 * Writes float audio as interleaved little-endian PCM behind a 44-byte header. The constructor
 * reserves the header with zeros or keeps that of an appended file, WriteFloats adds samples at
 * the end, and the destructor writes the real header from the final file size. Until then the
 * header does not describe the new data. When no file could be opened, m_file is null and writing
 * and closing do nothing.
 */
#include "WavFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int kHeaderBytes = 44;

void put16 (unsigned char* p, unsigned int v)
{
    p[0] = (unsigned char) (v & 0xFF);
    p[1] = (unsigned char) ((v >> 8) & 0xFF);
}

void put32 (unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) ((v >> (8 * i)) & 0xFF);
}

// Interval copies are named after what other users send: like the interval files, they
// are private to the user and never reached through a symbolic link.
FILE* createNew (const char* path)
{
    // O_EXCL makes this fail if anything already exists at the path, so an existing file is never
    // truncated here.
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen (fd, "wb");
    // Only a successful fdopen hands the descriptor over to the FILE; otherwise it must be closed
    // here.
    if (file == nullptr)
        ::close (fd);
    return file;
}

FILE* openExisting (const char* path)
{
    // Opened without O_APPEND, which would send the destructor's header to the end of the file
    // instead of offset 0.
    const int fd = ::open (path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE* file = nullptr;
    // The type is checked on the open descriptor, so it belongs to the very file that will be
    // written.
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode))
        file = ::fdopen (fd, "r+b");
    if (file == nullptr)
        ::close (fd);
    return file;
}

// Scales to the full integer range, clamps, and rounds halves upwards. At 16 bits, 0.5 gives
// 16384, -1.0 gives -32768, and 1.0 would be 32768 and is held at 32767.
int32_t toPcm (float x, int bits)
{
    const double full = bits == 24 ? 8388608.0 : 32768.0;
    const double y = (double) x * full;
    if (y <= -full)
        return (int32_t) -full;
    if (y >= full - 1.0)
        return (int32_t) (full - 1.0);
    return (int32_t) std::floor (y + 0.5);
}
} // namespace

WavFileWriter::WavFileWriter (const char* path, int bits, int channels, int sampleRate, bool append)
    : m_path (path), m_bits (bits), m_channels (channels < 2 ? 1 : 2), m_sampleRate (sampleRate)
{
    if (path == nullptr || *path == '\0')
        return;
    if (append)
    {
        m_file = openExisting (path);
        if (m_file != nullptr)
        {
            // This also places the write position after the existing samples. They must share this
            // writer's format, because the destructor's header describes the whole file with it.
            std::fseek (m_file, 0, SEEK_END);
            const long size = std::ftell (m_file);
            if (size < kHeaderBytes)
            {
                static const unsigned char zeros[kHeaderBytes] = {};
                // A 10-byte file gets 34 zeros, so samples start at byte 44.
                std::fwrite (zeros, 1, (size_t) (kHeaderBytes - (size < 0 ? 0 : size)), m_file);
            }
        }
    }
    // With append, a failed open also leads here, but nothing is unlinked: if something still
    // exists at the path, createNew fails and the writer stays closed.
    if (m_file == nullptr)
    {
        if (! append)
            ::unlink (path); // replaced, as "wb" would; a link is removed, never written through
        m_file = createNew (path);
        if (m_file != nullptr)
        {
            static const unsigned char zeros[kHeaderBytes] = {};
            std::fwrite (zeros, 1, sizeof (zeros), m_file);
        }
    }
}

WavFileWriter::~WavFileWriter()
{
    if (m_file == nullptr)
        return;
    std::fflush (m_file);
    std::fseek (m_file, 0, SEEK_END);
    const long size = std::ftell (m_file);
    // The lower limit keeps the data size in the header from going below zero.
    writeHeader (size < kHeaderBytes ? kHeaderBytes : size);
    std::fclose (m_file);
}

// Both sizes derive from the file length: 1000 stereo 16-bit frames make 4044 bytes, giving a RIFF
// size of 4036 and a data size of 4000. Moves the file position to the start, so no samples may
// follow.
void WavFileWriter::writeHeader (long fileSize)
{
    const int bytesPerSample = m_bits / 8;
    unsigned char h[kHeaderBytes];
    std::memcpy (h, "RIFF", 4);
    put32 (h + 4, (uint32_t) (fileSize - 8));
    std::memcpy (h + 8, "WAVEfmt ", 8);
    put32 (h + 16, 16);
    put16 (h + 20, 1);
    put16 (h + 22, (unsigned int) m_channels);
    put32 (h + 24, (uint32_t) m_sampleRate);
    put32 (h + 28, (uint32_t) (bytesPerSample * m_channels * m_sampleRate));
    put16 (h + 32, (unsigned int) (bytesPerSample * m_channels));
    put16 (h + 34, (unsigned int) (m_bits & ~7));
    std::memcpy (h + 36, "data", 4);
    put32 (h + 40, (uint32_t) (fileSize - kHeaderBytes));
    std::fseek (m_file, 0, SEEK_SET);
    std::fwrite (h, 1, sizeof (h), m_file);
}

void WavFileWriter::WriteFloats (const float* const* channels, int offset, int frames, int sourceChannels)
{
    if (m_file == nullptr || channels == nullptr || channels[0] == nullptr || frames <= 0)
        return;
    // Other bit depths write no samples, though the file still gets its header.
    if (m_bits != 16 && m_bits != 24)
        return;
    if (sourceChannels <= 0)
        sourceChannels = m_channels;
    const float* left = channels[0] + offset;
    // Left stands in for right unless a second source channel exists; a mono file takes only
    // channels[0].
    const float* right = left;
    if (m_channels == 2 && sourceChannels > 1 && channels[1] != nullptr)
        right = channels[1] + offset;

    const int bytesPerSample = m_bits / 8;
    unsigned char buffer[4096 * 3 * 2];
    // The buffer holds 4096 stereo 24-bit frames or 12288 mono 16-bit ones; longer input takes
    // several passes, always in whole frames.
    const int framesPerPass = (int) sizeof (buffer) / (bytesPerSample * m_channels);
    for (int done = 0; done < frames;)
    {
        const int n = frames - done < framesPerPass ? frames - done : framesPerPass;
        unsigned char* p = buffer;
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < m_channels; ++c)
            {
                const int32_t v = toPcm ((c == 0 ? left : right)[done + i], m_bits);
                *p++ = (unsigned char) (v & 0xFF);
                *p++ = (unsigned char) ((v >> 8) & 0xFF);
                if (bytesPerSample == 3)
                    *p++ = (unsigned char) ((v >> 16) & 0xFF);
            }
        }
        std::fwrite (buffer, 1, (size_t) (p - buffer), m_file);
        done += n;
    }
}
