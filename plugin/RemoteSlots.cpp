/*
 * Filters bots out of a user snapshot by name prefix, so the remaining users get consecutive slot
 * numbers.
 */
#include "RemoteSlots.h"

#include <array>
#include <cctype>

bool isBotUserName (std::string_view name)
{
    const auto at = name.rfind ('@');
    // "@ninbot" stays whole here and so matches no prefix.
    if (at != std::string_view::npos && at > 0)
        name = name.substr (0, at);

    static constexpr std::array<std::string_view, 3> prefixes { "ninbot", "jambot", "ninjam" };
    for (const auto prefix : prefixes)
    {
        if (name.size() < prefix.size())
            continue;
        bool same = true;
        // The cast keeps UTF-8 bytes above 127 from reaching tolower as negative values, which is
        // undefined.
        for (size_t i = 0; i < prefix.size() && same; ++i)
            same = std::tolower ((unsigned char) name[i]) == prefix[i];
        if (same)
            return true;
    }
    return false;
}

bool isBotUserName (const juce::String& name)
{
    return isBotUserName (std::string_view (name.toRawUTF8()));
}

std::vector<RemoteSlotUser> remoteSlotUsers (const std::vector<NJClient::RemoteUserInfo>& users)
{
    std::vector<RemoteSlotUser> slots;
    // u counts bots too: for users ninbot, a, b, slot 0 holds userIndex 1 and slot 1 holds
    // userIndex 2.
    for (size_t u = 0; u < users.size(); ++u)
    {
        auto name = snapshotUserName (users[u]);
        if (! isBotUserName (std::string_view (name)))
            slots.push_back ({ (int) u, std::move (name) });
    }
    return slots;
}
