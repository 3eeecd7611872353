#include "WideCharClass.h"

#include <locale.h>
#include <wctype.h>

namespace
{
// A locale object of our own: the process's global locale (the host's) stays untouched.
struct Utf8CharClasses
{
    locale_t locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    ~Utf8CharClasses()
    {
        if (locale != (locale_t) 0)
            freelocale (locale);
    }
};
} // namespace

bool isWideAlphanumeric (uint32_t codePoint)
{
    if (codePoint > 0xFFFF)
        return false;
    if (codePoint < 0x80)
        return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z')
               || (codePoint >= '0' && codePoint <= '9');
    static const Utf8CharClasses classes;
    if (classes.locale == (locale_t) 0)
        return false; // no UTF-8 classification on this system: ASCII only
    return iswalnum_l ((wint_t) codePoint, classes.locale) != 0;
}
