#pragma once

#include "ServerListResult.h"

#include <string_view>

// Parsers of the public room list. Two formats: a JSON document (an array of rooms, or an
// object whose "servers" member is one) and the line-based "SERVER" text format. A missing or
// 0 port is the default port 2049. Rooms that could not be connected to, or would connect
// somewhere else, are left out: a host with a control byte, a blank, '/', '@' or ':', or longer
// than 253 bytes, and a port outside 1..65535; so are malformed rooms.
// Each parser replaces the result's rooms and error text; on failure the error is set and
// there are no rooms. Only the engine's types are used, so these build without JUCE.

// Text whose first byte other than blank, CR or LF starts "SERVER" goes to the text parser,
// anything else (an empty text too) to the JSON parser.
bool parseServerList (std::string_view text, ServerListResult& result);

bool parseServerListJson (std::string_view text, ServerListResult& result);

// Always succeeds; lines other than "SERVER" lines are skipped.
bool parseServerListText (std::string_view text, ServerListResult& result);

// A known robot: the name before any '@' begins, in any letter case, with "ninbot", "jambot",
// "ninjam" or "autosong".
bool isBotName (std::string_view userName);
