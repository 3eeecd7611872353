// The run step: login, tempo, user and channel announcements, chat and session reports.

#include "NJClient.h"

#include "MessageBuilders.h"
#include "MessageConnection.h"
#include "IntervalFileNames.h"
#include "MessageParsers.h"
#include "RemoteUser.h"
#include "Sha1.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
constexpr uint32_t kClientVersion = 0x20000;
constexpr uint32_t kCapLicenceAccepted = 1;
constexpr uint32_t kCapWantsEncryption = 4;

// Tempos a server may set; anything else would leave the interval clock without a sane length.
constexpr int kMinBpm = NJClient::kMinServerBpm;
constexpr int kMaxBpm = NJClient::kMaxServerBpm;
constexpr int kMinBpi = NJClient::kMinServerBpi;
constexpr int kMaxBpi = NJClient::kMaxServerBpi;

// Both letter cases are accepted, and pairs of digits become bytes in text order: "3f" gives 3 *
// 16 + 15 = 63. On false, guid may already be partly filled, so callers must not use it.
bool parseGuidHex (const char* text, unsigned char guid[16])
{
    // The exact length check keeps every index below, up to 2 * 15 + 1 = 31, inside the text.
    if (std::strlen (text) != 32)
        return false;
    for (int i = 0; i < 16; ++i)
    {
        int value = 0;
        for (int k = 0; k < 2; ++k)
        {
            const char c = text[2 * i + k];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * 16 + digit;
        }
        guid[i] = (unsigned char) value;
    }
    return true;
}

// "start length": two decimal numbers separated by one or more blanks.
bool parseStartAndLength (const char* text, double& start, double& length)
{
    char* end = nullptr;
    start = std::strtod (text, &end);
    // end == text means strtod found no number. Requiring a blank after it rejects "12.5,4", while
    // "12.5 4" gives start 12.5 and length 4. Text after the second number is ignored.
    if (end == text || (*end != ' ' && *end != '\t'))
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end == '\0')
        return false;
    const char* second = end;
    length = std::strtod (second, &end);
    return end != second;
}
} // namespace

// Handles at most one message per call. Returns 0 when there was work, so that the caller can come
// straight back, and 1 when it may rest.
int NJClient::Run()
{
    int idle = 1;
    // These three steps come before the connection test, so the queues are emptied even with no
    // connection.
    DrainMasterBlockRing();
    DrainLocalBlockRings();
    FlushMasterQueue();

    if (m_netcon != nullptr)
    {
        ProtocolMessage* message = m_netcon->Run (&idle);
        if (message == nullptr)
        {
            // The error is looked at only when no message came out, so messages already received
            // are handled before the failure is.
            if (m_netcon->ErrorState() != 0)
            {
                HandleConnectionFailure();
                return 1;
            }
        }
        else
        {
            // Our own reference keeps the message alive while the handlers read from it; it must
            // be released only after HandleMessage returns.
            message->addRef();
            const bool refused = HandleMessage (message);
            message->releaseRef();
            if (refused)
                return 0;
        }
    }

    if (m_netcon != nullptr && RunUploads())
        idle = 0;

    // The early returns above skip this store, so HandleAuthChallenge and HandleConnectionFailure
    // each publish the status themselves.
    m_public_status.store ((int) statusToPublic (m_status), std::memory_order_relaxed);
    return idle ? 1 : 0;
}

// True means only that the server's challenge was refused and the connection closed. Messages that
// fail to parse and kinds not listed are dropped, and the session goes on.
bool NJClient::HandleMessage (ProtocolMessage* message)
{
    switch (message->getKind())
    {
        case ServerAuthChallenge: return HandleAuthChallenge (message);
        case ServerAuthReply: HandleAuthReply (message); break;
        case ServerConfigChange:
        {
            ConfigChangeFields fields;
            if (parseConfigChange (message, fields) != 0)
                break;
            // One value out of range refuses the whole change, so the tempo and interval in force
            // stay as a pair.
            if (fields.bpm < kMinBpm || fields.bpm > kMaxBpm || fields.bpi < kMinBpi || fields.bpi > kMaxBpi)
            {
                Log ("WARNING: server tempo %d BPM / %d BPI refused\n", fields.bpm, fields.bpi);
                break;
            }
            SetServerTempo (fields.bpm, fields.bpi);
            break;
        }
        case ServerUserInfoChange:
        {
            if (parseUserInfoChange (message) != 0)
                break;
            UserInfoItem item;
            // While this is set, subscription masks are held back for the end of the announcement.
            // It must be cleared before the flush that sends them.
            m_collecting_masks = true;
            // Each call returns the offset at which the next item starts; zero or less ends the
            // loop.
            for (int offset = 0; (offset = nextUserInfoItem (message, offset, item)) > 0;)
                ApplyUserInfoItem (item);
            m_collecting_masks = false;
            FlushAnnouncedUserMasks();
            break;
        }
        case ServerDownloadIntervalBegin: HandleDownloadBegin (message); break;
        case ServerDownloadIntervalWrite: HandleDownloadWrite (message); break;
        case ChatMessage: HandleChat (message); break;
        default: break;
    }
    return false;
}

bool NJClient::HandleAuthChallenge (ProtocolMessage* message)
{
    AuthChallengeFields fields;
    if (parseAuthChallenge (message, fields) != 0)
        return false;
    // The unsigned subtraction tests both ends at once: 0x20000 to 0x2FFFE pass, while 0x1FFFF
    // wraps round to 0xFFFFFFFF and is refused.
    if (fields.protocolVersion - 0x20000u > 0xFFFEu)
    {
        m_error_text.set ("server is incorrect protocol version");
        m_status = 1001;
        m_netcon->Close();
        m_public_status.store ((int) statusToPublic (m_status), std::memory_order_relaxed);
        return true;
    }
    // The keepalive time sits in bits 8 to 15 of the capabilities: 0x0301 gives 3 seconds.
    m_keepalive_seconds = (int) ((fields.serverCaps >> 8) & 0xFF);
    std::memcpy (m_auth_challenge, fields.challenge, sizeof (m_auth_challenge));

    // Collects what the reply will claim: licence accepted and encryption on give 1 | 4 = 5. A
    // declined licence only leaves its bit out; the reply is still sent.
    uint32_t clientCaps = 0;
    if (fields.licenseAgreement != nullptr)
    {
        // The user may take a while to read it.
        m_netcon->SetKeepalive (MessageConnection::kLicenceKeepaliveSeconds);
        if (m_license_callback != nullptr && m_license_callback (m_license_context, fields.licenseAgreement) != 0)
            clientCaps |= kCapLicenceAccepted;
    }
    m_netcon->SetKeepalive (m_keepalive_seconds);

    // Encryption only when offered, with a password, and with a key that could be made.
    if ((fields.serverCaps & 2) != 0 && m_password.length() > 0
        && m_netcon->EnableEncryption (m_password.get(), m_auth_challenge))
        clientCaps |= kCapWantsEncryption;

    unsigned char inner[Sha1::kDigestSize];
    unsigned char hash[Sha1::kDigestSize];
    // The proof is SHA1(SHA1(user ":" password) + challenge). The challenge makes it differ from
    // login to login, and the password itself is not sent. The order of the add calls is part of
    // the protocol.
    Sha1 sha;
    sha.add (m_user_name.get(), m_user_name.length());
    sha.add (":", 1);
    sha.add (m_password.get(), m_password.length());
    sha.result (inner);
    sha.add (inner, (int) sizeof (inner));
    sha.add (m_auth_challenge, (int) sizeof (m_auth_challenge));
    sha.result (hash);
    OPENSSL_cleanse (inner, sizeof (inner));
    // The hash and the key are made: the password is needed no longer.
    WipePassword();

    m_netcon->Send (buildAuthUser (hash, m_user_name.get(), clientCaps, kClientVersion));
    OPENSSL_cleanse (hash, sizeof (hash));
    // Until the reply clears this, a lost connection counts as a failed login (1001), not as a
    // disconnection (1002).
    m_auth_pending = true;
    return false;
}

void NJClient::HandleAuthReply (ProtocolMessage* message)
{
    AuthReplyFields fields;
    if (parseAuthReply (message, fields) != 0)
        return;
    // The reply's text has two meanings: the reason when login is denied, and the user name to go
    // by when it is accepted.
    if (fields.flag == 0)
    {
        if (fields.text != nullptr)
            m_error_text.set (fields.text);
        m_status = 1001;
        m_netcon->Close();
        return;
    }
    if ((fields.flag & 2) == 0 && m_netcon->IsEncrypted())
        m_netcon->ClearEncryption();
    AnnounceLocalChannels();
    m_status = 2;
    m_auth_pending = false;
    m_max_local_channels = fields.maxChannels;
    if (fields.text != nullptr)
        m_user_name.set (fields.text);
}

void NJClient::HandleChat (ProtocolMessage* message)
{
    if (m_chat_callback == nullptr)
        return;
    ChatMessageFields fields;
    // The first string names the kind of message, and nothing below can work without it.
    if (parseChatMessage (message, fields) != 0 || fields.strings[0] == nullptr)
        return;
    // Session reports are used up here and do not reach the chat callback.
    if (std::strcmp (fields.strings[0], "SESSION") == 0)
    {
        HandleSessionReport (fields.strings);
        return;
    }
    // Passing null to %s is undefined, so missing strings are logged as empty. The callback gets
    // the array as parsed, nulls included.
    Log ("chat %s %s %s %s %s\n", fields.strings[0], fields.strings[1] ? fields.strings[1] : "",
         fields.strings[2] ? fields.strings[2] : "", fields.strings[3] ? fields.strings[3] : "",
         fields.strings[4] ? fields.strings[4] : "");
    m_chat_callback (m_chat_context, this, fields.strings, 5);
}

// Expects the user name, the guid as 32 hex digits, the channel index and "start length" in
// strings 1 to 4. A report that fails any check is dropped without a log line.
void NJClient::HandleSessionReport (const char* const* strings)
{
    if (strings[1] == nullptr || strings[2] == nullptr || strings[3] == nullptr || strings[4] == nullptr)
        return;
    unsigned char guid[16];
    double start = 0.0, length = 0.0;
    if (! parseGuidHex (strings[2], guid) || ! parseStartAndLength (strings[4], start, length))
        return;
    const int channel = std::atoi (strings[3]);
    // The list lock is taken before the state lock, and code that needs both must keep that order
    // to avoid deadlock. Both are held to the end because user and ch point into the guarded list.
    std::lock_guard<std::mutex> listLock (m_userlist_lock);
    std::lock_guard<std::mutex> stateLock (m_userstate_lock);
    const int index = FindRemoteUser (strings[1]);
    // The range check must come before the shift below, which is undefined for a negative count or
    // one of 32 and more.
    if (index < 0 || channel < 0 || channel >= kUserChannels)
        return;
    RemoteUser* user = m_remoteusers[index];
    const unsigned int bit = 1u << channel;
    RemoteUserChannel& ch = user->m_channels[channel];
    // The channel must be subscribed, announced and flagged as session; otherwise the interval is
    // not recorded.
    if ((user->m_submask & bit) == 0 || (user->m_chanpresentmask & bit) == 0 || (ch.m_flags & kFlagSession) == 0)
        return;
    ch.m_sessions.Add (start, length, guid);
    // The end is in session seconds (start 8, length 4 gives 12), while the time below is wall
    // clock, in whole seconds.
    user->m_last_session_end = start + length;
    user->m_last_session_time = (double) std::time (nullptr);
    Log ("sessionlog %s %s %d %s %.10f %.10f\n", guidToHex (guid).c_str(), user->m_name.get(), channel,
         ch.m_name.get(), start, length);
}

void NJClient::HandleConnectionFailure()
{
    m_have_config = false;
    PublishHandover(); // back to monitoring only
    // A pending login overrides the other cases. Otherwise 0 becomes 1000, 1 to 999 (such as 2,
    // logged in) becomes 1002, and a code already at 1000 or above is kept.
    if (m_auth_pending)
        m_status = 1001;
    if (m_status == 0)
        m_status = 1000;
    else if (m_status >= 1 && m_status <= 999)
        m_status = 1002;
    // Run comes here again on each pass while the connection's error stands, so the flag limits
    // the report to one line.
    if (! m_failure_reported)
    {
        std::fprintf (stderr,
                      "[NJClient] Connection failed, m_status=%d (1000=cant connect, 1001=auth fail, 1002=disconnected)\n",
                      m_status);
        m_failure_reported = true;
    }
    m_public_status.store ((int) statusToPublic (m_status), std::memory_order_relaxed);
}
