/*
 * Keeps one heap block with a used length and a usually larger capacity, so that repeated small
 * growth seldom reallocates. resize() does the growing, with the size chosen by newCapacityFor();
 * add() goes through it and then checks the length to learn whether it worked. Pointers into the
 * data go stale when the block moves.
 */
#include "GrowBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <utility>

GrowBuffer::GrowBuffer (int granularity)
    : m_granularity (granularity > 0 ? granularity : 1)
{
}

GrowBuffer::~GrowBuffer()
{
    std::free (m_data);
}

GrowBuffer::GrowBuffer (GrowBuffer&& other) noexcept
    : m_data (std::exchange (other.m_data, nullptr)),
      m_capacity (std::exchange (other.m_capacity, 0)),
      m_length (std::exchange (other.m_length, 0)),
      m_granularity (other.m_granularity)
{
}

GrowBuffer& GrowBuffer::operator= (GrowBuffer&& other) noexcept
{
    if (this != &other)
    {
        std::free (m_data);
        m_data = std::exchange (other.m_data, nullptr);
        m_capacity = std::exchange (other.m_capacity, 0);
        m_length = std::exchange (other.m_length, 0);
        m_granularity = other.m_granularity;
    }
    return *this;
}

int GrowBuffer::newCapacityFor (int n) const
{
    if (m_granularity < 4096)
    {
        // Adds half of n, but at least the granularity: with 128, n 100 gives 228 and n 1000 gives
        // 1500.
        const long long cap = (long long) n + std::max (n / 2, m_granularity);
        return (int) std::min<long long> (cap, 0x7fffffffLL);
    }

    long long step = std::max (n / 2, m_granularity);
    step -= step % 4096;
    step = std::clamp<long long> (step, 4096, 4194304);
    // The result lies 96 below a multiple of 4096 and still above n. Granularity 4096 and n 5000:
    // step 4096, sum 9192, rounded down to 8192, less 96 is 8096.
    long long cap = (long long) n + step + 96;
    cap -= cap % 4096;
    cap -= 96;
    return (int) std::min<long long> (cap, 0x7fffffffLL);
}

void* GrowBuffer::resize (int n, bool allowShrink)
{
    if (n < 0)
        n = 0;

    if (n == m_length)
        return get();

    int shrinkLimit = 0;
    // Reallocates downwards only when n is far below the capacity. Capacity 40864 with granularity
    // 4096 gives min (20432, 24480) = 20432; capacity 8096 gives 1, so there only length 0
    // releases the block.
    if (allowShrink && n < m_length)
        shrinkLimit = std::max (1, std::min (m_capacity / 2, m_capacity - 4 * m_granularity));

    if (n > m_capacity || n < shrinkLimit)
    {
        if (n == 0)
        {
            std::free (m_data);
            m_data = nullptr;
            m_capacity = 0;
            m_length = 0;
            return nullptr;
        }

        const int newCapacity = newCapacityFor (n);
        if (newCapacity < n)
            return get(); // would overflow int: treat as exhaustion

        if (newCapacity != m_capacity)
        {
            auto* moved = static_cast<unsigned char*> (std::realloc (m_data, (size_t) newCapacity));
            if (moved == nullptr)
            {
                // A failed realloc leaves the old block valid, so it is freed only after its bytes
                // are copied.
                moved = static_cast<unsigned char*> (std::malloc ((size_t) newCapacity));
                if (moved == nullptr)
                    return get();
                if (m_data != nullptr)
                    std::memcpy (moved, m_data, (size_t) std::min (m_length, n));
                std::free (m_data);
            }
            m_data = moved;
            m_capacity = newCapacity;
        }
    }

    m_length = n;
    return get();
}

void* GrowBuffer::add (const void* source, int count)
{
    if (count <= 0)
        return nullptr;
    const int old = m_length;
    if (old > 0x7fffffff - count)
        return nullptr;
    // The source may lie in this buffer, which the resize may move.
    const auto* src = static_cast<const unsigned char*> (source);
    const bool inside = src != nullptr && m_data != nullptr && src >= m_data && src < m_data + m_capacity;
    // An offset stays right when the block moves; the pointer would not.
    const std::ptrdiff_t offset = inside ? src - m_data : 0;
    resize (old + count, false);
    // An unchanged length is how resize() reports exhaustion.
    if (m_length != old + count)
        return nullptr;
    if (inside)
        src = m_data + offset;
    if (src != nullptr)
        std::memmove (m_data + old, src, (size_t) count);
    return m_data + old;
}

void GrowBuffer::clear (bool freeMemory)
{
    if (freeMemory)
    {
        std::free (m_data);
        m_data = nullptr;
        m_capacity = 0;
    }
    m_length = 0;
}
