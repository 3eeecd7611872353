/*
 * Projects longitude and latitude linearly onto a pixel rectangle, so callers that pass the same
 * bounds and rectangle get matching positions.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trosil
{
// The part of the globe a map shows, in degrees, projected equirectangularly.
struct MapViewBounds
{
    double lonMin = 0.0;
    double lonMax = 0.0;
    double latMin = 0.0;
    double latMax = 0.0;

    double x (double lon, const juce::Rectangle<double>& map) const
    {
        return map.getX() + (lon - lonMin) / juce::jmax (lonMax - lonMin, 0.001) * map.getWidth();
    }

    double y (double lat, const juce::Rectangle<double>& map) const
    {
        // Flipped because pixel y grows downwards: latMax lands on the top edge. The 0.001 floor
        // avoids dividing by an empty span.
        return map.getY() + (1.0 - (lat - latMin) / juce::jmax (latMax - latMin, 0.001)) * map.getHeight();
    }

    juce::Point<double> project (double lon, double lat, const juce::Rectangle<double>& map) const
    {
        return { x (lon, map), y (lat, map) };
    }

    bool operator== (const MapViewBounds&) const = default;
};
} // namespace trosil
