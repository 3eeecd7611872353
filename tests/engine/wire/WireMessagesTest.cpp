/*
 * Checks the wire format from both sides: builders turn arguments into a ProtocolMessage whose
 * kind and payload are compared byte for byte, and parsers turn hand-written payloads back into
 * field structs. Multi-byte numbers travel low byte first and strings end in NUL. Parsers report 0
 * for success and other codes for a null, mistyped, short or malformed message. The helpers wrap
 * messages in an owning pointer and convert payloads to vectors, so that expected bytes can be
 * written inline.
 */
#include <gtest/gtest.h>

#include "ChannelInfoBuilder.h"
#include "MessageBuilders.h"
#include "MessageParsers.h"
#include "ProtocolMessage.h"
#include "Sha1.h"
#include "UserMaskBuilder.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Deletes the message directly without touching its reference count. This suits messages that
// nobody has called addRef() on; one managed through addRef() and releaseRef() must not also be
// held by a MessagePtr, or it would be freed twice.
struct MessageDeleter
{
    void operator() (ProtocolMessage* m) const { delete m; }
};
using MessagePtr = std::unique_ptr<ProtocolMessage, MessageDeleter>;

Bytes bytesOf (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}

Bytes payloadOf (const ProtocolMessage* m)
{
    // A message without payload can have a null data pointer, so the empty case is answered
    // without using getData().
    return m->getSize() > 0 ? Bytes (m->getData(), m->getData() + m->getSize()) : Bytes {};
}

MessagePtr message (int kind, const Bytes& payload)
{
    MessagePtr m (ProtocolMessage::create (kind, (int) payload.size()));
    if (! payload.empty())
        std::copy (payload.begin(), payload.end(), m->getData());
    return m;
}

// Goes through the string's own length, so NUL bytes inside the payload are kept.
MessagePtr message (int kind, const std::string& payload)
{
    return message (kind, bytesOf (payload));
}

// Sixteen different bytes, so a swapped, shifted or shortened copy shows up in the comparison.
const unsigned char kGuid[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
} // namespace

TEST (ProtocolMessage, FreshRecordAndReferenceCount)
{
    MessagePtr fresh (new ProtocolMessage());
    EXPECT_EQ (fresh->getKind(), 0xFF);
    EXPECT_EQ (fresh->getRefCount(), 0);
    EXPECT_EQ (fresh->getFill(), 0);
    EXPECT_EQ (fresh->getSize(), 0);
    EXPECT_EQ (fresh->getData(), nullptr);
    EXPECT_EQ (fresh->payload().getGranularity(), 4096);

    // Two holders: the second release frees it (ASan reports a leak or double free otherwise).
    ProtocolMessage* m = buildChatMessage ("MSG", "x");
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->getRefCount(), 0);
    m->addRef();
    m->addRef();
    m->releaseRef();
    EXPECT_EQ (m->getRefCount(), 1);
    m->releaseRef();
}

TEST (WireBuilders, GoldenBytes)
{
    const unsigned char hash[20] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 };
    const std::string data = "enc";
    // Each row owns its message, so the table cannot be copied from and the messages live until
    // the test ends.
    struct Case { const char* what; MessagePtr msg; int kind; Bytes payload; };
    // Expected strings are given an explicit length, since construction from a plain literal would
    // stop at the first NUL. For the first chat row that is 3 + 5 characters plus five terminators
    // = 13; an absent string still contributes its terminator.
    Case cases[] = {
        { "chat with three absent strings", MessagePtr (buildChatMessage ("MSG", "hello")), 0xC0,
          bytesOf (std::string ("MSG\0hello\0\0\0\0", 13)) }, // string lengths + 5
        { "chat with all five", MessagePtr (buildChatMessage ("PRIVMSG", "bob", "hi", "", "x")), 0xC0,
          bytesOf (std::string ("PRIVMSG\0bob\0hi\0\0x\0", 18)) },
        { "chat with nothing", MessagePtr (buildChatMessage (nullptr)), 0xC0, Bytes (5, 0) },
        { "auth user", MessagePtr (buildAuthUser (hash, "bob", 0x5, 0x20000)), 0x80,
          [&] {
              Bytes b (hash, hash + 20);
              for (unsigned char c : Bytes { 'b', 'o', 'b', '\0', '\x05', '\0', '\0', '\0', '\0', '\0', '\x02', '\0' })
                  b.push_back (c);
              return b;
          }() },
        { "upload begin", MessagePtr (buildUploadIntervalBegin (kGuid, 0x01020304, makeFourCC ('O', 'G', 'G', 'v'), 3)),
          0x83,
          [&] {
              Bytes b (kGuid, kGuid + 16);
              for (unsigned char c : Bytes { 0x04, 0x03, 0x02, 0x01, 'O', 'G', 'G', 'v', 3 })
                  b.push_back (c);
              return b;
          }() },
        { "silent upload begin", MessagePtr (buildUploadIntervalBegin (nullptr, 0, 0, 0)), 0x83, Bytes (25, 0) },
        { "upload write", MessagePtr (buildUploadIntervalWrite (kGuid, 1, data.data(), 3)), 0x84,
          [&] {
              Bytes b (kGuid, kGuid + 16);
              for (unsigned char c : Bytes { 1, 'e', 'n', 'c' })
                  b.push_back (c);
              return b;
          }() },
        { "upload write without data", MessagePtr (buildUploadIntervalWrite (kGuid, 0, nullptr, 99)), 0x84,
          [&] {
              Bytes b (kGuid, kGuid + 16);
              b.push_back (0);
              return b;
          }() },
    };
    for (auto& c : cases)
    {
        ASSERT_NE (c.msg, nullptr) << c.what;
        EXPECT_EQ (c.msg->getKind(), c.kind) << c.what;
        EXPECT_EQ (c.msg->getRefCount(), 0) << c.what;
        EXPECT_EQ (payloadOf (c.msg.get()), c.payload) << c.what;
    }
}

TEST (WireBuilders, LoginHashTravelsInAuthUser)
{
    const unsigned char challenge[8] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
    // The login hash is SHA-1 over the 20-byte SHA-1 of "name:password" followed by the challenge.
    // The same object is used for both rounds, so result() has to leave it ready for a new hash;
    // otherwise the second digest would still include the first input.
    Sha1 h;
    h.add ("alice:secret", 12);
    unsigned char inner[20];
    h.result (inner);
    h.add (inner, 20);
    h.add (challenge, 8);
    unsigned char hash[20];
    h.result (hash);

    MessagePtr m (buildAuthUser (hash, "alice", 1, 0x20000));
    ASSERT_NE (m, nullptr);
    // The name's 5 characters plus 29 fixed bytes: 20 for the hash, 1 for the NUL and 4 + 4 for
    // the two numbers.
    ASSERT_EQ (m->getSize(), 5 + 29);
    const Bytes expectedHash = { 0x63, 0xfd, 0x01, 0xe2, 0x7c, 0x12, 0xcc, 0x2a, 0xd8, 0x26,
                                 0xae, 0x47, 0xb4, 0xd6, 0xb2, 0xc9, 0xfd, 0x20, 0xa4, 0x2e };
    EXPECT_EQ (Bytes (m->getData(), m->getData() + 20), expectedHash);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (m->getData() + 20)), "alice");
}

TEST (WireBuilders, RefusesSizesThatOverflow)
{
    static const char one = 'x';
    // The 17 bytes ahead of the data push the total to INT_MAX + 1. Only one byte of data really
    // exists, so the refusal has to come before anything is copied.
    EXPECT_EQ (buildUploadIntervalWrite (kGuid, 0, &one, INT_MAX - 16), nullptr);
}

TEST (ChannelInfoBuilder, ItemsAndParameterSizes)
{
    {
        // Without entries the payload is empty: even the two-byte parameter size is left out.
        ChannelInfoBuilder b;
        MessagePtr empty (b.finishSetChannelInfo());
        ASSERT_NE (empty, nullptr);
        EXPECT_EQ (empty->getKind(), 0x82);
        EXPECT_EQ (empty->getSize(), 0);
    }

    struct Case { int p; int volume; int pan; int flags; Bytes item; };
    // The first number is how many parameter bytes follow each name. They are filled in the order
    // volume (2 bytes, low first), pan, flags, and are cut off or padded with zeros to that size.
    // Volume -2 is stored as FE FF and pan -5 as FB.
    const Case cases[] = {
        { 4, 0, 0, 0, { 0, 0, 0, 0 } },
        { 4, 0x1234, 200, 0x80, { 0x34, 0x12, 0x7F, 0x80 } },    // pan clamped to 127
        { 4, -2, -300, 6, { 0xFE, 0xFF, 0x80, 6 } },             // pan clamped to -128
        { 6, 1, -5, 2, { 1, 0, 0xFB, 2, 0, 0 } },                // zeros beyond the flags
        { 2, 0x0102, 9, 9, { 2, 1 } },                           // only the volume fits
        { 1, 0x0102, 9, 9, { 2 } },
        { 0, 0x0102, 9, 9, {} },
    };
    for (const auto& c : cases)
    {
        ChannelInfoBuilder b (c.p);
        b.addChannelInfoEntry ("Ch1", c.volume, c.pan, c.flags);
        MessagePtr m (b.finishSetChannelInfo());
        ASSERT_NE (m, nullptr);
        // The payload opens with the parameter size as two bytes, low byte first, followed by the
        // name and its NUL.
        Bytes expected = { (unsigned char) c.p, 0, 'C', 'h', '1', 0 };
        expected.insert (expected.end(), c.item.begin(), c.item.end());
        EXPECT_EQ (payloadOf (m.get()), expected) << "P=" << c.p << " pan=" << c.pan;
    }

    // Several items, an absent name for a gap; finishing leaves the builder empty.
    ChannelInfoBuilder b;
    b.addChannelInfoEntry ("a", 0, 0, 0);
    b.addChannelInfoEntry (nullptr, 0, 0, 0x80);
    MessagePtr m (b.finishSetChannelInfo());
    EXPECT_EQ (payloadOf (m.get()), (Bytes { 4, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80 }));
    MessagePtr again (b.finishSetChannelInfo());
    EXPECT_EQ (again->getSize(), 0);
}

TEST (UserMaskBuilder, ItemsAndEmpty)
{
    UserMaskBuilder b;
    MessagePtr empty (b.finishSetUserMask());
    ASSERT_NE (empty, nullptr);
    EXPECT_EQ (empty->getKind(), 0x81);
    EXPECT_EQ (empty->getSize(), 0);

    b.addUserMaskEntry ("al", 0x80000001u);
    b.addUserMaskEntry (nullptr, 2);
    MessagePtr m (b.finishSetUserMask());
    EXPECT_EQ (m->getKind(), 0x81);
    // Each item is a NUL-terminated name and a 32-bit mask, with no header in front. 0x80000001
    // becomes 01 00 00 80, and a null name leaves just its terminator.
    EXPECT_EQ (payloadOf (m.get()), (Bytes { 'a', 'l', 0, 1, 0, 0, 0x80, 0, 2, 0, 0, 0 }));
}

TEST (WireParsers, CommonResults)
{
    AuthChallengeFields challenge;
    AuthReplyFields reply;
    ConfigChangeFields config;
    DownloadIntervalBeginFields begin;
    DownloadIntervalWriteFields write;
    UploadIntervalBeginFields upload;
    ChatMessageFields chat;

    // The rows keep only the returned int, because the temporary messages are gone once the table
    // is built. Pointers that a parser stored in the field structs must not be followed after
    // that.
    struct Case { const char* what; int result; int got; };
    // Long enough for a challenge, so the -1 below can only come from the kind and not from the
    // size.
    const Bytes big (64, 1);
    auto of = [] (int kind, size_t n) { return message (kind, Bytes (n, 0)); };
    // Codes seen here: 2 for a null message, -1 for the wrong kind, 1 for too few bytes, 0 for
    // success. The short rows sit one byte below the minimum, for example 15 of 16 for a challenge
    // and 25 of 26 for a download begin.
    const Case cases[] = {
        { "null message", 2, parseAuthChallenge (nullptr, challenge) },
        { "null chat", 2, parseChatMessage (nullptr, chat) },
        { "challenge, wrong kind", -1, parseAuthChallenge (message (0x01, big).get(), challenge) },
        { "challenge, 15 bytes", 1, parseAuthChallenge (of (0x00, 15).get(), challenge) },
        { "reply, empty", 1, parseAuthReply (of (0x01, 0).get(), reply) },
        { "config, 3 bytes", 1, parseConfigChange (of (0x02, 3).get(), config) },
        { "user info, empty", 1, parseUserInfoChange (of (0x03, 0).get()) },
        { "user info, 1 byte", 0, parseUserInfoChange (of (0x03, 1).get()) },
        { "user info, wrong kind", -1, parseUserInfoChange (of (0x02, 8).get()) },
        { "download begin, 25 bytes", 1, parseDownloadIntervalBegin (of (0x04, 25).get(), begin) },
        { "download begin, wrong kind", -1, parseDownloadIntervalBegin (of (0x83, 30).get(), begin) },
        { "download write, 16 bytes", 1, parseDownloadIntervalWrite (of (0x05, 16).get(), write) },
        { "upload begin, 24 bytes", 1, parseUploadIntervalBegin (of (0x83, 24).get(), upload) },
        { "upload begin, server kind", -1, parseUploadIntervalBegin (of (0x04, 26).get(), upload) },
        { "chat, empty", 1, parseChatMessage (of (0xC0, 0).get(), chat) },
        { "chat, wrong kind", -1, parseChatMessage (of (0xFD, 4).get(), chat) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.result) << c.what;

    // Presets survive a failed parse.
    EXPECT_EQ (config.bpm, 120);
    EXPECT_EQ (config.bpi, 32);
    EXPECT_EQ (reply.maxChannels, 32);
}

TEST (WireParsers, AuthChallengeLicenceText)
{
    // Builds the 16 fixed bytes (challenge, capabilities, version) and appends the rest.
    // Capabilities 0x0301 come out as 01 03 00 00.
    auto challengeBytes = [] (uint32_t caps, const std::string& rest) {
        Bytes b = { 1, 2, 3, 4, 5, 6, 7, 8 };
        for (int i = 0; i < 4; ++i)
            b.push_back ((unsigned char) (caps >> (8 * i)));
        for (unsigned char c : Bytes { 0x00, 0x00, 0x02, 0x00 }) // version 0x20000
            b.push_back (c);
        b.insert (b.end(), rest.begin(), rest.end());
        return b;
    };

    struct Case { const char* what; uint32_t caps; std::string rest; const char* licence; };
    // The licence is reported only when bit 0 of the capabilities is set and the text has its NUL.
    // Failing either condition still gives result 0, but with a null pointer, which differs from
    // the empty string of a licence that is present but empty.
    const Case cases[] = {
        { "exactly 16 bytes with bit 0", 0x0301, "", nullptr },
        { "licence with NUL", 0x0301, std::string ("terms\0", 6), "terms" },
        { "licence without NUL", 0x0001, "terms", nullptr },
        { "text but bit 0 clear", 0x0002, std::string ("terms\0", 6), nullptr },
        { "empty licence", 0x0001, std::string ("\0", 1), "" },
    };
    for (const auto& c : cases)
    {
        AuthChallengeFields f;
        // A leftover pointer shows that the parser clears the field itself when there is no
        // licence.
        f.licenseAgreement = "stale";
        auto m = message (0x00, challengeBytes (c.caps, c.rest));
        ASSERT_EQ (parseAuthChallenge (m.get(), f), 0) << c.what;
        EXPECT_EQ (f.serverCaps, c.caps) << c.what;
        EXPECT_EQ (f.protocolVersion, 0x20000u) << c.what;
        EXPECT_EQ (f.challenge[0], 1) << c.what;
        EXPECT_EQ (f.challenge[7], 8) << c.what;
        if (c.licence == nullptr)
            EXPECT_EQ (f.licenseAgreement, nullptr) << c.what;
        else
            EXPECT_STREQ (f.licenseAgreement, c.licence) << c.what;
    }
}

TEST (WireParsers, AuthReplyOptionalFields)
{
    struct Case { const char* what; std::string payload; int flag; const char* text; int maxChannels; };
    // After the flag byte come an optional text and, behind its NUL, an optional byte for the
    // channel limit; without that byte the preset 32 stays. Literals are split after \x01 or \x03
    // because the 'a' of "alice" would otherwise be read as another hex digit.
    const Case cases[] = {
        { "one byte", "\x01", 1, nullptr, 32 },
        { "text, no max", std::string ("\x03" "alice\0", 7), 3, "alice", 32 },
        { "text and max", std::string ("\x01" "alice\0\x10", 8), 1, "alice", 16 },
        { "refusal without NUL", std::string ("\x00" "bad password", 13), 0, nullptr, 32 },
        { "empty text, max 0", std::string ("\x01\0\0", 3), 1, "", 0 },
    };
    for (const auto& c : cases)
    {
        AuthReplyFields f;
        auto m = message (0x01, c.payload);
        ASSERT_EQ (parseAuthReply (m.get(), f), 0) << c.what;
        EXPECT_EQ (f.flag, c.flag) << c.what;
        if (c.text == nullptr)
            EXPECT_EQ (f.text, nullptr) << c.what;
        else
            EXPECT_STREQ (f.text, c.text) << c.what;
        EXPECT_EQ (f.maxChannels, c.maxChannels) << c.what;
    }
}

TEST (WireParsers, ConfigChangeIsUnsigned)
{
    ConfigChangeFields f;
    // FF FF must read as 65535 and not -1, 10 00 is 16, and the fifth byte is ignored.
    ASSERT_EQ (parseConfigChange (message (0x02, Bytes { 0xFF, 0xFF, 0x10, 0x00, 0x99 }).get(), f), 0);
    EXPECT_EQ (f.bpm, 65535);
    EXPECT_EQ (f.bpi, 16);
}

TEST (WireParsers, DownloadIntervalBegin)
{
    Bytes b (kGuid, kGuid + 16);
    // The size bytes 10 27 00 00 are 0x2710 = 10000. The name starts at offset 25, after GUID,
    // size, codec and channel.
    for (unsigned char c : Bytes { 0x10, 0x27, 0, 0, 'F', 'L', 'A', 'C', 5, 'b' })
        b.push_back (c);
    DownloadIntervalBeginFields f;
    // The length passes the 26-byte minimum, so the missing NUL gives -1 here instead of the 1
    // used for short messages.
    EXPECT_EQ (parseDownloadIntervalBegin (message (0x04, b).get(), f), -1); // 26 bytes, name not ended

    b.push_back (0);
    auto m = message (0x04, b);
    ASSERT_EQ (parseDownloadIntervalBegin (m.get(), f), 0);
    EXPECT_EQ (Bytes (f.guid, f.guid + 16), Bytes (kGuid, kGuid + 16));
    EXPECT_EQ (f.estimatedSize, 10000u);
    EXPECT_EQ (f.codec, makeFourCC ('F', 'L', 'A', 'C'));
    EXPECT_EQ (f.channelIndex, 5);
    EXPECT_STREQ (f.userName, "b");

    Bytes silent (25, 0);
    silent.push_back (0); // 26 bytes, empty name
    m = message (0x04, silent);
    ASSERT_EQ (parseDownloadIntervalBegin (m.get(), f), 0);
    EXPECT_STREQ (f.userName, "");
    EXPECT_EQ (f.codec, 0u);
}

TEST (WireParsers, DownloadIntervalWriteData)
{
    Bytes b (kGuid, kGuid + 16);
    b.push_back (1);
    DownloadIntervalWriteFields f;
    auto m = message (0x05, b);
    // Seventeen bytes, the GUID and the flags, form a complete message, and zero data bytes are
    // accepted.
    ASSERT_EQ (parseDownloadIntervalWrite (m.get(), f), 0);
    EXPECT_EQ (f.flags, 1);
    EXPECT_EQ (f.dataLength, 0);

    for (unsigned char c : Bytes { 'a', 'b', 'c' })
        b.push_back (c);
    m = message (0x05, b);
    ASSERT_EQ (parseDownloadIntervalWrite (m.get(), f), 0);
    EXPECT_EQ (f.dataLength, 3);
    // The data is not copied: the pointer refers to offset 17 of the message, so m has to outlive
    // the use of f.data.
    EXPECT_EQ (f.data, m->getData() + 17);
    EXPECT_EQ (Bytes (f.guid, f.guid + 16), Bytes (kGuid, kGuid + 16));
}

TEST (WireParsers, UploadIntervalBeginReadsBuilderBack)
{
    MessagePtr m (buildUploadIntervalBegin (kGuid, 77, makeFourCC ('O', 'G', 'G', 'v'), 31));
    UploadIntervalBeginFields f;
    ASSERT_EQ (parseUploadIntervalBegin (m.get(), f), 0);
    EXPECT_EQ (Bytes (f.guid, f.guid + 16), Bytes (kGuid, kGuid + 16));
    EXPECT_EQ (f.estimatedSize, 77u);
    EXPECT_EQ (f.codec, makeFourCC ('O', 'G', 'G', 'v'));
    EXPECT_EQ (f.channelIndex, 31);
}

TEST (WireParsers, ChatMessageStrings)
{
    struct Case { const char* what; std::string payload; int result; std::vector<const char*> strings; };
    // Only a missing NUL in the first string is an error (3). Later strings that are absent or not
    // ended stay null with result 0, and a sixth string is ignored.
    const Case cases[] = {
        { "first string without NUL", "MSG", 3, {} },
        { "second without NUL", std::string ("MSG\0hi", 6), 0, { "MSG" } },
        { "built message", std::string ("MSG\0hello\0\0\0\0", 13), 0, { "MSG", "hello", "", "", "" } },
        { "two strings only", std::string ("TOPIC\0\0", 7), 0, { "TOPIC", "" } },
        { "more than five", std::string ("a\0b\0c\0d\0e\0f\0", 12), 0, { "a", "b", "c", "d", "e" } },
    };
    for (const auto& c : cases)
    {
        ChatMessageFields f;
        // Stale values in all five slots prove that unused ones are reset to null, including when
        // the parse fails.
        for (auto& s : f.strings)
            s = "stale";
        auto m = message (0xC0, c.payload);
        EXPECT_EQ (parseChatMessage (m.get(), f), c.result) << c.what;
        for (int k = 0; k < 5; ++k)
        {
            if (k < (int) c.strings.size())
                EXPECT_STREQ (f.strings[k], c.strings[k]) << c.what << " string " << k + 1;
            else
                EXPECT_EQ (f.strings[k], nullptr) << c.what << " string " << k + 1;
        }
    }

    // Round trip through the builder.
    MessagePtr built (buildChatMessage ("PRIVMSG", "bob", "hi there"));
    ChatMessageFields f;
    ASSERT_EQ (parseChatMessage (built.get(), f), 0);
    EXPECT_STREQ (f.strings[2], "hi there");
    // The builder writes terminators for absent strings as well, so they come back as empty
    // strings and not as null.
    EXPECT_STREQ (f.strings[4], "");
}

TEST (WireParsers, UserInfoItems)
{
    UserInfoItem item;
    // The smallest item is 6 fixed bytes plus two NULs = 8. The return value is the offset just
    // past the item, or 0 when no complete item is found.
    EXPECT_EQ (nextUserInfoItem (message (0x03, Bytes (7, 0)).get(), 0, item), 0);
    EXPECT_EQ (nextUserInfoItem (message (0x03, Bytes (8, 0)).get(), 0, item), 8);
    EXPECT_EQ (nextUserInfoItem (nullptr, 0, item), 0);

    // The first item takes 6 + 6 + 5 = 17 bytes and the second 6 + 4 + 1 = 11. Volume is read as
    // signed, so FF FF is -1, while the pan byte F0 is reported unsigned as 240.
    const std::string two = std::string ("\x01\x02\xFF\xFF\xF0\x04" "alice\0" "bass\0", 17)
                            + std::string ("\x00\x1F\x00\x00\x00\x00" "bob\0\0", 11);
    auto m = message (0x03, two);
    ASSERT_EQ (parseUserInfoChange (m.get()), 0);

    struct Seen { int active, channel, volume, pan, flags; std::string user, name; };
    std::vector<Seen> seen;
    int offset = 0;
    // The offset goes 0, 17, 28 and then 0 at the end of the payload, which stops the loop. The
    // strings are copied into Seen because item is refilled on each pass.
    while ((offset = nextUserInfoItem (m.get(), offset, item)) > 0)
        seen.push_back ({ item.active, item.channelIndex, item.volume, item.pan, item.flags, item.userName,
                          item.channelName });
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].active, 1);
    EXPECT_EQ (seen[0].channel, 2);
    EXPECT_EQ (seen[0].volume, -1);
    EXPECT_EQ (seen[0].pan, 240);
    EXPECT_EQ (seen[0].flags, 4);
    EXPECT_EQ (seen[0].user, "alice");
    EXPECT_EQ (seen[0].name, "bass");
    EXPECT_EQ (seen[1].active, 0);
    EXPECT_EQ (seen[1].channel, 31);
    EXPECT_EQ (seen[1].user, "bob");
    EXPECT_EQ (seen[1].name, "");

    // Truncated items: no complete item, and the scan stays inside the payload.
    struct Case { const char* what; std::string payload; int offset; };
    // The last row has a complete item in bytes 0 to 7, but the scan starts at 8, where just 7
    // bytes remain.
    const Case truncated[] = {
        { "user name not ended", std::string ("\x01\x00\x00\x00\x00\x00" "alice", 11), 0 },
        { "channel name not ended", std::string ("\x01\x00\x00\x00\x00\x00" "al\0ch", 11), 0 },
        { "offset beyond the end", std::string (8, '\0'), 9 },
        { "negative offset", std::string (8, '\0'), -1 },
        { "trailing short item", std::string (8, '\0') + std::string (7, '\0'), 8 },
    };
    for (const auto& c : truncated)
        EXPECT_EQ (nextUserInfoItem (message (0x03, c.payload).get(), c.offset, item), 0) << c.what;
}
