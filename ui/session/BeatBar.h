#pragma once

#include "BeatBarTapTempo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class CorvaneJuceProcessor;

// The bottom bar of the window. Its top row drives the processor's three-track looper, the
// second its drum machine; below them sit the BPM and BPI boxes with the tap tempo on the
// left, and the interval display (beat ring, beat text, sync pill or offline hint, beat
// cells) on the right. A click on a tempo box opens a small field: in a room the value goes
// out as a chat vote ("!vote bpm " / "!vote bpi " and the number), offline it becomes the
// processor's local tempo.
//
// The editor builds it, attach()es it to the processor and on every tick calls setMode(),
// setBpm() and setIntervalPosition(); on a tempo change from the server it calls
// setTempoFlashTime (now()). Message thread only.
class BeatBar : public juce::Component
{
public:
    BeatBar();
    ~BeatBar() override;

    // Shows the processor's drum machine and looper settings and drives them from then on.
    void attach (CorvaneJuceProcessor* processor);

    // A change of the connected state since the tempo field opened, or spectator mode, closes
    // the field at once.
    void setMode (bool connected, bool listening, int intervalCount, bool remoteAudioHeard, int remotePlayerCount);
    // Also refreshes the loop buttons and lets the tap tempo fall back to 0 after 3 s.
    void setIntervalPosition (int bpi, int beat, int position, int length);

    // The tempo shown: the room's when connected, the local one otherwise.
    void setBpm (float newBpm) noexcept { bpm = newBpm; }
    float getBpm() const noexcept { return bpm; }
    // From this moment (ms of now()) the tempo boxes flash green, fading to white in 2.5 s.
    void setTempoFlashTime (double ms) noexcept { tempoFlashTime = ms; }
    double getTempoFlashTime() const noexcept { return tempoFlashTime; }
    void markLocalTempoEdited();

    // The bar's clock: the high-resolution counter in milliseconds, unless a test sets another.
    double now() const { return clock(); }
    void setClock (std::function<double()> newClock);

    // The tempo field over the BPM (true) or BPI box; Return commits, Escape or losing the
    // focus closes it, each close posted to the message loop.
    void createVoteEditor (bool isBpm);
    void closeVoteEditor();
    void commitVote();
    bool isVoteEditorOpen() const noexcept { return voteEditor != nullptr; }

    void updateLoopButtons();
    void setDrumPlaying (bool playing);
    void fillPatternCombo (int style, int selected);
    void tap();
    int getTapBpm() const noexcept { return tapTempo.getBpm(); }

    // Texts of the interval row as they are drawn now.
    juce::String beatText() const;     // "第 3 / 16 拍"; empty when bpi < 1
    juce::String syncPillText() const; // when connected
    bool isSynced() const noexcept { return intervalCount > 1 || remoteAudioHeard; }
    static juce::String offlineHint();
    static juce::String creditText();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Fixed rectangles of the tempo column.
    static juce::Rectangle<int> bpmBox() { return { 44, 76, 84, 25 }; }
    static juce::Rectangle<int> bpiBox() { return { 44, 107, 84, 25 }; }
    static juce::Rectangle<int> tapDisplay() { return { 138, 107, 88, 25 }; }

private:
    friend struct BeatBarTestAccess;

    void postVoteClose();
    void paintLooperRow (juce::Graphics&, int w);
    void paintDrumRow (juce::Graphics&, int w);
    void paintTempoBox (juce::Graphics&, juce::Rectangle<int> r, const juce::String& value, const juce::String& hint,
                        juce::Colour valueColour);
    void paintTapDisplay (juce::Graphics&);
    void paintIntervalColumn (juce::Graphics&, int w, int h);
    void paintSyncPill (juce::Graphics&, int& x, int& s, int row);
    void paintIntervalProgress (juce::Graphics&, juce::Rectangle<float> area);
    void paintBeatCells (juce::Graphics&, juce::Rectangle<float> area);

    int bpi = 16;
    int beat = 0;
    int intervalPosition = 0; // kept, not drawn
    int intervalLength = 0;   // kept, not drawn
    float bpm = 120.0f;
    bool connected = false;
    bool listening = false;
    int intervalCount = 0;
    bool remoteAudioHeard = false;
    int remotePlayerCount = 0;
    std::unique_ptr<juce::TextEditor> voteEditor;
    bool voteIsBpm = false;
    bool voteOpenedConnected = false;
    double tempoFlashTime = 0.0;

    juce::TextButton tapButton;
    BeatBarTapTempo tapTempo;
    std::array<juce::TextButton, 3> loopButtons;
    std::array<juce::Slider, 3> loopVolumeSliders;
    std::array<int, 3> loopStateShown { { -1, -1, -1 } };
    juce::TextButton drumPlayButton;
    juce::ComboBox drumKitBox;
    juce::ComboBox drumStyleBox;
    juce::ComboBox drumPatternBox;
    juce::Label drumVolumeLabel;
    juce::Slider drumVolumeSlider;

    CorvaneJuceProcessor* processor = nullptr;
    std::function<double()> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BeatBar)
};
