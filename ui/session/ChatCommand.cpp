/*
 * Splits a typed line into verb, target and message by its leading slash word, and checks that the
 * result fits one payload. Leading white space is dropped first, so an indented command is still
 * recognised.
 */
#include "ChatCommand.h"

namespace
{
bool isCSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWith (std::string_view s, std::string_view prefix) noexcept
{
    return s.size() >= prefix.size() && s.substr (0, prefix.size()) == prefix;
}
} // namespace

std::string trimLeadingWhitespace (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isCSpace (text[i]))
        ++i;
    return std::string (text.substr (i));
}

bool parseChatCommand (std::string_view text, std::string& verb, std::string& target, std::string& message)
{
    const std::string s = trimLeadingWhitespace (text);
    if (s.empty())
        return false;

    // The result for plain text, "/me " and unknown slash words; the branches for "/topic " and
    // "/msg " overwrite it.
    verb = "MSG";
    target.clear();
    message = s;

    if (s.front() != '/')
        return true;

    if (s.size() > 3 && startsWith (s, "/me "))
        return true;

    if (s.size() > 6 && startsWith (s, "/topic "))
    {
        verb = "TOPIC";
        message = trimLeadingWhitespace (std::string_view (s).substr (7));
        return ! message.empty();
    }

    if (s.size() > 4 && startsWith (s, "/msg "))
    {
        const std::string rest = trimLeadingWhitespace (std::string_view (s).substr (5));
        if (rest.empty())
            return false;
        // Only a space ends the name, not a tab: "/msg bob  hi there" gives the target "bob" and
        // the message "hi there".
        const auto space = rest.find (' ');
        if (space == std::string::npos)
            return false;
        verb = "PRIVMSG";
        target = rest.substr (0, space);
        message = trimLeadingWhitespace (std::string_view (rest).substr (space + 1));
        return ! target.empty() && ! message.empty();
    }

    // Any other slash word goes out as it is.
    return true;
}

bool chatPayloadFits (const ChatCommand& command)
{
    // "MSG" without a target and with the text "hi" takes 3 + 0 + 2 + 5 = 10 bytes.
    const size_t bytes = command.verb.size() + command.target.size() + command.message.size() + 5;
    return bytes <= kMaxChatPayloadBytes;
}
