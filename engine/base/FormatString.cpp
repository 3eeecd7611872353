/*
 * Wraps vsnprintf for fixed arrays: output that does not fit is cut, and the last byte is set to
 * NUL after each formatting call.
 */
#include "FormatString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void formatString (char* destination, size_t size, const char* format, ...)
{
    if (destination == nullptr || size == 0)
        return;
    va_list args;
    va_start (args, format);
    std::vsnprintf (destination, size, format, args);
    va_end (args);
    destination[size - 1] = 0;
}

void appendFormatString (char* destination, size_t size, const char* format, ...)
{
    if (destination == nullptr || size < 1)
        return;
    // Searching only size - 1 bytes means that an array which is already full, or holds no NUL, is
    // left untouched.
    const void* nul = std::memchr (destination, 0, size - 1);
    if (nul == nullptr)
        return;
    const size_t used = (size_t) (static_cast<const char*> (nul) - destination);
    va_list args;
    va_start (args, format);
    std::vsnprintf (destination + used, size - used, format, args);
    va_end (args);
    destination[size - 1] = 0;
}
