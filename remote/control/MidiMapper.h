#pragma once

#include "MidiDeviceLayer.h"
#include "MidiLearnManager.h"
#include "MidiMapping.h"
#include "MidiStatus.h"
#include "SpscRing.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CorvaneJuceProcessor;

// Lets MIDI controllers drive the host parameters. A mapping ties a control change or a note
// on one channel to one parameter; MIDI from the host and from one chosen input device moves
// the mapped parameters on the audio thread (or completes a pending MIDI learn), and the
// parameters' values go back to the controllers: into the host's MIDI output every block, and
// to one chosen output device from the 20 ms timer. The timer also turns the remote-slot
// parameters, the local solos 1 to 3 and the metronome pan into engine commands and settings.
//
// Threads. Editing, devices, the timer: the message thread; loadState, saveState and the device
// calls they make may also come from a host thread (tableMutex and deviceMutex serialise them;
// the audio thread takes neither). processMidi and writeFeedback: the one audio thread; they
// take no lock, allocate nothing and never wait. handleIncomingMidiMessage: the input device's
// thread, into a lock-free queue.
//
// The audio thread reads an immutable table published through an atomic pointer. A replaced
// table is retired and freed on the message thread once the audio thread's hazard slot no
// longer names it, so the audio thread never frees one.
class MidiMapper : public juce::Timer, public juce::MidiInputCallback
{
public:
    using WallClock = std::function<juce::int64()>; // milliseconds since 1970
    static constexpr int kKeyCount = MidiMapping::keyCount;
    static constexpr int kTimerMs = 20;
    static constexpr int kEchoHoldPasses = 2;
    static constexpr juce::int64 kReceivingMs = 2000;
    static constexpr size_t kDeviceQueueSlots = 1024; // messages between two blocks

    // wallClock: empty for the system's.
    explicit MidiMapper (CorvaneJuceProcessor& processor,
                         std::unique_ptr<MidiDeviceLayer> devices = MidiDeviceLayer::system(),
                         WallClock wallClock = {});
    ~MidiMapper() override;

    // prepareToPlay (no block runs): device messages are placed in blocks of this rate.
    void prepare (double sampleRate);

    // ---- Editing (message thread) ----
    // False, changing nothing, for a number above 127, a channel outside 1..16, an empty
    // identifier or a full table. A control drives one parameter and a parameter has one
    // control: the mapping replaces whatever held its key and whatever key its parameter had.
    bool addMapping (const juce::String& paramId, int number, int channel, MidiMsgType type);
    void removeMapping (const juce::String& paramId);
    void clearAll();
    bool hasMapping (const juce::String& paramId) const;
    int mappingCount() const;
    std::vector<MidiMapping> getMappings() const; // by key
    // The parameter was just set from elsewhere (OSC, a mixer button): its feedback waits two
    // passes on each path.
    void notifyParameterChanged (const juce::String& paramId);

    // For a MIDI learn: adds the learned mapping for paramId and then runs afterwards, both
    // only while this mapper still exists (the learn may complete after it is gone).
    MidiLearnManager::Callback makeLearnCallback (const juce::String& paramId, std::function<void()> afterwards = {});
    // Expires with the mapper: for deferred actions that may outlive it.
    std::weak_ptr<const bool> aliveToken() const { return alive; }

    // ---- Audio thread ----
    void processMidi (juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    // Adds the changed values of the mapped parameters at sample 0.
    void writeFeedback (juce::MidiBuffer& hostMidi) noexcept;

    // ---- Message thread ----
    void timerCallback() override;

    // ---- The input device's thread ----
    // Queues note and controller messages for the next block; counts what does not fit.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // ---- Devices (message thread, or a host thread for a state load) ----
    // By identifier, else by name; false (and getStatus reports DeviceError) when no device
    // matches or it does not open. Marks the host's state changed. A close also ends an error.
    bool openInputDevice (const juce::String& identifierOrName);
    bool openOutputDevice (const juce::String& identifierOrName);
    void closeInputDevice();
    void closeOutputDevice();
    juce::String getInputDeviceId() const;
    juce::String getOutputDeviceId() const;
    juce::Array<juce::MidiDeviceInfo> availableInputDevices() const;
    juce::Array<juce::MidiDeviceInfo> availableOutputDevices() const;
    MidiStatus getStatus() const;

    // ---- Saved state (message or host thread) ----
    // Appends a "MidiMappings" child to parent.
    void saveState (juce::ValueTree& parent) const;
    // Replaces the mappings by parent's "MidiMappings" child; without one, keeps them.
    void loadState (const juce::ValueTree& parent);
    // The devices of a loaded state, without marking the state changed; empty opens nothing.
    void restoreDevices (const juce::String& inputId, const juce::String& outputId);

    // Hands the parameter changes that processMidi made to the host and the parameters'
    // listeners (the timer does it every tick). Message or host thread.
    void flushParameterNotifications();

    // ---- Diagnostics ----
    uint64_t deviceQueueOverflows() const noexcept { return deviceQueueDrops.load (std::memory_order_relaxed); }
    // Replaced tables not yet freed (the audio thread may still have held them).
    int retiredTableCount() const;

private:
    // The editable table: message thread, or a host thread, under tableMutex.
    struct MappingTable
    {
        std::map<int, MidiMapping> byKey;
        std::map<juce::String, int> byParam;
        void remove (int key);
        void put (const MidiMapping& mapping);
    };

    // What the audio thread reads: built from the editable table, never changed after.
    struct PublishedTable
    {
        struct Target
        {
            juce::RangedAudioParameter* parameter = nullptr; // null: the id names no parameter
            int parameterIndex = -1;
            bool isBoolean = false;
        };
        struct Entry
        {
            int key = 0;
            Target target;
            juce::uint8 status = 0; // feedback's status byte: control change or note-on, with the channel
            juce::uint8 number = 0;
        };
        std::array<Target, kKeyCount> byKey {};
        std::vector<Entry> entries; // by key
    };

    // A device message on its way to the audio thread.
    struct DeviceEvent
    {
        double timeMs = 0.0; // monotonic, when it arrived
        juce::uint8 bytes[3] {};
        juce::uint8 size = 0;
        int position = 0; // sample in the block, set by the audio thread
    };

    void publishLocked();
    void reclaimRetiredTables();
    const PublishedTable* acquireTable() noexcept;
    void releaseTable() noexcept;

    int takeDeviceEvents (int numSamples) noexcept;
    void handleEvent (const PublishedTable* mapped, const juce::uint8* data, int size, bool learning,
                      juce::int64& now) noexcept;
    void setParameterFromMidi (const PublishedTable::Target& target, float normalised) noexcept;
    static int feedbackValue (const PublishedTable::Target& target) noexcept;
    static bool takeHold (std::atomic<int>& hold) noexcept;
    void holdEcho (int key) noexcept;

    bool openDevice (bool input, const juce::String& identifierOrName);
    bool closeDevice (bool input);
    void markStateChanged();

    void pollRemoteSlots();
    void pollLocalSolos();
    void pollMetronomePan();
    void sendDeviceFeedback();

    juce::int64 nowMs() const;
    const std::atomic<float>* rawValue (const juce::String& id) const;

    CorvaneJuceProcessor& processor;
    MidiLearnManager& learnManager;
    const std::unique_ptr<MidiDeviceLayer> devices;
    const WallClock wallClock;

    // Feedback state by key: each path (host buffer, output device) has its own last value sent
    // and its own echo hold, so each change reaches both.
    std::array<std::atomic<int>, kKeyCount> hostEchoHold {};
    std::array<std::atomic<int>, kKeyCount> deviceEchoHold {};
    std::array<std::atomic<int>, kKeyCount> hostLastSent {};
    std::array<std::atomic<int>, kKeyCount> deviceLastSent {};

    std::atomic<const PublishedTable*> published { nullptr };
    std::atomic<const PublishedTable*> hazard { nullptr }; // the table the audio thread holds

    mutable std::mutex tableMutex;
    MappingTable table;
    std::vector<const PublishedTable*> retired;

    // Parameters processMidi set, by parameter index, waiting for their notification.
    std::vector<juce::AudioProcessorParameter*> parameterList;
    std::unique_ptr<std::atomic<bool>[]> notificationPending;

    // Device input: the input thread pushes, the audio thread takes.
    SpscRing<DeviceEvent, kDeviceQueueSlots> deviceQueue;
    std::atomic<uint64_t> deviceQueueDrops { 0 };
    std::vector<DeviceEvent> blockEvents; // audio thread; sized once, never grows
    double blockRate = 48000.0;           // audio thread (set in prepare)
    double lastBlockMs = 0.0;             // audio thread: when the last block's messages were taken

    std::atomic<juce::int64> lastActivityMs { 0 };

    // Devices, under deviceMutex.
    mutable std::mutex deviceMutex;
    std::unique_ptr<MidiDeviceLayer::Input> inputDevice;
    std::unique_ptr<MidiDeviceLayer::Output> outputDevice;
    juce::String inputDeviceId, outputDeviceId;
    bool deviceError = false;

    // Timer state (message thread).
    std::array<float, 16> lastRemoteVolume;
    std::array<float, 16> lastRemotePan {};
    std::array<bool, 16> lastRemoteMute {};
    std::array<bool, 16> lastRemoteSolo {};
    std::array<bool, 4> lastLocalSolo {};
    float lastMetroPan = 0.0f;
    struct SlotValues
    {
        const std::atomic<float>* volume = nullptr;
        const std::atomic<float>* pan = nullptr;
        const std::atomic<float>* mute = nullptr;
        const std::atomic<float>* solo = nullptr;
    };
    std::array<SlotValues, 16> remoteValues {};
    std::array<const std::atomic<float>*, 4> localSoloValues {};
    const std::atomic<float>* metroPanValue = nullptr;

    // Learn callbacks check it before they touch the mapper.
    const std::shared_ptr<const bool> alive = std::make_shared<const bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapper)
};
