/*
 * Lets an OSC controller drive the mixer and shows it the mixer's state in return. A datagram from
 * an accepted source is decoded in handleDatagram and its first argument posted to the message
 * thread, where the handlers write host parameters, push commands or call the video companion. A
 * 100 ms timer on that same thread gathers changed values and meters in one bundle writer and
 * sends them. Caches hold what was last reported, and echo flags mark what the controller itself
 * set; as handlers and timer share a thread, neither needs a lock.
 */
#include "OscServer.h"

#include "CorvaneJuceProcessor.h"
#include "MidiMapper.h"
#include "OscPacketReader.h"
#include "RemoteSlots.h"
#include "VideoCompanion.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <string_view>

namespace
{
constexpr const char* kRemotePrefix = "/Corvane/remote/";
constexpr const char* kVideoPrefix = "/Corvane/video/";
constexpr int kDefaultServerPort = 2049;
constexpr int kMaxConnectTextLength = 256;
constexpr int kTimerIntervalMs = 100;

// A NaN on either side counts as a change, so a value that stays NaN goes out on each tick instead
// of passing for one already sent.
bool changed (float value, float cache)
{
    return value != cache || std::isnan (value) || std::isnan (cache);
}

// Decimal digits only, 1 to 65535.
bool parsePort (const juce::String& text, int& port)
{
    // Five digits at most keep getIntValue far from overflow. 99999 still passes here and fails
    // the range test, by which time port has been written.
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789"))
        return false;
    port = text.getIntValue();
    return port >= 1 && port <= 65535;
}

// The decimal number at the start of text, up to the next '/', and what follows that '/'.
bool takeNumber (const juce::String& text, int& number, juce::String& rest)
{
    // Needs one to three digits and the slash behind them: "12/volume" gives 12 and "volume",
    // while "volume", "/pan" and "1234/pan" are refused. The range is left to the caller, since 0
    // passes.
    const int slash = text.indexOfChar ('/');
    if (slash <= 0 || slash > 3)
        return false;
    const auto digits = text.substring (0, slash);
    if (! digits.containsOnly ("0123456789"))
        return false;
    number = digits.getIntValue();
    rest = text.substring (slash + 1);
    return true;
}

// The name is taken by its length, so it needs no terminating zero; a negative length gives an
// empty view. The view borrows the bytes and must not outlive them.
std::string_view nameOf (const char* name, int length)
{
    return std::string_view (name, (size_t) juce::jmax (0, length));
}

// A user's name as the controller shows it: without the address after its last '@'.
std::string displayName (const NJClient::RemoteUserInfo& user)
{
    const auto name = nameOf (user.name, user.nameLength);
    // An '@' at the very start does not cut, as no name would be left: "ann@host" shows as "ann",
    // while "@host" stays whole.
    const auto at = name.rfind ('@');
    return std::string (at != std::string_view::npos && at > 0 ? name.substr (0, at) : name);
}

// Addresses of the remote users and their channels, built once.
struct RemoteAddresses
{
    // These positions index the string tables and must keep the order of suffixes below. The
    // parameter, cache and echo arrays are indexed by the server's own Volume, Pan, Mute and Solo
    // instead.
    enum User { Name, Volume, VolumeDb, Pan, Mute, Solo, VuLeft, VuRight, Count };
    std::array<std::array<std::string, Count>, OscServer::kMaxRemoteUsers> user;
    std::array<std::array<std::array<std::string, Count>, OscServer::kMaxRemoteChannels>, OscServer::kMaxRemoteUsers> channel;

    RemoteAddresses()
    {
        static constexpr const char* suffixes[Count] = { "name", "volume", "volume/db", "pan", "mute", "solo", "vu/left", "vu/right" };
        for (int u = 0; u < OscServer::kMaxRemoteUsers; ++u)
        {
            // Addresses count from 1 and the arrays from 0: user 0, channel 1, Pan becomes
            // "/Corvane/remote/1/ch/2/pan".
            const std::string base = std::string (kRemotePrefix) + std::to_string (u + 1) + "/";
            for (int k = 0; k < Count; ++k)
                user[(size_t) u][(size_t) k] = base + suffixes[k];
            for (int c = 0; c < OscServer::kMaxRemoteChannels; ++c)
                for (int k = 0; k < Count; ++k)
                    channel[(size_t) u][(size_t) c][(size_t) k] = base + "ch/" + std::to_string (c + 1) + "/" + suffixes[k];
        }
    }
};

// The strings are built on the first call, which the OscServer constructor makes, so they exist
// before the first tick.
const RemoteAddresses& remoteAddresses()
{
    static const RemoteAddresses addresses;
    return addresses;
}

const char* codecName (unsigned int codec)
{
    if (codec == NJClient::kCodecFlac)
        return "FLAC";
    if (codec == NJClient::kCodecVorbis)
        return "Vorbis";
    return "Unknown";
}
} // namespace

OscServer::OscServer (CorvaneJuceProcessor& owner)
    : processor (owner), alive (std::make_shared<std::atomic<bool>> (true))
{
    for (int i = 0; i < addressMap.size(); ++i)
    {
        // Looked up once, so that messages and ticks reach a row's parameter by index. Rows
        // without a parameter id hold null, as do ids the processor does not know;
        // handleFloatMessage and currentValue test for it.
        const auto& entry = addressMap.entryAt (i);
        rowParameters[(size_t) i] = entry.paramId.isNotEmpty() ? processor.parameters.getParameter (entry.paramId) : nullptr;
    }
    // The order must match the indices Volume, Pan, Mute and Solo, by which the handlers and the
    // feedback read this array. Slot ids count from 0.
    static constexpr const char* remoteIds[4] = { "remoteVol_", "remotePan_", "remoteMute_", "remoteSolo_" };
    for (int s = 0; s < kMaxRemoteUsers; ++s)
        for (int k = 0; k < 4; ++k)
            remoteParameters[(size_t) s][(size_t) k] = processor.parameters.getParameter (remoteIds[k] + juce::String (s));
    resetCaches();
    remoteAddresses();
}

// Posted jobs hold their own reference to the flag, so they can still read it when this object is
// gone. The flag is tested once at the start of a job, so it does not protect one that is already
// running on another thread.
OscServer::~OscServer()
{
    // Jobs the receiver has already posted find the flag false and do nothing.
    alive->store (false);
    stop();
}

// ---- Start and stop ----

bool OscServer::parseIPv4 (const juce::String& text, uint32_t& address)
{
    // Takes numeric IPv4 text only; a host name fails, since nothing is resolved here. The result
    // is in host byte order, which puts the first octet in the top eight bits, where the loopback
    // tests look for it.
    in_addr parsed {};
    if (text.isEmpty() || ::inet_pton (AF_INET, text.toRawUTF8(), &parsed) != 1)
        return false;
    address = ntohl (parsed.s_addr);
    return true;
}

bool OscServer::acceptsSource (uint32_t source, uint32_t feedbackHost)
{
    // The whole loopback block passes whatever the feedback host is: 0x7F000001 >> 24 is 127. Any
    // other source must equal the feedback host.
    const bool loopback = (source >> 24) == 127;
    return loopback || source == feedbackHost;
}

// Opens the receiver, then the sender, then the timer. stop comes first, so a restart lets go of
// the old port. Both failure paths leave running false and set error and lastError, and a sender
// that cannot open closes the receiver again, so the server is never left half open.
bool OscServer::start (int newReceivePort, const juce::String& newSendHost, int newSendPort)
{
    stop();
    receivePort = newReceivePort;
    sendHost = newSendHost;
    sendPort = newSendPort;

    uint32_t target = 0;
    const bool numericHost = parseIPv4 (sendHost, target);
    // A loopback target needs nothing from the network: listen on loopback alone. A host
    // that is no address fails below; until then it binds nothing wider either.
    const bool loopbackOnly = ! numericHost || (target >> 24) == 127;
    // Set before the receiver starts, because handleDatagram compares the source of each datagram
    // with it.
    feedbackAddress = numericHost ? target : INADDR_LOOPBACK;

    if (! receiver.bind (loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY, receivePort))
    {
        error = true;
        lastError = "Failed to bind port " + juce::String (receivePort);
        return false;
    }
    receiver.start ([this] (const uint8_t* data, size_t size, uint32_t source) { handleDatagram (data, size, source); });
    receiverConnected = true;

    if (! numericHost || ! sender.open (target, sendPort))
    {
        receiver.close();
        receiverConnected = false;
        error = true;
        lastError = "Failed to connect sender to " + sendHost + ":" + juce::String (sendPort);
        return false;
    }

    senderConnected = true;
    error = false;
    lastError = {};
    running = true;
    // The controller may be a new one that knows nothing yet. With the caches reset, the first
    // tick reports the current state and not just the changes since the last run.
    resetCaches();
    startTimer (kTimerIntervalMs);
    return true;
}

// On the message thread the start is done when this returns. From elsewhere it is only queued, so
// the caller cannot yet read its outcome, and the job checks the flag because the server may be
// gone by then.
void OscServer::startOnMessageThread (int newReceivePort, const juce::String& newSendHost, int newSendPort)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        start (newReceivePort, newSendHost, newSendPort);
        return;
    }
    juce::MessageManager::callAsync ([this, flag = alive, newReceivePort, newSendHost, newSendPort] {
        if (flag->load())
            start (newReceivePort, newSendHost, newSendPort);
    });
}

// start and the destructor call this whether or not anything is open. error and lastError are left
// alone, so the reason for a failure stays readable after a stop.
void OscServer::stop()
{
    stopTimer();
    receiver.close();
    sender.close();
    running = false;
    receiverConnected = false;
    senderConnected = false;
}

// Gives the caches markers in place of real values, so that the next tick finds a difference and
// sends. Pending echo flags are dropped too: one left over would swallow the first report of its
// control.
void OscServer::resetCaches()
{
    rowCache.fill (kNeverSent);
    rowEcho.fill (false);
    bpmCache = -1.0f;
    bpiCache = -1;
    beatCache = -1;
    statusCache = -999;
    usersCache = -1;
    sampleRateCache = -1.0f;
    codecCache = {};
    for (auto& user : remoteUserCache)
        user.fill (kNeverSent);
    for (auto& user : remoteChannelCache)
        for (auto& channel : user)
            channel.fill (kNeverSent);
    for (auto& user : remoteUserEcho)
        user.fill (false);
    for (auto& user : remoteChannelEcho)
        for (auto& channel : user)
            channel.fill (false);
    rosterSignature.clear();
    haveRosterSignature = false;
    videoCache = -1.0f;
}

// ---- Inbound ----

void OscServer::handleDatagram (const uint8_t* data, size_t size, uint32_t source)
{
    if (! acceptsSource (source, feedbackAddress))
        return;

    OscPacketReader::read (data, size, [this] (const char* path, lo_message message) {
        // The value is taken from the first argument; a message without one is dropped, and
        // further arguments are ignored.
        if (lo_message_get_argc (message) < 1)
            return;
        const char* types = lo_message_get_types (message);
        lo_arg** argv = lo_message_get_argv (message);
        if (types == nullptr || argv == nullptr)
            return;

        // Address and text are copied into strings because path and message end with this call,
        // while the job runs later. The job also gets its own copy of alive, so it can tell
        // whether the server still exists before it touches it.
        const auto address = juce::String::fromUTF8 (path);
        auto flag = alive;
        switch (types[0])
        {
            case LO_STRING:
            {
                // liblo's argument pointers are only 4-byte aligned: read the bytes, not the union.
                const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (argv[0]));
                juce::MessageManager::callAsync ([this, flag, address, text] {
                    if (flag->load())
                        handleStringMessage (address, text);
                });
                break;
            }
            case LO_FLOAT:
            case LO_INT32:
            {
                // Both types are four bytes wide, so one copy serves either. An integer 1 reaches
                // the handlers as 1.0f, and a controller may send whichever type it likes.
                float asFloat = 0.0f;
                int32_t asInt = 0;
                std::memcpy (types[0] == LO_FLOAT ? static_cast<void*> (&asFloat) : static_cast<void*> (&asInt),
                             argv[0], 4);
                const float value = types[0] == LO_FLOAT ? asFloat : (float) asInt;
                juce::MessageManager::callAsync ([this, flag, address, value] {
                    if (flag->load())
                        handleFloatMessage (address, value);
                });
                break;
            }
            default:
                break;
        }
    });
}

// Turns the received text into the "host:port" form that the connect command takes; serverText is
// written on success only. "host:2050" stays as it is, and "host" gets the default port and
// becomes "host:2049".
bool OscServer::parseConnectText (const juce::String& input, juce::String& serverText)
{
    const auto text = input.trim();
    if (text.isEmpty() || text.length() > kMaxConnectTextLength)
        return false;

    juce::String host;
    int port = kDefaultServerPort;
    if (text.startsWithChar ('['))
    {
        const int close = text.indexOfChar (']');
        if (close < 0)
            return false;
        host = text.substring (1, close);
        if (text[close + 1] == ':' && ! parsePort (text.substring (close + 2), port))
            return false;
    }
    else
    {
        // Searched from the end, as the port is the last part. A ':' at position 0 has no host in
        // front of it and does not split.
        const int colon = text.lastIndexOfChar (':');
        if (colon > 0 && parsePort (text.substring (colon + 1), port))
            host = text.substring (0, colon);
        else
        {
            host = text;
            // parsePort may have written a number it then refused, such as 99999, so the default
            // is put back.
            port = kDefaultServerPort;
        }
        // The engine reads the host up to its first ':': one that starts there names no host.
        if (host.startsWithChar (':'))
            return false;
    }

    if (host.isEmpty())
        return false;
    serverText = host + ":" + juce::String (port);
    return true;
}

// The message names only the server. The user name is the last one used, or "anonymous" when there
// is none, and text that does not parse queues nothing.
void OscServer::handleStringMessage (const juce::String& address, const juce::String& text)
{
    if (address != "/Corvane/session/connect")
        return;
    juce::String server;
    if (! parseConnectText (text, server))
        return;
    auto user = processor.getLastUsername();
    if (user.isEmpty())
        user = "anonymous";
    processor.commandQueue.push (Command (Command::Connect { server.toStdString(), user.toStdString(), {} }));
}

// Takes the value in the parameter's own units, such as a gain or a pan from -1 to 1, and
// normalises it, because the host is notified in 0 to 1. A null parameter is ignored.
void OscServer::setParameterReal (juce::RangedAudioParameter* parameter, float realValue)
{
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

// Remote and video addresses are picked out by prefix, and disconnect by name, before the table is
// searched; the rest must match a row exactly. Unknown addresses and rows that are only sent have
// no effect.
void OscServer::handleFloatMessage (const juce::String& address, float x)
{
    if (address.startsWith (kRemotePrefix))
        return handleRemoteMessage (address, x);
    if (address.startsWith (kVideoPrefix))
        return handleVideoMessage (address, x);
    if (address == "/Corvane/session/disconnect")
    {
        // Values below 0.5 do nothing, so a button that sends 1 when pressed and 0 when released
        // disconnects once.
        if (x >= 0.5f)
            processor.commandQueue.push (Command (Command::Disconnect {}));
        return;
    }

    const int row = addressMap.indexOf (address);
    if (row < 0)
        return;
    const auto& entry = addressMap.entryAt (row);
    if (entry.kind == OscEntryKind::Telemetry)
        return;
    // Clamped before the conversions below: 1.5 on a pan row with the range 0 to 1 counts as 1 and
    // becomes a pan of +1.
    x = juce::jlimit (entry.min, entry.max, x);
    // The next tick spends this flag in sendRows, which then stores the row's current value
    // without sending it.
    if (row < kRowCacheSize)
        rowEcho[(size_t) row] = true;

    auto* parameter = rowParameters[(size_t) row];
    switch (entry.kind)
    {
        case OscEntryKind::ParameterValue:
            // Three scales meet here. dB rows become a gain, pan rows go from 0 to 1 over to -1 to
            // 1 (0.75 gives 0.5), and the remaining rows are already normalised and go to the host
            // unchanged.
            if (parameter == nullptr)
                return;
            if (entry.isDb)
                setParameterReal (parameter, dbToGain (x));
            else if (entry.isPan)
                setParameterReal (parameter, OscAddressMap::panFromUnit (x));
            else
                parameter->setValueNotifyingHost (x);
            break;
        case OscEntryKind::ParameterToggle:
            if (parameter != nullptr)
                parameter->setValueNotifyingHost (x >= 0.5f ? 1.0f : 0.0f);
            break;
        case OscEntryKind::MetronomePan:
        {
            // This pan lives in the engine object itself, so it is written under clientLock. The
            // pointer is tested inside the lock, since there may be no client at the moment.
            const juce::ScopedLock lock (processor.clientLock);
            if (processor.client != nullptr)
                processor.client->m_metro_pan = juce::jlimit (-1.0f, 1.0f, OscAddressMap::panFromUnit (x));
            break;
        }
        case OscEntryKind::LocalSolo:
            if (entry.channel == 0)
            {
                // The run thread keeps local channel 0 at its parameters.
                if (auto* solo = processor.parameters.getParameter ("localSolo_0"))
                    solo->setValueNotifyingHost (x >= 0.5f ? 1.0f : 0.0f);
            }
            else
            {
                // The other local channels are changed through the command queue and not by a
                // parameter; the command marks solo as the one setting it carries.
                Command::SetLocalChannelMonitoring monitoring;
                monitoring.channel = entry.channel;
                monitoring.setSolo = true;
                monitoring.solo = x >= 0.5f;
                processor.commandQueue.push (Command (monitoring));
            }
            break;
        case OscEntryKind::Telemetry:
            break;
    }
}

// Turns a position in the snapshot into a slot number, or -1 for a user without a slot. The two
// can differ as soon as a bot is in the list: with a bot at position 0, the user at position 1 can
// have slot 0.
int OscServer::slotOfUser (const std::vector<NJClient::RemoteUserInfo>& users, int t) const
{
    // Numbered as the mixer and the MIDI mapper number them.
    const auto slots = remoteSlotUsers (users);
    for (size_t k = 0; k < slots.size(); ++k)
        if (slots[k].userIndex == t)
            return (int) k;
    return -1;
}

void OscServer::parameterChangedByOsc (const juce::String& paramId)
{
    // The MIDI mapper holds back its controller feedback for a value set from here.
    if (processor.midiMapper != nullptr)
        processor.midiMapper->notifyParameterChanged (paramId);
}

// Copies under the mutex and lets go at once, so users can be walked without holding it. Handlers
// and tick share this one copy, so each refreshes it before use.
void OscServer::copySnapshot()
{
    const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
    snapshot = processor.userSnapshot;
}

// "/Corvane/remote/2/ch/1/pan" gives u = 2 and control = "ch/1/pan", then c = 1 and channelControl
// = "pan". The user number is a place in the snapshot, so it is checked against the fixed limit
// first and against the fresh copy after that.
void OscServer::handleRemoteMessage (const juce::String& address, float x)
{
    int u = 0;
    juce::String control;
    if (! takeNumber (address.substring ((int) std::strlen (kRemotePrefix)), u, control) || u < 1 || u > kMaxRemoteUsers)
        return;
    copySnapshot();
    const int t = u - 1;
    if (t >= (int) snapshot.size())
        return;
    const auto& user = snapshot[(size_t) t];
    const std::string userName = snapshotUserName (user);

    if (! control.startsWith ("ch/"))
    {
        // User controls write the remote slot's parameters; a bot has no slot.
        const int slot = slotOfUser (snapshot, t);
        if (slot < 0 || slot >= kMaxRemoteUsers)
            return;
        auto& params = remoteParameters[(size_t) slot];
        // Parameters go by slot, but echo flags go by snapshot position, the index
        // sendRemoteControls uses for them. Mixing the two would hold back the feedback of another
        // user.
        auto& echo = remoteUserEcho[(size_t) t];
        int which = -1;
        if (control == "volume")
        {
            // 0 to 1 covers gains from 0 to 2, so 0.5 is unity. sendRemoteControls halves the gain
            // again on the way out.
            setParameterReal (params[Volume], juce::jlimit (0.0f, 1.0f, x) * 2.0f);
            echo[Volume] = true;
            which = Volume;
        }
        else if (control == "volume/db")
        {
            // Same parameter and same echo flag as the linear form. The upper limit of 6 dB is a
            // gain of about 1.995, just inside the linear range.
            setParameterReal (params[Volume], dbToGain (juce::jlimit (-100.0f, 6.0f, x)));
            echo[Volume] = true;
            which = Volume;
        }
        else if (control == "pan")
        {
            setParameterReal (params[Pan], juce::jlimit (0.0f, 1.0f, x) * 2.0f - 1.0f);
            echo[Pan] = true;
            which = Pan;
        }
        else if (control == "mute")
        {
            if (params[Mute] != nullptr)
                params[Mute]->setValueNotifyingHost (x >= 0.5f ? 1.0f : 0.0f);
            echo[Mute] = true;
            which = Mute;
        }
        else if (control == "solo")
        {
            // Solo sets no echo flag, so a changed value is reported back to the controller.
            // Besides the slot's parameter, it goes to the user's channels as one command each:
            // three channels, three commands.
            const bool solo = x >= 0.5f;
            if (params[Solo] != nullptr)
                params[Solo]->setValueNotifyingHost (solo ? 1.0f : 0.0f);
            which = Solo;
            for (const auto& channel : user.channels)
            {
                Command::SetRemoteChannelState state;
                state.user = t;
                state.userName = userName;
                state.channel = channel.channelIndex;
                state.setSolo = true;
                state.solo = solo;
                processor.commandQueue.push (Command (state));
            }
        }
        // which is still -1 after an unknown control name, so the MIDI mapper hears only of
        // parameters that were addressed.
        if (which >= 0 && params[(size_t) which] != nullptr)
            parameterChangedByOsc (params[(size_t) which]->getParameterID());
        return;
    }

    int c = 0;
    juce::String channelControl;
    if (! takeNumber (control.substring (3), c, channelControl) || c < 1 || c > (int) user.channels.size())
        return;
    // Channel controls go to the engine as commands, one property per command, on the same scales
    // as the user controls above.
    Command::SetRemoteChannelState state;
    state.user = t;
    state.userName = userName;
    // c counts the channels of the snapshot from 1, while the command needs the channel's own
    // index. If a user has channels with the indices 0 and 3, "ch/2" means index 3.
    state.channel = user.channels[(size_t) c - 1].channelIndex;
    int which = -1;
    if (channelControl == "volume")
    {
        state.setVolume = true;
        state.volume = juce::jlimit (0.0f, 1.0f, x) * 2.0f;
        which = Volume;
    }
    else if (channelControl == "volume/db")
    {
        state.setVolume = true;
        state.volume = dbToGain (juce::jlimit (-100.0f, 6.0f, x));
        which = Volume;
    }
    else if (channelControl == "pan")
    {
        state.setPan = true;
        state.pan = juce::jlimit (0.0f, 1.0f, x) * 2.0f - 1.0f;
        which = Pan;
    }
    else if (channelControl == "mute")
    {
        state.setMute = true;
        state.mute = x >= 0.5f;
        which = Mute;
    }
    else if (channelControl == "solo")
    {
        state.setSolo = true;
        state.solo = x >= 0.5f;
        which = Solo;
    }
    // An unknown control name ends here, before a command with nothing to set is queued.
    if (which < 0)
        return;
    processor.commandQueue.push (Command (state));
    // A channel past the limit can be controlled but is not reported, so it has no echo flag; the
    // test keeps the index inside the array.
    if (c <= kMaxRemoteChannels)
        remoteChannelEcho[(size_t) t][(size_t) c - 1][(size_t) which] = true;
}

void OscServer::handleVideoMessage (const juce::String& address, float x)
{
    auto* video = processor.videoCompanion.get();
    if (video == nullptr)
        return;
    if (address == "/Corvane/video/active")
    {
        video->handleOscActive (x);
        return;
    }
    if (address.startsWith ("/Corvane/video/popout/"))
    {
        // The number is the text after the last '/': "/Corvane/video/popout/12" gives 12. The
        // limit of three digits keeps the conversion from overflowing, and x is passed on as
        // received, without a clamp.
        const auto number = address.fromLastOccurrenceOf ("/", false, false);
        if (number.isNotEmpty() && number.length() <= 3 && number.containsOnly ("0123456789"))
            video->handleOscPopout (number.getIntValue(), x);
    }
}

// ---- Feedback ----

OscServer::EngineValues OscServer::readEngine()
{
    // Takes clientLock once and copies out what sendRows and sendSession need from the engine
    // object, so the lock is not held while messages are built. Without a client the values keep
    // their defaults, and haveEngine tells the senders so.
    EngineValues values;
    const auto before = std::chrono::steady_clock::now();
    const juce::ScopedLock lock (processor.clientLock);
    // Taken as soon as the lock is held, so it measures the waiting alone and not the reading that
    // follows.
    tickStats.clientLockWaitMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count();
    NJClient* client = processor.client.get();
    if (client == nullptr)
        return values;
    values.haveEngine = true;
    values.metroPan = client->m_metro_pan;
    for (int i = 0; i < 4; ++i)
    {
        bool solo = false;
        // A solo state is taken over only when the call returns 0; otherwise the channel keeps its
        // default.
        if (client->GetLocalChannelMonitoring (i, nullptr, nullptr, nullptr, &solo) == 0)
            values.localSolo[(size_t) i] = solo;
    }
    values.status = client->m_public_status.load();
    values.codec = client->m_upload_codec;
    return values;
}

// Undoes the conversions of handleFloatMessage, so a value goes out on the scale it came in on: a
// pan parameter at 0.5 is reported as (0.5 + 1) / 2 = 0.75. A row without its parameter reads 0;
// without an engine, the metronome pan reads as centre and the solos as off.
float OscServer::currentValue (int row, const EngineValues& engine) const
{
    const auto& entry = addressMap.entryAt (row);
    const auto* parameter = rowParameters[(size_t) row];
    switch (entry.kind)
    {
        case OscEntryKind::ParameterValue:
        {
            if (parameter == nullptr)
                return 0.0f;
            const float normalised = parameter->getValue();
            if (entry.isDb)
                return gainToDb (parameter->convertFrom0to1 (normalised));
            if (entry.isPan)
                return OscAddressMap::panToUnit (parameter->convertFrom0to1 (normalised));
            return normalised;
        }
        case OscEntryKind::ParameterToggle:
            return parameter != nullptr ? parameter->getValue() : 0.0f;
        case OscEntryKind::MetronomePan:
            return engine.haveEngine ? OscAddressMap::panToUnit (engine.metroPan) : 0.5f;
        case OscEntryKind::LocalSolo:
            return engine.haveEngine && entry.channel >= 0 && entry.channel < 4 && engine.localSolo[(size_t) entry.channel] ? 1.0f : 0.0f;
        case OscEntryKind::Telemetry:
            break;
    }
    return 0.0f;
}

void OscServer::sendRows (const EngineValues& engine)
{
    auto sendRow = [&] (int row) {
        if (rowEcho[(size_t) row])
        {
            // The controller already shows the value it sent: remember it, do not echo it.
            rowEcho[(size_t) row] = false;
            rowCache[(size_t) row] = currentValue (row, engine);
            return;
        }
        // The cache is updated together with the send, so the row stays quiet until its value
        // moves again.
        const float value = currentValue (row, engine);
        if (changed (value, rowCache[(size_t) row]))
        {
            rowCache[(size_t) row] = value;
            bundle.addFloat (addressMap.entryAt (row).address.toRawUTF8(), value);
        }
    };
    // Two passes put the rows backed by host parameters ahead of the ones read from the engine.
    // Both stop at numControlEntries, so the rows behind it, which are only sent, are not treated
    // as controls.
    for (int row = 0; row < OscAddressMap::numControlEntries; ++row)
    {
        const auto kind = addressMap.entryAt (row).kind;
        if (kind == OscEntryKind::ParameterValue || kind == OscEntryKind::ParameterToggle)
            sendRow (row);
    }
    for (int row = 0; row < OscAddressMap::numControlEntries; ++row)
    {
        const auto kind = addressMap.entryAt (row).kind;
        if (kind == OscEntryKind::MetronomePan || kind == OscEntryKind::LocalSolo)
            sendRow (row);
    }
}

// Sends a session value only when it differs from its cache. Status and codec wait for an engine:
// without one their caches stay untouched, so the first tick that has an engine again compares
// with what was last sent.
void OscServer::sendSession (const EngineValues& engine)
{
    const auto& info = processor.sessionInfo;
    const float bpm = info.bpm;
    if (changed (bpm, bpmCache))
    {
        bpmCache = bpm;
        bundle.addFloat ("/Corvane/session/bpm", bpm);
    }
    auto sendInt = [this] (const char* address, int value, int& cache) {
        if (value != cache)
        {
            cache = value;
            bundle.addInt (address, value);
        }
    };
    sendInt ("/Corvane/session/bpi", info.bpi, bpiCache);
    sendInt ("/Corvane/session/beat", info.beat, beatCache);
    sendInt ("/Corvane/session/users", processor.userCount.load(), usersCache);
    if (engine.haveEngine)
    {
        sendInt ("/Corvane/session/status", engine.status, statusCache);
        const char* codec = codecName (engine.codec);
        if (codecCache != codec)
        {
            codecCache = codec;
            bundle.addString ("/Corvane/session/codec", codec);
        }
    }
    const float rate = (float) processor.sampleRate;
    if (changed (rate, sampleRateCache))
    {
        sampleRateCache = rate;
        bundle.addFloat ("/Corvane/session/samplerate", rate);
    }
}

// Meters have no cache and go out on each tick, changed or not, so a lost datagram is made up for
// by the next one 100 ms later.
void OscServer::sendMeters()
{
    const auto& info = processor.sessionInfo;
    bundle.addFloat ("/Corvane/master/vu/left", info.masterPeakLeft);
    bundle.addFloat ("/Corvane/master/vu/right", info.masterPeakRight);
    // Relies on the order of the table: the eight local meter rows must follow one another, left
    // before right, starting with channel 1. For i = 2 they are firstMeterRow + 4 and
    // firstMeterRow + 5.
    const int firstMeterRow = addressMap.indexOf ("/Corvane/local/1/vu/left");
    for (int i = 0; i < 4; ++i)
    {
        bundle.addFloat (addressMap.entryAt (firstMeterRow + 2 * i).address.toRawUTF8(), info.localChannelPeakLeft[i]);
        bundle.addFloat (addressMap.entryAt (firstMeterRow + 2 * i + 1).address.toRawUTF8(), info.localChannelPeakRight[i]);
    }
}

// Sends the names only when the roster differs from the one last sent. A position may then belong
// to someone else, so the remote caches and echo flags are cleared as well. This has to run before
// sendRemoteControls, which then reports the values of the new roster in the same tick.
void OscServer::sendRemoteNames()
{
    const int n = juce::jmin ((int) snapshot.size(), kMaxRemoteUsers);
    auto& signature = signatureScratch;
    signature.clear();
    // Counts and separators keep neighbouring names apart, so channels "ab" and "c" do not look
    // like "a" and "bc". The full user name goes in, so a change after the '@' counts too,
    // although the displayed name stays the same.
    signature += std::to_string (n);
    for (int t = 0; t < n; ++t)
    {
        const auto& user = snapshot[(size_t) t];
        signature += '\n';
        signature += nameOf (user.name, user.nameLength);
        const int channels = juce::jmin ((int) user.channels.size(), kMaxRemoteChannels);
        signature += '\0';
        signature += std::to_string (channels);
        for (int c = 0; c < channels; ++c)
        {
            signature += '\0';
            signature += nameOf (user.channels[(size_t) c].name, user.channels[(size_t) c].nameLength);
        }
    }
    if (haveRosterSignature && signature == rosterSignature)
        return;

    for (auto& user : remoteUserCache)
        user.fill (kNeverSent);
    for (auto& user : remoteChannelCache)
        for (auto& channel : user)
            channel.fill (kNeverSent);
    for (auto& user : remoteUserEcho)
        user.fill (false);
    for (auto& user : remoteChannelEcho)
        for (auto& channel : user)
            channel.fill (false);

    const auto& addresses = remoteAddresses();
    // Runs over all positions and not just the occupied ones: the empty name clears a place that a
    // departed user would otherwise keep on the controller.
    for (int t = 0; t < kMaxRemoteUsers; ++t)
    {
        const auto& userAddress = addresses.user[(size_t) t];
        if (t >= n)
        {
            bundle.addString (userAddress[RemoteAddresses::Name].c_str(), "");
            continue;
        }
        const auto& user = snapshot[(size_t) t];
        bundle.addString (userAddress[RemoteAddresses::Name].c_str(), displayName (user).c_str());
        const int channels = juce::jmin ((int) user.channels.size(), kMaxRemoteChannels);
        for (int c = 0; c < channels; ++c)
        {
            const auto& channel = user.channels[(size_t) c];
            // addString takes a C string, and the view carries no terminating zero, so the name is
            // copied first.
            const std::string name (nameOf (channel.name, channel.nameLength));
            bundle.addString (addresses.channel[(size_t) t][(size_t) c][RemoteAddresses::Name].c_str(), name.c_str());
        }
    }
    // Swapped and not copied: the old signature's buffer becomes the scratch for the next tick and
    // its memory is used again.
    std::swap (rosterSignature, signature);
    haveRosterSignature = true;
}

// User values come from the host parameters of the user's slot, channel values from the snapshot.
// Caches and echo flags go by snapshot position for both, so a bot, which has no slot, still gets
// its channels reported.
void OscServer::sendRemoteControls()
{
    const auto& addresses = remoteAddresses();
    using A = RemoteAddresses;
    const int n = juce::jmin ((int) snapshot.size(), kMaxRemoteUsers);

    // Adds a value unless it is an echo of what the controller sent (then only remembers it)
    // or unchanged; every echo flag is spent once looked at.
    auto report = [] (float value, float& cache, bool* echo) {
        if (echo != nullptr && *echo)
        {
            *echo = false;
            cache = value;
            return false;
        }
        if (! changed (value, cache))
            return false;
        cache = value;
        return true;
    };

    // Snapshot user -> remote slot; -1 for the bots.
    std::array<int, kMaxRemoteUsers> slotOf;
    // Worked out once for the whole tick. Users past the limit are left out, because slotOf has no
    // place for them.
    slotOf.fill (-1);
    const auto slots = remoteSlotUsers (snapshot);
    for (size_t k = 0; k < slots.size() && k < (size_t) kMaxRemoteUsers; ++k)
        if (slots[k].userIndex < kMaxRemoteUsers)
            slotOf[(size_t) slots[k].userIndex] = (int) k;

    for (int t = 0; t < n; ++t)
    {
        const auto& user = snapshot[(size_t) t];
        const auto& userAddress = addresses.user[(size_t) t];
        auto& cache = remoteUserCache[(size_t) t];
        auto& echo = remoteUserEcho[(size_t) t];

        const int slot = slotOf[(size_t) t];
        if (slot >= 0 && slot < kMaxRemoteUsers)
        {
            const auto& params = remoteParameters[(size_t) slot];
            if (params[Volume] != nullptr)
            {
                const float real = params[Volume]->convertFrom0to1 (params[Volume]->getValue());
                // One cached value decides for both addresses, so they always go out as a pair: a
                // gain of 1 is sent as 0.5 on volume and 0 on volume/db.
                if (report (real / 2.0f, cache[Volume], &echo[Volume]))
                {
                    bundle.addFloat (userAddress[A::Volume].c_str(), real / 2.0f);
                    bundle.addFloat (userAddress[A::VolumeDb].c_str(), gainToDb (real));
                }
            }
            if (params[Pan] != nullptr)
            {
                const float pan = OscAddressMap::panToUnit (params[Pan]->convertFrom0to1 (params[Pan]->getValue()));
                if (report (pan, cache[Pan], &echo[Pan]))
                    bundle.addFloat (userAddress[A::Pan].c_str(), pan);
            }
            if (params[Mute] != nullptr)
            {
                const float mute = params[Mute]->getValue() >= 0.5f ? 1.0f : 0.0f;
                if (report (mute, cache[Mute], &echo[Mute]))
                    bundle.addFloat (userAddress[A::Mute].c_str(), mute);
            }
            if (params[Solo] != nullptr)
            {
                const float solo = params[Solo]->getValue() >= 0.5f ? 1.0f : 0.0f;
                // No echo flag is passed, in step with handleRemoteMessage, which sets none for a
                // user's solo.
                if (report (solo, cache[Solo], nullptr))
                    bundle.addFloat (userAddress[A::Solo].c_str(), solo);
            }
        }

        const int channels = juce::jmin ((int) user.channels.size(), kMaxRemoteChannels);
        for (int c = 0; c < channels; ++c)
        {
            const auto& channel = user.channels[(size_t) c];
            const auto& channelAddress = addresses.channel[(size_t) t][(size_t) c];
            auto& channelCache = remoteChannelCache[(size_t) t][(size_t) c];
            auto& channelEcho = remoteChannelEcho[(size_t) t][(size_t) c];
            // The values are those of the snapshot, so a change made through the command queue
            // shows up here once the snapshot has taken it in.
            if (report (channel.volume / 2.0f, channelCache[Volume], &channelEcho[Volume]))
            {
                bundle.addFloat (channelAddress[A::Volume].c_str(), channel.volume / 2.0f);
                bundle.addFloat (channelAddress[A::VolumeDb].c_str(), gainToDb (channel.volume));
            }
            const float pan = OscAddressMap::panToUnit (channel.pan);
            if (report (pan, channelCache[Pan], &channelEcho[Pan]))
                bundle.addFloat (channelAddress[A::Pan].c_str(), pan);
            const float mute = channel.muted ? 1.0f : 0.0f;
            if (report (mute, channelCache[Mute], &channelEcho[Mute]))
                bundle.addFloat (channelAddress[A::Mute].c_str(), mute);
            const float solo = channel.soloed ? 1.0f : 0.0f;
            if (report (solo, channelCache[Solo], &channelEcho[Solo]))
                bundle.addFloat (channelAddress[A::Solo].c_str(), solo);
        }
    }
}

// A user's meter is the highest peak among the channels, taken for each side on its own and
// including channels past the reporting limit: left peaks of 0.2 and 0.7 give 0.7. A user without
// channels reads 0.
void OscServer::sendRemoteMeters()
{
    const auto& addresses = remoteAddresses();
    using A = RemoteAddresses;
    const int n = juce::jmin ((int) snapshot.size(), kMaxRemoteUsers);
    for (int t = 0; t < n; ++t)
    {
        const auto& user = snapshot[(size_t) t];
        float left = 0.0f, right = 0.0f;
        for (const auto& channel : user.channels)
        {
            left = juce::jmax (left, channel.peakLeft);
            right = juce::jmax (right, channel.peakRight);
        }
        bundle.addFloat (addresses.user[(size_t) t][A::VuLeft].c_str(), left);
        bundle.addFloat (addresses.user[(size_t) t][A::VuRight].c_str(), right);
        const int channels = juce::jmin ((int) user.channels.size(), kMaxRemoteChannels);
        for (int c = 0; c < channels; ++c)
        {
            const auto& channel = user.channels[(size_t) c];
            bundle.addFloat (addresses.channel[(size_t) t][(size_t) c][A::VuLeft].c_str(), channel.peakLeft);
            bundle.addFloat (addresses.channel[(size_t) t][(size_t) c][A::VuRight].c_str(), channel.peakRight);
        }
    }
}

void OscServer::sendVideo()
{
    const auto* video = processor.videoCompanion.get();
    if (video == nullptr)
        return;
    const float active = video->isActive() ? 1.0f : 0.0f;
    // resetCaches leaves -1 here, which neither 0 nor 1 equals, so the first tick after a start
    // reports the state.
    if (active != videoCache)
    {
        videoCache = active;
        bundle.addFloat ("/Corvane/video/active", active);
    }
}

// The order of the steps matters. readEngine supplies sendRows and sendSession, copySnapshot must
// come before the three remote senders, and the names go ahead of the controls because a new
// roster resets the caches the controls compare with.
void OscServer::timerCallback()
{
    if (! running || ! senderConnected)
        return;

    bundle.clear();
    const auto engine = readEngine();
    sendRows (engine);
    sendSession (engine);
    sendMeters();
    copySnapshot();
    sendRemoteNames();
    sendRemoteControls();
    sendRemoteMeters();
    sendVideo();

    // Read before writeDatagrams, which clears the bundle and sets the message count back to 0.
    tickStats.messages = bundle.numMessages();
    tickStats.bytes = 0;
    tickStats.datagrams = 0;
    if (bundle.isEmpty())
        return;
    bundle.writeDatagrams ([this] (const void* data, size_t size) {
        sender.send (data, size);
        tickStats.bytes += size;
        ++tickStats.datagrams;
    });
}
