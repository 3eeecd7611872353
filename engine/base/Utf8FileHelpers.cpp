/*
 * Classifies text as ASCII, UTF-8 or neither, rewrites long wide paths in place, and wraps
 * directory creation, file opening and time formatting. The functions are independent and share no
 * state. A null pointer ends a call early instead of reaching the C library.
 */
#include "Utf8FileHelpers.h"

#include <cwchar>
#include <sys/stat.h>
#include <sys/types.h>

namespace
{
bool isContinuation (unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}
} // namespace

int utf8Classify (const char* text)
{
    if (text == nullptr)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    bool multiByte = false;
    while (*p != 0)
    {
        const unsigned char c = *p;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        int continuations;
        // Lead bytes 0xC0 and 0xC1 end in -1, since they could only encode values below 0x80,
        // which fit in one byte.
        if (c >= 0xC2 && c <= 0xDF)
            continuations = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            continuations = 2;
        else if (c >= 0xF0 && c <= 0xF7)
            continuations = 3;
        else
            return -1;
        // Each continuation is checked before the next is read, so the NUL stops the walk.
        for (int i = 1; i <= continuations; ++i)
            if (! isContinuation (p[i]))
                return -1;
        // E0 9F BF would decode to 0x7FF, which two bytes can hold, so the first continuation
        // after E0 must be at least A0.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xF0 && p[1] < 0x90))
            return -1;
        multiByte = true;
        p += 1 + continuations;
    }
    return multiByte ? 1 : 0;
}

void addLongPathPrefix (wchar_t* path, size_t capacity)
{
    if (path == nullptr)
        return;
    const size_t length = std::wcslen (path);
    if (length < 256)
        return;
    // Tested before the UNC case, which would also match these two leading backslashes.
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\')
        return; // already in long form

    size_t prefixLength;
    if (path[1] == L':')
    {
        static const wchar_t prefix[] = L"\\\\?\\";
        prefixLength = 4;
        if (length + prefixLength + 1 > capacity)
            return;
        std::wmemmove (path + prefixLength, path, length + 1);
        std::wmemcpy (path, prefix, prefixLength);
    }
    else if (path[0] == L'\\' && path[1] == L'\\')
    {
        static const wchar_t prefix[] = L"\\\\?\\UNC\\";
        prefixLength = 8;
        // Eight characters replace two, so the text grows by six: 300 characters need a capacity
        // of 307.
        if (length + 6 + 1 > capacity)
            return;
        // The tail moves first, terminator included, because the prefix overwrites the place it
        // came from.
        std::wmemmove (path + prefixLength, path + 2, length - 2 + 1);
        std::wmemcpy (path, prefix, prefixLength);
    }
    else
    {
        return;
    }

    // Windows does not translate forward slashes in paths of the long form.
    for (wchar_t* p = path + prefixLength; *p != 0; ++p)
        if (*p == L'/')
            *p = L'\\';
}

int createDirectoryUtf8 (const char* path)
{
    if (path == nullptr)
        return 0;
    // mkdir also fails when the directory already exists, so that case returns 0 too.
    return ::mkdir (path, 0700) == 0 ? 1 : 0;
}

FILE* fopenUtf8 (const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    return std::fopen (path, mode);
}

size_t strftimeUtf8 (char* destination, size_t size, const char* pattern, const struct tm* time)
{
    if (destination == nullptr || size == 0)
        return 0;
    destination[0] = 0;
    if (pattern == nullptr || time == nullptr)
        return 0;
    const size_t n = std::strftime (destination, size, pattern, time);
    if (n == 0)
        destination[0] = 0; // contents are unspecified when the result did not fit
    return n;
}
