// Which addresses may be looked up, and the address in a NINJAM user name.
#include <gtest/gtest.h>

#include "GeoIpService.h"
#include "Ipv4Address.h"

using trosil::GeoIpService;
using trosil::isPublicIpv4Address;

TEST (PublicIpv4Address, FollowsTheDottedQuadRule)
{
    const struct
    {
        const char* text;
        bool isPublic;
    } cases[] = {
        { "8.8.8.8", true },
        { "172.15.0.1", true },
        { "172.16.0.1", false },
        { "172.31.255.255", false },
        { "172.32.0.1", true },
        { "192.168.1.1", false },
        { "192.169.1.1", true },
        { "169.254.3.4", false },
        { "169.253.3.4", true },
        { "10.1.2.3", false },
        { "127.0.0.1", false },
        { "0.1.2.3", false },
        { "255.255.255.255", true },
        { "1.2.3", false },        // three parts
        { "1.2.3.4.5", false },
        { "1.2.3.256", false },
        { "256.1.1.1", false },
        { "1.2.3.+1", false },     // a sign is not a digit
        { "1.2.-3.4", false },
        { "1.2.3.010", true },     // digits only, value 10: the rule takes leading zeros
        { "010.1.2.3", false },    // ... and reads the first part as 10
        { "1.2..4", false },
        { ".1.2.3", false },
        { "1.2.3.", false },
        { "1.2.3.4 ", false },
        { " 1.2.3.4", false },
        { "1.2.3.x", false },
        { "1.2.3.00000000000000000001", true },
        { "1.2.3.99999999999999999999", false },
        { "", false },
        { "...", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isPublicIpv4Address (c.text), c.isPublic) << '"' << c.text << '"';
}

TEST (IpFromUserName, TakesThePublicAddressAfterTheAtSign)
{
    const struct
    {
        const char* name;
        const char* address;
    } cases[] = {
        { "alice@81.2.3.4", "81.2.3.4" },
        { "alice@81.2.3.x", "81.2.3.1" },
        { "alice@81.2.3.X", "81.2.3.1" },
        { "alice@81.2.3.xx", "81.2.3.1" },
        { "alice@81.2.3.Xx", "81.2.3.1" },
        { "alice@  81.2.3.4 \t", "81.2.3.4" },
        { "alice@192.168.1.x", "" },
        { "alice@192.168.1.7", "" },
        { "alice@10.0.0.xx", "" },
        { "alice@81.2.x", "" },         // masked, but only three parts
        { "alice@81.2.3.xxx", "" },
        { "alice", "" },                // no at sign
        { "alice@", "" },               // nothing after it
        { "@81.2.3.4", "81.2.3.4" },
        { "a@b@81.2.3.4", "" },         // the first at sign counts
        { "anonymous:bob@81.2.3.x", "81.2.3.1" },
        { "alice@host.example", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GeoIpService::ipFromUserName (c.name), juce::String (c.address)) << c.name;
}
