// Interval downloads, playbacks and the decode-file pump (run thread).

#include "NJClient.h"

#include "DecodeBuffer.h"
#include "FlacDecoder.h"
#include "IntervalDownload.h"
#include "IntervalFileNames.h"
#include "IntervalPlayback.h"
#include "MessageParsers.h"
#include "RemoteUser.h"
#include "VorbisDecoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
double monotonicSeconds();

// Opens a file for its owner alone and wraps the descriptor in a stream, which the caller must
// close. Returns null when either step fails; the descriptor is closed if no stream could be made
// for it.
FILE* openPrivateFile (const std::string& path, bool write)
{
    // O_EXCL makes creation fail when the name already exists, so an existing interval is not
    // overwritten. O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    const int flags = write ? (O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC) : (O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::open (path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen (fd, write ? "wb" : "rb");
    if (file == nullptr)
        ::close (fd);
    return file;
}
} // namespace

// Builds the path without its extension: a hex text beginning with 3f gives the work directory,
// then "3/", then the whole text. No separator is added after the work directory, so it must end
// with one. An empty path means that no work directory is set.
void NJClient::IntervalPath (const unsigned char guid[16], std::string& path) const
{
    path.clear();
    if (m_work_directory.length() == 0)
        return;
    const std::string hex = guidToHex (guid);
    path.assign (m_work_directory.get());
    path += hex[0];
    path += '/';
    path += hex;
}

// Returns null when there is no work directory or the file cannot be created, and out is then
// unchanged. A temporary file's path is remembered so that RemoveSessionFiles can delete it when
// the session ends.
FILE* NJClient::CreateIntervalFile (const unsigned char guid[16], unsigned int codec, bool temporary, GrowString& out)
{
    std::string path;
    IntervalPath (guid, path);
    if (path.empty())
        return nullptr;
    path += '.';
    path += codecFileExtension (codec);
    FILE* file = openPrivateFile (path, true);
    if (file == nullptr)
    {
        Log ("WARNING: cannot create interval file %s (errno %d)\n", path.c_str(), errno);
        return nullptr;
    }
    out.set (path.c_str());
    if (temporary)
        m_session_files.push_back (path);
    return file;
}

void NJClient::RemoveSessionFiles()
{
    for (const std::string& path : m_session_files)
        ::unlink (path.c_str());
    m_session_files.clear();
}

void NJClient::FreeAllDownloads()
{
    // Deleted one by one off the list: a download's final check must not find itself.
    while (! m_downloads.isEmpty())
    {
        IntervalDownload* download = m_downloads[m_downloads.size() - 1];
        m_downloads.removeAt (m_downloads.size() - 1);
        delete download;
    }
    m_downloads.clear (true);
}

// Closes the files and gives up the pump's reference to each buffer. A playback that still holds
// its own reference keeps the buffer alive.
void NJClient::FreeDecodeFiles()
{
    for (DecodeFileEntry& entry : m_decode_files)
    {
        if (entry.file != nullptr)
            std::fclose (entry.file);
        if (entry.buffer != nullptr)
            entry.buffer->release();
    }
    m_decode_files.clear();
}

void NJClient::PrepareDownloadPlayback (IntervalDownload& download, bool final)
{
    const int channel = download.m_channel;
    IntervalPlayback* playback = download.m_playback;
    download.m_playback = nullptr;
    download.m_channel = -1; // once per download, unless kept back below
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    const int index = FindRemoteUser (download.m_username.get());
    RemoteUser* user = index >= 0 ? m_remoteusers[index] : nullptr;
    if (user == nullptr || channel < 0 || channel >= kUserChannels
        || (user->m_channels[channel].m_flags & kFlagSession) != 0) // session-mode intervals are only stored
    {
        delete playback;
        return;
    }
    RemoteUserChannel& ch = user->m_channels[channel];
    if (playback == nullptr)
    {
        playback = OpenPlayback (download.m_guid, ch.m_flags, download.m_codec, download.m_buffer);
        if (playback == nullptr)
            return;
        if (playback->m_file != nullptr)
            AttachDecodeBuffer (playback);
    }
    else
        PrefeedPlayback (playback, (ch.m_flags & kFlagVoice) != 0);
    if (! final && playback->m_decoder != nullptr && playback->m_decoder->SamplesReady() == 0)
    {
        // The headers are not all here yet: try again at the next write.
        download.m_playback = playback;
        download.m_channel = channel;
        return;
    }
    if (ch.m_codec != download.m_codec)
    {
        // The roster shows each channel's codec: a first interval or a switch is a change of it.
        ch.m_codec = download.m_codec;
        m_users_changed = true;
    }
    if (user->m_slot < 0)
    {
        delete playback;
        return;
    }
    PostPeerNextDs (user->m_slot, channel, playback);
    RemoteUserUpdate codec = CodecRecord (user->m_slot, channel, download.m_codec);
    PostPeerUpdate (codec);
}

// Opens either the given buffer, adding a reference for the playback, or a stored file found by
// its GUID. The result is never null, but it has no decoder when there is no source.
IntervalPlayback* NJClient::OpenPlayback (const unsigned char guid[16], int channelFlags, unsigned int codec,
                                          DecodeBuffer* buffer)
{
    IntervalPlayback* playback = new IntervalPlayback (guid);
    if (buffer != nullptr)
    {
        buffer->addRef();
        playback->m_buffer = buffer;
    }
    else
    {
        std::string path;
        IntervalPath (guid, path);
        if (! path.empty())
        {
            // The extension that is found decides the codec, so callers may pass 0 for a stored
            // interval. If both files exist, the FLAC one is taken.
            for (unsigned int candidate : { kCodecFlac, kCodecVorbis })
            {
                playback->m_file = openPrivateFile (path + "." + codecFileExtension (candidate), false);
                if (playback->m_file != nullptr)
                {
                    codec = candidate;
                    break;
                }
            }
        }
    }
    if (playback->m_buffer == nullptr && playback->m_file == nullptr)
        return playback; // nothing to play: the mixer treats it as silence

    playback->m_decoder = codec == kCodecFlac ? static_cast<I_NJDecoder*> (new FlacDecoder)
                                              : static_cast<I_NJDecoder*> (new VorbisDecoder);
    const bool voice = (channelFlags & kFlagVoice) != 0;
    PrefeedPlayback (playback, voice);
    if (voice)
        playback->m_first_read = true;
    // From here on the decoder works in steps of about a block's worth.
    playback->m_decoder->SetDecodeBudget (kMixDecodeBudgetFrames);
    return playback;
}

// Feeds the decoder ahead of time on the run thread. Other channels stop once enough samples are
// ready; voice goes on until a feed returns true without adding samples.
void NJClient::PrefeedPlayback (IntervalPlayback* playback, bool voice)
{
    if (playback == nullptr || playback->m_decoder == nullptr)
        return;
    // Headers (which allocate) and the first samples here, so that the audio thread starts
    // with a decoder that only decodes audio; and a little more, so that the channels that
    // start at an interval boundary do not all decode in the boundary's block. A feed that
    // reads nothing may still decode.
    I_NJDecoder& decoder = *playback->m_decoder;
    for (;;)
    {
        const int before = decoder.SamplesReady();
        // SamplesReady counts the samples of all channels together, so stereo needs twice
        // kPrefeedFrames. The lower bound of 1 matters while the channel count is still 0: the
        // target would be 0 and the loop would end before the headers were read.
        if (! voice && before >= kPrefeedFrames * std::max (1, decoder.ChannelCount()))
            break;
        if (playback->Feed (1024) && decoder.SamplesReady() == before)
            break;
    }
}

void NJClient::AttachDecodeBuffer (IntervalPlayback* playback)
{
    if (playback == nullptr || playback->m_file == nullptr)
        return;
    FILE* file = playback->m_file;
    DecodeBuffer* buffer = DecodeBuffer::create();
    playback->m_file = nullptr;
    if (buffer == nullptr)
    {
        // The audio side never reads files: without a buffer the interval stays silent.
        std::fclose (file);
        return;
    }
    buffer->setMemoryAccount (&m_decode_memory);
    buffer->addRef(); // the pump and the playback
    unsigned char bytes[DecodeBuffer::kChunkBytes];
    const size_t n = std::fread (bytes, 1, sizeof (bytes), file);
    if (n > 0)
        buffer->write (bytes, (int) n);
    if (playback->m_buffer != nullptr)
        playback->m_buffer->release();
    playback->m_buffer = buffer;
    m_decode_files.push_back ({ file, buffer, n == 0 });
}

void NJClient::PumpDecodeFiles()
{
    ExpireIdleDownloads (monotonicSeconds());
    // At the decode memory limit files wait until playbacks have let go of enough.
    const bool full = DecodeMemoryBytes() >= DecodeMemoryLimit();
    size_t kept = 0;
    for (size_t i = 0; i < m_decode_files.size(); ++i)
    {
        DecodeFileEntry entry = m_decode_files[i];
        if (entry.buffer->refCount() <= 1)
        {
            // The playback has let go.
            std::fclose (entry.file);
            entry.buffer->release();
            continue;
        }
        for (int read = 0; read < 4 && ! entry.eof && ! full; ++read)
        {
            unsigned char bytes[DecodeBuffer::kChunkBytes];
            const size_t n = std::fread (bytes, 1, sizeof (bytes), entry.file);
            if (n == 0)
            {
                entry.eof = true;
                break;
            }
            const int stored = entry.buffer->write (bytes, (int) n);
            if (stored < (int) n)
            {
                // Out of memory: what did not fit is read again next time.
                ++m_pump_drops;
                std::fseek (entry.file, -(long) ((int) n - stored), SEEK_CUR);
                break;
            }
        }
        m_decode_files[kept++] = entry;
    }
    m_decode_files.resize (kept);
}

namespace
{
// The steady clock does not jump when the system time is set, so such a change cannot make
// downloads look idle.
double monotonicSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isZeroGuid (const unsigned char guid[16])
{
    for (int i = 0; i < 16; ++i)
        if (guid[i] != 0)
            return false;
    return true;
}
} // namespace

void NJClient::HandleDownloadBegin (ProtocolMessage* message)
{
    DownloadIntervalBeginFields fields;
    if (parseDownloadIntervalBegin (message, fields) != 0)
        return;
    const int channel = fields.channelIndex;
    int flags = 0;
    {
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (m_userstate_lock);
        const int index = FindRemoteUser (fields.userName);
        if (index < 0 || channel < 0 || channel >= kUserChannels)
            return;
        RemoteUser* user = m_remoteusers[index];
        flags = user->m_channels[channel].m_flags;
        if (isZeroGuid (fields.guid))
        {
            // A silent interval: the channel stays quiet for it.
            if ((flags & (kFlagVoice | kFlagSession)) == 0 && user->m_slot >= 0)
                PostPeerNextDs (user->m_slot, channel, nullptr);
            return;
        }
        if (fields.codec == 0)
        {
            // An interval stored earlier, by its GUID.
            if ((flags & kFlagSession) != 0)
                return;
            IntervalPlayback* playback = OpenPlayback (fields.guid, flags, 0, nullptr);
            AttachDecodeBuffer (playback);
            if (user->m_slot >= 0)
                PostPeerNextDs (user->m_slot, channel, playback);
            else
                delete playback;
            return;
        }
    }

    if (DecodeMemoryBytes() >= DecodeMemoryLimit())
    {
        ++m_download_cap_drops;
        Log ("WARNING: decode memory full; interval %s of %s not received\n", guidToHex (fields.guid).c_str(),
             fields.userName);
        return;
    }

    // Not too many intervals of one channel at once: the oldest gives way. Counted by the
    // sender's channel, which stays when the playback check has run.
    int open = 0;
    int oldest = -1;
    for (int i = 0; i < m_downloads.size(); ++i)
    {
        const IntervalDownload* d = m_downloads[i];
        if (d->m_sender_channel == channel && std::strcmp (d->m_username.get(), fields.userName) == 0)
        {
            if (oldest < 0)
                oldest = i;
            ++open;
        }
    }
    if (open >= kMaxDownloadsPerChannel && oldest >= 0)
        CancelDownloadAt (oldest);

    auto* download = new IntervalDownload (fields.guid);
    download->Start (this, fields.codec, (flags & kFlagSession) != 0);
    download->m_prebuffer_threshold = (flags & kFlagVoice) != 0 ? 128 : (int) m_prebuffer_bytes;
    download->m_channel = channel;
    download->m_sender_channel = channel;
    download->m_username.set (fields.userName);
    download->m_last_time = monotonicSeconds();
    m_downloads.add (download);
    if (m_debug_level > 1)
        std::printf ("RECV BLOCK %s\n", guidToHex (fields.guid).c_str());
}

void NJClient::HandleDownloadWrite (ProtocolMessage* message)
{
    DownloadIntervalWriteFields fields;
    if (parseDownloadIntervalWrite (message, fields) != 0)
        return;
    const double now = monotonicSeconds();
    for (int i = 0; i < m_downloads.size();)
    {
        IntervalDownload* d = m_downloads[i];
        if (std::memcmp (d->m_guid, fields.guid, 16) == 0)
        {
            d->m_last_time = now;
            bool fitted = true;
            if (fields.dataLength > 0)
                fitted = d->Write (fields.data, fields.dataLength);
            if (! fitted)
            {
                // More than the interval can carry, or no memory left: what arrived is played.
                ++m_download_cap_drops;
                Log ("WARNING: interval %s of %s cut at %lld bytes\n", guidToHex (fields.guid).c_str(),
                     d->m_username.get(), (long long) (d->m_buffer != nullptr ? d->m_buffer->totalWritten() : 0));
            }
            if ((fields.flags & 1) != 0 || ! fitted)
            {
                m_downloads.removeAt (i);
                delete d; // its final check prepares the playback if that has not happened
            }
            break;
        }
        if (now - d->m_last_time > kDownloadIdleSeconds)
        {
            CancelDownloadAt (i);
            continue;
        }
        ++i;
    }
    if (m_debug_level > 1)
        std::printf ("RECV BLOCK DATA %s%s %d bytes\n", guidToHex (fields.guid).c_str(),
                     (fields.flags & 1) != 0 ? ":end" : "", fields.dataLength);
}

int64_t NJClient::MaxDownloadBytes() const
{
    auto seconds = [] (int bpm, int bpi) { return bpm > 0 ? 60.0 * bpi / bpm : 0.0; };
    // An interval recorded before a tempo change may still be arriving.
    const double longest = std::max (seconds (m_server_bpm, m_server_bpi), seconds (m_applied_bpm, m_applied_bpi));
    const double bytes = longest * (double) kMaxStreamBytesPerSecond * 1.25 + (double) kDownloadSpareBytes;
    return (int64_t) std::min (bytes, 9.0e18);
}

int64_t NJClient::DownloadRoom (const IntervalDownload& download) const
{
    const int64_t held = download.m_buffer != nullptr ? download.m_buffer->totalWritten() : 0;
    return std::min (MaxDownloadBytes() - held, DecodeMemoryLimit() - DecodeMemoryBytes());
}

int64_t NJClient::DecodeMemoryLimit() const
{
    if (m_decode_memory_cap > 0)
        return m_decode_memory_cap;
    const int64_t intervals = kDecodeMemoryIntervals * std::min (MaxDownloadBytes(), kMaxDecodeMemoryBytes);
    return std::clamp (intervals, kMinDecodeMemoryBytes, kMaxDecodeMemoryBytes);
}

// Ends a download without playing it: with the channel at -1, PrepareDownloadPlayback finds
// nowhere to post. The index must be valid.
void NJClient::CancelDownloadAt (int index)
{
    IntervalDownload* d = m_downloads[index];
    m_downloads.removeAt (index);
    d->m_channel = -1;
    delete d;
}

// Called on every pump pass, so that a download whose writes have stopped altogether still ends.
void NJClient::ExpireIdleDownloads (double now)
{
    for (int i = 0; i < m_downloads.size();)
    {
        if (now - m_downloads[i]->m_last_time > kDownloadIdleSeconds)
            CancelDownloadAt (i);
        else
            ++i;
    }
}
