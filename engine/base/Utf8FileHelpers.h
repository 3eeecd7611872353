#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// UTF-8 text checks and file-system calls on UTF-8 paths. On POSIX a path is a byte string, so
// the file calls hand the UTF-8 bytes to the system unchanged.

// 1: valid UTF-8 with at least one multi-byte sequence; 0: plain 7-bit ASCII (or absent);
// -1: not valid UTF-8. The walk ends at the NUL. Overlong 3- and 4-byte forms are refused;
// surrogate code points and lead bytes 0xF4..0xF7 are accepted.
int utf8Classify (const char* text);

// Long-path form of a wide path of 256 characters or more: "C:..." gets "\\?\" in front, a path
// beginning with two backslashes has them replaced by "\\?\UNC\", and every '/' behind the prefix
// becomes '\'. Shorter paths, other paths and paths that already carry "\\?\" stay unchanged, and
// so does a path whose buffer (capacity characters, terminator included) has no room for it.
void addLongPathPrefix (wchar_t* path, size_t capacity);

// Creates a directory only the user may enter (mode 0700). Non-zero on success.
int createDirectoryUtf8 (const char* path);

// fopen on a UTF-8 path; nullptr on failure or absent arguments.
FILE* fopenUtf8 (const char* path, const char* mode);

// strftime with a UTF-8 pattern into destination (always NUL-terminated when size > 0). Returns
// the length of the result; 0 and an empty destination when it does not fit or an argument is absent.
size_t strftimeUtf8 (char* destination, size_t size, const char* pattern, const struct tm* time);
