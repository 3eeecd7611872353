#pragma once

#include "GeoIpDefaults.h"
#include "GeoResult.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class JNL_IAsyncDNS;

namespace trosil
{
// Locates players by the IPv4 address in their NINJAM names: asks a geo-IP web service over
// plain HTTP, one address at a time on a worker thread of its own, and keeps the answers. Also
// keeps the user's own location: a guess from the system's country setting, replaced by the
// lookup of the own public address once that succeeds.
//
// Every address is asked about at most once in the service's life; failures are not retried.
// All operations but run may be called from any thread (the editor's is the message thread);
// the worker starts with the first request and runs until the service is destroyed.
class GeoIpService : public juce::Thread
{
public:
    struct Settings
    {
        // "http://", host, "/json/": the address to look up and the query follow.
        juce::String baseAddress { GeoIpDefaults::baseAddress };
        int timeLimitMs = GeoIpDefaults::lookupTimeLimitMs;
        // The name resolver of each lookup; empty: each lookup's connection makes its own.
        std::function<std::unique_ptr<JNL_IAsyncDNS>()> makeResolver;
    };

    GeoIpService(); // the default settings
    explicit GeoIpService (Settings settings);
    // Asks the worker to stop, wakes it and waits for it: a running lookup gives up within one
    // poll wait, and a name lookup in progress is left to its resolver's own thread.
    ~GeoIpService() override;

    GeoIpService (const GeoIpService&) = delete;
    GeoIpService& operator= (const GeoIpService&) = delete;

    // Queues a public IPv4 address for a lookup; anything else, and any address queued before,
    // is ignored.
    void request (const juce::String& address);
    // Queues the lookup of the user's own public address; only the first call counts.
    void requestOwnLocation();

    // The cached location of address; a default result when there is none (yet).
    GeoResult lookupCached (const juce::String& address) const;
    GeoResult ownLocation() const;

    // Incremented after every successful lookup, once its result can be read. Read freely.
    std::atomic<uint64_t> changeCounter { 0 };

    // The public IPv4 address in a NINJAM user name ("name@1.2.3.x" gives "1.2.3.1"), or empty.
    static juce::String ipFromUserName (const juce::String& userName);

    // The location the system's country setting suggests (a country's centre).
    static GeoResult guessOwnLocation();
    // guessOwnLocation for a country code as the system gave it (nothing: it could not be read).
    static GeoResult guessedLocationFor (const std::optional<std::string>& systemCountryCode);

    // One lookup, on the calling thread (the worker's, normally): address is a public IPv4
    // address, or empty for the own address. True when result was filled with a location.
    // Gives up when the thread is asked to exit, after the time limit, and on any malformed or
    // oversized answer.
    bool lookup (const juce::String& address, GeoResult& result);

    const Settings& getSettings() const { return settings; }

private:
    void run() override;
    void wakeWorker();

    const Settings settings;

    mutable std::mutex mutex; // every member below
    GeoResult ownLocationResult;
    bool ownLocationRequested = false;
    std::map<juce::String, GeoResult> cache;
    std::set<juce::String> requested;
    std::deque<juce::String> pending; // the empty text: the own address
};
} // namespace trosil
