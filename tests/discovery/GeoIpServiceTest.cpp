// The geo-IP service against a scripted HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include "GeoIpService.h"
#include "GeoTestSupport.h"
#include "JNL_AsyncDNS.h"
#include "ScriptedHttpServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;
using trosil::GeoIpService;
using trosil::GeoResult;

namespace
{
const std::string query = "?fields=status,countryCode,country,city,lat,lon&lang=zh-CN";

// The whole request is compared byte for byte, so a changed header, order or space fails the
// tests. An empty address gives "/json/?fields=...", the form used for the own location.
std::string expectedRequest (const std::string& address)
{
    return "GET /json/" + address + query + " HTTP/1.0\r\nHost:127.0.0.1\r\n"
           + "User-Agent: Trosil\r\nAccept: application/json\r\n\r\n";
}

// Tests that have to run into the time limit pass a short one, such as 300 ms, so that they do not
// wait out the default.
GeoIpService::Settings settingsFor (const ScriptedHttpServer& server, int timeLimitMs = 4500)
{
    GeoIpService::Settings s;
    s.baseAddress = server.url ("/json/");
    s.timeLimitMs = timeLimitMs;
    return s;
}

// The expected form of a successful result: status 1, and names decoded from UTF-8 because they
// may be Chinese.
GeoResult located (const char* code, const char* name, const char* city, double lat, double lon)
{
    GeoResult r;
    r.status = 1;
    r.countryCode = code;
    r.countryName = juce::String::fromUTF8 (name);
    r.city = juce::String::fromUTF8 (city);
    r.lat = lat;
    r.lon = lon;
    return r;
}

// The country code is in small letters on purpose: the tests expect "DE", so they also show that
// the service turns it into capitals.
const std::string berlin = R"({"status":"success","countryCode":"de","country":"德国","city":"Berlin","lat":52.52,"lon":13.4})";

// An answer of exactly size bytes: berlin, padded with blanks inside the object.
std::string berlinOfSize (size_t size)
{
    std::string s = berlin;
    // The blanks go in right after the opening brace, where JSON ignores them. size must not be
    // below berlin's own length, or the unsigned subtraction wraps round to a huge count.
    s.insert (1, size - s.size(), ' ');
    return s;
}

// Records what JUCE logs: a thread killed by force says so.
struct LogRecorder : juce::Logger
{
    // JUCE does not take ownership of the logger, so the destructor has to unregister it. Tests
    // declare the recorder before the service, so that it is destroyed after it and still hears
    // what the shutdown logs.
    LogRecorder() { juce::Logger::setCurrentLogger (this); }
    ~LogRecorder() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        // Messages can arrive from the service's worker thread while the test reads the text.
        const std::lock_guard<std::mutex> lock (mutex);
        text << message << "\n";
    }
    juce::String all()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return text;
    }
    std::mutex mutex;
    juce::String text;
};

// Destroys service and returns how long that took; fails the test when it hangs.
int destroyTimed (std::unique_ptr<GeoIpService>& service)
{
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done { false };
    // The destructor runs on a thread of its own so that the test can give up after 10 seconds
    // instead of hanging with it.
    std::thread destroyer ([&] {
        service.reset();
        done = true;
    });
    const bool finished = waitUntil ([&] { return done.load(); }, 10000);
    EXPECT_TRUE (finished) << "the destructor hangs";
    if (! finished)
        destroyer.detach(); // the test has failed; do not hang the whole run
    else
        destroyer.join();
    // The time includes starting and joining the helper thread, so it is an upper bound for the
    // destructor itself.
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
}
} // namespace

TEST (GeoIpLookup, AnswersOfTheService)
{
    // Several cases differ from an accepted answer in one point. In "coordinates off the globe",
    // 1e999 is too large for a double and -500 is no longitude: both become 0 while the country is
    // kept. Size is tested on both sides of the limit, 4096 bytes accepted and 4097 refused. The
    // 4096 opening brackets stay within that limit, so there the parser itself has to cope with
    // the depth.
    const struct
    {
        const char* what;
        std::string answer;
        bool ok;
        GeoResult expected;
    } cases[] = {
        { "success", berlin, true, located ("DE", "德国", "Berlin", 52.52, 13.4) },
        { "status fail", R"({"status":"fail","message":"reserved range"})", false, {} },
        { "status missing", R"({"countryCode":"DE","country":"x","lat":1,"lon":2})", false, {} },
        { "empty country code", R"({"status":"success","countryCode":"","country":"德国","city":"Berlin","lat":52.5,"lon":13.4})", false, {} },
        { "empty country: name from the table", R"({"status":"success","countryCode":"jp","country":"","city":"Tokyo","lat":35.69,"lon":139.69})",
          true, located ("JP", "日本", "Tokyo", 35.69, 139.69) },
        { "missing coordinates and city", R"({"status":"success","countryCode":"FR","country":"法国"})", true, located ("FR", "法国", "", 0, 0) },
        { "coordinates as text", R"({"status":"success","countryCode":"FR","country":"法国","lat":"46.5","lon":"2.5"})", true, located ("FR", "法国", "", 46.5, 2.5) },
        { "coordinates off the globe", R"({"status":"success","countryCode":"FR","country":"法国","lat":1e999,"lon":-500})", true, located ("FR", "法国", "", 0, 0) },
        { "not JSON", "<html>busy</html>", false, {} },
        { "JSON array", "[" + berlin + "]", false, {} },
        { "JSON text", R"("success")", false, {} },
        { "invalid UTF-8", R"({"status":"success","countryCode":"DE","country":"x","city":"B)" + std::string ("\xff\xfe") + R"(","lat":1,"lon":2})", false, {} },
        { "4 KiB exactly", berlinOfSize (4096), true, located ("DE", "德国", "Berlin", 52.52, 13.4) },
        { "4 KiB + 1", berlinOfSize (4097), false, {} },
        { "deeply nested", std::string (4096, '['), false, {} },
        { "empty body", "", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new server and service for each case keep the cases independent, and request (0) is
        // then the request of this case.
        ScriptedHttpServer server;
        server.enqueue (HttpReply::ok (c.answer, "Content-Type: application/json\r\n"));
        GeoIpService service (settingsFor (server));
        GeoResult result;
        EXPECT_EQ (service.lookup ("81.2.3.1", result), c.ok);
        if (c.ok)
        {
            EXPECT_EQ (result.status, 1);
            EXPECT_EQ (result.countryCode, c.expected.countryCode);
            EXPECT_EQ (result.countryName, c.expected.countryName);
            EXPECT_EQ (result.city, c.expected.city);
            EXPECT_DOUBLE_EQ (result.lat, c.expected.lat);
            EXPECT_DOUBLE_EQ (result.lon, c.expected.lon);
        }
        else
        {
            // A refused answer must leave the result's status at 0; the expected value in the
            // table is not used for these cases.
            EXPECT_EQ (result.status, 0);
        }
        // Checked for refused answers too: what the server replies has no influence on what was
        // sent.
        EXPECT_EQ (server.request (0), expectedRequest ("81.2.3.1"));
    }
}

TEST (GeoIpLookup, FailuresOfTheConnection)
{
    {
        SCOPED_TRACE ("HTTP error");
        ScriptedHttpServer server;
        // The body is a valid answer, so the lookup can fail only because of the 503.
        server.enqueue (HttpReply::status (503, "Service Unavailable", {}, berlin));
        GeoIpService service (settingsFor (server));
        GeoResult result;
        EXPECT_FALSE (service.lookup ("81.2.3.1", result));
    }
    {
        SCOPED_TRACE ("closed without an answer");
        ScriptedHttpServer server;
        server.enqueue (HttpReply::closeAfterRequest());
        GeoIpService service (settingsFor (server));
        GeoResult result;
        EXPECT_FALSE (service.lookup ("81.2.3.1", result));
    }
    {
        SCOPED_TRACE ("refused");
        GeoIpService::Settings s;
        // Nothing listens on this port, so the connection attempt itself fails.
        s.baseAddress = "http://127.0.0.1:" + juce::String (ScriptedHttpServer::closedPort()) + "/json/";
        GeoIpService service (s);
        GeoResult result;
        EXPECT_FALSE (service.lookup ("81.2.3.1", result));
    }
    {
        SCOPED_TRACE ("never answers: the time limit");
        ScriptedHttpServer server;
        server.enqueue (HttpReply::closeAfterRequest().hold());
        GeoIpService service (settingsFor (server, 300));
        GeoResult result;
        EXPECT_FALSE (service.lookup ("81.2.3.1", result));
        // The request did arrive, which shows that the lookup failed while waiting for the answer
        // and not while connecting.
        EXPECT_TRUE (server.waitForRequests (1, 1));
    }
    {
        SCOPED_TRACE ("answers too slowly: the time limit");
        ScriptedHttpServer server;
        // The reply is complete and its body would be accepted, so it is the 300 ms limit that
        // makes this lookup fail.
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + berlin;
        server.enqueue (HttpReply::closeAfterRequest().sendSlowly (reply, 4, 40));
        GeoIpService service (settingsFor (server, 300));
        GeoResult result;
        EXPECT_FALSE (service.lookup ("81.2.3.1", result));
    }
}

TEST (GeoIpLookup, OnlyAPublicQuadOrTheOwnAddressEntersTheRequest)
{
    ScriptedHttpServer server;
    // Any request that got through would be answered with a success, so a failed lookup here
    // cannot be blamed on the server.
    server.setFallback (HttpReply::ok (berlin));
    GeoIpService service (settingsFor (server));

    for (const char* address : { "192.168.1.4", "10.0.0.1", "81.2.3.4/../admin", "81.2.3.4?x=1", "host.example", "81.2.3" })
    {
        GeoResult result;
        EXPECT_FALSE (service.lookup (address, result)) << address;
    }
    // The addresses are refused before a connection is opened; neither a path nor a query can be
    // smuggled in behind a valid quad.
    EXPECT_EQ (server.connectionsAccepted(), 0);

    GeoResult own;
    EXPECT_TRUE (service.lookup ({}, own));
    // The six refused addresses sent nothing, so the own lookup is the first request the server
    // sees.
    EXPECT_EQ (server.request (0), expectedRequest (""));
}

TEST (GeoIpService, LooksEachAddressUpOnceAndCountsOnlySuccesses)
{
    ScriptedHttpServer server;
    // Replies are handed out in the order of the requests, so the worker has to take the addresses
    // in the order they were queued for each to get its own.
    server.enqueue (HttpReply::ok (R"({"status":"fail"})"));                                           // 81.0.0.1
    server.enqueue (HttpReply::ok (berlin));                                                           // 81.0.0.2
    server.enqueue (HttpReply::ok (R"({"status":"success","countryCode":"JP","country":"日本","lat":35.6,"lon":139.6})")); // 81.0.0.3
    GeoIpService service (settingsFor (server));

    // Nothing a lookup could be made of starts the worker.
    service.request ("");
    service.request ("192.168.0.7");
    // A masked address is not accepted here; ipFromUserName is what turns the x into a number.
    service.request ("81.0.0.x");
    EXPECT_FALSE (service.isThreadRunning());

    service.request ("81.0.0.1");
    service.request ("81.0.0.1");
    service.request ("81.0.0.2");
    service.request ("81.0.0.1");
    // Four requests make two lookups, a failure and then a success. The counter reaches 1 with the
    // second, by which time the first has been dealt with.
    ASSERT_TRUE (waitUntil ([&] { return service.changeCounter.load() == 1; }));
    // A failed address reads the same as one that was never asked for: a default GeoResult.
    EXPECT_EQ (service.lookupCached ("81.0.0.1"), GeoResult {});
    EXPECT_EQ (service.lookupCached ("81.0.0.2"), located ("DE", "德国", "Berlin", 52.52, 13.4));
    EXPECT_EQ (service.lookupCached (""), GeoResult {});

    // Neither the failed nor the found address is asked again.
    service.request ("81.0.0.1");
    service.request ("81.0.0.2");
    // A new address queued behind the two repeats. Once its success raises the counter to 2, the
    // worker has passed them, so a repeated lookup would already show in the connection count
    // below.
    service.request ("81.0.0.3");
    ASSERT_TRUE (waitUntil ([&] { return service.changeCounter.load() == 2; }));
    EXPECT_EQ (service.lookupCached ("81.0.0.3").countryCode, juce::String ("JP"));

    EXPECT_EQ (server.connectionsAccepted(), 3);
    EXPECT_EQ (server.request (0), expectedRequest ("81.0.0.1"));
    EXPECT_EQ (server.request (1), expectedRequest ("81.0.0.2"));
    EXPECT_EQ (server.request (2), expectedRequest ("81.0.0.3"));
    EXPECT_EQ (service.changeCounter.load(), 2u);
}

TEST (GeoIpService, OwnLocationIsLookedUpOnceAndReplacesTheGuess)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok (R"({"status":"success","countryCode":"sg","country":"新加坡","city":"Singapore","lat":1.29,"lon":103.85})"));
    GeoIpService service (settingsFor (server));

    // Before any lookup the service already offers a usable location, a guess with status 1, so
    // status alone does not tell a guess from an answer.
    const GeoResult guess = service.ownLocation();
    EXPECT_EQ (guess, GeoIpService::guessOwnLocation());
    EXPECT_EQ (guess.status, 1);

    service.requestOwnLocation();
    service.requestOwnLocation();
    ASSERT_TRUE (waitUntil ([&] { return service.changeCounter.load() == 1; }));
    EXPECT_EQ (service.ownLocation(), located ("SG", "新加坡", "Singapore", 1.29, 103.85));
    // The own location is kept apart from the addresses and is not found through lookupCached.
    EXPECT_EQ (service.lookupCached (""), GeoResult {});

    service.requestOwnLocation();
    service.request ("81.0.0.9"); // the fallback 404: a failure, and a sign the queue has moved on
    ASSERT_TRUE (server.waitForRequests (2));
    EXPECT_EQ (server.request (0), expectedRequest (""));
    // Had the third requestOwnLocation sent anything, it would stand here in place of this
    // address.
    EXPECT_EQ (server.request (1), expectedRequest ("81.0.0.9"));
}

TEST (GeoIpService, FailedOwnLookupKeepsTheGuess)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok (R"({"status":"fail"})"));
    // The success for the second address is the signal to wait for: a failed own lookup does not
    // raise the counter, but the queue is worked in order, so it is over when the counter reaches
    // 1.
    server.enqueue (HttpReply::ok (berlin));
    GeoIpService service (settingsFor (server));
    const GeoResult guess = service.ownLocation();

    service.requestOwnLocation();
    service.request ("81.0.0.2");
    ASSERT_TRUE (waitUntil ([&] { return service.changeCounter.load() == 1; }));
    EXPECT_EQ (service.ownLocation(), guess);
    // One connection for each of the two requests: the failed own lookup was not tried again.
    EXPECT_EQ (server.connectionsAccepted(), 2);
}

TEST (GeoIpService, DestroyedDuringAHungLookup)
{
    LogRecorder log;
    ScriptedHttpServer server;
    server.enqueue (HttpReply::closeAfterRequest().hold());
    auto service = std::make_unique<GeoIpService> (settingsFor (server));
    service->request ("81.2.3.1");
    // Waiting for the request makes sure that the worker is inside the lookup, with no answer
    // coming, when the service is destroyed.
    ASSERT_TRUE (server.waitForRequests (1));

    const int ms = destroyTimed (service);
    // The service runs with the 4500 ms limit of settingsFor, so finishing in under a second means
    // that the destructor interrupts the lookup and does not sit out the limit.
    EXPECT_LT (ms, 1000) << "the old shutdown waited 1500 ms and then killed the worker";
    // JUCE logs a message with this word when stopThread runs out of time and ends a thread by
    // force.
    EXPECT_FALSE (log.all().contains ("killing")) << log.all();
    std::cout << "[ shutdown ] during a hung HTTP lookup: " << ms << " ms\n";
}

TEST (GeoIpService, DestroyedDuringANameLookupThatNeverReturns)
{
    // The lookup blocks until the test lets it go, long after the service is gone.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool returned = false;
    };
    // Shared ownership, because the resolver's thread still uses the gate after the service is
    // gone; both lambdas hold their own copy of the pointer.
    auto gate = std::make_shared<Gate>();

    LogRecorder log;
    GeoIpService::Settings s;
    // The host has to be a name, since a numeric address would need no lookup. The .invalid ending
    // is reserved and belongs to no real host.
    s.baseAddress = "http://geo.invalid/json/";
    s.makeResolver = [gate] {
        JNL_AsyncDNS::Backend backend;
        backend.lookupName = [gate] (const char*) {
            std::unique_lock<std::mutex> lock (gate->mutex);
            gate->entered = true;
            gate->changed.notify_all();
            // Waiting releases the mutex, so the test can take it to see entered and later to set
            // released.
            gate->changed.wait (lock, [&] { return gate->released; });
            gate->returned = true;
            gate->changed.notify_all();
            return ~uint32_t (0);
        };
        backend.nowSeconds = [] { return int64_t (0); };
        return std::unique_ptr<JNL_IAsyncDNS> (std::make_unique<JNL_AsyncDNS> (64, std::move (backend)));
    };
    auto service = std::make_unique<GeoIpService> (s);
    service->request ("81.2.3.1");
    {
        std::unique_lock<std::mutex> lock (gate->mutex);
        // Destroying the service earlier could miss the case under test, as the lookup might not
        // have begun.
        ASSERT_TRUE (gate->changed.wait_for (lock, std::chrono::seconds (10), [&] { return gate->entered; }));
    }

    const int ms = destroyTimed (service);
    // The lookup is still blocked at this point, so the destructor cannot have waited for it to
    // return.
    EXPECT_LT (ms, 1000);
    EXPECT_FALSE (log.all().contains ("killing")) << log.all();
    std::cout << "[ shutdown ] during a name lookup that never returns: " << ms << " ms\n";

    // Let the resolver's own thread finish before the test ends.
    std::unique_lock<std::mutex> lock (gate->mutex);
    // Set under the mutex that the waiting thread uses for its check, so the wake-up cannot be
    // lost.
    gate->released = true;
    gate->changed.notify_all();
    EXPECT_TRUE (gate->changed.wait_for (lock, std::chrono::seconds (10), [&] { return gate->returned; }));
}

TEST (GeoIpService, DestroyedIdleAndNeverStarted)
{
    ScriptedHttpServer server;
    {
        // No request was made, so no worker runs and the destructor has nothing to stop.
        GeoIpService neverStarted (settingsFor (server));
    }
    auto idle = std::make_unique<GeoIpService> (settingsFor (server));
    idle->request ("81.2.3.1"); // the fallback 404
    ASSERT_TRUE (server.waitForRequests (1));
    ASSERT_TRUE (waitUntil ([&] { return server.connectionsAccepted() == 1; }));
    // The request has arrived, but the worker still has to read the reply and find its queue
    // empty; the pause gives it time for that.
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // into the idle wait
    EXPECT_LT (destroyTimed (idle), 1000);
}
