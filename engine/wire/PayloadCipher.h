#pragma once

#include "GrowBuffer.h"

// Per-message encryption of NINJAM payloads: AES-256-CBC with PKCS#7 padding, a fresh random
// IV in front of every ciphertext, and a session key of SHA-256 (password, challenge).
// On failure every function leaves its output empty (or, for the key, untouched).

constexpr int kSessionKeyBytes = 32;
constexpr int kPayloadIvBytes = 16;
constexpr int kChallengeBytes = 8;
// The largest plain payload that may be encrypted, and what it becomes (IV + padded text).
constexpr int kMaxPlainPayload = 16384;
constexpr int kMaxEncryptedPayload = kPayloadIvBytes + kMaxPlainPayload + 16;

// Fills count bytes with random data; false when the generator fails.
using RandomBytesSource = bool (*) (unsigned char* out, int count);

// The system's cryptographic generator.
bool systemRandomBytes (unsigned char* out, int count);

// key = SHA-256 over the password's bytes (no terminator) and the 8 challenge bytes.
// Returns false (key untouched) when the hash cannot be computed; the caller must not then
// switch encryption on.
bool deriveSessionKey (const char* password, const unsigned char* challenge, unsigned char* key);

// out = IV followed by the ciphertext. Fails for lengths above kMaxPlainPayload (or below 0),
// when the generator fails, or when the cipher fails.
bool encryptPayload (const unsigned char* plain, int length, const unsigned char* key, GrowBuffer& out,
                     RandomBytesSource random = systemRandomBytes);

// As encryptPayload with a given IV; for known-answer tests.
bool encryptPayloadWithIv (const unsigned char* plain, int length, const unsigned char* key,
                           const unsigned char* iv, GrowBuffer& out);

// The first 16 bytes are the IV. Fails for lengths below 32, when length - 16 is not a whole
// number of blocks, and on any cipher failure, a bad padding included.
bool decryptPayload (const unsigned char* data, int length, const unsigned char* key, GrowBuffer& out);
