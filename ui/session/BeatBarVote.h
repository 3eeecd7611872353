#pragma once

#include <string>
#include <string_view>

// What the Return key of the beat bar's tempo field does: in a room a changed value goes out
// as a public chat vote, offline it becomes the local tempo or interval length. Pure: the bar
// applies the result.
struct BeatBarVote
{
    enum class Action
    {
        None,        // out of range, detached, mode changed, spectator, or an unchanged vote
        SendVote,    // push SendChat ("MSG", no target, chatText)
        SetLocalBpm, // localBpm = value
        SetLocalBpi  // localBpi = value
    };

    static constexpr int minBpm = 40, maxBpm = 300;
    static constexpr int minBpi = 2, maxBpi = 192;

    Action action = Action::None;
    int value = 0;
    std::string chatText; // "!vote bpm 128" or "!vote bpi 32" for SendVote

    // The field's leading decimal digits; 0 when there are none.
    static int readValue (std::string_view fieldText);

    // isBpm: the field edits the tempo (else the interval length). connectedNow and
    // openedConnected: the bar's connected state now and when the field was opened. bpm and
    // bpi: the values the bar shows (the room's when connected).
    static BeatBarVote decide (bool isBpm, int value, bool attached, bool connectedNow, bool openedConnected,
                               bool listening, float bpm, int bpi);
};
