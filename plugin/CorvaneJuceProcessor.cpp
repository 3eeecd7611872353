/*
 * Sets up the audio plugin for its host: the parameter list, the engine, the services around it,
 * the run thread and the saved state. The constructor builds the engine and services but no
 * thread; prepareToPlay sizes the buffers and starts a run thread. That thread ends through
 * stopRunThread, which prepareToPlay, releaseResources and the destructor share, so the engine
 * outlives many threads. Saving writes plain members, parameters and MIDI mappings into one XML
 * tree, and loading reads the same property keys back, so a key changed on one side must change on
 * the other.
 */
#include "CorvaneJuceProcessor.h"

#include "GeoIpService.h"
#include "MidiMapperHooks.h"
#include "NinjamRunThread.h"
#include "OscServerHooks.h"
#include "PrivateDirectory.h"
#include "SavedStateGuard.h"
#include "VideoCompanionHooks.h"

#include <stdexcept>

static_assert (alignof (CorvaneJuceProcessor) >= 64, "the rings need their cache-line alignment");

#if JUCE_FORCE_USE_LEGACY_PARAM_IDS
 #error "hosts match automation by the parameters' string identifiers"
#endif

namespace
{
constexpr const char* kMidiMappingsTag = "MidiMappings";

std::unique_ptr<juce::AudioParameterFloat> volumeParameter (const juce::String& id, const juce::String& name,
                                                            float defaultValue, int versionHint)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name,
                                                        juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f),
                                                        defaultValue);
}

// The range is symmetric, so the centre, 0.0, is the host's normalised 0.5, and 0.75 is a pan of
// 0.5 to the right.
std::unique_ptr<juce::AudioParameterFloat> panParameter (const juce::String& id, const juce::String& name,
                                                         int versionHint)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name,
                                                        juce::NormalisableRange<float> (-1.0f, 1.0f, 0.01f), 0.0f);
}

std::unique_ptr<juce::AudioParameterBool> switchParameter (const juce::String& id, const juce::String& name,
                                                           int versionHint)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, versionHint }, name, false);
}

void removeChildrenNamed (juce::ValueTree& tree, const juce::Identifier& type)
{
    // Counts down because a removal shifts the later children: going up, the child after a removed
    // one would be skipped. The null undo manager keeps the removal out of any undo history.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}

// Composes a property key such as "localCh0Input" or "localCh2Tx". Saving and loading both use it;
// a changed spelling would make existing projects fall back to the defaults.
juce::String localChannelKey (int channel, const char* what)
{
    return "localCh" + juce::String (channel) + what;
}
} // namespace

// The identifiers are how hosts match automation and how saved values find their parameter, so a
// renamed one loses both. AudioBlockParameters also looks up the master and metronome volumes and
// mutes, and channel 0's volume, pan and mute, by these exact strings.
juce::AudioProcessorValueTreeState::ParameterLayout CorvaneJuceProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (volumeParameter ("masterVol", "Master Volume", 1.0f, 1));
    layout.add (switchParameter ("masterMute", "Master Mute", 1));
    layout.add (volumeParameter ("metroVol", "Metronome Volume", 0.5f, 1));
    layout.add (switchParameter ("metroMute", "Metronome Mute", 1));

    for (int i = 0; i < kLocalChannels; ++i)
    {
        // Identifiers count from 0 and labels from 1: i = 0 gives "localVol_0", shown as "Local
        // Ch1 Volume".
        const juce::String n (i), label ("Local Ch" + juce::String (i + 1));
        layout.add (volumeParameter ("localVol_" + n, label + " Volume", 1.0f, 1));
        layout.add (panParameter ("localPan_" + n, label + " Pan", 1));
        layout.add (switchParameter ("localMute_" + n, label + " Mute", 1));
    }

    // These carry version hint 3, the ones above 1. JUCE orders Audio Unit parameters by this
    // hint, so changing the hint of an existing parameter can move it under a host's automation.
    for (int j = 0; j < kRemoteSlots; ++j)
    {
        const juce::String n (j), label ("Remote " + juce::String (j + 1));
        layout.add (volumeParameter ("remoteVol_" + n, label + " Volume", 1.0f, 3));
        layout.add (panParameter ("remotePan_" + n, label + " Pan", 3));
        layout.add (switchParameter ("remoteMute_" + n, label + " Mute", 3));
        layout.add (switchParameter ("remoteSolo_" + n, label + " Solo", 3));
    }

    // Kept out of the first local loop: added there, the solos would shift the index of every
    // parameter that follows them.
    for (int i = 0; i < kLocalChannels; ++i)
        layout.add (switchParameter ("localSolo_" + juce::String (i), "Local Ch" + juce::String (i + 1) + " Solo", 3));

    layout.add (panParameter ("metroPan", "Metronome Pan", 3));
    return layout;
}

// The parameter tree is built in the initialiser list, so the services created in the body receive
// a processor that already has all its parameters.
CorvaneJuceProcessor::CorvaneJuceProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    client = std::make_unique<NJClient>();

    // A folder of this user's own (the shared temporary folder would let others plant links).
    const std::string workDirectory = trosilWorkDirectory();
    client->SetWorkingDirectory (workDirectory.c_str());

    client->m_auto_subscribe = 1;

    // The services are created here, in this order, as their classes join:
    // oscServer (not started; a saved state that enables OSC starts it), videoCompanion (not
    // activated), midiMapper, geoIpService (its worker starts at the first lookup).
    oscServer = makeOscServer (*this);
    videoCompanion = makeVideoCompanion (*this);
    midiMapper = createMidiMapper (*this);
    geoIpService = makeService<trosil::GeoIpService>();
}

CorvaneJuceProcessor::~CorvaneJuceProcessor()
{
    // The run thread calls the services and the engine: it goes first, whether or not the
    // host called releaseResources.
    stopRunThread();
    // The reverse of the order of creation. Three of the services were built with a reference to
    // this processor, so they are dropped here, while its other members still exist.
    geoIpService.reset();
    midiMapper.reset();
    videoCompanion.reset();
    oscServer.reset();
    client.reset();
}

const juce::String CorvaneJuceProcessor::getName() const { return "Trosil"; }

void CorvaneJuceProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    currentBlockSize = samplesPerBlock;

    drumMachine.prepare (newSampleRate);
    looper.prepare (newSampleRate);

    // Buffers get at least kMinPreparedBlock samples even when the host announces fewer;
    // currentBlockSize above keeps the host's own figure.
    const int n = juce::jmax (samplesPerBlock, kMinPreparedBlock);
    auto size = [n] (juce::AudioBuffer<float>& buffer, int channels) {
        // A buffer that already has the right shape is left alone, contents included. A resized
        // one must be cleared, as setSize does not promise silence in newly allocated memory.
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != n)
        {
            buffer.setSize (channels, n);
            buffer.clear();
        }
    };
    size (inputPairs, 2);
    size (dryInput, 2);
    size (engineOutput, kEngineOutputChannels);

    if (client != nullptr)
    {
        // An exception must not escape into the host, so a std::exception is logged and the rest
        // of the preparation still runs.
        try
        {
            client->PrepareBlockSize (n);
        }
        catch (const std::exception& e)
        {
            juce::Logger::outputDebugString ("Corvane: " + juce::String (e.what()));
        }
    }

    offlineClockRunning = false;

    if (midiMapper != nullptr)
        prepareMidiMapper (*midiMapper, newSampleRate);

    // A new run thread in place of the old one; the session itself is not touched.
    stopRunThread();
    // stopRunThread leaves the prompt refusing. Without this reset, made before the new thread
    // starts, the new thread's licence prompts would be refused too.
    licensePrompt.clearShutdown();
    runThread = std::make_unique<NinjamRunThread> (*this);
    runThread->startThread();
}

void CorvaneJuceProcessor::releaseResources()
{
    bufferDelaySent = false;
    stopRunThread();
}

// Does nothing without a thread, so the destructor may call it after releaseResources already has.
// The exit flag is raised before the prompt is refused, so a thread woken from its wait already
// finds the flag set.
void CorvaneJuceProcessor::stopRunThread()
{
    if (runThread == nullptr)
        return;
    runThread->signalThreadShouldExit();
    // Sticky: also refuses a prompt that the thread has not begun to wait on yet.
    licensePrompt.refuseForShutdown();
    // Waits at most kRunThreadStopMs milliseconds; JUCE then ends the thread by force. The object
    // is deleted only after that.
    runThread->stopThread (kRunThreadStopMs);
    runThread.reset();
}

double CorvaneJuceProcessor::getTailLengthSeconds() const { return 0.0; }
bool CorvaneJuceProcessor::acceptsMidi() const { return true; }
bool CorvaneJuceProcessor::producesMidi() const { return true; }
bool CorvaneJuceProcessor::isMidiEffect() const { return false; }
bool CorvaneJuceProcessor::hasEditor() const { return true; }
int CorvaneJuceProcessor::getNumPrograms() { return 1; }
int CorvaneJuceProcessor::getCurrentProgram() { return 0; }
void CorvaneJuceProcessor::setCurrentProgram (int) {}
const juce::String CorvaneJuceProcessor::getProgramName (int) { return {}; }
void CorvaneJuceProcessor::changeProgramName (int, const juce::String&) {}

// The output must be stereo. The input may be stereo, mono or switched off, so a host can also
// load the plugin without an input.
bool CorvaneJuceProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono() || input.isDisabled();
}

void CorvaneJuceProcessor::setLastUsername (const juce::String& name)
{
    // A juce::String must not be read while another thread assigns it. The getter therefore makes
    // its copy under this same lock.
    const juce::ScopedLock lock (clientLock);
    lastUsername = name;
}

juce::String CorvaneJuceProcessor::getLastUsername() const
{
    const juce::ScopedLock lock (clientLock);
    return lastUsername;
}

// ---- Saved state ----

void CorvaneJuceProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The mapper first: what MIDI set a moment ago reaches the parameter tree before its copy.
    MidiMapperSavedState midi;
    if (midiMapper != nullptr)
        midi = saveMidiMapperState (*midiMapper);

    // copyState first brings the tree up to date with the parameters, then returns a deep copy.
    // The properties set below go into that copy only, so saving does not alter the live tree or
    // notify its listeners.
    auto state = parameters.copyState();

    state.setProperty ("stateVersion", kStateVersion, nullptr);
    state.setProperty ("lastServer", lastServer, nullptr);
    state.setProperty ("lastUsername", getLastUsername(), nullptr);
    state.setProperty ("scaleFactor", (double) scaleFactor, nullptr);
    state.setProperty ("chatSidebarVisible", chatSidebarVisible, nullptr);
    state.setProperty ("infoStripVisible", infoStripVisible, nullptr);
    state.setProperty ("worldMapVisible", worldMapVisible, nullptr);
    for (int i = 0; i < kLocalChannels; ++i)
    {
        state.setProperty (localChannelKey (i, "Input"), localChInput[(size_t) i], nullptr);
        state.setProperty (localChannelKey (i, "Tx"), localChTx[(size_t) i].load(), nullptr);
    }
    state.setProperty ("routingMode", routingMode, nullptr);
    state.setProperty ("oscEnabled", oscEnabled, nullptr);
    state.setProperty ("oscReceivePort", oscReceivePort, nullptr);
    state.setProperty ("oscSendIP", oscSendIP, nullptr);
    state.setProperty ("oscSendPort", oscSendPort, nullptr);

    // The mapper's mappings and its open devices.
    removeChildrenNamed (state, kMidiMappingsTag);
    if (midi.mappings.isValid())
        state.appendChild (midi.mappings, nullptr);
    state.setProperty ("midiInputDeviceId", midi.inputDeviceId, nullptr);
    state.setProperty ("midiOutputDeviceId", midi.outputDeviceId, nullptr);

    // If no XML can be made, destData stays as the host passed it.
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneJuceProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Before any parsing: a crafted project file must not be able to take the host down.
    if (! SavedStateGuard::accepts (data, sizeInBytes))
        return;

    // The framework's reader checks the block: more than 8 bytes, the magic, a positive
    // length; the text is at most what the block holds.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    // The root must bear the type that saving wrote, "Parameters". This check and the ones around
    // it all come before the first assignment, so a rejected block changes nothing.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // Out-of-range ports move to the nearest valid one: 0 becomes 1 and 70000 becomes 65535.
    auto clampPort = [] (int port) { return juce::jlimit (1, 65535, port); };

    juce::ignoreUnused ((int) tree.getProperty ("stateVersion", 0));

    const juce::String server = tree.getProperty ("lastServer", kDefaultServerAddress).toString();
    // An empty address and the old default both turn into the current default; any other address
    // is kept as saved.
    lastServer = (server.isEmpty() || server == kLegacyDefaultServer) ? juce::String (kDefaultServerAddress) : server;

    const juce::String user = tree.getProperty ("lastUsername", {}).toString();
    setLastUsername (user == "anonymous" ? juce::String() : user);

    scaleFactor = 1.0f;
    chatSidebarVisible = tree.getProperty ("chatSidebarVisible", true);
    // Unlike the chat sidebar, which falls back to visible, a state without this key leaves the
    // current setting untouched, and so does the next one.
    if (tree.hasProperty ("infoStripVisible"))
        infoStripVisible = tree.getProperty ("infoStripVisible");
    if (tree.hasProperty ("worldMapVisible"))
        worldMapVisible = tree.getProperty ("worldMapVisible");

    for (int i = 0; i < kLocalChannels; ++i)
    {
        // A missing key gives channel i input i, and the result is held to 0 to 3: a stored 7
        // becomes 3. For the flag below, a missing key means that only channel 0 transmits.
        localChInput[(size_t) i] = juce::jlimit (0, 3, (int) tree.getProperty (localChannelKey (i, "Input"), i));
        localChTx[(size_t) i] = (bool) tree.getProperty (localChannelKey (i, "Tx"), i == 0);
    }

    // Held to 0 to 2, the range that the ClearClientMode command documents for its routing mode.
    routingMode = juce::jlimit (0, 2, (int) tree.getProperty ("routingMode", 0));
    oscEnabled = tree.getProperty ("oscEnabled", false);
    oscReceivePort = clampPort (tree.getProperty ("oscReceivePort", 9000));
    oscSendIP = tree.getProperty ("oscSendIP", "127.0.0.1").toString();
    oscSendPort = clampPort (tree.getProperty ("oscSendPort", 9001));

    // Comes after the OSC members are set, because the server is started with their clamped values
    // rather than the raw properties.
    if (oscEnabled && oscServer != nullptr)
        startOscServerFromState (*oscServer, oscReceivePort, oscSendIP, oscSendPort);

    // The live tree never keeps the loaded mappings: they belong to the mapper.
    auto live = tree.createCopy();
    // A ValueTree is a shared handle, so removing the mappings from tree itself would also take
    // them from the mapper, which reads tree at the end. Hence the deep copy.
    removeChildrenNamed (live, kMidiMappingsTag);
    parameters.replaceState (live);

    // The remote slots belong to whoever is in the room now: never restored.
    static constexpr const char* remotePrefixes[] = { "remoteVol_", "remotePan_", "remoteMute_", "remoteSolo_" };
    // Must follow replaceState, which would otherwise bring the saved remote values back.
    // getDefaultValue is normalised, as setValueNotifyingHost expects: a remote volume returns to
    // 0.5, a gain of 1.0.
    for (int j = 0; j < kRemoteSlots; ++j)
        for (const char* prefix : remotePrefixes)
            if (auto* parameter = parameters.getParameter (prefix + juce::String (j)))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());

    midiInputDeviceId = tree.getProperty ("midiInputDeviceId", {}).toString();
    midiOutputDeviceId = tree.getProperty ("midiOutputDeviceId", {}).toString();
    // Receives the full tree, not the stripped live copy, since only the full one still holds the
    // mappings.
    if (midiMapper != nullptr)
        loadMidiMapperState (*midiMapper, tree, midiInputDeviceId, midiOutputDeviceId);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // alignof (CorvaneJuceProcessor) is 64, so new takes the aligned allocation.
    return new CorvaneJuceProcessor();
}
