/*
 * Shows and runs one mixer strip, for the local player, a remote user, a remote sub-channel or the
 * master. configure() picks the kind and with it the visible controls, and user actions leave
 * through the on... callbacks. A right click on pan, mute or solo leads from mouseDown() over the
 * menu to startLearn(); the learn ends with a MIDI message, a time-out, or another learn taking
 * its place. A timer meanwhile lights controls whose learn was armed elsewhere. Work that may
 * finish after the strip is gone holds a SafePointer, and learnGeneration sorts out results of
 * earlier learns.
 */
#include "ChannelStrip.h"
#include "CountryFlag.h"
#include "CountryNames.h"
#include "MidiLearnManager.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "UiFont.h"

#include <cmath>

namespace
{
// A learn armed elsewhere can take this long to show up on the strip.
constexpr int mirrorIntervalMs = 250;

const juce::Colour channelFill { 0xff121723 };
const juce::Colour blockedFill { 0xff10141f };
const juce::Colour blockedOutline { 0xff1a2030 };
const juce::Colour soloTextOn { 0xff061510 };

// The Chinese texts are UTF-8 literals, which the plain const char* constructor of juce::String
// does not decode.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Reads the toggle state, so the state has to be set before this call.
void setToggleText (juce::TextButton& button, StripKind kind)
{
    const bool on = button.getToggleState();
    if (kind == StripKind::Local)
        button.setButtonText (utf8 (on ? "广播中" : "已静音"));
    else
        button.setButtonText (utf8 (on ? "接收中" : "已屏蔽"));
}
} // namespace

// ---- Controls that only the left button works ----

void ChannelStrip::LeftClickButton::mouseDown (const juce::MouseEvent& e)
{
    // The base class sees neither press, drag nor release of a popup click, so the button does not
    // toggle. The learn menu still opens, because mouse listeners are called apart from this
    // override.
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseDown (e);
}

void ChannelStrip::LeftClickButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseDrag (e);
}

void ChannelStrip::LeftClickButton::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseUp (e);
}

void ChannelStrip::LeftClickSlider::mouseDown (const juce::MouseEvent& e)
{
    // Otherwise a right press would start a drag and move the value under the learn menu.
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDown (e);
}

void ChannelStrip::LeftClickSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDrag (e);
}

void ChannelStrip::LeftClickSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseUp (e);
}

void ChannelStrip::LeftClickSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A double click resets the slider to its return value; one with the right button must not.
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDoubleClick (e);
}

// ---- The strip ----

ChannelStrip::ChannelStrip()
{
    nameLabel.setFont (uiFont (12.0f, true));
    nameLabel.setColour (juce::Label::textColourId, Palette::textBright);
    nameLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (nameLabel);

    subLabel.setFont (uiFont (9.5f));
    subLabel.setColour (juce::Label::textColourId, Palette::sky);
    subLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (subLabel);

    expandButton.setButtonText ("+");
    expandButton.setTooltip (utf8 ("展开/折叠子通道"));
    expandButton.onClick = [this]
    {
        // Flipped before the callback, so that a listener finds the new state.
        expanded = ! expanded;
        expandButton.setButtonText (expanded ? "-" : "+");
        if (onExpandToggled)
            onExpandToggled();
    };
    addAndMakeVisible (expandButton);

    // The button flips its state before onClick runs, so toggleClicked() reads the new one.
    toggleButton.setClickingTogglesState (true);
    // The cast selects the overload that counts alpha from 0 to 255: 0x29 is 41, about 16 percent.
    // A plain int would fit the float version equally well and not compile.
    toggleButton.setColour (juce::TextButton::buttonColourId, Palette::red.withAlpha ((juce::uint8) 0x29));
    toggleButton.setColour (juce::TextButton::buttonOnColourId, Palette::green.withAlpha ((juce::uint8) 0x33));
    toggleButton.setColour (juce::TextButton::textColourOffId, Palette::redLight);
    toggleButton.setColour (juce::TextButton::textColourOnId, Palette::greenLight);
    toggleButton.onClick = [this] { toggleClicked(); };
    addAndMakeVisible (toggleButton);

    addAndMakeVisible (meter);

    // Set before onValueChange is assigned, so the starting gain is not reported as a change by
    // the user.
    fader.setValue (1.0f);
    fader.onValueChange = [this] (float gain)
    {
        if (onVolumeChanged)
            onVolumeChanged (gain);
    };
    addAndMakeVisible (fader);

    panSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    panSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    panSlider.setRange (-1.0, 1.0, 0.01);
    // Without a notification, here and in setPanValue(), so onPanChanged hears the user's moves
    // and not values written by the program.
    panSlider.setValue (0.0, juce::dontSendNotification);
    panSlider.setDoubleClickReturnValue (true, 0.0);
    panSlider.setTooltip (utf8 ("声像（双击归中）"));
    panSlider.setColour (juce::Slider::thumbColourId, Palette::text);
    panSlider.onValueChange = [this]
    {
        if (onPanChanged)
            onPanChanged ((float) panSlider.getValue());
    };
    addAndMakeVisible (panSlider);

    muteButton.setButtonText ("M");
    muteButton.setTooltip (utf8 ("静音 (Mute)"));
    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonColourId, Palette::raised);
    muteButton.setColour (juce::TextButton::buttonOnColourId, Palette::red);
    muteButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    muteButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    muteButton.onClick = [this]
    {
        if (onMuteChanged)
            onMuteChanged (muteButton.getToggleState());
    };
    addAndMakeVisible (muteButton);

    soloButton.setButtonText ("S");
    soloButton.setTooltip (utf8 ("独奏 (Solo)"));
    soloButton.setClickingTogglesState (true);
    soloButton.setColour (juce::TextButton::buttonColourId, Palette::raised);
    soloButton.setColour (juce::TextButton::buttonOnColourId, Palette::green);
    soloButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    soloButton.setColour (juce::TextButton::textColourOnId, soloTextOn);
    soloButton.onClick = [this]
    {
        if (onSoloChanged)
            onSoloChanged (soloButton.getToggleState());
    };
    addAndMakeVisible (soloButton);

    // Their right clicks open the learn menu here.
    panSlider.addMouseListener (this, false);
    // With false, events from child components are left out, so the event component is the control
    // itself, which getParameterId() compares by address.
    muteButton.addMouseListener (this, false);
    soloButton.addMouseListener (this, false);
}

// The learn is cancelled just when the manager still waits for this strip's own parameter; one
// armed since for another parameter goes on. With a learn under way the manager is used here, so
// it has to outlive the strip.
ChannelStrip::~ChannelStrip()
{
    stopTimer();
    panSlider.removeMouseListener (this);
    muteButton.removeMouseListener (this);
    soloButton.removeMouseListener (this);

    // Nobody would take the learned message any more, nor time the learn out.
    if (learnTarget != nullptr && learnManager != nullptr && learnManager->getTargetParamId() == learnParameterId)
        learnManager->cancelLearn();
}

// Can be called again to turn the strip into another kind. It folds the strip and switches the
// toggle on without telling the callbacks; country, pan, mute and solo keep their values.
void ChannelStrip::configure (StripKind newKind, const juce::String& name, const juce::String& subtitle,
                              int newSubChannelCount)
{
    kind = newKind;
    subChannelCount = newSubChannelCount;
    expanded = false;
    setName (name);
    subLabel.setText (subtitle, juce::dontSendNotification);
    subLabel.setVisible (subtitle.isNotEmpty() && (kind == StripKind::RemoteUser || kind == StripKind::RemoteChannel));

    const bool master = kind == StripKind::Master;
    toggleButton.setVisible (! master);
    // Comes before setToggleText(), which derives the text from this state.
    toggleButton.setToggleState (true, juce::dontSendNotification);
    setToggleText (toggleButton, kind);
    switch (kind)
    {
        case StripKind::Local: toggleButton.setTooltip (utf8 ("开启/关闭向房间发送你的演奏声音")); break;
        case StripKind::RemoteUser: toggleButton.setTooltip (utf8 ("开启/关闭接收此乐手的音频")); break;
        case StripKind::RemoteChannel: toggleButton.setTooltip (utf8 ("开启/关闭接收此子通道的音频")); break;
        case StripKind::Master: break;
    }

    expandButton.setButtonText ("+");
    // A user with a single sub-channel has nothing to unfold.
    expandButton.setVisible (kind == StripKind::RemoteUser && subChannelCount > 1);

    panSlider.setVisible (! master);
    muteButton.setVisible (! master);
    soloButton.setVisible (! master);

    // Which rows take up space depends on the visibility set above, and a change of visibility
    // alone does not lay the strip out again.
    resized();
    repaint();
}

// The fader gets the volume id and handles its own learn; pan, mute and solo are handled by the
// strip. Without a learn manager there is nothing to mirror, so the timer is not started.
void ChannelStrip::setMidiLearn (MidiMapper* newMapper, MidiLearnManager* newLearnManager, const juce::String& newVolumeId,
                                 const juce::String& newPanId, const juce::String& newMuteId, const juce::String& newSoloId)
{
    mapper = newMapper;
    learnManager = newLearnManager;
    volumeId = newVolumeId;
    panId = newPanId;
    muteId = newMuteId;
    soloId = newSoloId;
    fader.setMidiLearn (mapper, learnManager, volumeId);
    if (learnManager != nullptr)
        startTimer (mirrorIntervalMs);
}

void ChannelStrip::setName (const juce::String& text)
{
    // An unchanged text leaves the label alone; the component name is set in either case.
    if (nameLabel.getText() != text)
        nameLabel.setText (text, juce::dontSendNotification);
    // The class name is needed: an unqualified call would come straight back here.
    juce::Component::setName (text);
}

void ChannelStrip::setCountry (const juce::String& code, const juce::String& name)
{
    if (code == countryCode && name == countryName)
        return;
    countryCode = code;
    countryName = name;
    repaint();
}

void ChannelStrip::setTransmitting (bool on)
{
    // No notification, so a state set by the program does not come back through onTransmitToggled.
    toggleButton.setToggleState (on, juce::dontSendNotification);
    toggleButton.setButtonText (utf8 (on ? "广播中" : "已静音"));
    // The whole strip is repainted, because fill, accent and outline all depend on isBlocked(),
    // which reads the toggle.
    repaint();
}

void ChannelStrip::setReceiving (bool on)
{
    toggleButton.setToggleState (on, juce::dontSendNotification);
    toggleButton.setButtonText (utf8 (on ? "接收中" : "已屏蔽"));
    repaint();
}

void ChannelStrip::setMeterLevels (float left, float right) { meter.setLevels (left, right); }

void ChannelStrip::tickMeter() { meter.tick(); }

void ChannelStrip::setFaderGain (float gain) { fader.setValue (gain); }

void ChannelStrip::setPanValue (float pan) { panSlider.setValue (pan, juce::dontSendNotification); }

void ChannelStrip::setMuteState (bool on) { muteButton.setToggleState (on, juce::dontSendNotification); }

void ChannelStrip::setSoloState (bool on) { soloButton.setToggleState (on, juce::dontSendNotification); }

bool ChannelStrip::isBlocked() const
{
    // The master's toggle is hidden, so its state does not count.
    return kind != StripKind::Master && ! toggleButton.getToggleState();
}

// An empty id means no learn menu. That is the answer for a click on the strip's own background,
// whose event component is the strip.
juce::String ChannelStrip::getParameterId (const juce::Component& control) const
{
    if (&control == &panSlider)
        return panId;
    if (&control == &muteButton)
        return muteId;
    if (&control == &soloButton)
        return soloId;
    return {};
}

void ChannelStrip::toggleClicked()
{
    repaint();
    setToggleText (toggleButton, kind);
    const bool on = toggleButton.getToggleState();
    if (kind == StripKind::Local)
    {
        if (onTransmitToggled)
            onTransmitToggled (on);
    }
    else if (onReceiveToggled)
    {
        onReceiveToggled (on);
    }
}

// ---- Layout and painting ----

void ChannelStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    // A margin of 6 on each side. At a height of 300, ih is 288: the top block covers 6 to 102,
    // the bottom block 250 to 294, and the middle 106 to 246, with 4 free on either side of it.
    const int iw = juce::jmax (w - 12, 0), ih = juce::jmax (h - 12, 0);
    const int topBlock = juce::jmin (ih, 96);
    // The top block is served first. At a height of 100, ih is 88, the top block takes all of it
    // and the bottom block gets 0.
    const int bottomBlock = juce::jmin (ih - topBlock, 44);
    const int topEnd = 6 + topBlock;

    // Rows of the top block, each cut off where the block ends.
    int y = 6;
    // The result depends on the current y, so each row is asked for twice with the same y: once
    // for the bounds, then to move on.
    auto row = [&] (int height)
    {
        const int room = juce::jmax (topEnd - y, 0);
        return juce::jmin (height, room);
    };

    nameLabel.setBounds (6, y, iw, row (20));
    y += row (20);
    // paint() draws this row at fixed positions from y = 26, which is 6 plus the 20 of the name. A
    // change to either row has to be made there too.
    y += row (18); // flag and country, painted

    // Hidden rows take no space, so the rows below move up.
    if (subLabel.isVisible())
    {
        subLabel.setBounds (6, y, iw, row (13));
        y += row (13);
    }
    if (expandButton.isVisible())
    {
        expandButton.setBounds (28, y, juce::jmax (w - 56, 0), row (16));
        y += row (16);
        y += row (2);
    }
    if (toggleButton.isVisible())
        toggleButton.setBounds (8, y, juce::jmax (w - 16, 0), row (20));

    // Bottom block, anchored at the inner bottom.
    const int bottomTop = 6 + ih - bottomBlock;
    const int bw = juce::jmax (w - 16, 0);
    // Pan 16, gap 4 and buttons 22 use 42 of the 44. When the block is shorter, the pan slider
    // keeps its height longest and the buttons shrink first.
    const int panHeight = juce::jmin (bottomBlock, 16);
    panSlider.setBounds (8, bottomTop, bw, panHeight);
    const int gap = juce::jmin (bottomBlock - panHeight, 4);
    const int buttonsTop = bottomTop + panHeight + gap;
    const int buttonsHeight = juce::jmin (bottomBlock - panHeight - gap, 22);
    // Two halves with 4 between them. At a width of 104, bw is 88, mute gets 42, and solo starts
    // at 54 with 42 as well.
    const int muteWidth = juce::jmax (juce::jmin ((bw - 4) / 2, bw), 0);
    muteButton.setBounds (8, buttonsTop, muteWidth, buttonsHeight);
    soloButton.setBounds (8 + muteWidth + 4, buttonsTop, juce::jmax (bw - muteWidth - 4, 0), buttonsHeight);

    // Meter and fader between the blocks.
    const int middleTop = 6 + topBlock + 4;
    const int middleHeight = juce::jmax (ih - topBlock - bottomBlock - 8, 0);
    // Centres meter and fader, 92 wide together with their gap. At a width of 104, xo is 2: the
    // meter covers 6 to 28, the fader 34 to 98, and 6 stay free on both sides.
    const int xo = juce::jmax ((juce::jmax (w - 8, 0) - 92) / 2, 0);
    meter.setBounds (xo + 4, middleTop, 22, middleHeight);
    fader.setBounds (xo + 32, middleTop, 64, middleHeight);
}

void ChannelStrip::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The half-pixel offset puts the one-pixel outline on whole pixels, so it is not blurred over
    // two.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));
    const bool blocked = isBlocked();

    // The order decides: a sub-channel keeps its fill when blocked and shows the block through the
    // accent and the outline alone.
    juce::Colour fill = Palette::surface;
    if (kind == StripKind::Master)
        fill = Palette::panel;
    else if (kind == StripKind::RemoteChannel)
        fill = channelFill;
    else if (blocked)
        fill = blockedFill;
    g.setColour (fill);
    g.fillRoundedRectangle (r, 10.0f);

    juce::Colour accent = Palette::sky;
    if (kind == StripKind::Local)
        accent = Palette::amber;
    else if (kind == StripKind::Master)
        accent = Palette::green;
    if (blocked)
        accent = accent.withAlpha ((juce::uint8) 0x40);
    g.setColour (accent);
    g.fillRoundedRectangle ({ 14.5f, 1.5f, (float) juce::jmax (w - 1 - 28, 0), 2.5f }, 1.25f);

    if (countryCode.isNotEmpty() && kind != StripKind::Master)
    {
        // A name passed to setCountry() wins; the lookup by code is the fallback.
        const auto text = countryName.isNotEmpty() ? countryName : trosil::countryNameFor (countryCode);
        const auto font = uiFont (10.0f);
        // Flag, gap and text are centred as one group of tw + 20. With a width of 104 and a text
        // of 36, tw is 40 and x0 is 22, so the flag covers 22 to 38 and the text starts at 42. A
        // long name is limited to the strip's width and ends in an ellipsis.
        const float tw = juce::jmax (0.0f, juce::jmin (std::ceil (font.getStringWidthFloat (text) + 4.0f), (float) (w - 1 - 30)));
        const float x0 = (float) (w - 1) / 2.0f + 0.5f - (tw + 20.0f) / 2.0f;
        drawCountryFlag (g, { x0, 28.5f, 16.0f, 11.0f }, countryCode);
        g.setColour (Palette::textDim);
        g.setFont (font);
        g.drawText (text, juce::Rectangle<int> (juce::roundToInt (x0 + 20.0f), 26, (int) tw + 2, 16),
                    juce::Justification::centredLeft, true);
    }

    // Drawn last, so that it lies over the fill and the accent.
    g.setColour (blocked ? blockedOutline : Palette::border);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
}

// ---- Mouse ----

void ChannelStrip::mouseDown (const juce::MouseEvent& e)
{
    // Gets clicks on the strip itself as well as those the three controls pass on as a mouse
    // listener. Without both mapper and learn manager there is no menu.
    if (! e.mods.isPopupMenu() || mapper == nullptr || learnManager == nullptr || e.eventComponent == nullptr)
        return;
    const auto id = getParameterId (*e.eventComponent);
    if (id.isNotEmpty())
        showMidiLearnMenu (id, *e.eventComponent, e.getScreenPosition());
}

void ChannelStrip::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel scrolls the strip row.
    juce::Component::mouseWheelMove (e, wheel);
}

// ---- MIDI learn ----

juce::PopupMenu ChannelStrip::createLearnMenu (const juce::String& parameterId) const
{
    juce::PopupMenu menu;
    // The ids 1 and 2 are the ones learnMenuResultHandler() tests for. A menu closed without a
    // choice gives 0, which does nothing there.
    menu.addItem (1, utf8 ("MIDI 学习"));
    if (mapper != nullptr && mapper->hasMapping (parameterId))
        menu.addItem (2, utf8 ("清除 MIDI 映射"));
    return menu;
}

void ChannelStrip::showMidiLearnMenu (const juce::String& parameterId, juce::Component& control, juce::Point<int> screenPoint)
{
    // Shown at a screen point, the menu outlives a strip that a roster refresh deletes.
    auto menu = createLearnMenu (parameterId);
    // Opened at a screen point, the menu has no parent to take its look from.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (juce::Rectangle<int> (1, 1).withPosition (screenPoint)),
                        learnMenuResultHandler (parameterId, control));
}

std::function<void (int)> ChannelStrip::learnMenuResultHandler (const juce::String& parameterId, juce::Component& control)
{
    // The control is held as a bare pointer, which is valid because it is a member of the strip
    // and the check of "safe" comes first. Pass no control here that can go away before the strip
    // does.
    return [safe = juce::Component::SafePointer<ChannelStrip> (this), parameterId, target = &control] (int result)
    {
        if (safe == nullptr || safe->mapper == nullptr || safe->learnManager == nullptr)
            return;
        if (result == 1)
            safe->startLearn (parameterId, *target);
        else if (result == 2)
            safe->mapper->removeMapping (parameterId);
    };
}

void ChannelStrip::startLearn (const juce::String& parameterId, juce::Component& control)
{
    // A learn started before on another control, or lit for a learn armed elsewhere, is over.
    if (learnTarget != nullptr && learnTarget != &control)
        showLearnColour (*learnTarget, false);
    if (learnShown != nullptr && learnShown != &control)
        showLearnColour (*learnShown, false);
    // If the lit control is the one now being learned, its light passes to learnTarget; left set,
    // the mirroring in timerCallback() would later treat it as its own.
    learnShown = nullptr;

    learnTarget = &control;
    learnParameterId = parameterId;
    // Gives this learn its own number. Learn pan as 1, then mute as 2: when the time-out of 1
    // fires, it finds 2 and leaves the mute learn alone. The same holds for a second learn on one
    // control.
    const int generation = ++learnGeneration;
    showLearnColour (control, true);

    const juce::Component::SafePointer<ChannelStrip> safe (this);
    learnManager->startLearn (parameterId, [safe, generation, addMapping = mapper->makeLearnCallback (parameterId)] (
                                               int number, int channel, MidiMsgType type)
    {
        // A message that arrives after the strip is gone adds no mapping.
        if (safe == nullptr)
            return;
        addMapping (number, channel, type);
        safe->learned (generation);
    });

    // This delayed call cannot be withdrawn, so it also fires after a learn that ended in time;
    // learnTimedOut() has to recognise that.
    juce::Timer::callAfterDelay (learnTimeoutMs, [safe, generation, parameterId]
    {
        if (safe != nullptr)
            safe->learnTimedOut (generation, parameterId);
    });
}

void ChannelStrip::learned (int generation)
{
    // learnTarget is null once the learn has timed out or has been replaced, and then there is no
    // light left to clear.
    if (generation != learnGeneration || learnTarget == nullptr)
        return;
    showLearnColour (*learnTarget, false);
    learnTarget = nullptr;
    learnParameterId = {};
}

void ChannelStrip::learnTimedOut (int generation, const juce::String& parameterId)
{
    if (generation != learnGeneration || learnTarget == nullptr)
        return;
    // The manager may already be waiting for another parameter, and that learn must go on.
    if (learnManager != nullptr && learnManager->getTargetParamId() == parameterId)
        learnManager->cancelLearn();
    showLearnColour (*learnTarget, false);
    learnTarget = nullptr;
    learnParameterId = {};
}

// The resting colours repeat those set in the constructor; when one changes there, it has to
// change here, or a control keeps the wrong colour after its first learn.
void ChannelStrip::showLearnColour (juce::Component& control, bool learning)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&control))
        button->setColour (juce::TextButton::buttonColourId, learning ? Palette::green : Palette::raised);
    else if (auto* slider = dynamic_cast<juce::Slider*> (&control))
        slider->setColour (juce::Slider::thumbColourId, learning ? Palette::green : Palette::text);
}

juce::Component* ChannelStrip::controlForLearnId (const juce::String& parameterId)
{
    // Ids that were not set are empty too, so without this check an empty id would match the pan
    // slider.
    if (parameterId.isEmpty())
        return nullptr;
    if (parameterId == panId)
        return &panSlider;
    if (parameterId == muteId)
        return &muteButton;
    if (parameterId == soloId)
        return &soloButton;
    return nullptr;
}

void ChannelStrip::timerCallback()
{
    if (learnManager == nullptr)
        return;

    // The strip's own learn goes before mirroring: as long as it stands, learned() or
    // learnTimedOut() clears the light.
    if (learnTarget != nullptr)
    {
        // A learn armed meanwhile for another parameter has replaced this strip's own.
        if (! (learnManager->isLearning() && learnManager->getTargetParamId() != learnParameterId))
            return;
        showLearnColour (*learnTarget, false);
        // With the target cleared, the pending time-out of the replaced learn does nothing.
        learnTarget = nullptr;
        learnParameterId = {};
    }

    // Mirrors a learn started elsewhere (the MIDI dialog, a fader, OSC).
    auto* armed = learnManager->isLearning() ? controlForLearnId (learnManager->getTargetParamId()) : nullptr;
    if (armed != nullptr)
    {
        // Colours are touched just when the control changes, not on each tick.
        if (learnShown != armed)
        {
            if (learnShown != nullptr)
                showLearnColour (*learnShown, false);
            learnShown = armed;
            showLearnColour (*armed, true);
        }
    }
    else if (learnShown != nullptr)
    {
        showLearnColour (*learnShown, false);
        learnShown = nullptr;
    }
}
