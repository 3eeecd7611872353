// The run-time override of the default server and list address.
#include <gtest/gtest.h>

#include "ServerListDefaults.h"

#include <cstdlib>
#include <string>

TEST (ServerListDefaults, AnEnvironmentValueReplacesTheBuiltInOneAndOutlivesTheEnvironment)
{
    const char* name = "TROSIL_TEST_DEFAULTS_OVERRIDE";
    const char* builtIn = "built.in:2049";

    ::unsetenv (name);
    // Both sides are char pointers, so this compares addresses: without an override the caller's
    // own pointer comes back.
    EXPECT_EQ (ServerListDefaults::fromEnvironment (name, builtIn), builtIn);

    ::setenv (name, "", 1);
    EXPECT_EQ (ServerListDefaults::fromEnvironment (name, builtIn), builtIn) << "an empty value is no override";

    ::setenv (name, "127.0.0.2:2049", 1);
    // The pointer is kept across the next two calls, which change and then remove the variable.
    const char* value = ServerListDefaults::fromEnvironment (name, builtIn);
    ::setenv (name, "something else entirely", 1);
    ::unsetenv (name);
    // Wrapped in std::string to compare text, not addresses.
    EXPECT_EQ (std::string (value), "127.0.0.2:2049") << "the text is a copy, not the environment's string";
}
