#pragma once

#include <atomic>

// One word shared between threads where nothing depends on the order in which two such
// words become visible (settings, meters, diagnostics): every access is a relaxed atomic
// load or store. Reads and writes look like those of a plain variable.
template <typename T>
class RelaxedAtomic
{
    static_assert (std::atomic<T>::is_always_lock_free, "the audio thread must never take a lock");

public:
    constexpr RelaxedAtomic (T value = T {}) noexcept : m_value (value) {}
    RelaxedAtomic (const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator= (const RelaxedAtomic&) = delete;

    operator T() const noexcept { return m_value.load (std::memory_order_relaxed); }
    T load() const noexcept { return m_value.load (std::memory_order_relaxed); }

    RelaxedAtomic& operator= (T value) noexcept
    {
        m_value.store (value, std::memory_order_relaxed);
        return *this;
    }
    void store (T value) noexcept { m_value.store (value, std::memory_order_relaxed); }

    // Integers only: an atomic increment for counters written by more than one thread.
    T fetchAdd (T delta) noexcept { return m_value.fetch_add (delta, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};
