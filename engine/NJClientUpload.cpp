// Capture hand-over, block drain, encoding and the channel announcement.

#include "NJClient.h"

#include <algorithm>

#include "ChannelInfoBuilder.h"
#include "Local_Channel.h"
#include "MessageConnection.h"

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

void NJClient::CaptureLocalChannel (LocalChannelMirror& mirror, const float* left, const float* right, int frames,
                                    int sampleRate, bool playing, bool seek, double sessionPosition)
{
    (void) mirror;
    (void) left;
    (void) right;
    (void) frames;
    (void) sampleRate;
    (void) playing;
    (void) seek;
    (void) sessionPosition;
}

void NJClient::LocalIntervalBoundary()
{
}

bool NJClient::RunUploads()
{
    return false;
}

void NJClient::FlushMasterQueue()
{
    // Nothing records the main pair: every block goes back to the free list.
    GrowBuffer* entry = nullptr;
    AudioBlockQueue::Attr attr;
    while (m_master_bq.Pop (entry, attr))
        m_master_bq.Recycle (entry);
}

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
                std::lock_guard<std::mutex> lock (m_localchannel_lock);
                if (Local_Channel* lc = FindLocalChannel (i))
                {
                    if (slot->frames > 0)
                        lc->m_bq.Push (slot->attrChannels, slot->time, slot->firstChannel(), slot->frames,
                                       slot->channels > 1 ? slot->secondChannel() : nullptr);
                    else if (slot->channels == 0 && slot->time == -1.0)
                        lc->m_bq.Push (0, -1.0, nullptr, -1);
                    else
                        lc->m_bq.Push (slot->attrChannels, slot->time, nullptr, 0);
                }
            }
            ring.discardFront();
        }
    }
}

void NJClient::DrainMasterBlockRing()
{
    while (LocalBlockSlot* slot = m_master_ring.peek())
    {
        if (slot->frames > 0)
            m_master_bq.Push (slot->attrChannels, slot->time, slot->firstChannel(), slot->frames,
                              slot->channels > 1 ? slot->secondChannel() : nullptr);
        m_master_ring.discardFront();
    }
}
