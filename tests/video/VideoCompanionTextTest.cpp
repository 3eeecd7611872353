// The companion's identifiers, page address and messages, byte for byte.
#include "VideoCompanionText.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace
{
// The literals hold raw UTF-8 bytes, so they go through fromUTF8; the plain const char*
// constructor of juce::String is meant for ASCII.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }
std::string bytes (const juce::String& s) { return s.toStdString(); }
} // namespace

TEST (VideoCompanionText, JsonEscapeTable)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "a\tb", "a\\tb" },
        { "line\nnext", "line\\nnext" },
        { "cr\r", "cr\\r" },
        { "say \"hi\"", "say \\\"hi\\\"" },
        { "back\\slash", "back\\\\slash" },
        { "\x01", "\\u0001" },
        { "\x1f" "x", "\\u001fx" },
        { "\x7f", "\x7f" },
        { "\xE5\xBC\xA0", "\xE5\xBC\xA0" }, // 张 stays as it is
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "/", "/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytes (jsonEscape (utf8 (c.in))), c.out) << c.in;

    // A lone surrogate cannot be sent in a text frame.
    juce::String lone;
    // The surrogate is appended as a character of its own, and the expected bytes EF BF BD are
    // U+FFFD in UTF-8.
    lone += (juce::juce_wchar) 0xD800;
    EXPECT_EQ (bytes (jsonEscape (lone)), "\xEF\xBF\xBD");
}

TEST (VideoCompanionText, StreamBaseKeepsLettersAndDigitsOfAnyScript)
{
    struct Case
    {
        const char* name;
        const char* base;
    };
    // One literal is split before "b" because b is a hex digit: written together, the \x80 escape
    // would swallow it.
    const Case cases[] = {
        { "\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89" }, // 张三, as on the Windows peers
        { "a b-c!", "abc" },
        { "!!!", "user" },
        { "", "user" },
        { "a\xF0\x9F\x98\x80" "b", "ab" }, // beyond U+FFFF: dropped, as with UTF-16
        { "\xF0\x9F\x98\x80", "user" },
        { "under_score", "under_score" },
        { "bob@192.168.1.x", "bob1921681x" },
        { "J\xC3\xBCrgen", "J\xC3\xBCrgen" },
        { "\xD9\xA1\xD9\xA2", "\xD9\xA1\xD9\xA2" }, // Arabic-Indic digits
        { "\xEF\xBF\xBD" "x", "x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytes (makeStreamBase (utf8 (c.name))), c.base) << c.name;
}

TEST (VideoCompanionText, UniqueStreamIdsWithinOneRoster)
{
    // The set carries over from call to call, so the order of these lines matters: "bob" is free
    // for index 0, and taken for index 1, which then appends its own index.
    std::set<juce::String> used;
    EXPECT_EQ (makeUniqueStreamId ("bob", 0, used), "bob");
    EXPECT_EQ (makeUniqueStreamId ("bob", 1, used), "bob_1");
    EXPECT_EQ (makeUniqueStreamId ("alice", 2, used), "alice");
    EXPECT_EQ (makeUniqueStreamId ("user", 3, used), "user");
    EXPECT_EQ (makeUniqueStreamId ("user", 4, used), "user_4");

    // Every candidate up to "z" taken: the last one is "_x", added without a test.
    std::set<juce::String> full { "bob", "bob_5" };
    // With b to y inserted, the set holds 26 ids and z is the one letter still free after "bob_5".
    // The first call takes it, so the second finds no letter left.
    for (char c = 'b'; c <= 'y'; ++c)
        full.insert ("bob_5" + juce::String::charToString ((juce::juce_wchar) c));
    EXPECT_EQ (makeUniqueStreamId ("bob", 5, full), "bob_5z");
    EXPECT_EQ (makeUniqueStreamId ("bob", 5, full), "bob_5_x");
    EXPECT_EQ (makeUniqueStreamId ("bob", 5, full), "bob_5_x");
    EXPECT_EQ (full.count ("bob_5_x"), 1u);
}

// The hash takes the room id as its second input, here the id made from the same server and
// password one step before. An empty password gives an empty hash, which makeCompanionPageUrl
// turns into an address without a fragment.
TEST (VideoCompanionText, RoomIdAndPasswordHashVectors)
{
    EXPECT_EQ (makeRoomId ("127.0.0.1:2049", ""), "cv-40967246c3e79fcd");
    EXPECT_EQ (makeRoomId ("127.0.0.1:2049", "pw"), "cv-c6b8d59290f91a36");
    EXPECT_EQ (makePasswordHash ("pw", "cv-c6b8d59290f91a36"), "6d1c9eb091b203a1");
    EXPECT_EQ (makePasswordHash ("", "cv-40967246c3e79fcd"), "");
    // The public key text is the server with ":corvane-public".
    EXPECT_EQ (makeRoomId ("127.0.0.1:2049", "corvane-public"), makeRoomId ("127.0.0.1:2049", ""));
}

TEST (VideoCompanionText, PageAddress)
{
    const juce::String base = "https://video.example.com/video/";
    // The push value is percent-encoded byte by byte from UTF-8, so two characters become six
    // escapes. The password hash stands in the fragment, which a browser does not send to the web
    // server.
    EXPECT_EQ (bytes (makeCompanionPageUrl (base, "cv-40967246c3e79fcd", utf8 ("\xE5\xBC\xA0\xE4\xB8\x89"), 7170, "")),
               "https://video.example.com/video/?room=cv-40967246c3e79fcd&push=%E5%BC%A0%E4%B8%89&wsPort=7170&ad=0&autostart");
    EXPECT_EQ (bytes (makeCompanionPageUrl (base, "cv-c6b8d59290f91a36", "bob", 7170, "6d1c9eb091b203a1")),
               "https://video.example.com/video/?room=cv-c6b8d59290f91a36&push=bob&wsPort=7170&ad=0&autostart#password=6d1c9eb091b203a1");
    // A space becomes %20 and not a plus sign; parentheses and the tilde stay as they are.
    EXPECT_EQ (bytes (percentEncodeQueryValue ("a_b-c.d~(e) f&g=h/#%")), "a_b-c.d~(e)%20f%26g%3Dh%2F%23%25");

    struct Case
    {
        const char* base;
        const char* origin;
    };
    // Scheme and host come out in lower case, the path and query are cut off, and a port is
    // dropped when it is the default of its scheme: 443 for https, 80 for http, while 8443 stays.
    // That is the form of a browser's Origin header. Without a scheme or a host the result is
    // empty.
    const Case origins[] = {
        { "https://video.example.com/video/", "https://video.example.com" },
        { "https://127.0.0.1:8443/video/", "https://127.0.0.1:8443" },
        { "https://Video.Example.COM:443/video/", "https://video.example.com" },
        { "HTTP://h:80/x", "http://h" },
        { "https://h?x=1", "https://h" },
        { "video/", "" },
        { "https:///video/", "" },
    };
    for (const auto& c : origins)
        EXPECT_EQ (bytes (pageOrigin (c.base)), c.origin) << c.base;
}

TEST (VideoCompanionText, NamesThatAreNotUtf8BecomeReplacementCharacters)
{
    struct Case
    {
        // A std::string and not a const char*, because the last case has a zero byte in the middle
        // and its length has to survive.
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        { "bob", "bob" },
        { "\xE5\xBC\xA0", "\xE5\xBC\xA0" },
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "\xC3\x28", "\xEF\xBF\xBD(" },            // lead byte without its continuation
        { "ab\xE5\xBC", "ab\xEF\xBF\xBD" },         // cut short
        { "\xED\xA0\x80", "\xEF\xBF\xBD" },         // a surrogate
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong
        { "\xF4\x90\x80\x80", "\xEF\xBF\xBD" },     // beyond U+10FFFF
        { "\xFF" "x", "\xEF\xBF\xBD" "x" },
        { std::string ("a\0b", 3), "a\xEF\xBF\xBD" "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytes (decodeUtf8Lossy (c.in.data(), (int) c.in.size())), c.out);
}

TEST (VideoCompanionText, MessagesByteForByte)
{
    EXPECT_EQ (bytes (configMessage ("cv-40967246c3e79fcd", utf8 ("\xE5\xBC\xA0\xE4\xB8\x89"), 7170)),
               "{\"type\":\"config\",\"room\":\"cv-40967246c3e79fcd\",\"push\":\"\xE5\xBC\xA0\xE4\xB8\x89\",\"noaudio\":true,\"wsPort\":7170}");
    EXPECT_EQ (bytes (bufferDelayMessage (8000, "calculated")), "{\"type\":\"bufferDelay\",\"delayMs\":8000,\"syncMode\":\"calculated\"}");
    EXPECT_EQ (bytes (bufferDelayMessage (7950, "")), "{\"type\":\"bufferDelay\",\"delayMs\":7950}");
    EXPECT_EQ (bytes (rosterMessage ({})), "{\"type\":\"roster\",\"users\":[]}");
    // idx is the position in the list, counted from 0. The name is escaped for JSON, so the quote
    // in the first and the backslash and 0x01 in the second come out as escapes.
    EXPECT_EQ (bytes (rosterMessage ({ { "a\"b@1.2.3.x", "ab123x" }, { "c\\d\x01", "cd" } })),
               "{\"type\":\"roster\",\"users\":[{\"idx\":0,\"name\":\"a\\\"b@1.2.3.x\",\"streamId\":\"ab123x\"},"
               "{\"idx\":1,\"name\":\"c\\\\d\\u0001\",\"streamId\":\"cd\"}]}");
    EXPECT_EQ (bytes (popoutMessage ("bob_1")), "{\"type\":\"popout\",\"streamId\":\"bob_1\"}");
    // The constant is a C string, so STREQ compares the text where EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ (kDeactivateMessage, "{\"type\":\"deactivate\"}");
}
