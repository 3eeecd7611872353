/*
 * Keeps the last session values and turns them into display texts on request. set stores the
 * numbers and asks for a repaint; layout reads them back and returns one box per value, with
 * bounds and colours left at their defaults.
 */
#pragma once

#include "StandInPanel.h"

#include <vector>

namespace editorstandin
{
// Stand-in for the session info strip: the value texts of its last set, in its line's order.
class SessionInfoStrip : public StandInPanel
{
public:
    struct Box
    {
        juce::Rectangle<int> bounds;
        juce::String text;
        juce::Colour colour;
        bool isLabel = false;
    };
    struct Layout
    {
        std::vector<Box> boxes;
        juce::Rectangle<int> credit;
    };

    SessionInfoStrip() : StandInPanel (juce::String::fromUTF8 ("会话信息栏（占位）"), Palette::list) { setOpaque (true); }

    void set (int intervals, int elapsed, int beatIndex, int beatsPerInterval, int sync, bool isStandalone,
              int users, int capacity)
    {
        intervalCount = intervals;
        elapsedMs = elapsed;
        beat = beatIndex;
        bpi = beatsPerInterval;
        syncState = sync;
        standalone = isStandalone;
        userCount = users;
        roomCapacity = capacity;
        repaint();
    }

    // Ignores the size passed in. The order of the pushes is the order of the boxes: intervals,
    // time, beat, users, then the sync state unless standalone.
    Layout layout (int, int) const
    {
        // One nonzero source is enough to count as active; otherwise the first four values become
        // dashes.
        const bool active = intervalCount > 0 || elapsedMs != 0 || bpi > 0;
        const auto ms = (uint32_t) elapsedMs;
        Layout l;
        auto value = [&l] (juce::String text) { l.boxes.push_back ({ {}, std::move (text), {}, false }); };
        value (active ? juce::String (intervalCount) : "--");
        // Minutes are not wrapped into hours: 125000 ms gives 2:05 and 3600000 ms gives 60:00.
        value (active ? juce::String::formatted ("%d:%02d", (int) (ms / 1000 / 60), (int) (ms / 1000 % 60)) : "--:--");
        // beat counts from zero, so beat 3 of 16 reads 4/16.
        value (active && bpi > 0 ? juce::String (beat + 1) + "/" + juce::String (bpi) : "--/--");
        // A capacity of zero or less drops the slash part: 3 users show as 3, or as 3/8 with a
        // capacity of 8.
        value (! active ? "--" : roomCapacity > 0 ? juce::String (userCount) + "/" + juce::String (roomCapacity) : juce::String (userCount));
        if (! standalone)
            value (juce::String::fromUTF8 (syncState == 0 ? "空闲" : syncState == 1 ? "等待对齐" : "同步中"));
        return l;
    }

private:
    int intervalCount = 0, elapsedMs = 0, beat = 0, bpi = 0, syncState = 0;
    bool standalone = false;
    int userCount = 0, roomCapacity = 0;
};
} // namespace editorstandin

using SessionInfoStrip = editorstandin::SessionInfoStrip;
