/*
 * Draws small flags from plain filled shapes, chosen by comparing country codes. drawCountryFlag
 * upper-cases the code, clips to a rounded rectangle, tries drawKnownFlag, draws a text tile if
 * that fails, and strokes a thin rim over the result. Most positions are shares of the area, so a
 * flag stretches with it, while stars and centred circles take their size from the height and stay
 * round. The star and stripe helpers set no clip of their own, so callers from elsewhere must
 * allow for any overrun.
 */
#include "CountryFlag.h"
#include "UiFont.h"

#include <cmath>

namespace
{
using juce::Colour;

const Colour white (0xffffffff);

// Ties a Graphics to an area so that flags can be written in shares from 0 to 1. It holds the
// Graphics by reference, so it must not outlive the paint call.
struct Flag
{
    juce::Graphics& g;
    juce::Rectangle<float> r;

    float x (float px) const { return r.getX() + px * r.getWidth(); }
    float y (float py) const { return r.getY() + py * r.getHeight(); }

    void fill (Colour c) const
    {
        g.setColour (c);
        g.fillRect (r);
    }

    // (px, py, pw, ph) in shares of the area.
    void rect (float px, float py, float pw, float ph, Colour c) const
    {
        g.setColour (c);
        g.fillRect (juce::Rectangle<float> (x (px), y (py), pw * r.getWidth(), ph * r.getHeight()));
    }

    // The diameter is in pixels, unlike the shares that rect and star take, so callers multiply by
    // the height themselves.
    void circle (float diameter, Colour c) const
    {
        g.setColour (c);
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (r.getCentre()));
    }

    // The centre is in shares of the width and height, but the radius is a share of the height
    // alone, which keeps the star regular in a wide area.
    void star (float sx, float sy, float radius, Colour c) const
    {
        addStarToPath (g, x (sx), y (sy), radius * r.getHeight(), c);
    }
};

void drawFallback (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& upper)
{
    g.setColour (Colour (0xff1e293b));
    g.fillRect (r);
    g.setColour (Colour (0xff94a3b8));
    // The text has a floor of 7.5 to stay readable: a tile 9 high would otherwise get 0.68 * 9 =
    // 6.12.
    g.setFont (uiFont (juce::jmax (0.68f * r.getHeight(), 7.5f), true));
    g.drawText (upper.isEmpty() ? juce::String ("?") : upper, r.toNearestInt(), juce::Justification::centred, false);
}

// Draws the flag of an upper-case code; false when the code has none.
bool drawKnownFlag (const Flag& f, const juce::String& code)
{
    // The comparisons are case-sensitive and rely on the caller's upper-casing. An unmatched code
    // reaches the last branch with nothing painted, so the caller can draw the fallback on a clean
    // area.
    auto& g = f.g;
    const auto r = f.r;
    const float w = r.getWidth(), h = r.getHeight();

    if (code == "CN")
    {
        f.fill (Colour (0xffde2910));
        const Colour yellow (0xffffde00);
        // One large star, then four small ones in an arc to its right.
        f.star (0.22f, 0.32f, 0.19f, yellow);
        f.star (0.38f, 0.16f, 0.065f, yellow);
        f.star (0.44f, 0.27f, 0.065f, yellow);
        f.star (0.44f, 0.41f, 0.065f, yellow);
        f.star (0.38f, 0.52f, 0.065f, yellow);
    }
    else if (code == "HK")
    {
        f.fill (Colour (0xffde2910));
        f.star (0.5f, 0.5f, 0.24f, white);
    }
    else if (code == "JP")
    {
        f.fill (white);
        f.circle (0.56f * h, Colour (0xffbc002d));
    }
    else if (code == "KR")
    {
        f.fill (white);
        // The blue goes on second and covers the disc from its centre line down; in the other
        // order the red disc would hide it.
        const float d = 0.48f * h;
        f.circle (d, Colour (0xffcd2e3a));
        g.setColour (Colour (0xff0047a0));
        g.fillRect (juce::Rectangle<float> (r.getX() + (w - d) / 2.0f, r.getY() + h / 2.0f, d, d / 2.0f));
    }
    else if (code == "US")
    {
        f.fill (white);
        g.setColour (Colour (0xffb22234));
        // Of thirteen stripes just the even ones are painted, giving seven red ones with red at
        // both top and bottom. The white fill supplies the other six, and the blue corner must
        // come after them.
        for (int i = 0; i <= 12; i += 2)
            g.fillRect (juce::Rectangle<float> (r.getX(), r.getY() + (float) i * h / 13.0f, w, h / 13.0f));
        f.rect (0.0f, 0.0f, 0.44f, 0.54f, Colour (0xff3c3b6e));
    }
    else if (code == "GB")
    {
        f.fill (Colour (0xff012169));
        // Layers go from back to front: white diagonals, white cross, red cross. The red bars are
        // narrower, so a white edge stays visible: across, 0.42 - 0.36 = 0.06 of the height on
        // each side. Painting red before white would hide it.
        g.setColour (white);
        g.drawLine (r.getX(), r.getY(), r.getRight(), r.getBottom(), 0.16f * h);
        g.drawLine (r.getRight(), r.getY(), r.getX(), r.getBottom(), 0.16f * h);
        f.rect (0.0f, 0.36f, 1.0f, 0.28f, white);
        f.rect (0.4f, 0.0f, 0.2f, 1.0f, white);
        f.rect (0.0f, 0.42f, 1.0f, 0.16f, Colour (0xffc8102e));
        f.rect (0.44f, 0.0f, 0.12f, 1.0f, Colour (0xffc8102e));
    }
    else if (code == "DE")
        drawHorizontalTricolour (g, r, Colour (0xff111111), Colour (0xffdd0000), Colour (0xffffce00));
    else if (code == "FR")
        drawVerticalTricolour (g, r, Colour (0xff002395), white, Colour (0xffed2939));
    else if (code == "IT")
        drawVerticalTricolour (g, r, Colour (0xff009246), white, Colour (0xffce2b37));
    else if (code == "ES")
    {
        f.fill (Colour (0xffaa151b));
        f.rect (0.0f, 0.25f, 1.0f, 0.5f, Colour (0xfff1bf00));
    }
    else if (code == "RU")
        drawHorizontalTricolour (g, r, white, Colour (0xff0039a6), Colour (0xffd52b1e));
    else if (code == "NL")
        drawHorizontalTricolour (g, r, Colour (0xffae1c28), white, Colour (0xff21468b));
    else if (code == "PL")
    {
        f.rect (0.0f, 0.0f, 1.0f, 0.5f, white);
        f.rect (0.0f, 0.5f, 1.0f, 0.5f, Colour (0xffdc143c));
    }
    else if (code == "UA")
    {
        f.rect (0.0f, 0.0f, 1.0f, 0.5f, Colour (0xff0057b7));
        f.rect (0.0f, 0.5f, 1.0f, 0.5f, Colour (0xffffd700));
    }
    else if (code == "CA")
    {
        f.fill (Colour (0xffff0000));
        f.rect (0.26f, 0.0f, 0.48f, 1.0f, white);
        g.setColour (Colour (0xffff0000));
        // A plain ellipse stands for the leaf. It is centred, as 0.42 + 0.16 / 2 and 0.34 + 0.32 /
        // 2 both give 0.5.
        g.fillEllipse (f.x (0.42f), f.y (0.34f), 0.16f * w, 0.32f * h);
    }
    else if (code == "BR")
    {
        f.fill (Colour (0xff009c3b));
        // The diamond's points lie 0.14 in from each edge, and the disc goes on top of it.
        juce::Path diamond;
        diamond.startNewSubPath (f.x (0.5f), f.y (0.14f));
        diamond.lineTo (f.x (0.86f), f.y (0.5f));
        diamond.lineTo (f.x (0.5f), f.y (0.86f));
        diamond.lineTo (f.x (0.14f), f.y (0.5f));
        diamond.closeSubPath();
        g.setColour (Colour (0xffffdf00));
        g.fillPath (diamond);
        f.circle (0.36f * h, Colour (0xff002776));
    }
    else if (code == "AU" || code == "NZ")
    {
        // Both codes share one simplified drawing, so the two flags look the same here.
        f.fill (Colour (0xff00008b));
        f.rect (0.0f, 0.16f, 0.45f, 0.14f, Colour (0xffc8102e));
        f.rect (0.18f, 0.0f, 0.1f, 0.46f, Colour (0xffc8102e));
        f.star (0.74f, 0.42f, 0.1f, white);
        f.star (0.72f, 0.72f, 0.12f, white);
    }
    else if (code == "SE")
    {
        f.fill (Colour (0xff006aa7));
        f.rect (0.0f, 0.4f, 1.0f, 0.2f, Colour (0xfffecc00));
        f.rect (0.3f, 0.0f, 0.14f, 1.0f, Colour (0xfffecc00));
    }
    else if (code == "CH")
    {
        f.fill (Colour (0xffd52b1e));
        // Shares differ between the bars because the area is wider than high: at 12 x 9 they come
        // to 4.8 x 1.8 and 1.92 x 5.4 pixels, close to an even cross.
        f.rect (0.3f, 0.4f, 0.4f, 0.2f, white);
        f.rect (0.42f, 0.2f, 0.16f, 0.6f, white);
    }
    else if (code == "AT")
        drawHorizontalTricolour (g, r, Colour (0xffed2939), white, Colour (0xffed2939));
    else if (code == "BE")
        drawVerticalTricolour (g, r, Colour (0xff111111), Colour (0xfffae042), Colour (0xffed2939));
    else if (code == "IE")
        drawVerticalTricolour (g, r, Colour (0xff169b62), white, Colour (0xffff883e));
    else if (code == "MX")
        drawVerticalTricolour (g, r, Colour (0xff006847), white, Colour (0xffce1126));
    else if (code == "AR")
        drawHorizontalTricolour (g, r, Colour (0xff74acdf), white, Colour (0xff74acdf));
    else if (code == "IN")
        drawHorizontalTricolour (g, r, Colour (0xffff9933), white, Colour (0xff138808));
    else if (code == "VN")
    {
        f.fill (Colour (0xffda251d));
        f.star (0.5f, 0.5f, 0.25f, Colour (0xffffff00));
    }
    else if (code == "SG")
    {
        f.rect (0.0f, 0.0f, 1.0f, 0.5f, Colour (0xffef3340));
        f.rect (0.0f, 0.5f, 1.0f, 0.5f, white);
    }
    else if (code == "TW")
    {
        f.fill (Colour (0xfffe0000));
        f.rect (0.0f, 0.0f, 0.5f, 0.5f, Colour (0xff000095));
    }
    else
        return false;
    return true;
}
} // namespace

// Despite its name it adds to no path of the caller's: it builds its own, fills it at once and
// leaves the Graphics set to the given colour.
void addStarToPath (juce::Graphics& g, float cx, float cy, float outerRadius, juce::Colour colour)
{
    juce::Path star;
    for (int i = 0; i < 10; ++i)
    {
        // Ten corners 36 degrees apart alternate between the outer radius and 0.4 of it. The start
        // at -90 degrees points up because y grows downwards: i = 0 gives (cx, cy - outerRadius).
        const float angle = (float) i * juce::MathConstants<float>::pi / 5.0f - juce::MathConstants<float>::halfPi;
        const float radius = i % 2 == 0 ? outerRadius : 0.4f * outerRadius;
        const juce::Point<float> p (cx + radius * std::cos (angle), cy + radius * std::sin (angle));
        if (i == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();
    g.setColour (colour);
    g.fillPath (star);
}

void drawHorizontalTricolour (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour a, juce::Colour b, juce::Colour c)
{
    const float third = r.getHeight() / 3.0f;
    g.setColour (a);
    g.fillRect (juce::Rectangle<float> (r.getX(), r.getY(), r.getWidth(), third));
    g.setColour (b);
    g.fillRect (juce::Rectangle<float> (r.getX(), r.getY() + third, r.getWidth(), third));
    g.setColour (c);
    // With a height of 9 the stripes start at 0, 3 and 6, and the last ends at 9.5.
    // drawCountryFlag's clip cuts that extra half pixel off; without a clip it is painted outside
    // the area.
    g.fillRect (juce::Rectangle<float> (r.getX(), r.getY() + 2.0f * r.getHeight() / 3.0f, r.getWidth(), third + 0.5f));
}

void drawVerticalTricolour (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour a, juce::Colour b, juce::Colour c)
{
    const float third = r.getWidth() / 3.0f;
    g.setColour (a);
    g.fillRect (juce::Rectangle<float> (r.getX(), r.getY(), third, r.getHeight()));
    g.setColour (b);
    g.fillRect (juce::Rectangle<float> (r.getX() + third, r.getY(), third, r.getHeight()));
    g.setColour (c);
    // The same overrun as in the horizontal version, here to the right: a width of 12 gives
    // stripes at 0, 4 and 8, the last 4.5 wide.
    g.fillRect (juce::Rectangle<float> (r.getX() + 2.0f * r.getWidth() / 3.0f, r.getY(), third + 0.5f, r.getHeight()));
}

void drawCountryFlag (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& code)
{
    const auto upper = code.toUpperCase();

    // Puts the caller's clip back on return; without it, whatever is painted next would be cut to
    // this flag.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (r, 2.0f);
    g.reduceClipRegion (clip);

    if (! drawKnownFlag (Flag { g, r }, upper))
        drawFallback (g, r, upper);

    // The rim goes on last so that it lies over the flag or tile alike. The cast selects the 0 to
    // 255 alpha: 0x2e is 46, about 18% white.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x2e));
    // The 0.75 stroke is centred 0.25 inside the edge, so it reaches 0.125 beyond the area, where
    // the clip trims it.
    g.drawRoundedRectangle (r.getX() + 0.25f, r.getY() + 0.25f, juce::jmax (r.getWidth() - 0.5f, 0.0f),
                            juce::jmax (r.getHeight() - 0.5f, 0.0f), 2.0f, 0.75f);
}
