#include <gtest/gtest.h>

#include "JNL_AsyncDNS.h"
#include "JNL_Connection.h"
#include "LoopbackPeer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Answers from tables instead of DNS. While held, lookups block until released (at most 10 s,
// so a failing test cannot hang).
struct Lookups
{
    // Guards held, inFlight and asked, and the tables while a lookup reads them. clock is atomic
    // and is read without it.
    std::mutex mutex;
    // Serves two kinds of waiters: enter waits for held to clear, waitInFlight for inFlight to
    // grow. Both sides therefore use notify_all, since notify_one could wake the wrong one.
    std::condition_variable changed;
    bool held = false;
    int inFlight = 0;
    std::map<std::string, uint32_t> names;
    std::map<uint32_t, std::string> hosts;
    std::vector<std::string> asked;
    // The time in seconds that the resolver sees. Tests set it by hand to give entries different
    // ages without sleeping.
    std::atomic<int64_t> clock { 1 };

    void hold()
    {
        std::lock_guard<std::mutex> l (mutex);
        held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> l (mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Returns true once n lookups are inside enter at the same time, or false after 5 s.
    bool waitInFlight (int n)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, 5s, [&] { return inFlight >= n; });
    }
    size_t askedCount()
    {
        std::lock_guard<std::mutex> l (mutex);
        return asked.size();
    }
    // Notes the question before it blocks, so askedCount includes lookups that are still held. The
    // notification comes before the wait because a test in waitInFlight needs to see the raised
    // count while this lookup is stuck.
    void enter (const std::string& what)
    {
        std::unique_lock<std::mutex> l (mutex);
        asked.push_back (what);
        ++inFlight;
        changed.notify_all();
        changed.wait_for (l, 10s, [&] { return ! held; });
        --inFlight;
    }

    // The lambdas copy the shared pointer, so the tables live as long as any copy of the backend
    // does, even when the test has dropped its own reference.
    static JNL_AsyncDNS::Backend backend (const std::shared_ptr<Lookups>& self)
    {
        JNL_AsyncDNS::Backend b;
        b.lookupName = [self] (const char* name) {
            // enter locks the mutex itself and has released it on return. Taking the lock before
            // this call would deadlock, as std::mutex is not recursive.
            self->enter (name);
            std::lock_guard<std::mutex> l (self->mutex);
            auto it = self->names.find (name);
            // 0xffffffff tells the resolver that the name is unknown, which it reports as -1. For
            // reverse lookups an empty string does the same.
            return it != self->names.end() ? it->second : 0xffffffffu;
        };
        b.lookupAddress = [self] (uint32_t address) {
            // The # keeps reverse questions apart from host names in asked.
            self->enter ("#" + std::to_string (address));
            std::lock_guard<std::mutex> l (self->mutex);
            auto it = self->hosts.find (address);
            return it != self->hosts.end() ? it->second : std::string();
        };
        b.nowSeconds = [self] { return self->clock.load(); };
        return b;
    }
};

// Asks until the answer is no longer pending.
int resolveFully (JNL_AsyncDNS& dns, const char* name, uint32_t* address)
{
    // After 5 s the loop gives up and returns the 1 it last saw, so a stuck lookup fails the
    // caller's check instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int rc = 1;
    while ((rc = dns.Resolve (name, address)) == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (1ms);
    return rc;
}

int reverseFully (JNL_AsyncDNS& dns, uint32_t address, char* name)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int rc = 1;
    while ((rc = dns.ReverseResolve (address, name)) == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (1ms);
    return rc;
}
} // namespace

TEST (AsyncDnsThreads, ResolvesOnTheWorkerAndCaches)
{
    auto lookups = std::make_shared<Lookups>();
    lookups->names["a.test"] = 0x0100000a;
    lookups->names["b.test"] = 0x0200000a;
    JNL_AsyncDNS dns (64, Lookups::backend (lookups));

    uint32_t address = 0;
    // A dotted address is converted on the spot, without a lookup, and comes back in network byte
    // order.
    EXPECT_EQ (dns.Resolve ("10.9.8.7", &address), 0);
    EXPECT_EQ (address, htonl (0x0a090807));
    EXPECT_EQ (lookups->askedCount(), 0u);

    EXPECT_EQ (dns.Resolve ("a.test", &address), 1);
    EXPECT_EQ (resolveFully (dns, "a.test", &address), 0);
    EXPECT_EQ (address, 0x0100000au);
    // Cleared so that the next check proves the cached answer was written again. The changed
    // spelling shows that names match regardless of case.
    address = 0;
    EXPECT_EQ (dns.Resolve ("A.Test", &address), 0);
    EXPECT_EQ (address, 0x0100000au);

    // Failures are remembered too.
    EXPECT_EQ (resolveFully (dns, "nowhere.test", &address), -1);
    EXPECT_EQ (dns.Resolve ("nowhere.test", &address), -1);

    // Each of these needed a new worker after the previous one ended.
    EXPECT_EQ (resolveFully (dns, "b.test", &address), 0);
    EXPECT_EQ (address, 0x0200000au);
    // Three lookups for all the calls above: the repeated questions, the failed name among them,
    // were answered from the cache.
    EXPECT_EQ (lookups->asked, (std::vector<std::string> { "a.test", "nowhere.test", "b.test" }));
    EXPECT_EQ (dns.Resolve (nullptr, &address), -1);
}

TEST (AsyncDnsThreads, PendingEntriesFillTheTable)
{
    auto lookups = std::make_shared<Lookups>();
    // While lookups are held, no entry can resolve, so none becomes free for another name.
    lookups->hold();
    {
        // One entry: the same name while pending stays in it; another name finds no room.
        JNL_AsyncDNS one (1, Lookups::backend (lookups));
        uint32_t address = 0;
        EXPECT_EQ (one.Resolve ("same.test", &address), 1);
        EXPECT_EQ (one.Resolve ("SAME.test", &address), 1);
        EXPECT_EQ (one.Resolve ("other.test", &address), -1);
        lookups->release();
        EXPECT_EQ (resolveFully (one, "same.test", &address), -1);
        // A count of 1 shows that both spellings shared one lookup and that other.test did not
        // reach the backend.
        EXPECT_EQ (lookups->askedCount(), 1u);
    }

    lookups->hold();
    JNL_AsyncDNS dns (64, Lookups::backend (lookups));
    uint32_t address = 0;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (dns.Resolve (("n" + std::to_string (i) + ".test").c_str(), &address), 1) << i;
    // With 64 entries pending a new name is refused at once, while n0.test still finds its own
    // entry and stays pending.
    EXPECT_EQ (dns.Resolve ("n64.test", &address), -1);
    EXPECT_EQ (dns.Resolve ("n0.test", &address), 1);
    EXPECT_EQ (dns.ReverseResolve (0x01020304, nullptr), -1);
    char name[256];
    // This time the buffer is valid, so the -1 comes from the full table: forward and reverse
    // questions share the same entries.
    EXPECT_EQ (dns.ReverseResolve (0x01020304, name), -1);
    lookups->release();
    EXPECT_EQ (resolveFully (dns, "n63.test", &address), -1);
    // Once resolved, entries can be reused.
    EXPECT_EQ (dns.Resolve ("n64.test", &address), 1);
}

TEST (AsyncDnsThreads, ReusesTheLeastRecentlyUsedResolvedEntry)
{
    auto lookups = std::make_shared<Lookups>();
    lookups->names = { { "a.test", 1 }, { "b.test", 2 }, { "c.test", 3 } };
    // Two entries for three names. a is stamped 10 and b 20, then asking for a again at 30 leaves
    // b as the oldest when c needs an entry at 40.
    JNL_AsyncDNS dns (2, Lookups::backend (lookups));
    uint32_t address = 0;
    lookups->clock = 10;
    ASSERT_EQ (resolveFully (dns, "a.test", &address), 0);
    lookups->clock = 20;
    ASSERT_EQ (resolveFully (dns, "b.test", &address), 0);
    lookups->clock = 30;
    ASSERT_EQ (dns.Resolve ("a.test", &address), 0);
    lookups->clock = 40;
    ASSERT_EQ (resolveFully (dns, "c.test", &address), 0);
    EXPECT_EQ (address, 3u);

    // c took b's entry: a is still cached, b needs a new lookup.
    EXPECT_EQ (dns.Resolve ("a.test", &address), 0);
    EXPECT_EQ (address, 1u);
    EXPECT_EQ (lookups->askedCount(), 3u);
    EXPECT_EQ (resolveFully (dns, "b.test", &address), 0);
    EXPECT_EQ (lookups->askedCount(), 4u);
}

TEST (AsyncDnsThreads, ReverseLookups)
{
    auto lookups = std::make_shared<Lookups>();
    lookups->hosts[0x0100000a] = "host.test";
    // Longer than the 256-byte name buffer: 255 characters and the terminator are what fits.
    lookups->hosts[0x0300000a] = std::string (300, 'h');
    lookups->names["host.test"] = 0x0100000a;
    JNL_AsyncDNS dns (64, Lookups::backend (lookups));
    char name[256] = {};

    EXPECT_EQ (dns.ReverseResolve (0xffffffffu, name), -1);
    EXPECT_EQ (dns.ReverseResolve (0x0100000a, name), 1);
    EXPECT_EQ (reverseFully (dns, 0x0100000a, name), 0);
    EXPECT_STREQ (name, "host.test");
    EXPECT_EQ (reverseFully (dns, 0x0200000a, name), -1);
    EXPECT_EQ (reverseFully (dns, 0x0300000a, name), 0);
    EXPECT_EQ (std::string (name), std::string (255, 'h'));

    // A forward entry for the same address is a separate entry and a separate lookup.
    uint32_t address = 0;
    EXPECT_EQ (resolveFully (dns, "host.test", &address), 0);
    EXPECT_EQ (address, 0x0100000au);
    // Three reverse lookups and one forward one. The question for 0xffffffff was refused without
    // reaching the backend.
    EXPECT_EQ (lookups->askedCount(), 4u);
}

// The resolver is destroyed inside the engine's Disconnect, under the client lock: a lookup
// hanging in the system must not hold that up, and must not touch freed memory afterwards.
TEST (AsyncDnsThreads, DestructionDoesNotWaitForALookupInProgress)
{
    auto lookups = std::make_shared<Lookups>();
    // Watches the tables without keeping them alive, so the test can tell when the worker lets go
    // of the last reference.
    std::weak_ptr<Lookups> alive = lookups;
    lookups->hold();
    auto* dns = new JNL_AsyncDNS (64, Lookups::backend (lookups));
    uint32_t address = 0;
    ASSERT_EQ (dns->Resolve ("slow.test", &address), 1);
    ASSERT_EQ (dns->Resolve ("second.test", &address), 1);
    // Destruction has to start while the worker is inside slow.test; any earlier, the worker might
    // not have begun a lookup at all.
    ASSERT_TRUE (lookups->waitInFlight (1));

    // Deleting on another thread turns a destructor that blocks into a timeout that can be
    // checked. The limit of 2 s is well under the 10 s after which a held lookup goes on by
    // itself.
    auto destroyed = std::async (std::launch::async, [dns] { delete dns; });
    const bool returned = destroyed.wait_for (2s) == std::future_status::ready;
    lookups->release();
    destroyed.wait();
    EXPECT_TRUE (returned);

    // The worker finishes its lookup, sees the stop request and frees the table (with the
    // backend that holds the last reference to the lookups).
    std::vector<std::string> asked;
    {
        std::lock_guard<std::mutex> l (lookups->mutex);
        asked = lookups->asked;
    }
    // Without dropping the test's own reference, alive could not expire.
    lookups.reset();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (! alive.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (1ms);
    EXPECT_TRUE (alive.expired());
    // second.test was queued too, but the worker must notice the stop request before it starts
    // another lookup.
    EXPECT_EQ (asked, (std::vector<std::string> { "slow.test" }));
}

TEST (AsyncDnsThreads, ConnectionUsesTheResolverForNames)
{
    loopback::Listener listener;
    auto lookups = std::make_shared<Lookups>();
    lookups->names["jam.test"] = htonl (INADDR_LOOPBACK);
    // Declared before the connections that use it, so it is destroyed after them.
    JNL_AsyncDNS dns (64, Lookups::backend (lookups));
    JNL_Connection conn (&dns, 256, 256);
    conn.ConnectHost ("jam.test", listener.port());
    ASSERT_TRUE (loopback::pollUntil (conn, [&] { return conn.State() == JNL_IConnection::StateConnected; })) << conn.ErrorText();
    const int peer = listener.accept();
    EXPECT_GE (peer, 0);
    ::close (peer);

    JNL_Connection unknown (&dns, 256, 256);
    unknown.ConnectHost ("nowhere.test", listener.port());
    ASSERT_TRUE (loopback::pollUntil (unknown, [&] { return unknown.State() == JNL_IConnection::StateError; }));
    EXPECT_STREQ (unknown.ErrorText(), "resolving hostname");
}
