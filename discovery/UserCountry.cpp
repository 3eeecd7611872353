#include "UserCountry.h"

#include <langinfo.h>
#include <locale.h>

namespace trosil
{
std::optional<std::string> readUserCountryCode()
{
#if defined(__GLIBC__)
    // A locale object of our own: setlocale would change the whole process (the host's too).
    const locale_t locale = ::newlocale (LC_ADDRESS_MASK, "", (locale_t) 0);
    if (locale == (locale_t) 0)
        return std::nullopt;
    const char* code = ::nl_langinfo_l (_NL_ADDRESS_COUNTRY_AB2, locale);
    std::string result = code != nullptr ? code : "";
    ::freelocale (locale);
    return result;
#else
    return std::nullopt;
#endif
}
} // namespace trosil
