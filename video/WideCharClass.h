#pragma once

#include <cstdint>

// Letters and digits of any script, as the wide-character classification of a UTF-8 locale
// sees them. Only the Basic Multilingual Plane counts: stream ids made on systems with a
// 16-bit wchar_t never keep a character beyond it, and peers must make the same ids.
bool isWideAlphanumeric (uint32_t codePoint);
