/*
 * Answers name and address lookups from a fixed table that the owner's thread fills and a worker
 * thread resolves. A first request claims an entry, marks it pending, starts a worker and returns
 * 1; the caller repeats the request until it yields 0 with an answer or -1 for failure. The
 * entry's mark decides which thread may write its answer, so the entries need no lock. Both
 * threads hold the table through a shared pointer, which lets a worker stuck in a lookup outlive
 * the resolver.
 */
#include "JNL_AsyncDNS.h"

#include "SocketLibrary.h"
#include "SocketOps.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

namespace
{
constexpr int kNameMax = 255;

// An entry's mark. The owner fills a free or resolved entry and then marks it pending; the
// worker only touches pending entries and marks them resolved after writing the answer.
// Marks are stored with release and loaded with acquire, so neither side sees half an entry.
enum : uint8_t
{
    EntryFree = 0,
    EntryPending = 1,
    EntryResolved = 2
};

enum : uint8_t
{
    ModeNameToAddress = 0,
    ModeAddressToName = 1
};

// Cuts the source to 255 bytes and adds the terminator, so the destination needs room for 256.
void copyName (char* destination, const char* source)
{
    const size_t n = ::strnlen (source, kNameMax);
    std::memmove (destination, source, n);
    destination[n] = 0;
}
} // namespace

// Everything the worker needs, including its own copy of the backend functions, so that a detached
// worker never reaches into the resolver object.
struct JNL_AsyncDNS::Table
{
    struct Entry
    {
        int64_t lastUse = 0; // owner only
        std::atomic<uint8_t> mark { EntryFree };
        uint8_t mode = ModeNameToAddress;
        char name[kNameMax + 1] = {};
        uint32_t address = SocketOps::kNoAddress;
    };

    std::unique_ptr<Entry[]> entries;
    int count = 0;
    Backend backend;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> noWorkerRunning { true };
    // Guards only the end-of-worker signal; the entries are handed over through their marks.
    std::mutex doneMutex;
    std::condition_variable done;

    int64_t now() const
    {
        return backend.nowSeconds ? backend.nowSeconds() : 0;
    }

    // One pass over the pending entries, in index order. Touches nothing but this table,
    // which it co-owns, so it may outlive the resolver object.
    static void runWorker (std::shared_ptr<Table> table)
    {
        // If this fails, the pass still runs and resolves the pending entries as failures, so
        // callers get -1 instead of waiting on.
        const bool started = startSocketLibrary() == 0;
        for (int i = 0; i < table->count; ++i)
        {
            if (table->stopRequested.load (std::memory_order_acquire))
                break;
            Entry& e = table->entries[i];
            if (e.mark.load (std::memory_order_acquire) != EntryPending)
                continue;

            if (e.mode == ModeNameToAddress)
            {
                uint32_t address = SocketOps::kNoAddress;
                // An exception leaving a thread function would terminate the process, so a
                // throwing backend counts as an unknown name.
                try
                {
                    if (started && table->backend.lookupName)
                        address = table->backend.lookupName (e.name);
                }
                catch (...)
                {
                    address = SocketOps::kNoAddress;
                }
                e.address = address;
            }
            else
            {
                e.name[0] = 0;
                try
                {
                    if (started && table->backend.lookupAddress)
                        copyName (e.name, table->backend.lookupAddress (e.address).c_str());
                }
                catch (...)
                {
                    e.name[0] = 0;
                }
            }
            // Stored after the answer, so an owner that reads this mark also sees the finished
            // address or name.
            e.mark.store (EntryResolved, std::memory_order_release);
        }
        if (started)
            stopSocketLibrary();

        {
            // The flag changes under the mutex so that the destructor cannot test it, miss the
            // notification and then sleep through its whole wait.
            std::lock_guard<std::mutex> lock (table->doneMutex);
            table->noWorkerRunning.store (true, std::memory_order_release);
        }
        table->done.notify_all();
    }
};

JNL_AsyncDNS::Backend JNL_AsyncDNS::Backend::system()
{
    Backend b;
    b.lookupName = [] (const char* name) { return SocketOps::lookupName (name); };
    b.lookupAddress = [] (uint32_t address) {
        char name[kNameMax + 1];
        return SocketOps::lookupAddress (address, name, sizeof (name)) ? std::string (name) : std::string();
    };
    b.nowSeconds = [] {
        using namespace std::chrono;
        // The steady clock does not jump when the system time is set, so the ages of entries stay
        // comparable.
        return (int64_t) duration_cast<seconds> (steady_clock::now().time_since_epoch()).count();
    };
    return b;
}

JNL_AsyncDNS::JNL_AsyncDNS (int maxEntries)
    : JNL_AsyncDNS (maxEntries, Backend::system())
{
}

JNL_AsyncDNS::JNL_AsyncDNS (int maxEntries, Backend backend)
{
    try
    {
        m_table = std::make_shared<Table>();
        m_table->backend = std::move (backend);
        if (maxEntries > 0)
        {
            // If the array cannot be allocated, count stays 0: dotted addresses still resolve,
            // while other lookups find no entry and return -1.
            m_table->entries.reset (new (std::nothrow) Table::Entry[(size_t) maxEntries]);
            if (m_table->entries != nullptr)
                m_table->count = maxEntries;
        }
    }
    catch (const std::bad_alloc&)
    {
        m_table.reset();
    }
}

JNL_AsyncDNS::~JNL_AsyncDNS()
{
    if (m_table == nullptr)
        return;
    m_table->stopRequested.store (true, std::memory_order_release);
    if (! m_worker.joinable())
        return;

    bool finished = false;
    {
        std::unique_lock<std::mutex> lock (m_table->doneMutex);
        // The predicate is tested before sleeping, so a worker that has already ended costs no
        // wait.
        finished = m_table->done.wait_for (lock, std::chrono::milliseconds (kStopWaitMs), [this] {
            return m_table->noWorkerRunning.load (std::memory_order_acquire);
        });
    }
    // A lookup still blocking in the system finishes on its own; the worker holds the table.
    if (finished)
        m_worker.join();
    else
        m_worker.detach();
}

// Takes the first free entry, otherwise the resolved one with the smallest lastUse; for resolved
// entries last used at 40, 12 and 12 that is index 1. Pending entries are never taken, as the
// worker may be using them, so a table full of them gives -1.
int JNL_AsyncDNS::pickEntry()
{
    Table& t = *m_table;
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].mark.load (std::memory_order_acquire) == EntryFree)
            return i;

    int best = -1;
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].mark.load (std::memory_order_acquire) == EntryResolved
            && (best < 0 || t.entries[i].lastUse < t.entries[best].lastUse))
            best = i;
    return best;
}

void JNL_AsyncDNS::startWorker()
{
    Table& t = *m_table;
    if (! t.noWorkerRunning.load (std::memory_order_acquire))
        return;
    // The previous worker has set the flag as its last act; it is ending.
    if (m_worker.joinable())
        m_worker.join();
    // Cleared before the thread exists: a quick worker could otherwise set the flag first and have
    // it overwritten here, after which no new worker would ever start.
    t.noWorkerRunning.store (false, std::memory_order_release);
    try
    {
        m_worker = std::thread (&Table::runWorker, m_table);
    }
    catch (...)
    {
        // A later call retries.
        t.noWorkerRunning.store (true, std::memory_order_release);
    }
}

int JNL_AsyncDNS::Resolve (const char* host, uint32_t* address)
{
    if (host == nullptr || address == nullptr)
        return -1;
    const uint32_t quad = SocketOps::parseDottedQuad (host);
    if (quad != SocketOps::kNoAddress)
    {
        *address = quad;
        return 0;
    }
    if (m_table == nullptr)
        return -1;

    char key[kNameMax + 1];
    // The key is cut just as stored names are, so an overlong host still matches its own entry.
    copyName (key, host);
    Table& t = *m_table;
    const int64_t now = t.now();

    for (int i = 0; i < t.count; ++i)
    {
        Table::Entry& e = t.entries[i];
        const uint8_t mark = e.mark.load (std::memory_order_acquire);
        // The mode is tested before the name, because the worker writes the name of a pending
        // address lookup.
        if (mark == EntryFree || e.mode != ModeNameToAddress || ::strcasecmp (e.name, key) != 0)
            continue;
        e.lastUse = now;
        if (mark == EntryPending)
        {
            // The worker may have passed this index before the entry became pending, or its thread
            // may have failed to start. Asking again starts a new pass if none is running.
            startWorker();
            return 1;
        }
        // Failures are cached as well: the name keeps giving -1 until its entry is reused.
        if (e.address == SocketOps::kNoAddress)
            return -1;
        *address = e.address;
        return 0;
    }

    const int slot = pickEntry();
    if (slot < 0)
        return -1;
    Table::Entry& e = t.entries[slot];
    // A resolved entry can be refilled directly, since the worker skips whatever is not pending.
    // The mark has to be stored last, as it hands the fields over.
    copyName (e.name, key);
    e.mode = ModeNameToAddress;
    e.address = SocketOps::kNoAddress;
    e.lastUse = now;
    e.mark.store (EntryPending, std::memory_order_release);
    startWorker();
    return 1;
}

// Mirrors Resolve with the roles of name and address swapped. The caller's buffer must hold 256
// bytes, and an empty stored name stands for a failed lookup.
int JNL_AsyncDNS::ReverseResolve (uint32_t address, char* name)
{
    if (address == SocketOps::kNoAddress || name == nullptr || m_table == nullptr)
        return -1;
    Table& t = *m_table;
    const int64_t now = t.now();

    for (int i = 0; i < t.count; ++i)
    {
        Table::Entry& e = t.entries[i];
        const uint8_t mark = e.mark.load (std::memory_order_acquire);
        // The mode is checked first: the worker writes the address of pending name lookups.
        if (mark == EntryFree || e.mode != ModeAddressToName || e.address != address)
            continue;
        e.lastUse = now;
        if (mark == EntryPending)
        {
            startWorker();
            return 1;
        }
        if (e.name[0] == 0)
            return -1;
        copyName (name, e.name);
        return 0;
    }

    const int slot = pickEntry();
    if (slot < 0)
        return -1;
    Table::Entry& e = t.entries[slot];
    e.name[0] = 0;
    e.mode = ModeAddressToName;
    e.address = address;
    e.lastUse = now;
    e.mark.store (EntryPending, std::memory_order_release);
    startWorker();
    return 1;
}
