#pragma once

#include "ProtocolMessage.h"

#include <cstdint>

// Builders of the client messages. Each returns a new message with a reference count of 0, or
// nullptr when memory runs out (then nothing stays allocated). An absent string counts as empty.

// ClientAuthUser: 20-byte login hash, user name, client capabilities, client version.
ProtocolMessage* buildAuthUser (const unsigned char* hash20, const char* userName, uint32_t clientCaps,
                                uint32_t clientVersion);

// ClientUploadIntervalBegin: GUID (16 bytes, all zero for silence), estimated size, codec code
// (0 for silence), local channel index.
ProtocolMessage* buildUploadIntervalBegin (const unsigned char* guid16, uint32_t estimatedSize, uint32_t codec,
                                           int channelIndex);

// ClientUploadIntervalWrite: GUID, flags (bit 0 = last write), then count encoded bytes
// (none when data is absent).
ProtocolMessage* buildUploadIntervalWrite (const unsigned char* guid16, int flags, const void* data, int count);

// ChatMessage: always five strings, an absent one as a lone NUL.
ProtocolMessage* buildChatMessage (const char* s1, const char* s2 = nullptr, const char* s3 = nullptr,
                                   const char* s4 = nullptr, const char* s5 = nullptr);
