/*
 * Runs a bar with three stacked areas: looper tracks, drum machine controls, and the tempo boxes
 * with tap tempo beside the interval display. The child controls write straight to the attached
 * processor's looper and drum machine, and attach copies the processor's values back into them
 * without notifications. setMode and setIntervalPosition feed in the session state that the paint
 * methods read, and setIntervalPosition is also the tick that refreshes loop buttons, expires idle
 * taps and repaints. A click on a tempo box opens a temporary text field, whose value becomes a
 * chat vote or a local tempo change. Everything but attach and the display must cope with a null
 * processor.
 */
#include "BeatBar.h"

#include "BeatBarVote.h"
#include "CorvaneJuceProcessor.h"
#include "Palette.h"
#include "UiFont.h"
#include "Utf8ToString.h"

#include <cmath>

namespace
{
// Literals with Chinese text must go through this, because juce::String's plain const char*
// constructor expects ASCII.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

using Palette::amber;
using Palette::border;
using Palette::green;
using Palette::red;
using Palette::sky;
using Palette::textBright;
using Palette::textDim;
using Palette::textFaint;

// Takes up to n pixels from the rest r: what the control or gap gets.
int take (int& r, int n)
{
    // The outer jmax keeps the result from going negative, so r never drops below zero through
    // this call: with r = 10 and n = 66 it returns 10 and leaves 0, and later calls return 0.
    const int t = juce::jmax (0, juce::jmin (r, n));
    r -= t;
    return t;
}

struct LoopLook
{
    const char* label;
    juce::uint32 button, text;
};

// Indexed by the looper track state cast to int, so the rows must stay in the order of that enum.
// Readers clamp the index to 0..3, which has to grow with the table. Colours are ARGB.
constexpr LoopLook loopLooks[] = {
    { "录制", 0xff161c29, 0xffeef2f8 },   // Idle
    { "待录...", 0xfff59e0b, 0xff0b0d12 }, // Armed
    { "录制中", 0xfff43f5e, 0xffffffff },  // Recording
    { "清空", 0xff10b981, 0xff051a12 },    // Playing
};

juce::String loopText (int track, int state)
{
    return "Loop " + juce::String (track + 1) + utf8 (" · ") + utf8 (loopLooks[juce::jlimit (0, 3, state)].label);
}

// Turns a combo box id into a zero-based index. Item ids start at 1 because ComboBox uses 0 for no
// selection, so id 5 gives 4, while both 1 and 0 give 0.
int firstIdBelowTwoAsZero (int id) { return id < 2 ? 0 : id - 1; }
} // namespace

juce::String BeatBar::offlineHint() { return utf8 ("离线练习模式 · 点左侧 BPM/BPI 可自由调节"); }

juce::String BeatBar::creditText() { return utf8 ("Trosil 开源项目 · NINJAM 在线合奏"); }

BeatBar::BeatBar() : clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    tapButton.setButtonText (utf8 ("点按测速"));
    tapButton.setTooltip (utf8 ("独立手动点击测速（仅测 BPM，不联动房间；3 秒无点击自动归零）"));
    tapButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x2938bdf8));
    tapButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff7dd3fc));
    tapButton.onClick = [this] { tap(); };
    addAndMakeVisible (tapButton);

    for (int i = 0; i < 3; ++i)
    {
        auto& button = loopButtons[(size_t) i];
        button.setButtonText (loopText (i, 0));
        button.setTooltip (utf8 ("点击后从下个循环第一拍开始录制，循环结束自动循环播放；再次点击清空并停止"));
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff161c29));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffeef2f8));
        // i is captured by value since the handler outlives the loop. The processor is looked up
        // at click time, so a button does nothing before attach or after a detach. The button's
        // look is not changed here; updateLoopButtons picks up the new state later.
        button.onClick = [this, i] {
            if (processor != nullptr)
                processor->looper.requestToggle (i);
        };
        addAndMakeVisible (button);

        auto& slider = loopVolumeSliders[(size_t) i];
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The value is a gain factor: 1.0 is the 100% that a double click restores, and 1.5 is the
        // top of the range.
        slider.setRange (0.0, 1.5, 0.01);
        slider.setValue (1.0, juce::dontSendNotification);
        slider.setDoubleClickReturnValue (true, 1.0);
        slider.setColour (juce::Slider::thumbColourId, sky);
        slider.setTooltip ("Loop " + juce::String (i + 1) + utf8 (" 音量（双击归 100%）"));
        slider.onValueChange = [this, i] {
            if (processor != nullptr)
                processor->looper.setTrackVolume (i, (float) loopVolumeSliders[(size_t) i].getValue());
        };
        addAndMakeVisible (slider);
    }

    drumPlayButton.setClickingTogglesState (true);
    drumPlayButton.setTooltip (utf8 ("启动/暂停内置真鼓鼓机（声音直接注入本地输入；进房仅同步房间 BPM，离线使用本地 BPM）"));
    setDrumPlaying (false);
    // The button has already toggled itself when this runs, so its toggle state is the new wanted
    // state.
    drumPlayButton.onClick = [this] {
        const bool playing = drumPlayButton.getToggleState();
        setDrumPlaying (playing);
        if (processor != nullptr)
            processor->drumMachine.setEnabled (playing);
    };
    addAndMakeVisible (drumPlayButton);

    for (int k = 0; k < 3; ++k)
        drumKitBox.addItem (DrumMachine::kitName (k), k + 1);
    drumKitBox.setSelectedId (1, juce::dontSendNotification);
    drumKitBox.setTooltip (utf8 ("切换真实采样鼓组音色（DRAV 温暖真鼓 / VUZudo 摇滚真鼓 / TR-909 电子鼓）"));
    // The id is mapped back to a zero-based kit and capped at 2, the last of the three kits added
    // above.
    drumKitBox.onChange = [this] {
        if (processor != nullptr)
            processor->drumMachine.setKit (juce::jmin (firstIdBelowTwoAsZero (drumKitBox.getSelectedId()), 2));
    };
    addAndMakeVisible (drumKitBox);

    for (int s = 0; s < DrumMachine::getNumStyles(); ++s)
    {
        const char* name = DrumMachine::getStyle (s).name;
        // Styles without a name get no entry, but the id still comes from s, so a skipped style
        // does not shift the ids of those after it.
        if (name != nullptr && *name != 0)
            drumStyleBox.addItem (utf8ToString (name), s + 1);
    }
    drumStyleBox.setSelectedId (1, juce::dontSendNotification);
    drumStyleBox.setTooltip (utf8 ("选择鼓机音乐风格（12 大风格）"));
    // A new style always starts at its first pattern. The combo is refilled without notifying, so
    // drumPatternBox.onChange does not fire, and the variation has to be set to 0 here by hand to
    // match what the box shows.
    drumStyleBox.onChange = [this] {
        const int style = firstIdBelowTwoAsZero (drumStyleBox.getSelectedId());
        fillPatternCombo (style, 0);
        if (processor != nullptr)
        {
            processor->drumMachine.setStyle (juce::jmin (style, 11));
            processor->drumMachine.setVariation (0);
        }
    };
    addAndMakeVisible (drumStyleBox);

    fillPatternCombo (0, 0);
    drumPatternBox.setTooltip (utf8 ("选择当前风格下的节奏鼓型（共 54 套鼓型）"));
    drumPatternBox.onChange = [this] {
        if (processor != nullptr)
            processor->drumMachine.setVariation (firstIdBelowTwoAsZero (drumPatternBox.getSelectedId()));
    };
    addAndMakeVisible (drumPatternBox);

    drumVolumeLabel.setText (utf8 ("音量"), juce::dontSendNotification);
    drumVolumeLabel.setFont (uiFont (10.5f));
    drumVolumeLabel.setColour (juce::Label::textColourId, textDim);
    drumVolumeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (drumVolumeLabel);

    drumVolumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    drumVolumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    drumVolumeSlider.setRange (0.0, 1.3, 0.01);
    drumVolumeSlider.setValue (0.78, juce::dontSendNotification);
    drumVolumeSlider.setColour (juce::Slider::thumbColourId, amber);
    drumVolumeSlider.setTooltip (utf8 ("鼓机电平（注入本地立体声输入）"));
    drumVolumeSlider.onValueChange = [this] {
        if (processor != nullptr)
            processor->drumMachine.setVolume ((float) drumVolumeSlider.getValue());
    };
    addAndMakeVisible (drumVolumeSlider);
}

BeatBar::~BeatBar() = default;

// A null function is ignored, so clock always stays callable. Tap tempo, the tempo flash and the
// pulsing sync dot take their time from now().
void BeatBar::setClock (std::function<double()> newClock)
{
    if (newClock != nullptr)
        clock = std::move (newClock);
}

// ---- Looper, drums, tap tempo ----

void BeatBar::attach (CorvaneJuceProcessor* p)
{
    // Passing null detaches: the handlers become inert and the controls keep showing their last
    // values.
    processor = p;
    if (processor == nullptr)
        return;

    auto& drums = processor->drumMachine;
    // Values are copied with dontSendNotification so that loading them does not run the handlers
    // and write them back. Since the click handler stays silent too, setDrumPlaying has to update
    // the button's text and colours separately.
    drumPlayButton.setToggleState (drums.isEnabled(), juce::dontSendNotification);
    setDrumPlaying (drums.isEnabled());
    drumKitBox.setSelectedId (drums.getKit() + 1, juce::dontSendNotification);
    drumStyleBox.setSelectedId (drums.getCurrentStyle() + 1, juce::dontSendNotification);
    fillPatternCombo (drums.getCurrentStyle(), drums.getVariation());
    drumVolumeSlider.setValue (drums.getVolume(), juce::dontSendNotification);

    for (int i = 0; i < 3; ++i)
    {
        loopVolumeSliders[(size_t) i].setValue (processor->looper.getTrackVolume (i), juce::dontSendNotification);
        // -1 equals no real track state, so the call below restyles each button even if the new
        // processor's state matches the one shown before.
        loopStateShown[(size_t) i] = -1;
    }
    updateLoopButtons();
}

// Polls the looper and touches a button only when its track state differs from the one last shown,
// which avoids needless restyling, as this runs on every interval update.
void BeatBar::updateLoopButtons()
{
    if (processor == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
    {
        const int state = (int) processor->looper.getTrackState (i);
        if (state == loopStateShown[(size_t) i])
            continue;
        loopStateShown[(size_t) i] = state;
        auto& button = loopButtons[(size_t) i];
        const auto& look = loopLooks[juce::jlimit (0, 3, state)];
        button.setButtonText (loopText (i, state));
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (look.button));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (look.text));
    }
}

// Changes only the look of the button. Neither the toggle state nor the drum machine is touched,
// so callers set those themselves.
void BeatBar::setDrumPlaying (bool playing)
{
    drumPlayButton.setButtonText (utf8 (playing ? "暂停鼓机" : "播放鼓机"));
    drumPlayButton.setColour (juce::TextButton::buttonColourId, juce::Colour (playing ? 0xfff59e0b : 0x2e10b981));
    drumPlayButton.setColour (juce::TextButton::textColourOffId, juce::Colour (playing ? 0xff0b0d12 : 0xff6ee7b7));
    drumPlayButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff59e0b));
    drumPlayButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff0b0d12));
}

// Rebuilds the pattern list for a style and selects a zero-based variation, all without
// notification. Unnamed patterns are left out, while the ids of the others keep their variation
// number plus one.
void BeatBar::fillPatternCombo (int style, int selected)
{
    drumPatternBox.clear (juce::dontSendNotification);
    const auto& row = DrumMachine::getStyle (juce::jlimit (0, 11, style));
    for (int v = 0; v < row.numVariations; ++v)
        if (row.patterns[v].name != nullptr && *row.patterns[v].name != 0)
            drumPatternBox.addItem (utf8ToString (row.patterns[v].name), v + 1);
    // Limits the selection to the row: with 4 variations, selected = 7 becomes min(7, 3) + 1 = id
    // 4. A negative value selects id 1.
    const int id = selected < 0 ? 1 : juce::jmin (selected, juce::jmax (row.numVariations - 1, 0)) + 1;
    drumPatternBox.setSelectedId (id, juce::dontSendNotification);
}

void BeatBar::tap()
{
    tapTempo.tap (now());
    repaint();
}

// ---- Interval display and votes ----

void BeatBar::setMode (bool isConnected, bool isListening, int count, bool heard, int players)
{
    // Must run before the fields below change. An open field belongs to the connection state it
    // was opened in: going online or offline closes it, because the same number would change from
    // a local setting to a room vote or the reverse. Listening closes it in either state.
    if (voteEditor != nullptr && (isConnected != voteOpenedConnected || isListening))
        closeVoteEditor();
    connected = isConnected;
    listening = isListening;
    intervalCount = count;
    remoteAudioHeard = heard;
    remotePlayerCount = players;
}

// Besides storing the position, this drives the time-based parts of the bar: loop button states,
// the idle reset of the tap tempo, and the repaint that moves the flash and the sync dot along.
// Values stored by setMode become visible with this repaint.
void BeatBar::setIntervalPosition (int newBpi, int newBeat, int position, int length)
{
    bpi = newBpi;
    beat = newBeat;
    intervalPosition = position;
    intervalLength = length;
    updateLoopButtons();
    tapTempo.resetIfIdle (now());
    repaint();
}

// Only notes the start time; paint fades the colour from it on the following repaints.
void BeatBar::markLocalTempoEdited() { tempoFlashTime = now(); }

void BeatBar::mouseDown (const juce::MouseEvent& event)
{
    if (processor == nullptr || listening)
        return;
    // The position is converted because the event may come from another component. The two hit
    // areas cover x 44 to 127, and y 76 to 100 for BPM or 107 to 131 for BPI, the same rows as the
    // labels in paint. They are fixed numbers, so moving the boxes means changing these as well.
    const auto p = event.getEventRelativeTo (this).getPosition();
    if (p.x > 43 && p.x < 128 && p.y > 75 && p.y <= 100)
        createVoteEditor (true);
    else if (p.x > 43 && p.x < 128 && p.y > 106 && p.y < 132)
        createVoteEditor (false);
}

// Opens a text field over the chosen tempo box, replacing any field already open, and records what
// is being edited and under which connection state. commitVote and setMode rely on both.
void BeatBar::createVoteEditor (bool isBpm)
{
    voteIsBpm = isBpm;
    voteOpenedConnected = connected;
    const int current = isBpm ? (int) std::lround (bpm) : bpi;

    voteEditor.reset();
    auto field = std::make_unique<juce::TextEditor>();
    field->setFont (uiFont (13.0f, true));
    field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d111a));
    field->setColour (juce::TextEditor::textColourId, juce::Colour (0xfff8fafc));
    field->setColour (juce::TextEditor::outlineColourId, amber);
    field->setColour (juce::TextEditor::focusedOutlineColourId, amber);
    field->setInputRestrictions (3, "0123456789");
    // Prefilled with the current value, BPM rounded to a whole number (119.6 gives 120), or left
    // empty when there is none yet. All of it is selected, so typing replaces it.
    field->setText (current >= 1 ? juce::String (current) : juce::String(), false);
    field->selectAll();
    field->setBounds (isBpm ? bpmBox() : bpiBox());
    // These callbacks run inside the field, so none may delete it directly: that would destroy the
    // function object being executed. They go through postVoteClose instead.
    field->onReturnKey = [this] { commitVote(); };
    field->onEscapeKey = [this] { postVoteClose(); };
    field->onFocusLost = [this] { postVoteClose(); };
    voteEditor = std::move (field);
    addAndMakeVisible (*voteEditor);
    // Comes after addAndMakeVisible, because a component that is not on screen cannot take the
    // keyboard focus.
    voteEditor->grabKeyboardFocus();
}

// May be posted twice for one field, for instance by Return and then by the loss of focus. The
// first message deletes the field, which nulls the second one's SafePointer, so that one does
// nothing.
void BeatBar::postVoteClose()
{
    // Runs after the field's own callback has returned. It closes only the field it was
    // posted for: the bar or that field may be gone by then, or another field opened.
    juce::MessageManager::callAsync ([bar = juce::Component::SafePointer<BeatBar> (this),
                                      field = juce::Component::SafePointer<juce::TextEditor> (voteEditor.get())]
                                     {
                                         if (bar != nullptr && field != nullptr && bar->voteEditor.get() == field.getComponent())
                                             bar->closeVoteEditor();
                                     });
}

void BeatBar::closeVoteEditor()
{
    if (voteEditor == nullptr)
        return;
    // Moving the field out first leaves voteEditor null while the field is destroyed, so a
    // callback fired on the way finds nothing left to close.
    auto field = std::move (voteEditor);
    field.reset();
    // Deleting the field can hand the focus to another component. If that one is this window or
    // lies inside it, it gives the focus up, so key presses do not stay with the bar's window.
    // Focus held in a different window is left alone.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (auto* window = getTopLevelComponent(); window == focused || window->isParentOf (focused))
            focused->giveAwayKeyboardFocus();
}

void BeatBar::commitVote()
{
    if (voteEditor == nullptr)
        return;
    // decide receives both the present connection state and the one at opening, so it can tell
    // when they differ. The cases below use processor without a check and therefore depend on
    // decide returning None when its third argument is false.
    const auto vote = BeatBarVote::decide (voteIsBpm, BeatBarVote::readValue (voteEditor->getText().toStdString()),
                                           processor != nullptr, connected, voteOpenedConnected, listening, bpm, bpi);
    switch (vote.action)
    {
        case BeatBarVote::Action::SendVote:
            processor->commandQueue.push (Command (Command::SendChat { "MSG", {}, vote.chatText }));
            break;
        case BeatBarVote::Action::SetLocalBpm:
            // Local values are written directly, without a command, and the flash marks the
            // accepted change. A room vote gets no flash, as it only sends a chat message.
            processor->localBpm = (float) vote.value;
            markLocalTempoEdited();
            break;
        case BeatBarVote::Action::SetLocalBpi:
            processor->localBpi = vote.value;
            markLocalTempoEdited();
            break;
        case BeatBarVote::Action::None:
            break;
    }
    // Every outcome ends here, so an entry that leads to no action closes the field too.
    postVoteClose();
}

// beat is zero-based, so beat 2 of 16 is shown as 3 / 16. Without an interval length the text is
// empty.
juce::String BeatBar::beatText() const
{
    if (bpi < 1)
        return {};
    return utf8 ("第 ") + juce::String (beat + 1) + " / " + juce::String (bpi) + utf8 (" 拍");
}

juce::String BeatBar::syncPillText() const
{
    if (isSynced())
        return utf8 (listening ? "旁观音频已同步" : "房间音频已同步");

    // Counts the beats up to the next interval start, never below 1. With bpi 16 and beat 12 that
    // is 4 beats; at 120 BPM the line below makes it 4 * 60 / 120 = 2 seconds, rounded up and at
    // least 1. At 1 BPM or less the seconds are left out.
    const int remaining = juce::jmax (bpi - beat, 1);
    auto count = utf8 ("剩余 ") + juce::String (remaining) + utf8 (" 拍");
    if (bpm > 1.0f)
    {
        const int seconds = juce::jmax ((int) std::ceil ((double) remaining * 60.0 / (double) bpm), 1);
        count += utf8 (" · 约 ") + juce::String (seconds) + utf8 (" 秒");
    }
    // The order decides the wording: a listener gets the listening text even with no players
    // present, and the remaining texts depend on whether there are remote players.
    if (listening)
        return utf8 ("等待旁观首小节同步（") + count + utf8 ("）");
    if (remotePlayerCount < 1)
        return utf8 ("首小节节拍对齐中（") + count + utf8 ("）");
    return utf8 ("等待下一小节第一拍同步出声（") + count + utf8 ("）");
}

// ---- Layout ----

void BeatBar::resized()
{
    const int w = getWidth(), h = getHeight();
    const int b = juce::jmax (0, w - 20);
    const int r1 = juce::jmax (0, juce::jmin (h, 34));
    const int ch = juce::jmax (0, r1 - 8);

    // r is the width still to be given out and x the next position. Controls are served from left
    // to right, so a narrow bar shrinks and then empties the rightmost ones. At w = 300, r starts
    // at 280: 66 go to the title, the first button gets 108, its slider the remaining 100, and
    // tracks two and three get zero width.
    int r = b;
    const int t = take (r, 66);
    int x = t + 10;
    for (size_t i = 0; i < 3; ++i)
    {
        const int bw = take (r, 108);
        loopButtons[i].setBounds (x, 4, bw, ch);
        const int g1 = take (r, 6);
        const int sw = take (r, 116);
        loopVolumeSliders[i].setBounds (x + bw + g1, 4, sw, ch);
        const int g2 = take (r, 16);
        x += bw + g1 + sw + g2;
    }

    const int y = r1 + 4;
    // Controls are 24 high when the space below the looper row is at least 32, otherwise that
    // space less 4 above and 4 below. A height of 60 leaves 26, so they become 18 high.
    const int dh = h - r1 >= 32 ? 24 : juce::jmax (0, h - r1 - 8);
    r = b;
    x = take (r, 56) + 10;
    // Takes the gap before the control from the same budget as the width, so the position and the
    // remaining width stay in step.
    auto place = [&] (juce::Component& c, int gap, int width) {
        x += take (r, gap);
        const int cw = take (r, width);
        c.setBounds (x, y, cw, dh);
        x += cw;
    };
    place (drumPlayButton, 0, 74);
    place (drumKitBox, 6, 130);
    place (drumStyleBox, 6, 116);
    place (drumPatternBox, 6, 164);
    place (drumVolumeLabel, 8, 30);
    place (drumVolumeSlider, 4, 94);

    tapButton.setBounds (138, 76, 88, 25);
}

// ---- Paint ----

void BeatBar::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff11151f));
    g.setColour (border);
    g.fillRect (0, 0, w, 1);

    // The rows fill their own backgrounds, so they have to come before the tempo boxes and the
    // interval column. Child controls are painted by JUCE after this method and end up on top.
    paintLooperRow (g, w);
    paintDrumRow (g, w);

    auto valueColour = textBright;
    // Zero means no flash is running. The colour starts at green and reaches textBright after 2500
    // ms; at 1250 ms it is halfway. Resetting to zero then ends the work until the next local
    // edit.
    if (tempoFlashTime > 0.0)
    {
        const double e = now() - tempoFlashTime;
        if (e < 2500.0)
            valueColour = green.interpolatedWith (textBright, (float) juce::jlimit (0.0, 1.0, e / 2500.0));
        else
            tempoFlashTime = 0.0;
    }

    g.setColour (textDim);
    g.setFont (uiFont (11.0f, true));
    g.drawText ("BPM", 8, 76, 32, 25, juce::Justification::centredRight, false);
    g.drawText ("BPI", 8, 107, 32, 25, juce::Justification::centredRight, false);

    // listening is tested first, so a connected listener sees the read-only hint and not the vote
    // hint, in line with mouseDown refusing to open a field.
    const auto hint = utf8 (listening ? "只读" : connected ? "投票" : "本地");
    paintTempoBox (g, bpmBox(), bpm > 0.0f ? juce::String ((int) std::lround (bpm)) : juce::String ("--"), hint, valueColour);
    paintTempoBox (g, bpiBox(), bpi >= 1 ? juce::String (bpi) : juce::String ("--"), hint, valueColour);

    paintTapDisplay (g);

    // The divider is h - 78 high, so it is drawn only when that is positive.
    if (h - 6 > 72)
    {
        g.setColour (border.withAlpha ((juce::uint8) 0x99));
        g.fillRect (236, 72, 1, h - 78);
    }

    paintIntervalColumn (g, w, h);
}

void BeatBar::paintLooperRow (juce::Graphics& g, int w)
{
    g.setColour (juce::Colour (0xff0b0f18));
    g.fillRect (0, 0, w, 34);
    g.setColour (border);
    g.fillRect (0, 33, w, 1);

    const bool active = processor != nullptr && processor->looper.isActive();
    g.setColour (active ? sky : textFaint);
    g.fillEllipse (12.0f, 13.5f, 7.0f, 7.0f);
    g.setColour (active ? sky : textBright);
    g.setFont (uiFont (12.0f, true));
    g.drawFittedText (utf8 ("循环器"), 24, 0, 50, 34, juce::Justification::centredLeft, 1);

    if (processor != nullptr)
    {
        for (int i = 0; i < 3; ++i)
        {
            juce::Rectangle<int> card;
            // The casts give the list one element type, as a button and a slider pointer would not
            // deduce to a common one. Controls squeezed to zero width are skipped, and a track
            // left with neither gets no card.
            for (juce::Component* c : { (juce::Component*) &loopButtons[(size_t) i], (juce::Component*) &loopVolumeSliders[(size_t) i] })
                if (! c->getBounds().isEmpty())
                    card = card.isEmpty() ? c->getBounds() : card.getUnion (c->getBounds());
            if (card.isEmpty())
                continue;
            const auto area = card.expanded (4, 2).toFloat();
            g.setColour (juce::Colour (0xff121826));
            g.fillRoundedRectangle (area, 6.0f);

            const auto state = processor->looper.getTrackState (i);
            juce::Colour edge = border;
            if (state == LooperTrackState::Armed)
                edge = amber.withAlpha (0.65f);
            else if (state == LooperTrackState::Recording)
                edge = red.withAlpha (0.75f);
            else if (state == LooperTrackState::Playing)
                edge = green.withAlpha (0.65f);
            g.setColour (edge);
            g.drawRoundedRectangle (area.reduced (0.5f), 6.0f, 1.0f);

            if (state == LooperTrackState::Recording || state == LooperTrackState::Playing)
            {
                // Clamped so the bar stays within the card. At full layout the card is 238 wide,
                // which leaves 230 after the side margins, so a progress of 0.5 draws 115 pixels.
                const float progress = juce::jlimit (0.0f, 1.0f, processor->looper.getTrackProgress (i));
                g.setColour (state == LooperTrackState::Recording ? red : green);
                g.fillRoundedRectangle (area.getX() + 4.0f, area.getBottom() - 2.5f, (area.getWidth() - 8.0f) * progress,
                                        2.0f, 1.0f);
            }
        }
    }

    // The message starts right of the last slider. At full layout that slider ends at 798, so x is
    // 812 and the text appears once the bar is wider than 902.
    const int x = loopVolumeSliders[2].getRight() + 14;
    if (w - x > 90)
    {
        // Without a processor 256 stands in; it lies outside the 1 to 127 range tested below, so
        // the ordinary usage hint is shown. The warning needs both a small block and at least one
        // counted drop.
        const int blockSize = processor != nullptr ? (int) processor->currentBlockSize : 256;
        bool lowBuffer = false;
        if (blockSize >= 1 && blockSize <= 127 && processor != nullptr && processor->client != nullptr)
            lowBuffer = processor->client->BlockDropCount() != 0; // an atomic of an engine that outlives the bar
        if (lowBuffer)
        {
            g.setColour (amber);
            g.setFont (uiFont (10.5f, true));
            g.drawFittedText (utf8 ("低缓冲提示：") + juce::String (blockSize) + utf8 (" 采样（如遇爆音建议 ≥128）"), x, 0,
                              w - x - 12, 34, juce::Justification::centredRight, 1);
        }
        else
        {
            g.setColour (textFaint);
            g.setFont (uiFont (10.5f));
            g.drawFittedText (utf8 ("点按等待下个循环自动录放 · 最多三轨叠加 · 再点清空"), x, 0, w - x - 12, 34,
                              juce::Justification::centredRight, 1);
        }
    }
}

void BeatBar::paintDrumRow (juce::Graphics& g, int w)
{
    g.setColour (juce::Colour (0xff0e131e));
    g.fillRect (0, 34, w, 32);
    g.setColour (border);
    g.fillRect (0, 65, w, 1);

    const bool on = processor != nullptr && processor->drumMachine.isEnabled();
    g.setColour (on ? amber : textFaint);
    g.fillEllipse (12.0f, 46.5f, 7.0f, 7.0f);
    g.setColour (on ? amber : textBright);
    g.setFont (uiFont (12.0f, true));
    g.drawText (utf8 ("鼓机"), 24, 34, 38, 32, juce::Justification::centredLeft, false);

    const int x = drumVolumeSlider.getRight() + 12;
    if (w - x > 100)
    {
        // With no tempo known yet the text shows 120. This affects the display only.
        const int t = bpm > 0.0f ? (int) std::lround (bpm) : 120;
        const auto text = connected ? utf8 ("同步房间 BPM (") + juce::String (t) + utf8 (") · 注入本地输入")
                                    : utf8 ("离线本地节拍 (") + juce::String (t) + utf8 (" BPM) · 可自由修改");
        g.setColour (on ? green : textFaint);
        g.setFont (uiFont (10.5f));
        g.drawText (text, x, 34, w - x - 12, 32, juce::Justification::centredRight, true);
    }
}

void BeatBar::paintTempoBox (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& value,
                             const juce::String& hint, juce::Colour valueColour)
{
    const auto area = r.toFloat();
    g.setColour (juce::Colour (0xff0d111a));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (connected ? border : amber.withAlpha (0.35f));
    // The half-pixel inset keeps the one-pixel outline inside the box instead of blurring it
    // across two pixel rows.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f,
                            4.0f, 1.0f);

    g.setColour (valueColour);
    g.setFont (uiFont (13.0f, true));
    g.drawText (value, r.getX() + 7, r.getY(), r.getWidth() - 14, r.getHeight(), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (connected ? 0xad94a3b8 : 0xadf59e0b));
    g.setFont (uiFont (9.5f));
    g.drawText (hint, r.getX() + 6, r.getY(), r.getWidth() - 12, r.getHeight(), juce::Justification::centredRight, false);
}

void BeatBar::paintTapDisplay (juce::Graphics& g)
{
    // A value below 1 means there is no tapped tempo, and the display is drawn in faint colours.
    const int tapBpm = tapTempo.getBpm();
    g.setColour (juce::Colour (0xff0d111a));
    g.fillRoundedRectangle (tapDisplay().toFloat(), 4.0f);
    g.setColour (tapBpm < 1 ? border : sky.withAlpha (0.55f));
    g.drawRoundedRectangle (138.5f, 107.5f, 87.0f, 24.0f, 4.0f, 1.0f);
    g.setColour (tapBpm < 1 ? textFaint : juce::Colour (0xff7dd3fc));
    g.setFont (uiFont (12.5f, true));
    g.drawText (juce::String (tapBpm) + " BPM", tapDisplay(), juce::Justification::centred, false);
}

void BeatBar::paintIntervalColumn (juce::Graphics& g, int w, int h)
{
    using juce::jmax;
    using juce::jmin;
    // n is the height from y 72 down to a 6 pixel margin, o the width from x 250 to the same
    // margin. For 900 by 150: n = 72, o = 644, ring = 64 and q = 70, which leaves 564 after the
    // gap, and the right part starts at x = 330.
    const int n = jmax (0, h - 78);
    int o = jmax (0, w - 256);
    const int ring = jmin (n, 64);
    const int q = jmin (o, ring + 6);
    o -= q;

    paintIntervalProgress (g, juce::Rectangle<int> (250 + (q - ring) / 2, 72 + (n - ring) / 2, ring, ring).toFloat());

    const int gap = jmin (o, 10);
    o -= gap;
    const int row = jmin (n, 20);
    int x = 250 + q + gap;
    int s = o;
    // Moves along the heading line; x + s stays constant at the right edge, so each text receives
    // only what the ones before it left over.
    auto advance = [&] (int width) {
        x += width;
        s -= width;
    };

    int cw = jmin (s, 82);
    g.setColour (textDim);
    g.setFont (uiFont (11.0f));
    g.drawText (utf8 ("小节循环进度"), x, 72, cw, row, juce::Justification::centredLeft, false);
    advance (cw);

    if (bpi >= 1)
    {
        cw = jmin (s, 88);
        g.setColour (connected ? green : amber);
        g.setFont (uiFont (11.5f, true));
        g.drawText (beatText(), x, 72, cw, row, juce::Justification::centredLeft, false);
        advance (cw);
    }

    // Connected without an interval length shows neither the pill nor the offline hint, and the
    // credit takes the rest of the line.
    if (connected && bpi > 0)
    {
        paintSyncPill (g, x, s, row);
    }
    else if (! connected)
    {
        cw = jmin (s, 260);
        g.setColour (textDim.withAlpha (0.8f));
        g.setFont (uiFont (10.5f));
        g.drawText (offlineHint(), x, 72, cw, row, juce::Justification::centredLeft, true);
        advance (cw);
    }

    if (s > 0)
    {
        g.setColour (textFaint);
        g.setFont (uiFont (10.0f));
        g.drawText (creditText(), x, 72, s, row, juce::Justification::centredRight, true);
    }

    // The gap above the cells is at most 3 and shrinks to 0 when the heading line uses up the
    // height. With n = 72 and row = 20 the cells start at y 95 and are 49 high.
    const int top = jmin (n - row, 3);
    paintBeatCells (g, juce::Rectangle<int> (250 + q + gap, 72 + row + top, o, jmax (0, n - row - top)).toFloat());
}

// Draws the sync state as a pill at x and moves x and s past it for the credit text. When there is
// too little room it returns without changing either.
void BeatBar::paintSyncPill (juce::Graphics& g, int& x, int& s, int row)
{
    const bool synced = isSynced();
    const auto text = syncPillText();
    const auto base = synced ? green : amber;
    const auto textColour = juce::Colour (synced ? 0xff6ee7b7 : 0xfffde68a);

    const auto font = uiFont (10.5f, true);
    // The 26 extra pixels hold the dot and the padding, and 120 stay reserved for what follows.
    // With s = 394 and a text 200 wide the pill takes 226 and leaves 168; with s = 180 the limit
    // is 60 and no pill is drawn.
    const int width = juce::jmin ((int) std::ceil (font.getStringWidthFloat (text)) + 26, s - 120);
    if (width <= 60)
        return;

    const float height = (float) (row - 2);
    const juce::Rectangle<float> pill ((float) x, 73.0f, (float) width, height);
    g.setColour (base.withAlpha (0.15f));
    g.fillRoundedRectangle (pill, 9.0f);
    g.setColour (base.withAlpha (0.45f));
    g.drawRoundedRectangle (pill.reduced (0.5f), 9.0f, 1.0f);

    float alpha = 1.0f;
    // Pulses between 0.45 and 1.0 with a period of about 1047 ms (2 pi / 0.006). It only advances
    // when something repaints the bar.
    if (! synced)
        alpha = (float) ((std::sin (now() * 0.006) * 0.5 + 0.5) * 0.55 + 0.45);
    g.setColour (base.withAlpha (alpha));
    g.fillEllipse ((float) x + 7.0f, 73.0f + height / 2.0f - 3.0f, 6.0f, 6.0f);

    g.setColour (textColour);
    g.setFont (font);
    g.drawText (text, x + 17, 73, width - 23, row - 2, juce::Justification::centredLeft, true);

    x += width;
    s -= width;
}

void BeatBar::paintIntervalProgress (juce::Graphics& g, juce::Rectangle<float> a)
{
    g.setColour (juce::Colour (0xff080b12));
    g.fillEllipse (a);
    g.setColour (border);
    g.drawEllipse (a.reduced (0.5f), 1.0f);

    if (bpi <= 0)
    {
        g.setColour (textDim.withAlpha ((juce::uint8) 0x73));
        g.setFont (uiFont (11.0f));
        g.drawText ("--", a, juce::Justification::centred, false);
        return;
    }

    const float outer = a.getWidth() / 2.0f - 1.0f;
    const float inner = 0.56f * outer;
    const float step = juce::MathConstants<float>::twoPi / (float) bpi;
    // Half the space between neighbouring segments, in radians. Above 32 beats the segments get
    // thin, so the gap shrinks with them: at 64 beats a step is about 0.098 and the gap takes
    // 0.015 of it.
    const float halfGap = bpi > 32 ? 0.0075f : 0.02f;
    const auto accent = connected ? green : sky;
    const auto segmentArea = a.reduced (2.0f);
    for (int i = 0; i < bpi; ++i)
    {
        const float from = (float) i * step + halfGap;
        const float to = (float) (i + 1) * step - halfGap;
        // Skips segments that the gap would swallow, and keeps inner / outer below from dividing
        // by zero when the ring has no size.
        if (! (from < to) || outer <= 0.0f)
            continue;
        juce::Colour colour;
        // Every fourth beat, counted from the first, is amber while current and a lighter grey
        // while still ahead. At beat 5, segments 0 to 4 are translucent, 5 has the accent colour,
        // 6 and 7 are dark and 8 is the lighter grey.
        if (i == beat)
            colour = i % 4 == 0 ? amber : accent;
        else if (i < beat)
            colour = juce::Colour (connected ? 0x6110b981 : 0x6138bdf8);
        else
            colour = juce::Colour (i % 4 == 0 ? 0xff2e3038 : 0xff161e2e);
        juce::Path segment;
        // JUCE measures these angles clockwise from the top, so beat 0 starts at twelve o'clock.
        segment.addPieSegment (segmentArea, from, to, inner / outer);
        g.setColour (colour);
        g.fillPath (segment);
    }

    // One pixel smaller than the hole in the ring, so the centre disc does not touch the segments.
    const float disc = juce::jmax (0.0f, inner - 1.0f);
    const auto centre = a.getCentre();
    const juce::Rectangle<float> discArea (centre.x - disc, centre.y - disc, disc * 2.0f, disc * 2.0f);
    g.setColour (juce::Colour (0xff080a0f));
    g.fillEllipse (discArea);
    g.setColour (border.withAlpha ((juce::uint8) 0xb2));
    g.drawEllipse (discArea, 1.0f);
    g.setColour (textBright);
    g.setFont (uiFont (13.0f, true));
    g.drawText (juce::String (beat + 1), a, juce::Justification::centred, false);
}

void BeatBar::paintBeatCells (juce::Graphics& g, juce::Rectangle<float> c)
{
    g.setColour (juce::Colour (0xff080b12));
    g.fillRoundedRectangle (c, 3.0f);
    g.setColour (border.withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (c, 3.0f, 1.0f);

    if (bpi <= 0)
        return;
    // The 6 pixels are the inner margin of 3 on each side. At a width of 564 and 16 beats the
    // pitch is 34.875 and a cell 32.875 wide. The minimum of 2 keeps cells visible at high counts,
    // where they may then close the gap or overlap.
    const float pitch = (c.getWidth() - 6.0f) / (float) bpi;
    const float cellWidth = juce::jmax (pitch - 2.0f, 2.0f);
    const float cellY = c.getY() + 3.0f;
    const float cellHeight = c.getHeight() - 6.0f;
    if (cellHeight <= 0.0f)
        return;
    const auto accent = connected ? green : sky;
    const auto numberFont = uiFont (11.0f, true);
    const auto labelFont = uiFont (9.5f);

    for (int i = 0; i < bpi; ++i)
    {
        const juce::Rectangle<float> cell (c.getX() + 3.0f + (float) i * pitch + 1.0f, cellY, cellWidth, cellHeight);
        const bool accentBeat = i % 4 == 0;
        if (i < beat)
            g.setColour (accent.withAlpha ((juce::uint8) 0x59));
        else if (i == beat)
            g.setColour (accentBeat ? amber : accent);
        else
            g.setColour (juce::Colour (0xff161e2e));
        g.fillRoundedRectangle (cell, 2.0f);

        if (i == beat)
        {
            g.setColour (juce::Colour (0xff101012));
            g.setFont (numberFont);
            g.drawText (juce::String (i + 1), cell, juce::Justification::centred, false);
        }
        if (accentBeat)
        {
            g.setColour ((i == beat ? amber : accent).withAlpha ((juce::uint8) 0xbf));
            g.fillRect (cell.withHeight (2.5f));
        }
        // Thins out the numbers as cells narrow: all up to 16 beats, every fourth up to 32 (1, 5,
        // 9 and so on for 24), every eighth beyond (1, 9, 17 for 64). The current beat is excluded
        // below because its larger number is already drawn.
        const bool labelled = bpi <= 16 || (bpi <= 32 && i % 4 == 0) || (bpi > 32 && i % 8 == 0);
        if (i != beat && labelled)
        {
            g.setColour (textDim.withAlpha ((juce::uint8) 0xa6));
            g.setFont (labelFont);
            g.drawText (juce::String (i + 1), cell, juce::Justification::centred, false);
        }
    }
}
