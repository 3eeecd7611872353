#pragma once

#include "ProtocolMessage.h"

// Accumulates a ClientSetChannelInfo: a 16-bit parameter size P, then per channel its name with
// NUL and P parameter bytes (volume LE16, pan clamped to -128..127, flags, zeros). Item i+1
// describes local channel i, so a failed append poisons the whole message rather than shift
// the channels: finishSetChannelInfo then returns nullptr.
class ChannelInfoBuilder
{
public:
    explicit ChannelInfoBuilder (int parameterSize = 4);
    ~ChannelInfoBuilder();

    ChannelInfoBuilder (const ChannelInfoBuilder&) = delete;
    ChannelInfoBuilder& operator= (const ChannelInfoBuilder&) = delete;

    // An absent name counts as empty.
    void addChannelInfoEntry (const char* name, int volume, int pan, int flags);

    // Hands the message over (reference count 0) and leaves the builder empty. Without any entry
    // a ClientSetChannelInfo with an empty payload; nullptr when memory ran out on the way.
    ProtocolMessage* finishSetChannelInfo();

private:
    int m_parameterSize;
    ProtocolMessage* m_message = nullptr;
    bool m_failed = false;
};
