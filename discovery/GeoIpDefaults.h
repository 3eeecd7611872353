#pragma once

// Address and limits of the geo-IP lookups: the one place the service takes its defaults from.
namespace GeoIpDefaults
{
// Base address of the geo-IP web service: "http://", the host, "/json/". The address to look up
// and the field query follow it. The host is a placeholder (a reserved name that never
// resolves): put in the service to use, one that answers this query with status, countryCode,
// country, city, lat and lon. Until then every lookup fails, players stay unlocated and the
// own location keeps its guess from the system's country setting.
inline constexpr char baseAddress[] = "http://geoip.example/json/";

// The fields asked for, after the address.
inline constexpr char query[] = "?fields=status,countryCode,country,city,lat,lon&lang=zh-CN";

// One lookup, from its start to the end of the answer.
inline constexpr int lookupTimeLimitMs = 4500;

// Largest answer taken; a larger one fails the lookup. Real answers are under 300 bytes, and
// the cap also bounds how deeply a hostile answer can nest for the recursive JSON parser.
inline constexpr int maxAnswerBytes = 4096;

// Receive ring of a lookup's connection.
inline constexpr int receiveBufferBytes = 16384;

// Worker pauses: idle (a request wakes it early), between two lookups (the public service is
// not to be flooded), and between two polls of a running lookup.
inline constexpr int idleWaitMs = 500;
inline constexpr int pauseBetweenLookupsMs = 150;
inline constexpr int pollWaitMs = 20;
} // namespace GeoIpDefaults
