/*
 * Builds a fixed table of OSC addresses in the constructor and looks rows up by address or
 * position. Control rows come first and telemetry rows after them, so controlCount is also the
 * position of the first telemetry row. The gain conversions at the end share the table's -100 dB
 * floor.
 */
#include "OscAddressMap.h"

#include <cmath>

namespace
{
const juce::String root ("/Corvane/");

OscAddressEntry row (const juce::String& address, const juce::String& paramId, OscEntryKind kind, float min,
                     float max, int channel = -1, bool isDb = false, bool isPan = false)
{
    return { root + address, paramId, kind, min, max, channel, isDb, isPan };
}
} // namespace

OscAddressMap::OscAddressMap()
{
    build();
}

OscAddressMap::~OscAddressMap() = default;

void OscAddressMap::add (OscAddressEntry entry)
{
    rows.push_back (std::move (entry));
}

void OscAddressMap::build()
{
    rows.clear();
    index.clear();

    using K = OscEntryKind;
    add (row ("master/volume", "masterVol", K::ParameterValue, 0, 1));
    add (row ("master/volume/db", "masterVol", K::ParameterValue, -100, 6, -1, true));
    add (row ("master/mute", "masterMute", K::ParameterToggle, 0, 1));
    add (row ("metro/volume", "metroVol", K::ParameterValue, 0, 1));
    add (row ("metro/volume/db", "metroVol", K::ParameterValue, -100, 6, -1, true));
    // The empty id names no parameter, so a reader has to go by the kind.
    add (row ("metro/pan", {}, K::MetronomePan, 0, 1, -1, false, true));
    add (row ("metro/mute", "metroMute", K::ParameterToggle, 0, 1));

    // Addresses count local channels from 1, parameter ids from 0.
    for (int i = 0; i < 4; ++i)
    {
        // With i = 2, "/Corvane/local/3/volume" gets "localVol_2" and channel 2.
        const juce::String local ("local/" + juce::String (i + 1) + "/"), n (i);
        add (row (local + "volume", "localVol_" + n, K::ParameterValue, 0, 1, i));
        add (row (local + "volume/db", "localVol_" + n, K::ParameterValue, -100, 6, i, true));
        add (row (local + "pan", "localPan_" + n, K::ParameterValue, 0, 1, i, false, true));
        add (row (local + "mute", "localMute_" + n, K::ParameterToggle, 0, 1, i));
        add (row (local + "solo", {}, K::LocalSolo, 0, 1, i));
    }
    // Must be taken before the telemetry rows: 7 + 4 * 5 = 27 controls, at positions 0 to 26.
    controlCount = (int) rows.size();
    jassert (controlCount == numControlEntries);

    add (row ("session/bpm", {}, K::Telemetry, 0, 999));
    add (row ("session/bpi", {}, K::Telemetry, 0, 999));
    add (row ("session/beat", {}, K::Telemetry, 0, 999));
    add (row ("session/status", {}, K::Telemetry, 0, 10));
    add (row ("session/users", {}, K::Telemetry, 0, 999));
    add (row ("session/codec", {}, K::Telemetry, 0, 0));
    add (row ("session/samplerate", {}, K::Telemetry, 0, 192000));
    add (row ("master/vu/left", {}, K::Telemetry, 0, 1));
    add (row ("master/vu/right", {}, K::Telemetry, 0, 1));
    for (int i = 0; i < 4; ++i)
    {
        const juce::String local ("local/" + juce::String (i + 1) + "/");
        add (row (local + "vu/left", {}, K::Telemetry, 0, 1, i));
        add (row (local + "vu/right", {}, K::Telemetry, 0, 1, i));
    }
    jassert ((int) rows.size() == numEntries);

    for (int i = 0; i < (int) rows.size(); ++i)
        index[rows[(size_t) i].address] = i;
}

// Matches the full address, "/Corvane/" included; -1 if there is none.
int OscAddressMap::indexOf (const juce::String& address) const
{
    const auto found = index.find (address);
    return found == index.end() ? -1 : found->second;
}

// Unchecked: i must be a valid position, so rule out indexOf's -1 first.
const OscAddressEntry& OscAddressMap::entryAt (int i) const
{
    return rows[(size_t) i];
}

// The floor gives exact silence, not 0.00001; -20 dB gives 0.1.
float dbToGain (float db)
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// Gains up to 0.0001 (-80 dB) drop straight to -100, which keeps zero and negatives out of log10.
// So -90 dB sent through dbToGain and back reads -100.
float gainToDb (float gain)
{
    return gain <= 0.0001f ? -100.0f : 20.0f * std::log10 (gain);
}
