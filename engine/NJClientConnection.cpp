// Connecting, disconnecting and what is sent outside the run step.

#include "NJClient.h"

#include "I_NJEncoder.h"
#include "IntervalDownload.h"
#include "JNL_Connection.h"
#include "Local_Channel.h"
#include "MessageBuilders.h"
#include "MessageConnection.h"
#include "RandomPool.h"
#include "RemoteUser.h"
#include "UserMaskBuilder.h"
#include "WavFileWriter.h"

#include <openssl/crypto.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>

// Opens and tears down a server session, and sends user masks and chat while a connection exists.
// Connect always runs Disconnect first, so a new session starts from cleared credentials, an
// emptied roster and no leftover downloads. m_netcon is the shared gate: null means offline, and
// both send paths test it before building a message. Remote users leave through a deferred-delete
// queue, because the audio side may still be using their slots.
void NJClient::SeedRandomPool()
{
    unsigned char seed[8];
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds> (
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const uint32_t ms = (uint32_t) ticks;
    const uint32_t seconds = (uint32_t) std::time (nullptr);
    std::memcpy (seed, &ms, 4);
    std::memcpy (seed + 4, &seconds, 4);
    RandomPool::addEntropy (seed, (int) sizeof (seed));
}

void NJClient::CloseConnection()
{
    delete m_netcon;
    m_netcon = nullptr;
}

void NJClient::CloseMasterRecording()
{
    delete m_master_encoder;
    m_master_encoder = nullptr;
    delete m_master_wav;
    m_master_wav = nullptr;
    if (m_master_encoded != nullptr)
        std::fclose (m_master_encoded);
    m_master_encoded = nullptr;
}

void NJClient::QueueUserMask (const char* user, unsigned int mask)
{
    if (m_netcon == nullptr)
        return;
    UserMaskBuilder builder;
    builder.addUserMaskEntry (user, mask);
    m_netcon->Send (builder.finishSetUserMask());
}

int NJClient::SendChatMessage (const char* a, const char* b, const char* c, const char* d, const char* e)
{
    // Returns 1 when offline, -1 when the text is too long and 0 once the message has been handed
    // to Send.
    if (m_netcon == nullptr)
        return 1;
    // One extra byte per argument, counted for null ones too: "MSG" and "hi" with three nulls give
    // 5 + 3 + 2 = 10.
    size_t payload = 5;
    for (const char* text : { a, b, c, d, e })
        if (text != nullptr)
            payload += std::strlen (text);
    if (payload > (size_t) kMaxChatPayloadBytes)
    {
        Log ("WARNING: chat message of %zu bytes refused\n", payload);
        return -1;
    }
    m_netcon->Send (buildChatMessage (a, b, c, d, e));
    return 0;
}

void NJClient::Connect (const char* server, const char* user, const char* password)
{
    // Must come before the fields below are set, since it clears the server, user name and
    // password.
    Disconnect();
    // The audio side zeroes the elapsed counters at its next block.
    m_handover_elapsed_serial = NextHandoverSerial (m_handover_elapsed_serial, 56, 0xFF);
    PublishHandover();

    m_server.set (server != nullptr ? server : "");
    m_user_name.set (user != nullptr ? user : "");
    m_password.set (password != nullptr ? password : "");

    std::string host;
    int port = kDefaultPort;
    ParseServerText (server, host, port);

    auto* connection = new JNL_Connection (JNL_AUTODNS, 65536, 65536);
    connection->ConnectHost (host.c_str(), port);
    m_netcon = new MessageConnection (connection);
    const JNL_Socket socket = connection->Socket();
    // Without a valid socket the option is skipped and the connection carries on. TCP_NODELAY
    // stops small messages from being held back to be merged with later ones.
    if (socket != JNL_InvalidSocket)
    {
        const int on = 1;
        ::setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    }
    m_failure_reported = false;
    m_remoteuser_cap_logged = false;
    m_status = 0;
    m_public_status.store ((int) ClientStatus::Connecting, std::memory_order_relaxed);
}

void NJClient::Disconnect()
{
    m_error_text.clear();
    m_server.clear();
    m_user_name.clear();
    WipePassword();
    // A plain memset could be optimised away; this call is not.
    OPENSSL_cleanse (m_auth_challenge, sizeof (m_auth_challenge));

    CloseConnection();
    // Captured audio still in the rings belongs to the session that ends.
    DrainLocalBlockRings();

    {
        // Nothing here waits for the audio thread: every slot is released (its removal goes
        // out now or as soon as the ring has room) and comes free once the audio side has
        // applied it.
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
        // List lock first, then state lock, the same order as in the download code; reversing it
        // here could deadlock.
        std::lock_guard<std::mutex> stateLock (m_userstate_lock);
        if (! m_remoteusers.isEmpty())
        {
            for (RemoteUser* user : m_remoteusers)
            {
                if (user->m_slot >= 0)
                    ReleasePeerSlot (user->m_slot);
                user->m_slot = -1;
                m_remoteuser_deferred_delete_q.push_back (user);
            }
            m_remoteusers.clear();
            m_users_changed = true;
        }
        RecomputeRemoteSoloFlag();
    }

    // Has to stay outside the locks above: deleting a download can run its final playback check,
    // which takes both mutexes again, and std::mutex is not recursive. With the roster already
    // empty, that check finds no user and deletes the playback.
    FreeAllDownloads();
    RemoveSessionFiles();

    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        for (Local_Channel* lc : m_locchannels)
            lc->FreeSessionState();
    }

    m_master_bq.Clear();
    ResetSessionState(); // the interval count too, through the audio side
    // Stored last with release order, so a thread that reads Disconnected with acquire order also
    // sees the cleanup above.
    m_public_status.store ((int) ClientStatus::Disconnected, std::memory_order_release);
}
