// The user's own folders: where they go, and what is refused.
#include <gtest/gtest.h>

#include "PrivateDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A folder of its own under /tmp for one test, removed with all its content when the test ends.
struct Scratch
{
    Scratch()
    {
        // mkdtemp writes the unique name into this array, so it must be writable and not a string
        // literal.
        char pattern[] = "/tmp/trosil-private-dir-test.XXXXXX";
        root = ::mkdtemp (pattern);
    }
    ~Scratch()
    {
        // The overload with an error code doesn't throw, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
    std::string root;
};

// Permission bits of the path itself, or 0 when it doesn't exist. lstat doesn't follow a link, so
// a link can't pass with the mode of its target.
unsigned modeOf (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 ? (unsigned) (st.st_mode & 0777) : 0u;
}

// The last resort when neither variable gives a usable folder. The effective user id keeps users
// apart: id 1000 gives /tmp/Trosil-1000/.
std::string fallback() { return "/tmp/Trosil-" + std::to_string ((unsigned long) ::geteuid()) + "/"; }
} // namespace

TEST (PrivateDirectory, WorkDirectoryChoice)
{
    Scratch s;
    const std::string cache = s.root + "/cache", home = s.root + "/home";
    // Just home is made here; the cache folder doesn't exist yet, so makeWorkDirectory has to
    // create it with its parents.
    std::filesystem::create_directories (home);

    struct Case
    {
        const char* what;
        std::string xdg;
        // Tells an unset variable, passed as null, from one with a value.
        bool xdgSet;
        std::string homeValue;
        std::string expected;
    };
    const Case cases[] = {
        { "absolute XDG_CACHE_HOME", cache, true, home, cache + "/Trosil/" },
        { "trailing slash", cache + "/", true, home, cache + "/Trosil/" },
        { "relative XDG_CACHE_HOME is ignored", "relative/cache", true, home, home + "/.cache/Trosil/" },
        { "no XDG_CACHE_HOME", "", false, home, home + "/.cache/Trosil/" },
        { "neither", "", false, "", fallback() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string dir = makeWorkDirectory (c.xdgSet ? c.xdg.c_str() : nullptr, c.homeValue.empty() ? nullptr : c.homeValue.c_str());
        EXPECT_EQ (dir, c.expected);
        // The final slash is cut off because lstat would follow a link if the path ended in one.
        EXPECT_EQ (modeOf (dir.substr (0, dir.size() - 1)), 0700u);
    }
    EXPECT_EQ (modeOf (home + "/.cache"), 0700u) << "a missing parent is made private too";
}

// A link or a file in the folder's place is refused, while a real folder with too wide a mode is
// kept and narrowed.
TEST (PrivateDirectory, PlantedOrSharedFoldersAreRefusedOrNarrowed)
{
    Scratch s;

    // A link in place of the folder (even to a folder of ours) is never followed.
    const std::string linked = s.root + "/linked";
    std::filesystem::create_directories (s.root + "/elsewhere");
    std::filesystem::create_directories (linked);
    std::filesystem::create_directory_symlink (s.root + "/elsewhere", linked + "/Trosil");
    EXPECT_FALSE (ensurePrivateDirectory (linked + "/Trosil"));
    // The refusal doesn't leave the caller without a folder: with no home given, the fallback is
    // used.
    EXPECT_EQ (makeWorkDirectory (linked.c_str(), nullptr), fallback());

    // A file in place of the folder.
    const std::string filed = s.root + "/filed";
    std::filesystem::create_directories (filed);
    { std::ofstream (filed + "/Trosil") << "x"; }
    EXPECT_FALSE (ensurePrivateDirectory (filed + "/Trosil"));

    // A folder of ours that others could enter is narrowed.
    const std::string open = s.root + "/open";
    // The explicit chmod makes the mode 0777 whatever the umask is.
    std::filesystem::create_directories (open);
    ::chmod (open.c_str(), 0777);
    EXPECT_TRUE (ensurePrivateDirectory (open));
    EXPECT_EQ (modeOf (open), 0700u);

    // Only absolute paths are accepted, so the result can't depend on the current directory.
    EXPECT_FALSE (ensurePrivateDirectory (""));
    EXPECT_FALSE (ensurePrivateDirectory ("relative/path"));
}

TEST (PrivateDirectory, LogsFolderUnderTheApplicationDataFolder)
{
    Scratch s;
    EXPECT_EQ (applicationDataFolder ((s.root + "/config").c_str(), "/home/x"), s.root + "/config/Trosil");
    EXPECT_EQ (applicationDataFolder ("relative", "/home/x"), "/home/x/.config/Trosil");
    // With neither variable there is no folder at all: the result is empty, unlike the work
    // directory, which falls back to /tmp.
    EXPECT_EQ (applicationDataFolder (nullptr, nullptr), "");

    // The config folder is missing too, so all three levels are created.
    const std::string logs = makeLogsDirectory ((s.root + "/config").c_str(), nullptr);
    EXPECT_EQ (logs, s.root + "/config/Trosil/Logs");
    EXPECT_EQ (modeOf (logs), 0700u);
    EXPECT_EQ (makeLogsDirectory (nullptr, nullptr), "");

    // The process's own: this test binary points both at its private test home.
    EXPECT_EQ (trosilLogsDirectory(), std::string (std::getenv ("XDG_CONFIG_HOME")) + "/Trosil/Logs");
    // The work directory ends in a slash and the logs directory doesn't; code that appends file
    // names must know which it has.
    EXPECT_EQ (trosilWorkDirectory(), std::string (std::getenv ("XDG_CACHE_HOME")) + "/Trosil/");
}
