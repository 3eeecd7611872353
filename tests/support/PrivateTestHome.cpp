/*
 * Gives the process a temporary home by pointing environment variables at a new folder, optionally
 * with a logging shell script placed first on PATH. The script appends to xdg-open.log, which the
 * readers open afresh on each call and parse by line prefix. The destructor deletes the folder but
 * leaves the variables set.
 */
#include "PrivateTestHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace testsupport
{
PrivateTestHome::PrivateTestHome (const char* prefix, bool standInXdgOpen)
{
    std::string pattern = std::string ("/tmp/") + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name; on failure, going on
    // would leave the user's own HOME in use.
    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    ::setenv ("HOME", folder.c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    if (! standInXdgOpen)
        return;

    const std::string bin = folder + "/bin";
    std::filesystem::create_directories (bin);
    const std::string script = bin + "/xdg-open";
    {
        // The inner scope closes the script before anything runs it; Linux refuses to execute a
        // file still open for writing.
        std::ofstream s (script);
        s << "#!/bin/sh\n"
             "{ echo \"call $#\"; for a in \"$@\"; do echo \"arg $a\"; done;\n"
             "  if [ -n \"$TROSIL_XDG_PROBE_FD\" ] && [ -e /proc/$$/fd/$TROSIL_XDG_PROBE_FD ];\n"
             "  then echo probe open; else echo probe closed; fi; echo end; } >> \"$TROSIL_XDG_LOG\"\n"
             "if [ -n \"$TROSIL_XDG_EXEC\" ]; then exec \"$TROSIL_XDG_EXEC\" \"$1\"; fi\n";
    }
    std::filesystem::permissions (script, std::filesystem::perms::owner_all);
    ::setenv ("TROSIL_XDG_LOG", (folder + "/xdg-open.log").c_str(), 1);
    const char* path = std::getenv ("PATH");
    ::setenv ("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

PrivateTestHome::~PrivateTestHome()
{
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

std::vector<std::string> PrivateTestHome::xdgOpenLogLines() const
{
    std::ifstream in (folder + "/xdg-open.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline (in, line))
        out.push_back (line);
    return out;
}

std::vector<std::vector<std::string>> PrivateTestHome::xdgOpenCalls() const
{
    // A call is copied to complete only at its end line, so "call 1", "arg x" without "end" yields
    // nothing yet.
    std::vector<std::vector<std::string>> calls, complete;
    for (const auto& line : xdgOpenLogLines())
    {
        if (line.rfind ("call ", 0) == 0)
            calls.emplace_back();
        else if (line.rfind ("arg ", 0) == 0 && ! calls.empty())
            calls.back().push_back (line.substr (4));
        else if (line == "end" && ! calls.empty())
            complete.push_back (calls.back());
    }
    return complete;
}

std::vector<bool> PrivateTestHome::xdgOpenSawProbe() const
{
    std::vector<bool> out;
    // The probe line precedes end, so a call still being logged may already count here.
    for (const auto& line : xdgOpenLogLines())
        if (line.rfind ("probe ", 0) == 0)
            out.push_back (line == "probe open");
    return out;
}

void PrivateTestHome::clearXdgOpenCalls() const
{
    std::ofstream truncate (folder + "/xdg-open.log", std::ios::trunc);
}
} // namespace testsupport
