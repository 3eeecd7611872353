// Every test process of this folder gets a home, cache and configuration folder of its own,
// and a stand-in xdg-open first on PATH that only writes its arguments to $TROSIL_XDG_LOG:
// no test touches the user's folders or opens a real browser.
#include "SessionPanelsTestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace
{
struct PrivateTestHome
{
    std::string root;

    PrivateTestHome()
    {
        char pattern[] = "/tmp/trosil-ui-session-tests.XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            std::abort();
        root = pattern;
        ::setenv ("HOME", root.c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);

        const std::string bin = root + "/bin";
        std::filesystem::create_directories (bin);
        const std::string script = bin + "/xdg-open";
        {
            std::ofstream s (script);
            s << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"$TROSIL_XDG_LOG\"\n";
        }
        std::filesystem::permissions (script, std::filesystem::perms::owner_all);
        ::setenv ("TROSIL_XDG_LOG", (root + "/xdg-open.log").c_str(), 1);
        const char* path = std::getenv ("PATH");
        ::setenv ("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    ~PrivateTestHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
};

const PrivateTestHome& home()
{
    static const PrivateTestHome h;
    return h;
}

const PrivateTestHome& early = home(); // before main: PATH is set before any test runs
} // namespace

std::vector<std::string> sessionPanelsBrowserOpens()
{
    std::ifstream in (home().root + "/xdg-open.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline (in, line))
        out.push_back (line);
    return out;
}
