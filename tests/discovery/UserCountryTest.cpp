// The guess of the user's own location from the system's country setting. The locale is read
// as a starting program reads it, so each case runs in a child process of its own (this test
// program started again with a prepared environment, answering at static initialisation).
#include <gtest/gtest.h>

#include "GeoIpService.h"
#include "GeoTestSupport.h"
#include "UserCountry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using trosil::GeoIpService;
using trosil::GeoResult;

namespace
{
constexpr char probeVariable[] = "TROSIL_GEO_LOCALE_PROBE";

// In the child: print the guess and leave before any test runs.
const bool probeAnswered = [] {
    // An ordinary run has no such variable and goes on to the tests.
    if (std::getenv (probeVariable) == nullptr)
        return false;
    const GeoResult g = GeoIpService::guessOwnLocation();
    std::printf ("%s|%s|%.2f|%.2f\n", g.countryCode.toRawUTF8(), g.countryName.toRawUTF8(), g.lat, g.lon);
    // _exit() does not flush stdio buffers, so without this the answer would be lost in the pipe.
    std::fflush (stdout);
    ::_exit (0);
}();

// Runs program with args and the extra environment entries (replacing the locale variables);
// returns its standard output, or nothing when it could not run or failed.
bool runChild (const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnvironment, std::string& output)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        // rfind with position 0 tests for a prefix; "LANG" thus covers LANGUAGE too.
        if (entry.rfind ("LC_", 0) == 0 || entry.rfind ("LANG", 0) == 0 || entry.rfind ("LOCPATH=", 0) == 0)
            continue;
        env.push_back (entry);
    }
    env.insert (env.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<char*> argv { const_cast<char*> (program.c_str()) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    // Holds pointers into env, so env must not change from here until the child has been started.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    int pipeFds[2];
    if (::pipe (pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's standard output becomes the pipe. Both original descriptors are then closed in
    // the child, as it needs only the copy.
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose (&actions, pipeFds[1]);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);
    if (spawned != 0)
    {
        ::close (pipeFds[0]);
        return false;
    }
    output.clear();
    char buffer[512];
    // End of file comes only when no write end is open any more, which is why the parent closed
    // its own above. Reading before waitpid() also keeps a child with much output from blocking on
    // a full pipe.
    for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) > 0;)
        output.append (buffer, (size_t) n);
    ::close (pipeFds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    // Accepts 1 for localedef's warnings. Death by a signal and 127, the usual status for a
    // program that could not be started, count as failure.
    return WIFEXITED (status) && WEXITSTATUS (status) <= 1;
}

std::string guessInChild (const std::vector<std::string>& environment)
{
    std::vector<std::string> env = environment;
    env.push_back (std::string (probeVariable) + "=1");
    std::string output;
    // The filter excludes all tests, so a child that did not answer the probe would not start
    // children in turn.
    EXPECT_TRUE (runChild ("/proc/self/exe", { "--gtest_filter=-*" }, env, output));
    return output;
}

struct TemporaryFolder
{
    TemporaryFolder()
    {
        // An array because mkdtemp() writes the final name into it. On failure path stays empty,
        // and the destructor then deletes nothing.
        char pattern[] = "/tmp/trosil-locale-XXXXXX";
        if (::mkdtemp (pattern) != nullptr)
            path = pattern;
    }
    ~TemporaryFolder()
    {
        if (! path.empty())
            juce::File (path).deleteRecursively();
    }
    std::string path;
};
} // namespace

TEST (UserCountry, TaiwanLocaleGivesTaiwan)
{
    ASSERT_FALSE (probeAnswered);
    TemporaryFolder folder;
    ASSERT_FALSE (folder.path.empty());
    std::string ignored;
    // localedef says 1 when it only warned; the compiled locale is there either way.
    runChild ("localedef", { "-i", "zh_TW", "-f", "UTF-8", folder.path + "/zh_TW.UTF-8" }, {}, ignored);
    struct stat st {};
    // Decides whether the locale was built, as the result of runChild() is not used. LC_ADDRESS is
    // the category that holds a locale's country.
    ASSERT_EQ (::stat ((folder.path + "/zh_TW.UTF-8/LC_ADDRESS").c_str(), &st), 0)
        << "localedef could not build zh_TW.UTF-8 (scripts/setup.sh installs the locale sources)";

    EXPECT_EQ (guessInChild ({ "LOCPATH=" + folder.path, "LC_ALL=zh_TW.UTF-8" }), "TW|中国台湾|23.70|120.96\n");
}

// The same two results as in GuessFromTheSystemCode for an empty code and for no code at all.
TEST (UserCountry, CLocaleGivesChinaAndAMissingLocaleGivesUs)
{
    EXPECT_EQ (guessInChild ({ "LC_ALL=C" }), "CN|中国|35.86|104.19\n");
    EXPECT_EQ (guessInChild ({ "LC_ALL=POSIX" }), "CN|中国|35.86|104.19\n");
    EXPECT_EQ (guessInChild ({ "LC_ALL=xx_NOWHERE.UTF-8" }), "US|美国|39.83|-98.58\n");
}

TEST (UserCountry, ReadingTheCountryLeavesTheProcessLocaleAlone)
{
    // Copied, because a later setlocale() call may overwrite the string returned. With nullptr the
    // call only asks.
    const std::string before = std::setlocale (LC_ALL, nullptr);
    (void) trosil::readUserCountryCode();
    EXPECT_EQ (std::setlocale (LC_ALL, nullptr), before);
}

// No code gives the US, an empty one China. Lower case and three letters are accepted: "deu"
// becomes DE. A country without a centre keeps its own name but gets China's coordinates; an
// unknown code also serves as its own name.
TEST (UserCountry, GuessFromTheSystemCode)
{
    const struct
    {
        std::optional<std::string> system;
        const char* code;
        const char* name;
        double lat, lon;
    } cases[] = {
        { std::nullopt, "US", "美国", 39.83, -98.58 },
        { std::string(), "CN", "中国", 35.86, 104.19 },
        { std::string ("gb"), "GB", "英国", 51.51, -0.13 },
        { std::string ("HK"), "HK", "中国香港", 22.32, 114.17 },
        { std::string ("deu"), "DE", "德国", 51.17, 10.45 },
        { std::string ("BR"), "BR", "巴西", 35.86, 104.19 }, // no centre of its own
        { std::string ("ZZ"), "ZZ", "ZZ", 35.86, 104.19 },
    };
    for (const auto& c : cases)
    {
        const GeoResult g = GeoIpService::guessedLocationFor (c.system);
        SCOPED_TRACE (c.code);
        EXPECT_EQ (g.status, 1);
        EXPECT_EQ (g.countryCode, juce::String (c.code));
        // The names are not ASCII, so they need fromUTF8; the plain constructor used for the code
        // is meant for ASCII.
        EXPECT_EQ (g.countryName, juce::String::fromUTF8 (c.name));
        EXPECT_TRUE (g.city.isEmpty());
        EXPECT_DOUBLE_EQ (g.lat, c.lat);
        EXPECT_DOUBLE_EQ (g.lon, c.lon);
    }
}
