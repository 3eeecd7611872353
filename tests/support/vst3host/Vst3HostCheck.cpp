// A small VST3 host built on JUCE's hosting classes. It loads the built Trosil.vst3 the way a
// workstation does and checks what such a host sees: the class and its buses, the 85
// parameters, processing, the saved state across two instances, the editor window and a
// clean unload. Usage: trosil_vst3host <Trosil.vst3 bundle, or the .so inside it>.
// Exit code 0 when every check passed.

#include "CheckReport.h"
#include "ExpectedParameters.h"
#include "PluginStateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;
// The polling waits further down can add up to 40 s if all of them run out: two of 3 s and two of
// 7 s for threads, two of 10 s for the editor window. Lengthening one of them means looking at
// this number too.
constexpr int kTimeLimitSeconds = 45;
// Linux keeps at most 15 characters of a thread's name in /proc, so the comparison in
// countThreadsNamed needs a name no longer than that. This one has 9.
const juce::String kRunThreadName ("NinjamRun");

// Without a window manager JUCE asks for atoms nobody interned; Xlib's default handler
// would exit on the first BadAtom. A host is not a JUCEApplication, so it installs its own.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of zero. A file that cannot be opened gives an empty string, which the callers
// treat as no match.
std::string readProcFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts over the whole process, so run threads of both plug-in instances would be added together.
// A thread that ends between the directory listing and the read gives an empty name and is not
// counted.
int countThreadsNamed (const juce::String& name)
{
    int count = 0;
    // There is one directory per thread here, and its comm file ends in a newline, hence the trim
    // before comparing.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (juce::String (readProcFile (task.getChildFile ("comm").getFullPathName().toStdString())).trim() == name)
            ++count;
    return count;
}

// Threads leave /proc a moment after they were joined: poll, bounded.
int awaitThreadCount (const juce::String& name, int wanted, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        // The count is taken before the clock is looked at, so even a timeout of 0 gives one real
        // reading. The result is the last count seen, not a success flag: callers compare it with
        // the wanted number themselves and can print what was there instead.
        const int seen = countThreadsNamed (name);
        if (seen == wanted || juce::Time::getMillisecondCounter() >= deadline)
            return seen;
        juce::Thread::sleep (20);
    }
}

// Looks for the bare file name as a substring of the process's memory map, so the directory the
// library was loaded from does not matter.
bool isMapped (const juce::String& fileName)
{
    return juce::String (readProcFile ("/proc/self/maps")).contains (fileName);
}

juce::String approx (double v) { return juce::String (v, 4); }

//==============================================================================
// A stereo test signal: different tones left and right, so a swap shows.
struct StereoTone
{
    float ampLeft = 0.5f, ampRight = 0.25f;
    // The phases outlive a call to fill, so a tone used for many blocks runs on without a jump at
    // the block edges, whatever the block sizes are.
    double phaseLeft = 0.0, phaseRight = 0.0;

    // The buffer must already have two channels and room for n samples. Samples past n are left as
    // they were.
    void fill (juce::AudioBuffer<float>& buffer, int n, double sampleRate)
    {
        const double stepLeft = juce::MathConstants<double>::twoPi * 440.0 / sampleRate;
        const double stepRight = juce::MathConstants<double>::twoPi * 660.0 / sampleRate;
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, ampLeft * (float) std::sin (phaseLeft));
            buffer.setSample (1, i, ampRight * (float) std::sin (phaseRight));
            // Wrapping at two pi keeps the phase small, so its precision does not fall off during
            // long runs such as the one beside the editor.
            phaseLeft = std::fmod (phaseLeft + stepLeft, juce::MathConstants<double>::twoPi);
            phaseRight = std::fmod (phaseRight + stepRight, juce::MathConstants<double>::twoPi);
        }
    }
};

// Collects over both channels and all blocks of one run. A run without blocks keeps these starting
// values, which is why describe also prints the block count.
struct RunResult
{
    // Kept apart from the two maxima because a NaN loses every comparison: jmax would simply keep
    // the old maximum and the bad sample would leave no trace there.
    bool finite = true;
    float largestOutput = 0.0f;
    float largestDifference = 0.0f; // output against input, sample by sample
    int blocks = 0;

    juce::String describe() const
    {
        // The difference gets seven decimals because the checks allow 0.00001, which the four
        // decimals of approx would print as 0.0000.
        return juce::String (blocks) + " blocks, largest |out| " + approx (largestOutput) + ", largest |out - in| "
               + juce::String (largestDifference, 7) + (finite ? "" : ", NOT FINITE");
    }
};

// Runs blocks of the given sizes through the plug-in, in the host's buffer (in place, as a
// host does), optionally with MIDI notes and a controller in every tenth block.
RunResult runBlocks (juce::AudioPluginInstance& plugin, const std::vector<int>& sizes, StereoTone* tone,
                     double sampleRate, bool withMidi, const std::atomic<bool>* keepGoing = nullptr,
                     int pauseMs = 0)
{
    // The buffers are allocated once for the largest block, and the shorter ones reuse that
    // memory.
    int largest = 1;
    for (int n : sizes)
        largest = juce::jmax (largest, n);
    // The plug-in overwrites the buffer it is given, so the input is kept in a second one to
    // compare against afterwards.
    juce::AudioBuffer<float> buffer (2, largest), input (2, largest);
    juce::MidiBuffer midi;
    RunResult result;

    // There are two ways to end. Without keepGoing each size is used once; with it the list
    // repeats until another thread clears the flag. In that second mode the list must not be
    // empty, since the index is taken modulo its length.
    for (size_t b = 0; keepGoing != nullptr ? keepGoing->load() : b < sizes.size(); ++b)
    {
        const int n = sizes[b % sizes.size()];
        // Clearing first is what makes a null tone mean silence.
        input.clear();
        if (tone != nullptr)
            tone->fill (input, n, sampleRate);
        // The plug-in takes the block length from the buffer, so it has to be exactly n long. The
        // last argument keeps the allocated memory when the buffer shrinks; old contents need not
        // survive, as the copy below fills both channels.
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, n);

        // The same MIDI buffer carries the plug-in's output back, so whatever it left there must
        // not be fed in again with the next block.
        midi.clear();
        if (withMidi && b % 10 == 0)
        {
            // The event positions are derived from n so that they stay inside the block: for 256
            // samples they are 0, 128 and 255.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), n / 2);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), n - 1);
        }

        plugin.processBlock (buffer, midi);
        ++result.blocks;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float out = buffer.getSample (ch, i);
                if (! std::isfinite (out))
                    result.finite = false;
                result.largestOutput = juce::jmax (result.largestOutput, std::abs (out));
                // Input and output are compared at the same index, so a delay of even one sample
                // counts as a difference, just as a changed gain or swapped channels do.
                result.largestDifference = juce::jmax (result.largestDifference, std::abs (out - input.getSample (ch, i)));
            }
        if (pauseMs > 0)
            juce::Thread::sleep (pauseMs);
    }
    return result;
}

// The count comes second here but first in the vector constructor. repeated (256, 400) is 400
// blocks of 256 samples, about 2.1 s of sound at 48 kHz.
std::vector<int> repeated (int blockSize, int count) { return std::vector<int> ((size_t) count, blockSize); }

//==============================================================================
juce::HostedAudioProcessorParameter* hosted (juce::AudioProcessorParameter* p)
{
    // The parameter id is only available on the hosted subclass. The cast gives null for other
    // parameters and for a null pointer, so callers test the result before asking for the id.
    return dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
}

// Goes from the plug-in's own string id to the hashed VST3 number, written as decimal text, and
// searches for the parameter carrying it. Returns null when none matches. The pointer belongs to
// the plug-in and must not be used after the instance is deleted.
juce::AudioProcessorParameter* parameterWithStringId (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const juce::String vstId (vst3IdForStringId (id));
    for (auto* p : plugin.getParameters())
        if (auto* h = hosted (p); h != nullptr && h->getParameterID() == vstId)
            return p;
    return nullptr;
}

// The values are normalised and in table order, so the vectors of two calls can be compared index
// by index.
std::vector<float> ourParameterValues (juce::AudioPluginInstance& plugin, const std::vector<ExpectedParameter>& table)
{
    std::vector<float> values;
    for (const auto& e : table)
    {
        auto* p = parameterWithStringId (plugin, e.id);
        // A missing parameter is recorded as -1. Normalised values lie between 0 and 1, so it
        // cannot pass for a real one and shows up as a mismatch in the comparisons.
        values.push_back (p != nullptr ? p->getValue() : -1.0f);
    }
    return values;
}

// The processor's saved block as the host stores it, taken apart.
PluginStateBlock::Parsed savedProcessorBlock (juce::AudioPluginInstance& plugin, juce::MemoryBlock* componentOut = nullptr)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto component = PluginStateBlock::componentBytes (hostState);
    if (! component)
    {
        // Failure is reported in the same form as a badly formed block, with a problem text and no
        // XML. Callers therefore only have to test xml before using it. componentOut is left
        // untouched in this case.
        PluginStateBlock::Parsed none;
        none.problem = "the host state has no component state";
        return none;
    }
    if (componentOut != nullptr)
        *componentOut = *component;
    return PluginStateBlock::parseProcessorBlock (*component);
}

//==============================================================================
struct WindowNode
{
    ::Window id;
    int depth, width, height;
    bool viewable;
};

// Walks the tree depth first, adding a window before its children, so the list reads like an
// indented tree when it is printed in order.
void collectWindows (Display* display, ::Window window, int depth, std::vector<WindowNode>& out)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A window can disappear while the tree is being walked. The query then returns zero and this
    // branch simply ends, which relies on ignoreXError having replaced Xlib's default handler.
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        // IsViewable is stricter than being mapped: the ancestors must be mapped as well. A child
        // whose attributes cannot be read is left out of the list, but its own children are still
        // looked for.
        if (XGetWindowAttributes (display, children[i], &attributes) != 0)
            out.push_back ({ children[i], depth, attributes.width, attributes.height, attributes.map_state == IsViewable });
        collectWindows (display, children[i], depth + 1, out);
    }
    // Xlib allocates the child list and the caller has to free it. The pointer is null for a
    // window without children.
    if (children != nullptr)
        XFree (children);
}

// Below the host's window: the host's embedding window (depth 1) and, inside it, the window
// the plug-in made on its own X connection (depth 2 or deeper).
bool pluginWindowEmbedded (::Window hostWindow, int width, int height, juce::String& tree)
{
    // A separate connection keeps these queries apart from the one JUCE uses for its own windows.
    // It can be closed before the evaluation below because the nodes are plain copies.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        tree = "cannot open the X display";
        return false;
    }
    std::vector<WindowNode> nodes;
    collectWindows (display, hostWindow, 1, nodes);
    XCloseDisplay (display);

    bool found = false;
    for (const auto& n : nodes)
    {
        tree << juce::String::repeatedString ("  ", n.depth) << juce::String::toHexString ((juce::int64) n.id) << " "
             << n.width << "x" << n.height << (n.viewable ? " viewable" : " unmapped") << "; ";
        // The host's own embedding window has depth 1 and would satisfy the size test alone, so
        // the depth is what shows that the plug-in added something. Sizes may be larger than the
        // editor's but not smaller. The loop goes on after a match so that the printed tree is
        // complete.
        if (n.depth >= 2 && n.viewable && n.width >= width && n.height >= height)
            found = true;
    }
    return found;
}

//==============================================================================
class HostCheck
{
public:
    // The report is held by reference and must outlive this object. main declares it first for
    // that reason.
    HostCheck (CheckReport& r, juce::File bundleToLoad) : report (r), bundle (std::move (bundleToLoad)) {}

    // The order matters. scan fills the description that load needs, checkParameters expects
    // untouched default values and so comes before the steps that set some, and checkUnload
    // deletes the instances the others use. Only a failed scan or first load ends the run; later
    // failures are recorded and the next step still runs.
    void run()
    {
        if (! scan())
            return;
        pluginA = load ("load the first instance");
        if (pluginA == nullptr)
            return;
        checkIdentity (*pluginA);
        checkParameters (*pluginA);
        checkProcessing (*pluginA);
        checkParameterSetAndReadBack (*pluginA);
        checkStateAcrossInstances();
        checkEditor (*pluginA);
        checkUnload();
    }

private:
    bool scan()
    {
        report.step ("scan the bundle");
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        // Only this check stops the scan, since without a single class there is nothing definite
        // to load. The ones below it are recorded, and scan still returns true when they fail.
        if (! report.check (types.size() == 1, "the bundle holds exactly one plug-in class",
                            juce::String (types.size()) + " found in " + bundle.getFullPathName()))
            return false;
        // A copy is needed because the array deletes its descriptions when scan returns, while
        // load uses this one again for the second instance.
        description = *types[0];
        report.check (description.name == "Trosil", "plug-in name", description.name);
        report.check (description.manufacturerName == "Trosil", "manufacturer", description.manufacturerName);
        report.check (description.pluginFormatName == "VST3", "format", description.pluginFormatName);
        report.check (description.category == "Fx|Network", "category Fx|Network", description.category);
        report.check (! description.isInstrument, "not an instrument");
        report.check (description.numInputChannels == 2 && description.numOutputChannels == 2,
                      "two input and two output channels",
                      juce::String (description.numInputChannels) + " in, " + juce::String (description.numOutputChannels) + " out");
        return true;
    }

    // Used for both instances. On failure the result is null and JUCE's error text becomes the
    // detail of the check. The caller decides whether to go on.
    std::unique_ptr<juce::AudioPluginInstance> load (const char* step)
    {
        report.step (step);
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, kSampleRate, kBlockSize, error);
        report.check (instance != nullptr, "instance created", error);
        return instance;
    }

    void checkIdentity (juce::AudioPluginInstance& plugin)
    {
        report.step ("identity, buses, MIDI");
        report.check (plugin.getName() == "Trosil", "instance name", plugin.getName());

        const bool oneEach = plugin.getBusCount (true) == 1 && plugin.getBusCount (false) == 1;
        report.check (oneEach, "one input bus and one output bus",
                      juce::String (plugin.getBusCount (true)) + " in, " + juce::String (plugin.getBusCount (false)) + " out");
        // Looking up bus 0 is only valid if it exists, so the bus details are skipped when the
        // counts are wrong.
        if (oneEach)
        {
            auto* in = plugin.getBus (true, 0);
            auto* out = plugin.getBus (false, 0);
            report.check (in->getName() == "Input" && out->getName() == "Output", "bus names Input and Output",
                          in->getName() + " / " + out->getName());
            report.check (in->getDefaultLayout() == juce::AudioChannelSet::stereo()
                              && out->getDefaultLayout() == juce::AudioChannelSet::stereo(),
                          "both buses stereo by default",
                          in->getDefaultLayout().getDescription() + " / " + out->getDefaultLayout().getDescription());
            report.check (in->isEnabledByDefault() && out->isEnabledByDefault(), "both buses enabled by default");
        }
        report.check (plugin.acceptsMidi(), "MIDI input (an event input bus)");
        report.check (plugin.producesMidi(), "MIDI output (an event output bus)");
    }

    void checkParameters (juce::AudioPluginInstance& plugin)
    {
        report.step ("host parameters");
        const auto params = plugin.getParameters();
        const int ours = (int) table.size();
        // The loop below uses the first 85 entries without testing for null, so a shorter list has
        // to end the step here.
        if (! report.check (params.size() >= ours, "the host sees at least the 85 parameters", juce::String (params.size())))
            return;

        juce::StringArray mismatches;
        // Deviations are collected and reported by one check after the loop, so a single run shows
        // them together. The printed number starts at 1.
        auto mismatch = [&] (int i, const juce::String& what) {
            mismatches.add ("#" + juce::String (i + 1) + " " + table[(size_t) i].id + ": " + what);
        };

        for (int i = 0; i < ours; ++i)
        {
            const auto& e = table[(size_t) i];
            // The lookup is by position, not by id, so a parameter with the right id in the wrong
            // place is reported as well.
            auto* p = params[i];
            auto* h = hosted (p);
            const juce::String wantedId (vst3IdForStringId (e.id));
            if (h == nullptr || h->getParameterID() != wantedId)
                mismatch (i, "VST3 id " + (h != nullptr ? h->getParameterID() : juce::String ("?")) + ", wanted " + wantedId);
            if (p->getName (128) != e.name)
                mismatch (i, "name \"" + p->getName (128) + "\"");
            if (! p->isAutomatable())
                mismatch (i, "not automatable");
            // Both sides are normalised. The metronome volume's plain default 0.5 on a range of 0
            // to 2 gives 0.25, and a centred pan, 0 on a range of -1 to 1, gives 0.5.
            if (std::abs (p->getDefaultValue() - e.defaultNormalised()) > 1.0e-6f)
                mismatch (i, "default " + approx (p->getDefaultValue()) + ", wanted " + approx (e.defaultNormalised()));
            if (std::abs (p->getValue() - e.defaultNormalised()) > 1.0e-6f)
                mismatch (i, "value after loading " + approx (p->getValue()));

            if (e.kind == ExpectedParameter::Kind::toggle)
            {
                if (p->getNumSteps() != 2 || ! p->isDiscrete())
                    mismatch (i, "a switch should have 2 steps, has " + juce::String (p->getNumSteps()));
            }
            else
            {
                if (p->isDiscrete())
                    mismatch (i, "a continuous parameter reported as discrete");
                // The range as the host displays it: the text at 0, a quarter, the default and 1
                // must read as the plain values of a linear range.
                for (float at : { 0.0f, 0.25f, e.defaultNormalised(), 1.0f })
                {
                    // At a quarter, a volume must read 0 + 0.25 * 2 = 0.5 and a pan -1 + 0.25 * 2
                    // = -0.5.
                    const float wanted = e.minimum() + at * (e.maximum() - e.minimum());
                    const auto text = p->getText (at, 64);
                    // The allowance of 0.006 leaves room for text rounded to two decimals, which
                    // is off by at most 0.005. getFloatValue reads the leading number and ignores
                    // text after it.
                    if (std::abs (text.getFloatValue() - wanted) > 0.006f)
                        mismatch (i, "text at " + approx (at) + " is \"" + text + "\", wanted " + approx (wanted));
                }
            }
        }
        report.check (mismatches.isEmpty(), "parameters 1 to 85: VST3 ids from the string ids, names, ranges, defaults, in order",
                      mismatches.size() > 12 ? mismatches.joinIntoString ("; ").substring (0, 1500) + " ..."
                                             : mismatches.joinIntoString ("; "));

        // What the wrapper adds after ours: its bypass switch and the MIDI controller
        // stand-ins (not automatable, named "MIDI CC <channel>|<controller>").
        int bypass = 0, midiControllers = 0;
        juce::StringArray strangers;
        // Ids are counted over the plug-in's parameters and the wrapper's additions alike, so a
        // hash that collides with one of the latter is found too. That is why the loop starts at 0
        // and skips the first 85 only after counting.
        std::map<juce::String, int> idCount;
        for (int i = 0; i < params.size(); ++i)
        {
            auto* p = params[i];
            if (auto* h = hosted (p))
                ++idCount[h->getParameterID()];
            if (i < ours)
                continue;
            if (p == plugin.getBypassParameter())
                ++bypass;
            else if (p->getName (64).startsWith ("MIDI CC ") && ! p->isAutomatable())
                ++midiControllers;
            else
                strangers.add ("#" + juce::String (i + 1) + " \"" + p->getName (64) + "\"");
        }
        report.check (bypass == 1 && strangers.isEmpty(),
                      "after the 85: only the wrapper's bypass and its MIDI controller stand-ins",
                      "bypass " + juce::String (bypass) + (strangers.isEmpty() ? "" : ", others: " + strangers.joinIntoString (", ")));
        report.note (juce::String (params.size()) + " host parameters: 85 of ours, " + juce::String (bypass)
                     + " bypass, " + juce::String (midiControllers) + " MIDI controller stand-ins");
        juce::StringArray duplicates;
        for (const auto& [id, count] : idCount)
            if (count > 1)
                duplicates.add (id);
        report.check (duplicates.isEmpty(), "every VST3 parameter id is unique", duplicates.joinIntoString (", "));
    }

    void checkProcessing (juce::AudioPluginInstance& plugin)
    {
        report.step ("processing at 48 kHz / 256");
        plugin.prepareToPlay (kSampleRate, kBlockSize);
        // At this point only the first instance is loaded, so a count of 1 for the process is a
        // statement about that instance.
        const int threads = awaitThreadCount (kRunThreadName, 1, 3000);
        report.check (threads == 1, "prepared: one network run thread", juce::String (threads) + " running");

        // Not connected, every control at its default: the player hears the input unchanged
        // (local channel 0 and master at unit gain, drums off, looper idle).
        const auto silence = runBlocks (plugin, repeated (kBlockSize, 400), nullptr, kSampleRate, false);
        // Compared with exact zero: no tolerance is given, so even the faintest noise or offset
        // fails.
        report.check (silence.finite && silence.largestOutput == 0.0f, "silence in, silence out (offline)", silence.describe());

        // The same tone object serves the three runs that follow, so its phase carries on from one
        // to the next.
        StereoTone tone;
        const auto toned = runBlocks (plugin, repeated (kBlockSize, 400), &tone, kSampleRate, true);
        // The left channel peaks at 0.5 and the right at 0.25, with different pitches, so swapped
        // or mixed channels exceed this limit by far.
        report.check (toned.finite && toned.largestDifference <= 1.0e-5f,
                      "a tone with MIDI passes through unchanged, left and right (offline, unit gains)", toned.describe());

        // No size exceeds the 256 samples prepared for, and the list ends at that full size after
        // going as low as a single sample.
        const auto odd = runBlocks (plugin, { 1, 7, 64, 255, 256, 100, 3, 256 }, &tone, kSampleRate, false);
        report.check (odd.finite && odd.largestDifference <= 1.0e-5f, "blocks shorter than the prepared size", odd.describe());

        // A host that changes its set-up prepares again; the processor replaces its run thread.
        plugin.prepareToPlay (44100.0, 512);
        // While the old thread is still listed beside its replacement the count is 2, and the
        // polling continues until it has dropped to 1 or the time is up.
        const int afterReprepare = awaitThreadCount (kRunThreadName, 1, 3000);
        const auto at44 = runBlocks (plugin, repeated (512, 200), &tone, 44100.0, false);
        report.check (afterReprepare == 1 && at44.finite && at44.largestDifference <= 1.0e-5f,
                      "prepared again at 44.1 kHz / 512: one run thread, audio still passes",
                      juce::String (afterReprepare) + " run threads; " + at44.describe());
        plugin.prepareToPlay (kSampleRate, kBlockSize);
    }

    void checkParameterSetAndReadBack (juce::AudioPluginInstance& plugin)
    {
        report.step ("set a parameter and read it back");
        auto* volume = parameterWithStringId (plugin, "masterVol");
        auto* mute = parameterWithStringId (plugin, "masterMute");
        if (! report.check (volume != nullptr && mute != nullptr, "masterVol and masterMute found by their VST3 ids"))
            return;

        // setValue takes the normalised value. For a volume from 0 to 2, 0.25 means a plain 0.5,
        // which is the form the display text and the saved state use below.
        volume->setValue (0.25f);
        mute->setValue (1.0f);
        report.check (std::abs (volume->getValue() - 0.25f) < 1.0e-6f && mute->getValue() == 1.0f,
                      "the host reads back what it set", approx (volume->getValue()) + ", " + approx (mute->getValue()));
        report.check (std::abs (volume->getText (volume->getValue(), 64).getFloatValue() - 0.5f) < 0.006f,
                      "masterVol at 0.25 shows as 0.5", volume->getText (volume->getValue(), 64));

        // The change reaches the processor with the next block; its saved state then has it.
        StereoTone tone;
        runBlocks (plugin, repeated (kBlockSize, 2), &tone, kSampleRate, false);
        const auto saved = savedProcessorBlock (plugin);
        // A state that could not be parsed has no XML to search. The value then stays empty and
        // the check fails with the problem text as its detail.
        const auto savedVolume = saved.xml != nullptr ? PluginStateBlock::parameterValue (*saved.xml, "masterVol") : std::nullopt;
        const auto savedMute = saved.xml != nullptr ? PluginStateBlock::parameterValue (*saved.xml, "masterMute") : std::nullopt;
        report.check (savedVolume && std::abs (*savedVolume - 0.5) < 1.0e-4 && savedMute && *savedMute == 1.0,
                      "the processor has the values: its saved state holds masterVol 0.5 and masterMute 1",
                      saved.problem + (savedVolume ? " masterVol " + approx (*savedVolume) : " no masterVol")
                          + (savedMute ? " masterMute " + approx (*savedMute) : " no masterMute"));
    }

    void checkStateAcrossInstances()
    {
        auto& a = *pluginA;
        // Kept in a member so that this instance stays alive through the editor step and is
        // deleted in checkUnload. It is never prepared in this class, so the run thread counts
        // concern the first one.
        pluginB = load ("load a second instance");
        if (pluginB == nullptr)
            return;
        auto& b = *pluginB;
        report.step ("saved state across two instances");

        // A state of all defaults, taken before anything is loaded into the second instance.
        juce::MemoryBlock defaultsComponent;
        // This has to come before setStateInformation on the second instance. The raw bytes are
        // kept as well because checkDamagedStates builds its broken blocks from them.
        const auto defaults = savedProcessorBlock (b, &defaultsComponent);

        // Local and master settings travel; the remote slots belong to whoever is in the room
        // and come back at their defaults.
        const std::map<juce::String, float> settings {
            { "masterVol", 0.25f }, { "masterMute", 1.0f }, { "metroVol", 0.75f }, { "metroPan", 0.1f },
            { "localPan_2", 0.8f }, { "localVol_3", 0.0f }, { "localMute_1", 1.0f }, { "localSolo_1", 1.0f },
            { "remoteVol_5", 0.1f }, { "remotePan_15", 0.9f }, { "remoteMute_0", 1.0f }, { "remoteSolo_7", 1.0f },
        };
        // These are normalised values: localPan_2 at 0.8 is a plain -1 + 0.8 * 2 = 0.6. An id that
        // is not found is skipped here and turns up as a mismatch when the second instance is
        // compared with the table.
        for (const auto& [id, value] : settings)
            if (auto* p = parameterWithStringId (a, id))
                p->setValue (value);
        StereoTone tone;
        runBlocks (a, repeated (kBlockSize, 2), &tone, kSampleRate, false);

        juce::MemoryBlock hostState;
        a.getStateInformation (hostState);
        const auto component = PluginStateBlock::componentBytes (hostState);
        if (! report.check (component.has_value(), "the host state holds the plug-in's component state"))
            return;
        const auto saved = PluginStateBlock::parseProcessorBlock (*component);
        // A problem alone does not end the step. Text containing a line break, for example, is
        // reported here but may still parse, and its contents are then checked too.
        report.check (saved.problem.isEmpty(), "block format: \"VC2!\", length, one line of XML, zero byte", saved.problem);
        if (saved.xml == nullptr)
            return;
        const auto& root = *saved.xml;
        report.check (root.hasTagName ("Parameters") && root.getIntAttribute ("stateVersion", -1) == 3,
                      "root \"Parameters\" with stateVersion 3",
                      root.getTagName() + " stateVersion=" + root.getStringAttribute ("stateVersion", "(none)"));
        // parameterValue returns nothing both for a missing id and for one that occurs twice, so
        // reaching the size of the table proves that each id is there exactly once.
        int paramsAllOnce = 0;
        for (const auto& e : table)
            if (PluginStateBlock::parameterValue (root, e.id))
                ++paramsAllOnce;
        int mappings = 0;
        for (auto* child : root.getChildWithTagNameIterator ("MidiMappings"))
        {
            juce::ignoreUnused (child);
            ++mappings;
        }
        report.check (paramsAllOnce == (int) table.size() && mappings == 1,
                      "every parameter saved exactly once, one \"MidiMappings\" child",
                      juce::String (paramsAllOnce) + " parameters, " + juce::String (mappings) + " MidiMappings");

        b.setStateInformation (hostState.getData(), (int) hostState.getSize());

        juce::StringArray wrong;
        const auto bValues = ourParameterValues (b, table);
        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& e = table[i];
            const auto set = settings.find (e.id);
            // A remote slot is expected at its default even though the map sets it. remoteVol_5
            // was put to 0.1 in the first instance but must be 0.5 in the second, the normalised
            // form of plain 1.0.
            const float wanted = (e.isRemote() || set == settings.end()) ? e.defaultNormalised() : set->second;
            if (std::abs (bValues[i] - wanted) > 1.0e-4f)
                wrong.add (e.id + " " + approx (bValues[i]) + " (wanted " + approx (wanted) + ")");
        }
        report.check (wrong.isEmpty(), "second instance: local and master values restored, remote slots at defaults",
                      wrong.joinIntoString (", "));

        // The second instance saves what it loaded: the same settings of the root, the same
        // parameter values apart from the remote slots.
        const auto resaved = savedProcessorBlock (b);
        juce::StringArray differences;
        if (resaved.xml == nullptr)
            differences.add ("no state: " + resaved.problem);
        else
        {
            // The loop finds attributes that are missing or different in the second state, and the
            // count after it finds extra ones.
            for (int i = 0; i < root.getNumAttributes(); ++i)
                if (resaved.xml->getStringAttribute (root.getAttributeName (i)) != root.getAttributeValue (i))
                    differences.add (root.getAttributeName (i) + "=" + resaved.xml->getStringAttribute (root.getAttributeName (i), "(none)"));
            if (resaved.xml->getNumAttributes() != root.getNumAttributes())
                differences.add (juce::String (resaved.xml->getNumAttributes()) + " attributes, first had " + juce::String (root.getNumAttributes()));
            for (const auto& e : table)
            {
                const auto first = PluginStateBlock::parameterValue (root, e.id);
                const auto second = PluginStateBlock::parameterValue (*resaved.xml, e.id);
                // This comparison uses plain values, unlike the one above. An entry missing from
                // the first state becomes -99, outside any parameter's range, so it is reported
                // instead of passing unnoticed.
                const double wanted = e.isRemote() ? e.defaultPlain : first.value_or (-99.0);
                if (! second || std::abs (*second - wanted) > 1.0e-4)
                    differences.add (e.id + "=" + (second ? approx (*second) : juce::String ("(none)")));
            }
        }
        report.check (differences.isEmpty(), "second instance saves the same settings it loaded", differences.joinIntoString (", "));

        // Comes last because the second instance now holds non-default local values, which an
        // accepted block of defaults would visibly overwrite.
        checkDamagedStates (b, defaults, defaultsComponent);
    }

    // Damaged blocks of an all-defaults state: loading any of them would visibly reset the
    // second instance, which must keep what it has.
    void checkDamagedStates (juce::AudioPluginInstance& b, const PluginStateBlock::Parsed& defaults,
                             const juce::MemoryBlock& defaultsComponent)
    {
        // The edits below rely on the layout this proves: 8 header bytes, xmlLength bytes of text,
        // then a zero byte.
        if (! report.check (defaults.problem.isEmpty(), "state of a fresh instance is well formed", defaults.problem))
            return;
        const size_t xmlLength = (size_t) defaults.xmlText.getNumBytesAsUTF8();

        struct Damage
        {
            const char* what;
            // Receives the intact block and returns a changed copy, so the kinds of damage do not
            // build on each other.
            std::function<juce::MemoryBlock (const juce::MemoryBlock&)> apply;
        };
        // The cut blocks keep the original length field. With 1000 bytes of XML, the third case
        // leaves 508 bytes in total while the header still announces 1000.
        const std::vector<Damage> damages {
            { "first byte changed", [] (const juce::MemoryBlock& m) { auto c = m; c[0] = 'X'; return c; } },
            { "cut to its 8 header bytes", [] (const juce::MemoryBlock& m) { return juce::MemoryBlock (m.getData(), 8); } },
            { "cut inside the XML", [xmlLength] (const juce::MemoryBlock& m) { return juce::MemoryBlock (m.getData(), 8 + xmlLength / 2); } },
            { "another root element", [xmlLength] (const juce::MemoryBlock& m) {
                  auto c = m;
                  auto* text = static_cast<char*> (c.getData()) + 8;
                  // Replaces the name in the opening and the closing tag, so the result is still
                  // well-formed XML in a valid block. Only a test of the root element's name can
                  // turn it down.
                  juce::String xml = juce::String::fromUTF8 (text, (int) xmlLength).replace ("Parameters", "Parameterz");
                  std::memcpy (text, xml.toRawUTF8(), xmlLength); // same length
                  return c;
              } },
        };

        juce::StringArray loaded;
        for (const auto& damage : damages)
        {
            const auto before = ourParameterValues (b, table);
            // Only the component bytes are damaged. The host's own wrapping stays readable, so the
            // block gets as far as the plug-in instead of being dropped on the way.
            const auto hostState = PluginStateBlock::hostStateFor (damage.apply (defaultsComponent));
            b.setStateInformation (hostState.getData(), (int) hostState.getSize());
            // Compared exactly, with no tolerance, because an ignored block should not write to
            // any parameter.
            if (ourParameterValues (b, table) != before)
                loaded.add (damage.what);
        }
        report.check (loaded.isEmpty(), "damaged blocks are ignored (first byte, cut header, cut XML, other root)",
                      loaded.isEmpty() ? juce::String() : "these changed the instance: " + loaded.joinIntoString (", "));
    }

    void checkEditor (juce::AudioPluginInstance& plugin)
    {
        report.step ("editor window, audio running");
        plugin.prepareToPlay (kSampleRate, kBlockSize);
        // Back to the defaults the earlier steps changed (master mute among them), so the
        // input passes unchanged again.
        for (const auto& e : table)
            if (auto* p = parameterWithStringId (plugin, e.id))
                p->setValue (e.defaultNormalised());

        // Audio runs on its own thread meanwhile, paced near real time, as in a host.
        std::atomic<bool> audioRuns { true };
        // Written by the audio thread at the end of its run and read here only after join, so it
        // needs no lock. It is declared before the thread because the lambda refers to it.
        RunResult duringEditor;
        std::thread audio ([&] {
            StereoTone tone;
            // At 48 kHz a block of 256 samples lasts 5.3 ms, so a pause of 5 ms after each one
            // comes close to a real device's pace. The single size repeats until audioRuns is
            // cleared.
            duringEditor = runBlocks (plugin, { kBlockSize }, &tone, kSampleRate, true, &audioRuns, 5);
        });

        // The second opening shows that the plug-in can build its editor again after the first was
        // destroyed.
        for (int round = 1; round <= 2; ++round)
        {
            auto* editor = plugin.createEditorIfNeeded();
            // Leaves the loop instead of returning: the audio thread must still be stopped and
            // joined below, since destroying a running std::thread ends the process.
            if (! report.check (editor != nullptr, "editor created (opening " + juce::String (round) + ")"))
                break;
            // Read before the window takes the editor over; the embedding test later needs them as
            // the minimum size.
            const int width = editor->getWidth(), height = editor->getHeight();
            report.check (width > 0 && height > 0, "editor has a size", juce::String (width) + "x" + juce::String (height));

            {
                juce::DocumentWindow window ("vst3host: Trosil", juce::Colours::black, juce::DocumentWindow::closeButton, true);
                window.setUsingNativeTitleBar (false);
                // The window now owns the editor and fits itself to the editor's size, so the
                // editor must not be deleted separately.
                window.setContentOwned (editor, true);
                window.setTopLeftPosition (20, 20);
                window.setVisible (true);

                // The plug-in maps its window from its own X connection, through the host's
                // run loop: wait for it, bounded.
                juce::String tree;
                bool embedded = false;
                const auto deadline = juce::Time::getMillisecondCounter() + 10000;
                while (! embedded && juce::Time::getMillisecondCounter() < deadline)
                {
                    // Sleeping would not do here. The embedding needs messages to be handled on
                    // this thread, so the wait pumps them in steps of 100 ms between looks at the
                    // window tree.
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
                    const auto* peer = window.getPeer();
                    // Emptied each time so that a failure prints the last state of the tree and
                    // not all the attempts in a row.
                    tree = {};
                    embedded = peer != nullptr
                               && pluginWindowEmbedded ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                                        width, height, tree);
                }
                // Keep it open a moment with audio running, as a user glancing at it would.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (round == 1 ? 1000 : 300);

                report.check (window.isShowing() && plugin.getActiveEditor() == editor, "editor shown in a window");
                report.check (embedded, "the plug-in's own window is embedded and mapped", embedded ? juce::String() : tree);
            } // closing the window deletes the editor

            // Gives messages left over from closing the window time to be handled before the
            // editor is looked for and the next one is opened.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            report.check (plugin.getActiveEditor() == nullptr, "editor closed (opening " + juce::String (round) + ")");
        }

        // The flag must be cleared before join, because it is the only thing that ends the audio
        // loop.
        audioRuns = false;
        audio.join();
        report.check (duringEditor.finite && duringEditor.largestDifference <= 1.0e-5f,
                      "audio kept passing while the editor was open", duringEditor.describe());
    }

    void checkUnload()
    {
        report.step ("release and unload");
        pluginA->releaseResources();
        // The instance still exists at this point, so this shows that releasing alone ends the
        // thread. The count after deletion below is a separate check.
        const int afterRelease = awaitThreadCount (kRunThreadName, 0, 7000);
        report.check (afterRelease == 0, "releaseResources stops the run thread", juce::String (afterRelease) + " left");
        pluginB.reset();
        pluginA.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const int afterDelete = awaitThreadCount (kRunThreadName, 0, 7000);
        report.check (afterDelete == 0, "both instances deleted, no run thread left", juce::String (afterDelete) + " left");
    }

    CheckReport& report;
    const juce::File bundle;
    // The order is the host order checkParameters indexes by. The size is 4 + 4 * 3 + 16 * 4 + 4 +
    // 1 = 85.
    const std::vector<ExpectedParameter> table = expectedParameters();
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    // Declared after the format so that they are destroyed before it when run ends early and
    // checkUnload has not deleted them.
    std::unique_ptr<juce::AudioPluginInstance> pluginA, pluginB;
};

// A file is taken to be the library inside the bundle, three levels down:
// Trosil.vst3/Contents/<arch>/Trosil.so leads to <arch>, Contents and then Trosil.vst3. Other
// arguments come back as given, and main then checks that the result is a .vst3 directory.
juce::File bundleFrom (const juce::String& argument)
{
    juce::File f (argument);
    if (f.existsAsFile()) // the shared object inside <name>.vst3/Contents/<arch>/
        f = f.getParentDirectory().getParentDirectory().getParentDirectory();
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <Trosil.vst3 bundle or the .so inside it>\n", argv[0]);
        return 2;
    }
    const auto bundle = bundleFrom (juce::String::fromUTF8 (argv[1]));
    // On Linux the library inside a VST3 bundle carries the bundle's name, so Trosil.vst3 gives
    // Trosil.so. The name is worked out here for the search in the memory map at the end.
    const auto moduleName = bundle.getFileNameWithoutExtension() + ".so";

    // Lives outside the JUCE scope because the last check and the summary come after JUCE has been
    // shut down.
    CheckReport report (kTimeLimitSeconds);
    // The handler applies to the whole process, so it also covers the second connection opened for
    // the window tree, where a window may vanish between two queries.
    XSetErrorHandler (ignoreXError);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        report.check (bundle.getFileExtension() == ".vst3" && bundle.isDirectory(), "bundle found", bundle.getFullPathName());
        if (report.failures() == 0)
        {
            // Sits in an inner scope so that instances left over from an early return are
            // destroyed while JUCE is still running.
            HostCheck check (report, bundle);
            check.run();
        }
        report.step ("shut down");
    }
    // The host's module cache goes with JUCE's shutdown: the plug-in's exit function has run
    // and its library is gone from the process.
    report.check (! isMapped (moduleName), "the plug-in's library is unloaded", moduleName);
    return report.summary();
}
