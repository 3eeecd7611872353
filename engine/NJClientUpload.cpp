// Capture hand-over, block drain, encoding and the channel announcement.

#include "NJClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ChannelInfoBuilder.h"
#include "FlacEncoder.h"
#include "FormatString.h"
#include "I_NJEncoder.h"
#include "IntervalDownload.h"
#include "IntervalFileNames.h"
#include "Local_Channel.h"
#include "MessageBuilders.h"
#include "MessageConnection.h"
#include "RandomPool.h"
#include "VorbisEncoder.h"
#include "WavFileWriter.h"

namespace
{
// Encoded bytes per interval-write message.
constexpr int kMaxWriteBytes = 9216;
// Bytes the encoder gathers before a write goes out: more before the first write of an
// interval (which carries its begin), far less for voice channels, whose pieces are short.
constexpr int kFirstWriteBytes = 8192;
constexpr int kNextWriteBytes = 2048;
constexpr int kVoiceFirstWriteBytes = 2048;
constexpr int kVoiceNextWriteBytes = 64;

constexpr int kWavBits = 24;

const unsigned char kZeroGuid[16] = {};

// A marker slot: no frames. time 0 ends an interval, -1 with no channels is a silent
// interval, anything else a session start entry.
inline void pushMarker (LocalBlockRing& ring, std::atomic<uint64_t>& drops, double time)
{
    pushAudioBlock (ring, drops, 0, time, nullptr, 0, 0, nullptr);
}
} // namespace

// A channel's place in the list is its index, so gaps must be filled: channels 0 and 2 give three
// entries, the middle one unnamed and flagged as an empty place. With no channels at all, one such
// entry is still sent.
void NJClient::AnnounceLocalChannels()
{
    if (m_netcon == nullptr)
        return;
    ChannelInfoBuilder builder (4);
    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        int highest = -1;
        for (const Local_Channel* lc : m_locchannels)
            highest = std::max (highest, lc->m_channel_index);
        if (highest < 0)
            builder.addChannelInfoEntry ("", 0, 0, kFlagEmptyPlace);
        for (int i = 0; i <= highest; ++i)
        {
            if (const Local_Channel* lc = FindLocalChannel (i))
                builder.addChannelInfoEntry (lc->m_name.get(), 0, 0, lc->m_flags);
            else
                builder.addChannelInfoEntry ("", 0, 0, kFlagEmptyPlace);
        }
    }
    m_netcon->Send (builder.finishSetChannelInfo());
}

// ---------------------------------------------------------------------------------------
// Audio side: no lock, no allocation; samples go into the mirror's pending buffer and its
// preallocated ring slots.

void NJClient::CaptureLocalChannel (LocalChannelMirror& mirror, const float* left, const float* right, int frames,
                                    int sampleRate, bool playing, bool seek, double sessionPosition)
{
    // Cuts are decided before this block's samples are stored, so a marker falls between host
    // blocks and not inside one. A piece can therefore run past its length by up to one block.
    const int flags = mirror.flags;
    // chunkCounter counts frames, so the limit does too: 96000 at 48 kHz. With blocks of 512 the
    // cut comes after 188 of them, at 96256 frames.
    const double cut = 2.0 * (double) sampleRate;
    bool capturing = mirror.captureActive;

    if ((flags & kFlagVoice) != 0)
    {
        // Voice channels follow the broadcast switch at once and go out in pieces of 2 s.
        const bool broadcast = mirror.broadcast;
        if (broadcast != capturing)
        {
            if (capturing)
            {
                // Gathered samples must enter the ring before the end marker; behind it they would
                // be counted to the next interval.
                FlushLocalPending (mirror);
                pushMarker (mirror.blocks, m_bq_drops, 0.0);
            }
            // No marker is needed to start: the first block after an end opens a new interval in
            // UploadBlock.
            capturing = broadcast;
            mirror.chunkCounter = 0.0;
        }
        else if (capturing && mirror.chunkCounter >= cut)
        {
            FlushLocalPending (mirror);
            pushMarker (mirror.blocks, m_bq_drops, 0.0);
            mirror.chunkCounter = 0.0;
        }
    }
    else if ((flags & kFlagSession) != 0)
    {
        // Session channels follow the transport: pieces of 2 s while it plays.
        const bool broadcast = mirror.broadcast;
        bool change = seek || mirror.chunkCounter >= cut;
        // While capturing, only the transport is looked at here. Switching broadcast off lets the
        // running piece go on to its 2 s cut, a seek or a stop.
        if (! change)
            change = capturing ? ! playing : (playing && broadcast);
        if (change)
        {
            if (capturing)
            {
                FlushLocalPending (mirror);
                pushMarker (mirror.blocks, m_bq_drops, 0.0);
            }
            capturing = broadcast && playing;
            if (capturing)
                pushMarker (mirror.blocks, m_bq_drops, sessionPosition);
            mirror.chunkCounter = 0.0;
        }
    }
    else
        mirror.chunkCounter = 0.0; // normal channels are cut at interval boundaries only

    // Stored before the early return, so a switch is kept even when this block has no samples.
    mirror.captureActive = capturing;
    if (! capturing || frames <= 0 || left == nullptr)
        return;

    const int channels = (mirror.source & kSourceStereo) != 0 ? 2 : 1;
    // A stereo channel with no right input sends the left twice, so the block still has two
    // planes.
    const float* second = channels == 2 ? (right != nullptr ? right : left) : nullptr;

    if (frames >= LocalChannelMirror::kPendingFrames)
    {
        FlushLocalPending (mirror);
        // More than a slot holds is refused and counted.
        pushAudioBlock (mirror.blocks, m_bq_drops, channels, 0.0, left, frames, channels, second);
    }
    else
    {
        // Small host blocks are gathered so that the ring does not fill with tiny slots.
        if (mirror.pendingFrames > 0
            && (mirror.pendingChannels != channels || mirror.pendingFrames + frames > LocalChannelMirror::kPendingFrames))
            FlushLocalPending (mirror);
        // Read after the flush above, which runs when the channel count changes or the block would
        // not fit. If the buffer held 1024 frames, 900 waiting and 200 new would send the 900 and
        // start the 200 at 0.
        const int at = mirror.pendingFrames;
        std::memcpy (mirror.pending[0] + at, left, (size_t) frames * sizeof (float));
        if (second != nullptr)
            std::memcpy (mirror.pending[1] + at, second, (size_t) frames * sizeof (float));
        mirror.pendingFrames = at + frames;
        mirror.pendingChannels = channels;
        if (mirror.pendingFrames >= LocalChannelMirror::kPendingFrames)
            FlushLocalPending (mirror);
    }
    mirror.chunkCounter += (double) frames;
}

// Works on normal channels only. Still broadcasting: the old interval is ended and the next block
// opens a new one. Switched off: an end, then a silent interval. Switched on: just the flag, and
// capture starts with the next block.
void NJClient::LocalIntervalBoundary()
{
    const int maxChannels = m_max_local_channels;
    for (int i = 0; i < kLocalChannels && i < maxChannels; ++i)
    {
        LocalChannelMirror& mirror = m_local_mirrors[i];
        if (! mirror.active || (mirror.flags & (kFlagVoice | kFlagSession)) != 0)
            continue;
        const bool wasCapturing = mirror.captureActive;
        if (wasCapturing)
        {
            FlushLocalPending (mirror);
            pushMarker (mirror.blocks, m_bq_drops, 0.0);
        }
        const bool broadcast = mirror.broadcast;
        mirror.captureActive = broadcast;
        // A channel that stops sends one silent interval.
        if (wasCapturing && ! broadcast)
            pushMarker (mirror.blocks, m_bq_drops, -1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Run side: the upload work of the run step.

bool NJClient::RunUploads()
{
    if (m_netcon == nullptr)
        return false;
    bool took = false;
    // Held for the whole loop, encoding and sending included. The mutex is not recursive, so
    // nothing called from here may take it again, as AnnounceLocalChannels and
    // DrainLocalBlockRings do.
    std::lock_guard<std::mutex> lock (m_localchannel_lock);
    for (Local_Channel* lc : m_locchannels)
    {
        // Beyond what the server takes nothing goes out (voice channels excepted).
        const bool sends = lc->m_channel_index < m_max_local_channels || (lc->m_flags & kFlagVoice) != 0;
        GrowBuffer* entry = nullptr;
        AudioBlockQueue::Attr attr;
        // Entries are popped and recycled even for a channel that may not send, otherwise its
        // queue would keep growing. An audio block is uploaded, a null entry ends the interval,
        // and the remaining kind is a silent one.
        while (lc->m_bq.Pop (entry, attr))
        {
            took = true;
            if (sends && AudioBlockQueue::isBlock (entry))
                UploadBlock (*lc, *entry, attr);
            else if (sends && entry == nullptr)
                EndUploadInterval (*lc);
            else if (sends)
                SendSilentInterval (*lc, attr);
            lc->m_bq.Recycle (entry);
        }
    }
    return took;
}

void NJClient::MakeUploadEncoder (Local_Channel& lc, int channels)
{
    const unsigned int codec = m_upload_codec == kCodecFlac ? kCodecFlac : kCodecVorbis;
    const int rate = m_sample_rate;
    const int bitrate = lc.m_bitrate;
    if (codec == kCodecFlac)
    {
        lc.m_encoder = new FlacEncoder (rate, channels);
        lc.m_encoder_bitrate = bitrate;
    }
    else
    {
        // Stereo gets a third more than the channel's rate.
        const int value = channels >= 2 ? bitrate + bitrate / 3 : bitrate;
        // The third is an integer division: 64 becomes 64 + 21 = 85 for stereo and stays 64 for
        // mono.
        lc.m_encoder = new VorbisEncoder (rate, channels, value, (int) RandomPool::nextInt());
        lc.m_encoder_bitrate = value;
    }
    lc.m_encoder_channels = channels;
    lc.m_interval_codec = codec;
    // Zero means no encoder was made yet, so the first choice is not announced. The codec is
    // remembered for the client, not per channel, so one switch gives one message however many
    // channels follow.
    if (m_previous_upload_codec != 0 && m_previous_upload_codec != codec && m_netcon != nullptr)
        SendChatMessage ("MSG", codec == kCodecFlac ? "/me switched to FLAC lossless"
                                                    : "/me switched to Vorbis compressed");
    m_previous_upload_codec = codec;
}

void NJClient::BeginUploadInterval (Local_Channel& lc, int channels)
{
    lc.m_new_interval = false;
    RandomPool::fill (lc.m_guid, (int) sizeof (lc.m_guid));

    delete lc.m_local_copy;
    lc.m_local_copy = nullptr;
    delete lc.m_wav;
    lc.m_wav = nullptr;
    // Level 1 keeps the encoded interval, level 2 adds a WAV file of the samples before encoding.
    if (m_save_level >= 1)
    {
        lc.m_local_copy = new IntervalDownload (lc.m_guid);
        lc.m_local_copy->Start (this, lc.m_interval_codec, false);
        if (m_save_level >= 2)
        {
            std::string path;
            IntervalPath (lc.m_guid, path);
            if (! path.empty())
                lc.m_wav = new WavFileWriter ((path + ".wav").c_str(), kWavBits, channels, m_sample_rate, true);
        }
    }

    // The begin message is held back and goes out with the first write, in SendUploadWrite. Until
    // then this reference keeps it alive, and a begin that was not sent is released when the next
    // one replaces it.
    ProtocolMessage* begin = buildUploadIntervalBegin (lc.m_guid, 0, lc.m_interval_codec, lc.m_channel_index);
    if (begin != nullptr)
        begin->addRef();
    if (lc.m_pending_begin != nullptr)
        lc.m_pending_begin->releaseRef();
    lc.m_pending_begin = begin;
    if (m_debug_level > 1)
        std::printf ("SEND BLOCK HEADER %s\n", guidToHex (lc.m_guid).c_str());
}

void NJClient::UploadBlock (Local_Channel& lc, GrowBuffer& block, const AudioBlockQueue::Attr& attr)
{
    const int channels = attr.channels >= 2 ? 2 : 1;
    // The channels lie one after the other in the block: 4096 bytes of stereo are 4096 / 4 / 2 =
    // 512 frames, and the second channel starts at sample 512.
    const int frames = block.getSize() / (int) sizeof (float) / channels;
    if (frames <= 0)
        return;
    const float* samples = static_cast<const float*> (block.get());

    // The encoder comes first because making it sets m_interval_codec, which BeginUploadInterval
    // puts into the begin message and the local copy.
    if (lc.m_encoder == nullptr)
        MakeUploadEncoder (lc, channels);
    if (lc.m_new_interval)
        BeginUploadInterval (lc, channels);

    if (lc.m_wav != nullptr)
    {
        const float* planes[2] = { samples, samples + (channels >= 2 ? frames : 0) };
        lc.m_wav->WriteFloats (planes, 0, frames, channels);
    }
    lc.m_encoder->EncodeSamples (samples, frames, 1, channels >= 2 ? frames : 0);
    lc.m_samples_encoded += (double) frames;

    const bool voice = (lc.m_flags & kFlagVoice) != 0;
    for (;;)
    {
        // Worked out anew on each pass, since the first write clears m_pending_begin and so lowers
        // the limit. With 12000 bytes ready, a normal channel sends 9216, then the remaining 2784,
        // as that is above 2048. Less than the limit waits for later blocks or the end of the
        // interval.
        const int threshold = lc.m_pending_begin != nullptr ? (voice ? kVoiceFirstWriteBytes : kFirstWriteBytes)
                                                            : (voice ? kVoiceNextWriteBytes : kNextWriteBytes);
        const int ready = lc.m_encoder->BytesReady();
        if (ready <= 0 || ready < threshold)
            break;
        SendUploadWrite (lc, std::min (ready, kMaxWriteBytes), false);
    }
    lc.m_encoder->Compact();
}

void NJClient::SendUploadWrite (Local_Channel& lc, int bytes, bool last)
{
    // No data gives an empty write, which still matters at the end of an interval because it
    // carries the last flag.
    const void* data = bytes > 0 ? lc.m_encoder->ReadPointer() : nullptr;
    if (data == nullptr)
        bytes = 0;
    if (lc.m_local_copy != nullptr && bytes > 0)
        lc.m_local_copy->Write (data, bytes);
    // The message copies the bytes: they may be consumed before it is sent.
    ProtocolMessage* write = buildUploadIntervalWrite (lc.m_guid, last ? 1 : 0, data, bytes);
    if (bytes > 0)
        lc.m_encoder->Consume (bytes);
    // The begin must go out before the first write with its guid. The release gives back the
    // reference taken in BeginUploadInterval.
    if (lc.m_pending_begin != nullptr)
    {
        m_netcon->Send (lc.m_pending_begin);
        lc.m_pending_begin->releaseRef();
        lc.m_pending_begin = nullptr;
    }
    m_netcon->Send (write);
    if (m_debug_level > 1)
        std::printf ("SEND BLOCK %s%s %d bytes\n", guidToHex (lc.m_guid).c_str(), last ? ":end" : "", bytes);
}

void NJClient::EndUploadInterval (Local_Channel& lc)
{
    if (! lc.m_new_interval)
    {
        if (lc.m_encoder != nullptr)
        {
            lc.m_encoder->EncodeSamples (nullptr, 0, 1, 0);
            for (;;)
            {
                // 20000 bytes go out as 9216, 9216 and 1568, the third flagged as last. With
                // nothing ready, one empty write is still sent to close the interval.
                const int ready = lc.m_encoder->BytesReady();
                const int bytes = std::min (std::max (ready, 0), kMaxWriteBytes);
                const bool last = ready - bytes <= 0;
                SendUploadWrite (lc, bytes, last);
                if (last)
                    break;
            }
            lc.m_encoder->Compact();
        }

        const double rate = (double) m_sample_rate;
        // Reports pieces longer than 0.2 s and shorter than 4 s, at 48 kHz more than 9600 and
        // fewer than 192000 frames. A start of -1.0 means no session position. A piece of 96256
        // frames is reported as 2.0053333333 s, in the form parseStartAndLength reads.
        if ((lc.m_flags & kFlagSession) != 0 && rate > 0.0 && lc.m_samples_encoded > 0.2 * rate
            && lc.m_session_start > -1.0 && lc.m_samples_encoded < 4.0 * rate)
        {
            const std::string guid = guidToHex (lc.m_guid);
            char index[16];
            char times[96];
            const double length = lc.m_samples_encoded / rate;
            formatString (index, sizeof (index), "%d", lc.m_channel_index);
            formatString (times, sizeof (times), "%.10f %.10f", lc.m_session_start, length);
            SendChatMessage ("SESSION", guid.c_str(), index, times);
            Log ("localsessionlog %s %d %.10f %.10f\n", guid.c_str(), lc.m_channel_index, lc.m_session_start,
                 length);
        }

        // The interval's copies are complete.
        delete lc.m_local_copy;
        lc.m_local_copy = nullptr;
        delete lc.m_wav;
        lc.m_wav = nullptr;
    }
    // else: nothing was encoded since the last end (its audio was lost, or this is a
    // session start entry): there is no interval to close, and the encoder is still fresh.

    if (lc.m_encoder != nullptr)
    {
        // Changed settings take hold here, between intervals: an encoder that no longer fits is
        // deleted, and UploadBlock makes a new one with the next audio. One that fits is
        // restarted, but only if it was used.
        const int configured = (lc.m_source & kSourceStereo) != 0 ? 2 : 1;
        const bool keep = lc.m_encoder_channels == configured && lc.m_encoder_bitrate == lc.m_bitrate
                          && m_upload_codec == lc.m_interval_codec;
        if (! keep)
        {
            delete lc.m_encoder;
            lc.m_encoder = nullptr;
            lc.m_encoder_bitrate = 0;
            lc.m_encoder_channels = 0;
        }
        else if (! lc.m_new_interval)
            lc.m_encoder->Restart (false);
    }
    // Makes the next audio block open an interval with a new guid, and makes a second end in a row
    // send nothing.
    lc.m_new_interval = true;
    lc.m_samples_encoded = 0.0;
}

void NJClient::SendSilentInterval (Local_Channel& lc, const AudioBlockQueue::Attr& attr)
{
    // Channels without the session flag get -1.0, which fails the start test in EndUploadInterval.
    lc.m_session_start = (lc.m_flags & kFlagSession) != 0 ? attr.time : -1.0;
    lc.m_samples_encoded = 0.0;
    std::memset (lc.m_guid, 0, sizeof (lc.m_guid));
    m_netcon->Send (buildUploadIntervalBegin (kZeroGuid, 0, 0, lc.m_channel_index));
}

void NJClient::FlushMasterQueue()
{
    // Encodes and records the main pair while a master recording is open (nothing opens
    // one); every block goes back to the free list.
    GrowBuffer* entry = nullptr;
    AudioBlockQueue::Attr attr;
    while (m_master_bq.Pop (entry, attr))
    {
        if (AudioBlockQueue::isBlock (entry) && (m_master_wav != nullptr || m_master_encoder != nullptr))
        {
            const int channels = attr.channels >= 2 ? 2 : 1;
            const int frames = entry->getSize() / (int) sizeof (float) / channels;
            const float* samples = static_cast<const float*> (entry->get());
            if (frames > 0 && m_master_wav != nullptr)
            {
                const float* planes[2] = { samples, samples + (channels >= 2 ? frames : 0) };
                m_master_wav->WriteFloats (planes, 0, frames, channels);
            }
            if (frames > 0 && m_master_encoder != nullptr)
            {
                m_master_encoder->EncodeSamples (samples, frames, 1, channels >= 2 ? frames : 0);
                // No threshold here: whatever is ready is written at once. It is consumed even
                // with no file open, so the encoder does not fill up.
                const int ready = m_master_encoder->BytesReady();
                if (ready > 0 && m_master_encoded != nullptr)
                    std::fwrite (m_master_encoder->ReadPointer(), 1, (size_t) ready, m_master_encoded);
                if (ready > 0)
                    m_master_encoder->Consume (ready);
                m_master_encoder->Compact();
            }
        }
        m_master_bq.Recycle (entry);
    }
}

// Moves slots from the audio side's rings to the channel queues, where RunUploads picks them up.
// Ring i belongs to the channel with index i.
void NJClient::DrainLocalBlockRings()
{
    for (int i = 0; i < kLocalChannels; ++i)
    {
        LocalBlockRing& ring = m_local_mirrors[i].blocks;
        if (m_netcon == nullptr)
        {
            // Without a session there is nobody to send it to.
            while (ring.peek() != nullptr)
            {
                ring.discardFront();
                m_bq_drops.fetch_add (1, std::memory_order_relaxed);
            }
            continue;
        }
        while (LocalBlockSlot* slot = ring.peek())
        {
            {
                // Locked per slot, so other users of the list can get in between. A slot whose
                // channel is gone is discarded.
                std::lock_guard<std::mutex> lock (m_localchannel_lock);
                if (Local_Channel* lc = FindLocalChannel (i))
                {
                    // Frames decide first, then the marker kind: a count of -1 makes the silent
                    // entry, 0 the end or start entry. Comparing with -1.0 is exact because the
                    // marker is pushed with that same constant.
                    if (slot->frames > 0)
                        lc->m_bq.Push (slot->attrChannels, slot->time, slot->firstChannel(), slot->frames,
                                       slot->channels > 1 ? slot->secondChannel() : nullptr);
                    else if (slot->channels == 0 && slot->time == -1.0)
                        lc->m_bq.Push (0, -1.0, nullptr, -1);
                    else
                        lc->m_bq.Push (slot->attrChannels, slot->time, nullptr, 0);
                }
            }
            // Only now may the audio side reuse the slot; the push above reads straight from it.
            ring.discardFront();
        }
    }
}

void NJClient::DrainMasterBlockRing()
{
    while (LocalBlockSlot* slot = m_master_ring.peek())
    {
        // Slots without frames are thrown away: the master queue takes audio only.
        if (slot->frames > 0)
            m_master_bq.Push (slot->attrChannels, slot->time, slot->firstChannel(), slot->frames,
                              slot->channels > 1 ? slot->secondChannel() : nullptr);
        m_master_ring.discardFront();
    }
}
