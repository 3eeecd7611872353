#pragma once

#include "ProtocolMessage.h"

#include <cstdint>

// Parsers of received messages. Results: 0 success, -1 another kind (parseDownloadIntervalBegin
// also for a user name without its NUL), 1 payload shorter than the kind's minimum, 2 no
// message, 3 (chat only) the first string is not NUL-terminated. String and data pointers point
// into the payload and live as long as the message. Nothing is read outside the payload.
// Fields the payload does not carry keep the value the caller preset (the defaults below).

struct AuthChallengeFields
{
    unsigned char challenge[8] {};
    uint32_t serverCaps = 0;       // bit 0 licence follows, bit 1 encryption offered, bits 8-15 keep-alive s
    uint32_t protocolVersion = 0;
    const char* licenseAgreement = nullptr; // only with caps bit 0 and a NUL inside the payload
};

struct AuthReplyFields
{
    int flag = 0;                  // non-zero accepted; bit 1 encryption confirmed
    const char* text = nullptr;    // error text on refusal, the server's user name on success
    int maxChannels = 32;
};

struct ConfigChangeFields
{
    int bpm = 120;
    int bpi = 32;
};

struct DownloadIntervalBeginFields
{
    unsigned char guid[16] {};     // all zero: silent interval, no writes follow
    uint32_t estimatedSize = 0;
    uint32_t codec = 0;            // makeFourCC order; 0 for silence
    int channelIndex = 0;
    const char* userName = nullptr;
};

struct DownloadIntervalWriteFields
{
    unsigned char guid[16] {};
    int flags = 0;                 // bit 0: last write of the interval
    const unsigned char* data = nullptr;
    int dataLength = 0;
};

struct UploadIntervalBeginFields
{
    unsigned char guid[16] {};
    uint32_t estimatedSize = 0;
    uint32_t codec = 0;
    int channelIndex = 0;
};

struct ChatMessageFields
{
    const char* strings[5] {};     // absent strings are nullptr
};

// One channel announcement of a ServerUserInfoChange.
struct UserInfoItem
{
    int active = 0;                // non-zero: the channel exists; 0: removed
    int channelIndex = 0;
    int volume = 0;                // signed 16-bit
    int pan = 0;                   // the signed byte's unsigned value, 0..255
    int flags = 0;
    const char* userName = nullptr;
    const char* channelName = nullptr;
};

int parseAuthChallenge (const ProtocolMessage* msg, AuthChallengeFields& out);
int parseAuthReply (const ProtocolMessage* msg, AuthReplyFields& out);
int parseConfigChange (const ProtocolMessage* msg, ConfigChangeFields& out);
// Only checks kind and length; the items are read with nextUserInfoItem.
int parseUserInfoChange (const ProtocolMessage* msg);
int parseDownloadIntervalBegin (const ProtocolMessage* msg, DownloadIntervalBeginFields& out);
int parseDownloadIntervalWrite (const ProtocolMessage* msg, DownloadIntervalWriteFields& out);
// Reads a client message back (debug output).
int parseUploadIntervalBegin (const ProtocolMessage* msg, UploadIntervalBeginFields& out);
// Clears all five strings, then sets string k only when strings 1..k are all NUL-terminated.
int parseChatMessage (const ProtocolMessage* msg, ChatMessageFields& out);

// Reads the item at offset (0 for the first). Returns the offset of the next item, or 0 when no
// complete item begins there; loop while the result is positive.
int nextUserInfoItem (const ProtocolMessage* msg, int offset, UserInfoItem& out);
