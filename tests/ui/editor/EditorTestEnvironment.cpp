// Every test process of this folder gets a home, cache and configuration folder of its own:
// the processor makes its work directory and the debug snapshot its folder there, never in
// the user's real ones.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
struct PrivateTestHome
{
    std::string root;

    PrivateTestHome()
    {
        char pattern[] = "/tmp/trosil-editor-tests.XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            std::abort();
        root = pattern;
        ::setenv ("HOME", root.c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    }

    ~PrivateTestHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
};

const PrivateTestHome testHome;
} // namespace
