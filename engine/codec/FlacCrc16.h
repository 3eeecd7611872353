#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-16 that closes every FLAC frame: polynomial x^16 + x^15 + x^2 + 1, most significant
// bit first, starting from 0, no final xor. Over a whole frame including its stored CRC the
// result is 0. Continues from 'crc' over 'count' more bytes; where the processor multiplies
// carry-less, long runs go 16 bytes a step.
uint16_t flacCrc16 (uint16_t crc, const unsigned char* bytes, size_t count);

// The same a byte at a time, on any processor (for the tests, and for short runs).
uint16_t flacCrc16Bytewise (uint16_t crc, const unsigned char* bytes, size_t count);
