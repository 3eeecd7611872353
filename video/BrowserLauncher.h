#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Opens an address in the user's default browser through xdg-open, started directly with
// the address as its only argument: no shell ever sees it. Addresses with characters outside
// those a URL is made of, or with a scheme other than http(s), are refused.
class BrowserLauncher
{
public:
    BrowserLauncher() = default;
    ~BrowserLauncher(); // reaps the openers that have finished, waiting a little for the others
    BrowserLauncher (const BrowserLauncher&) = delete;
    BrowserLauncher& operator= (const BrowserLauncher&) = delete;

    // True when xdg-open was started.
    bool open (const std::string& url);

    // An http or https address made only of the characters URLs are written with.
    static bool isSafeUrl (const std::string& url);

    // Collects the openers that have ended.
    void reapFinished();

private:
    std::vector<pid_t> children;
};
