#include "ServerListParser.h"

#include "JsonParser.h"
#include "JsonValue.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
constexpr int defaultServerPort = 2049;
constexpr size_t maxHostLength = 253;

bool isDigit (char c) { return c >= '0' && c <= '9'; }

// Base 10: leading white space and a sign allowed, stops at the first non-digit, clamped to
// the 32-bit range; fallback when there is no digit at all.
int readInt (std::string_view s, int fallback)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i >= s.size() || ! isDigit (s[i]))
        return fallback;
    // The limit is one above INT32_MAX, the magnitude of INT32_MIN, so both ends of the range can
    // be reached: "-2147483648" is exact and "2147483648" becomes 2147483647. Clamping after each
    // digit keeps v * 10 far inside long long however many digits follow.
    constexpr long long limit = (long long) INT32_MAX + 1;
    long long v = 0;
    for (; i < s.size() && isDigit (s[i]); ++i)
        v = std::min (v * 10 + (s[i] - '0'), limit);
    if (negative)
        return (int) -v;
    return (int) std::min (v, (long long) INT32_MAX);
}

// Refuses only what could turn a room into another address or cannot be a host name at all:
// control bytes, blanks, '/', '@' (a URL's user part), ':' (a port or IPv6 part), and more
// than a DNS name's 253 bytes. Anything else (underscores, UTF-8 names) is left to the resolver.
bool isConnectableHost (std::string_view host)
{
    if (host.empty() || host.size() > maxHostLength)
        return false;
    return std::none_of (host.begin(), host.end(), [] (char c) {
        const auto byte = (unsigned char) c;
        return byte < 0x20 || byte == 0x7F || c == ' ' || c == '/' || c == '@' || c == ':';
    });
}

// A missing or 0 port is the default one, as the engine takes it too.
int portOrDefault (int port)
{
    return port == 0 ? defaultServerPort : port;
}

// Port 0 stands for a missing port and is refused here. As readInt clamps instead of wrapping,
// "70000" stays out of range and cannot turn into some other valid port.
bool isConnectable (const ServerListEntry& e)
{
    return isConnectableHost (e.host) && e.port >= 1 && e.port <= 65535;
}

void startResult (ServerListResult& result)
{
    result.entries.clear();
    result.error.clear();
}

// Returns false so that a caller can fail in one statement, and empties the entries so that an
// error never comes with rooms.
bool failWith (ServerListResult& result, const char* error)
{
    result.entries.clear();
    result.error = error;
    return false;
}

//==============================================================================
// JSON

// A string's contents or a bare word as written; empty for a missing member, an array or an
// object.
std::string_view textOf (const JsonValue& object, const char* key)
{
    const JsonValue* v = object.get (key);
    if (v == nullptr || ! v->isScalar() || v->getText() == nullptr)
        return {};
    // The view points at the node's own characters and is valid only while the tree lives;
    // jsonRoom copies it into the entry's strings.
    return v->getText();
}

// The first form present decides: a "user_count" value, then "users" as a value, then the length
// of a "users" array. A non-empty "user_count" without digits gives 0 and "users" is not
// consulted.
int userCountOf (const JsonValue& room)
{
    if (const auto count = textOf (room, "user_count"); ! count.empty())
        return readInt (count, 0);
    if (const auto users = textOf (room, "users"); ! users.empty())
        return readInt (users, 0);
    if (const JsonValue* list = room.get ("users"); list != nullptr && list->isArray())
        return list->size();
    return 0;
}

ServerListEntry jsonRoom (const JsonValue& room)
{
    ServerListEntry e;
    e.name = textOf (room, "name");
    for (const char* key : { "host", "ip", "address" })
    {
        e.host = textOf (room, key);
        if (! e.host.empty())
            break;
    }
    e.port = readInt (textOf (room, "port"), 0);
    if (e.port == 0)
        e.port = portOrDefault (readInt (textOf (room, "portnum"), 0));
    e.users = userCountOf (room);
    e.topic = textOf (room, "topic");
    return e;
}

//==============================================================================
// "SERVER" lines

// The text between the next double quote and the one after it, taken literally; the search
// runs on past line ends. Without a closing quote the rest of the text; without an opening
// quote an empty string.
std::string_view readQuoted (std::string_view text, size_t& pos)
{
    const size_t open = text.find ('"', pos);
    if (open == std::string_view::npos)
        return {};
    const size_t close = text.find ('"', open + 1);
    if (close == std::string_view::npos)
    {
        pos = text.size();
        return text.substr (open + 1);
    }
    // Moving just past the closing quote lets successive calls return successive fields. When no
    // opening quote is found, pos stays where it was.
    pos = close + 1;
    return text.substr (open + 1, close - open - 1);
}

std::string_view trimBlanks (std::string_view s)
{
    while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (! s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix (1);
    return s;
}

void readAddress (std::string_view address, ServerListEntry& e)
{
    const size_t colon = address.find (':');
    e.host = address.substr (0, colon);
    e.port = colon == std::string_view::npos ? defaultServerPort
                                             : portOrDefault (readInt (address.substr (colon + 1), defaultServerPort));
    e.name = e.host;
}

void readTempo (std::string_view tempo, ServerListEntry& e)
{
    if (tempo == "lobby" || tempo == "Lobby")
    {
        e.isLobby = true;
        return;
    }
    const size_t slash = tempo.find ('/');
    if (slash == std::string_view::npos)
        return;
    e.bpm = readInt (tempo.substr (0, slash), 0); // "120 BPM" reads as 120
    e.bpi = readInt (tempo.substr (slash + 1), 0);
}

// "count/max:name, name, ..." or "count/max:(empty)"; robots are left out of names and count.
void readUsers (std::string_view users, ServerListEntry& e)
{
    const size_t colon = users.find (':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view count = users.substr (0, colon);
    if (const size_t slash = count.find ('/'); slash != std::string_view::npos)
    {
        e.users = readInt (count.substr (0, slash), 0);
        e.maxUsers = readInt (count.substr (slash + 1), 0);
    }

    std::string_view names = users.substr (colon + 1);
    // The marker overrides whatever count stood before the colon; maxUsers is kept.
    if (names == "(empty)")
    {
        e.users = 0;
        return;
    }
    int bots = 0;
    int kept = 0;
    while (true)
    {
        const size_t comma = names.find (',');
        // On the last name comma is npos, so substr takes the remainder. Empty pieces, as from a
        // trailing comma, count neither as robots nor as players.
        const std::string_view piece = trimBlanks (names.substr (0, comma));
        if (! piece.empty())
        {
            if (isBotName (piece))
            {
                ++bots;
            }
            else
            {
                if (kept++ > 0)
                    e.userList += ", ";
                e.userList += piece;
            }
        }
        if (comma == std::string_view::npos)
            break;
        names.remove_prefix (comma + 1);
    }
    // The stated count is taken to include the robots: "3/8:a, ninbot, b" gives 3 - 1 = 2 users.
    // If it is smaller than the number of robots, as in "0/8:ninbot, b", the names kept are
    // counted instead, here 1. Without robots the stated count stands, even if the names disagree.
    if (bots > 0)
        e.users = e.users >= bots ? e.users - bots : kept;
}
} // namespace

bool parseServerList (std::string_view text, ServerListResult& result)
{
    // This only peeks: the chosen parser receives the text from its beginning. A blank body goes
    // to the JSON parser.
    const size_t first = text.find_first_not_of (" \n\r");
    if (first != std::string_view::npos && text.substr (first, 6) == "SERVER")
        return parseServerListText (text, result);
    return parseServerListJson (text, result);
}

bool parseServerListJson (std::string_view text, ServerListResult& result)
{
    startResult (result);

    static const char empty[] = "";
    // data() of an empty view may be null, so the parser is given the address of a real array
    // instead.
    const char* start = text.empty() ? empty : text.data();
    JsonParser parser;
    JsonValue* out = nullptr;
    const char* after = parser.parseValue (start, start + text.size(), out);
    const std::unique_ptr<JsonValue> root (out); // a failed parse may leave a partial tree
    // Only a null end pointer counts as failure; text after the first complete value is not
    // examined.
    if (after == nullptr || root == nullptr)
        return failWith (result, parser.getError() != nullptr ? parser.getError() : "JSON parse error");

    const JsonValue* rooms = root->isArray() ? root.get() : root->get ("servers");
    if (rooms == nullptr || ! rooms->isArray())
        return failWith (result, "Server list not found");

    for (int i = 0; i < rooms->size(); ++i)
    {
        const JsonValue* room = rooms->getItem (i);
        // Elements that are not objects are passed over, so an array without usable rooms still
        // succeeds with no entries.
        if (room == nullptr || ! room->isObject())
            continue;
        ServerListEntry e = jsonRoom (*room);
        if (isConnectable (e))
            result.entries.push_back (std::move (e));
    }
    return true;
}

bool parseServerListText (std::string_view text, ServerListResult& result)
{
    startResult (result);

    // Gives the start of the following line, or the end of the text on the last one, so every pass
    // of the loop below moves forward and it terminates.
    const auto nextLine = [&text] (size_t from) {
        const size_t lf = text.find ('\n', from);
        return lf == std::string_view::npos ? text.size() : lf + 1;
    };

    size_t pos = 0;
    while (pos < text.size())
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (text.substr (pos, 6) != "SERVER")
        {
            pos = nextLine (pos);
            continue;
        }
        pos += 6;
        // These three reads must stay in this order, as each starts where the previous one left
        // pos.
        const std::string_view address = readQuoted (text, pos);
        const std::string_view tempo = readQuoted (text, pos);
        const std::string_view users = readQuoted (text, pos);
        pos = nextLine (pos);

        if (address.empty())
            continue;
        ServerListEntry e;
        readAddress (address, e);
        readTempo (tempo, e);
        readUsers (users, e);
        if (isConnectable (e))
            result.entries.push_back (std::move (e));
    }
    return true;
}

bool isBotName (std::string_view userName)
{
    // Only the part before '@' is compared, in a lowercased copy, so "NinBot@x" matches. Just A to
    // Z are changed, which leaves UTF-8 bytes intact. The match is by prefix, so "ninbot_2" counts
    // as a robot too.
    std::string name (userName.substr (0, userName.find ('@')));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    for (const char* prefix : { "ninbot", "jambot", "ninjam", "autosong" })
        if (name.starts_with (prefix))
            return true;
    return false;
}
