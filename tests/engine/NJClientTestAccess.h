#pragma once

// Reaches into NJClient for the tests: drives the audio side's block prologue on the calling
// thread (the test's audio thread), feeds user announcements and intervals as the run step
// and the download path do, and reads the run-side slot table.

#include "DecodeBuffer.h"
#include "I_NJEncoder.h"
#include "IntervalPlayback.h"
#include "JNL_IConnection.h"
#include "Local_Channel.h"
#include "MessageConnection.h"
#include "NJClient.h"
#include "RemoteUser.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NJClientTestAccess
{
    static std::unique_ptr<NJClient> make() { return std::make_unique<NJClient>(); }

    // Audio thread.
    static void audioBlock (NJClient& c, int sampleRate = 48000) { c.BeginAudioBlock (sampleRate); }
    static const LocalChannelMirror& localMirror (const NJClient& c, int i) { return c.m_local_mirrors[i]; }
    static const PeerMirror& peer (const NJClient& c, int slot) { return c.m_peer_mirrors[slot]; }
    static const PeerChannelMirror& peerChannel (const NJClient& c, int slot, int ch)
    {
        return c.m_peer_mirrors[slot].channels[ch];
    }
    static void setIntervalCount (NJClient& c, int n) { c.m_interval_count = n; }
    static PeerChannelMirror& peerChannelMut (NJClient& c, int slot, int ch) { return c.m_peer_mirrors[slot].channels[ch]; }
    static int beatLength (const NJClient& c) { return c.m_audio_beat_length; }
    static bool audioTempoPending (const NJClient& c) { return c.m_audio_tempo_pending; }
    static int audioPendingBpm (const NJClient& c) { return c.m_audio_pending_bpm; }
    static int audioPendingBpi (const NJClient& c) { return c.m_audio_pending_bpi; }
    static int audioIntervalPos (const NJClient& c) { return c.m_audio_interval_pos; }
    static int audioIntervalLength (const NJClient& c) { return c.m_audio_interval_length; }
    static void setAudioInterval (NJClient& c, int length, int pos)
    {
        c.m_audio_interval_length = length;
        c.m_audio_interval_pos = pos;
    }
    static void retire (NJClient& c, IntervalPlayback* p) { c.RetirePlaybackObject (p); }
    // What an interval boundary does to the playbacks of every subscribed channel (audio thread).
    static void boundary (NJClient& c)
    {
        for (PeerMirror& peer : c.m_peer_mirrors)
        {
            if (! peer.active)
                continue;
            for (PeerChannelMirror& ch : peer.channels)
            {
                c.RetirePlayback (ch.current);
                ch.current = ch.next.load();
                ch.next = ch.secondNext.load();
                ch.secondNext = nullptr;
            }
        }
    }

    // Run thread.
    static void userInfo (NJClient& c, bool active, int channel, const char* user, const char* channelName = "ch",
                          int flags = 0)
    {
        UserInfoItem item;
        item.active = active ? 1 : 0;
        item.channelIndex = channel;
        item.flags = flags;
        item.userName = user;
        item.channelName = channelName;
        c.ApplyUserInfoItem (item);
    }
    static void postNextDs (NJClient& c, int slot, int channel, IntervalPlayback* p)
    {
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (c.m_userstate_lock);
        c.PostPeerNextDs (slot, channel, p);
    }
    static int slotOf (NJClient& c, const char* user)
    {
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        const int i = c.FindRemoteUser (user);
        return i < 0 ? -2 : c.m_remoteusers[i]->m_slot;
    }
    static int userCount (NJClient& c)
    {
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        return c.m_remoteusers.size();
    }
    static size_t remoteQueued (const NJClient& c) { return c.m_remoteuser_update_q.size(); }
    static size_t localQueued (const NJClient& c) { return c.m_locchan_update_q.size(); }
    static size_t deferredLocal (const NJClient& c) { return c.m_locchan_deferred_delete_q.size(); }
    // Remote users waiting to be freed (user locks: call with the run thread's part).
    static size_t deferredRemote (NJClient& c)
    {
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        return c.m_remoteuser_deferred_delete_q.size();
    }
    static void setServerTempo (NJClient& c, int bpm, int bpi) { c.SetServerTempo (bpm, bpi); }
    // What the audio side measures and publishes.
    static void setBufferDelay (NJClient& c, int state, int64_t startMs, int64_t endMs)
    {
        c.m_delay_state = state;
        c.m_delay_start_ms = startMs;
        c.m_delay_end_ms = endMs;
    }
    static void setLocalPeaks (NJClient& c, int i, float left, float right)
    {
        c.m_local_mirrors[i].peakLeft = left;
        c.m_local_mirrors[i].peakRight = right;
    }
    static void setMasterPeaks (NJClient& c, double left, double right)
    {
        c.m_master_peak_left = left;
        c.m_master_peak_right = right;
    }
    static int downloadCount (const NJClient& c) { return c.m_downloads.size(); }
    static void resetSession (NJClient& c) { c.ResetSessionState(); }
    // A playback opened the way a download opens it, over a buffer holding 'bytes'.
    static IntervalPlayback* openPlayback (NJClient& c, const std::vector<unsigned char>& bytes, unsigned int codec,
                                           int flags = 0)
    {
        static const unsigned char guid[16] = { 7 };
        DecodeBuffer* buffer = DecodeBuffer::obtain();
        if (! bytes.empty())
            buffer->write (bytes.data(), (int) bytes.size());
        IntervalPlayback* p = c.OpenPlayback (guid, flags, codec, buffer);
        buffer->release();
        return p;
    }
    static int decodeFileCount (const NJClient& c) { return (int) c.m_decode_files.size(); }
    static std::string password (const NJClient& c) { return c.m_password.get(); }
    static int soloFlags (const NJClient& c) { return c.m_solo_flags; }
    static void setOutputAssignment (NJClient& c, int mode, int count)
    {
        c.m_output_pair_mode = mode;
        c.m_output_count = count;
    }
    static int outputOf (NJClient& c, const char* user, int channel)
    {
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        const int i = c.FindRemoteUser (user);
        return i < 0 ? -1 : c.m_remoteusers[i]->m_channels[channel].m_out_chan_index;
    }

    // ---- Upload path ----
    // Audio thread: the mixer's calls for local mirror i.
    static void capture (NJClient& c, int i, const float* left, const float* right, int frames, int sampleRate = 48000,
                         bool playing = true, bool seek = false, double sessionPosition = -1.0)
    {
        c.CaptureLocalChannel (c.m_local_mirrors[i], left, right, frames, sampleRate, playing, seek, sessionPosition);
    }
    static void localBoundary (NJClient& c) { c.LocalIntervalBoundary(); }
    static int pendingFrames (const NJClient& c, int i) { return c.m_local_mirrors[i].pendingFrames; }
    static size_t ringSize (const NJClient& c, int i) { return c.m_local_mirrors[i].blocks.size(); }

    // Run thread: takes every slot of mirror i's block ring.
    struct RingSlot
    {
        int attrChannels = 0;
        double time = 0.0;
        int frames = 0;
        int channels = 0;
        std::vector<float> first, second;
        bool isEnd() const { return frames == 0 && time == 0.0; }
        bool isSilence() const { return frames == 0 && channels == 0 && time == -1.0; }
    };
    static std::vector<RingSlot> takeRing (NJClient& c, int i)
    {
        std::vector<RingSlot> out;
        LocalBlockRing& ring = c.m_local_mirrors[i].blocks;
        while (LocalBlockSlot* slot = ring.peek())
        {
            RingSlot r;
            r.attrChannels = slot->attrChannels;
            r.time = slot->time;
            r.frames = slot->frames;
            r.channels = slot->channels;
            r.first.assign (slot->samples, slot->samples + slot->frames);
            if (slot->channels > 1)
                r.second.assign (slot->samples + slot->frames, slot->samples + 2 * slot->frames);
            out.push_back (std::move (r));
            ring.discardFront();
        }
        return out;
    }

    static void setMaxLocalChannels (NJClient& c, int n) { c.m_max_local_channels = n; }
    // A logged-in session over the given connection (owned by the engine from now on), with a
    // clock that never moves, so that no keep-alive or time-out gets in the way.
    static void attachConnection (NJClient& c, JNL_IConnection* connection)
    {
        c.m_netcon = new MessageConnection (connection, [] { return (int64_t) 1000; });
        c.m_status = 2;
    }
    static MessageConnection* connection (NJClient& c) { return c.m_netcon; }
    static void setDecodeMemoryCap (NJClient& c, int64_t bytes) { c.m_decode_memory_cap = bytes; }
    static bool hasEncoder (NJClient& c, int channel)
    {
        std::lock_guard<std::mutex> lock (c.m_localchannel_lock);
        const Local_Channel* lc = c.FindLocalChannel (channel);
        return lc != nullptr && lc->m_encoder != nullptr;
    }
    // The bitrate value and channel count the channel's encoder was made with.
    static std::pair<int, int> encoderMadeWith (NJClient& c, int channel)
    {
        std::lock_guard<std::mutex> lock (c.m_localchannel_lock);
        const Local_Channel* lc = c.FindLocalChannel (channel);
        return lc == nullptr ? std::make_pair (0, 0) : std::make_pair (lc->m_encoder_bitrate, lc->m_encoder_channels);
    }

    // Both sides until nothing is left to hand over: maintenance, then an audio block.
    static void settle (NJClient& c, int rounds = 8)
    {
        for (int i = 0; i < rounds; ++i)
        {
            c.FreeRetiredPlaybacks();
            c.FreeDeferredLocalChannels();
            c.FreeDeferredRemoteUsers();
            audioBlock (c);
        }
        c.FreeRetiredPlaybacks();
        c.FreeDeferredLocalChannels();
        c.FreeDeferredRemoteUsers();
    }
};

// A playback whose frees are visible: it holds a reference on a shared buffer.
inline IntervalPlayback* makeTrackedPlayback (DecodeBuffer* shared)
{
    static const unsigned char guid[16] = { 1 };
    auto* p = new IntervalPlayback (guid);
    shared->addRef();
    p->m_buffer = shared;
    return p;
}

struct DecodeBufferRef
{
    DecodeBuffer* buffer = DecodeBuffer::create();
    ~DecodeBufferRef() { buffer->release(); }
    // References held by playbacks still alive.
    int live() const { return buffer->refCount() - 1; }
};
