/*
 * Writes and reads 16- and 32-bit integers byte by byte with shifts, so neither host byte order
 * nor alignment matters.
 */
#pragma once

#include <cstdint>

// Little-endian field access for the wire messages; callers check the bounds.
inline void putLe16 (unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char) v;
    p[1] = (unsigned char) (v >> 8);
}

inline void putLe32 (unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char) v;
    p[1] = (unsigned char) (v >> 8);
    p[2] = (unsigned char) (v >> 16);
    p[3] = (unsigned char) (v >> 24);
}

inline uint32_t getLe16 (const unsigned char* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8);
}

inline uint32_t getLe32 (const unsigned char* p)
{
    // The casts come before the shifts because p[3] << 24 as int could reach the sign bit.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}
