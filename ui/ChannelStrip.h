#pragma once

#include "MidiMsgType.h"
#include "StripKind.h"
#include "VbFader.h"
#include "VuMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MidiLearnManager;
class MidiMapper;

// One vertical mixer strip: name, optional subtitle, the player's flag and country, an expand
// button, a transmit or receive toggle, a two-bar meter, the volume fader, a pan slider and
// mute and solo buttons. One class serves the four kinds; the mixer area creates and
// configures the strips and connects their callbacks to parameters and commands. A right click
// on pan, mute or solo offers MIDI learn for the control's parameter id. Message thread only.
class ChannelStrip : public juce::Component,
                     private juce::Timer
{
public:
    ChannelStrip();
    ~ChannelStrip() override;

    // Each called only when set.
    std::function<void (bool)> onReceiveToggled;
    std::function<void (bool)> onTransmitToggled;
    std::function<void()> onExpandToggled;
    std::function<void (float)> onVolumeChanged;
    std::function<void (float)> onPanChanged;
    std::function<void (bool)> onMuteChanged;
    std::function<void (bool)> onSoloChanged;

    // Collapses the strip, sets the texts and shows the controls of the kind; the toggle is
    // switched on without notification.
    void configure (StripKind kind, const juce::String& name, const juce::String& subtitle, int subChannelCount);

    // The learn context: null pointers or empty ids leave those controls without a learn menu.
    void setMidiLearn (MidiMapper* mapper, MidiLearnManager* learnManager, const juce::String& volumeId,
                       const juce::String& panId, const juce::String& muteId, const juce::String& soloId);

    // The name label (and the component's name).
    void setName (const juce::String& text) override;
    void setCountry (const juce::String& code, const juce::String& name);

    // Without notification.
    void setTransmitting (bool on);
    void setReceiving (bool on);

    void setMeterLevels (float left, float right);
    void tickMeter();

    // setFaderGain runs the fader's value callback; the other three send nothing.
    void setFaderGain (float gain);
    void setPanValue (float pan);
    void setMuteState (bool on);
    void setSoloState (bool on);

    StripKind getKind() const noexcept { return kind; }
    juce::String getNameText() const { return nameLabel.getText(); }
    juce::String getSubtitle() const { return subLabel.getText(); }
    bool isExpanded() const noexcept { return expanded; }
    int getSubChannelCount() const noexcept { return subChannelCount; }
    bool isBlocked() const;
    juce::String getCountryCode() const { return countryCode; }
    juce::String getCountryName() const { return countryName; }
    juce::String getParameterId (const juce::Component& control) const;

    VbFader& getFader() noexcept { return fader; }
    VuMeter& getMeter() noexcept { return meter; }
    juce::Slider& getPanSlider() noexcept { return panSlider; }
    juce::TextButton& getMuteButton() noexcept { return muteButton; }
    juce::TextButton& getSoloButton() noexcept { return soloButton; }
    juce::TextButton& getToggleButton() noexcept { return toggleButton; }
    juce::TextButton& getExpandButton() noexcept { return expandButton; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::Label& getSubLabel() noexcept { return subLabel; }

    // ---- MIDI learn ----
    // The menu for parameterId: "MIDI 学习" (1) and, when it is mapped, "清除 MIDI 映射" (2).
    juce::PopupMenu createLearnMenu (const juce::String& parameterId) const;
    // Shows that menu at a screen point; its result goes to learnMenuResultHandler.
    void showMidiLearnMenu (const juce::String& parameterId, juce::Component& control, juce::Point<int> screenPoint);
    // What the menu's result does for one of this strip's controls. The function holds only a
    // weak reference: once the strip is gone it does nothing.
    std::function<void (int)> learnMenuResultHandler (const juce::String& parameterId, juce::Component& control);

    // The control this strip's own learn is waiting for, and the one lit because a learn for
    // one of its ids was armed elsewhere; null when none.
    juce::Component* getLearnTarget() const noexcept { return learnTarget; }
    juce::Component* getLearnShown() const noexcept { return learnShown; }
    // How long an own learn waits for a MIDI message (10 s).
    void setLearnTimeout (int milliseconds) { learnTimeoutMs = milliseconds; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    // Mute and solo: buttons that the left button alone presses, so that the right click that
    // opens the learn menu toggles nothing.
    class LeftClickButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
    };

    // The pan slider, which a right click does not move either.
    class LeftClickSlider : public juce::Slider
    {
    public:
        using juce::Slider::Slider;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
    };

    void timerCallback() override;
    void toggleClicked();
    void startLearn (const juce::String& parameterId, juce::Component& control);
    void learned (int generation);
    void learnTimedOut (int generation, const juce::String& parameterId);
    static void showLearnColour (juce::Component& control, bool learning);
    juce::Component* controlForLearnId (const juce::String& parameterId);

    MidiMapper* mapper = nullptr;
    MidiLearnManager* learnManager = nullptr;
    juce::String volumeId, panId, muteId, soloId;

    StripKind kind = StripKind::RemoteUser;

    juce::Label nameLabel, subLabel;
    juce::TextButton expandButton, toggleButton;
    VuMeter meter;
    VbFader fader;
    LeftClickSlider panSlider;
    LeftClickButton muteButton, soloButton;

    bool expanded = false;
    int subChannelCount = 1;
    juce::String countryCode, countryName;

    juce::Component* learnTarget = nullptr;
    juce::Component* learnShown = nullptr;
    juce::String learnParameterId; // what learnTarget's learn is for
    // Each own learn has its own number, so the timeout or late message of an earlier learn
    // leaves a later one alone.
    int learnGeneration = 0;
    int learnTimeoutMs = 10000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
