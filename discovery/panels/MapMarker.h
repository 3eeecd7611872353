#pragma once

#include <juce_core/juce_core.h>

namespace trosil
{
// One player on the world map, built by the editor from the geo-IP cache.
struct MapMarker
{
    juce::String name;        // the label: the player's user name, or "我" for the own marker
    juce::String countryCode; // ISO 3166 two letters; empty when the location has none
    juce::String place;       // city, or the country's name when the city is empty
    double lat = 0.0;
    double lon = 0.0;
    bool isSelf = false;      // the user's own location

    // Markers at (about) 0, 0 have no location: they are neither counted nor drawn.
    bool isLocated() const { return std::abs (lat) > 0.01 || std::abs (lon) > 0.01; }

    bool operator== (const MapMarker&) const = default;
};
} // namespace trosil
