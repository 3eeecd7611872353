#pragma once

#include <string>

// One public room of the server list. Strings are UTF-8 bytes as the list gave them; each
// parser fills only the fields its format carries and leaves the rest at their defaults.
struct ServerListEntry
{
    std::string name {};     // display name; the text format uses the host
    std::string host {};     // never empty in a result
    int port = 0;
    int users = 0;           // players in the room (the text format leaves robots out)
    int maxUsers = 0;        // 0 when the list does not say
    std::string userList {}; // players joined by ", ", robots left out; empty from JSON
    std::string topic {};    // JSON only
    int bpm = 0;             // 0 when unknown, and for a lobby
    int bpi = 0;             // 0 when unknown, and for a lobby
    bool isLobby = false;    // text format only

    bool operator== (const ServerListEntry&) const = default;
};
