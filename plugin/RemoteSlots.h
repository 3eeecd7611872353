#pragma once

#include "NJClient.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <vector>

// The remote parameter slots ("remoteVol_" k and its kin): the non-bot users of a user
// snapshot, numbered 0, 1, 2, ... in snapshot order. The mixer, the MIDI mapper and the OSC
// server all number them here, so a slot means the same user to each of them.

// Robots of the public servers: the part of the name before its last '@' (the whole name when
// there is none or it is the first character) begins, in any letter case, with "ninbot",
// "jambot" or "ninjam".
bool isBotUserName (const juce::String& name);
bool isBotUserName (std::string_view utf8Name);

// One slot's user.
struct RemoteSlotUser
{
    int userIndex = -1;   // index in the snapshot (and in the engine's user list it was taken from)
    std::string userName; // the snapshot's form of the name, as commands carry it
};

// Slot k is element k: every non-bot user in snapshot order (there may be more than the 16
// slots that have parameters).
std::vector<RemoteSlotUser> remoteSlotUsers (const std::vector<NJClient::RemoteUserInfo>& users);

// The name of a snapshot entry in the form commands carry it.
inline std::string snapshotUserName (const NJClient::RemoteUserInfo& user)
{
    return std::string (user.name, (size_t) user.nameLength);
}
