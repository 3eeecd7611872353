// The room-list parsers on arbitrary bytes: whatever the list says, a result is either an
// error without rooms or rooms that can all be connected to.

#include "ServerListParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

// Nothing that could make a room another address: no control bytes, blanks, '/', '@' or ':'
// (the resolver judges the rest).
bool connectableHost (const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host)
    {
        const auto byte = (unsigned char) c;
        if (byte < 0x20 || byte == 0x7F || c == ' ' || c == '/' || c == '@' || c == ':')
            return false;
    }
    return true;
}

void checkResult (bool ok, const ServerListResult& r)
{
    check (ok == r.error.empty());
    if (! ok)
        check (r.entries.empty());
    for (const ServerListEntry& e : r.entries)
    {
        check (connectableHost (e.host));
        check (e.port >= 1 && e.port <= 65535);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    // An exact-size copy, so a read past the end shows.
    const std::string text ((const char*) data, size);
    const std::string_view view (text);

    ServerListResult any;
    checkResult (parseServerList (view, any), any);

    ServerListResult json;
    checkResult (parseServerListJson (view, json), json);
    for (const ServerListEntry& e : json.entries)
        check (e.maxUsers == 0 && e.userList.empty() && e.bpm == 0 && e.bpi == 0 && ! e.isLobby);

    ServerListResult lines;
    check (parseServerListText (view, lines));
    checkResult (true, lines);
    for (const ServerListEntry& e : lines.entries)
    {
        check (e.name == e.host && e.topic.empty());
        check (! e.isLobby || (e.bpm == 0 && e.bpi == 0));
        // Robots never reach the player list, and no name in it is empty.
        size_t from = 0;
        while (from <= e.userList.size() && ! e.userList.empty())
        {
            const size_t sep = e.userList.find (", ", from);
            const std::string name = e.userList.substr (from, sep == std::string::npos ? std::string::npos : sep - from);
            check (! name.empty() && ! isBotName (name));
            if (sep == std::string::npos)
                break;
            from = sep + 2;
        }
    }

    // The format choice picks one of the two parsers.
    check (any == json || any == lines);
    return 0;
}
