#pragma once

namespace trosil
{
struct GeoPoint
{
    double lon;
    double lat;
};

struct GeoPolygon
{
    const GeoPoint* points;
    int count; // the last point repeats the first
};

// The simplified land outlines of the world map, in the order of drawing: ten of the world
// (Eurasia, Great Britain, North America, South America, Africa, Australia, the Indonesian
// islands, New Zealand, Japan, Korea), then China, Taiwan and Hainan.
struct LandOutlines
{
    static constexpr int count = 13;
    static constexpr int firstChinaOutline = 10;
    static const GeoPolygon& get (int index); // 0 <= index < count
};
} // namespace trosil
