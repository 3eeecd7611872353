#pragma once

#include "LandOutlines.h"
#include "MapMarker.h"
#include "MapViewBounds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace trosil
{
// The strip of the editor window that shows where the room's players are: a header (title,
// view badge, count, collapse button) and a map of simplified land outlines that zooms itself
// to the located players, with a line from the user's own position to every other player.
// The editor feeds the markers; the panel never looks anything up. Message thread only.
class WorldMapPanel : public juce::Component
{
public:
    WorldMapPanel();
    ~WorldMapPanel() override;

    std::function<void()> onCollapseToggled;

    void setMarkers (const std::vector<MapMarker>& newMarkers);
    const std::vector<MapMarker>& getMarkers() const { return markers; }

    // Collapsed: only the header shows, and the button offers "展开地图".
    void setCollapsed (bool shouldBeCollapsed);
    bool isCollapsed() const { return collapsed; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The view for a map area of width x height pixels: the players' part of the globe, or
    // China when there are only players there (or none), fitted to the area's aspect.
    static MapViewBounds computeViewBounds (const std::vector<MapMarker>& markers, double width, double height);
    MapViewBounds computeViewBounds (double width, double height) const { return computeViewBounds (markers, width, height); }

    // Where the located markers go on a map area, and the lines from the own marker.
    struct PlacedMarker
    {
        int index;                  // in the marker list
        juce::Point<double> point;  // the projected location
        juce::Point<double> drawAt; // where it is drawn: moved aside when it would hide under the own marker
    };
    struct Link
    {
        juce::Point<double> from, apex, to; // own marker, lifted midpoint, the player's location
    };
    struct Scene
    {
        std::vector<PlacedMarker> markers; // located markers in list order
        std::vector<Link> links;           // to every other located marker, in list order
    };
    static Scene layoutScene (const std::vector<MapMarker>& markers, const MapViewBounds& view,
                              const juce::Rectangle<double>& map);

    // The label box of a marker drawn at point, for a text of textWidth pixels (the box keeps
    // inside the map area).
    static juce::Rectangle<double> labelBox (juce::Point<double> point, int textWidth, bool hasFlag,
                                             const juce::Rectangle<double>& map);

    // "全球视图" when some located player is outside China, else "中国视图".
    static juce::String viewBadgeText (const std::vector<MapMarker>& markers);
    static int countLocated (const std::vector<MapMarker>& markers);

    // The map area for a panel of this size (below the header).
    static juce::Rectangle<double> mapArea (int width, int height);
    static constexpr int headerHeight = 24;

    juce::TextButton& getCollapseButton() { return collapseButton; }

private:
    std::vector<MapMarker> markers;
    bool collapsed = false;
    juce::TextButton collapseButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorldMapPanel)
};

// Projects a closed outline onto map, fills it, then strokes it (mitred joints).
void drawGeoPolygon (juce::Graphics& g, const GeoPoint* points, int pointCount, const MapViewBounds& view,
                     const juce::Rectangle<double>& map, juce::Colour fill, juce::Colour outline, float thickness);
} // namespace trosil
