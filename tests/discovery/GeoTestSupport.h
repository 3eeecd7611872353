/*
 * Gives GoogleTest a readable form of GeoResult for its failure messages, and gives tests a
 * bounded wait for a condition.
 */
#pragma once

#include "GeoResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace trosil
{
// GoogleTest finds this by argument-dependent lookup, so it must stay in GeoResult's namespace.
inline void PrintTo (const GeoResult& r, std::ostream* os)
{
    *os << "{status " << r.status << ", " << r.countryCode << " \"" << r.countryName << "\", city \"" << r.city
        << "\", " << r.lat << ", " << r.lon << "}";
}
} // namespace trosil

// Waits (polling) until done() holds; false when it still does not after timeoutMs.
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        // Checked after done(), so even a timeout of 0 tests the condition once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
