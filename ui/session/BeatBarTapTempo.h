#pragma once

#include <vector>

// The beat bar's tap tempo: the mean gap of the last eight taps as a tempo. It changes nothing
// but its own display. The caller passes the time of each tap and of each check in
// milliseconds of one steady clock.
class BeatBarTapTempo
{
public:
    static constexpr int maxTaps = 8;
    static constexpr double idleMs = 3000.0;     // a pause this long starts a new measurement
    static constexpr double shortestGapMs = 150.0;
    static constexpr double longestGapMs = 2500.0;
    static constexpr int lowestBpm = 24;
    static constexpr int highestBpm = 400;

    // One tap. A mean gap outside 150 to 2500 ms keeps the tempo shown before.
    void tap (double nowMs);

    // The display goes back to 0 three seconds after the last tap. True when it was reset now.
    bool resetIfIdle (double nowMs);

    int getBpm() const noexcept { return bpm; } // 0: no measurement
    double getLastTapTime() const noexcept { return lastTapTime; }
    const std::vector<double>& getTapTimes() const noexcept { return tapTimes; }

private:
    std::vector<double> tapTimes; // at most maxTaps
    double lastTapTime = 0.0;     // 0: none
    int bpm = 0;
};
