/*
 * Checks the UTF-8 helpers for text classification, long Windows-style paths, folders and files,
 * and formatted times. The pure string functions run against tables of inputs and expected
 * results, while the file functions work on real paths inside a temporary directory that the
 * fixture creates and removes around the test. Failure cases such as null pointers, short buffers
 * and missing parents stand next to the successful ones.
 */
#include <gtest/gtest.h>

#include "Utf8FileHelpers.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

TEST (Utf8Classify, Table)
{
    // result is 0 when the bytes up to the NUL are all ASCII or the text is absent, 1 when there
    // is at least one well-formed multi-byte sequence, and -1 when a sequence is malformed.
    // Overlong forms count as malformed, but surrogates and values above U+10FFFF pass. In the
    // last case FF lies behind the NUL, so it is not looked at and the result is 0.
    struct Case { const char* what; const char* text; int result; };
    const Case cases[] = {
        { "absent", nullptr, 0 },
        { "empty", "", 0 },
        { "ASCII", "plain text 123", 0 },
        { "Chinese", "\xE4\xB8\xAD\xE6\x96\x87", 1 },
        { "two-byte", "caf\xC3\xA9", 1 },
        { "four-byte", "\xF0\x9F\x98\x80", 1 },
        { "overlong two-byte C0 80", "\xC0\x80", -1 },
        { "overlong C1", "\xC1\xBF", -1 },
        { "overlong three-byte", "\xE0\x80\x80", -1 },
        { "smallest three-byte", "\xE0\xA0\x80", 1 },
        { "overlong four-byte", "\xF0\x80\x80\x80", -1 },
        { "smallest four-byte", "\xF0\x90\x80\x80", 1 },
        { "surrogate accepted", "\xED\xA0\x80", 1 },
        { "above U+10FFFF accepted", "\xF4\x90\x80\x80", 1 },
        { "lead F8", "\xF8\x88\x80\x80\x80", -1 },
        { "lead FF", "a\xFF", -1 },
        { "lone continuation", "a\x80", -1 },
        { "truncated at the end", "\xE4\xB8", -1 },
        { "bad continuation", "\xE4\x41\x80", -1 },
        { "NUL ends the walk", "ab\0\xFF", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (utf8Classify (c.text), c.result) << c.what;
}

TEST (AddLongPathPrefix, Forms)
{
    auto run = [] (const std::wstring& in, size_t room = 16) {
        // The buffer holds the text plus room characters, so room also has to cover the
        // terminator. The # filler keeps stray zeros from ending the result by accident.
        std::vector<wchar_t> buf (in.size() + room, L'#');
        std::wmemcpy (buf.data(), in.c_str(), in.size() + 1);
        addLongPathPrefix (buf.data(), buf.size());
        return std::wstring (buf.data());
    };
    // 252 characters: with the three of C:/ in front the path has 255 and stays as it is; one more
    // b makes 256 and brings in the prefix.
    const std::wstring tail255 (252, L'a');

    struct Case { const char* what; std::wstring in; std::wstring out; size_t room; };
    const std::wstring drive = L"C:/dir/" + std::wstring (293, L'x');             // 300 characters
    const std::wstring unc = L"\\\\server/share/" + std::wstring (285, L'y');      // 300 characters
    const std::wstring relative = L"dir/" + std::wstring (296, L'z');
    const std::wstring prefixed = L"\\\\?\\C:\\" + std::wstring (293, L'x');
    // The long form also turns slashes into backslashes. A drive path grows by 4 characters, so
    // with the terminator it needs a room of 5; a UNC path swaps its 2 leading backslashes for 8
    // characters, grows by 6 and needs 7. With one less the path must come back untouched, slashes
    // included.
    const Case cases[] = {
        { "255 characters", L"C:/" + tail255, L"C:/" + tail255, 16 },
        { "256 characters", L"C:/" + tail255 + L"b", L"\\\\?\\C:\\" + tail255 + L"b", 16 },
        { "drive letter", drive, L"\\\\?\\C:\\dir\\" + std::wstring (293, L'x'), 16 },
        { "UNC", unc, L"\\\\?\\UNC\\server\\share\\" + std::wstring (285, L'y'), 16 },
        { "relative stays", relative, relative, 16 },
        { "already long form", prefixed, prefixed, 16 },
        { "drive, exact room", drive, L"\\\\?\\C:\\dir\\" + std::wstring (293, L'x'), 5 },
        { "drive, no room", drive, drive, 4 },
        { "UNC, exact room", unc, L"\\\\?\\UNC\\server\\share\\" + std::wstring (285, L'y'), 7 },
        { "UNC, no room", unc, unc, 6 },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (run (c.in, c.room) == c.out) << c.what;

    addLongPathPrefix (nullptr, 0); // absent: nothing happens
}

// Gives each test a fresh directory and removes it with everything in it afterwards.
class Utf8Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trosil-utf8-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real path afterwards.
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all (dir); }

    std::string dir;
};

TEST_F (Utf8Files, DirectoriesAndFilesOnUtf8Paths)
{
    const std::string sub = dir + "/\xE5\xBD\x95\xE9\x9F\xB3"; // non-ASCII name
    // createDirectoryUtf8 returns non-zero on success and 0 on failure, the opposite of mkdir.
    ASSERT_NE (createDirectoryUtf8 (sub.c_str()), 0);
    struct stat st {};
    ASSERT_EQ (stat (sub.c_str(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // 0077 selects the permission bits of group and others; a mode of 0700 leaves 0 here.
    EXPECT_EQ (st.st_mode & 0077, 0u) << "only the user may enter the work folders";
    EXPECT_EQ (createDirectoryUtf8 (sub.c_str()), 0) << "an existing directory is the system's failure";
    // Only the last folder of a path is created, so a missing parent is a failure. That is why the
    // loop below adds one level at a time.
    EXPECT_EQ (createDirectoryUtf8 ((dir + "/missing/child").c_str()), 0);
    EXPECT_EQ (createDirectoryUtf8 (nullptr), 0);

    // A path of more than 256 bytes, several folders deep.
    std::string deep = sub;
    // Each pass adds 61 bytes, a slash and a 60-byte name, until the path has at least 300. The
    // single names stay short, so only the total length is put to the test.
    while (deep.size() < 300)
    {
        deep += "/" + std::string (60, 'd');
        ASSERT_NE (createDirectoryUtf8 (deep.c_str()), 0) << deep.size();
    }
    const std::string file = deep + "/\xE4\xB8\xAD.txt";
    FILE* f = fopenUtf8 (file.c_str(), "wb");
    ASSERT_NE (f, nullptr);
    std::fputs ("hello", f);
    std::fclose (f);

    f = fopenUtf8 (file.c_str(), "rb");
    ASSERT_NE (f, nullptr);
    char buf[16] = {};
    EXPECT_EQ (std::fread (buf, 1, sizeof (buf), f), 5u);
    std::fclose (f);
    EXPECT_STREQ (buf, "hello");

    EXPECT_EQ (fopenUtf8 ((dir + "/absent").c_str(), "rb"), nullptr);
    EXPECT_EQ (fopenUtf8 (nullptr, "rb"), nullptr);
    EXPECT_EQ (fopenUtf8 (file.c_str(), nullptr), nullptr);
}

TEST (StrftimeUtf8, FormatsAndCuts)
{
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;

    char out[64];
    const char* pattern = "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5 %H%M%S";
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 03 would become part of the escape before it.
    const std::string expected = "2024\xE5\xB9\xB4" "03\xE6\x9C\x88" "05\xE6\x97\xA5 090703";
    EXPECT_EQ (strftimeUtf8 (out, sizeof (out), pattern, &t), expected.size());
    EXPECT_EQ (std::string (out), expected);

    // The full text needs 24 bytes and a terminator, so 8 are too few. The x filler shows that the
    // empty string was written by the call and was not there before.
    char small[8];
    std::memset (small, 'x', sizeof (small));
    EXPECT_EQ (strftimeUtf8 (small, sizeof (small), pattern, &t), 0u);
    EXPECT_STREQ (small, "");

    std::memset (small, 'x', sizeof (small));
    EXPECT_EQ (strftimeUtf8 (small, sizeof (small), nullptr, &t), 0u);
    EXPECT_STREQ (small, "");
    EXPECT_EQ (strftimeUtf8 (nullptr, 10, pattern, &t), 0u);
    EXPECT_EQ (strftimeUtf8 (small, 0, pattern, &t), 0u);
}
