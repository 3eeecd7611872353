// Every test process of this folder gets a home, cache and configuration folder of its own:
// the processors made here create their work directory there, never in the user's real ones.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
struct PrivateChatTestHome
{
    std::string root;

    PrivateChatTestHome()
    {
        char pattern[] = "/tmp/trosil-chat-beat-tests.XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            std::abort();
        root = pattern;
        ::setenv ("HOME", root.c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    }

    ~PrivateChatTestHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
};

const PrivateChatTestHome testHome;
} // namespace
