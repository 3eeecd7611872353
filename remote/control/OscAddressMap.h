#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

// What one row of the OSC address table drives.
enum class OscEntryKind
{
    ParameterValue = 0,  // a continuous host parameter (dB and pan rows are converted)
    ParameterToggle = 1, // a boolean host parameter: 0.5 or more is on
    MetronomePan = 2,    // the engine's metronome pan, no host parameter
    LocalSolo = 3,       // solo of a local channel, no host parameter
    Telemetry = 4        // only ever sent
};

struct OscAddressEntry
{
    juce::String address;
    juce::String paramId; // empty for the kinds without a host parameter
    OscEntryKind kind = OscEntryKind::Telemetry;
    float min = 0.0f;
    float max = 1.0f;
    int channel = -1; // local channel 0 to 3 for local rows
    bool isDb = false;
    bool isPan = false; // 0 to 1, 0.5 centre
};

// The fixed table of the OSC addresses that map one-to-one onto a mixer control or a
// feedback value: 27 controls first, then 17 values that are only sent.
class OscAddressMap
{
public:
    static constexpr int numControlEntries = 27;
    static constexpr int numEntries = 44;

    OscAddressMap();
    ~OscAddressMap();

    void build();

    // Exact, case-sensitive; -1 when the address is not in the table.
    int indexOf (const juce::String& address) const;
    const OscAddressEntry& entryAt (int index) const;
    int size() const { return (int) rows.size(); }

    static float panFromUnit (float x) { return 2.0f * x - 1.0f; }
    static float panToUnit (float p) { return (p + 1.0f) / 2.0f; }

private:
    void add (OscAddressEntry entry);

    std::vector<OscAddressEntry> rows;
    std::unordered_map<juce::String, int> index;
    int controlCount = 0;
};

// 0 at -100 dB and below.
float dbToGain (float db);
// -100 for a gain of 0.0001 and below.
float gainToDb (float gain);
