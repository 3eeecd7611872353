#pragma once

#include "JNL_IAsyncDNS.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A small cache of name lookups served by a short-lived worker thread. Resolve and
// ReverseResolve are called from the owner's thread only and never block; the worker makes
// one pass over the pending entries and ends.
//
// The table lives in a block shared with the worker, so destruction never waits for a lookup
// in progress: it asks the worker to stop, gives it a short moment, and otherwise leaves it
// to finish alone on the shared block, which the last of the two frees.
class JNL_AsyncDNS : public JNL_IAsyncDNS
{
public:
    // Where the answers come from. The lookups run on the worker thread and may block;
    // nowSeconds runs on the owner's thread.
    struct Backend
    {
        // IPv4 address in network order, or all ones when the name is unknown.
        std::function<uint32_t (const char* name)> lookupName;
        // The address's host name, or an empty text when it has none.
        std::function<std::string (uint32_t address)> lookupAddress;
        // A monotonic clock in seconds, for choosing which resolved entry to reuse.
        std::function<int64_t()> nowSeconds;

        // getaddrinfo / getnameinfo (IPv4) and the steady clock.
        static Backend system();
    };

    explicit JNL_AsyncDNS (int maxEntries = 64);
    JNL_AsyncDNS (int maxEntries, Backend backend);
    ~JNL_AsyncDNS() override;

    JNL_AsyncDNS (const JNL_AsyncDNS&) = delete;
    JNL_AsyncDNS& operator= (const JNL_AsyncDNS&) = delete;

    int Resolve (const char* host, uint32_t* address) override;
    int ReverseResolve (uint32_t address, char* name) override;

    // How long the destructor waits for a running worker before leaving it behind.
    static constexpr int kStopWaitMs = 20;

private:
    struct Table;

    int pickEntry();
    void startWorker();

    std::shared_ptr<Table> m_table;
    std::thread m_worker;
};
