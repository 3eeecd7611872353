/*
 * Draws and drives a vertical gain fader from 0 to 2 that can be tied to a host parameter and to
 * MIDI learn. Dragging runs through yToGain() into setValue(), which passes the gain to the
 * attachment, stores it and calls onValueChange; changes from the parameter come back through the
 * attachment's callback and only update and repaint. A learn starts from the context menu and ends
 * with a message, a timeout or another parameter's learn. Generation counters make delayed
 * callbacks of earlier learns harmless, and the timer polls the learn manager to drive the pulsing
 * frame.
 */
#include "VbFader.h"
#include "MidiLearnManager.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "UiFont.h"

#include <cmath>

namespace
{
constexpr float minGain = 0.0f, maxGain = 2.0f;
constexpr float snapToZeroBelow = 0.001f;
constexpr int idleIntervalMs = 250, pendingIntervalMs = 33;

// The law's travel, h - 24; shorter faders keep a travel of one pixel so the law stays finite.
float travel (int height)
{
    return juce::jmax ((float) height - 24.0f, 1.0f);
}

struct ScaleMark
{
    float gain;
    const char* label;
};
// Marks are placed by gain through gainToY(), so they follow the fader's curve: 0.5012 is
// 10^(-6/20) and 0.1259 is 10^(-18/20).
const ScaleMark scaleMarks[] = { { 2.0f, "+6" }, { 1.0f, "0" }, { 0.5012f, "-6" }, { 0.1259f, "-18" }, { 0.0f, "-∞" } };
} // namespace

juce::String formatGainDb (float g)
{
    // The negated test also catches NaN, for which g < 0.001f would be false.
    if (! (g >= 0.001f))
        return "-inf";
    // A gain of 1 reads "+0.0" and 0.5 reads "-6.0"; anything from 2 upwards stays at "+6.0".
    const float d = juce::jmin (20.0f * std::log10 (g), 6.0f);
    return (d >= 0.0f ? "+" : "") + juce::String (d, 1);
}

VbFader::VbFader() = default;

VbFader::~VbFader()
{
    // A roster rebuild can destroy a fader mid-drag: the host must still see the gesture end.
    if (gestureOpen && attachment != nullptr)
        attachment->endGesture();
    // Has to follow endGesture(), which needs the attachment. Its callback writes to this object,
    // so it goes before the rest.
    attachment.reset();

    // Nobody would take the learned message any more, nor time the learn out.
    if (learning && learnManager != nullptr && learnManager->getTargetParamId() == parameterId)
        learnManager->cancelLearn();
}

void VbFader::setValue (float g)
{
    // jlimit would let NaN through, since every comparison with it is false.
    g = std::isnan (g) ? minGain : juce::jlimit (minGain, maxGain, g);
    if (attachment != nullptr)
    {
        // During a drag the change joins the open gesture; any other caller gets a complete
        // gesture for this one value.
        if (gestureOpen)
            attachment->setValueAsPartOfGesture (g);
        else
            attachment->setValueAsCompleteGesture (g);
    }
    gain = g;
    if (onValueChange)
        onValueChange (g);
    repaint();
}

void VbFader::attachToParameter (juce::RangedAudioParameter& parameter, juce::UndoManager* undoManager)
{
    // The gesture was opened on the old parameter and must be closed there before the attachment
    // is replaced. dragging stays as it is, so a drag under way opens a new gesture on the new
    // parameter at its next movement.
    if (gestureOpen && attachment != nullptr)
        attachment->endGesture();
    gestureOpen = false;
    attachment.reset();
    attachment = std::make_unique<juce::ParameterAttachment> (parameter, [this] (float value)
    {
        // Sets gain directly, not through setValue(), which would send the value back to the
        // parameter and call onValueChange.
        gain = juce::jlimit (minGain, maxGain, value);
        repaint();
    }, undoManager);
    attachment->sendInitialUpdate();
}

void VbFader::setMidiLearn (MidiMapper* newMapper, MidiLearnManager* newLearnManager, const juce::String& newParameterId)
{
    mapper = newMapper;
    learnManager = newLearnManager;
    parameterId = newParameterId;
    // Polling is needed even when idle, because a learn for this parameter can be armed outside
    // this fader.
    if (learnManager != nullptr)
        startTimer (idleIntervalMs);
}

float VbFader::gainToY (float g) const
{
    // Gain 2 lies at y = 12 and gain 0 at 12 plus the travel. The power widens the quiet end: at a
    // height of 224 the travel is 200 and gain 1 lies near y = 60, about a quarter of the way
    // down.
    return 12.0f + (1.0f - std::pow (g / 2.0f, 0.4f)) * travel (getHeight());
}

float VbFader::yToGain (float y) const
{
    // The inverse of gainToY(), 2.5 being 1 / 0.4. The clamp lets a drag run past either end and
    // stay at 2 or 0. At height 224, y = 112 gives a share of 0.5 and a gain of about 0.354.
    const float share = juce::jlimit (0.0f, 1.0f, 1.0f - (y - 12.0f) / travel (getHeight()));
    return juce::jlimit (minGain, maxGain, 2.0f * std::pow (share, 2.5f));
}

void VbFader::setLearnTimes (int timeoutMs, int showMs)
{
    // Delays already running keep their old length.
    learnTimeoutMs = timeoutMs;
    learnedShowMs = showMs;
}

juce::PopupMenu VbFader::createLearnMenu() const
{
    juce::PopupMenu menu;
    // The ids 1 and 2 are what handleLearnMenuResult() tests; a dismissed menu gives 0 and does
    // nothing.
    menu.addItem (1, juce::CharPointer_UTF8 ("MIDI 学习"));
    if (mapper != nullptr && mapper->hasMapping (parameterId))
        menu.addItem (2, juce::CharPointer_UTF8 ("清除 MIDI 映射"));
    return menu;
}

void VbFader::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (mapper != nullptr && learnManager != nullptr && parameterId.isNotEmpty())
        {
            // Shown at a screen point, the menu outlives a fader that a roster refresh deletes.
            auto menu = createLearnMenu();
            menu.setLookAndFeel (&getLookAndFeel());
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
                                    juce::Rectangle<int> (1, 1).withPosition (e.getScreenPosition())),
                                [safe = juce::Component::SafePointer<VbFader> (this)] (int result)
                                {
                                    if (safe != nullptr)
                                        safe->handleLearnMenuResult (result);
                                });
        }
        else if (auto* root = getTopLevelComponent(); root != nullptr && root != this)
        {
            // Without a complete learn setup the click goes to the top-level component, in that
            // component's coordinates. The root != this test stops a fader that is itself
            // top-level from calling itself endlessly.
            root->mouseDown (e.getEventRelativeTo (root));
        }
        return;
    }

    // The gesture begins with the first movement, so a click or a double click leaves no
    // empty gesture in the host's automation.
    dragging = true;
}

void VbFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return; // a drag of the right button changes nothing

    if (! gestureOpen && attachment != nullptr)
    {
        attachment->beginGesture();
        gestureOpen = true;
    }

    float g = yToGain ((float) e.getPosition().y);
    // Gains below 0.001 already read "-inf", so they become true silence. With a travel of 200
    // pixels this covers roughly the lowest 9.
    if (g < snapToZeroBelow)
        g = 0.0f;
    setValue (g);
}

void VbFader::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    if (gestureOpen && attachment != nullptr)
        attachment->endGesture();
    gestureOpen = false;
}

void VbFader::mouseDoubleClick (const juce::MouseEvent&)
{
    setValue (defaultGain);
}

void VbFader::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel scrolls the strip row; it never moves the fader.
    juce::Component::mouseWheelMove (e, wheel);
}

void VbFader::handleLearnMenuResult (int result)
{
    // Checked again because the menu is asynchronous and setMidiLearn() may have changed these
    // meanwhile.
    if (mapper == nullptr || learnManager == nullptr || parameterId.isEmpty())
        return;
    if (result == 1)
        startLearn();
    else if (result == 2)
    {
        mapper->removeMapping (parameterId);
        repaint();
    }
}

void VbFader::startLearn()
{
    // Ties the timeout below to this learn: if another starts before it fires, the numbers differ
    // and the old timeout does nothing.
    const int generation = ++learnGeneration;
    learning = true;
    learnedNumber = learnedChannel = -1;
    repaint();

    const juce::Component::SafePointer<VbFader> safe (this);
    learnManager->startLearn (parameterId, [safe, generation, addMapping = mapper->makeLearnCallback (parameterId)] (
                                               int number, int channel, MidiMsgType type)
    {
        // With the fader gone the message is dropped, and no mapping is added.
        if (safe == nullptr)
            return;
        addMapping (number, channel, type);
        safe->learned (generation, number, channel, type);
    });

    juce::Timer::callAfterDelay (learnTimeoutMs, [safe, generation]
    {
        if (safe == nullptr || ! safe->learning || safe->learnGeneration != generation)
            return;
        // The manager may be learning for another parameter by now, and that learn must not be
        // cancelled.
        if (safe->learnManager != nullptr && safe->learnManager->getTargetParamId() == safe->parameterId)
            safe->learnManager->cancelLearn();
        safe->learning = false;
        safe->repaint();
    });
}

void VbFader::learned (int generation, int number, int channel, MidiMsgType type)
{
    // A message for an earlier learn is still shown but does not end the newer one.
    if (generation == learnGeneration)
        learning = false;
    learnedNumber = number;
    learnedChannel = channel;
    learnedType = type;
    repaint();

    // A counter of its own, so that a second message within the display time is not wiped early by
    // the first one's timer.
    const int shown = ++shownGeneration;
    juce::Timer::callAfterDelay (learnedShowMs, [safe = juce::Component::SafePointer<VbFader> (this), shown]
    {
        if (safe == nullptr || safe->shownGeneration != shown)
            return;
        safe->learnedNumber = safe->learnedChannel = -1;
        safe->repaint();
    });
}

bool VbFader::isLearnPending() const
{
    if (learning)
        return true;
    // Covers a learn for the same parameter that was started elsewhere, when learning is false
    // here.
    return learnManager != nullptr && parameterId.isNotEmpty() && learnManager->isLearning()
        && learnManager->getTargetParamId() == parameterId;
}

void VbFader::timerCallback()
{
    // A learn armed meanwhile for another parameter has replaced this fader's.
    if (learning && learnManager != nullptr && learnManager->isLearning() && learnManager->getTargetParamId() != parameterId)
    {
        learning = false;
        repaint();
    }

    if (isLearnPending())
    {
        // 40 lies between the two intervals of 33 and 250 ms, so the timer is restarted only when
        // the rate has to change.
        if (getTimerInterval() > 40)
            startTimer (pendingIntervalMs);
        repaint(); // the pulsing frame
    }
    else if (getTimerInterval() < 40)
    {
        startTimer (idleIntervalMs);
        // One last repaint removes the pulsing frame.
        repaint();
    }
}

void VbFader::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Left edge of the track, just right of the middle, which leaves the left half to the scale
    // labels. The thumb is centred on x0 + 3, the track's own centre.
    const float x0 = w / 2.0f + 2.0f;

    // Track.
    const juce::Rectangle<float> track (x0, 11.0f, 6.0f, h - 22.0f);
    g.setColour (Palette::meterTrack);
    g.fillRoundedRectangle (track, 2.0f);
    g.setColour (juce::Colour (0xff08080a));
    g.drawRoundedRectangle (track, 2.0f, 1.0f);

    // Level fill.
    const float ty = gainToY (gain), yb = h - 11.0f;
    // From a height of 25 pixels up this holds even at gain 0, leaving a fill one pixel tall. On
    // shorter faders the travel is held at 1 and the fill's height could drop to zero or below.
    if (ty < yb)
    {
        g.setColour (Palette::green.withAlpha ((juce::uint8) 0xbf));
        g.fillRoundedRectangle (x0 + 1.0f, ty, 4.0f, yb - ty, 1.5f);
    }

    // Scale.
    g.setFont (uiFont (8.5f));
    for (auto& mark : scaleMarks)
    {
        const int y = (int) gainToY (mark.gain);
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0x8c));
        g.fillRect (juce::Rectangle<float> (x0 - 3.0f, (float) y, 3.0f, 1.0f));
        g.fillRect (juce::Rectangle<float> (x0 + 6.0f, (float) y, 3.0f, 1.0f));
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xc7));
        g.drawText (juce::CharPointer_UTF8 (mark.label), juce::Rectangle<int> (0, y - 5, (int) (x0 - 4.0f), 10),
                    juce::Justification::centredRight, false);
    }

    // Value box, the thumb.
    const juce::Rectangle<float> box (x0 + 3.0f - 20.0f, ty - 11.0f, 40.0f, 22.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (box.translated (0.0f, 1.5f), 5.0f);
    g.setColour (juce::Colour (0xff222c42));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (Palette::amber.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, 39.0f, 21.0f, 5.0f, 1.1f);
    g.setColour (juce::Colour (0xfff8fafc));
    g.setFont (uiFont (10.0f, true));
    g.drawText (formatGainDb (gain), box.toNearestInt(), juce::Justification::centred, false);

    // Learn overlays, the first that applies.
    const juce::Rectangle<int> caption (0, 0, getWidth(), juce::jmin (getHeight(), 16));
    if (isLearnPending())
    {
        const double t = juce::Time::getMillisecondCounterHiRes() / 600.0;
        // Half a sine wave every 600 ms: the pulse climbs from 0.6 to 1.0 and back, an alpha
        // between 153 and 255.
        const float pulse = (float) std::abs (std::sin ((t - std::floor (t)) * juce::MathConstants<double>::pi)) * 0.4f + 0.6f;
        g.setColour (juce::Colour (0xff40e070).withAlpha ((juce::uint8) (255.0f * pulse)));
        g.drawRect (getLocalBounds().toFloat(), 2.0f);
        g.setColour (Palette::green);
        g.setFont (uiFont (10.0f));
        g.drawText (juce::CharPointer_UTF8 ("等待MIDI"), caption, juce::Justification::centred, false);
    }
    else if (learnedNumber >= 0)
    {
        g.setColour (Palette::green);
        g.drawRect (getLocalBounds().toFloat(), 2.0f);
        g.setFont (uiFont (10.0f));
        // Reads like "CC7 Ch1" or "N60 Ch1" until the timer in learned() sets the number back to
        // -1.
        g.drawText ((learnedType == MidiMsgType::Note ? "N" : "CC") + juce::String (learnedNumber) + " Ch" + juce::String (learnedChannel),
                    caption, juce::Justification::centred, false);
    }
    else if (mapper != nullptr && parameterId.isNotEmpty() && mapper->hasMapping (parameterId))
    {
        g.setColour (Palette::green.withAlpha (0.25f));
        g.drawRect (getLocalBounds().toFloat(), 1.0f);
    }
}
