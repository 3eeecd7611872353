/*
 * Checks the conversion of raw bytes to a juce::String in three ways: a table of inputs with exact
 * results, the cases of a NUL byte and a null pointer, and a run over random bytes. Well-formed
 * text is expected to come through unchanged, and each invalid piece to become one U+FFFD. The
 * random run has no expected text of its own, so it checks only properties that hold for whatever
 * bytes come in.
 */
#include "Utf8ToString.h"

#include <gtest/gtest.h>

namespace
{
// Goes through CharPointer_UTF8 because juce::String's plain const char* constructor is meant for
// ASCII only.
juce::String u (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

const juce::String fffd = juce::String::charToString (0xfffd);
} // namespace

TEST (Utf8ToString, KeepsWellFormedTextAndReplacesEachMaximalInvalidSubpart)
{
    struct Case
    {
        // Built from a literal, so it ends at the first NUL. An input with a NUL inside needs an
        // explicit length, as in the next test.
        std::string bytes;
        juce::String expected;
    };
    // The number of marks depends on how far a sequence was still valid. E8 BF is a proper start
    // of a three-byte character, so both bytes share one mark. After E0 the byte 80 is not
    // allowed, so E0 80 AF falls into three pieces and gives three marks.
    const Case cases[] = {
        { "", "" },
        { "plain ascii", "plain ascii" },
        { "\xe8\xbf\x9e\xe6\x8e\xa5 OK", u ("连接 OK") },
        { "\xf0\x9f\x98\x80!", u ("😀!") },                              // four bytes
        { "\xf4\x8f\xbf\xbf", juce::String::charToString (0x10ffff) },   // the last code point
        { "a\x80z", "a" + fffd + "z" },                                  // stray continuation
        { "\xbf\xbf", fffd + fffd },                                     // two of them: two
        { "\xc0\xaf", fffd + fffd },                                     // C0 is never valid
        { "\xe0\x80\xaf", fffd + fffd + fffd },                          // overlong three-byte
        { "\xed\xa0\x80", fffd + fffd + fffd },                          // a surrogate
        { "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd },               // above U+10FFFF
        { "\xf5\x80", fffd + fffd },
        { "\xe8\xbf", fffd },                                            // truncated at the end: one
        { "\xe8\xbfX", fffd + "X" },                                     // truncated in the middle
        { "\xf0\x9f\x98 \xf0\x9f\x98\x80", fffd + " " + u ("😀") },
        { "\xff\xfe", fffd + fffd },
        { "ok\xe6\x8e\xa5\xe6", "ok" + u ("接") + fffd },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        EXPECT_EQ (utf8ToString (c.bytes), c.expected);
        EXPECT_TRUE (utf8ToString (c.bytes).toUTF8().getAddress() != nullptr);
    }
}

TEST (Utf8ToString, ANulByteEndsTheTextAndNullIsEmpty)
{
    // The length 10 counts 4 + 1 + 4 + 1 bytes. Without it the std::string itself would stop after
    // "name" and the bytes behind the NUL would never reach the conversion.
    EXPECT_EQ (utf8ToString (std::string ("name\0junk\xff", 10)), "name");
    EXPECT_EQ (utf8ToString ((const char*) nullptr), juce::String());
    EXPECT_EQ (utf8ToString ("\xe6\x88\xbf\xe9\x97\xb4"), u ("房间"));
}

TEST (Utf8ToString, RepairedTextRoundTripsAsValidUtf8)
{
    // Whatever comes in, what goes out is text JUCE can convert back without complaint.
    juce::Random random (42);
    // The fixed seed gives the same inputs on each run, so a failure can be repeated. Lengths run
    // from 0 to 23, which includes the empty string.
    for (int round = 0; round < 2000; ++round)
    {
        std::string bytes;
        const int length = random.nextInt (24);
        for (int i = 0; i < length; ++i)
            bytes += (char) random.nextInt (256);
        const auto s = utf8ToString (bytes);
        const auto back = s.toStdString();
        ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (back.c_str(), (int) back.size()));
        // Converting repaired text again must change nothing: the U+FFFD marks are valid
        // characters themselves and are kept.
        ASSERT_EQ (utf8ToString (back), s);
    }
}
