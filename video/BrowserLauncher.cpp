/*
 * Checks an address, starts xdg-open on it and collects the child process later. open returns once
 * the child is started, so true says nothing about whether a page appeared. The pid is kept in
 * children, which later calls of open and the destructor clear of ended processes. No lock guards
 * that list, so calls on one object must not overlap.
 */
#include "BrowserLauncher.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

BrowserLauncher::~BrowserLauncher()
{
    // xdg-open hands the address on and ends at once; don't leave it as a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    reapFinished();
    while (! children.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        reapFinished();
    }
}

bool BrowserLauncher::isSafeUrl (const std::string& url)
{
    // The scheme has to be in lower case at the very start.
    if (url.rfind ("https://", 0) != 0 && url.rfind ("http://", 0) != 0)
        return false;
    if (url.size() > 4096)
        return false;
    static const char* const allowed = "-._~:/?#[]@!$&'()*+,;=%";
    for (const char c : url)
    {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (! alphanumeric && std::strchr (allowed, c) == nullptr)
            return false;
    }
    return true;
}

bool BrowserLauncher::open (const std::string& url)
{
    reapFinished();
    if (! isSafeUrl (url))
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;
    if (posix_spawnattr_init (&attributes) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return false;
    }
    // Nothing of the host's but the three standard streams reaches the browser.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    // A child inherits blocked and ignored signals. xdg-open gets an empty mask and the default
    // SIGPIPE whatever the host has set; both take effect only through the flags below.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv needs writable char pointers, hence the local copies, which live past the spawn call.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t pid = -1;
    const int result = posix_spawnp (&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    if (result != 0)
        return false;
    children.push_back (pid);
    return true;
}

void BrowserLauncher::reapFinished()
{
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        // WNOHANG makes waitpid return 0 at once for a child still running, which then stays in
        // the list.
        const pid_t r = ::waitpid (*it, &status, WNOHANG);
        if (r == *it || r < 0) // ended, or not ours to wait for any more
            it = children.erase (it);
        else
            ++it;
    }
}
