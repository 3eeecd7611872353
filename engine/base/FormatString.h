#pragma once

#include <cstddef>

// snprintf into a fixed array that is always NUL-terminated; nothing when size is 0.
void formatString (char* destination, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 3, 4)))
#endif
    ;

// Formats behind the text already in destination, with the same cutting rule.
void appendFormatString (char* destination, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 3, 4)))
#endif
    ;
