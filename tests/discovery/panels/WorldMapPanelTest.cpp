// The world map: its outlines, the view it picks, where markers and links go, and its looks.
#include <gtest/gtest.h>

#include "CorvaneLookAndFeel.h"
#include "LandOutlines.h"
#include "PanelSnapshot.h"
#include "WorldMapPanel.h"

#include <cmath>

using trosil::LandOutlines;
using trosil::MapMarker;
using trosil::MapViewBounds;
using trosil::WorldMapPanel;

namespace
{
// Takes the latitude first, whereas MapViewBounds::project takes the longitude first; mixing them
// up compiles without a warning. Name and place may hold any UTF-8 text. A latitude and longitude
// of 0 make the marker an unlocated one.
MapMarker marker (const char* name, const char* code, double lat, double lon, bool self = false, const char* place = "")
{
    MapMarker m;
    m.name = juce::String::fromUTF8 (name);
    m.countryCode = code;
    m.place = juce::String::fromUTF8 (place);
    m.lat = lat;
    m.lon = lon;
    m.isSelf = self;
    return m;
}

// Shared by the tests below. Several expected numbers are worked out from these coordinates, so
// changing one of them changes the expected views too.
const MapMarker ownInChina = marker ("我", "CN", 35.86, 104.19, true);
const MapMarker taiwan = marker ("lin", "TW", 23.7, 120.96);
const MapMarker germany = marker ("jan", "DE", 51.17, 10.45, false, "Berlin");

// Takes the bounds in the order of the fields, longitudes before latitudes. The tolerance matches
// expected values written with four decimals.
void expectBounds (const MapViewBounds& v, double lonMin, double lonMax, double latMin, double latMax)
{
    EXPECT_NEAR (v.lonMin, lonMin, 1e-3);
    EXPECT_NEAR (v.lonMax, lonMax, 1e-3);
    EXPECT_NEAR (v.latMin, latMin, 1e-3);
    EXPECT_NEAR (v.latMax, latMax, 1e-3);
}
} // namespace

TEST (LandOutlines, ThirteenClosedOutlinesOfTheirSizes)
{
    // One entry for each outline, in the order of the data. A point lost or added by an edit shows
    // up as a wrong count.
    const int sizes[] = { 51, 10, 26, 16, 20, 14, 8, 7, 13, 6, 54, 7, 6 };
    ASSERT_EQ (LandOutlines::count, 13);
    for (int i = 0; i < LandOutlines::count; ++i)
    {
        const auto& p = LandOutlines::get (i);
        EXPECT_EQ (p.count, sizes[i]) << "outline " << i + 1;
        // Must hold before the last point is read, so it ends the test, unlike the checks around
        // it.
        ASSERT_GE (p.count, 2);
        // Closed means that the first point is repeated as the last. Both are stored values and
        // nothing is computed, so an exact comparison is right.
        EXPECT_EQ (p.points[0].lon, p.points[p.count - 1].lon) << "outline " << i + 1 << " is not closed";
        EXPECT_EQ (p.points[0].lat, p.points[p.count - 1].lat) << "outline " << i + 1 << " is not closed";
        for (int k = 0; k < p.count; ++k)
        {
            EXPECT_LE (std::abs (p.points[k].lon), 180.0);
            EXPECT_LE (std::abs (p.points[k].lat), 90.0);
        }
    }
    // China's outline lies in China.
    const auto& china = LandOutlines::get (LandOutlines::firstChinaOutline);
    // Only the longitudes are checked, against 73 to 135 degrees.
    for (int k = 0; k < china.count; ++k)
    {
        EXPECT_GE (china.points[k].lon, 73.0);
        EXPECT_LE (china.points[k].lon, 135.0);
    }
}

TEST (WorldMapView, BoundsForTheMarkersAndTheMapSize)
{
    const struct
    {
        const char* what;
        // Coordinates very near 0, 0 count as not located, so 0.005, -0.009 is left out just like
        // an exact 0, 0. A country code does not help such a marker.
        std::vector<MapMarker> markers;
        // The size of the map in pixels. The view is widened in one direction to suit it, with a
        // degree of latitude drawn 1.15 times as large as one of longitude.
        double width, height;
        // For China only on 600 x 200, latitudes 16 to 55 span 39, and 39 / 200 * 600 * 1.15 =
        // 134.55 degrees of longitude around 104, so 36.725 to 171.275. For Germany and China,
        // 93.74 degrees of longitude grow by 1.45 to 135.923, and 135.923 / 800 * 200 / 1.15 =
        // 29.5484 degrees of latitude around 43.515.
        MapViewBounds expected;
    } cases[] = {
        { "no marker: China, not fitted", {}, 600, 200, { 68, 142, 14, 56 } },
        { "no located marker", { marker ("a", "DE", 0, 0), marker ("b", "US", 0.005, -0.009) }, 600, 200, { 68, 142, 14, 56 } },
        { "China only, wide map: longitudes widened", { ownInChina, taiwan }, 600, 200, { 36.725, 171.275, 16, 55 } },
        { "China only, tall map: latitudes widened, capped at 78", { ownInChina, taiwan }, 200, 400, { 70, 138, -23.6304, 78 } },
        { "an unlocated German does not leave China", { ownInChina, marker ("x", "DE", 0, 0) }, 600, 200, { 36.725, 171.275, 16, 55 } },
        { "DE and CN", { germany, ownInChina }, 800, 200, { -10.6415, 125.2815, 28.7408, 58.2892 } },
        { "map under 2 px wide", { germany, ownInChina }, 1, 200, { -170, 175, -55, 74 } },
        { "map under 2 px high", { germany, ownInChina }, 800, 1, { -170, 175, -55, 74 } },
        { "a span over 340 degrees", { marker ("a", "US", 60, -160), marker ("b", "NZ", -40, 170) }, 800, 200, { -170, 175, -58, 78 } },
        { "past the date line, east", { marker ("a", "NZ", -41, 174.8), marker ("b", "FJ", -18, 178.4) }, 300, 300, { 139.0025, 180, -47.325, -11.675 } },
        { "past the date line, west", { marker ("a", "US", 21.3, -157.8), marker ("b", "WS", -13.8, -171.8) }, 300, 300, { -175, -112.4343, -23.4525, 30.9525 } },
    };
    // Near the date line the view is shifted, not cut. New Zealand and Fiji need 40.9975 degrees
    // around 176.6, which would end beyond 180, so the view becomes 139.0025 to 180 at full width.
    // On the western side it is pushed to start at -175 in the same way.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const MapViewBounds v = WorldMapPanel::computeViewBounds (c.markers, c.width, c.height);
        expectBounds (v, c.expected.lonMin, c.expected.lonMax, c.expected.latMin, c.expected.latMax);
    }
}

TEST (WorldMapView, AFittedWorldViewShowsEveryPlayerWithAMargin)
{
    const std::vector<MapMarker> markers { germany, ownInChina, marker ("b", "BR", -23.5, -46.6), marker ("j", "JP", 35.7, 139.7) };
    // A wide, a square and a tall map, so that either direction can be the one that decides the
    // view.
    for (auto [w, h] : { std::pair { 800.0, 200.0 }, { 400.0, 400.0 }, { 200.0, 600.0 } })
    {
        const MapViewBounds v = WorldMapPanel::computeViewBounds (markers, w, h);
        for (const auto& m : markers)
        {
            // Strict on all four sides: a player exactly on the border would already be a failure.
            EXPECT_GT (m.lon, v.lonMin);
            EXPECT_LT (m.lon, v.lonMax);
            EXPECT_GT (m.lat, v.latMin);
            EXPECT_LT (m.lat, v.latMax);
        }
        // The degrees per pixel agree within the 1.15 stretch, unless a cap cut the view or
        // it became the whole world.
        const double lonPerPx = (v.lonMax - v.lonMin) / w, latPerPx = (v.latMax - v.latMin) / h;
        if (v.latMin > -58 && v.latMax < 78 && v.lonMax - v.lonMin < 340)
            EXPECT_NEAR (lonPerPx / latPerPx, 1.15, 1e-9) << w << "x" << h;
    }
}

// The badge names the China view as long as each located marker is in CN, TW, HK or MO, and also
// when nobody is located. One located marker elsewhere, or one without a code, switches it to the
// world.
TEST (WorldMapView, BadgeAndCount)
{
    using V = std::vector<MapMarker>;
    const auto china = juce::String::fromUTF8 ("中国视图"), world = juce::String::fromUTF8 ("全球视图");
    EXPECT_EQ (WorldMapPanel::viewBadgeText (V {}), china);
    EXPECT_EQ (WorldMapPanel::viewBadgeText (V { ownInChina, taiwan, marker ("h", "HK", 22.3, 114.2), marker ("m", "MO", 22.2, 113.5) }), china);
    EXPECT_EQ (WorldMapPanel::viewBadgeText (V { ownInChina, germany }), world);
    EXPECT_EQ (WorldMapPanel::viewBadgeText (V { ownInChina, marker ("x", "DE", 0, 0) }), china);
    EXPECT_EQ (WorldMapPanel::viewBadgeText (V { marker ("x", "", 48.1, 11.6) }), world); // located, no code
    EXPECT_EQ (WorldMapPanel::countLocated (V {}), 0);
    // Counts two of three, because the marker at 0, 0 does not count whatever its code.
    EXPECT_EQ (WorldMapPanel::countLocated (V { ownInChina, marker ("x", "DE", 0, 0), germany }), 2);
}

TEST (WorldMapScene, MarkersAndLinks)
{
    const juce::Rectangle<double> map (6, 28, 600, 200);
    // 150 degrees over 600 pixels make 4 pixels per degree of longitude, and 60 over 200 make 3.33
    // per degree of latitude. The distances below follow from that.
    const MapViewBounds view { 0, 150, 0, 60 };

    {
        SCOPED_TRACE ("a marker at 0, 0 is neither placed nor linked");
        const auto scene = WorldMapPanel::layoutScene ({ marker ("x", "DE", 0, 0), ownInChina, germany }, view, map);
        ASSERT_EQ (scene.markers.size(), 2u);
        // The index is the place in the list passed in, not in the scene. The skipped first marker
        // therefore leaves 1 and 2.
        EXPECT_EQ (scene.markers[0].index, 1);
        EXPECT_EQ (scene.markers[1].index, 2);
        ASSERT_EQ (scene.links.size(), 1u);
        // A link runs from the own marker to the player, whatever their order in the list.
        EXPECT_EQ (scene.links[0].from, view.project (104.19, 35.86, map));
        EXPECT_EQ (scene.links[0].to, view.project (10.45, 51.17, map));
    }
    {
        SCOPED_TRACE ("a player within 6 px of the own marker is drawn aside; its link keeps the true point");
        const MapMarker near = marker ("near", "CN", 35.9, 104.25);    // about 0.3 px away
        const MapMarker far = marker ("far", "CN", 31.2, 121.5);
        const auto scene = WorldMapPanel::layoutScene ({ far, ownInChina, near }, view, map);
        ASSERT_EQ (scene.markers.size(), 3u);
        const auto& own = scene.markers[1];
        EXPECT_EQ (own.drawAt, own.point);
        const auto& placedFar = scene.markers[0];
        EXPECT_EQ (placedFar.drawAt, placedFar.point);
        const auto& placedNear = scene.markers[2];
        EXPECT_EQ (placedNear.point, view.project (104.25, 35.9, map));
        // The direction of the shift comes from the marker's index, here 2, times 1.7 radians. At
        // 3.4 radians it is about 7.7 pixels to the left and 1.5 up, so several players in one
        // place do not all land on the same spot.
        EXPECT_NEAR (placedNear.drawAt.x - placedNear.point.x, std::cos (2 * 1.7) * 8, 1e-9);
        EXPECT_NEAR (placedNear.drawAt.y - placedNear.point.y, std::sin (2 * 1.7) * 6, 1e-9);
        ASSERT_EQ (scene.links.size(), 2u);
        EXPECT_EQ (scene.links[0].to, placedFar.point);
        EXPECT_EQ (scene.links[1].to, placedNear.point);
        // The apex is lifted by 16 % of the distance, between 6 and 22 px.
        EXPECT_NEAR (scene.links[1].from.y - scene.links[1].apex.y - (scene.links[1].from.y - placedNear.point.y) / 2, 6.0, 1e-9);
        // Here d is about 71 pixels, so the lift is about 11.4 and neither limit applies; the near
        // player's tiny distance gets the minimum of 6. y grows downwards, so a lifted apex has
        // the smaller y.
        const double d = own.point.getDistanceFrom (placedFar.point);
        EXPECT_NEAR ((own.point.y + placedFar.point.y) / 2 - scene.links[0].apex.y, juce::jlimit (6.0, 22.0, d * 0.16), 1e-9);
    }
    {
        SCOPED_TRACE ("a long link is lifted by at most 22 px");
        // The two points are about 840 pixels apart on this map. 16 % of that would be some 135
        // pixels, so the upper limit decides.
        const auto scene = WorldMapPanel::layoutScene ({ ownInChina, germany }, { -10, 125, 28, 58 }, { 6, 28, 1200, 260 });
        ASSERT_EQ (scene.links.size(), 1u);
        const auto& l = scene.links[0];
        EXPECT_NEAR ((l.from.y + l.to.y) / 2 - l.apex.y, 22.0, 1e-9);
        EXPECT_NEAR (l.apex.x, (l.from.x + l.to.x) / 2, 1e-9);
    }
    {
        SCOPED_TRACE ("without an own marker: no links, nothing moved");
        // Both markers share the same point and still stay there: only closeness to the own marker
        // moves a player aside.
        const auto scene = WorldMapPanel::layoutScene ({ taiwan, marker ("t2", "TW", 23.7, 120.96) }, view, map);
        EXPECT_TRUE (scene.links.empty());
        ASSERT_EQ (scene.markers.size(), 2u);
        for (const auto& m : scene.markers)
            EXPECT_EQ (m.drawAt, m.point);
    }
    {
        SCOPED_TRACE ("an unlocated own marker links nothing; the first located one counts");
        // The own flag alone is not enough, the marker needs a position too. Once the first
        // located own marker is found, a second one is treated like a player and gets a link, so
        // there are two: to taiwan and to me2.
        const auto scene = WorldMapPanel::layoutScene ({ marker ("me", "", 0, 0, true), taiwan, ownInChina, marker ("me2", "JP", 35.7, 139.7, true) }, view, map);
        ASSERT_EQ (scene.links.size(), 2u);
        EXPECT_EQ (scene.links[0].from, view.project (104.19, 35.86, map));
        EXPECT_EQ (scene.links[1].to, view.project (139.7, 35.7, map));
    }
}

TEST (WorldMapScene, LabelBoxesStayInsideTheMap)
{
    const juce::Rectangle<double> map (6, 28, 600, 200);
    using R = juce::Rectangle<double>;
    // Right of the point, 8 above it.
    EXPECT_EQ (WorldMapPanel::labelBox ({ 100, 100 }, 40, false, map), R (107, 92, 54, 16));
    // A flag adds 14; the text part is at most 120 + 6 wide.
    EXPECT_EQ (WorldMapPanel::labelBox ({ 100, 100 }, 40, true, map), R (107, 92, 68, 16));
    // A long name does not widen the box beyond 128; the text width of 500 is cut down.
    EXPECT_EQ (WorldMapPanel::labelBox ({ 100, 100 }, 500, false, map), R (107, 92, 128, 16));
    // Pushed back from the right and bottom edges, held at the left and top.
    EXPECT_EQ (WorldMapPanel::labelBox ({ 600, 220 }, 40, false, map), R (606 - 54 - 4, 209, 54, 16));
    // The limits are 4 pixels at the sides and 3 at the top and bottom. Here the box would start
    // at 8, 12 and is held at 6 + 4 = 10 and 28 + 3 = 31; in the case above it ends 4 before the
    // right edge at 606.
    EXPECT_EQ (WorldMapPanel::labelBox ({ 1, 20 }, 40, false, map), R (10, 31, 54, 16));
}

TEST (WorldMapPanel, CollapseButtonAndLayout)
{
    WorldMapPanel panel;
    panel.setSize (900, 220);
    // The button ends 8 pixels before the right edge: 822 + 70 = 892 of 900.
    EXPECT_EQ (panel.getCollapseButton().getBounds(), juce::Rectangle<int> (822, 3, 70, 18));
    EXPECT_EQ (panel.getCollapseButton().getButtonText(), juce::String::fromUTF8 ("收起地图"));

    int toggles = 0;
    panel.onCollapseToggled = [&] { ++toggles; };
    panel.getCollapseButton().onClick();
    EXPECT_EQ (toggles, 1);
    // A click only reports the wish. The state and the button's text change when the owner answers
    // with setCollapsed.
    EXPECT_FALSE (panel.isCollapsed()); // the editor decides

    panel.setCollapsed (true);
    EXPECT_EQ (panel.getCollapseButton().getButtonText(), juce::String::fromUTF8 ("展开地图"));
    panel.setCollapsed (false);
    EXPECT_EQ (panel.getCollapseButton().getButtonText(), juce::String::fromUTF8 ("收起地图"));

    const std::vector<MapMarker> list { ownInChina };
    panel.setMarkers (list);
    // Setting the panel's own list again must not lose the markers.
    panel.setMarkers (panel.getMarkers());
    EXPECT_EQ (panel.getMarkers(), list);
}

TEST (WorldMapPanel, CollapsedDrawsOnlyTheHeader)
{
    WorldMapPanel panel;
    panel.setSize (700, 200);
    panel.setMarkers ({ ownInChina, germany });
    // Both pictures are taken at the same panel size, so a pixel position means the same place in
    // each.
    const juce::Image open = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    panel.setCollapsed (true);
    const juce::Image shut = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    const juce::Colour background (0xff11151f);
    int mapPixelsOpen = 0;
    // Starts below the header and samples every third pixel, which makes 56 rows of 228 points,
    // 12768 in all.
    for (int y = 30; y < 196; y += 3)
        for (int x = 8; x < 692; x += 3)
        {
            EXPECT_EQ (shut.getPixelAt (x, y), background) << x << "," << y;
            mapPixelsOpen += open.getPixelAt (x, y) != background ? 1 : 0;
            // Stops at the first wrong pixel, which would otherwise be followed by thousands of
            // messages.
            if (testing::Test::HasFailure())
                return;
        }
    // Shows that the comparison means something: the open map does draw over the background in
    // this area.
    EXPECT_GT (mapPixelsOpen, 1000);
}

TEST (WorldMapPanel, MarkersAreDrawnWhereTheyBelong)
{
    WorldMapPanel panel;
    panel.setSize (700, 240);
    panel.setMarkers ({ ownInChina, germany });
    const juce::Image image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    const auto map = WorldMapPanel::mapArea (700, 240);
    // Asks the panel for the view of its own markers, so the test projects with the same bounds as
    // the drawing.
    const auto view = panel.computeViewBounds (map.getWidth(), map.getHeight());
    // The two players are far apart, so neither is drawn aside and the projected point is the
    // middle of the dot. project takes the longitude first.
    const auto own = view.project (ownInChina.lon, ownInChina.lat, map).roundToInt();
    const auto de = view.project (germany.lon, germany.lat, map).roundToInt();
    EXPECT_EQ (image.getPixelAt (own.x, own.y), juce::Colour (0xfff59e0b));
    EXPECT_EQ (image.getPixelAt (de.x, de.y), juce::Colour (0xff10b981));
}

TEST (WorldMapPanel, UnlocatedMarkersDrawNothing)
{
    WorldMapPanel panel;
    panel.setSize (700, 240);
    // Taken before any marker is set, and compared over the whole panel, header included. The
    // unlocated German must not change the view or the badge either.
    const juce::Image empty = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    panel.setMarkers ({ marker ("ghost", "DE", 0, 0), marker ("me", "CN", 0.004, -0.003, true) });
    const juce::Image ghosts = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 700; ++x)
            if (empty.getPixelAt (x, y) != ghosts.getPixelAt (x, y))
                FAIL() << "differs at " << x << "," << y;
}

TEST (WorldMapPanel, Gallery)
{
    CorvaneLookAndFeel lookAndFeel;
    WorldMapPanel panel;
    // The panel stands alone here, without a GalleryWindow to set the look-and-feel and take it
    // off again, so the test does both itself.
    panel.setLookAndFeel (&lookAndFeel);
    panel.setSize (980, 230);
    snapshotToGallery (panel, "world-map-empty", 2.0f);

    // chen is almost at the own position in Shanghai and shows the shifted drawing, while ghost at
    // 0, 0 must not appear.
    panel.setMarkers ({ marker ("(lin) 我", "CN", 31.23, 121.47, true, "上海"), marker ("mei", "CN", 39.9, 116.4, false, "北京"),
                        marker ("kai", "TW", 25.03, 121.56, false, "台北"), marker ("ho", "HK", 22.32, 114.17, false, "中国香港"),
                        marker ("chen", "CN", 31.3, 121.5, false, "上海"), marker ("ghost", "CN", 0, 0) });
    snapshotToGallery (panel, "world-map-china", 2.0f);

    // tom has coordinates but neither a country code nor a place, so his label has to do with the
    // name.
    panel.setMarkers ({ marker ("(lin) 我", "CN", 31.23, 121.47, true, "上海"), marker ("jan", "DE", 52.52, 13.4, false, "Berlin"),
                        marker ("amy", "US", 40.71, -74.0, false, "New York"), marker ("yuki", "JP", 35.68, 139.69, false, "東京"),
                        marker ("ana", "BR", -23.55, -46.63, false, "São Paulo"), marker ("tom", "", 51.5, -0.12, false, "") });
    snapshotToGallery (panel, "world-map-world", 2.0f);

    panel.setCollapsed (true);
    // The snapshot takes the panel's bounds, so the height is reduced to the header's 24 pixels as
    // well.
    panel.setSize (980, 24);
    snapshotToGallery (panel, "world-map-collapsed", 2.0f);
    panel.setLookAndFeel (nullptr);
}
