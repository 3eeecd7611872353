#pragma once

#include <cstdint>

// Process-wide pool of 32 bytes (all zero at start) from which interval GUIDs and Vorbis stream
// serials are drawn. Not for secrets: encryption IVs come from the system generator. Every
// operation takes one process-wide mutex, since several engines (plug-in instances) share it.
class RandomPool
{
public:
    static constexpr int kPoolSize = 32;

    // Mixes bytes in: pool[0..19] = SHA-1(pool), then pool[12..31] = SHA-1(bytes).
    static void addEntropy (const void* data, int count);

    // Each 20-byte block is the SHA-1 of the pool before one step; count <= 0 does nothing.
    static void fill (void* out, int count);

    // First 4 bytes (little-endian) of the SHA-1 of the pool, which then steps once.
    static uint32_t nextInt();

    // Increments every byte from the start up to and including the first that was zero.
    static void step();

    // Copies the pool out or replaces it; for diagnostics and tests.
    static void getState (unsigned char* out);
    static void setState (const unsigned char* in);

    RandomPool() = delete;
};
