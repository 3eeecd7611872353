#pragma once

#include <string>
#include <string_view>

// What a typed chat line becomes on the wire, and the checks around it. Bytes are UTF-8.

// A NINJAM chat message: verb ("MSG", "PRIVMSG", "TOPIC"), the recipient of "PRIVMSG" and the
// text.
struct ChatCommand
{
    std::string verb;
    std::string target;
    std::string message;

    bool operator== (const ChatCommand&) const = default;
};

// The text without its leading bytes of white space (space, tab, line feed, vertical tab,
// form feed, carriage return: the C library's test in the "C" locale, so bytes of UTF-8
// sequences never count).
std::string trimLeadingWhitespace (std::string_view text);

// Turns a typed line into a chat message: plain text and unknown slash words go out as "MSG";
// "/me " stays in the text (receivers show it as an action); "/topic " sets the topic;
// "/msg name text" is a private message. False for an empty line and for "/topic " or
// "/msg " without what they need; the outputs are then unspecified.
bool parseChatCommand (std::string_view text, std::string& verb, std::string& target, std::string& message);

// The largest chat payload a session can carry: with per-message encryption a longer one
// fails to encrypt and ends the session.
inline constexpr size_t kMaxChatPayloadBytes = 16384;

// Whether the message fits into one payload: its strings and the five NULs of the chat
// message's string fields.
bool chatPayloadFits (const ChatCommand& command);
