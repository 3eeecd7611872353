#pragma once

#include "ServerListEntry.h"

#include <string>
#include <vector>

// The outcome of one download of the room list: the rooms in list order, or an error text
// for the lobby to show (and then no rooms). A plain value, moved whole from the network
// thread through an event to the editor; it refers to nothing of the fetcher.
struct ServerListResult
{
    std::vector<ServerListEntry> entries {};
    std::string error {}; // empty on success

    bool operator== (const ServerListResult&) const = default;
};
