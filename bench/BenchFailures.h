#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

// A benchmark that did not measure what it is named for (a session that did not hear its
// room, a run that lost data) fails the whole program instead of printing figures.
namespace benchfailures
{
inline std::atomic<int>& count()
{
    static std::atomic<int> failures { 0 };
    return failures;
}

inline void fail (benchmark::State& state, const std::string& why)
{
    ++count();
    std::fprintf (stderr, "FAILED: %s\n", why.c_str());
    state.SkipWithError (why.c_str());
}

// For main(): non-zero once any benchmark failed.
inline int exitCode() { return count() > 0 ? 1 : 0; }
} // namespace benchfailures
