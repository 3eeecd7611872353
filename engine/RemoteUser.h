#pragma once

#include "GrowString.h"
#include "RemoteUserChannel.h"

// One remote user of the session, in the engine's list in order of arrival (its position is
// its user index). Run thread only, under the user locks; the audio side never sees it (it
// works on the peer mirror of the user's slot).
class RemoteUser
{
public:
    static constexpr int kChannels = 32;

    explicit RemoteUser (const char* name) : m_name (name) {}

    RemoteUser (const RemoteUser&) = delete;
    RemoteUser& operator= (const RemoteUser&) = delete;

    GrowString m_name;
    bool m_muted = false;
    float m_volume = 1.0f;
    float m_pan = 0.0f;
    unsigned int m_submask = 0;         // subscribed channels
    unsigned int m_chanpresentmask = 0; // channels announced
    unsigned int m_mutedmask = 0;
    unsigned int m_solomask = 0;
    double m_last_session_end = -1.0;
    double m_last_session_time = 0.0;
    int m_slot = -1; // peer slot, -1 without one (listed, not heard)
    bool m_mask_pending = false; // its subscription goes out at the end of the announcement
    RemoteUserChannel m_channels[kChannels];
};
