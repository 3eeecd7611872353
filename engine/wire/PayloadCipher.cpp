/*
 * Derives a session key as the SHA-256 of password and challenge, and encrypts or decrypts
 * payloads with AES-256-CBC through OpenSSL. An encrypted payload is the IV followed by the padded
 * ciphertext, so the receiver needs only the key. encryptPayload draws a new IV for each call and
 * leaves the rest to encryptPayloadWithIv. When encryption or decryption fails, the output buffer
 * is left cleared.
 */
#include "PayloadCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace
{
// Lets the smart pointers below free the OpenSSL contexts on each return path, early failures
// included.
struct CipherCtxDeleter
{
    void operator() (EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free (c); }
};
struct DigestCtxDeleter
{
    void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxDeleter>;

constexpr int kBlock = 16;

// Fetched once: an implicit fetch on every message costs more than encrypting a small one.
const EVP_CIPHER* aes256Cbc()
{
    // The first result is kept for the life of the process, even a null one, after which
    // encryption and decryption report failure.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch (nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

const EVP_MD* sha256()
{
    static EVP_MD* const md = EVP_MD_fetch (nullptr, "SHA256", nullptr);
    return md;
}
} // namespace

bool systemRandomBytes (unsigned char* out, int count)
{
    // RAND_bytes reports success with exactly 1; other results count as failure.
    return count >= 0 && RAND_bytes (out, count) == 1;
}

bool deriveSessionKey (const char* password, const unsigned char* challenge, unsigned char* key)
{
    if (password == nullptr || challenge == nullptr || key == nullptr)
        return false;

    DigestCtx ctx (EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The && chain stops at the first failing step. Password bytes go in before the challenge and
    // without their NUL; both ends must hash in this order to get the same key. The length test
    // guards the copy below.
    const bool ok = ctx != nullptr
                    && sha256() != nullptr && EVP_DigestInit_ex (ctx.get(), sha256(), nullptr) == 1
                    && EVP_DigestUpdate (ctx.get(), password, std::strlen (password)) == 1
                    && EVP_DigestUpdate (ctx.get(), challenge, kChallengeBytes) == 1
                    && EVP_DigestFinal_ex (ctx.get(), digest, &digestLength) == 1
                    && digestLength == (unsigned int) kSessionKeyBytes;
    // key is written only on success, so a failed call leaves the caller's bytes as they were.
    if (ok)
        std::memcpy (key, digest, kSessionKeyBytes);
    // The digest is the key itself, so its stack copy is wiped; a plain memset here could be
    // optimised away.
    OPENSSL_cleanse (digest, sizeof (digest));
    return ok;
}

bool encryptPayload (const unsigned char* plain, int length, const unsigned char* key, GrowBuffer& out,
                     RandomBytesSource random)
{
    unsigned char iv[kPayloadIvBytes];
    // Without a fresh IV nothing is encrypted: in CBC, a repeated IV under one key makes equal
    // beginnings visible.
    if (random == nullptr || ! random (iv, kPayloadIvBytes))
    {
        out.clear();
        return false;
    }
    return encryptPayloadWithIv (plain, length, key, iv, out);
}

bool encryptPayloadWithIv (const unsigned char* plain, int length, const unsigned char* key,
                           const unsigned char* iv, GrowBuffer& out)
{
    // out is emptied before plain is read, so plain must not point into out.
    out.clear();
    if (length < 0 || length > kMaxPlainPayload || (plain == nullptr && length > 0) || key == nullptr
        || iv == nullptr)
        return false;

    // PKCS#7 always pads, a whole block when the length is already a multiple of 16.
    const int cipherLength = (length / kBlock + 1) * kBlock;
    // 10 plain bytes give 16 of ciphertext, 16 give 32, and an empty payload gives 16.
    const int total = kPayloadIvBytes + cipherLength;
    if (out.resize (total) == nullptr || out.getSize() != total)
    {
        out.clear();
        return false;
    }
    unsigned char* dst = out.bytes();
    std::memcpy (dst, iv, kPayloadIvBytes);

    CipherCtx ctx (EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = nullptr;
    int produced = 0, finalBytes = 0;
    // For 20 bytes, Update writes 16 and Final another 16 behind them, which matches the computed
    // 32.
    const bool ok = ctx != nullptr
                    && (cipher = aes256Cbc()) != nullptr
                    && EVP_EncryptInit_ex (ctx.get(), cipher, nullptr, key, iv) == 1
                    && EVP_EncryptUpdate (ctx.get(), dst + kPayloadIvBytes, &produced, plain, length) == 1
                    && EVP_EncryptFinal_ex (ctx.get(), dst + kPayloadIvBytes + produced, &finalBytes) == 1
                    && produced + finalBytes == cipherLength;
    if (! ok)
        out.clear();
    return ok;
}

bool decryptPayload (const unsigned char* data, int length, const unsigned char* key, GrowBuffer& out)
{
    out.clear();
    // Even an empty text is padded to a full block, so less than the IV and one block cannot be
    // valid, nor can a broken block.
    if (data == nullptr || key == nullptr || length < kPayloadIvBytes + kBlock
        || (length - kPayloadIvBytes) % kBlock != 0)
        return false;

    const int cipherLength = length - kPayloadIvBytes;
    // Update may write up to a block more than it keeps back for the padding check.
    if (out.resize (cipherLength + kBlock) == nullptr || out.getSize() != cipherLength + kBlock)
    {
        out.clear();
        return false;
    }
    unsigned char* dst = out.bytes();

    CipherCtx ctx (EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = nullptr;
    int produced = 0, finalBytes = 0;
    // The IV is read straight from the front of data. Final verifies the padding, so bytes that
    // Update has already written do not count until it succeeds.
    const bool ok = ctx != nullptr
                    && (cipher = aes256Cbc()) != nullptr
                    && EVP_DecryptInit_ex (ctx.get(), cipher, nullptr, key, data) == 1
                    && EVP_DecryptUpdate (ctx.get(), dst, &produced, data + kPayloadIvBytes, cipherLength) == 1
                    && EVP_DecryptFinal_ex (ctx.get(), dst + produced, &finalBytes) == 1;
    if (! ok)
    {
        out.clear();
        return false;
    }
    // Cuts off the padding and the spare block. For 32 bytes of ciphertext holding 20 of text,
    // Update yields 16, Final 4, and the buffer shrinks from 48 to 20.
    out.resize (produced + finalBytes);
    return true;
}
