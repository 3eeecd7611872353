#pragma once

#include <optional>
#include <string>

namespace trosil
{
// The country of the user's address locale as the system keeps it (an ISO 3166 code, as
// given; empty for the C and POSIX locales), or nothing when the locale cannot be loaded.
// Reads the environment as a newly started program would, and leaves the process's locale
// alone.
std::optional<std::string> readUserCountryCode();
} // namespace trosil
