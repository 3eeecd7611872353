/*
 * Checks how server lists in two formats, lines of quoted strings and JSON, become room entries,
 * and which robot names are left out of them. Most tests are tables of cases: each input is parsed
 * into a result taken from staleServerListResult(), then the success flag, the error text and the
 * entries are compared. The text tests go through parsedText() and mostly checkLines(), which call
 * the text parser directly. The fixture tests and the format test use parseServerList(), which
 * picks the parser itself. A room that is refused is missing from the entries, but the parse still
 * succeeds.
 */
#include <gtest/gtest.h>

#include "ServerListParser.h"
#include "ServerListTestSupport.h"

#include <string>
#include <vector>

namespace
{
using Rooms = std::vector<ServerListEntry>;

// Parses text that must succeed and returns the result for further checks. It uses EXPECT because
// GoogleTest's ASSERT macros return without a value and so do not compile in a function that
// returns one.
ServerListResult parsedText (const std::string& text)
{
    // The later checks compare the whole error text and the whole list, so anything still in r
    // from before the call would show up as a failure.
    ServerListResult r = staleServerListResult();
    EXPECT_TRUE (parseServerListText (text, r));
    EXPECT_EQ (r.error, "");
    return r;
}

// One "SERVER" line; the room it gives, or none.
struct LineCase
{
    const char* line;
    bool kept;
    // Not looked at when kept is false; such cases pass {}.
    ServerListEntry room;
};

// Runs each line as a complete list of its own, so one case cannot affect the next and the entries
// hold one room or none.
void checkLines (const std::vector<LineCase>& cases)
{
    for (const LineCase& c : cases)
    {
        // Each case fails at the same source position, so the trace is what tells which input was
        // at fault.
        SCOPED_TRACE (c.line);
        const ServerListResult r = parsedText (c.line);
        if (c.kept)
            EXPECT_EQ (r.entries, Rooms { c.room });
        else
            EXPECT_EQ (r.entries, Rooms {});
    }
}

// The longest host name accepted: 249 + 4 = 253 characters. The Addresses test puts one more "a"
// in front and expects 254 to be refused.
const std::string host253 = std::string (249, 'a') + ".org";
} // namespace

TEST (ServerListText, Fixture)
{
    ServerListResult r = staleServerListResult();
    ASSERT_TRUE (parseServerList (readServerListFixture ("serverlist.txt"), r));
    EXPECT_EQ (r.error, "");
    // Vectors compare by length and order, so the rooms must stand in the order of the list.
    // Fields not named here take their defaults. In the first room users is 5 - 2 = 3 although
    // four names remain: the count comes from the subtraction, not from the names.
    const Rooms expected {
        // 5 listed, two robots dropped; the name with an address part is a player's.
        { .name = "jam.example.org", .host = "jam.example.org", .port = 2049, .users = 3, .maxUsers = 8,
          .userList = "alice@198.51.100.x, bob, carol, dave", .bpm = 120, .bpi = 16 },
        { .name = "jam.example.org", .host = "jam.example.org", .port = 2050, .users = 0, .maxUsers = 20,
          .isLobby = true },
        // "(empty)" means nobody, whatever the count says.
        { .name = "quiet.example.net", .host = "quiet.example.net", .port = 2051, .users = 0, .maxUsers = 6,
          .bpm = 95, .bpi = 32 },
        // More robots than the count: the names kept are counted instead.
        { .name = "192.0.2.44", .host = "192.0.2.44", .port = 2049, .users = 2, .maxUsers = 4,
          .userList = "erin, frank", .bpm = 100, .bpi = 8 },
        // Address ending in its colon; "LOBBY" is no lobby and has no slash; a count without slash.
        { .name = "jam.example.org", .host = "jam.example.org", .port = 2049, .userList = "gina, hal" },
    };
    EXPECT_EQ (r.entries, expected);
}

// The port is read as a leading number: " +2052junk" gives 2052, while "x" and "0" give 0 and so
// the default 2049. Numbers outside the range drop the room instead of being cut down; 65536 kept
// in 16 bits would turn into 0. When adding bytes as \x escapes, note that such an escape swallows
// every hex digit after it, so the next character must not be one.
TEST (ServerListText, Addresses)
{
    // A text line has no separate room name: the name is the host as written, with its case kept
    // and without the port.
    const auto room = [] (std::string host, int port) {
        return ServerListEntry { .name = host, .host = host, .port = port };
    };
    // The c_str() pointers belong to temporary strings that live until this whole call ends.
    // Building the table in a variable first would leave them dangling.
    checkLines ({
        { R"(SERVER "a.example.org" "" "")", true, room ("a.example.org", 2049) },
        { R"(SERVER "a.example.org:" "" "")", true, room ("a.example.org", 2049) },
        { R"(SERVER "a.example.org:x" "" "")", true, room ("a.example.org", 2049) },
        { R"(SERVER "a.example.org: +2052junk" "" "")", true, room ("a.example.org", 2052) },
        { R"(SERVER "a.example.org:0" "" "")", true, room ("a.example.org", 2049) },
        { R"(SERVER "a.example.org:1" "" "")", true, room ("a.example.org", 1) },
        { R"(SERVER "a.example.org:65535" "" "")", true, room ("a.example.org", 65535) },
        { R"(SERVER "A-1.Example.ORG:2049" "" "")", true, room ("A-1.Example.ORG", 2049) },
        // Names a resolver may still take are the resolver's business.
        { R"(SERVER "a_b.example.org:2049" "" "")", true, room ("a_b.example.org", 2049) },
        { "SERVER \"\xe4\xb8\xad.example.org\" \"\" \"\"", true, room ("\xe4\xb8\xad.example.org", 2049) },
        { ("SERVER \"" + host253 + ":2049\" \"\" \"\"").c_str(), true, room (host253, 2049) },
        // What a room could not be connected to, or would connect somewhere else, is left out.
        { R"(SERVER "a.example.org:-2049" "" "")", false, {} },
        { R"(SERVER "a.example.org:65536" "" "")", false, {} },
        { R"(SERVER "a.example.org:99999999999999" "" "")", false, {} },
        { ("SERVER \"a" + host253 + ":2049\" \"\" \"\"").c_str(), false, {} },
        { R"(SERVER ":2049" "" "")", false, {} },
        { R"(SERVER "" "120/16" "1/8:bob")", false, {} },
        { R"(SERVER "a b.example.org:2049" "" "")", false, {} },
        { "SERVER \"a\tb.example.org:2049\" \"\" \"\"", false, {} },
        { R"(SERVER "a.example.org/x:2049" "" "")", false, {} },
        { R"(SERVER "user@a.example.org:2049" "" "")", false, {} },
        { "SERVER \"a.example.org\r:2049\" \"\" \"\"", false, {} },
        { "SERVER \"a.example.org\x7f:2049\" \"\" \"\"", false, {} },
    });
}

// The second string is either a lobby mark or "bpm/bpi", the third is "users/max:names". A tempo
// needs its slash, so "120" gives 0 and 0, while "90/8/4" gives 90 and 8 because the second number
// stops at the next slash.
TEST (ServerListText, TempoAndUsers)
{
    // The parameters follow the order of the line, tempo before users, and not that of the struct.
    // Four of them are plain ints, so the compiler does not notice a swap.
    const auto room = [] (int bpm, int bpi, bool lobby, int users, int maxUsers, std::string names) {
        return ServerListEntry { .name = "h", .host = "h", .port = 2049, .users = users, .maxUsers = maxUsers,
                                 .userList = names, .bpm = bpm, .bpi = bpi, .isLobby = lobby };
    };
    // The "(empty)" case needs the x delimiter, because its text contains )" and would end a plain
    // raw string there. Names are split at commas, trimmed of blanks and tabs, dropped when empty
    // and joined again with ", ". Robots in numbers: 5 listed less 2 gives 3; 1 listed less 2
    // would be -1, so the two names kept are counted.
    checkLines ({
        { R"(SERVER "h" "lobby" "")", true, room (0, 0, true, 0, 0, "") },
        { R"(SERVER "h" "Lobby" "")", true, room (0, 0, true, 0, 0, "") },
        { R"(SERVER "h" "LOBBY" "")", true, room (0, 0, false, 0, 0, "") },
        { R"(SERVER "h" "lobby " "")", true, room (0, 0, false, 0, 0, "") },
        { R"(SERVER "h" "120" "")", true, room (0, 0, false, 0, 0, "") },
        { R"(SERVER "h" "120 BPM/16" "")", true, room (120, 16, false, 0, 0, "") },
        { R"(SERVER "h" "x/y" "")", true, room (0, 0, false, 0, 0, "") },
        { R"(SERVER "h" "90/8/4" "")", true, room (90, 8, false, 0, 0, "") },
        // No colon: nothing is read from the users string.
        { R"(SERVER "h" "" "3/8")", true, room (0, 0, false, 0, 0, "") },
        { R"(SERVER "h" "" "3/8:")", true, room (0, 0, false, 3, 8, "") },
        { R"x(SERVER "h" "" "9/9:(empty)")x", true, room (0, 0, false, 0, 9, "") },
        { "SERVER \"h\" \"\" \"2/8: a ,,\tb\t,  \"", true, room (0, 0, false, 2, 8, "a, b") },
        { R"(SERVER "h" "" "2/8:a:b,c")", true, room (0, 0, false, 2, 8, "a:b, c") },
        // Robots: subtracted from the count, or the kept names counted when there are more robots.
        { R"(SERVER "h" "" "5/8:a,ninbot,b,JAMBOT@1.2.3.4,c")", true, room (0, 0, false, 3, 8, "a, b, c") },
        { R"(SERVER "h" "" "1/8:ninbot,a,jambot,b")", true, room (0, 0, false, 2, 8, "a, b") },
        { R"(SERVER "h" "" "1/8:ninbot")", true, room (0, 0, false, 0, 8, "") },
        { R"(SERVER "h" "" ":ninbot,autosong,a")", true, room (0, 0, false, 1, 0, "a") },
    });
}

TEST (ServerListText, LinesAndQuotes)
{
    // Nothing but other lines: an empty list, no error.
    EXPECT_EQ (parsedText ("END\r\n# nothing here\n\n").entries, Rooms {});
    // Empty text is a valid empty list for the text parser itself; parseServerList() reports
    // "Unexpected EOF" for the same input.
    EXPECT_EQ (parsedText ("").entries, Rooms {});

    // Writes each room as "host:port users". The blank after the port is there even without users,
    // hence expected strings such as "b:2049 ".
    const auto hosts = [] (const std::string& text) {
        std::vector<std::string> out;
        // entries is a data member of the temporary result, so the loop's reference keeps the
        // whole result alive. A getter returning a reference would not do so before C++23.
        for (const auto& e : parsedText (text).entries)
            out.push_back (e.host + ":" + std::to_string (e.port) + " " + e.userList);
        return out;
    };
    using Hosts = std::vector<std::string>;
    // CR LF lines, blanks and tabs before SERVER, text after the third string.
    EXPECT_EQ (hosts ("SERVER \"a\" \"\" \"1/2:x\" trailing \"z\"\r\n \t SERVER \"b\" \"\" \"\"\r\n"), (Hosts { "a:2049 x", "b:2049 " }));
    // Not at the start of a line, or not quoted: no room.
    EXPECT_EQ (hosts ("x SERVER \"a\" \"\" \"\"\nSERVER a b c\n"), Hosts {});
    // The strings' search runs on past the line: here the users string is the next line's
    // first string, and the rest of that line is skipped.
    EXPECT_EQ (hosts ("SERVER \"a\" \"t\"\nSERVER \"b\" \"\" \"\"\nSERVER \"c\" \"\" \"1/2:x\"\n"), (Hosts { "a:2049 ", "c:2049 x" }));
    // An unclosed quote takes the rest of the text.
    EXPECT_EQ (hosts ("SERVER \"a\" \"\" \"1/2:x,y"), (Hosts { "a:2049 x, y" }));
    // The open quote makes the rest of the text the address; the two strings that are missing
    // count as empty.
    EXPECT_EQ (hosts ("SERVER \"a"), (Hosts { "a:2049 " }));
    EXPECT_EQ (hosts ("SERVER"), Hosts {});
    // A NUL byte is just another byte.
    const char withNul[] = "SERVER \"a\" \"\" \"\"\n\0\nSERVER \"b\" \"\" \"\"";
    // The length is passed explicitly because a string built from the pointer alone would stop at
    // the NUL and lose room b. The - 1 leaves out only the literal's own terminator.
    EXPECT_EQ (hosts (std::string (withNul, sizeof (withNul) - 1)), (Hosts { "a:2049 ", "b:2049 " }));
}

// Leading blanks, CR and LF are skipped before the format is chosen. "SERVE" falls one letter
// short of the keyword and ends in the JSON reader's error for text that stops too early.
TEST (ServerListFormat, ChosenByTheFirstContentByte)
{
    struct Case
    {
        std::string text;
        bool ok;
        const char* error;
        size_t rooms;
    } cases[] = {
        { "SERVER \"a\" \"\" \"\"", true, "", 1 },
        { " \r\n \n\nSERVER \"a\" \"\" \"\"", true, "", 1 },
        // A tab is content: the JSON reader gets a bare word.
        { "\tSERVER \"a\" \"\" \"\"", false, "Server list not found", 0 },
        { "SERVE", false, "Unexpected EOF", 0 },
        { "", false, "Unexpected EOF", 0 },
        { " \r\n ", false, "Unexpected EOF", 0 },
        { "[{\"host\":\"a\",\"port\":1}]", true, "", 1 },
        { "\n\n[]", true, "", 0 },
    };
    for (const Case& c : cases)
    {
        // PrintToString shows tabs and line ends as escapes; printed raw, these inputs would be
        // hard to tell apart.
        SCOPED_TRACE (testing::PrintToString (c.text));
        ServerListResult r = staleServerListResult();
        EXPECT_EQ (parseServerList (c.text, r), c.ok);
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.entries.size(), c.rooms);
    }
}

TEST (ServerListJson, Fixture)
{
    ServerListResult r = staleServerListResult();
    ASSERT_TRUE (parseServerList (readServerListFixture ("serverlist.json"), r));
    EXPECT_EQ (r.error, "");
    // Here the name is a field of its own and differs from the host. The last two rooms show that
    // a missing port gives 2049 and that 65535 is still accepted.
    const Rooms expected {
        { .name = "Blues room", .host = "jam.example.org", .port = 2049, .users = 4, .topic = "12-bar blues \xe4\xb8\xad" },
        { .name = "By ip", .host = "192.0.2.7", .port = 2050, .users = 3 },
        { .name = "By address", .host = "music.example.net", .port = 2051, .users = 2 },
        { .name = "No port", .host = "jam.example.org", .port = 2049 },
        { .name = "Last", .host = "last.example.org", .port = 65535 },
    };
    EXPECT_EQ (r.entries, expected);
}

// Valid JSON without an array of rooms gives "Server list not found", broken JSON "Syntax error",
// and text that is cut off "Unexpected EOF". The blank in "42 " matters: it ends the number, so
// the value is complete and merely of the wrong kind.
TEST (ServerListJson, Failures)
{
    struct Case
    {
        const char* text;
        const char* error;
    } cases[] = {
        { "{}", "Server list not found" },
        { "{\"servers\": {}}", "Server list not found" },
        { "{\"servers\": \"[]\"}", "Server list not found" },
        { "{\"list\": []}", "Server list not found" },
        { "42 ", "Server list not found" },
        { "\"[]\"", "Server list not found" },
        { "[{\"host\": \"a\"} {\"host\": \"b\"}]", "Syntax error" },
        { "<html>", "Syntax error" },
        { "[{\"host\": \"a\", \"port\": 1}", "Unexpected EOF" },
        { "{\"servers\": [\"x", "Unexpected EOF" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.text);
        ServerListResult r = staleServerListResult();
        EXPECT_FALSE (parseServerListJson (c.text, r));
        EXPECT_EQ (r.error, c.error);
        // The inputs with a missing comma or a missing bracket contain a complete first room, yet
        // a failed parse must not hand over part of a list.
        EXPECT_TRUE (r.entries.empty());
    }
}

// Unlike in the text format, a room without a name does not get its host as one. A user_count that
// is text wins even when it is no number: "many" gives 0, not the array's length of 1. An array
// there is passed over, and the length of users counts. Too large a count stops at 2147483647, the
// largest 32-bit int.
TEST (ServerListJson, RoomFields)
{
    struct Case
    {
        const char* room;
        bool kept;
        ServerListEntry expected;
    } cases[] = {
        // Numbers and strings of digits read alike.
        { R"({"host":"h","port":2049})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":"2049"})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":" 2049.9"})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":0,"portnum":2050})", true, { .host = "h", .port = 2050 } },
        { R"({"host":"h","port":"x","portnum":"2050"})", true, { .host = "h", .port = 2050 } },
        { R"({"host":"h","port":2049,"portnum":2050})", true, { .host = "h", .port = 2049 } },
        // A missing or 0 port is the default one.
        { R"({"host":"h"})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":0})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":"0","portnum":"0"})", true, { .host = "h", .port = 2049 } },
        { R"({"host":"h","port":"x"})", true, { .host = "h", .port = 2049 } },
        // Host, then ip, then address; an empty text falls through.
        { R"({"ip":"192.0.2.1"})", true, { .host = "192.0.2.1", .port = 2049 } },
        { R"({"host":"","ip":"","address":"c","port":1})", true, { .host = "c", .port = 1 } },
        { R"({"host":"a","ip":"b","port":1})", true, { .host = "a", .port = 1 } },
        { R"({"host":"jam_1.example.org","port":1})", true, { .host = "jam_1.example.org", .port = 1 } },
        { "{\"host\":\"\xe4\xb8\xad.example\",\"port\":1}", true, { .host = "\xe4\xb8\xad.example", .port = 1 } },
        // The first member of a name counts.
        { R"({"host":"a","host":"b","port":1,"port":2})", true, { .host = "a", .port = 1 } },
        // Users: user_count, else a users text, else the length of a users array.
        { R"({"host":"h","port":1,"users":["a","b","c"]})", true, { .host = "h", .port = 1, .users = 3 } },
        { R"({"host":"h","port":1,"users":"7","user_count":"5"})", true, { .host = "h", .port = 1, .users = 5 } },
        { R"({"host":"h","port":1,"user_count":"many","users":["a"]})", true, { .host = "h", .port = 1, .users = 0 } },
        { R"({"host":"h","port":1,"user_count":[1,2],"users":["a"]})", true, { .host = "h", .port = 1, .users = 1 } },
        { R"({"host":"h","port":1,"users":{"a":1}})", true, { .host = "h", .port = 1, .users = 0 } },
        { R"({"host":"h","port":1,"users":"99999999999"})", true, { .host = "h", .port = 1, .users = 2147483647 } },
        // Texts of bare words; containers read as empty.
        { R"({"name":true,"host":"h","port":1,"topic":null})", true, { .name = "true", .host = "h", .port = 1, .topic = "null" } },
        { R"({"name":["n"],"host":"h","port":1,"topic":{"t":1}})", true, { .host = "h", .port = 1 } },
        // Skipped: no host, a host that is not one, a port outside 1..65535.
        { R"({"name":"n","port":1})", false, {} },
        { R"({"host":["h"],"port":1})", false, {} },
        { R"({"host":"h","port":65536})", false, {} },
        { R"({"host":"h","port":-1})", false, {} },
        { R"({"host":"h\n","port":1})", false, {} },
        { R"({"host":"h\u007f","port":1})", false, {} },
        { R"({"host":"h:2049","port":1})", false, {} },
        { R"({"host":"bob@h","port":1})", false, {} },
        { R"({"host":"h/x","port":1})", false, {} },
        { R"({"host":"-oProxyCommand=x h","port":1})", false, {} },
        { R"(7)", false, {} },
        { R"("h")", false, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.room);
        ServerListResult r = staleServerListResult();
        ASSERT_TRUE (parseServerListJson (std::string ("[") + c.room + "]", r));
        // Also holds for the rooms left out: one bad room is no error of the list.
        EXPECT_EQ (r.error, "");
        if (c.kept)
            EXPECT_EQ (r.entries, Rooms { c.expected });
        else
            EXPECT_EQ (r.entries, Rooms {});
    }

    // The same rooms under "servers".
    ServerListResult r;
    // The second "servers" is not an array, but as with the fields of a room the first member of
    // that name counts.
    ASSERT_TRUE (parseServerListJson (R"({"servers":[{"host":"h","port":1},{"host":"i","port":2}],"servers":7})", r));
    EXPECT_EQ (r.entries.size(), 2u);
}

// A name is a robot's by how it begins, with case ignored. Nothing is skipped to find that
// beginning: a leading blank, "@" or "x@" makes it a player's name, so a list must be trimmed
// before its names are tested.
TEST (ServerListBots, Names)
{
    struct Case
    {
        const char* name;
        bool bot;
    } cases[] = {
        { "ninbot", true },
        { "NinBot_2", true },
        { "JAMBOT@198.51.100.7", true },
        { "ninjam-echo", true },
        { "AutoSong", true },
        { "autosong@x", true },
        { "jambo", false },
        { "ninbo@t", false },
        { "x@ninbot", false },
        { "@ninbot", false },
        { " ninbot", false },
        { "alice", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ (isBotName (c.name), c.bot) << c.name;
}
