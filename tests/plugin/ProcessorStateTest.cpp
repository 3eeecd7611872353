// The saved state: the block format, the attribute table, the checks and clamps on loading,
// and the one "MidiMappings" child.
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace
{
// Asks the processor for its state through the same call a host makes. The block comes back by
// value, so a test can keep, edit or reload it after the processor is gone.
juce::MemoryBlock saveState (CorvaneJuceProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Unpacks the wrapper again. The framework returns null when the block does not carry its header
// or the text does not parse, and the caller owns the element.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// A saved block of a fresh processor, changed by edit before it is written back.
juce::MemoryBlock editedBlock (const std::function<void (juce::XmlElement&)>& edit)
{
    // The edit works on parsed XML and the block is then wrapped afresh, so the length field
    // matches the edited text. Damage below the XML level needs the byte edits in
    // UnusableBlocksAreIgnored instead.
    CorvaneJuceProcessor source;
    auto xml = xmlOf (saveState (source));
    edit (*xml);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Loads in place: whatever the block does not touch keeps the value the test gave the processor
// before, which several tests rely on.
void load (CorvaneJuceProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A parameter holds its value normalised to 0..1, so it is converted back to the plain range
// before comparing. The id must name an existing parameter, because the lookup gives null
// otherwise.
float value (CorvaneJuceProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// The reverse of value(): the plain number is normalised first, because setValueNotifyingHost
// takes 0..1. Passing 1.5 straight through would not mean a volume of 1.5.
void setValue (CorvaneJuceProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Counts direct children only; elements nested deeper, such as the Mapping entries inside
// MidiMappings, are not seen.
int childrenNamed (const juce::XmlElement& xml, const char* name)
{
    int n = 0;
    for (auto* child : xml.getChildIterator())
        n += child->hasTagName (name) ? 1 : 0;
    return n;
}

// The new element belongs to mappings. The pointer is returned so that a caller can add further
// attributes, such as the type, before the block is written.
juce::XmlElement* mapping (juce::XmlElement& mappings, const char* paramId, int cc, int channel)
{
    auto* m = mappings.createNewChildElement ("Mapping");
    m->setAttribute ("paramId", paramId);
    m->setAttribute ("cc", cc);
    m->setAttribute ("channel", channel);
    return m;
}
} // namespace

TEST (ProcessorState, FreshStateBlockAndAttributes)
{
    CorvaneJuceProcessor processor;
    const auto block = saveState (processor);

    // The framework's binary wrapper: magic, length, one line of XML, a zero byte.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is little-endian and is put together byte by byte, so the result does not depend
    // on the machine's byte order. Bytes 10 02 00 00 (hex) give 16 + 512 = 528.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // Nine bytes are not text: four of magic, four of length and the closing zero.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The explicit length keeps the closing zero out of the string, so the searches below see the
    // XML text alone.
    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    // With a start position of 0, rfind can match at the very beginning or not at all, which makes
    // this a prefix test.
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);

    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));
    // The expected text of the attributes for a processor nobody has touched. Booleans are stored
    // as 1 or 0 and the scale as "1.0". The order of the rows matters, since the loop below walks
    // the attributes by index.
    struct Attribute
    {
        const char* key;
        const char* text;
    } attributes[] = {
        { "stateVersion", "3" },          { "lastServer", "ninbot.com:2049" }, { "lastUsername", "" },
        { "scaleFactor", "1.0" },         { "chatSidebarVisible", "1" },       { "infoStripVisible", "0" },
        { "worldMapVisible", "1" },       { "localCh0Input", "0" },            { "localCh0Tx", "1" },
        { "localCh1Input", "1" },         { "localCh1Tx", "0" },               { "localCh2Input", "2" },
        { "localCh2Tx", "0" },            { "localCh3Input", "3" },            { "localCh3Tx", "0" },
        { "routingMode", "0" },           { "oscEnabled", "0" },               { "oscReceivePort", "9000" },
        { "oscSendIP", "127.0.0.1" },     { "oscSendPort", "9001" },           { "midiInputDeviceId", "" },
        { "midiOutputDeviceId", "" },
    };
    // In the table's order, right after any attribute the framework writes itself.
    int index = xml->getNumAttributes() - (int) std::size (attributes);
    // A negative index would mean the block has fewer attributes than the table, and the loop
    // would start before the first one.
    ASSERT_GE (index, 0);
    for (const auto& a : attributes)
    {
        EXPECT_EQ (xml->getAttributeName (index).toStdString(), a.key);
        EXPECT_EQ (xml->getAttributeValue (index).toStdString(), a.text) << a.key;
        ++index;
    }
    // The parameter tree writes one PARAM child for each parameter, so adding or removing a
    // parameter changes this number.
    EXPECT_EQ (childrenNamed (*xml, "PARAM"), 85);
    // The child is there even though nothing has been mapped yet.
    EXPECT_EQ (childrenNamed (*xml, "MidiMappings"), 1);
}

TEST (ProcessorState, RoundTripThroughTheBinaryWrapper)
{
    // The source gets values that mostly differ from a fresh processor's, so a load that did
    // nothing would be noticed.
    CorvaneJuceProcessor source;
    setValue (source, "masterVol", 1.5f);
    setValue (source, "localVol_0", 0.25f);
    setValue (source, "localPan_2", -0.5f);
    setValue (source, "metroMute", 1.0f);
    setValue (source, "localSolo_3", 1.0f);
    setValue (source, "metroPan", 0.75f);
    source.lastServer = "jam.example.org:2050";
    // The name is not ASCII, so it must be decoded as UTF-8 here and has to survive the XML text
    // in the block.
    source.setLastUsername (juce::String::fromUTF8 ("小明"));
    source.scaleFactor = 1.5f;
    source.chatSidebarVisible = false;
    source.infoStripVisible = true;
    source.worldMapVisible = false;
    // The reverse of the default 0, 1, 2, 3, so that no channel holds its default.
    source.localChInput = { 3, 2, 1, 0 };
    // Channels 1 and 3 transmit, while by default channel 0 does. The flags are atomics and are
    // set one at a time.
    for (int i = 0; i < 4; ++i)
        source.localChTx[(size_t) i] = (i % 2) == 1;
    source.routingMode = 2;
    source.oscReceivePort = 9100;
    source.oscSendIP = "192.168.1.20";
    source.oscSendPort = 9101;
    // The MIDI devices saved are those the mapper has open (its own tests open some).
    source.midiInputDeviceId = "in-1";
    source.midiOutputDeviceId = "out-1";

    const auto block = saveState (source);
    // The id "in-1" set above is not written, because no device is open under it.
    EXPECT_EQ (xmlOf (block)->getStringAttribute ("midiInputDeviceId"), juce::String());
    // The scale is written as it stands, yet the target below still ends at 1.0: this attribute is
    // saved but not restored.
    EXPECT_EQ (xmlOf (block)->getStringAttribute ("scaleFactor"), juce::String ("1.5"));

    CorvaneJuceProcessor target;
    load (target, block);
    // metroVol was not changed on the source; it is here to show that an untouched parameter also
    // agrees after loading.
    for (auto* id : { "masterVol", "localVol_0", "localPan_2", "metroMute", "localSolo_3", "metroPan", "metroVol" })
        EXPECT_FLOAT_EQ (value (target, id), value (source, id)) << id;
    EXPECT_EQ (target.lastServer, juce::String ("jam.example.org:2050"));
    EXPECT_EQ (target.getLastUsername(), juce::String (juce::CharPointer_UTF8 ("小明")));
    EXPECT_EQ (target.scaleFactor, 1.0f);
    EXPECT_FALSE (target.chatSidebarVisible);
    EXPECT_TRUE (target.infoStripVisible);
    EXPECT_FALSE (target.worldMapVisible);
    EXPECT_EQ (target.localChInput, source.localChInput);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (target.localChTx[(size_t) i].load(), (i % 2) == 1) << i;
    EXPECT_EQ (target.routingMode, 2);
    EXPECT_EQ (target.oscReceivePort, 9100);
    EXPECT_EQ (target.oscSendIP, juce::String ("192.168.1.20"));
    EXPECT_EQ (target.oscSendPort, 9101);
    EXPECT_TRUE (target.midiInputDeviceId.isEmpty());
    EXPECT_TRUE (target.midiOutputDeviceId.isEmpty());

    // And a fresh processor's block restores a fresh processor's values.
    CorvaneJuceProcessor fresh, restored;
    // Set away from the default first, so the check below proves that the load overwrote it.
    restored.lastServer = "other:1";
    load (restored, saveState (fresh));
    // Both processors build the same parameter list, so the index pairs them up. The normalised
    // values are compared exactly, without a tolerance.
    for (auto* parameter : fresh.getParameters())
        EXPECT_EQ (restored.getParameters()[parameter->getParameterIndex()]->getValue(), parameter->getValue());
    EXPECT_EQ (restored.lastServer, juce::String ("ninbot.com:2049"));
    EXPECT_TRUE (restored.getLastUsername().isEmpty());
}

TEST (ProcessorState, LoadingChecksAndClamps)
{
    struct Case
    {
        const char* key;
        juce::var stored;
        std::function<void (CorvaneJuceProcessor&)> check;
    };
    // Each row stores one value and checks one member. The name "anonymous" is dropped in exactly
    // that spelling, and a host without a port comes back with port 2049. Numbers out of range
    // move to the nearest limit: input 7 becomes 3 and -1 becomes 0, routing mode 5 becomes 2, and
    // ports stay within 1..65535, so 70000 becomes 65535.
    const Case cases[] = {
        { "lastUsername", "anonymous", [] (auto& p) { EXPECT_TRUE (p.getLastUsername().isEmpty()); } },
        { "lastUsername", "Anonymous", [] (auto& p) { EXPECT_EQ (p.getLastUsername(), juce::String ("Anonymous")); } },
        { "lastUsername", "anonymous:bob", [] (auto& p) { EXPECT_EQ (p.getLastUsername(), juce::String ("anonymous:bob")); } },
        { "lastServer", "", [] (auto& p) { EXPECT_EQ (p.lastServer, juce::String ("ninbot.com:2049")); } },
        { "lastServer", "ninbot.com", [] (auto& p) { EXPECT_EQ (p.lastServer, juce::String ("ninbot.com:2049")); } },
        { "lastServer", "ninbot.com:2050", [] (auto& p) { EXPECT_EQ (p.lastServer, juce::String ("ninbot.com:2050")); } },
        { "localCh2Input", 7, [] (auto& p) { EXPECT_EQ (p.localChInput[2], 3); } },
        { "localCh2Input", -1, [] (auto& p) { EXPECT_EQ (p.localChInput[2], 0); } },
        { "routingMode", 5, [] (auto& p) { EXPECT_EQ (p.routingMode, 2); } },
        { "routingMode", -3, [] (auto& p) { EXPECT_EQ (p.routingMode, 0); } },
        { "oscReceivePort", 0, [] (auto& p) { EXPECT_EQ (p.oscReceivePort, 1); } },
        { "oscReceivePort", 70000, [] (auto& p) { EXPECT_EQ (p.oscReceivePort, 65535); } },
        { "oscSendPort", -5, [] (auto& p) { EXPECT_EQ (p.oscSendPort, 1); } },
        { "oscSendPort", 65536, [] (auto& p) { EXPECT_EQ (p.oscSendPort, 65535); } },
        { "scaleFactor", 1.5, [] (auto& p) { EXPECT_EQ (p.scaleFactor, 1.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " = " + c.stored.toString().toStdString());
        // The value is written as text, the form a saved block holds, so numbers and strings take
        // the same path through the loader.
        const auto block = editedBlock ([&] (juce::XmlElement& xml) { xml.setAttribute (c.key, c.stored.toString()); });
        CorvaneJuceProcessor processor;
        // Neither the default nor the stored 1.5. In the last row a load that skipped the scale
        // would leave 2.0, so the expected 1.0 must have been set by loading.
        processor.scaleFactor = 2.0f;
        load (processor, block);
        c.check (processor);
    }
}

TEST (ProcessorState, MissingAttributesTakeTheirDefaultsOrLeaveTheMemberAlone)
{
    const auto block = editedBlock ([] (juce::XmlElement& xml) {
        // Counting down keeps the indices still to visit valid, because a removal shifts the
        // attributes behind it.
        for (int i = xml.getNumAttributes(); --i >= 0;)
            xml.removeAttribute (xml.getAttributeName (i));
    });

    CorvaneJuceProcessor processor;
    // The members start away from their defaults, so afterwards it shows which ones the load reset
    // and which it left alone.
    processor.chatSidebarVisible = false;
    processor.infoStripVisible = true;  // no key: unchanged
    processor.worldMapVisible = false;  // no key: unchanged
    processor.localChInput = { 3, 3, 3, 3 };
    for (auto& tx : processor.localChTx)
        tx = false;
    processor.routingMode = 1;
    processor.oscEnabled = true;
    // Ports 1 and 2 are within the accepted range, so it is the missing key, not a clamp, that
    // brings back 9000 and 9001.
    processor.oscReceivePort = 1;
    processor.oscSendIP = "10.0.0.1";
    processor.oscSendPort = 2;
    processor.lastServer = "somewhere:1";
    processor.setLastUsername ("bob");
    processor.midiInputDeviceId = "in";
    load (processor, block);

    EXPECT_TRUE (processor.chatSidebarVisible);
    EXPECT_TRUE (processor.infoStripVisible);
    EXPECT_FALSE (processor.worldMapVisible);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ (processor.localChInput, (std::array<int32_t, 4> { 0, 1, 2, 3 }));
    // Channel 0 is the one that shows the reset, since it was switched off above and transmits by
    // default.
    EXPECT_TRUE (processor.localChTx[0].load());
    EXPECT_FALSE (processor.localChTx[1].load());
    EXPECT_EQ (processor.routingMode, 0);
    EXPECT_FALSE (processor.oscEnabled);
    EXPECT_EQ (processor.oscReceivePort, 9000);
    EXPECT_EQ (processor.oscSendIP, juce::String ("127.0.0.1"));
    EXPECT_EQ (processor.oscSendPort, 9001);
    EXPECT_EQ (processor.lastServer, juce::String ("ninbot.com:2049"));
    EXPECT_TRUE (processor.getLastUsername().isEmpty());
    EXPECT_TRUE (processor.midiInputDeviceId.isEmpty());
}

TEST (ProcessorState, RemoteSlotsAreNeverRestored)
{
    // The source saves non-default values for the 16 remote slots, so a loader that took them from
    // the block would be caught by the checks below.
    CorvaneJuceProcessor source;
    for (int j = 0; j < 16; ++j)
    {
        const juce::String n (j);
        // The joined string is a temporary that lives until the end of the full expression, so the
        // raw pointer stays valid during the call.
        setValue (source, ("remoteVol_" + n).toRawUTF8(), 0.3f);
        setValue (source, ("remotePan_" + n).toRawUTF8(), 0.6f);
        setValue (source, ("remoteMute_" + n).toRawUTF8(), 1.0f);
        setValue (source, ("remoteSolo_" + n).toRawUTF8(), 1.0f);
    }
    // These two do come back, which shows that the block was loaded and that just the remote slots
    // were held back.
    setValue (source, "masterVol", 0.4f);
    setValue (source, "localVol_0", 1.8f);

    CorvaneJuceProcessor target;
    setValue (target, "remoteVol_5", 1.9f); // the live value goes back to the default too
    load (target, saveState (source));

    for (int j = 0; j < 16; ++j)
    {
        const juce::String n (j);
        EXPECT_FLOAT_EQ (value (target, ("remoteVol_" + n).toRawUTF8()), 1.0f) << j;
        EXPECT_FLOAT_EQ (value (target, ("remotePan_" + n).toRawUTF8()), 0.0f) << j;
        EXPECT_FLOAT_EQ (value (target, ("remoteMute_" + n).toRawUTF8()), 0.0f) << j;
        EXPECT_FLOAT_EQ (value (target, ("remoteSolo_" + n).toRawUTF8()), 0.0f) << j;
    }
    EXPECT_FLOAT_EQ (value (target, "masterVol"), 0.4f);
    EXPECT_FLOAT_EQ (value (target, "localVol_0"), 1.8f);
}

TEST (ProcessorState, UnusableBlocksAreIgnored)
{
    CorvaneJuceProcessor source;
    source.lastServer = "saved:1";
    setValue (source, "masterVol", 0.2f);
    const auto good = saveState (source);

    // Works on a copy of the good block, so one case's damage does not reach the next.
    auto variant = [&] (const std::function<void (juce::MemoryBlock&)>& change) {
        juce::MemoryBlock b (good);
        change (b);
        return b;
    };
    // Writes the length into bytes 4 to 7, lowest byte first, as the first test reads it.
    // 0x80000010 becomes 10 00 00 80, which is negative when read as a signed 32-bit number.
    auto setLength = [] (juce::MemoryBlock& b, uint32_t length) {
        for (int i = 0; i < 4; ++i)
            static_cast<char*> (b.getData())[4 + i] = (char) ((length >> (8 * i)) & 0xff);
    };
    // The rows fail at different stages: the magic, a block too short to hold text, a length
    // without usable text, text that does not parse, and finally valid XML whose root has the
    // wrong name.
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    } cases[] = {
        { "first byte changed", variant ([] (auto& b) { static_cast<char*> (b.getData())[0] = 'W'; }) },
        { "eight bytes only", variant ([] (auto& b) { b.setSize (8); }) },
        { "empty", juce::MemoryBlock() },
        { "zero length", variant ([&] (auto& b) { setLength (b, 0); }) },
        { "negative length", variant ([&] (auto& b) { setLength (b, 0x80000010u); }) },
        { "not XML", variant ([] (auto& b) { std::memcpy (static_cast<char*> (b.getData()) + 8, "garbage!", 8); }) },
        { "another root", editedBlock ([] (juce::XmlElement& xml) { xml.setTagName ("Settings"); }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CorvaneJuceProcessor processor;
        // These live values differ from the defaults and from those in the good block, so even a
        // partial load would show in the checks below.
        processor.lastServer = "current:1";
        setValue (processor, "masterVol", 1.7f);
        load (processor, c.block);
        EXPECT_EQ (processor.lastServer, juce::String ("current:1"));
        EXPECT_FLOAT_EQ (value (processor, "masterVol"), 1.7f);
    }

    // A length field larger than the block reads what the block holds.
    CorvaneJuceProcessor processor;
    // The real text is nine bytes shorter than the block, so this length claims 1009 bytes too
    // many. The load must stop at the block's end and still succeed.
    load (processor, variant ([&] (auto& b) { setLength (b, (uint32_t) b.getSize() + 1000); }));
    EXPECT_EQ (processor.lastServer, juce::String ("saved:1"));
}

TEST (ProcessorState, ExactlyOneMidiMappingsChildThroughSaveAndLoad)
{
    // A fresh block already has a MidiMappings child, so it is deleted before the new one is made;
    // otherwise the block would hold two.
    const auto withMappings = editedBlock ([] (juce::XmlElement& xml) {
        xml.deleteAllChildElementsWithTagName ("MidiMappings");
        auto* mappings = xml.createNewChildElement ("MidiMappings");
        mapping (*mappings, "masterVol", 7, 1);
        mapping (*mappings, "masterMute", 60, 2)->setAttribute ("type", "note");
    });

    CorvaneJuceProcessor processor;
    load (processor, withMappings);
    // The save adds this child itself, so a copy left in the tree would put a second one into the
    // next block.
    EXPECT_EQ (childrenNamed (*processor.parameters.copyState().createXml(), "MidiMappings"), 0)
        << "the live tree must not keep the loaded mappings";

    // Saved again (twice), the block holds the mappings once.
    for (int round = 0; round < 2; ++round)
    {
        auto saved = xmlOf (saveState (processor));
        ASSERT_EQ (childrenNamed (*saved, "MidiMappings"), 1);
        auto* mappings = saved->getChildByName ("MidiMappings");
        // Both entries come back in the order they were loaded: the controller mapping first, then
        // the one of type note.
        ASSERT_EQ (mappings->getNumChildElements(), 2);
        EXPECT_EQ (mappings->getChildElement (0)->getStringAttribute ("paramId"), juce::String ("masterVol"));
        EXPECT_EQ (mappings->getChildElement (1)->getStringAttribute ("type"), juce::String ("note"));
        // Loads the processor's own output, so the second round shows that repeated saving and
        // loading does not add up: there are still two mappings, not four.
        load (processor, saveState (processor));
    }

    // A block without the child keeps the mappings.
    load (processor, editedBlock ([] (juce::XmlElement& edited) { edited.deleteAllChildElementsWithTagName ("MidiMappings"); }));
    // Both earlier mappings are still there: a missing child means no change, unlike a child that
    // holds a new set.
    auto xml = xmlOf (saveState (processor));
    ASSERT_EQ (childrenNamed (*xml, "MidiMappings"), 1);
    EXPECT_EQ (xml->getChildByName ("MidiMappings")->getNumChildElements(), 2);

    // A block with a newer set replaces them.
    load (processor, editedBlock ([] (juce::XmlElement& edited) {
        edited.deleteAllChildElementsWithTagName ("MidiMappings");
        mapping (*edited.createNewChildElement ("MidiMappings"), "metroVol", 10, 3);
    }));
    xml = xmlOf (saveState (processor));
    ASSERT_EQ (childrenNamed (*xml, "MidiMappings"), 1);
    // One mapping, not three: the loaded set takes the place of the old one instead of being
    // merged into it.
    ASSERT_EQ (xml->getChildByName ("MidiMappings")->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildByName ("MidiMappings")->getChildElement (0)->getStringAttribute ("paramId"),
               juce::String ("metroVol"));
}
