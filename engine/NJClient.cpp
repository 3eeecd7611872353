/*
 * Keeps the control side of the client: settings, the records of local channels and remote users,
 * the work directory and the meter readings. A setter changes the record under its lock and then
 * posts an update, because the audio side works on mirrors of its own. Server announcements enter
 * through ApplyUserInfoItem, which creates and removes users, and the resulting subscriptions can
 * be gathered and sent together by FlushAnnouncedUserMasks. Removed records wait in
 * deferred-delete queues instead of being freed at once. Code that needs both user locks takes
 * m_userlist_lock before m_userstate_lock.
 */
#include "NJClient.h"

#include "IntervalPlayback.h"
#include "Local_Channel.h"
#include "MessageConnection.h"
#include "RemoteUser.h"
#include "UserMaskBuilder.h"
#include "WavFileWriter.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Bytes of text that fit into limit without splitting a UTF-8 sequence. Only continuation
// bytes are stepped over, at most three (no sequence is longer), so text that is not UTF-8
// is cut at the limit.
int utf8PrefixLength (const char* text, int length, int limit)
{
    if (length <= limit)
        return length;
    // text[cut] is the first byte left out, so a continuation byte there means the cut lies inside
    // a character. For the bytes 61 C3 A9 and a limit of 2, text[2] is A9; cut steps back to 1 and
    // the two-byte character is dropped whole.
    int cut = limit;
    for (int back = 0; back < 3 && cut > 0 && ((unsigned char) text[cut] & 0xC0) == 0x80; ++back)
        --cut;
    if (((unsigned char) text[cut] & 0xC0) == 0x80)
        return limit;
    return cut;
}

// The destination needs limit + 1 bytes, because the terminator follows up to limit bytes of text.
// The length handed back does not count it.
void copySnapshotName (char* destination, int& destinationLength, const GrowString& name, int limit)
{
    const int n = utf8PrefixLength (name.get(), name.length(), limit);
    std::memcpy (destination, name.get(), (size_t) n);
    destination[n] = '\0';
    destinationLength = n;
}

// The work directory holds files that other users make us write: it must be a real directory
// of ours that nobody else can enter.
bool ensurePrivateDirectory (const std::string& path)
{
    // EEXIST passes whatever kind of entry is there; the checks below decide whether it can be
    // used.
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
    // points to a directory we own.
    if (::lstat (path.c_str(), &st) != 0)
        return false;
    if (! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Mode 0755 leaves 055 after the mask and is tightened to 0700; a directory that cannot be
    // tightened is refused.
    if ((st.st_mode & 077) != 0 && ::chmod (path.c_str(), 0700) != 0)
        return false;
    return true;
}

// 0 picks the left peak, 1 the right, and other values the mean: 0.8 and 0.4 give 0.6.
float pickPeak (float left, float right, int which)
{
    if (which == 0)
        return left;
    if (which == 1)
        return right;
    return (left + right) * 0.5f;
}
} // namespace

NJClient::NJClient()
{
    // With the room reserved here, queueing a removed record while a list lock is held needs no
    // allocation as long as the queues stay within these sizes.
    m_locchan_deferred_delete_q.reserve (kLocalChannels);
    m_remoteuser_deferred_delete_q.reserve (kPeerSlots);
    SeedRandomPool();
    ResetSessionState();
    m_elapsed_ms = 0;
    m_elapsed_samples = 0;
    m_public_status.store ((int) ClientStatus::Disconnected, std::memory_order_relaxed);
}

NJClient::~NJClient()
{
    CloseConnection();
    CloseMasterRecording();
    {
        std::lock_guard<std::mutex> lock (m_log_lock);
        if (m_logfile != nullptr)
            std::fclose (m_logfile);
        m_logfile = nullptr;
    }
    {
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (m_userstate_lock);
        // RemoveRemoteUserAt takes a user out of m_remoteusers before queueing it, so this loop
        // and the next do not delete the same record twice.
        for (RemoteUser* user : m_remoteuser_deferred_delete_q)
            delete user;
        m_remoteuser_deferred_delete_q.clear();
        for (RemoteUser* user : m_remoteusers)
        {
            if (user->m_slot >= 0)
                m_peer_slots.beginRelease (user->m_slot);
            delete user;
        }
        m_remoteusers.clear();
    }
    // The destructor of an IntervalDownload can call back into PrepareDownloadPlayback, so this
    // has to run while the peer state still exists; that is freed at the very end.
    FreeAllDownloads();
    RemoveSessionFiles();
    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        for (Local_Channel* channel : m_locchannels)
            delete channel;
        m_locchannels.clear();
        for (const DeferredLocalChannel& deferred : m_locchan_deferred_delete_q)
            delete deferred.channel;
        m_locchan_deferred_delete_q.clear();
    }
    m_master_bq.Clear();
    FreeDecodeFiles();
    FreeAllPeerState();
}

void NJClient::SetLicenseCallback (LicenseCallback callback, void* context)
{
    m_license_callback = callback;
    m_license_context = context;
}

void NJClient::SetChatCallback (ChatCallback callback, void* context)
{
    m_chat_callback = callback;
    m_chat_context = context;
}

ClientStatus NJClient::statusToPublic (int status)
{
    // Only these four codes have a public state of their own. Every other value reads as Ok, so a
    // new internal code for a failure needs its own case here.
    switch (status)
    {
        case 0: return ClientStatus::Connecting;
        case 1000: return ClientStatus::CantConnect;
        case 1001: return ClientStatus::AuthFail;
        case 1002: return ClientStatus::Disconnected;
        default: return ClientStatus::Ok;
    }
}

// Splits the text at its first colon. "jam:2050" gives host "jam" and port 2050, while "jam",
// "jam:", "jam:0" and "jam:70000" all keep kDefaultPort. Null text gives an empty host.
void NJClient::ParseServerText (const char* text, std::string& host, int& port)
{
    host.assign (text != nullptr ? text : "");
    if (host.size() > (size_t) kMaxServerTextBytes)
        host.resize ((size_t) kMaxServerTextBytes);
    port = kDefaultPort;
    const size_t colon = host.find (':');
    if (colon == std::string::npos)
        return;
    // The number has to be read before resize cuts it off the host. strtol stops at the first
    // character that is not a digit, so "2050x" still yields 2050.
    const long value = std::strtol (host.c_str() + colon + 1, nullptr, 10);
    host.resize (colon);
    // A port the socket cannot use is as good as none.
    if (value > 0 && value <= 65535)
        port = (int) value;
}

void NJClient::ResetSessionState()
{
    m_max_local_channels = 32;
    m_keepalive_seconds = 0;
    m_auth_pending = false;
    // This code reads as Disconnected in statusToPublic.
    m_status = 1002;
    m_server_bpm = 120;
    m_server_bpi = 32;
    m_have_config = false;
    // Drops only the bit for soloed remote channels. The bit for local solo stays, since the local
    // channels and their settings are not touched by a reset.
    m_solo_flags = m_solo_flags & ~1;

    // The audio thread resets its clock, tempo, interval count and peaks when it sees the new
    // reset serial, at the start of its next block; until then the getters read the reset
    // values. Nothing of the audio side's is written from here.
    m_handover_reset_serial = NextHandoverSerial (m_handover_reset_serial, 48, 0xFF);
    PublishHandover();
}

void NJClient::WipePassword()
{
    // The bytes are overwritten before the string is cleared, while its length is still known.
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again.
    if (char* text = m_password.getWritable())
        OPENSSL_cleanse (text, (size_t) m_password.length());
    m_password.clear();
}

void NJClient::SetWorkingDirectory (const char* path)
{
    // The member stays empty until the directory and all its subdirectories have passed, so a
    // failure at any step leaves interval files off instead of half working.
    m_work_directory.clear();
    std::string directory = path != nullptr ? path : "";
    if (directory.empty())
        return;
    // Trailing slashes must go before the check, since lstat on a path ending in a slash follows a
    // symbolic link. The size test keeps a plain "/" from becoming empty.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (! ensurePrivateDirectory (directory))
    {
        Log ("ERROR: work directory %s is not a private directory; interval files are off\n", directory.c_str());
        return;
    }
    // Only the root path still ends in a slash here; the others get one so that names can be
    // appended directly.
    if (directory.back() != '/')
        directory += '/';
    static const char digits[] = "0123456789abcdef";
    // Sixteen subdirectories, 0 to f, each created if absent and held to the same test as the
    // parent. One bad entry rejects the whole directory.
    for (int i = 0; i < 16; ++i)
    {
        if (! ensurePrivateDirectory (directory + digits[i]))
        {
            Log ("ERROR: work directory %s%c is not a private directory; interval files are off\n",
                 directory.c_str(), digits[i]);
            return;
        }
    }
    m_work_directory.set (directory.c_str());
}

void NJClient::SetEncoderFormat (unsigned int fourcc)
{
    // An unknown code is ignored and the codec chosen before stays in force.
    if (fourcc == kCodecFlac || fourcc == kCodecVorbis)
        m_upload_codec = fourcc;
}

void NJClient::PrepareBlockSize (int frames)
{
    // The scratch buffer is sized for the largest block once and for all, so nothing here
    // touches memory the audio thread may be reading.
    if (frames > MAX_BLOCK_SAMPLES)
        throw std::runtime_error ("Host samplesPerBlock exceeds Corvane MAX_BLOCK_SAMPLES contract. Recompile with "
                                  "larger MAX_BLOCK_SAMPLES or reduce host block size.");
}

// Some callers already hold m_localchannel_lock or the user locks, so code that holds m_log_lock
// must not ask for those in turn, or two threads could block each other.
void NJClient::Log (const char* format, ...)
{
    std::lock_guard<std::mutex> lock (m_log_lock);
    if (m_logfile == nullptr)
        return;
    va_list args;
    va_start (args, format);
    std::vfprintf (m_logfile, format, args);
    va_end (args);
    // Flushing after each message means the last lines are in the file even if the process ends
    // abruptly.
    std::fflush (m_logfile);
}

// ---- Local channels ----

Local_Channel* NJClient::FindLocalChannel (int channel) const
{
    // The search goes by the channel's own number, not its place in the list, which shifts as
    // channels come and go. The callers hold m_localchannel_lock.
    for (Local_Channel* lc : m_locchannels)
        if (lc->m_channel_index == channel)
            return lc;
    return nullptr;
}

Local_Channel* NJClient::FindOrCreateLocalChannel (int channel, bool& created)
{
    Local_Channel* lc = FindLocalChannel (channel);
    // Callers use this to choose the update: a channel made just now has no mirror state on the
    // audio side yet and must be sent complete.
    created = lc == nullptr;
    if (created)
    {
        lc = new Local_Channel;
        lc->m_channel_index = channel;
        m_locchannels.add (lc);
    }
    return lc;
}

void NJClient::RecomputeLocalSoloFlag()
{
    // Value 2 in the flags means some local channel is soloed, value 1 some remote one. Each
    // recompute changes its own bit and carries the other over: flags of 1 become 3 once a local
    // channel is soloed.
    const int others = m_solo_flags & ~2;
    m_solo_flags = AnyLocalChannelSoloed() ? (others | 2) : others;
}

bool NJClient::AnyLocalChannelSoloed() const
{
    for (Local_Channel* lc : m_locchannels)
        if (lc->m_solo)
            return true;
    return false;
}

void NJClient::SetLocalChannelInfo (int channel, const char* name, bool setSource, int source, bool setBitrate,
                                    int bitrate, bool setBroadcast, bool broadcast, bool setOutput, int output,
                                    bool setFlags, int flags)
{
    if (channel < 0 || channel >= kLocalChannels)
        return;
    // The lock covers both the change and the post, so updates enter the ring in the order in
    // which the records changed. A setting whose set flag is false, or a null name, leaves the
    // record as it was.
    std::lock_guard<std::mutex> lock (m_localchannel_lock);
    bool created = false;
    Local_Channel* lc = FindOrCreateLocalChannel (channel, created);
    if (name != nullptr)
    {
        // Longer names would not fit into the channel announcement, which would end the session.
        const int length = utf8PrefixLength (name, (int) std::strlen (name), kMaxChannelNameBytes);
        lc->m_name.set (std::string (name, (size_t) length).c_str());
    }
    if (setSource)
        lc->m_source = source;
    if (setBitrate)
        lc->m_bitrate = bitrate;
    if (setBroadcast)
        lc->m_broadcast = broadcast;
    if (setOutput)
        lc->m_output = output;
    if (setFlags)
        lc->m_flags = flags;

    if (lc->m_mirror_dirty)
        return; // its whole state goes over as soon as the ring has room

    LocalChannelUpdate update = FullLocalState (*lc);
    // The fields are filled from the record in either case; for a channel that existed before,
    // only the kind is replaced.
    if (! created)
        update.kind = LocalChannelUpdate::LocalInfoUpdate;
    if (! PostLocalUpdate (update))
    {
        // Nothing is lost when the ring is full: the record already holds the new values, and the
        // flag asks for the complete state to be posted later. Until then further changes only
        // need to reach the record.
        lc->m_mirror_dirty = true;
        Log ("WARNING: m_locchan_update_q full; SetLocalChannelInfo update deferred (channel=%d)\n", channel);
    }
}

void NJClient::SetLocalChannelMonitoring (int channel, bool setVolume, float volume, bool setPan, float pan,
                                          bool setMute, bool mute, bool setSolo, bool solo)
{
    if (channel < 0 || channel >= kLocalChannels)
        return;
    std::lock_guard<std::mutex> lock (m_localchannel_lock);
    bool created = false;
    Local_Channel* lc = FindOrCreateLocalChannel (channel, created);
    if (setVolume)
        lc->m_volume = volume;
    if (setPan)
        lc->m_pan = pan;
    if (setMute)
        lc->m_mute = mute;
    if (setSolo)
    {
        lc->m_solo = solo;
        RecomputeLocalSoloFlag();
    }

    // The pending full update will carry the values stored above, so a separate one is not needed.
    if (lc->m_mirror_dirty)
        return;

    // A new channel reaches the audio side with the values its record holds, so that both
    // sides agree on where it is monitored.
    LocalChannelUpdate update = FullLocalState (*lc);
    // For a known channel the set flags mark what this call changed. With only setMute given,
    // volume and pan travel along in the update but are not flagged.
    if (! created)
    {
        update.kind = LocalChannelUpdate::LocalMonitoringUpdate;
        update.setVolume = setVolume;
        update.setPan = setPan;
        update.setMute = setMute;
        update.setSolo = setSolo;
    }
    if (! PostLocalUpdate (update))
    {
        lc->m_mirror_dirty = true;
        Log ("WARNING: m_locchan_update_q full; SetLocalChannelMonitoring update deferred (channel=%d)\n", channel);
    }
}

// Returns 0 when the channel is gone or was never there, and -1 when the update ring is full. In
// that case nothing has changed and the caller can try again.
int NJClient::DeleteLocalChannel (int channel)
{
    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        Local_Channel* lc = FindLocalChannel (channel);
        if (lc == nullptr)
            return 0;

        // The channel leaves the list only together with its removal on the audio side;
        // otherwise the audio thread would go on monitoring a channel the server never hears of.
        LocalChannelUpdate update;
        update.kind = LocalChannelUpdate::LocalRemovedUpdate;
        update.channel = channel;
        if (! PostLocalUpdate (update))
        {
            Log ("ERROR: m_locchan_update_q full on DeleteLocalChannel(%d); channel kept\n", channel);
            return -1;
        }
        m_locchannels.removeAt (m_locchannels.find (lc));
        // Has to follow the removal from the list, otherwise the departing channel would still
        // count as soloed.
        if (lc->m_solo)
            RecomputeLocalSoloFlag();
        // The audio side never reads the record; it is kept until the removal has been
        // applied all the same, so that nothing of it is freed while a block may still run
        // with the old mirror.
        m_locchan_deferred_delete_q.push_back ({ lc, update.sequence });
    }
    // The inner scope has ended, so the announcement does not start with m_localchannel_lock held.
    AnnounceLocalChannels();
    return 0;
}

int NJClient::GetLocalChannelMonitoring (int channel, float* volume, float* pan, bool* mute, bool* solo)
{
    std::lock_guard<std::mutex> lock (m_localchannel_lock);
    // For an unknown channel the result is -1 and the caller's variables keep their values. Null
    // pointers are skipped, so a caller can ask for just one setting.
    const Local_Channel* lc = FindLocalChannel (channel);
    if (lc == nullptr)
        return -1;
    if (volume != nullptr)
        *volume = lc->m_volume;
    if (pan != nullptr)
        *pan = lc->m_pan;
    if (mute != nullptr)
        *mute = lc->m_mute;
    if (solo != nullptr)
        *solo = lc->m_solo;
    return 0;
}

// ---- Remote users ----

RemoteUserUpdate NJClient::ChannelInfoRecord (int slot, int channel, const RemoteUserChannel& ch)
{
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerChannelInfoUpdate;
    update.slot = slot;
    update.channel = channel;
    update.flags = ch.m_flags;
    update.volume = ch.m_volume;
    update.pan = ch.m_pan;
    update.output = ch.m_out_chan_index;
    return update;
}

// Bit n stands for channel n in all four masks. They travel in one record, so the audio side does
// not see a new presence mask paired with old mute or solo bits.
RemoteUserUpdate NJClient::MaskRecord (int slot, const RemoteUser& user)
{
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerChannelMaskUpdate;
    update.slot = slot;
    update.subscribeMask = user.m_submask;
    update.presenceMask = user.m_chanpresentmask;
    update.muteMask = user.m_mutedmask;
    update.soloMask = user.m_solomask;
    return update;
}

RemoteUserUpdate NJClient::CodecRecord (int slot, int channel, unsigned int codec)
{
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerChannelCodecUpdate;
    update.slot = slot;
    update.channel = channel;
    update.codec = codec;
    return update;
}

// Volume and pan use the same fields as in ChannelInfoRecord; the kind tells whether they belong
// to the whole user or to one channel.
RemoteUserUpdate NJClient::UserStateRecord (int slot, const RemoteUser& user)
{
    RemoteUserUpdate update;
    update.kind = RemoteUserUpdate::PeerUserStateUpdate;
    update.slot = slot;
    update.userMuted = user.m_muted;
    update.volume = user.m_volume;
    update.pan = user.m_pan;
    return update;
}

// Names are compared byte for byte, case included. The index is only good while the caller keeps
// the list locked, because a removal changes positions.
int NJClient::FindRemoteUser (const char* name) const
{
    const int n = m_remoteusers.size();
    for (int i = 0; i < n; ++i)
        if (std::strcmp (m_remoteusers[i]->m_name.get(), name) == 0)
            return i;
    return -1;
}

void NJClient::RecomputeRemoteSoloFlag()
{
    bool any = false;
    for (RemoteUser* user : m_remoteusers)
        if (user->m_solomask != 0)
        {
            any = true;
            break;
        }
    const int others = m_solo_flags & ~1;
    m_solo_flags = any ? (others | 1) : others;
}

void NJClient::SetRemoteUserState (int userIndex, bool setVolume, float volume, bool setPan, float pan, bool setMute,
                                   bool mute)
{
    // The order, list lock before state lock, is the same wherever both are taken here; reversing
    // it in one place could deadlock.
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    RemoteUser* user = m_remoteusers[userIndex];
    if (user == nullptr)
        return;
    if (setVolume)
        user->m_volume = volume;
    if (setPan)
        user->m_pan = pan;
    if (setMute)
        user->m_muted = mute;
    // Without a slot the audio side has no place for this user. The record keeps the values until
    // a slot is assigned.
    if (user->m_slot < 0)
        return;
    RemoteUserUpdate update = UserStateRecord (user->m_slot, *user);
    PostPeerUpdate (update);
}

void NJClient::SetRemoteChannelState (int userIndex, int channel, bool setSubscribe, bool subscribe, bool setVolume,
                                      float volume, bool setPan, float pan, bool setMute, bool mute, bool setSolo,
                                      bool solo, bool setOutput, int output)
{
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    RemoteUser* user = m_remoteusers[userIndex];
    if (user == nullptr || channel < 0 || channel >= kUserChannels)
        return;
    // Channel 3 becomes 0x08, the same bit in the presence, subscribe, mute and solo masks.
    const unsigned int bit = 1u << channel;
    if ((user->m_chanpresentmask & bit) == 0)
        return;

    RemoteUserChannel& ch = user->m_channels[channel];
    bool masksChanged = false;
    // A repeated call with the same value queues nothing for the server; a real change sends the
    // user's whole mask, not just this bit.
    if (setSubscribe && ((user->m_submask & bit) != 0) != subscribe)
    {
        user->m_submask = subscribe ? (user->m_submask | bit) : (user->m_submask & ~bit);
        QueueUserMask (user->m_name.get(), user->m_submask);
        masksChanged = true;
    }
    if (setVolume)
        ch.m_volume = volume;
    if (setPan)
        ch.m_pan = pan;
    if (setOutput)
        ch.m_out_chan_index = output;
    if (setMute)
    {
        const unsigned int before = user->m_mutedmask;
        user->m_mutedmask = mute ? (before | bit) : (before & ~bit);
        // Setting a bit that is already set leaves the mask equal, and no record is posted for it.
        masksChanged |= before != user->m_mutedmask;
    }
    if (setSolo)
    {
        const unsigned int before = user->m_solomask;
        user->m_solomask = solo ? (before | bit) : (before & ~bit);
        masksChanged |= before != user->m_solomask;
        RecomputeRemoteSoloFlag();
    }

    // For a user waiting for a slot, the record and the subscription have been updated by now;
    // only the posts to the audio side are skipped.
    const int slot = user->m_slot;
    if (slot < 0)
        return;
    // Values and masks go in separate records: a volume change alone posts one, a new pan together
    // with a changed mute posts two.
    if (setVolume || setPan || setOutput)
    {
        RemoteUserUpdate update = ChannelInfoRecord (slot, channel, ch);
        PostPeerUpdate (update);
    }
    if (masksChanged)
    {
        RemoteUserUpdate update = MaskRecord (slot, *user);
        PostPeerUpdate (update);
    }
}

void NJClient::GetRemoteUsers (std::vector<RemoteUserInfo>& users)
{
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    users.clear();
    users.reserve ((size_t) m_remoteusers.size());
    for (RemoteUser* user : m_remoteusers)
    {
        RemoteUserInfo info;
        copySnapshotName (info.name, info.nameLength, user->m_name, kSnapshotNameBytes);
        info.muted = user->m_muted;
        info.volume = user->m_volume;
        info.pan = user->m_pan;
        // Peaks are measured on the audio side and read from the slot's mirror. A user without a
        // slot keeps the default peaks of RemoteChannelInfo.
        const PeerMirror* mirror = user->m_slot >= 0 ? &m_peer_mirrors[user->m_slot] : nullptr;
        for (int c = 0; c < kUserChannels; ++c)
        {
            const unsigned int bit = 1u << c;
            // Absent channels are left out, so a position in info.channels is not a channel
            // number: with channels 0 and 4 present, entry 1 has channelIndex 4.
            if ((user->m_chanpresentmask & bit) == 0)
                continue;
            const RemoteUserChannel& ch = user->m_channels[c];
            RemoteChannelInfo channel;
            copySnapshotName (channel.name, channel.nameLength, ch.m_name, kSnapshotNameBytes);
            channel.channelIndex = c;
            channel.subscribed = (user->m_submask & bit) != 0;
            channel.muted = (user->m_mutedmask & bit) != 0;
            channel.soloed = (user->m_solomask & bit) != 0;
            channel.volume = ch.m_volume;
            channel.pan = ch.m_pan;
            channel.outputPair = ch.m_out_chan_index;
            channel.codec = (int) ch.m_codec;
            channel.flags = ch.m_flags;
            if (mirror != nullptr)
            {
                channel.peakLeft = mirror->channels[c].peakLeft;
                channel.peakRight = mirror->channels[c].peakRight;
            }
            info.channels.push_back (channel);
        }
        users.push_back (std::move (info));
    }
}

void NJClient::RemoveRemoteUserAt (int index)
{
    RemoteUser* user = m_remoteusers[index];
    if (user == nullptr)
        return;
    m_remoteusers.removeAt (index);
    if (user->m_slot >= 0)
    {
        // Once released, the slot may go to somebody else, so the record must stop naming it;
        // other code takes -1 as having no slot.
        ReleasePeerSlot (user->m_slot);
        user->m_slot = -1;
    }
    // The record is parked, not deleted, because m_pending_masks may still point to it until the
    // next flush. The callers hold both user locks.
    m_remoteuser_deferred_delete_q.push_back (user);
}

// Applies one announced channel: an active item adds or updates it, an inactive one takes it away.
// A user is created with the first channel and leaves the list with the last one.
void NJClient::ApplyUserInfoItem (const UserInfoItem& item)
{
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    m_users_changed = true;
    if (item.channelIndex < 0 || item.channelIndex >= kUserChannels)
        return;
    const int c = item.channelIndex;
    const unsigned int bit = 1u << c;
    const char* userName = item.userName != nullptr ? item.userName : "";
    const char* channelName = item.channelName != nullptr ? item.channelName : "";
    int index = FindRemoteUser (userName);

    if (item.active)
    {
        bool created = false;
        if (index < 0)
        {
            if (m_remoteusers.size() >= kMaxRemoteUsers)
            {
                // A server that keeps announcing new names must not grow us without end.
                ++m_remoteuser_cap_drops;
                // Each ignored announcement is counted, but the warning is written once, so a
                // stream of new names does not fill the log.
                if (! m_remoteuser_cap_logged)
                    Log ("WARNING: %d remote users listed; further users are ignored\n", kMaxRemoteUsers);
                m_remoteuser_cap_logged = true;
                return;
            }
            RemoteUser* fresh = new RemoteUser (userName);
            m_remoteusers.add (fresh);
            index = m_remoteusers.size() - 1;
            created = true;
        }
        RemoteUser* user = m_remoteusers[index];
        RemoteUserChannel& ch = user->m_channels[c];
        ch.m_flags = item.flags;
        // Sessions collected earlier must not outlive the flag, or they would turn up again if the
        // channel returned to session mode.
        if ((item.flags & kFlagSession) == 0)
            ch.m_sessions.Clear();
        ch.m_name.set (channelName);
        user->m_chanpresentmask |= bit;
        if (m_auto_subscribe != 0)
        {
            user->m_submask |= bit;
            QueueAnnouncedUserMask (user);
        }
        const int mode = m_output_pair_mode;
        // Only a channel still on output 0 gets a pair chosen for it, so an assignment made
        // earlier survives a repeated announcement.
        if ((mode == 1 || mode == 2) && m_output_count >= 3 && ch.m_out_chan_index == 0)
        {
            int chosen = -1;
            if (mode == 2)
            {
                // Mode 2 keeps a user's channels together by taking the output of the highest
                // other channel present. With mask 0x0B (channels 0, 1 and 3) and c = 3, channel 1
                // decides; the loop ends at channel 4, as 0x10 exceeds the mask. If there is no
                // other channel, chosen stays -1 and a free pair is looked up, as in mode 1.
                for (int other = 0; other < kUserChannels && (1u << other) <= user->m_chanpresentmask; ++other)
                    if (other != c && (user->m_chanpresentmask & (1u << other)) != 0)
                        chosen = user->m_channels[other].m_out_chan_index;
            }
            ch.m_out_chan_index = chosen >= 0 ? chosen : FindFreeOutputPair();
        }

        if (created)
        {
            // The slot's state goes out with it; a user without a slot is heard once one frees.
            if (AssignPeerSlot (user, index) < 0)
                return;
        }
        const int slot = user->m_slot;
        if (slot < 0)
            return;
        // The channel's settings are posted ahead of the mask that marks it present, so its volume
        // and output are known by the time it counts.
        RemoteUserUpdate info = ChannelInfoRecord (slot, c, ch);
        PostPeerUpdate (info);
        RemoteUserUpdate masks = MaskRecord (slot, *user);
        PostPeerUpdate (masks);
        return;
    }

    // The removal of a user who is not listed, for instance one ignored at the limit, has nothing
    // to undo.
    if (index < 0)
        return;
    RemoteUser* user = m_remoteusers[index];
    RemoteUserChannel& ch = user->m_channels[c];
    ch.m_sessions.Clear();
    ch.m_name.clear();
    const unsigned int soloBefore = user->m_solomask;
    user->m_chanpresentmask &= ~bit;
    user->m_submask &= ~bit;
    user->m_solomask &= ~bit;
    if (user->m_chanpresentmask != 0)
    {
        // The flag can only change when this was the user's one soloed channel. For bit 0x04, a
        // former mask of 0x04 leaves nothing and needs the recompute, while 0x06 leaves 0x02 and
        // the flag stands.
        if (soloBefore == bit)
            RecomputeRemoteSoloFlag();
        if (user->m_slot >= 0)
        {
            RemoteUserUpdate masks = MaskRecord (user->m_slot, *user);
            PostPeerUpdate (masks);
        }
        return;
    }
    // The last channel is gone, so the user goes too. The recompute comes second because it walks
    // the list and must no longer find this user.
    RemoveRemoteUserAt (index);
    RecomputeRemoteSoloFlag();
}

// While masks are being collected the user is only noted, and m_mask_pending keeps it from being
// noted twice. The mask itself is read at the flush, so three channels announced in a row end up
// as one entry with all three bits.
void NJClient::QueueAnnouncedUserMask (RemoteUser* user)
{
    if (! m_collecting_masks)
    {
        QueueUserMask (user->m_name.get(), user->m_submask);
        return;
    }
    if (! user->m_mask_pending)
    {
        user->m_mask_pending = true;
        m_pending_masks.push_back (user);
    }
}

void NJClient::FlushAnnouncedUserMasks()
{
    // One message per announced user would overflow the send queue with a big room: the
    // subscriptions go out together, each user once with its mask after the whole announcement.
    // Users who left meanwhile are still allocated (they are freed by the maintenance step).
    std::vector<RemoteUser*> users;
    {
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (m_userstate_lock);
        // The swap empties the shared list in one step. The marks are cleared even when there is
        // no connection, otherwise these users could not be noted again later.
        users.swap (m_pending_masks);
        for (RemoteUser* user : users)
            user->m_mask_pending = false;
        if (m_netcon == nullptr)
            return;
        UserMaskBuilder builder;
        int payload = 0;
        for (RemoteUser* user : users)
        {
            if (user->m_chanpresentmask == 0)
                continue; // left during the announcement
            // An entry is the name, its terminating zero and a mask of four bytes: "bass" takes 9.
            const int entry = user->m_name.length() + 1 + 4;
            if (entry > kMaxPlainPayload)
            {
                Log ("WARNING: user name of %d bytes too long to subscribe to\n", user->m_name.length());
                continue;
            }
            // An entry is not split over two messages. If it does not fit, the message so far goes
            // out and the entry opens the next one. This relies on finishSetUserMask leaving the
            // builder empty, since payload starts again from 0.
            if (payload + entry > kMaxPlainPayload)
            {
                m_netcon->Send (builder.finishSetUserMask());
                payload = 0;
            }
            builder.addUserMaskEntry (user->m_name.get(), user->m_submask);
            payload += entry;
        }
        // All users may have been skipped, and then no message is sent.
        if (payload > 0)
            m_netcon->Send (builder.finishSetUserMask());
    }
}

// Returns the first output of the least used pair, counting from output 2. With fewer than four
// outputs there is no second full pair and the answer is 0. The callers hold the user locks, as
// this walks the user list.
int NJClient::FindFreeOutputPair()
{
    const int outputs = m_output_count;
    if (outputs < 4)
        return 0;
    // Limits the search to the size of the table below, so larger output counts cannot index past
    // it.
    const int count = std::min (outputs, 256);
    int use[256] = {};
    for (RemoteUser* user : m_remoteusers)
    {
        for (int c = 0; c < kUserChannels; ++c)
        {
            const int index = user->m_channels[c].m_out_chan_index;
            // Masking removes the mono flag and leaves the output number. Outputs 0 and 1 are not
            // candidates, so they are not counted.
            const int first = index & (kOutputMono - 1);
            if (first <= 1)
                continue;
            // A channel present now weighs 16 per output, the remembered output of an absent one
            // 1. With six outputs, a present stereo channel on pair 2 adds 32 and an absent one on
            // pair 4 adds 2, so pair 4 is returned.
            const int weight = (user->m_chanpresentmask & (1u << c)) != 0 ? 16 : 1;
            if (first < count)
                use[first] += weight;
            if ((index & kOutputMono) == 0 && first + 1 < count)
                use[first + 1] += weight;
        }
    }
    int best = -1;
    int bestSum = 0;
    // The bound makes sure that both outputs of a pair exist: with five outputs only pair 2 is
    // tried, as output 5 would be missing for pair 4.
    for (int pair = 2; pair < count - 1; pair += 2)
    {
        const int sum = use[pair] + use[pair + 1];
        if (sum == 0)
            return pair;
        // The strict comparison lets the lower pair win a tie.
        if (best < 0 || sum < bestSum)
        {
            best = pair;
            bestSum = sum;
        }
    }
    return best < 0 ? 0 : best;
}

// ---- Meters ----

void NJClient::GetIntervalPosition (int* length, int* position) const
{
    // Until the audio thread has taken up a reset, the published values still belong to the
    // session before. The substitute length of 1000 is not zero, so position divided by length
    // stays defined.
    const bool reset = ClockResetPending();
    if (length != nullptr)
        *length = reset ? 1000 : (int) m_pub_interval_length;
    if (position != nullptr)
        *position = reset ? 0 : std::max (0, (int) m_pub_interval_pos);
}

float NJClient::LocalChannelPeak (int index, int which) const
{
    // The mirror may still hold old peaks after a channel is removed; the active test keeps them
    // from showing.
    if (index < 0 || index >= kLocalChannels || ! m_local_mirrors[index].active)
        return 0.0f;
    return pickPeak (m_local_mirrors[index].peakLeft, m_local_mirrors[index].peakRight, which);
}

float NJClient::RemoteChannelPeak (int userIndex, int channel, int which)
{
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    const RemoteUser* user = m_remoteusers[userIndex];
    // The slot has to be tested before the lookup below, since -1 would index in front of the
    // mirror array.
    if (user == nullptr || channel < 0 || channel >= kUserChannels || user->m_slot < 0
        || (user->m_chanpresentmask & (1u << channel)) == 0)
        return 0.0f;
    const PeerChannelMirror& mirror = m_peer_mirrors[user->m_slot].channels[channel];
    return pickPeak (mirror.peakLeft, mirror.peakRight, which);
}

float NJClient::OutputPeak (int which) const
{
    if (ClockResetPending())
        return 0.0f;
    return pickPeak ((float) m_master_peak_left.load(), (float) m_master_peak_right.load(), which);
}

int64_t NJClient::ElapsedMs() const
{
    if (ElapsedResetPending())
        return 0;
    const int rate = m_sample_rate;
    // Without a sample rate the samples cannot be converted, and dividing by 0 has to be avoided,
    // so only the milliseconds already booked count.
    if (rate <= 0)
        return m_elapsed_ms;
    // Multiplying before dividing keeps the part below a second: 24000 samples at 48000 Hz add 500
    // ms, whereas dividing first would give 0.
    return m_elapsed_ms + m_elapsed_samples * 1000 / rate;
}

// State and both time marks go back together, so a fresh start does not meet an old start or end
// time.
void NJClient::ResetBufferDelay()
{
    m_delay_state = 0;
    m_delay_start_ms = 0;
    m_delay_end_ms = 0;
}
