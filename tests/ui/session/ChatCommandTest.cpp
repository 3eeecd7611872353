// Typed chat lines and what goes out for them.
#include "ChatCommand.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
std::optional<ChatCommand> parse (const std::string& text)
{
    ChatCommand c;
    if (! parseChatCommand (text, c.verb, c.target, c.message))
        return std::nullopt;
    return c;
}

struct Case
{
    const char* input;
    std::optional<ChatCommand> expected; // nullopt: the error line
};

const Case cases[] = {
    { "hello", ChatCommand { "MSG", "", "hello" } },
    { "   hello  ", ChatCommand { "MSG", "", "hello  " } },
    { "/me waves", ChatCommand { "MSG", "", "/me waves" } },
    { "/topic  New topic", ChatCommand { "TOPIC", "", "New topic" } },
    { "/topic ", std::nullopt },
    { "/topic", ChatCommand { "MSG", "", "/topic" } },
    { "/msg bob hi there", ChatCommand { "PRIVMSG", "bob", "hi there" } },
    { "/msg   bob   hi", ChatCommand { "PRIVMSG", "bob", "hi" } },
    { "/msg bob", std::nullopt },
    { "/msg bob ", std::nullopt },
    { "!vote bpm 120", ChatCommand { "MSG", "", "!vote bpm 120" } },
    // Beyond the table.
    { "", std::nullopt },
    { " \t\r\n\v\f", std::nullopt },                  // white space only
    { "/me", ChatCommand { "MSG", "", "/me" } },       // "/me" alone is a plain message
    { "/msg bob\thi", std::nullopt },                  // a tab is not the separator
    { "/msg ", std::nullopt },
    { "/msg    ", std::nullopt },
    { "/msg \xE5\xB0\x8F\xE6\x98\x8E \xE4\xBD\xA0\xE5\xA5\xBD", ChatCommand { "PRIVMSG", "\xE5\xB0\x8F\xE6\x98\x8E", "\xE4\xBD\xA0\xE5\xA5\xBD" } },
    { "/topic \t ", std::nullopt },
    { "/unknown word", ChatCommand { "MSG", "", "/unknown word" } },
    { "/RCM", ChatCommand { "MSG", "", "/RCM" } },
    { "/msgbob hi", ChatCommand { "MSG", "", "/msgbob hi" } },
};
} // namespace

TEST (ChatCommand, TypedLinesBecomeTheseMessages)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        const auto got = parse (c.input);
        ASSERT_EQ (got.has_value(), c.expected.has_value());
        if (got)
        {
            EXPECT_EQ (*got, *c.expected);
        }
    }
}

TEST (ChatCommand, LeadingWhitespaceIsTheCLibrarysAndNeverAUtf8Byte)
{
    EXPECT_EQ (trimLeadingWhitespace (" \t\n\v\f\rx y "), "x y ");
    EXPECT_EQ (trimLeadingWhitespace ("   "), "");
    // A no-break space (U+00A0) and the ideographic space (U+3000) are bytes of UTF-8
    // sequences, not white space: they stay whole.
    EXPECT_EQ (trimLeadingWhitespace ("\xC2\xA0x"), "\xC2\xA0x");
    EXPECT_EQ (trimLeadingWhitespace ("\xE3\x80\x80x"), "\xE3\x80\x80x");
}

TEST (ChatCommand, PayloadFitsUpTo16384BytesWithTheFiveNuls)
{
    ChatCommand c { "MSG", "", std::string (16384 - 3 - 5, 'a') };
    EXPECT_TRUE (chatPayloadFits (c));
    c.message += 'a';
    EXPECT_FALSE (chatPayloadFits (c));

    ChatCommand p { "PRIVMSG", "bob", std::string (16384 - 7 - 3 - 5, 'a') };
    EXPECT_TRUE (chatPayloadFits (p));
    p.target += 'b';
    EXPECT_FALSE (chatPayloadFits (p));

    // The longest input the chat takes, 4000 characters of four bytes, always fits.
    std::string emoji;
    for (int i = 0; i < 4000; ++i)
        emoji += "\xF0\x9F\x8E\xB8";
    EXPECT_TRUE (chatPayloadFits ({ "MSG", "", emoji }));
    EXPECT_TRUE (chatPayloadFits ({ "TOPIC", "", emoji }));
}
