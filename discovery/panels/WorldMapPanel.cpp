/*
 * Paints a header and, unless collapsed, a map of the located players. The markers handed to
 * setMarkers feed the whole picture: paint chooses a view that frames them, lets layoutScene turn
 * them into pixel positions and links, and asks labelBox where each label fits. Land, grid, links
 * and markers share one view and one map rectangle, which is what keeps them aligned. Layers go
 * from back to front, so the drawing order in paint matters. Collapsing sets a flag that ends
 * paint after the header; the component's size is not touched here.
 */
#include "WorldMapPanel.h"

#include "CountryFlag.h"
#include "Palette.h"
#include "UiFont.h"

#include <cmath>

namespace trosil
{
namespace
{
// An alpha given as a fraction: rounded to the nearest step of 255.
juce::Colour withAlpha (juce::Colour colour, double fraction)
{
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (fraction * 255.0)));
}

bool isChinaCode (const juce::String& code)
{
    // The comparison is exact, so an empty code counts as outside. A single located marker without
    // a country therefore switches both the badge and the view away from China.
    return code == "CN" || code == "HK" || code == "MO" || code == "TW";
}

juce::Point<float> toFloat (juce::Point<double> p)
{
    return { (float) p.x, (float) p.y };
}
} // namespace

WorldMapPanel::WorldMapPanel()
{
    collapseButton.setButtonText (juce::String::fromUTF8 ("收起地图"));
    collapseButton.setColour (juce::TextButton::buttonColourId, Palette::surface);
    collapseButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    collapseButton.setColour (juce::TextButton::textColourOnId, Palette::textDim);
    // The button only reports. The flag and the button's text change when the owner calls
    // setCollapsed.
    collapseButton.onClick = [this] {
        if (onCollapseToggled)
            onCollapseToggled();
    };
    addAndMakeVisible (collapseButton);
}

WorldMapPanel::~WorldMapPanel() = default;

void WorldMapPanel::setMarkers (const std::vector<MapMarker>& newMarkers)
{
    if (&newMarkers != &markers)
        markers = newMarkers;
    repaint();
}

void WorldMapPanel::setCollapsed (bool shouldBeCollapsed)
{
    collapsed = shouldBeCollapsed;
    collapseButton.setButtonText (juce::String::fromUTF8 (collapsed ? "展开地图" : "收起地图"));
    repaint();
}

void WorldMapPanel::resized()
{
    collapseButton.setBounds (getWidth() - 78, 3, 70, 18);
}

int WorldMapPanel::countLocated (const std::vector<MapMarker>& list)
{
    int n = 0;
    for (const auto& m : list)
        n += m.isLocated() ? 1 : 0;
    return n;
}

juce::String WorldMapPanel::viewBadgeText (const std::vector<MapMarker>& list)
{
    // With nobody located the badge says China, in keeping with the default bounds that
    // computeViewBounds returns for that case.
    for (const auto& m : list)
        if (m.isLocated() && ! isChinaCode (m.countryCode))
            return juce::String::fromUTF8 ("全球视图");
    return juce::String::fromUTF8 ("中国视图");
}

MapViewBounds WorldMapPanel::computeViewBounds (const std::vector<MapMarker>& list, double a, double b)
{
    // An area this small gets the world view straight away, which also keeps b from being 0 in the
    // division below.
    if (a <= 1.0 || b <= 1.0)
        return { -170.0, 175.0, -55.0, 74.0 };

    bool any = false, inChina = true;
    double minLat = 0, maxLat = 0, minLon = 0, maxLon = 0;
    for (const auto& m : list)
    {
        if (! m.isLocated())
            continue;
        // The first located marker seeds all four limits; otherwise their initial zeros would
        // stretch the box to 0, 0.
        if (! any)
        {
            minLat = maxLat = m.lat;
            minLon = maxLon = m.lon;
            any = true;
        }
        minLat = juce::jmin (minLat, m.lat);
        maxLat = juce::jmax (maxLat, m.lat);
        minLon = juce::jmin (minLon, m.lon);
        maxLon = juce::jmax (maxLon, m.lon);
        inChina = inChina && isChinaCode (m.countryCode);
    }
    // Returned as it stands, without the fitting below.
    if (! any)
        return { 68.0, 142.0, 14.0, 56.0 };

    MapViewBounds v { 70.0, 138.0, 16.0, 55.0 };
    if (! inChina)
    {
        // Players at longitudes 10 and 110 and latitudes 30 and 50 give 145 by 31 degrees around
        // (60, 40): -12.5 to 132.5 and 24.5 to 55.5. The minimum of 28 by 18 degrees gives a
        // single player some surroundings instead of an empty span.
        const double lonCentre = (minLon + maxLon) / 2.0;
        const double halfWidth = juce::jmax ((maxLon - minLon) * 1.45, 28.0) / 2.0;
        const double latCentre = (minLat + maxLat) / 2.0;
        const double halfHeight = juce::jmax ((maxLat - minLat) * 1.55, 18.0) / 2.0;
        v = { lonCentre - halfWidth, lonCentre + halfWidth, latCentre - halfHeight, latCentre + halfHeight };
    }

    // Fit to the area's aspect.
    const double aspect = a / b;
    // The longitude span should be aspect * 1.15 times the latitude span. Whichever span is too
    // short is widened about its centre and neither is cut, so no marker drops out here. In the
    // example above an area of 600 x 200 needs 106.95 degrees and has 145, so the latitudes grow
    // to about 42 degrees.
    const double needed = aspect * (v.latMax - v.latMin) * 1.15;
    if (needed > v.lonMax - v.lonMin)
    {
        const double centre = (v.lonMin + v.lonMax) / 2.0;
        v.lonMin = centre - needed / 2.0;
        v.lonMax = centre + needed / 2.0;
    }
    else
    {
        const double centre = (v.latMin + v.latMax) / 2.0;
        const double span = (v.lonMax - v.lonMin) / (aspect * 1.15);
        v.latMin = centre - span / 2.0;
        v.latMax = centre + span / 2.0;
    }

    // A view nearly as wide as the globe is replaced by fixed world limits, since sliding could
    // not fit it.
    if (v.lonMax - v.lonMin >= 340.0)
    {
        v.lonMin = -170.0;
        v.lonMax = 175.0;
    }
    else
    {
        // A view past the edge slides back with its width kept: -190 to 10 becomes -175 to 25. The
        // width is below 340 here and 355 degrees are available, so the limits in jmin and jmax do
        // not shorten it.
        if (v.lonMin < -175.0)
        {
            const double shift = -175.0 - v.lonMin;
            v.lonMin = -175.0;
            v.lonMax = juce::jmin (v.lonMax + shift, 180.0);
        }
        if (v.lonMax > 180.0)
        {
            const double shift = v.lonMax - 180.0;
            v.lonMax = 180.0;
            v.lonMin = juce::jmax (v.lonMin - shift, -175.0);
        }
    }
    // Latitudes are cut, not slid, so near the poles the span can end up smaller than the fitted
    // one and the map is stretched vertically.
    v.latMin = juce::jmax (v.latMin, -58.0);
    v.latMax = juce::jmin (v.latMax, 78.0);
    return v;
}

WorldMapPanel::Scene WorldMapPanel::layoutScene (const std::vector<MapMarker>& list, const MapViewBounds& view,
                                                 const juce::Rectangle<double>& map)
{
    Scene scene;
    int selfIndex = -1;
    for (int i = 0; i < (int) list.size(); ++i)
    {
        // The first located own marker becomes the start of all links. Without one there are no
        // links, and markers stay at their exact positions.
        if (list[(size_t) i].isSelf && list[(size_t) i].isLocated())
        {
            selfIndex = i;
            break;
        }
    }
    const std::optional<juce::Point<double>> self =
        selfIndex >= 0 ? std::optional (view.project (list[(size_t) selfIndex].lon, list[(size_t) selfIndex].lat, map))
                       : std::nullopt;

    for (int i = 0; i < (int) list.size(); ++i)
    {
        const MapMarker& m = list[(size_t) i];
        if (! m.isLocated())
            continue;
        const juce::Point<double> p = view.project (m.lon, m.lat, map);
        // Both positions start at the projected point and only drawAt may be moved, so a link
        // still ends at the true place. The shift takes its angle from the index, i * 1.7 radians,
        // so neighbours spread in different directions and stay put from one repaint to the next.
        PlacedMarker placed { i, p, p };
        if (self.has_value() && i != selfIndex)
        {
            const juce::Point<double> s = *self;
            // The bend rises with distance: 100 pixels give 16. Below 37.5 pixels it stays at 6
            // and above 137.5 at 22. It is subtracted from y because up is the smaller value.
            const double lift = juce::jlimit (6.0, 22.0, s.getDistanceFrom (p) * 0.16);
            const juce::Point<double> mid = (s + p) / 2.0;
            scene.links.push_back ({ s, { mid.x, mid.y - lift }, p });

            // Keep a player right beside the user visible beside the own marker.
            if (s.getDistanceFrom (p) < 6.0)
                placed.drawAt += { std::cos (i * 1.7) * 8.0, std::sin (i * 1.7) * 6.0 };
        }
        scene.markers.push_back (placed);
    }
    return scene;
}

juce::Rectangle<double> WorldMapPanel::labelBox (juce::Point<double> p, int textWidth, bool hasFlag,
                                                 const juce::Rectangle<double>& map)
{
    // A text 60 wide with a flag gives 66 + 8 + 14 = 88; long texts stop at 120 and are shortened
    // when drawn. paint uses the same limit for the text area.
    const double bw = juce::jmin (textWidth + 6, 120) + 8 + (hasFlag ? 14 : 0);
    const double bh = 16.0;
    // The label sits 7 pixels right of the point, centred on it vertically. Near the right edge it
    // is pushed left, over the marker: with the edge at 594, a box of 88 for a point at 580 starts
    // at 502. The 19 is the height of 16 plus a margin of 3.
    const double x = p.x + 7.0 < 10.0 ? 10.0 : juce::jmin (map.getRight() - bw - 4.0, p.x + 7.0);
    const double y = map.getY() + 3.0 > p.y - 8.0 ? map.getY() + 3.0 : juce::jmin (map.getBottom() - 19.0, p.y - 8.0);
    return { x, y, bw, bh };
}

juce::Rectangle<double> WorldMapPanel::mapArea (int width, int height)
{
    // The header may take the whole height of a low panel; the map's sizes then stop at 0 instead
    // of going negative.
    const int hh = juce::jmin (height, headerHeight);
    return { 6.0, (double) hh + 4.0, (double) juce::jmax (width - 12, 0), (double) juce::jmax (height - hh - 8, 0) };
}

void drawGeoPolygon (juce::Graphics& g, const GeoPoint* points, int pointCount, const MapViewBounds& view,
                     const juce::Rectangle<double>& map, juce::Colour fill, juce::Colour outline, float thickness)
{
    // Points outside the view project outside the map rectangle and are not filtered here, so the
    // caller has to set the clip region.
    if (points == nullptr || pointCount < 2)
        return;
    juce::Path path;
    path.startNewSubPath (toFloat (view.project (points[0].lon, points[0].lat, map)));
    for (int i = 1; i < pointCount; ++i)
        path.lineTo (toFloat (view.project (points[i].lon, points[i].lat, map)));
    path.closeSubPath();

    g.setColour (fill);
    g.fillPath (path);
    g.setColour (outline);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered));
}

void WorldMapPanel::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();

    g.fillAll (Palette::panel);
    g.setColour (Palette::border);
    g.fillRect (0, 0, W, 1);

    const int hh = juce::jmin (H, headerHeight);
    g.setColour (juce::Colour (0xff0e131d));
    g.fillRect (0, 0, W, hh);
    g.setColour (Palette::border);
    g.fillRect (0, hh - 1, W, 1);

    const int n = countLocated (markers);

    g.setColour (Palette::sky);
    g.fillEllipse (10.0f, 9.0f, 6.0f, 6.0f);

    g.setFont (uiFont (11.0f, true));
    g.setColour (Palette::textBright);
    g.drawText (juce::String::fromUTF8 ("乐手实时地理分布"), juce::Rectangle<int> (22, 0, 120, 24),
                juce::Justification::centredLeft, true);

    const juce::Rectangle<float> badge (136.0f, 4.0f, 58.0f, 16.0f);
    g.setColour (withAlpha (Palette::sky, 0.14));
    g.fillRoundedRectangle (badge, 8.0f);
    g.setFont (uiFont (9.5f, true));
    g.setColour (Palette::sky);
    g.drawText (viewBadgeText (markers), badge, juce::Justification::centred, true);

    g.setFont (uiFont (10.0f));
    g.setColour (Palette::textDim);
    // The text area ends at W - 86, 8 pixels before the collapse button, until the minimum width
    // of 100 takes over.
    g.drawText (juce::String::fromUTF8 ("已定位 ") + juce::String (n) + juce::String::fromUTF8 (" 位乐手（按位置自动缩放）"),
                juce::Rectangle<int> (204, 0, juce::jmax (W - 290, 100), 24), juce::Justification::centredLeft, true);

    // The header is complete at this point; with fewer than 20 pixels left below it the map is
    // skipped as if collapsed.
    if (collapsed || H - hh < 20)
        return;

    const juce::Rectangle<double> map = mapArea (W, H);
    const auto mapF = map.toFloat();
    juce::Path frame;
    frame.addRoundedRectangle (mapF, 6.0f);
    g.setColour (juce::Colour (0xff090d16));
    g.fillPath (frame);

    g.saveState();
    // Land, grid lines, links and labels may all reach beyond the frame; this clip holds until
    // restoreState.
    g.reduceClipRegion (frame);

    const MapViewBounds view = computeViewBounds (map.getWidth(), map.getHeight());

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (0.045 * 255.0)));
    // Every 30 degrees, cut to whole pixels so that the lines stay sharp. Lines outside the view
    // fall to the clip.
    if (map.getHeight() > 0)
        for (int lon = -150; lon <= 150; lon += 30)
            g.fillRect ((float) (int) view.x (lon, map), mapF.getY(), 1.0f, mapF.getHeight());
    if (map.getWidth() > 0)
        for (int lat = -30; lat <= 60; lat += 30)
            g.fillRect (mapF.getX(), (float) (int) view.y (lat, map), mapF.getWidth(), 1.0f);

    for (int i = 0; i < LandOutlines::firstChinaOutline; ++i)
    {
        const GeoPolygon& p = LandOutlines::get (i);
        drawGeoPolygon (g, p.points, p.count, view, map, juce::Colour (0xff1a2233), juce::Colour (0xff2e3c57), 1.0f);
    }
    // Drawn after the other land, so these outlines and their amber borders lie on top where
    // shapes meet; the first gets a slightly thicker line.
    for (int i = LandOutlines::firstChinaOutline; i < LandOutlines::count; ++i)
    {
        const GeoPolygon& p = LandOutlines::get (i);
        drawGeoPolygon (g, p.points, p.count, view, map, juce::Colour (0xff202b42), withAlpha (Palette::amber, 0.42),
                        i == LandOutlines::firstChinaOutline ? 1.2f : 1.0f);
    }

    const Scene scene = layoutScene (markers, view, map);
    for (const Link& link : scene.links)
    {
        // Two straight strokes meeting at the raised apex, not a curve: a wide faint one as glow,
        // then a thin one shading from amber at the user to sky at the player.
        juce::Path path;
        path.startNewSubPath (toFloat (link.from));
        path.lineTo (toFloat (link.apex));
        path.lineTo (toFloat (link.to));

        g.setColour (withAlpha (Palette::sky, 0.22));
        g.strokePath (path, juce::PathStrokeType (4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
        g.setGradientFill (juce::ColourGradient (Palette::amber, toFloat (link.from), Palette::sky,
                                                 toFloat (link.to), false));
        g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered));
        g.setColour (withAlpha (Palette::sky, 0.75));
        g.fillEllipse ((float) link.apex.x - 2.0f, (float) link.apex.y - 2.0f, 4.0f, 4.0f);
    }

    for (const PlacedMarker& placed : scene.markers)
    {
        // The index refers to the vector given to layoutScene, so it is valid as long as markers
        // does not change in between.
        const MapMarker& m = markers[(size_t) placed.index];
        const juce::Colour c = m.isSelf ? Palette::amber : Palette::green;
        const float x = (float) placed.drawAt.x, y = (float) placed.drawAt.y;

        g.setColour (c.withAlpha ((juce::uint8) 0x42));
        g.fillEllipse (x - 7.5f, y - 7.5f, 15.0f, 15.0f);
        g.setColour (c);
        g.fillEllipse (x - 3.5f, y - 3.5f, 7.0f, 7.0f);
        g.setColour (juce::Colour (0xff080a0f));
        g.drawEllipse (x - 3.5f, y - 3.5f, 7.0f, 7.0f, 1.0f);

        const juce::String label = m.place.isNotEmpty() ? m.name + juce::String::fromUTF8 (" · ") + m.place : m.name;
        const juce::Font font = uiFont (9.5f, m.isSelf);
        // Rounded up, so that the fraction of a pixel lost in the cast does not shorten the text.
        const int tw = (int) std::ceil (font.getStringWidthFloat (label));
        const bool hasFlag = m.countryCode.isNotEmpty();
        const juce::Rectangle<double> box = labelBox (placed.drawAt, tw, hasFlag, map);
        const auto boxF = box.toFloat();

        g.setColour (juce::Colour (0xd80c101a));
        g.fillRoundedRectangle (boxF, 4.0f);
        g.setColour (c.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (boxF, 4.0f, 0.8f);

        float left = boxF.getX() + 4.0f;
        if (hasFlag)
        {
            drawCountryFlag (g, { left, boxF.getY() + 3.5f, 12.0f, 9.0f }, m.countryCode);
            // The flag's 12 pixels plus a gap of 3.
            left += 15.0f;
        }
        g.setFont (font);
        g.setColour (Palette::textBright);
        g.drawText (label, juce::Rectangle<int> ((int) left, (int) boxF.getY(), juce::jmin (tw + 6, 120), 16),
                    juce::Justification::centredLeft, true);
    }

    // The frame's border comes last, so labels and land do not cover it.
    g.setColour (Palette::border);
    g.drawRoundedRectangle (6.5f, mapF.getY() + 0.5f, juce::jmax (mapF.getWidth() - 1.0f, 0.0f),
                            juce::jmax (mapF.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);
    g.restoreState();
}
} // namespace trosil
