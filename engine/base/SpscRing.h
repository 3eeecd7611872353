#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

// Fixed-capacity single-producer / single-consumer ring. N slots hold N - 1 records; a push
// onto a full ring fails at once (the caller counts it), nothing ever waits. The slots are
// constructed once with the ring, a push assigns into a slot and a pop moves out of it, so
// neither side allocates for records that do not. Write and read indices live on cache lines
// of their own.
template <typename T, size_t N>
class SpscRing
{
    static_assert (N >= 2, "a ring needs at least two slots");

public:
    SpscRing() = default;
    SpscRing (const SpscRing&) = delete;
    SpscRing& operator= (const SpscRing&) = delete;

    static constexpr size_t slotCount() { return N; }
    static constexpr size_t capacity() { return N - 1; }

    // Producer side.
    template <typename U>
    bool push (U&& record)
    {
        const size_t w = m_write.load (std::memory_order_relaxed);
        const size_t next = advance (w);
        if (next == m_read.load (std::memory_order_acquire))
            return false;
        m_slots[w] = std::forward<U> (record);
        m_write.store (next, std::memory_order_release);
        return true;
    }

    bool isFull() const
    {
        return advance (m_write.load (std::memory_order_relaxed)) == m_read.load (std::memory_order_acquire);
    }

    // Consumer side.
    bool pop (T& out)
    {
        const size_t r = m_read.load (std::memory_order_relaxed);
        if (r == m_write.load (std::memory_order_acquire))
            return false;
        out = std::move (m_slots[r]);
        m_read.store (advance (r), std::memory_order_release);
        return true;
    }

    // Pops until empty, handing each record to visit (T&) before taking the next, so records
    // pushed meanwhile are handled by the same call. Returns how many were handled. Consumer
    // side only.
    template <typename Visitor>
    size_t drain (Visitor&& visit)
    {
        size_t handled = 0;
        T record {};
        while (pop (record))
        {
            visit (record);
            ++handled;
        }
        return handled;
    }

    // The oldest record without removing it, or nullptr. Consumer side only.
    T* peek()
    {
        const size_t r = m_read.load (std::memory_order_relaxed);
        if (r == m_write.load (std::memory_order_acquire))
            return nullptr;
        return &m_slots[r];
    }

    // Drops the oldest record after peek(). Consumer side only.
    void discardFront()
    {
        const size_t r = m_read.load (std::memory_order_relaxed);
        if (r != m_write.load (std::memory_order_acquire))
            m_read.store (advance (r), std::memory_order_release);
    }

    bool isEmpty() const
    {
        return m_read.load (std::memory_order_acquire) == m_write.load (std::memory_order_acquire);
    }

    // Records waiting; exact only on a quiet ring, a hint otherwise.
    size_t size() const
    {
        const size_t w = m_write.load (std::memory_order_acquire);
        const size_t r = m_read.load (std::memory_order_acquire);
        return w >= r ? w - r : w + N - r;
    }

private:
    static constexpr size_t advance (size_t i)
    {
        if constexpr ((N & (N - 1)) == 0)
            return (i + 1) & (N - 1);
        else
            return i + 1 == N ? 0 : i + 1;
    }

    alignas (64) std::atomic<size_t> m_write { 0 };
    alignas (64) std::atomic<size_t> m_read { 0 };
    alignas (64) T m_slots[N] {};
};
