#pragma once

#include <string>
#include <vector>

namespace testsupport
{
// A home, cache and configuration folder of this test process's own: HOME, XDG_CACHE_HOME and
// XDG_CONFIG_HOME point into a fresh folder under /tmp, removed at exit, so whatever the code
// under test saves never lands in the user's real folders.
//
// With the stand-in xdg-open, that folder's bin/ also comes first on PATH and holds an
// xdg-open that opens no browser: it logs each call (its arguments, and whether the descriptor
// named by $TROSIL_XDG_PROBE_FD was open in it), then runs $TROSIL_XDG_EXEC with the address
// when a test set one.
//
// One per test process, made before main (a namespace-scope object of the folder's test
// environment), so that the variables hold before any test runs.
class PrivateTestHome
{
public:
    // The folder is /tmp/<prefix>.XXXXXX.
    explicit PrivateTestHome (const char* prefix, bool standInXdgOpen = false);
    ~PrivateTestHome();

    PrivateTestHome (const PrivateTestHome&) = delete;
    PrivateTestHome& operator= (const PrivateTestHome&) = delete;

    const std::string& root() const { return folder; }

    // Every complete call of the stand-in xdg-open, in order: its arguments, one vector per call.
    std::vector<std::vector<std::string>> xdgOpenCalls() const;
    // Per call: whether the descriptor named by $TROSIL_XDG_PROBE_FD was open in the stand-in.
    std::vector<bool> xdgOpenSawProbe() const;
    void clearXdgOpenCalls() const;

private:
    std::vector<std::string> xdgOpenLogLines() const;

    std::string folder;
};
} // namespace testsupport
