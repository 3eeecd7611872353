// Saved states from files anybody may have made: what the reader would nest too deep, expand or
// take too long over is refused before parsing, and the current state stays as it is.
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "SavedStateGuard.h"

#include <cstring>
#include <string>

namespace
{
// Builds the block layout the framework's reader expects: four magic bytes, a 32-bit length, the
// XML text and one closing byte, so xml.size() + 9 bytes in all. Nothing checks the text, which
// lets the tests wrap malformed XML too.
juce::MemoryBlock wrap (const std::string& xml)
{
    juce::MemoryBlock block;
    const auto length = (uint32_t) xml.size();
    block.append ("VC2!", 4);
    for (int i = 0; i < 4; ++i)
    {
        // Lowest byte first whatever the host's byte order: a text of 300 bytes (0x12c) gives 2c
        // 01 00 00. The closing byte is not counted.
        const char b = (char) ((length >> (8 * i)) & 0xff);
        block.append (&b, 1);
    }
    block.append (xml.data(), xml.size());
    block.append ("", 1);
    return block;
}

// The root is level 1 and the loop starts at 1, so depth 3 gives Parameters holding two nested
// <a>. The inner text lands inside the deepest element.
std::string nested (int depth, const char* inner = "")
{
    std::string open, close;
    for (int i = 1; i < depth; ++i)
    {
        open += "<a>";
        close += "</a>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters lastServer=\"deep:1\">" + open + inner + close
           + "</Parameters>";
}

bool guardAccepts (const std::string& xml)
{
    const auto block = wrap (xml);
    return SavedStateGuard::accepts (block.getData(), (int) block.getSize());
}
} // namespace

// The processor's own states pass, whatever the user typed into them.
TEST (SavedStateGuard, TheProcessorsOwnStatesPass)
{
    CorvaneJuceProcessor processor;
    processor.lastServer = juce::String::fromUTF8 ("房间 \"<&>\" 'x'\n\t;");
    processor.setLastUsername (juce::String::fromUTF8 ("用户&amp;"));
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    EXPECT_TRUE (SavedStateGuard::accepts (block.getData(), (int) block.getSize()));

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    // The mappings are siblings, so 200 of them add size but no depth.
    auto* mappings = xml->createNewChildElement ("MidiMappings");
    for (int i = 0; i < 200; ++i)
    {
        auto* m = mappings->createNewChildElement ("Mapping");
        m->setAttribute ("paramId", "masterVol");
        m->setAttribute ("cc", i);
    }
    juce::MemoryBlock withMappings;
    juce::AudioProcessor::copyXmlToBinary (*xml, withMappings);
    EXPECT_TRUE (SavedStateGuard::accepts (withMappings.getData(), (int) withMappings.getSize()));
    // Written indented, as an editor might leave it.
    EXPECT_TRUE (guardAccepts (xml->toString().toStdString()));
}

// Depth is tested on both sides of the limit: exactly kMaxDepth levels pass, one more is refused.
TEST (SavedStateGuard, WhatTheReaderCouldNestTooDeepIsRefused)
{
    EXPECT_TRUE (guardAccepts (nested (SavedStateGuard::kMaxDepth)));
    // Already at the limit, so this passes only if the self-closing <b/> adds no level and the
    // tags inside the comment and the processing instruction are not counted.
    EXPECT_TRUE (guardAccepts (nested (SavedStateGuard::kMaxDepth, "<b/><!-- <c><c><c> --><?pi <d><d>?>")));
    // Rows built with nested (2, ...) stay far less deep than the first one, so their inner text
    // has to be what gets them refused.
    const struct
    {
        const char* what;
        std::string xml;
    } refused[] = {
        { "one level too deep", nested (SavedStateGuard::kMaxDepth + 1) },
        { "a DOCTYPE with its own entities",
          "<!DOCTYPE p [<!ENTITY e \"<a><a><a></a></a></a>\">]><Parameters>&e;</Parameters>" },
        { "markup in an entity name", nested (2, "&</a></a><a><a><a>;") },
        { "CDATA", nested (2, "<![CDATA[<a>]]>") },
        { "a tag the reader would read further than here", nested (2, "<a \"<a><a>\">") },
        { "an attribute without quotes", "<Parameters a=1></Parameters>" },
        { "unterminated", "<Parameters><a>" },
        { "not UTF-8", nested (2, "\xc0\xbc") },
        { "text before the root", "x<Parameters/>" },
        { "nothing", "" },
    };
    for (const auto& r : refused)
        EXPECT_FALSE (guardAccepts (r.xml)) << r.what;

    // The block itself: too big, or not the framework's wrapper.
    std::string big = "<Parameters lastServer=\"";
    // The padding alone is as long as the limit, so the markup and the wrapper push the block past
    // it.
    big.append ((size_t) SavedStateGuard::kMaxBlockBytes, 'x');
    big += "\"/>";
    EXPECT_FALSE (guardAccepts (big));
    auto block = wrap ("<Parameters/>");
    static_cast<char*> (block.getData())[0] = 'W';
    EXPECT_FALSE (SavedStateGuard::accepts (block.getData(), (int) block.getSize()));
    // The size claims 100 bytes behind a null pointer, so the guard must refuse before it reads.
    EXPECT_FALSE (SavedStateGuard::accepts (nullptr, 100));
}

// Refused blocks leave the processor as it was: the deep one would otherwise overflow the
// host's stack in the framework's reader, the big one would be read whole.
TEST (ProcessorState, HostileBlocksLeaveTheStateAsItIs)
{
    // The first attribute would replace lastServer if the block were loaded, which makes a wrongly
    // accepted block visible.
    std::string big = "<Parameters lastServer=\"big:1\" pad=\"";
    big.append ((size_t) SavedStateGuard::kMaxBlockBytes, 'x');
    big += "\"/>";
    const struct
    {
        const char* what;
        std::string xml;
    } cases[] = {
        { "100000 levels", nested (100000) },
        { "over 1 MiB", big },
        { "entities from a DOCTYPE",
          "<!DOCTYPE p [<!ENTITY e \"x\">]><Parameters lastServer=\"dtd:1&e;\"></Parameters>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each case keeps one case's result from hiding another's.
        CorvaneJuceProcessor processor;
        processor.lastServer = "current:1";
        const auto block = wrap (c.xml);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor.lastServer, juce::String ("current:1"));
    }

    // The counterpart to the refusals: a block from the same wrap() does change lastServer, so the
    // cases above are not refused merely for their wrapping.
    CorvaneJuceProcessor processor;
    const auto ok = wrap (nested (3));
    processor.setStateInformation (ok.getData(), (int) ok.getSize());
    EXPECT_EQ (processor.lastServer, juce::String ("deep:1")) << "a harmless block still loads";
}
