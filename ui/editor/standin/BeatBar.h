/*
 * Stores what the editor pushes on each tick and computes no beat itself. The editor calls
 * setMode(), setBpm() and then setIntervalPosition(); only the last asks for a repaint, which
 * covers the values stored before it. The flash time comes separately, from tempo events.
 */
#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

// Declared globally because the friend line below names it with ::.
struct BeatBarTestAccess;

namespace editorstandin
{
// Stand-in for the beat bar: the mode and interval position of the last tick, the shown tempo
// and the flash time.
class BeatBar : public StandInPanel
{
public:
    BeatBar() : StandInPanel (juce::String::fromUTF8 ("节拍栏（占位）")) {}

    void attach (CorvaneJuceProcessor* p) { processor = p; }
    void setMode (bool isConnected, bool isListening, int intervals, bool heard, int players)
    {
        connected = isConnected;
        listening = isListening;
        intervalCount = intervals;
        remoteAudioHeard = heard;
        remotePlayerCount = players;
    }
    void setIntervalPosition (int beatsPerInterval, int beatIndex, int position, int length)
    {
        bpi = beatsPerInterval;
        beat = beatIndex;
        intervalPosition = position;
        intervalLength = length;
        repaint();
    }
    void setBpm (float newBpm) noexcept { bpm = newBpm; }
    float getBpm() const noexcept { return bpm; }
    void setTempoFlashTime (double ms) noexcept { tempoFlashTime = ms; }
    double getTempoFlashTime() const noexcept { return tempoFlashTime; }
    // Milliseconds on a running counter, not a time of day. Flash times must come from here to be
    // comparable.
    double now() const { return juce::Time::getMillisecondCounterHiRes(); }

private:
    friend struct ::BeatBarTestAccess;

    int bpi = 16, beat = 0, intervalPosition = 0, intervalLength = 0;
    float bpm = 120.0f;
    bool connected = false, listening = false;
    int intervalCount = 0;
    bool remoteAudioHeard = false;
    int remotePlayerCount = 0;
    double tempoFlashTime = 0.0;
    // Not owned; null until attach().
    CorvaneJuceProcessor* processor = nullptr;
};
} // namespace editorstandin

using BeatBar = editorstandin::BeatBar;
