/*
 * Reads the number typed into the tempo field and turns it, with the bar's state, into one action
 * for the caller to apply.
 */
#include "BeatBarVote.h"

#include <cmath>

int BeatBarVote::readValue (std::string_view fieldText)
{
    int value = 0;
    for (char c : fieldText)
    {
        if (c < '0' || c > '9')
            break;
        // Checked before the multiplication, so value stays at or below 1000009 and cannot
        // overflow, however many digits are typed.
        if (value > 100000)
            break; // far out of every range already
        value = value * 10 + (c - '0');
    }
    return value;
}

BeatBarVote BeatBarVote::decide (bool isBpm, int value, bool attached, bool connectedNow, bool openedConnected,
                                 bool listening, float bpm, int bpi)
{
    BeatBarVote result;
    result.value = value;
    const bool inRange = isBpm ? (value >= minBpm && value <= maxBpm) : (value >= minBpi && value <= maxBpi);
    if (! inRange || ! attached || connectedNow != openedConnected || listening)
        return result;

    if (connectedNow)
    {
        // The shown tempo can be fractional: at 119.6 a vote for 120 counts as unchanged and sends
        // nothing.
        const int current = isBpm ? (int) std::lround (bpm) : bpi;
        if (value != current)
        {
            result.action = Action::SendVote;
            result.chatText = std::string (isBpm ? "!vote bpm " : "!vote bpi ") + std::to_string (value);
        }
        return result;
    }

    result.action = isBpm ? Action::SetLocalBpm : Action::SetLocalBpi;
    return result;
}
