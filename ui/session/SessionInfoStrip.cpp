/*
 * Lays out and paints one line of numbers from the values last handed to set. layout chooses the
 * texts, colours and widths, and paint draws the boxes it returns. Widths are dealt out from left
 * to right, so a narrowing strip loses the credit first and then its fields from the right.
 */
#include "SessionInfoStrip.h"

#include "ConnectionBarCredits.h"
#include "Palette.h"
#include "UiFont.h"

#include <cstdint>

namespace
{
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

constexpr int gap = 14;
} // namespace

SessionInfoStrip::SessionInfoStrip()
{
    // JUCE does not draw what lies behind an opaque component, so paint has to fill the whole area
    // itself.
    setOpaque (true);
}

SessionInfoStrip::~SessionInfoStrip() = default;

void SessionInfoStrip::set (int newIntervalCount, int newElapsedMs, int newBeat, int newBpi, int newSyncState,
                            bool isStandalone, int newUserCount, int newRoomCapacity)
{
    intervalCount = newIntervalCount;
    elapsedMs = newElapsedMs;
    beat = newBeat;
    bpi = newBpi;
    syncState = newSyncState;
    standalone = isStandalone;
    userCount = newUserCount;
    roomCapacity = newRoomCapacity;
    repaint();
}

juce::String SessionInfoStrip::creditText()
{
    return "Trosil" + text (" · ") + text (ConnectionBarCredits::maker);
}

SessionInfoStrip::Layout SessionInfoStrip::layout (int width, int height) const
{
    // Until one of these is set the fields show dashes. elapsedMs is tested against 0, not for
    // being positive, because a long session's unsigned count reads as negative in an int.
    const bool active = intervalCount > 0 || elapsedMs != 0 || bpi > 0;

    Layout out;
    int x = 10;
    int budget = juce::jmax (width - 20, 0);
    // Hands out the next piece of the line, cut to what is left. At width 200 the budget is 180:
    // two fields and their gap use 170, the next gap gets the last 10, and later boxes are empty.
    auto take = [&] (int wanted) {
        const int w = juce::jmin (wanted, budget);
        budget -= w;
        const juce::Rectangle<int> r (x, 0, w, height);
        x += w;
        return r;
    };
    auto field = [&] (const char* label, int labelWidth, int valueWidth, const juce::String& value,
                      juce::Colour valueColour, bool first) {
        if (! first)
            take (gap);
        out.boxes.push_back ({ take (labelWidth), text (label), Palette::textDim, true });
        out.boxes.push_back ({ take (valueWidth), value, valueColour, false });
    };

    // 125000 ms gives 125 s and "2:05". Minutes are not carried into hours, so 3725000 ms shows
    // "62:05".
    const auto seconds = (uint32_t) elapsedMs / 1000u;
    const juce::String time = active ? juce::String::formatted ("%u:%02u", seconds / 60u, seconds % 60u)
                                     : juce::String ("--:--");
    juce::String room ("--");
    if (active)
        room = roomCapacity > 0 ? juce::String (userCount) + "/" + juce::String (roomCapacity) : juce::String (userCount);

    field ("小节：", 36, 40, active ? juce::String (intervalCount) : juce::String ("--"), Palette::text, true);
    field ("时长：", 36, 44, time, Palette::text, false);
    // beat counts from 0 and is shown from 1: beat 0 with bpi 16 reads "1/16".
    field ("节拍：", 36, 46, active && bpi > 0 ? juce::String (beat + 1) + "/" + juce::String (bpi) : juce::String ("--/--"),
           Palette::text, false);
    field ("房间人数：", 58, 48, room, Palette::text, false);
    if (! standalone)
    {
        // Any state other than 0 and 1 is shown as locked.
        const char* state = syncState == 0 ? "空闲" : syncState == 1 ? "等待对齐" : "同步中";
        const juce::Colour colour = syncState == 0 ? Palette::textDim : syncState == 1 ? Palette::amber : Palette::green;
        field ("DAW 同步：", 60, 66, text (state), colour, false);
    }

    // The five plug-in fields with their gaps use 526, so the credit gets 154 at width 700 and
    // nothing at 546 or below.
    out.credit = { x, 0, budget, height }; // up to width - 10
    return out;
}

void SessionInfoStrip::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (Palette::list);

    const auto line = layout (w, h);
    const auto labelFont = uiFont (10.5f), valueFont = uiFont (11.0f, true);
    for (const auto& box : line.boxes)
    {
        if (box.bounds.isEmpty())
            continue;
        g.setColour (box.colour);
        g.setFont (box.isLabel ? labelFont : valueFont);
        g.drawText (box.text, box.bounds, box.isLabel ? juce::Justification::centredRight : juce::Justification::centredLeft,
                    false);
    }

    if (! line.credit.isEmpty())
    {
        g.setColour (Palette::textFaint);
        g.setFont (uiFont (10.0f));
        // The credit ends in an ellipsis when it does not fit; the fields above are cut without
        // one.
        g.drawText (creditText(), line.credit, juce::Justification::centredRight, true);
    }

    g.setColour (Palette::border.withAlpha ((juce::uint8) 0xb2));
    g.fillRect (0, h - 1, w, 1);
}
