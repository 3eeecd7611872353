#pragma once

#include "StandInPanel.h"

namespace editorstandin
{
// Stand-in for the session info strip: the eight values of its last set.
class SessionInfoStrip : public StandInPanel
{
public:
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

    int intervalCount = 0, elapsedMs = 0, beat = 0, bpi = 0, syncState = 0;
    bool standalone = false;
    int userCount = 0, roomCapacity = 0;
};
} // namespace editorstandin

using SessionInfoStrip = editorstandin::SessionInfoStrip;
