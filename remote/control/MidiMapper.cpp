/*
 * Turns incoming MIDI, from the host's buffer and from a device opened here, into parameter
 * changes, and sends parameter values back as MIDI feedback by both routes. Edits go to a table
 * under tableMutex; publishLocked compiles it into a read-only PublishedTable that is swapped in
 * atomically, so the audio thread looks up mappings without a lock. The audio thread marks the
 * table it uses in one hazard pointer, and replaced tables wait in a retired list until the
 * message thread sees them unused. A timer does what the audio thread must not: notifying
 * parameter listeners, freeing tables, queueing commands for the run thread and writing to the
 * output device.
 */
#include "MidiMapper.h"

#include "CorvaneJuceProcessor.h"
#include "MidiMapperHooks.h"
#include "RemoteSlots.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* kMappingsTag = "MidiMappings";
constexpr const char* kMappingTag = "Mapping";
constexpr int kSlotsWithParameters = CorvaneJuceProcessor::kRemoteSlots;
// Moves are measured against the last value handed on, not the last one seen, so a slow drift adds
// up: from 0.5000, a step to 0.5005 is ignored, but 0.5012 is sent.
constexpr float kMoveThreshold = 0.001f;

// Stamps device messages on arrival and marks block starts. Both must come from this one clock,
// because takeDeviceEvents subtracts one from the other.
double monotonicMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Nearest integer, halves to even (independent of the thread's rounding mode).
int roundHalfEven (float x) noexcept
{
    // Traced: 63.5 has floor 63, which is odd, so it becomes 64; 62.5 has floor 62, which is even,
    // so it stays 62. A boolean parameter never gets here; a continuous one at 0.5 gives 63.5 and
    // so 64.
    const float below = std::floor (x);
    const float fraction = x - below;
    int r = (int) below;
    if (fraction > 0.5f || (fraction == 0.5f && (r % 2) != 0))
        ++r;
    return r;
}
} // namespace

// ---- Construction ----

MidiMapper::MidiMapper (CorvaneJuceProcessor& p, std::unique_ptr<MidiDeviceLayer> deviceLayer, WallClock clock)
    : processor (p),
      learnManager (p.midiLearnManager),
      devices (deviceLayer != nullptr ? std::move (deviceLayer) : MidiDeviceLayer::system()),
      wallClock (std::move (clock))
{
    // Matches a volume parameter resting at 1, so the first timer tick does not report a change
    // nobody made.
    lastRemoteVolume.fill (1.0f);

    // Keeps the processor's own order, so that a parameter's index selects both its entry here and
    // its flag in notificationPending.
    for (auto* parameter : processor.getParameters())
        parameterList.push_back (parameter);
    notificationPending = std::make_unique<std::atomic<bool>[]> (parameterList.size());

    // Sized once here so that takeDeviceEvents can fill it on the audio thread without allocating.
    // Its size also limits how many device events one block takes; the rest stay queued for the
    // next.
    blockEvents.resize (kDeviceQueueSlots);

    for (int s = 0; s < kSlotsWithParameters; ++s)
    {
        const juce::String n (s);
        // The pointers are looked up once, so the timer does no string search on each tick. An
        // unknown id gives null, which the poll functions check for.
        remoteValues[(size_t) s] = { rawValue ("remoteVol_" + n), rawValue ("remotePan_" + n),
                                     rawValue ("remoteMute_" + n), rawValue ("remoteSolo_" + n) };
    }
    for (int i = 0; i < CorvaneJuceProcessor::kLocalChannels; ++i)
        localSoloValues[(size_t) i] = rawValue ("localSolo_" + juce::String (i));
    metroPanValue = rawValue ("metroPan");

    {
        // Publishes an empty table, so readers have one to acquire before the first mapping is
        // made.
        const std::lock_guard lock (tableMutex);
        publishLocked();
    }
    // Comes last because a tick uses the parameter list, the flags, the cached value pointers and
    // the published table.
    startTimer (kTimerMs);
}

MidiMapper::~MidiMapper()
{
    // The timer goes first, since its callback uses the output device and the tables that are torn
    // down below.
    stopTimer();
    {
        const std::lock_guard lock (deviceMutex);
        // Stopping ends the calls to handleIncomingMidiMessage, which writes into this object's
        // queue, before any member disappears.
        if (inputDevice != nullptr)
            inputDevice->stop();
        inputDevice.reset();
        outputDevice.reset();
    }

    // No block runs any more: every table can go.
    jassert (hazard.load() == nullptr);
    for (const auto* t : retired)
        delete t;
    delete published.exchange (nullptr);
}

const std::atomic<float>* MidiMapper::rawValue (const juce::String& id) const
{
    return processor.parameters.getRawParameterValue (id);
}

void MidiMapper::prepare (double sampleRate)
{
    // A missing rate falls back to 48000, so the sample positions computed from it stay
    // meaningful.
    blockRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Zero means there is no previous block to measure from; the next block then puts its device
    // events at its start.
    lastBlockMs = 0.0;
    // Messages from before the blocks stopped are stale.
    DeviceEvent stale;
    while (deviceQueue.pop (stale))
    {
    }
}

// ---- The editable table ----

void MidiMapper::MappingTable::remove (int key)
{
    // The two maps mirror each other: each key has one parameter and each parameter one key. An
    // unknown key changes nothing.
    const auto it = byKey.find (key);
    if (it == byKey.end())
        return;
    // This must precede the erase below, because the parameter id is read from the entry that
    // erase destroys.
    byParam.erase (it->second.paramId);
    byKey.erase (it);
}

// Keeps the mapping one to one by dropping whatever used the key and whatever key the parameter
// had. With a on key 5 and b on key 9, putting a on 9 first removes b, then a's entry at 5, and
// leaves only a on 9.
void MidiMapper::MappingTable::put (const MidiMapping& mapping)
{
    const int key = mapping.key();
    remove (key);
    // Looked up after the first removal, which may already have erased this parameter's entry. The
    // key is passed to remove by value, so erasing the map node it came from does no harm.
    if (const auto old = byParam.find (mapping.paramId); old != byParam.end())
        remove (old->second);
    byKey[key] = mapping;
    byParam[mapping.paramId] = key;
}

bool MidiMapper::addMapping (const juce::String& paramId, int number, int channel, MidiMsgType type)
{
    {
        const std::lock_guard lock (tableMutex);
        if (! MidiMapping::isValid (number, channel) || paramId.isEmpty() || (int) table.byKey.size() >= kKeyCount)
            return false;
        table.put ({ paramId, number, channel, type });
        publishLocked();
    }
    // Runs after the block above has released tableMutex, which this function takes itself.
    reclaimRetiredTables();
    // Called without tableMutex: a host that reacts by asking for the state ends up in
    // getMappings, which needs that lock.
    markStateChanged();
    return true;
}

void MidiMapper::removeMapping (const juce::String& paramId)
{
    {
        const std::lock_guard lock (tableMutex);
        const auto it = table.byParam.find (paramId);
        // An unmapped parameter returns before anything is published and without telling the host.
        if (it == table.byParam.end())
            return;
        table.remove (it->second);
        publishLocked();
    }
    reclaimRetiredTables();
    markStateChanged();
}

void MidiMapper::clearAll()
{
    {
        const std::lock_guard lock (tableMutex);
        table.byKey.clear();
        table.byParam.clear();
        for (int k = 0; k < kKeyCount; ++k)
        {
            // Echo state belongs to keys rather than mappings, so it is reset with the table;
            // otherwise a later mapping on the same key would inherit an old hold or last-sent
            // value.
            hostEchoHold[(size_t) k] = 0;
            deviceEchoHold[(size_t) k] = 0;
            hostLastSent[(size_t) k] = 0;
            deviceLastSent[(size_t) k] = 0;
        }
        publishLocked();
    }
    reclaimRetiredTables();
    markStateChanged();
}

bool MidiMapper::hasMapping (const juce::String& paramId) const
{
    const std::lock_guard lock (tableMutex);
    return table.byParam.count (paramId) != 0;
}

int MidiMapper::mappingCount() const
{
    const std::lock_guard lock (tableMutex);
    return (int) table.byKey.size();
}

std::vector<MidiMapping> MidiMapper::getMappings() const
{
    const std::lock_guard lock (tableMutex);
    std::vector<MidiMapping> list;
    list.reserve (table.byKey.size());
    for (const auto& entry : table.byKey)
        list.push_back (entry.second);
    return list;
}

void MidiMapper::notifyParameterChanged (const juce::String& paramId)
{
    // Looks the key up in the editable table, so a mapping counts from the moment it is put there.
    // A parameter without a mapping is ignored.
    const std::lock_guard lock (tableMutex);
    if (const auto it = table.byParam.find (paramId); it != table.byParam.end())
        holdEcho (it->second);
}

void MidiMapper::holdEcho (int key) noexcept
{
    // The two counters run down separately: the host one by a step per writeFeedback pass, the
    // device one by a step per sendDeviceFeedback pass. A new change restarts both at the full
    // count.
    hostEchoHold[(size_t) key].store (kEchoHoldPasses, std::memory_order_relaxed);
    deviceEchoHold[(size_t) key].store (kEchoHoldPasses, std::memory_order_relaxed);
}

MidiLearnManager::Callback MidiMapper::makeLearnCallback (const juce::String& paramId, std::function<void()> afterwards)
{
    // The learn manager belongs to the processor and can still hold this callback when the mapper
    // is gone. The weak token lets the callback notice that before it touches this.
    return [token = std::weak_ptr<const bool> (alive), this, paramId, afterwards = std::move (afterwards)] (
               int number, int channel, MidiMsgType type) {
        if (token.expired())
            return;
        // The result is not examined, so afterwards runs even when the mapping was refused.
        addMapping (paramId, number, channel, type);
        if (afterwards)
            afterwards();
    };
}

void MidiMapper::markStateChanged()
{
    // Tells the host that something outside the parameters changed, since mappings and device
    // choices are part of the saved state but are not parameters.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

// ---- Publishing ----

void MidiMapper::publishLocked()
{
    // Builds the whole table before anyone can see it, so a reader gets either the old set or the
    // complete new one. It holds the mappings twice: byKey for direct lookup of an incoming
    // message, entries for walking through the feedback. The caller must hold tableMutex, which
    // guards both the editable table and the retired list.
    auto fresh = std::make_unique<PublishedTable>();
    fresh->entries.reserve (table.byKey.size());
    for (const auto& [key, mapping] : table.byKey)
    {
        PublishedTable::Target target;
        // An id that names no parameter keeps an empty target, which both the input and the
        // feedback paths skip.
        if (auto* parameter = processor.parameters.getParameter (mapping.paramId))
            target = { parameter, parameter->getParameterIndex(), parameter->isBoolean() };
        fresh->byKey[(size_t) key] = target;

        // The status byte is prepared for sending feedback. Channels count from 1 here and from 0
        // in MIDI, so a controller on channel 3 gives 0xB0 | 2 = 0xB2.
        const auto statusBase = mapping.type == MidiMsgType::Note ? 0x90 : 0xB0;
        fresh->entries.push_back ({ key, target, (juce::uint8) (statusBase | (mapping.channel - 1)),
                                    (juce::uint8) mapping.number });
    }

    // The old table cannot be deleted here, as the audio thread may be in the middle of reading
    // it.
    if (const auto* old = published.exchange (fresh.release(), std::memory_order_seq_cst))
        retired.push_back (old);
}

void MidiMapper::reclaimRetiredTables()
{
    // Only the message thread frees tables: a host thread's state load leaves them here.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const std::lock_guard lock (tableMutex);
    // Pairs with acquireTable: the writer swaps published and then reads the hazard, while the
    // reader writes the hazard and then rereads published. With all four sequentially consistent,
    // at least one side sees the other, so a table is either found held here or given up by its
    // reader.
    const auto* held = hazard.load (std::memory_order_seq_cst);
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [held] (const PublishedTable* t) {
                                       // A table still in use stays in the list and is tried again
                                       // on the next timer tick or edit.
                                       if (t == held)
                                           return false;
                                       delete t;
                                       return true;
                                   }),
                   retired.end());
}

int MidiMapper::retiredTableCount() const
{
    const std::lock_guard lock (tableMutex);
    return (int) retired.size();
}

// There is a single hazard slot, so only one reader may hold a table at a time, and each acquire
// needs a releaseTable before the next one.
const MidiMapper::PublishedTable* MidiMapper::acquireTable() noexcept
{
    // The hazard names the table before it is used; the second look makes sure it was still
    // the published one then, so the message thread cannot have judged it free.
    auto* t = published.load (std::memory_order_acquire);
    for (;;)
    {
        hazard.store (t, std::memory_order_seq_cst);
        auto* again = published.load (std::memory_order_seq_cst);
        if (again == t)
            return t;
        // A new table was published in between, so the hazard is moved to that one and checked
        // again.
        t = again;
    }
}

void MidiMapper::releaseTable() noexcept
{
    // Release order keeps all reads of the table before this store, so whoever sees null can free
    // it.
    hazard.store (nullptr, std::memory_order_release);
}

// ---- Audio thread ----

int MidiMapper::takeDeviceEvents (int numSamples) noexcept
{
    // Turns arrival times into sample positions. At 48000 Hz a millisecond is 48 samples: in a
    // 480-sample block with 10 ms since the last one, an event 4 ms in lands at 192. If 20 ms have
    // passed, that is 960 samples, the scale is 0.5, and an event 10 ms in lands at 240.
    const double now = monotonicMs();
    const double since = lastBlockMs;
    lastBlockMs = now;

    // As the framework's collector places them: at the time they arrived after the last
    // block, squeezed into this block when more time than it lasts has passed.
    const double samplesPerMs = blockRate / 1000.0;
    const double elapsedSamples = since > 0.0 ? (now - since) * samplesPerMs : 0.0;
    const double scale = elapsedSamples > numSamples ? numSamples / elapsedSamples : 1.0;

    int count = 0, previous = 0;
    while (count < (int) blockEvents.size() && deviceQueue.pop (blockEvents[(size_t) count]))
    {
        auto& e = blockEvents[(size_t) count];
        int position = 0;
        if (since > 0.0)
            position = (int) ((e.timeMs - since) * samplesPerMs * scale);
        // Keeps positions inside the block and never before the previous event, since processMidi
        // merges this list with the host's on the assumption that both are in order.
        e.position = juce::jlimit (previous, juce::jmax (previous, numSamples - 1), position);
        previous = e.position;
        ++count;
    }
    return count;
}

void MidiMapper::processMidi (juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    // The table is held for the whole block, so every event in it is matched against the same set
    // of mappings.
    const auto* t = acquireTable();
    const bool tableUsable = t != nullptr && ! t->entries.empty();
    const bool learning = learnManager.isLearning();

    // Always, so that the queue never fills while nothing is mapped.
    const int deviceCount = takeDeviceEvents (juce::jmax (1, numSamples));

    if (tableUsable || learning)
    {
        // While a learn is armed with nothing mapped yet, events still have to reach handleEvent,
        // which then gets a null table and can only learn from them.
        const auto* usable = tableUsable ? t : nullptr;
        // Zero means the wall clock has not been read yet. handleEvent fills it at the first
        // relevant message, so a block reads the clock at most once and an idle block not at all.
        juce::int64 now = 0;
        auto host = hostMidi.cbegin();
        const auto hostEnd = hostMidi.cend();
        int device = 0;
        // Both in time order; at one position the host's events come first.
        while (host != hostEnd || device < deviceCount)
        {
            if (host != hostEnd
                && (device >= deviceCount || (*host).samplePosition <= blockEvents[(size_t) device].position))
            {
                const auto event = *host;
                ++host;
                handleEvent (usable, event.data, event.numBytes, learning, now);
            }
            else
            {
                const auto& event = blockEvents[(size_t) device++];
                handleEvent (usable, event.bytes, event.size, learning, now);
            }
        }
    }

    releaseTable();
}

void MidiMapper::handleEvent (const PublishedTable* mapped, const juce::uint8* data, int size, bool learning,
                              juce::int64& now) noexcept
{
    // Controller and note messages have three bytes; anything shorter could not be read as one
    // below.
    if (size < 3)
        return;
    const int status = data[0];
    const int kind = status & 0xF0;
    MidiMsgType type;
    int value;
    if (kind == 0xB0)
    {
        type = MidiMsgType::CC;
        value = data[2];
    }
    else if (kind == 0x90)
    {
        type = MidiMsgType::Note;
        // A note-on with velocity 0 is MIDI's other form of note-off. It gives value 0, the same
        // as the 0x80 case, so both are treated as a release.
        value = data[2];
    }
    else if (kind == 0x80)
    {
        type = MidiMsgType::Note;
        value = 0;
    }
    else
    {
        return;
    }
    const int number = data[1];
    const int channel = (status & 0x0F) + 1;
    if (number > 127)
        return;

    if (now == 0)
        now = nowMs();
    // Counts any controller or note message that gets this far, mapped or not; getStatus derives
    // its receiving state from it.
    lastActivityMs.store (now, std::memory_order_relaxed);

    // Note-offs never complete a learn.
    if (learning && (type == MidiMsgType::CC || value > 0) && learnManager.tryLearn (number, channel, type))
        return;

    if (mapped == nullptr)
        return;
    const int key = MidiMapping::keyOf (number, channel, type);
    const auto& target = mapped->byKey[(size_t) key];
    // No mapping for this key, or one whose parameter does not exist.
    if (target.parameter == nullptr)
        return;

    if (target.isBoolean)
    {
        // A press toggles; a release (or a controller at 0) leaves it.
        if (value != 0)
            setParameterFromMidi (target, target.parameter->getValue() >= 0.5f ? 0.0f : 1.0f);
    }
    else
    {
        // The 7-bit value becomes 0 to 1: 0 gives 0, 64 gives about 0.504 and 127 gives exactly 1.
        // feedbackValue turns it back into the same number for a parameter that stores it
        // unchanged.
        setParameterFromMidi (target, juce::jmin (1.0f, (float) value / 127.0f));
    }
    // Set even when a release left a toggle alone, so feedback does not answer the control while
    // it is being used.
    holdEcho (key);
}

void MidiMapper::setParameterFromMidi (const PublishedTable::Target& target, float normalised) noexcept
{
    // The value itself is an atomic store; the framework's notification takes the parameter's
    // listener lock, so it is handed to the timer (flushParameterNotifications).
    target.parameter->setValue (normalised);
    if (target.parameterIndex >= 0 && (size_t) target.parameterIndex < parameterList.size())
        notificationPending[(size_t) target.parameterIndex].store (true, std::memory_order_release);
}

int MidiMapper::feedbackValue (const PublishedTable::Target& target) noexcept
{
    // Gives the 7-bit value to send: a toggle is 127 or 0, anything else is clamped and scaled, so
    // 0.25 gives 31.75 and so 32.
    const float v = target.parameter->getValue();
    if (target.isBoolean)
        return v >= 0.5f ? 127 : 0;
    return roundHalfEven (juce::jlimit (0.0f, 1.0f, v) * 127.0f);
}

bool MidiMapper::takeHold (std::atomic<int>& hold) noexcept
{
    // Uses up one pass of a hold and returns true if there was one. The exchange succeeds only on
    // the value just read, so a hold renewed by holdEcho meanwhile is not overwritten and the
    // count never drops below zero. A failed exchange reloads h and the loop tries again.
    int h = hold.load (std::memory_order_relaxed);
    while (h >= 1)
        if (hold.compare_exchange_weak (h, h - 1, std::memory_order_relaxed))
            return true;
    return false;
}

void MidiMapper::writeFeedback (juce::MidiBuffer& hostMidi) noexcept
{
    const auto* t = acquireTable();
    if (t != nullptr)
    {
        for (const auto& e : t->entries)
        {
            // The hold is tested first, so it runs down even for an entry without a parameter. A
            // held pass leaves the last-sent value alone, so a value that still differs when the
            // hold ends is sent then.
            if (takeHold (hostEchoHold[(size_t) e.key]) || e.target.parameter == nullptr)
                continue;
            const int v = feedbackValue (e.target);
            auto& last = hostLastSent[(size_t) e.key];
            // Only changes are sent; without this every mapping would add a message to every
            // block.
            if (v == last.load (std::memory_order_relaxed))
                continue;
            last.store (v, std::memory_order_relaxed);
            const juce::uint8 message[3] { e.status, e.number, (juce::uint8) (v & 0x7F) };
            hostMidi.addEvent (message, 3, 0);
        }
    }
    releaseTable();
}

void MidiMapper::flushParameterNotifications()
{
    // The flag is cleared before the value is read. A change that arrives in between sets it again
    // and is reported next time, while several changes before one flush merge into a single
    // notification with the latest value.
    for (size_t i = 0; i < parameterList.size(); ++i)
        if (notificationPending[i].exchange (false, std::memory_order_acq_rel))
            parameterList[i]->sendValueChangedMessageToListeners (parameterList[i]->getValue());
}

// ---- Input device thread ----

void MidiMapper::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Only what can be mapped or learned takes room in the queue (a clock would flood it).
    const int size = message.getRawDataSize();
    // Any other length gives kind 0, which the next test rejects, so only three-byte messages are
    // copied into the event.
    const int kind = size == 3 ? (message.getRawData()[0] & 0xF0) : 0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0)
        return;
    DeviceEvent e;
    e.timeMs = monotonicMs();
    std::copy_n (message.getRawData(), size, e.bytes);
    e.size = (juce::uint8) size;
    // A full queue drops the message and counts it, so the device's thread never waits for the
    // audio thread.
    if (! deviceQueue.push (e))
        deviceQueueDrops.fetch_add (1, std::memory_order_relaxed);
}

// ---- Timer ----

void MidiMapper::timerCallback()
{
    // Has to come before the polls: the raw values they read are refreshed by this notification,
    // so a MIDI move would otherwise reach the run thread a tick later.
    flushParameterNotifications();
    reclaimRetiredTables();
    pollRemoteSlots();
    pollLocalSolos();
    pollMetronomePan();
    sendDeviceFeedback();
}

void MidiMapper::pollRemoteSlots()
{
    // Slots are numbered from this tick's snapshot, as the mixer numbers them, so they follow
    // the room whether or not the mixer is open; the commands name the user they mean.
    std::vector<NJClient::RemoteUserInfo> users;
    {
        // The lock covers only the copy; the commands are built without it.
        const std::lock_guard lock (processor.userSnapshotMutex);
        users = processor.userSnapshot;
    }
    const auto slots = remoteSlotUsers (users);
    const int n = juce::jmin ((int) slots.size(), kSlotsWithParameters);

    for (int s = 0; s < n; ++s)
    {
        const auto& values = remoteValues[(size_t) s];
        if (values.volume == nullptr || values.pan == nullptr || values.mute == nullptr || values.solo == nullptr)
            continue;
        const auto& slot = slots[(size_t) s];

        const float volume = values.volume->load (std::memory_order_relaxed);
        const float pan = values.pan->load (std::memory_order_relaxed);
        const bool mute = values.mute->load (std::memory_order_relaxed) >= 0.5f;
        const bool volumeChanged = std::abs (volume - lastRemoteVolume[(size_t) s]) > kMoveThreshold;
        const bool panChanged = std::abs (pan - lastRemotePan[(size_t) s]) > kMoveThreshold;
        const bool muteChanged = mute != lastRemoteMute[(size_t) s];
        if (volumeChanged || panChanged || muteChanged)
        {
            Command::SetRemoteUserState c;
            c.user = slot.userIndex;
            c.userName = slot.userName;
            // Only the properties that moved are flagged, so moving the volume does not overwrite
            // the user's pan or mute.
            c.setVolume = volumeChanged;
            c.volume = volume;
            c.setPan = panChanged;
            c.pan = pan;
            c.setMute = muteChanged;
            c.mute = mute;
            processor.commandQueue.push (Command (std::move (c))); // a full queue loses it
            // Each baseline moves only with its own property, so a pan drift still below the
            // threshold keeps adding up while the volume changes.
            if (volumeChanged)
                lastRemoteVolume[(size_t) s] = volume;
            if (panChanged)
                lastRemotePan[(size_t) s] = pan;
            if (muteChanged)
                lastRemoteMute[(size_t) s] = mute;
        }

        const bool solo = values.solo->load (std::memory_order_relaxed) >= 0.5f;
        if (solo != lastRemoteSolo[(size_t) s])
        {
            lastRemoteSolo[(size_t) s] = solo;
            // Solo is a channel setting, unlike volume, pan and mute above, so one change becomes
            // a command for each of the user's channels. userIndex refers to the same copy of the
            // snapshot the slots were made from.
            for (const auto& channel : users[(size_t) slot.userIndex].channels)
            {
                Command::SetRemoteChannelState c;
                c.user = slot.userIndex;
                c.userName = slot.userName;
                c.channel = channel.channelIndex;
                c.setSolo = true;
                c.solo = solo;
                processor.commandQueue.push (Command (std::move (c)));
            }
        }
    }
}

void MidiMapper::pollLocalSolos()
{
    // Local channel 0 follows its four parameters on the run thread; the others' solo is
    // handed over here.
    for (int i = 1; i < CorvaneJuceProcessor::kLocalChannels; ++i)
    {
        const auto* value = localSoloValues[(size_t) i];
        if (value == nullptr)
            continue;
        const bool solo = value->load (std::memory_order_relaxed) >= 0.5f;
        // Only a switch of the solo state queues a command, not every tick on which it is on.
        if (solo == lastLocalSolo[(size_t) i])
            continue;
        lastLocalSolo[(size_t) i] = solo;
        Command::SetLocalChannelMonitoring c;
        c.channel = i;
        c.setSolo = true;
        c.solo = solo;
        processor.commandQueue.push (Command (std::move (c)));
    }
}

void MidiMapper::pollMetronomePan()
{
    if (metroPanValue == nullptr)
        return;
    const float pan = metroPanValue->load (std::memory_order_relaxed);
    if (std::abs (pan - lastMetroPan) <= kMoveThreshold)
        return;
    lastMetroPan = pan;
    if (processor.client != nullptr)
        processor.client->m_metro_pan = pan;
}

void MidiMapper::sendDeviceFeedback()
{
    // Held for the whole pass, so openDevice or closeDevice cannot destroy the output while it is
    // sending.
    const std::lock_guard deviceLock (deviceMutex);
    if (outputDevice == nullptr)
        return;
    // Only this thread frees tables, and not while it sends.
    const auto* t = published.load (std::memory_order_acquire);
    if (t == nullptr)
        return;
    for (const auto& e : t->entries)
    {
        if (takeHold (deviceEchoHold[(size_t) e.key]) || e.target.parameter == nullptr)
            continue;
        const int v = feedbackValue (e.target);
        // The device has its own last-sent values, apart from the host's, because each route skips
        // and sends on its own schedule.
        auto& last = deviceLastSent[(size_t) e.key];
        if (v == last.load (std::memory_order_relaxed))
            continue;
        last.store (v, std::memory_order_relaxed);
        outputDevice->sendMessageNow (juce::MidiMessage (e.status, e.number, v & 0x7F));
    }
}

// ---- Devices ----

bool MidiMapper::openDevice (bool input, const juce::String& identifierOrName)
{
    // Closes the current device of this direction before looking for the new one, so a failed open
    // leaves none open and an empty id. The lock may be held while stopping the input, because
    // handleIncomingMidiMessage never takes it.
    const std::lock_guard lock (deviceMutex);
    if (input && inputDevice != nullptr)
        inputDevice->stop();
    (input ? inputDeviceId : outputDeviceId) = {};
    if (input)
        inputDevice.reset();
    else
        outputDevice.reset();

    const auto list = input ? devices->availableInputs() : devices->availableOutputs();
    const juce::MidiDeviceInfo* chosen = nullptr;
    // Identifiers are tried over the whole list before any name, so a device that merely has the
    // wanted text as its name cannot win over the one it identifies. Within each pass the first
    // match stays.
    for (const auto& d : list)
        if (chosen == nullptr && d.identifier == identifierOrName)
            chosen = &d;
    for (const auto& d : list)
        if (chosen == nullptr && d.name == identifierOrName)
            chosen = &d;
    // chosen points into list, so list has to live until the id has been copied at the end.
    if (chosen == nullptr)
    {
        deviceError = true;
        return false;
    }

    bool opened = false;
    if (input)
    {
        if (auto device = devices->openInput (chosen->identifier, *this))
        {
            device->start();
            inputDevice = std::move (device);
            opened = true;
        }
    }
    else if (auto device = devices->openOutput (chosen->identifier))
    {
        outputDevice = std::move (device);
        opened = true;
    }
    (input ? inputDeviceId : outputDeviceId) = opened ? chosen->identifier : juce::String();
    deviceError = ! opened;
    return opened;
}

bool MidiMapper::closeDevice (bool input)
{
    const std::lock_guard lock (deviceMutex);
    bool wasOpen = false;
    // Returns whether something was open, which lets the public close functions leave the host
    // alone when nothing changed.
    if (input && inputDevice != nullptr)
    {
        inputDevice->stop();
        inputDevice.reset();
        wasOpen = true;
    }
    else if (! input && outputDevice != nullptr)
    {
        outputDevice.reset();
        wasOpen = true;
    }
    (input ? inputDeviceId : outputDeviceId) = {};
    deviceError = false; // any close ends an error
    return wasOpen;
}

bool MidiMapper::openInputDevice (const juce::String& identifierOrName)
{
    const bool opened = openDevice (true, identifierOrName);
    // Reported even after a failed open, because the previous device has been closed and its id
    // cleared by then.
    markStateChanged();
    return opened;
}

bool MidiMapper::openOutputDevice (const juce::String& identifierOrName)
{
    const bool opened = openDevice (false, identifierOrName);
    markStateChanged();
    return opened;
}

void MidiMapper::closeInputDevice()
{
    if (closeDevice (true))
        markStateChanged();
}

void MidiMapper::closeOutputDevice()
{
    if (closeDevice (false))
        markStateChanged();
}

void MidiMapper::restoreDevices (const juce::String& inputId, const juce::String& outputId)
{
    // An empty id leaves that direction as it is. The host is not notified, since loading a state
    // is not an edit to it.
    if (inputId.isNotEmpty())
        openDevice (true, inputId);
    if (outputId.isNotEmpty())
        openDevice (false, outputId);
}

juce::String MidiMapper::getInputDeviceId() const
{
    const std::lock_guard lock (deviceMutex);
    return inputDeviceId;
}

juce::String MidiMapper::getOutputDeviceId() const
{
    const std::lock_guard lock (deviceMutex);
    return outputDeviceId;
}

juce::Array<juce::MidiDeviceInfo> MidiMapper::availableInputDevices() const
{
    return devices->availableInputs();
}

juce::Array<juce::MidiDeviceInfo> MidiMapper::availableOutputDevices() const
{
    return devices->availableOutputs();
}

juce::int64 MidiMapper::nowMs() const
{
    // An empty clock function means the system's wall clock.
    return wallClock ? wallClock() : juce::Time::currentTimeMillis();
}

MidiStatus MidiMapper::getStatus() const
{
    {
        // The device lock is released before mappingCount takes tableMutex, so the two are never
        // held together. The order of the tests sets the priority: an error hides everything else,
        // and missing mappings hide recent activity.
        const std::lock_guard lock (deviceMutex);
        if (deviceError)
            return MidiStatus::DeviceError;
    }
    if (mappingCount() == 0)
        return MidiStatus::NoMappings;
    const auto last = lastActivityMs.load (std::memory_order_relaxed);
    // Zero means no message has arrived yet, which counts as idle.
    return last > 0 && nowMs() - last < kReceivingMs ? MidiStatus::Receiving : MidiStatus::Idle;
}

// ---- Saved state ----

void MidiMapper::saveState (juce::ValueTree& parent) const
{
    juce::ValueTree mappings (kMappingsTag);
    for (const auto& m : getMappings())
    {
        juce::ValueTree child (kMappingTag);
        child.setProperty ("paramId", m.paramId, nullptr);
        // Holds the note number for note mappings too. The type is written only for notes, and
        // loadState reads an entry without it as a controller.
        child.setProperty ("cc", m.number, nullptr);
        child.setProperty ("channel", m.channel, nullptr);
        if (m.type == MidiMsgType::Note)
            child.setProperty ("type", "note", nullptr);
        mappings.appendChild (child, nullptr);
    }
    parent.appendChild (mappings, nullptr);
}

void MidiMapper::loadState (const juce::ValueTree& parent)
{
    const auto mappings = parent.getChildWithName (kMappingsTag);
    // A state without this section keeps the current mappings, whereas an empty section clears
    // them.
    if (! mappings.isValid())
        return;

    {
        const std::lock_guard lock (tableMutex);
        table.byKey.clear();
        table.byParam.clear();
        for (const auto& child : mappings)
        {
            const juce::String paramId = child.getProperty ("paramId", juce::String()).toString();
            const int number = child.getProperty ("cc", -1);
            const int channel = child.getProperty ("channel", 0);
            const auto type = child.getProperty ("type").toString() == "note" ? MidiMsgType::Note : MidiMsgType::CC;
            // Entries for parameters this processor does not have are dropped, so the next save
            // will not contain them.
            if (paramId.isEmpty() || ! MidiMapping::isValid (number, channel)
                || processor.parameters.getParameter (paramId) == nullptr)
                continue;
            if ((int) table.byKey.size() >= kKeyCount)
                break;
            table.put ({ paramId, number, channel, type }); // a later duplicate wins
        }
        // Published once after the loop, so the audio thread never works with a half-loaded set.
        publishLocked();
    }
    reclaimRetiredTables();
}

// ---- The processor's hooks ----

ServicePtr<MidiMapper> createMidiMapper (CorvaneJuceProcessor& processor)
{
    return makeService<MidiMapper> (processor);
}

void prepareMidiMapper (MidiMapper& mapper, double sampleRate)
{
    mapper.prepare (sampleRate);
}

void processMidiMapperBlock (MidiMapper& mapper, juce::MidiBuffer& midi, int numSamples) noexcept
{
    // Input is read before feedback is added to the same buffer; the other way round, the mapper
    // would take its own feedback for incoming messages.
    mapper.processMidi (midi, numSamples);
    mapper.writeFeedback (midi);
}

MidiMapperSavedState saveMidiMapperState (MidiMapper& mapper)
{
    // Listeners hear of pending MIDI moves first, so that a state taken after this call does not
    // lag behind them.
    mapper.flushParameterNotifications();
    juce::ValueTree holder ("State");
    mapper.saveState (holder);
    // The holder starts empty, so child 0 is the section saveState appended. It is then detached,
    // because a tree can have only one parent and the caller may want to add it to its own.
    auto mappings = holder.getChild (0);
    holder.removeAllChildren (nullptr);
    return { mappings, mapper.getInputDeviceId(), mapper.getOutputDeviceId() };
}

void loadMidiMapperState (MidiMapper& mapper, const juce::ValueTree& state, const juce::String& inputDeviceId,
                          const juce::String& outputDeviceId)
{
    mapper.loadState (state);
    mapper.restoreDevices (inputDeviceId, outputDeviceId);
}
