#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The host parameters as a host must see them, written out from the product's parameter
// table (not from the processor's code), in host order.
struct ExpectedParameter
{
    enum class Kind { volume, pan, toggle };

    juce::String id, name;
    Kind kind;
    float defaultPlain;

    float minimum() const { return kind == Kind::pan ? -1.0f : 0.0f; }
    float maximum() const { return kind == Kind::volume ? 2.0f : 1.0f; }
    float defaultNormalised() const { return (defaultPlain - minimum()) / (maximum() - minimum()); }
    bool isRemote() const { return id.startsWith ("remote"); }
};

inline std::vector<ExpectedParameter> expectedParameters()
{
    using K = ExpectedParameter::Kind;
    std::vector<ExpectedParameter> list {
        { "masterVol", "Master Volume", K::volume, 1.0f },
        { "masterMute", "Master Mute", K::toggle, 0.0f },
        { "metroVol", "Metronome Volume", K::volume, 0.5f },
        { "metroMute", "Metronome Mute", K::toggle, 0.0f },
    };
    for (int i = 0; i < 4; ++i)
    {
        const juce::String ch ("Local Ch" + juce::String (i + 1));
        list.push_back ({ "localVol_" + juce::String (i), ch + " Volume", K::volume, 1.0f });
        list.push_back ({ "localPan_" + juce::String (i), ch + " Pan", K::pan, 0.0f });
        list.push_back ({ "localMute_" + juce::String (i), ch + " Mute", K::toggle, 0.0f });
    }
    for (int j = 0; j < 16; ++j)
    {
        const juce::String slot ("Remote " + juce::String (j + 1));
        list.push_back ({ "remoteVol_" + juce::String (j), slot + " Volume", K::volume, 1.0f });
        list.push_back ({ "remotePan_" + juce::String (j), slot + " Pan", K::pan, 0.0f });
        list.push_back ({ "remoteMute_" + juce::String (j), slot + " Mute", K::toggle, 0.0f });
        list.push_back ({ "remoteSolo_" + juce::String (j), slot + " Solo", K::toggle, 0.0f });
    }
    for (int i = 0; i < 4; ++i)
        list.push_back ({ "localSolo_" + juce::String (i), "Local Ch" + juce::String (i + 1) + " Solo", K::toggle, 0.0f });
    list.push_back ({ "metroPan", "Metronome Pan", K::pan, 0.0f });
    return list;
}

// The VST3 parameter id JUCE's wrapper derives from a string identifier (its hash, top bit
// clear). Automation in a host's project is stored against these numbers.
inline juce::uint32 vst3IdForStringId (const juce::String& id)
{
    return ((juce::uint32) id.hashCode()) & 0x7fffffffu;
}
