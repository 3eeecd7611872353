/*
 * Checks the SHA-1 class against fixed digests, with the message given whole, in uneven pieces and
 * in two nested rounds. Data goes in through add; result writes 20 bytes and starts a new message,
 * so one object can serve several digests in a row. The digests are compared as hex text, which
 * keeps a failure readable.
 */
#include <gtest/gtest.h>

#include "Sha1.h"

#include <cstring>
#include <string>

namespace
{
std::string hex (const unsigned char* p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        // High half first, so 0x0a becomes "0a".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string digestOf (const std::string& text)
{
    Sha1 h;
    h.add (text.data(), (int) text.size());
    unsigned char out[20];
    h.result (out);
    return hex (out, 20);
}
} // namespace

TEST (Sha1, KnownDigests)
{
    struct Case { std::string text; const char* digest; };
    // Padding takes at least one byte plus an 8-byte length: 55 + 9 = 64 just fills a block, 56
    // spills into a second, and 64 leaves the padding a block of its own.
    const Case cases[] = {
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        // 56 bytes: the length no longer fits in the first block
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { std::string (55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a" }, // finished within one block
        { std::string (56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699" },
        { std::string (64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d" },
        { std::string (1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (digestOf (c.text), c.digest) << "length " << c.text.size();
}

TEST (Sha1, PiecewiseFeedingAndReuse)
{
    const std::string text (1000, 'q');
    const std::string whole = digestOf (text);

    Sha1 h;
    int pos = 0;
    // The step runs 1, 4, 13, 40, 24, 73 and stays within 1 to 97, so pieces start at varied
    // places in the 64-byte block and some cross its end.
    for (int step = 1; pos < (int) text.size(); step = step * 3 % 97 + 1)
    {
        // Cuts the last piece to what is left of the 1000 bytes.
        const int n = std::min (step, (int) text.size() - pos);
        h.add (text.data() + pos, n);
        h.add (text.data(), 0); // empty adds change nothing
        pos += n;
    }
    unsigned char out[20];
    h.result (out);
    EXPECT_EQ (hex (out, 20), whole);

    // result() resets: the next digest without data is that of the empty message
    h.result (out);
    EXPECT_EQ (hex (out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST (Sha1, LoginHashVector)
{
    // SHA1(SHA1("alice:secret") || challenge), the hash the client logs in with
    const unsigned char challenge[8] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
    Sha1 h;
    h.add ("alice", 5);
    h.add (":", 1);
    h.add ("secret", 6);
    unsigned char inner[20];
    h.result (inner);
    // result has reset h, so the outer hash covers 28 raw bytes: the 20 of the inner digest, not
    // their hex form, and the 8 of the challenge.
    h.add (inner, 20);
    h.add (challenge, 8);
    unsigned char out[20];
    h.result (out);
    EXPECT_EQ (hex (out, 20), "63fd01e27c12cc2ad826ae47b4d6b2c9fd20a42e");
}
