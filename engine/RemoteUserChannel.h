#pragma once

#include "GrowString.h"
#include "SessionIntervalList.h"

// One channel of a remote user as the run thread knows it (under the user-state lock).
class RemoteUserChannel
{
public:
    float m_volume = 1.0f;
    float m_pan = 0.0f;
    int m_out_chan_index = 0; // output index (bit 10 = mono)
    int m_flags = 0;          // as announced: 2 voice, 4 session
    GrowString m_name;
    unsigned int m_codec = 0; // codec of the last interval that began to play on it
    SessionIntervalList m_sessions;
};
