/*
 * Keeps a sorted, non-overlapping list in which the newest report wins: Add trims or splits
 * whatever the new interval covers, then inserts it at the gap. Add, Clear, Count and Snapshot
 * take the same lock, and Snapshot returns a copy that a caller can walk without holding it.
 */
#include "SessionIntervalList.h"

#include <cstring>

namespace
{
constexpr double kMinimumLength = 0.2; // shorter reports are ignored
constexpr double kSliver = 0.05;       // pieces shorter than this are dropped
} // namespace

void SessionIntervalList::Add (double start, double length, const unsigned char guid[16])
{
    if (start < 0.0 || length < kMinimumLength)
        return;
    std::lock_guard<std::mutex> lock (m_lock);
    const double end = start + length;

    // i becomes the first entry starting after the new one, so an entry with an equal start counts
    // as the previous one and gets cut.
    size_t i = 0;
    while (i < m_entries.size() && m_entries[i].start <= start)
        ++i;
    bool haveNext = i < m_entries.size();

    if (i > 0)
    {
        Entry& previous = m_entries[i - 1];
        const double previousEnd = previous.start + previous.length;
        if (start < previousEnd)
        {
            if (previousEnd - kSliver >= end)
            {
                // The new interval lies inside the previous one: keep its rest behind it.
                Entry rest = previous;
                // With an entry 10 to 20 at offset 0 and a new 12 to 15, the rest is 15 to 20 at
                // offset 5, and the front keeps 2 s. Later entries start at or after 20, so none
                // needs trimming.
                rest.start = end;
                rest.length = previousEnd - end;
                rest.offset = previous.offset + (end - previous.start);
                m_entries.insert (m_entries.begin() + (long) i, rest);
                haveNext = false;
            }
            // Fetched again because the insert may have moved the entries.
            Entry& cut = m_entries[i - 1];
            cut.length = start - cut.start;
            if (cut.length < kSliver)
            {
                m_entries.erase (m_entries.begin() + (long) (i - 1));
                --i;
            }
        }
    }

    while (haveNext && i < m_entries.size() && end > m_entries[i].start)
    {
        Entry& next = m_entries[i];
        const double overlap = end - next.start;
        next.start = end;
        next.length -= overlap;
        next.offset += overlap;
        if (next.length >= kSliver)
            break;
        // Swallowed entries have a length of zero or less and go too; i then already names the
        // following entry.
        m_entries.erase (m_entries.begin() + (long) i);
    }

    if (length >= kSliver && m_entries.size() < (size_t) kMaxEntries)
    {
        Entry fresh;
        fresh.start = start;
        fresh.length = length;
        fresh.offset = 0.0;
        if (guid != nullptr)
            std::memcpy (fresh.guid, guid, sizeof (fresh.guid));
        if (i > m_entries.size())
            i = m_entries.size();
        m_entries.insert (m_entries.begin() + (long) i, fresh);
    }
}

void SessionIntervalList::Clear()
{
    std::lock_guard<std::mutex> lock (m_lock);
    m_entries.clear();
}

int SessionIntervalList::Count() const
{
    std::lock_guard<std::mutex> lock (m_lock);
    return (int) m_entries.size();
}

std::vector<SessionIntervalList::Entry> SessionIntervalList::Snapshot() const
{
    std::lock_guard<std::mutex> lock (m_lock);
    return m_entries;
}
