#pragma once

#include "AudioBlockQueue.h"
#include "GrowString.h"
#include "LocalBlockSlot.h"
#include "LocalChannelMirror.h"
#include "LocalChannelUpdate.h"
#include "MessageParsers.h"
#include "PayloadCipher.h"
#include "PeerMirror.h"
#include "PeerSlotTable.h"
#include "PlaybackTail.h"
#include "ProtocolMessage.h"
#include "PtrList.h"
#include "RelaxedAtomic.h"
#include "RemoteUserUpdate.h"
#include "SpscRing.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class DecodeBuffer;
class I_NJEncoder;
class IntervalDownload;
class IntervalPlayback;
class Local_Channel;
class MessageConnection;
class RemoteUser;
class RemoteUserChannel;
class WavFileWriter;

// Largest host block, in frames, that the engine mixes in one piece.
constexpr int MAX_BLOCK_SAMPLES = 2048;

// Public connection status.
enum class ClientStatus : int
{
    Ok = 0,
    Connecting = 1,
    CantConnect = -1,
    AuthFail = -2,
    Disconnected = -3,
};

// The NINJAM client engine. Two threads drive it and never wait for each other:
// - the run thread calls every operation below (and the read-only getters may be called by
//   another thread that holds the caller's client lock), always under that client lock;
// - the audio thread calls RenderBlock (and SetIntervalPosition) and touches only the audio
//   side: the mirrors, the rings, the atomic settings and the audio clock. It takes no lock,
//   allocates nothing and frees nothing.
// Everything the run thread hands to the audio side goes through single-producer /
// single-consumer rings; objects leaving the audio side come back through the retired ring.
//
// Implementation files: NJClient.cpp (construction, settings, local channels, remote users,
// snapshot, meters), NJClientConnection.cpp (Connect, Disconnect, chat), NJClientMirrors.cpp
// (update posting and application, peer slots, retirement, deferred frees),
// NJClientDiagnostics.cpp (counters, mirror copies), NJClientRun.cpp (run step and session
// messages), NJClientUpload.cpp (capture hand-over, block drain, encoding, announcements),
// NJClientDownload.cpp (downloads, playbacks, file pump), NJClientRender.cpp (RenderBlock,
// mixing, metronome).
class alignas (64) NJClient
{
public:
    static constexpr int kLocalChannels = 32;
    static constexpr int kPeerSlots = PeerSlotTable::kSlots;
    static constexpr int kUserChannels = 32;

    static constexpr unsigned int kCodecVorbis = makeFourCC ('O', 'G', 'G', 'v');
    static constexpr unsigned int kCodecFlac = makeFourCC ('F', 'L', 'A', 'C');

    // Channel flags (local channels and remote channels as announced).
    static constexpr int kFlagVoice = 2;
    static constexpr int kFlagSession = 4;
    static constexpr int kFlagEmptyPlace = 0x80;
    // Output index: bits 0 to 9 the first output channel, this bit one channel only.
    static constexpr int kOutputMono = 0x400;
    // Source: bits 0 to 9 the input channel, this bit the stereo pair from it.
    static constexpr int kSourceStereo = 0x400;

    static constexpr int kDefaultPort = 2049;
    // Tempos taken from a server; the longest interval is 1024 beats at 20 BPM (51 minutes).
    static constexpr int kMinServerBpm = 20;
    static constexpr int kMaxServerBpm = 999;
    static constexpr int kMinServerBpi = 1;
    static constexpr int kMaxServerBpi = 1024;
    static constexpr int kMaxServerTextBytes = 255;
    static constexpr int kSnapshotNameBytes = 128;
    // Interval files are written because other users ask for it (session mode): capped.
    static constexpr int64_t kMaxIntervalFileBytes = 64 * 1024 * 1024;
    // Intervals of one remote channel received at once; a further one cancels the oldest.
    static constexpr int kMaxDownloadsPerChannel = 4;
    // The most one interval can carry: uncompressed 16-bit stereo at the highest rate the
    // decoders take, with a quarter and a megabyte to spare. A download beyond what one
    // interval of the tempo can hold is cut there.
    static constexpr int64_t kMaxStreamBytesPerSecond = 384000LL * 2 * 2;
    static constexpr int64_t kDownloadSpareBytes = 1024 * 1024;
    // Encoded interval bytes held in memory by all downloads and playbacks together: eight
    // intervals' worth, within these bounds (the longest intervals of the densest stream
    // still fit whole).
    static constexpr int64_t kMinDecodeMemoryBytes = 256LL * 1024 * 1024;
    static constexpr int64_t kMaxDecodeMemoryBytes = 1024LL * 1024 * 1024;
    static constexpr int kDecodeMemoryIntervals = 8;
    // Remote users tracked at once (each with its 32 channels), well above the peer slots;
    // announcements of further users are ignored.
    static constexpr int kMaxRemoteUsers = 256;
    // Channel names are cut to this many bytes, so that an announcement of all local
    // channels always fits into one (encryptable) message.
    static constexpr int kMaxChannelNameBytes = (kMaxPlainPayload - 2) / kLocalChannels - 5;
    // A download that receives nothing for this long is cancelled.
    static constexpr double kDownloadIdleSeconds = 8.0;
    // Decoded frames a playback's decoder produces per feed once the mixer drives it.
    static constexpr int kMixDecodeBudgetFrames = 1024;
    // Frames decoded on the run thread before a playback goes to the audio side (as far as
    // the data has arrived); a voice-mode playback gets everything that has arrived.
    static constexpr int kPrefeedFrames = 8192;

    // One channel of a remote user in the snapshot.
    struct RemoteChannelInfo
    {
        char name[kSnapshotNameBytes + 1] {};
        int nameLength = 0;
        int channelIndex = 0;
        bool subscribed = false;
        float volume = 1.0f;
        float pan = 0.0f;
        bool muted = false;
        bool soloed = false;
        float peakLeft = 0.0f;  // 0 when the user has no slot
        float peakRight = 0.0f;
        int outputPair = 0;     // output index
        int codec = 0;          // four-character code of the last interval begun, 0 before any
        int flags = 0;          // as announced
    };

    // Snapshot of one remote user; plain value, copied to the processor's user snapshot.
    struct RemoteUserInfo
    {
        char name[kSnapshotNameBytes + 1] {}; // cut at a character boundary
        int nameLength = 0;
        bool muted = false;
        float volume = 1.0f;
        float pan = 0.0f;
        std::vector<RemoteChannelInfo> channels; // present channels, ascending index
    };

    // Copies of the audio side's mirrors for the diagnostics (values may mix two blocks).
    struct LocalMirrorInfo
    {
        bool active = false, broadcast = false, captureActive = false, mute = false, solo = false;
        int source = 0, bitrate = 0, output = 0, flags = 0;
        float volume = 0.0f, pan = 0.0f, peakLeft = 0.0f, peakRight = 0.0f;
    };
    struct PeerMirrorInfo
    {
        bool active = false;
        int userIndex = 0, subscribeMask = 0, presenceMask = 0, muteMask = 0, soloMask = 0;
        bool userMuted = false;
        float userVolume = 0.0f, userPan = 0.0f;
    };
    struct PeerChannelMirrorInfo
    {
        bool present = false, muted = false, soloed = false;
        float volume = 0.0f, pan = 0.0f;
        int output = 0, flags = 0, codec = 0;
        bool hasCurrent = false, hasNext = false, hasSecondNext = false;
        int dump = 0;
        double position = 0.0;
    };

    // Returns non-zero to accept the server's licence text. May block (up to 60 s).
    using LicenseCallback = int (*) (void* context, const char* licenseText);
    // Five strings (absent ones null) and the count 5.
    using ChatCallback = void (*) (void* context, NJClient* client, const char** parms, int count);

    NJClient();
    // Only after the run thread has ended and the audio callback can no longer enter.
    ~NJClient();

    NJClient (const NJClient&) = delete;
    NJClient& operator= (const NJClient&) = delete;

    // ---- Settings block (any thread writes, the engine reads; relaxed atomics) ----
    RelaxedAtomic<int> m_auto_subscribe { 1 };
    RelaxedAtomic<int> m_save_level { 0 };
    RelaxedAtomic<float> m_metro_volume { 0.5f };
    RelaxedAtomic<float> m_metro_pan { 0.0f };
    RelaxedAtomic<bool> m_metro_mute { false };
    RelaxedAtomic<int> m_metro_output { -1 };
    RelaxedAtomic<int> m_metro_fallback_output { 0 };
    RelaxedAtomic<float> m_master_volume { 1.0f };
    RelaxedAtomic<float> m_master_pan { 0.0f };
    RelaxedAtomic<bool> m_master_mute { false };
    RelaxedAtomic<int> m_prebuffer_bytes { 8192 };
    RelaxedAtomic<unsigned int> m_upload_codec { kCodecVorbis };
    RelaxedAtomic<int> m_debug_level { 0 };
    RelaxedAtomic<int> m_output_pair_mode { 0 };
    RelaxedAtomic<int> m_output_count { 0 };

    // ClientStatus of m_status, stored at the end of every run step and by Disconnect; the
    // caller also stores into it (release) to end a session at once.
    std::atomic<int> m_public_status { (int) ClientStatus::Disconnected };

    // ---- Callbacks (set before the first Connect) ----
    void SetLicenseCallback (LicenseCallback callback, void* context);
    void SetChatCallback (ChatCallback callback, void* context);

    // ---- Connection (run thread) ----
    // server: host name, optionally ":port" (absent, 0 or out of range: 2049).
    void Connect (const char* server, const char* user, const char* password);
    void Disconnect();
    bool IsConnected() const { return m_netcon != nullptr; }
    ClientStatus ConnectionStatus() const { return statusToPublic (m_status); }
    // One run step: 0 when it did something (call again at once), 1 when the caller may sleep.
    int Run();
    const char* GetErrorText() const { return m_error_text.get(); }
    const char* GetUserName() const { return m_user_name.get(); }
    const char* GetServer() const { return m_server.get(); }
    int GetMaxLocalChannels() const { return m_max_local_channels; }
    // Directory of the interval files (created 0700, with subfolders "0" to "f"); empty when
    // the path was refused (not a private directory of this user).
    void SetWorkingDirectory (const char* path);
    const char* GetWorkingDirectory() const { return m_work_directory.get(); }
    // Path of the interval file of guid, without the dot and extension: the work directory,
    // the first hexadecimal digit, "/", the 32 digits. Empty without a work directory.
    void IntervalPath (const unsigned char guid[16], std::string& path) const;
    // Only "OGGv" and "FLAC" are taken.
    void SetEncoderFormat (unsigned int fourcc);
    // 0 queued; 1 nothing done (no connection); -1 refused: the message would not fit into
    // one (encrypted) payload, which would end the session.
    int SendChatMessage (const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr,
                         const char* e = nullptr);
    static constexpr int kMaxChatPayloadBytes = 16384;

    // Connect's reading of the server text: at most 255 bytes, host up to the first ':'.
    static void ParseServerText (const char* text, std::string& host, int& port);
    static ClientStatus statusToPublic (int status);

    // ---- Local channels (run thread) ----
    void SetLocalChannelInfo (int channel, const char* name, bool setSource, int source, bool setBitrate,
                              int bitrate, bool setBroadcast, bool broadcast, bool setOutput = false,
                              int output = 0, bool setFlags = false, int flags = 0);
    void SetLocalChannelMonitoring (int channel, bool setVolume, float volume, bool setPan, float pan,
                                    bool setMute, bool mute, bool setSolo, bool solo);
    // 0 when removed or when no such channel exists; -1 when the removal could not be handed
    // to the audio side yet (the channel then stays as it was).
    int DeleteLocalChannel (int channel);
    int GetLocalChannelMonitoring (int channel, float* volume, float* pan, bool* mute, bool* solo);
    // Sends the channel list to the server (only with a connection).
    void AnnounceLocalChannels();

    // ---- Remote users (run thread) ----
    void SetRemoteUserState (int user, bool setVolume, float volume, bool setPan, float pan, bool setMute,
                             bool mute);
    void SetRemoteChannelState (int user, int channel, bool setSubscribe, bool subscribe, bool setVolume,
                                float volume, bool setPan, float pan, bool setMute, bool mute, bool setSolo,
                                bool solo, bool setOutput, int output);
    void GetRemoteUsers (std::vector<RemoteUserInfo>& users);
    bool HasUsersChanged() const { return m_users_changed; }
    void ClearUsersChanged() { m_users_changed = false; }

    // ---- Audio side ----
    // Thread preparing the audio: throws std::runtime_error above MAX_BLOCK_SAMPLES.
    void PrepareBlockSize (int frames);
    // Audio thread, once per host block.
    void RenderBlock (const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
                      int frames, int sampleRate, bool monitorOnly = false, bool playing = true,
                      bool seek = false, double sessionPosition = -1.0);
    // Audio thread: moves the interval clock (host-transport alignment).
    void SetIntervalPosition (int position);
    // Any thread: interval length in samples and position (a negative position reads as 0).
    void GetIntervalPosition (int* length, int* position) const;
    // Audio thread, before RenderBlock of a block of 'frames' (not monitoring only): the frame of
    // that block at which it will begin an interval, -1 when it begins none (also while the
    // clock waits for the room's tempo). A session's first interval begins at frame 0 of the
    // first block that has the tempo, which GetIntervalPosition cannot show.
    int NextIntervalStart (int frames) const;

    // ---- Meters and session numbers (run thread) ----
    float LocalChannelPeak (int index, int which) const; // which: 0 left, 1 right, else mean
    float RemoteChannelPeak (int user, int channel, int which);
    float OutputPeak (int which) const;
    int64_t ElapsedMs() const;
    // Until the audio side has taken a session reset, these read as after the reset.
    int GetAppliedBpm() const { return ClockResetPending() ? 120 : (int) m_applied_bpm; }
    int GetAppliedBpi() const { return ClockResetPending() ? 32 : (int) m_applied_bpi; }
    int GetIntervalCount() const { return ClockResetPending() ? 0 : (int) m_interval_count; }
    int GetSampleRate() const { return m_sample_rate; }
    bool HasConfig() const { return m_have_config; }
    // Buffer-delay measurement: state 0 idle, 1 started, 2 finished, 3 reported.
    int GetBufferDelayState() const { return m_delay_state; }
    int64_t GetBufferDelayStartMs() const { return m_delay_start_ms; }
    int64_t GetBufferDelayEndMs() const { return m_delay_end_ms; }
    void SetBufferDelayReported() { m_delay_state = 3; }
    void ResetBufferDelay();

    // ---- Maintenance steps (run thread, after every run step, in this order) ----
    void PumpDecodeFiles();
    void FreeRetiredPlaybacks();
    // Also posts again the state of local channels whose mirror update did not fit.
    void FreeDeferredLocalChannels();
    // Also frees peer slots whose removal the audio side has applied, posts the updates that
    // did not fit, and gives free slots to listed users without one.
    void FreeDeferredRemoteUsers();
    void DrainLocalBlockRings();
    void DrainMasterBlockRing();

    // ---- Diagnostics (under the client lock) ----
    uint64_t BlockDropCount() const { return m_bq_drops.load (std::memory_order_relaxed); }             // "bq_drops"
    uint64_t RemoteUpdateDropCount() const { return m_rmuser_upd.load (std::memory_order_relaxed); }    // "rmuser_upd"
    uint64_t DeferredDeleteDropCount() const { return m_defer_del.load (std::memory_order_relaxed); }   // "defer_del"
    uint64_t LocalUpdateDropCount() const { return m_locchan_upd.load (std::memory_order_relaxed); }
    // Downloads cut short at the size one interval can carry or at the decode memory limit,
    // and begins refused at that limit.
    uint64_t DownloadCapDropCount() const { return m_download_cap_drops; }
    // Announcements of new remote users ignored because kMaxRemoteUsers were listed.
    uint64_t RemoteUserCapDropCount() const { return m_remoteuser_cap_drops; }
    // Bytes the engine's decode buffers hold (downloads, playbacks, file pump).
    int64_t DecodeMemoryBytes() const { return m_decode_memory.load (std::memory_order_relaxed); }
    // Bytes one download may hold at the tempo in force (and the one received, if longer).
    int64_t MaxDownloadBytes() const;
    // Bytes all decode buffers together may hold at that tempo.
    int64_t DecodeMemoryLimit() const;
    uint64_t Generation() const { return m_generation.load (std::memory_order_acquire); }
    uint64_t ChannelInfoPublishedCount (int slot, int channel) const;
    uint64_t ChannelInfoAppliedCount (int slot, int channel) const;
    int ChannelDumpPeak (int slot, int channel) const;
    bool GetLocalChannelMirror (int index, LocalMirrorInfo* out) const;
    bool GetPeerMirror (int slot, PeerMirrorInfo* out) const;
    bool GetPeerChannelMirror (int slot, int channel, PeerChannelMirrorInfo* out) const;
    // Peer slots per state (diagnostics and tests).
    int PeerSlotCount (PeerSlotTable::State state);

    // printf-style line into the session log, only while one is open (none is by default).
    void Log (const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 2, 3)))
#endif
        ;

private:
    friend struct NJClientTestAccess;
    friend class IntervalDownload;

    struct DeferredLocalChannel
    {
        Local_Channel* channel = nullptr;
        uint64_t removalSequence = 0; // freed once the audio side has applied this update
    };

    struct DecodeFileEntry
    {
        FILE* file = nullptr;
        DecodeBuffer* buffer = nullptr; // one reference held by the pump
        bool eof = false;
    };

    // ---- NJClient.cpp ----
    void SeedRandomPool();
    void ResetSessionState();
    void WipePassword();
    Local_Channel* FindLocalChannel (int channel) const; // local-channel lock held
    Local_Channel* FindOrCreateLocalChannel (int channel, bool& created);
    bool AnyLocalChannelSoloed() const;                 // local-channel lock held
    void RecomputeLocalSoloFlag();                      // local-channel lock held
    void RecomputeRemoteSoloFlag();                     // user locks held
    int FindRemoteUser (const char* name) const;        // user-list lock held
    static RemoteUserUpdate ChannelInfoRecord (int slot, int channel, const RemoteUserChannel& ch);
    static RemoteUserUpdate MaskRecord (int slot, const RemoteUser& user);
    static RemoteUserUpdate UserStateRecord (int slot, const RemoteUser& user);
    static RemoteUserUpdate CodecRecord (int slot, int channel, unsigned int codec);
    // Handles one item of a user/channel announcement: users come and go, slots are given
    // and released, the audio side is told. Takes the user locks itself.
    void ApplyUserInfoItem (const UserInfoItem& item);
    int FindFreeOutputPair();                           // user locks held
    // Subscription of an announced user: collected while a whole announcement is handled
    // (then sent in as few messages as fit), queued at once otherwise. User locks held.
    void QueueAnnouncedUserMask (RemoteUser* user);
    void FlushAnnouncedUserMasks();
    void RemoveRemoteUserAt (int index);                // user locks held

    // ---- NJClientRun.cpp ----
    // True when the step must end at once (a protocol-version refusal).
    bool HandleMessage (ProtocolMessage* message);
    bool HandleAuthChallenge (ProtocolMessage* message);
    void HandleAuthReply (ProtocolMessage* message);
    void HandleChat (ProtocolMessage* message);
    void HandleSessionReport (const char* const* strings);
    void HandleConnectionFailure();

    // ---- NJClientUpload.cpp ----
    // The upload work of the run step; true when a block was taken from a channel's queue.
    bool RunUploads();
    void FlushMasterQueue();
    // The steps of one channel's upload (local-channel lock held).
    void MakeUploadEncoder (Local_Channel& lc, int channels);
    void BeginUploadInterval (Local_Channel& lc, int channels);
    void UploadBlock (Local_Channel& lc, GrowBuffer& block, const AudioBlockQueue::Attr& attr);
    // Sends 'bytes' encoded bytes (the pending begin first); last sets the last-write flag.
    void SendUploadWrite (Local_Channel& lc, int bytes, bool last);
    void EndUploadInterval (Local_Channel& lc);
    void SendSilentInterval (Local_Channel& lc, const AudioBlockQueue::Attr& attr);

    // ---- NJClientUpload.cpp: audio side, called by the mixer ----
    // Capture of one local channel's sub-block for upload (never in a monitoring-only block).
    // left/right are the channel's inputs as the mixer selected them (right is null for a
    // mono source); seek and sessionPosition are RenderBlock's for this sub-block.
    void CaptureLocalChannel (LocalChannelMirror& mirror, const float* left, const float* right, int frames,
                              int sampleRate, bool playing, bool seek, double sessionPosition);
    // The local channels' part of an interval boundary: ends the interval being captured and
    // starts or stops capture.
    void LocalIntervalBoundary();

    // ---- NJClientConnection.cpp ----
    void QueueUserMask (const char* user, unsigned int mask);
    void CloseConnection();
    void CloseMasterRecording();

    // ---- NJClientMirrors.cpp: run side ----
    bool PostLocalUpdate (LocalChannelUpdate& update);
    LocalChannelUpdate FullLocalState (const Local_Channel& channel) const;
    // State updates of a peer slot; while the slot is dirty nothing is posted (its whole
    // state follows). A refused post marks the slot dirty. False when not posted.
    bool PostPeerUpdate (RemoteUserUpdate& update);
    // A downloaded interval for (slot, channel); kept back for later when it cannot go now.
    void PostPeerNextDs (int slot, int channel, IntervalPlayback* playback);
    // Gives user a slot (if one is free) and posts its state. User locks held.
    int AssignPeerSlot (RemoteUser* user, int userIndex);
    // The user holding slot leaves. User locks held.
    void ReleasePeerSlot (int slot);
    bool PostPeerRemoval (int slot);
    int BuildPeerState (int slot, RemoteUserUpdate* records, int capacity); // user locks held
    void ServicePeerSlots();   // user locks held
    void ServiceLocalMirrors(); // local-channel lock held
    void FreeAllPeerState();   // destructor: everything the audio side still holds

    // ---- NJClientMirrors.cpp: audio side ----
    // Start of every audio block: tempo and clock hand-over, then every waiting local update,
    // every waiting remote update, then the generation counter.
    void BeginAudioBlock (int sampleRate);
    void ApplyAudioHandover();
    void ApplyLocalChannelUpdates();
    void ApplyLocalChannelUpdate (const LocalChannelUpdate& update);
    void ApplyRemoteUserUpdates();
    void ApplyRemoteUserUpdate (RemoteUserUpdate& update);
    void QueueNextPlayback (PeerChannelMirror& channel, IntervalPlayback* playback);
    void RetirePlayback (RelaxedAtomic<IntervalPlayback*>& field);
    void RetirePlaybackObject (IntervalPlayback* playback);
    void FlushLocalPending (LocalChannelMirror& mirror);

    // ---- Tempo and clock hand-over (run thread writes one word, audio thread applies it) ----
    // bits 0-14 BPM, 15 the server's tempo is known, 16-31 BPI, 32-47 tempo serial, 48-55
    // clock-reset serial, 56-63 elapsed-reset serial.
    static uint64_t packHandover (int bpm, int bpi, bool config, unsigned tempoSerial, unsigned resetSerial,
                                  unsigned elapsedSerial);
    void PublishHandover();
    unsigned NextHandoverSerial (unsigned serial, int shift, unsigned mask) const;
    // Run thread: a tempo received from the server (the caller checks its range); applied at
    // the next interval boundary. m_have_config travels in the same word: any change of it
    // is followed by PublishHandover().
    void SetServerTempo (int bpm, int bpi);
    // A reset handed over that the audio side has not applied yet (any thread).
    bool ClockResetPending() const;
    bool ElapsedResetPending() const;

    // ---- NJClientRender.cpp (audio side) ----
    void OnIntervalBoundary();
    void MixBlock (const float* const* inputs, int inputCount, float* const* outputs, int outputCount, int frames,
                   int sampleRate, int offset, bool monitoring, bool playing, bool seek, double sessionPosition);
    void MixRemoteChannel (int slot, int channel, bool muted, float volume, float pan, float* const* outputs,
                           int outputIndex, int frames, int sampleRate, int outputCount, int offset, float decay);
    void MixMetronome (float* const* outputs, int outputCount, int frames, int sampleRate, int offset);
    // Decoding ahead of need for the piece about to be mixed, shared out between the channels.
    void DecodeAhead (int frames, int sampleRate);
    // The channel's next playback becomes current, faded in from the end of the old one.
    void SwitchToNextPlayback (PeerChannelMirror& channel);
    // Fades the start of playback in over m_tail.
    void CrossfadeWithTail (IntervalPlayback* playback);

    // ---- NJClientDownload.cpp ----
    void HandleDownloadBegin (ProtocolMessage* message);
    void HandleDownloadWrite (ProtocolMessage* message);
    // Bytes the download may still take: what its interval can carry and what the decode
    // memory limit leaves.
    int64_t DownloadRoom (const IntervalDownload& download) const;
    // Cancels downloads that have received nothing for too long.
    void ExpireIdleDownloads (double now);
    // Removes and frees the download at index without preparing its playback.
    void CancelDownloadAt (int index);
    void FreeAllDownloads();
    void FreeDecodeFiles();
    // A new interval file inside the work directory (never through a link, never over an
    // existing file); removed when the session ends when temporary. Nullptr when impossible.
    FILE* CreateIntervalFile (const unsigned char guid[16], unsigned int codec, bool temporary, GrowString& path);
    void RemoveSessionFiles();
    // The engine's part of a download's playback check: the playback is prepared and handed
    // to the audio side (once per download). It goes only once its decoder has the stream's
    // headers (or the download ends), so the audio side never decodes headers, which
    // allocates.
    void PrepareDownloadPlayback (IntervalDownload& download, bool final);
    // Run thread: decodes what has arrived up to the first samples; for a voice-mode
    // channel everything that has arrived (the catch-up skip then needs no decoding).
    static void PrefeedPlayback (IntervalPlayback* playback, bool voice);
    IntervalPlayback* OpenPlayback (const unsigned char guid[16], int channelFlags, unsigned int codec,
                                    DecodeBuffer* buffer);
    // Moves a playback's file to the file pump, which feeds its bytes into a DecodeBuffer.
    void AttachDecodeBuffer (IntervalPlayback* playback);

    // ---- Run-thread session state ----
    MessageConnection* m_netcon = nullptr;
    int m_status = 1002; // 0 connecting, 2 logged in, 1000 cannot connect, 1001 auth failed, 1002 disconnected
    GrowString m_error_text;
    GrowString m_server;
    GrowString m_user_name;
    GrowString m_password; // wiped once the login hash and key are made, and on Disconnect
    unsigned char m_auth_challenge[8] {};
    bool m_auth_pending = false;
    bool m_failure_reported = false; // the failure line goes out once per connection
    int m_keepalive_seconds = 0;
    int m_server_bpm = 120;
    int m_server_bpi = 32;
    unsigned int m_previous_upload_codec = 0; // for the codec-switch chat notice
    GrowString m_work_directory;
    LicenseCallback m_license_callback = nullptr;
    void* m_license_context = nullptr;
    ChatCallback m_chat_callback = nullptr;
    void* m_chat_context = nullptr;

    // Shared single words (run thread writes, audio thread reads).
    RelaxedAtomic<int> m_max_local_channels { 32 };
    RelaxedAtomic<bool> m_have_config { false };
    RelaxedAtomic<int> m_solo_flags { 0 }; // bit 0 a remote channel soloed, bit 1 a local one
    RelaxedAtomic<bool> m_users_changed { false };

    std::atomic<uint64_t> m_handover { 0 };
    unsigned m_handover_tempo_serial = 0;   // run thread's copies
    unsigned m_handover_reset_serial = 0;
    unsigned m_handover_elapsed_serial = 0;

    // ---- Locks, always taken in this order; the log lock innermost ----
    std::mutex m_userlist_lock;
    std::mutex m_userstate_lock;
    mutable std::mutex m_localchannel_lock;
    std::mutex m_log_lock;
    FILE* m_logfile = nullptr;

    // ---- Run-side lists ----
    PtrList<Local_Channel> m_locchannels;     // local-channel lock
    PtrList<RemoteUser> m_remoteusers;        // user-list lock
    PeerSlotTable m_peer_slots;               // user-list lock
    std::vector<DeferredLocalChannel> m_locchan_deferred_delete_q;
    std::vector<RemoteUser*> m_remoteuser_deferred_delete_q;
    PtrList<IntervalDownload> m_downloads;
    std::vector<DecodeFileEntry> m_decode_files;
    std::vector<std::string> m_session_files; // interval files to remove at the session end
    AudioBlockQueue m_master_bq;
    WavFileWriter* m_master_wav = nullptr;    // the master recording stays closed
    FILE* m_master_encoded = nullptr;
    I_NJEncoder* m_master_encoder = nullptr;
    uint64_t m_local_post_sequence = 0;       // sequence of the last update posted
    uint64_t m_remote_post_sequence = 0;
    uint64_t m_pump_drops = 0;
    std::atomic<int64_t> m_decode_memory { 0 };   // charged by the decode buffers themselves
    int64_t m_decode_memory_cap = 0; // 0: DecodeMemoryLimit follows the tempo (tests set one)
    uint64_t m_download_cap_drops = 0;
    uint64_t m_remoteuser_cap_drops = 0;
    bool m_remoteuser_cap_logged = false;         // once per session
    bool m_collecting_masks = false;
    std::vector<RemoteUser*> m_pending_masks; // users whose subscription goes out after the announcement

    // ---- Rings between the threads ----
    SpscRing<LocalChannelUpdate, 32> m_locchan_update_q;
    SpscRing<RemoteUserUpdate, 64> m_remoteuser_update_q;
    SpscRing<IntervalPlayback*, 256> m_retired_playbacks;
    // Retired playbacks that found the ring full, chained through m_retired_next.
    std::atomic<IntervalPlayback*> m_retired_overflow { nullptr };
    MasterBlockRing m_master_ring;

    // Last sequence applied by the audio side (release), read by the run thread (acquire).
    alignas (64) std::atomic<uint64_t> m_local_applied_sequence { 0 };
    std::atomic<uint64_t> m_remote_applied_sequence { 0 };
    // Audio blocks begun; incremented after the updates of a block were applied.
    std::atomic<uint64_t> m_generation { 0 };

    // ---- Counters ----
    std::atomic<uint64_t> m_bq_drops { 0 };
    std::atomic<uint64_t> m_rmuser_upd { 0 };
    std::atomic<uint64_t> m_defer_del { 0 };
    std::atomic<uint64_t> m_locchan_upd { 0 };
    std::atomic<uint64_t> m_chinfo_published[kPeerSlots][kUserChannels] {};
    std::atomic<uint64_t> m_chinfo_applied[kPeerSlots][kUserChannels] {};
    RelaxedAtomic<int> m_dump_peak[kPeerSlots][kUserChannels] {};

    // ---- Audio side (the audio thread writes; the published values are read elsewhere) ----
    LocalChannelMirror m_local_mirrors[kLocalChannels];
    PeerMirror m_peer_mirrors[kPeerSlots];
    alignas (64) float m_scratch[MAX_BLOCK_SAMPLES] {};
    PlaybackTail m_tail;

    // Audio-private clock: the block walk works on these only.
    int m_audio_interval_length = 1000;
    int m_audio_interval_pos = -1;
    int m_audio_beat_length = 0;
    double m_audio_samples_to_beat = 0.0;
    int m_click_counter = 0;
    bool m_click_accent = false;
    bool m_audio_tempo_pending = true;
    bool m_audio_have_config = false;
    int m_audio_pending_bpm = 120;
    int m_audio_pending_bpi = 32;
    uint64_t m_audio_handover = 0; // last word applied
    int m_audio_clock_rate = 0;    // sample rate the interval length was computed for
    // The channels DecodeAhead may decode for, gathered afresh for every piece.
    struct AheadChannel
    {
        IntervalPlayback* playback;
        int needed;   // source frames the piece will take
        bool stopped; // gave nothing when fed
    };
    AheadChannel m_ahead[kPeerSlots * kUserChannels] {};
    // The last word applied, for readers on other threads.
    std::atomic<uint64_t> m_handover_seen { 0 };

    // Written by the audio thread only (a reset reaches it through the hand-over word; the
    // getters read reset values until it has been applied).
    RelaxedAtomic<int> m_pub_interval_length { 1000 };
    RelaxedAtomic<int> m_pub_interval_pos { -1 };
    RelaxedAtomic<int> m_applied_bpm { 120 };
    RelaxedAtomic<int> m_applied_bpi { 32 };
    RelaxedAtomic<int> m_interval_count { 0 };
    RelaxedAtomic<int> m_sample_rate { 48000 };
    RelaxedAtomic<int64_t> m_elapsed_ms { 0 };
    RelaxedAtomic<int64_t> m_elapsed_samples { 0 };
    RelaxedAtomic<double> m_master_peak_left { 0.0 };
    RelaxedAtomic<double> m_master_peak_right { 0.0 };
    RelaxedAtomic<int> m_delay_state { 0 };
    RelaxedAtomic<int64_t> m_delay_start_ms { 0 };
    RelaxedAtomic<int64_t> m_delay_end_ms { 0 };
    RelaxedAtomic<int> m_delay_slot { 0 };
};
