#pragma once

#include <juce_core/juce_core.h>

namespace trosil
{
// One location: a lookup's answer, or the user's guessed own location.
struct GeoResult
{
    int status = 0;            // 1 valid, 0 none
    juce::String countryCode;  // ISO 3166 two letters, upper case
    juce::String countryName;  // in Chinese
    juce::String city;         // empty for the guessed own location
    double lat = 0.0;          // degrees, north positive
    double lon = 0.0;          // degrees, east positive

    bool operator== (const GeoResult&) const = default;
};
} // namespace trosil
