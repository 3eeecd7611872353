#pragma once

#include <mutex>
#include <vector>

// Intervals another user reported for a session-mode channel ("SESSION" chat messages), in
// ascending start time, non-overlapping. Guarded by its own lock.
class SessionIntervalList
{
public:
    struct Entry
    {
        double start = 0.0;  // seconds
        double length = 0.0; // seconds
        double offset = 0.0; // seconds into the interval's audio
        unsigned char guid[16] {};
    };

    static constexpr int kMaxEntries = 65536;

    // Inserts [start, start + length), cutting or splitting what it overlaps. Nothing for a
    // negative start or a length below 0.2 s.
    void Add (double start, double length, const unsigned char guid[16]);
    void Clear();
    int Count() const;
    std::vector<Entry> Snapshot() const;

private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};
