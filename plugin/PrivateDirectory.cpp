/*
 * Turns environment values into folder paths and makes those folders on disk with plain POSIX
 * calls. userFolder chooses a path, ensurePrivateDirectory creates and checks it, and the last two
 * functions only pass getenv results to versions that take the values as arguments. Failure comes
 * back as false or an empty string, so callers test the result before they append a file name.
 */
#include "PrivateDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
bool isAbsolute (const char* path) { return path != nullptr && path[0] == '/'; }

std::string withoutTrailingSlashes (std::string path)
{
    // Stops at one character: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "<base>/<leaf>" for an absolute base, else "<home>/<fallback>/<leaf>", else empty.
std::string userFolder (const char* xdgValue, const char* home, const char* fallback, const char* leaf)
{
    if (isAbsolute (xdgValue))
        return withoutTrailingSlashes (xdgValue) + "/" + leaf;
    if (isAbsolute (home))
        return withoutTrailingSlashes (home) + "/" + fallback + "/" + leaf;
    return {};
}
} // namespace

bool ensurePrivateDirectory (const std::string& requested)
{
    if (requested.empty() || requested[0] != '/')
        return false;
    // With a trailing slash lstat would follow a symbolic link, and the link test below would miss
    // it.
    const std::string path = withoutTrailingSlashes (requested);

    // Parents first; existing ones are left as they are.
    for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
    {
        // "/a/b/c" yields "/a", then "/a/b"; the last component is made after the loop.
        const std::string parent = path.substr (0, slash);
        if (::mkdir (parent.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also covers a file or a link of this name, so the type is tested next.
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK (st.st_mode) || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // 077 selects the group and other bits: mode 0755 leaves 055 and is narrowed, 0700 leaves 0.
    if ((st.st_mode & 077) != 0 && ::chmod (path.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string makeWorkDirectory (const char* xdgCacheHome, const char* home)
{
    const std::string preferred = userFolder (xdgCacheHome, home, ".cache", "Trosil");
    if (! preferred.empty() && ensurePrivateDirectory (preferred))
        return preferred + "/";

    // The user id keeps the folders of different users apart in the shared /tmp.
    const std::string fallback = "/tmp/Trosil-" + std::to_string ((unsigned long) ::geteuid());
    if (ensurePrivateDirectory (fallback))
        return fallback + "/";
    return {};
}

std::string applicationDataFolder (const char* xdgConfigHome, const char* home)
{
    return userFolder (xdgConfigHome, home, ".config", "Trosil");
}

std::string makeLogsDirectory (const char* xdgConfigHome, const char* home)
{
    const std::string product = applicationDataFolder (xdgConfigHome, home);
    if (product.empty())
        return {};
    const std::string logs = product + "/Logs";
    return ensurePrivateDirectory (logs) ? logs : std::string();
}

std::string trosilWorkDirectory()
{
    return makeWorkDirectory (std::getenv ("XDG_CACHE_HOME"), std::getenv ("HOME"));
}

std::string trosilLogsDirectory()
{
    return makeLogsDirectory (std::getenv ("XDG_CONFIG_HOME"), std::getenv ("HOME"));
}
