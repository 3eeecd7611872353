#include "GeoIpService.h"

#include "CountryNames.h"
#include "Ipv4Address.h"
#include "JNL_HTTPGet.h"
#include "SocketLibrary.h"
#include "UserCountry.h"

#include <cmath>
#include <string>

namespace trosil
{
namespace
{
struct CountryCentre
{
    const char* code;
    double lat;
    double lon;
};

constexpr CountryCentre countryCentres[] = {
    { "HK", 22.32, 114.17 }, { "TW", 23.7, 120.96 },  { "JP", 35.68, 139.65 }, { "KR", 37.57, 126.98 },
    { "US", 39.83, -98.58 }, { "GB", 51.51, -0.13 },  { "DE", 51.17, 10.45 },  { "FR", 46.23, 2.21 },
    { "AU", -25.27, 133.78 }, { "CA", 56.13, -106.35 }, { "SG", 1.35, 103.82 },
};
constexpr CountryCentre chinaCentre { "CN", 35.86, 104.19 };

constexpr int readChunkBytes = 2048;

// A coordinate of the answer; anything that is not a finite angle in range reads as missing,
// so no marker is ever placed off every map.
double coordinate (const juce::var& value, double limit)
{
    const double v = (double) value;
    return std::isfinite (v) && std::abs (v) <= limit ? v : 0.0;
}
} // namespace

GeoIpService::GeoIpService()
    : GeoIpService (Settings {})
{
}

GeoIpService::GeoIpService (Settings s)
    : juce::Thread ("TrosilGeoIP"),
      settings (std::move (s)),
      ownLocationResult (guessOwnLocation())
{
}

GeoIpService::~GeoIpService()
{
    // Never stopThread with a time limit: when it runs out, it cancels the thread in the middle
    // of a lookup, and the members below are freed under it. Every wait of the worker is short
    // or woken, and a blocked name lookup belongs to its resolver's own thread, so this returns
    // promptly.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void GeoIpService::wakeWorker()
{
    if (! isThreadRunning())
        startThread();
    notify();
}

void GeoIpService::request (const juce::String& address)
{
    if (address.isEmpty() || ! isPublicIpv4Address (address))
        return;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! requested.insert (address).second)
            return;
        pending.push_back (address);
    }
    wakeWorker();
}

void GeoIpService::requestOwnLocation()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (ownLocationRequested)
            return;
        ownLocationRequested = true;
        pending.push_back ({});
    }
    wakeWorker();
}

GeoResult GeoIpService::lookupCached (const juce::String& address) const
{
    if (address.isEmpty())
        return {};
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = cache.find (address);
    return found != cache.end() ? found->second : GeoResult {};
}

GeoResult GeoIpService::ownLocation() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return ownLocationResult;
}

void GeoIpService::run()
{
    const bool socketsStarted = startSocketLibrary() == 0;

    while (! threadShouldExit())
    {
        bool haveAddress = false;
        juce::String address;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! pending.empty())
            {
                address = pending.front();
                pending.pop_front();
                haveAddress = true;
            }
        }

        if (! haveAddress)
        {
            wait (GeoIpDefaults::idleWaitMs);
            continue;
        }

        GeoResult result;
        if (lookup (address, result) && result.status == 1)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (address.isEmpty())
                    ownLocationResult = result;
                else
                    cache[address] = result;
            }
            // After the release: whoever sees the new count finds the new entry.
            ++changeCounter;
        }
        // An exit request may have ended the lookup, its wake-up spent there.
        if (threadShouldExit())
            break;
        wait (GeoIpDefaults::pauseBetweenLookupsMs);
    }

    if (socketsStarted)
        stopSocketLibrary();
}

bool GeoIpService::lookup (const juce::String& address, GeoResult& result)
{
    // Only a public dotted quad, or nothing at all for the own address, goes into the request.
    if (address.isNotEmpty() && ! isPublicIpv4Address (address))
        return false;

    // Declared before the client, which uses it, so it goes last.
    std::unique_ptr<JNL_IAsyncDNS> resolver;
    if (settings.makeResolver)
        resolver = settings.makeResolver();

    JNL_HTTPGet http (resolver != nullptr ? resolver.get() : JNL_AUTODNS, GeoIpDefaults::receiveBufferBytes, nullptr);
    http.AddRequestHeader ("User-Agent: Trosil");
    http.AddRequestHeader ("Accept: application/json");
    const juce::String url = settings.baseAddress + address + GeoIpDefaults::query;
    http.StartRequest (url.toRawUTF8(), 0, "GET");

    std::string body;
    const juce::uint32 started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (threadShouldExit())
            return false;
        if (juce::Time::getMillisecondCounter() - started > (juce::uint32) juce::jmax (0, settings.timeLimitMs))
            return false;

        const int rc = http.Poll();
        if (rc < 0)
            return false;

        if (http.ResponseState() > 1)
        {
            char buffer[readChunkBytes];
            while (http.BodyBytesAvailable() > 0)
            {
                const int n = http.ReadBody (buffer, readChunkBytes);
                if (n < 1)
                    break;
                if (body.size() + (size_t) n > (size_t) GeoIpDefaults::maxAnswerBytes)
                    return false;
                body.append (buffer, (size_t) n);
            }
        }

        if (rc == 1)
            break;
        wait (GeoIpDefaults::pollWaitMs);
    }

    if (threadShouldExit() || body.empty())
        return false;
    // A real answer is valid UTF-8; anything else is not worth decoding.
    if (! juce::CharPointer_UTF8::isValidString (body.data(), (int) body.size()))
        return false;

    juce::var root;
    if (juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()), root).failed())
        return false;
    const juce::DynamicObject* object = root.getDynamicObject();
    if (object == nullptr)
        return false;
    if (object->getProperty ("status").toString() != "success")
        return false;

    result.countryCode = object->getProperty ("countryCode").toString().toUpperCase();
    result.countryName = object->getProperty ("country").toString();
    if (result.countryName.isEmpty())
        result.countryName = countryNameFor (result.countryCode);
    result.city = object->getProperty ("city").toString();
    result.lat = coordinate (object->getProperty ("lat"), 90.0);
    result.lon = coordinate (object->getProperty ("lon"), 180.0);
    result.status = result.countryCode.isNotEmpty() ? 1 : 0;
    return result.status == 1;
}

juce::String GeoIpService::ipFromUserName (const juce::String& userName)
{
    const int at = userName.indexOfChar ('@');
    if (at < 0 || at == userName.length() - 1)
        return {};

    juce::String address = userName.substring (at + 1).trim();
    // A masked address stands for the first address of its /24 network.
    if (address.endsWithIgnoreCase (".x"))
        address = address.dropLastCharacters (2) + ".1";
    else if (address.endsWithIgnoreCase (".xx"))
        address = address.dropLastCharacters (3) + ".1";
    return isPublicIpv4Address (address) ? address : juce::String();
}

GeoResult GeoIpService::guessOwnLocation()
{
    return guessedLocationFor (readUserCountryCode());
}

GeoResult GeoIpService::guessedLocationFor (const std::optional<std::string>& systemCountryCode)
{
    juce::String code = systemCountryCode.has_value() ? juce::String::fromUTF8 (systemCountryCode->c_str()) : juce::String ("US");
    code = code.toUpperCase().substring (0, 2);
    if (code.isEmpty())
        code = "CN";

    GeoResult result;
    result.status = 1;
    result.countryCode = code;
    result.countryName = countryNameFor (code);
    result.lat = chinaCentre.lat;
    result.lon = chinaCentre.lon;
    for (const auto& centre : countryCentres)
    {
        if (code == centre.code)
        {
            result.lat = centre.lat;
            result.lon = centre.lon;
            break;
        }
    }
    return result;
}
} // namespace trosil
