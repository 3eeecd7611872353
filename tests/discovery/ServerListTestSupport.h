/*
 * Gives the server list tests readable failure messages, fixture texts and a dirty starting
 * result. GoogleTest finds the PrintTo overloads through the namespace of their argument, so they
 * must stay in the one that holds the record types.
 */
#pragma once

#include "ServerListResult.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

// Readable failure output for the room records.
inline void PrintTo (const ServerListEntry& e, std::ostream* os)
{
    *os << "{name \"" << e.name << "\", " << e.host << ":" << e.port << ", users " << e.users << "/" << e.maxUsers
        << " [" << e.userList << "], topic \"" << e.topic << "\", " << e.bpm << "/" << e.bpi
        << (e.isLobby ? ", lobby}" : "}");
}

inline void PrintTo (const ServerListResult& r, std::ostream* os)
{
    *os << "{error \"" << r.error << "\", " << r.entries.size() << " rooms:";
    for (const auto& e : r.entries)
    {
        *os << " ";
        PrintTo (e, os);
    }
    *os << "}";
}

// A file of tests/discovery/fixtures, whole.
inline std::string readServerListFixture (const std::string& name)
{
    // Binary mode keeps CR LF line ends as they are in the file. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in (std::string (TROSIL_SOURCE_DIR) + "/tests/discovery/fixtures/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A result that a parser must overwrite completely.
inline ServerListResult staleServerListResult()
{
    ServerListResult r;
    r.entries.push_back ({ .name = "stale", .host = "stale.example.org", .port = 1 });
    r.error = "stale";
    return r;
}
