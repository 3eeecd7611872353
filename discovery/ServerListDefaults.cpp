#include "ServerListDefaults.h"

#include <cstdlib>
#include <cstring>

const char* ServerListDefaults::fromEnvironment (const char* name, const char* builtIn)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == '\0')
        return builtIn;
    // A copy: a later setenv may free the environment's own string. Kept until the process ends.
    return strdup (value);
}
