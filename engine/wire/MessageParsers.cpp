/*
 * Reads fixed fields at known offsets and hands out strings as pointers into the payload. The
 * parsers first go through checkMessage, and strings are accepted only through terminatedString,
 * which is what keeps the later strlen calls inside the payload. A user info message is first
 * checked with parseUserInfoChange and then walked with nextUserInfoItem, which does not look at
 * the kind itself.
 */
#include "MessageParsers.h"

#include "WireBytes.h"

#include <cstring>

namespace
{
// Common checks; on success p and n describe the payload.
int checkMessage (const ProtocolMessage* msg, int kind, int minimum, const unsigned char*& p, int& n)
{
    if (msg == nullptr)
        return 2;
    if (msg->getKind() != kind)
        return -1;
    // n is set before the length test; p is set only once the length is sufficient.
    n = msg->getSize();
    if (n < minimum)
        return 1;
    p = msg->getData();
    if (p == nullptr)
        return 2;
    return 0;
}

// The string at p if a NUL ends it before end, else nullptr.
const char* terminatedString (const unsigned char* p, const unsigned char* end)
{
    // p may equal end, as when an auth reply consists of the flag byte alone.
    if (p >= end)
        return nullptr;
    return std::memchr (p, 0, (size_t) (end - p)) != nullptr ? reinterpret_cast<const char*> (p) : nullptr;
}
} // namespace

int parseAuthChallenge (const ProtocolMessage* msg, AuthChallengeFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ServerAuthChallenge, 16, p, n))
        return r;
    std::memcpy (out.challenge, p, 8);
    out.serverCaps = getLe32 (p + 8);
    out.protocolVersion = getLe32 (p + 12);
    // A licence that is announced but lacks its NUL gives nullptr, not an error.
    out.licenseAgreement = (out.serverCaps & 1) ? terminatedString (p + 16, p + n) : nullptr;
    return 0;
}

int parseAuthReply (const ProtocolMessage* msg, AuthReplyFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ServerAuthReply, 1, p, n))
        return r;
    out.flag = p[0];
    out.text = terminatedString (p + 1, p + n);
    if (out.text != nullptr)
    {
        // Offset just past the text's NUL. With "bob" the text fills 1 to 3, the NUL is at 4 and
        // the channel limit at 5; a payload of 5 bytes keeps the preset limit.
        const int after = 1 + (int) std::strlen (out.text) + 1;
        if (after < n)
            out.maxChannels = p[after];
    }
    return 0;
}

int parseConfigChange (const ProtocolMessage* msg, ConfigChangeFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ServerConfigChange, 4, p, n))
        return r;
    out.bpm = (int) getLe16 (p);
    out.bpi = (int) getLe16 (p + 2);
    return 0;
}

int parseUserInfoChange (const ProtocolMessage* msg)
{
    const unsigned char* p = nullptr;
    int n = 0;
    return checkMessage (msg, ServerUserInfoChange, 1, p, n);
}

int parseDownloadIntervalBegin (const ProtocolMessage* msg, DownloadIntervalBeginFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    // 25 fixed bytes plus at least the NUL of an empty user name.
    if (const int r = checkMessage (msg, ServerDownloadIntervalBegin, 26, p, n))
        return r;
    // Checked before anything is stored, so out stays unchanged on failure.
    const char* user = terminatedString (p + 25, p + n);
    if (user == nullptr)
        return -1;
    std::memcpy (out.guid, p, 16);
    out.estimatedSize = getLe32 (p + 16);
    out.codec = getLe32 (p + 20);
    out.channelIndex = p[24];
    out.userName = user;
    return 0;
}

int parseDownloadIntervalWrite (const ProtocolMessage* msg, DownloadIntervalWriteFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ServerDownloadIntervalWrite, 17, p, n))
        return r;
    std::memcpy (out.guid, p, 16);
    out.flags = p[16];
    out.data = p + 17;
    // A 17-byte message gives length 0, and data then points at the end of the payload and must
    // not be read.
    out.dataLength = n - 17;
    return 0;
}

int parseUploadIntervalBegin (const ProtocolMessage* msg, UploadIntervalBeginFields& out)
{
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ClientUploadIntervalBegin, 25, p, n))
        return r;
    std::memcpy (out.guid, p, 16);
    out.estimatedSize = getLe32 (p + 16);
    out.codec = getLe32 (p + 20);
    out.channelIndex = p[24];
    return 0;
}

int parseChatMessage (const ProtocolMessage* msg, ChatMessageFields& out)
{
    // Cleared ahead of the checks, so strings from an earlier message do not survive a failed
    // parse.
    for (auto& s : out.strings)
        s = nullptr;
    const unsigned char* p = nullptr;
    int n = 0;
    if (const int r = checkMessage (msg, ChatMessage, 1, p, n))
        return r;
    const unsigned char* end = p + n;
    const unsigned char* cur = p;
    for (int k = 0; k < 5; ++k)
    {
        const char* s = terminatedString (cur, end);
        // Only the first string is required. "MSG", NUL, "hi" without a final NUL succeeds with
        // just strings[0] set.
        if (s == nullptr)
            return k == 0 ? 3 : 0;
        out.strings[k] = s;
        cur += std::strlen (s) + 1;
    }
    return 0;
}

int nextUserInfoItem (const ProtocolMessage* msg, int offset, UserInfoItem& out)
{
    if (msg == nullptr || offset < 0)
        return 0;
    const int n = msg->getSize();
    const unsigned char* p = msg->getData();
    // The smallest item is 6 fixed bytes and two NULs. Subtracting from n avoids overflow for a
    // large offset, and a payload under 8 bytes gives a negative limit that no offset passes.
    if (p == nullptr || offset > n - 8)
        return 0;
    const unsigned char* end = p + n;
    const unsigned char* item = p + offset;
    const char* user = terminatedString (item + 6, end);
    if (user == nullptr)
        return 0;
    const unsigned char* afterUser = item + 6 + std::strlen (user) + 1;
    const char* channel = terminatedString (afterUser, end);
    if (channel == nullptr)
        return 0;
    out.active = item[0];
    out.channelIndex = item[1];
    // The cast restores the sign: F6 FF reads as 65526 and becomes -10.
    out.volume = (int) (int16_t) getLe16 (item + 2);
    out.pan = item[4];
    out.flags = item[5];
    out.userName = user;
    out.channelName = channel;
    // Counted from the payload start, not from the item. User "bob" and channel "gtr" at offset 0
    // give 6 + 4 + 4 = 14. Each item advances by at least 8, so a loop over the items ends.
    return (int) (afterUser + std::strlen (channel) + 1 - p);
}
