// The processor's saved-state reader on arbitrary blocks, as a host hands them over from a
// project or preset file. Whatever it loads, the state it then saves must load again (when
// it stays within the size limit). Keys that would open sockets or devices are renamed first:
// a fuzz run must not bind ports, send packets or open MIDI devices.

#include "CorvaneJuceProcessor.h"
#include "SavedStateGuard.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

void rename (std::vector<unsigned char>& bytes, const char* key)
{
    const size_t n = std::strlen (key);
    for (size_t i = 0; i + n <= bytes.size(); ++i)
        if (std::memcmp (bytes.data() + i, key, n) == 0)
            bytes[i + n - 1] = '_';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) SavedStateGuard::kMaxBlockBytes + 16)
        return 0;
    // One processor for the whole run, torn down before the framework's own statics.
    static juce::ScopedJuceInitialiser_GUI* juce = nullptr;
    static CorvaneJuceProcessor* processor = nullptr;
    static bool cleanupRegistered = false;
    if (processor == nullptr)
    {
        juce = new juce::ScopedJuceInitialiser_GUI();
        processor = new CorvaneJuceProcessor();
    }
    std::vector<unsigned char> block (data, data + size);
    for (const char* key : { "oscEnabled", "midiInputDeviceId", "midiOutputDeviceId" })
        rename (block, key);

    processor->setStateInformation (block.data(), (int) block.size());

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    if (saved.getSize() <= (size_t) SavedStateGuard::kMaxBlockBytes)
        check (SavedStateGuard::accepts (saved.getData(), (int) saved.getSize()));

    if (! cleanupRegistered)
    {
        // After the first load and save, whatever the framework creates lazily exists, so this
        // runs before its statics are destroyed.
        cleanupRegistered = true;
        std::atexit ([] {
            delete processor;
            delete juce;
        });
    }
    return 0;
}
