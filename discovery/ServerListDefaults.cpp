#include "ServerListDefaults.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

const char* ServerListDefaults::fromEnvironment (const char* name, const char* builtIn)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == '\0')
        return builtIn;
    // A copy: a later setenv may free the environment's own string. Kept until the process
    // ends (a deque never moves what it holds).
    static std::mutex mutex;
    static std::deque<std::string> copies;
    const std::lock_guard<std::mutex> lock (mutex);
    return copies.emplace_back (value).c_str();
}
