#pragma once

// The four kinds of mixer strip.
enum class StripKind
{
    Local = 0,         // the user's own sending channel
    RemoteUser = 1,    // one remote player
    RemoteChannel = 2, // one channel of a remote player
    Master = 3         // the master output
};
