// Connecting, disconnecting and what is sent outside the run step.

#include "NJClient.h"

#include "IntervalDownload.h"
#include "Local_Channel.h"
#include "RandomPool.h"
#include "RemoteUser.h"
#include "WavFileWriter.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <ctime>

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
    m_netcon = nullptr;
}

void NJClient::CloseMasterRecording()
{
    delete m_master_wav;
    m_master_wav = nullptr;
    if (m_master_encoded != nullptr)
        std::fclose (m_master_encoded);
    m_master_encoded = nullptr;
}

void NJClient::QueueUserMask (const char* user, unsigned int mask)
{
    (void) user;
    (void) mask;
}

void NJClient::SendChatMessage (const char* a, const char* b, const char* c, const char* d, const char* e)
{
    (void) a;
    (void) b;
    (void) c;
    (void) d;
    (void) e;
}

void NJClient::Disconnect()
{
    m_error_text.clear();
    m_server.clear();
    m_user_name.clear();
    WipePassword();
    OPENSSL_cleanse (m_auth_challenge, sizeof (m_auth_challenge));

    CloseConnection();

    {
        // Nothing here waits for the audio thread: every slot is released (its removal goes
        // out now or as soon as the ring has room) and comes free once the audio side has
        // applied it.
        std::lock_guard<std::mutex> listLock (m_userlist_lock);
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

    FreeAllDownloads();
    RemoveSessionFiles();

    {
        std::lock_guard<std::mutex> lock (m_localchannel_lock);
        for (Local_Channel* lc : m_locchannels)
            lc->FreeSessionState();
    }

    m_master_bq.Clear();
    m_interval_count = 0;
    ResetSessionState();
    m_public_status.store ((int) ClientStatus::Disconnected, std::memory_order_release);
}
