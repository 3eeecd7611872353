// Every parser of the received messages on arbitrary payloads. The first byte picks the parser
// (low nibble) and whether the message carries that parser's own kind (bit 7 clear) or the
// second byte as its kind; the rest is the payload. The payload's slack up to the buffer's
// capacity is poisoned, so a read one byte past the payload is caught like a read past the heap.

#include "MessageParsers.h"
#include "ProtocolMessage.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
const ProtocolMessage* g_msg = nullptr;

void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A string handed out by a parser lies in the payload with its NUL.
void checkString (const char* s)
{
    if (s == nullptr)
        return;
    const auto* p = reinterpret_cast<const unsigned char*> (s);
    const unsigned char* begin = g_msg->getData();
    const unsigned char* end = begin + g_msg->getSize();
    check (p >= begin && p < end);
    check (std::memchr (p, 0, (size_t) (end - p)) != nullptr);
}

constexpr int kOwnKind[] = { ServerAuthChallenge, ServerAuthReply, ServerConfigChange, ServerUserInfoChange,
                             ServerDownloadIntervalBegin, ServerDownloadIntervalWrite, ClientUploadIntervalBegin,
                             ChatMessage, ServerUserInfoChange };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2 || size > 70000)
        return 0;
    const int which = (data[0] & 0x0F) % 9;
    const int kind = (data[0] & 0x80) ? data[1] : kOwnKind[which];
    const int payloadSize = (int) size - 2;

    ProtocolMessage* msg = ProtocolMessage::create (kind, payloadSize);
    if (msg == nullptr)
        return 0;
    if (payloadSize > 0)
        std::memcpy (msg->getData(), data + 2, (size_t) payloadSize);
    unsigned char* slack = msg->payload().bytes() + payloadSize;
    const int slackSize = msg->payload().getCapacity() - payloadSize;
    if (msg->payload().bytes() != nullptr && slackSize > 0)
        ASAN_POISON_MEMORY_REGION (slack, (size_t) slackSize);
    g_msg = msg;

    const unsigned char* payloadEnd = msg->getData() + payloadSize;
    int r = 0;
    switch (which)
    {
        case 0:
        {
            AuthChallengeFields f;
            r = parseAuthChallenge (msg, f);
            if (r == 0)
                checkString (f.licenseAgreement);
            break;
        }
        case 1:
        {
            AuthReplyFields f;
            r = parseAuthReply (msg, f);
            if (r == 0)
            {
                checkString (f.text);
                check (f.maxChannels >= 0 && f.maxChannels <= 255);
            }
            break;
        }
        case 2:
        {
            ConfigChangeFields f;
            r = parseConfigChange (msg, f);
            break;
        }
        case 3:
            r = parseUserInfoChange (msg);
            break;
        case 4:
        {
            DownloadIntervalBeginFields f;
            r = parseDownloadIntervalBegin (msg, f);
            if (r == 0)
            {
                check (f.userName != nullptr);
                checkString (f.userName);
            }
            break;
        }
        case 5:
        {
            DownloadIntervalWriteFields f;
            r = parseDownloadIntervalWrite (msg, f);
            if (r == 0)
                check (f.dataLength >= 0 && f.data + f.dataLength == payloadEnd);
            break;
        }
        case 6:
        {
            UploadIntervalBeginFields f;
            r = parseUploadIntervalBegin (msg, f);
            break;
        }
        case 7:
        {
            ChatMessageFields f;
            r = parseChatMessage (msg, f);
            bool absent = false;
            for (const char* s : f.strings)
            {
                check (! (absent && s != nullptr)); // string k only when 1..k-1 are there
                absent = absent || s == nullptr;
                checkString (s);
            }
            break;
        }
        case 8:
        {
            UserInfoItem item;
            int offset = 0;
            for (;;)
            {
                const int next = nextUserInfoItem (msg, offset, item);
                if (next <= 0)
                    break;
                check (next >= offset + 8 && next <= payloadSize);
                checkString (item.userName);
                checkString (item.channelName);
                check (item.pan >= 0 && item.pan <= 255 && item.volume >= -32768 && item.volume <= 32767);
                offset = next;
            }
            // Offsets that do not start an item must not read outside either.
            nextUserInfoItem (msg, data[1], item);
            nextUserInfoItem (msg, payloadSize, item);
            break;
        }
    }
    check (r >= -1 && r <= 3);

    if (msg->payload().bytes() != nullptr && slackSize > 0)
        ASAN_UNPOISON_MEMORY_REGION (slack, (size_t) slackSize);
    delete msg;
    return 0;
}
