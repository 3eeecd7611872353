#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <optional>

// Takes apart what JUCE's VST3 host stores for a plug-in: an XML "VST3PluginState" whose
// "IComponent" child holds, in base64, the bytes of the plug-in's component state. JUCE's
// VST3 wrapper writes the processor's own block first and appends its private trailer.
struct PluginStateBlock
{
    // The component bytes of a host state, or nothing when the host state is unreadable.
    static std::optional<juce::MemoryBlock> componentBytes (const juce::MemoryBlock& hostState)
    {
        const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (outer == nullptr || ! outer->hasTagName ("VST3PluginState"))
            return std::nullopt;
        const auto* component = outer->getChildByName ("IComponent");
        if (component == nullptr)
            return std::nullopt;
        juce::MemoryBlock bytes;
        if (! bytes.fromBase64Encoding (component->getAllSubText().trim()))
            return std::nullopt;
        return bytes;
    }

    // A host state that hands these component bytes to the plug-in (and no controller state).
    static juce::MemoryBlock hostStateFor (const juce::MemoryBlock& component)
    {
        juce::XmlElement outer ("VST3PluginState");
        outer.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (outer, result);
        return result;
    }

    // The processor's block at the start of the component bytes: "VC2!", a little-endian
    // 32-bit length, that many bytes of XML text, a zero byte.
    struct Parsed
    {
        juce::String problem; // empty when the block is well formed
        juce::String xmlText;
        std::unique_ptr<juce::XmlElement> xml;
    };

    static Parsed parseProcessorBlock (const juce::MemoryBlock& component)
    {
        Parsed result;
        const auto* bytes = static_cast<const unsigned char*> (component.getData());
        const auto size = component.getSize();
        if (size < 9 || std::memcmp (bytes, "VC2!", 4) != 0)
        {
            result.problem = "no \"VC2!\" block at the start of the component state";
            return result;
        }
        const juce::uint32 length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8)
                                    | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
        if (length == 0 || 8 + (size_t) length + 1 > size)
        {
            result.problem = "length field " + juce::String (length) + " does not fit " + juce::String ((int) size) + " bytes";
            return result;
        }
        if (bytes[8 + length] != 0)
        {
            result.problem = "no zero byte after the XML text";
            return result;
        }
        result.xmlText = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
        if (result.xmlText.containsChar ('\n'))
            result.problem = "the XML text is not on one line";
        else if (! result.xmlText.startsWith ("<?xml"))
            result.problem = "the XML text has no declaration";
        result.xml = juce::parseXML (result.xmlText);
        if (result.xml == nullptr && result.problem.isEmpty())
            result.problem = "the XML text does not parse";
        return result;
    }

    // Plain value of the "PARAM" child with this id; nothing when absent or not unique.
    static std::optional<double> parameterValue (const juce::XmlElement& root, const juce::String& id)
    {
        std::optional<double> value;
        int seen = 0;
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
            {
                ++seen;
                value = child->getDoubleAttribute ("value");
            }
        return seen == 1 ? value : std::nullopt;
    }
};
