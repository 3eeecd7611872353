#pragma once

#include "GrowBuffer.h"

#include <cstring>

// A list of pointers on a GrowBuffer. It does not own what the pointers point to.
template <typename T>
class PtrList
{
public:
    PtrList() = default;
    PtrList (const PtrList&) = delete;
    PtrList& operator= (const PtrList&) = delete;
    PtrList (PtrList&&) noexcept = default;
    PtrList& operator= (PtrList&&) noexcept = default;

    int size() const { return m_buf.getSize() / (int) sizeof (T*); }
    bool isEmpty() const { return size() == 0; }

    // Entries outside 0..size()-1 read as nullptr.
    T* get (int index) const
    {
        if (index < 0 || index >= size())
            return nullptr;
        return entries()[index];
    }

    T* operator[] (int index) const { return get (index); }

    // Clamps the index to 0..size(); returns the pointer, also when memory ran out.
    T* insertAt (int index, T* item)
    {
        const int n = size();
        if (index < 0)
            index = 0;
        if (index > n)
            index = n;
        m_buf.resize ((n + 1) * (int) sizeof (T*), false);
        if (size() != n + 1)
            return item;
        T** e = entries();
        if (index < n)
            std::memmove (e + index + 1, e + index, (size_t) (n - index) * sizeof (T*));
        e[index] = item;
        return item;
    }

    T* add (T* item) { return insertAt (size(), item); }

    // Removes the entry (the allocation is kept); other indexes do nothing.
    void removeAt (int index)
    {
        const int n = size();
        if (index < 0 || index >= n)
            return;
        T** e = entries();
        if (index < n - 1)
            std::memmove (e + index, e + index + 1, (size_t) (n - 1 - index) * sizeof (T*));
        m_buf.resize ((n - 1) * (int) sizeof (T*), false);
    }

    int find (const T* item) const
    {
        const int n = size();
        T** e = entries();
        for (int i = 0; i < n; ++i)
            if (e[i] == item)
                return i;
        return -1;
    }

    void clear (bool freeMemory = false) { m_buf.clear (freeMemory); }

    // Reserves room for n entries without changing the count (so later adds do not allocate).
    bool reserve (int n)
    {
        const int count = size();
        if (n <= count)
            return true;
        m_buf.resize (n * (int) sizeof (T*), false);
        const bool ok = size() == n;
        m_buf.resize (count * (int) sizeof (T*), false);
        return ok;
    }

    T** begin() const { return entries(); }
    T** end() const { return entries() + size(); }

private:
    T** entries() const { return reinterpret_cast<T**> (m_buf.bytes()); }

    GrowBuffer m_buf { 128 };
};
