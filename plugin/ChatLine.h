#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

enum class ChatLineKind : int32_t
{
    Message = 0,
    PrivateMessage = 1,
    Topic = 2,
    Join = 3,
    Part = 4,
    Action = 5,
    Notice = 6
};

// One line of the chat view: a record of the MessageQueue and an element of the processor's
// chat history. Strings are UTF-8 bytes.
struct ChatLine
{
    ChatLineKind kind = ChatLineKind::Message;
    std::string user {}; // sender as the server gave it; empty for notices
    std::string text {}; // the message, or the composed notice
    std::string time {}; // local time of arrival, "HH:MM"

    bool operator== (const ChatLine&) const = default;
};

static_assert (std::is_nothrow_move_constructible_v<ChatLine> && std::is_nothrow_move_assignable_v<ChatLine>);
