/*
 * Exercises the payload cipher end to end: a password and an eight-byte challenge become a session
 * key, a payload is encrypted under it, and the result is decrypted and compared with the input.
 * The encrypted form starts with its 16-byte IV, followed by the padded cipher blocks, so
 * decryption needs just that buffer and the key. Fixed vectors pin the exact bytes, while the
 * other tests cover size limits, fresh IVs, a failing random source and malformed input.
 */
#include "PayloadCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<unsigned char> fromHex (const std::string& hex)
{
    std::vector<unsigned char> out;
    // Writing the bound as i + 1 < size() drops a lone trailing digit and copes with an empty
    // string, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back ((unsigned char) std::stoi (hex.substr (i, 2), nullptr, 16));
    return out;
}

std::vector<unsigned char> bytesOf (const GrowBuffer& b)
{
    return std::vector<unsigned char> (b.bytes(), b.bytes() + b.getSize());
}

// The stored hashes and ciphertexts depend on these eight bytes, so changing one means recomputing
// the vectors.
const unsigned char kChallenge[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
const unsigned char kIv[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

std::vector<unsigned char> keyFor (const char* password)
{
    std::vector<unsigned char> key (kSessionKeyBytes);
    EXPECT_TRUE (deriveSessionKey (password, kChallenge, key.data()));
    return key;
}

// Passed as encryptPayload's last argument to replace the random source with one that reports
// failure.
bool failingRandom (unsigned char*, int) { return false; }
} // namespace

// Vectors computed with Python's cryptography package (the test server's cipher).
TEST (PayloadCipher, SessionKeyMatchesSha256OfPasswordAndChallenge)
{
    struct Case { const char* password; const char* key; };
    const Case cases[] = {
        { "secret", "03bec780536dbb701dfdc1b84dc546f290041e90eb22b1af69b3c7a19036ddc0" },
        { "", "66840dda154e8a113c31dd0ad32f7f3a366a80e8136979d8f5a101d3d29d6f72" },
        { "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", // UTF-8 bytes, hashed as they are
          "db5ff9af04297ef4763e1ad7eb0ae007f1bce3b9207c7fa234a16f9b2a0fe9f0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keyFor (c.password), fromHex (c.key)) << c.password;
}

TEST (PayloadCipher, KnownAnswerWithFixedIv)
{
    struct Case { std::string plain; const char* expected; };
    // Padding is added even to a whole block: 16 bytes of text give 16 (IV) + 16 + 16 (padding) =
    // 48, while "abc" is filled up with 13 bytes and gives 16 + 16 = 32.
    const Case cases[] = {
        { "sixteen byte msg",
          "000102030405060708090a0b0c0d0e0fa875febd5b41a788d8a1d928e4470fb5db54e5bf57627b114621198004d7d052" },
        { "abc", "000102030405060708090a0b0c0d0e0ff5e55393f9255170b05d5467b3348d41" },
        { "", "000102030405060708090a0b0c0d0e0f72d043b56cb625431fd1d6786fce30d2" },
    };
    const auto key = keyFor ("secret");
    for (const auto& c : cases)
    {
        GrowBuffer out;
        ASSERT_TRUE (encryptPayloadWithIv ((const unsigned char*) c.plain.data(), (int) c.plain.size(), key.data(),
                                           kIv, out));
        EXPECT_EQ (bytesOf (out), fromHex (c.expected)) << c.plain;

        GrowBuffer back;
        ASSERT_TRUE (decryptPayload (out.bytes(), out.getSize(), key.data(), back));
        EXPECT_EQ (std::string ((const char*) back.bytes(), (size_t) back.getSize()), c.plain);
    }
}

TEST (PayloadCipher, EncryptedSizesAndLimits)
{
    struct Case { int plain; int encrypted; };  // encrypted 0 = refused
    // Accepted sizes follow 16 + (n / 16 + 1) * 16. For 9233 that is 577 + 1 = 578 blocks, or 9248
    // bytes, plus the IV = 9264.
    const Case cases[] = { { 0, 32 }, { 1, 32 }, { 15, 32 }, { 16, 48 }, { 17, 48 }, { 9233, 9264 },
                           { kMaxPlainPayload, kMaxEncryptedPayload }, { kMaxPlainPayload + 1, 0 }, { -1, 0 } };
    const auto key = keyFor ("pw");
    // One byte longer than the limit, so the oversized case still describes memory that exists.
    std::vector<unsigned char> plain (kMaxPlainPayload + 1, 0x5A);
    for (const auto& c : cases)
    {
        GrowBuffer out;
        // Earlier content must be gone afterwards: a success that appended would be 4 bytes too
        // long, and a refusal that kept it would report 4 instead of 0.
        out.add ("junk", 4);
        const bool ok = encryptPayload (plain.data(), c.plain, key.data(), out);
        EXPECT_EQ (ok, c.encrypted != 0) << c.plain;
        EXPECT_EQ (out.getSize(), c.encrypted) << c.plain;
        if (! ok)
            continue;
        GrowBuffer back;
        ASSERT_TRUE (decryptPayload (out.bytes(), out.getSize(), key.data(), back)) << c.plain;
        ASSERT_EQ (back.getSize(), c.plain);
        // An empty result may have no storage, and memcmp must not be given a null pointer even
        // for length 0, so plain then stands in for it.
        EXPECT_EQ (0, std::memcmp (back.get() ? back.bytes() : plain.data(), plain.data(), (size_t) c.plain));
    }
}

TEST (PayloadCipher, EveryMessageGetsItsOwnIv)
{
    const auto key = keyFor ("pw");
    const unsigned char plain[20] = {};
    GrowBuffer a, b;
    ASSERT_TRUE (encryptPayload (plain, 20, key.data(), a));
    ASSERT_TRUE (encryptPayload (plain, 20, key.data(), b));
    EXPECT_NE (bytesOf (a), bytesOf (b));
    // The first 16 bytes are the IV itself, so this ties the difference between the two outputs to
    // the IV.
    EXPECT_NE (0, std::memcmp (a.bytes(), b.bytes(), kPayloadIvBytes));
}

TEST (PayloadCipher, FailingGeneratorGivesNoCiphertext)
{
    const auto key = keyFor ("pw");
    const unsigned char plain[4] = { 1, 2, 3, 4 };
    GrowBuffer out;
    out.add ("junk", 4);
    EXPECT_FALSE (encryptPayload (plain, 4, key.data(), out, failingRandom));
    EXPECT_EQ (out.getSize(), 0);
}

TEST (PayloadCipher, DecryptRefusesBadInput)
{
    const auto key = keyFor ("secret");
    auto good = fromHex ("000102030405060708090a0b0c0d0e0fa875febd5b41a788d8a1d928e4470fb5db54e5bf57627b114621198004d7d052");

    // Flipping the last byte of the first cipher block flips the last padding byte: 0x10 -> 0x11.
    auto badPadding = good;
    badPadding[31] ^= 0x01;
    auto otherKey = keyFor ("other");

    struct Case { const char* what; std::vector<unsigned char> data; const unsigned char* key; };
    // Several refusals are about length: 40 bytes is an IV plus 24, which is not a whole number of
    // blocks. The truncated case has a valid length, but its last plain byte is then 'g' (0x67 =
    // 103), which cannot be a padding count of 1 to 16.
    const Case cases[] = {
        { "empty", {}, key.data() },
        { "IV only", std::vector<unsigned char> (16), key.data() },
        { "31 bytes", std::vector<unsigned char> (31), key.data() },
        { "40 bytes", std::vector<unsigned char> (40), key.data() },
        { "bad padding", badPadding, key.data() },
        { "truncated", std::vector<unsigned char> (good.begin(), good.end() - 16), key.data() },
    };
    for (const auto& c : cases)
    {
        GrowBuffer out;
        out.add ("junk", 4);
        EXPECT_FALSE (decryptPayload (c.data.data(), (int) c.data.size(), c.key, out)) << c.what;
        EXPECT_EQ (out.getSize(), 0) << c.what;
    }

    // A wrong key either fails the padding check or yields other bytes, never the plain text.
    GrowBuffer out;
    if (decryptPayload (good.data(), (int) good.size(), otherKey.data(), out))
        EXPECT_NE (std::string ((const char*) out.bytes(), (size_t) out.getSize()), "sixteen byte msg");
}
