/*
 * Builds and runs the mixer area: the local strip on the left, the master strip and metronome on
 * the right, and between them the players' strips, the lobby card or the listen panel. Parameters
 * reach the controls mostly through attachments, and strip callbacks push commands to the
 * processor's queue. refreshFromUsers rebuilds the remote row; the meter timer then matches
 * snapshot levels to those strips by position, so both must walk the users in the same order. The
 * flags connected and listening choose the middle, and updateLobbyButtons turns them into
 * visibility, layout and a repaint.
 */
#include "ChannelStripArea.h"
#include "CorvaneJuceProcessor.h"
#include "CountryFlag.h"
#include "CountryNames.h"
#include "GeoIpService.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "RemoteSlots.h"
#include "ServerListDefaults.h"
#include "UiFont.h"
#include "Utf8ToString.h"

#include <algorithm>

namespace
{
// About 30 meter updates a second.
constexpr int meterIntervalMs = 33;
// The pitch is the step from one strip to the next, so 122 - 114 leaves a gap of 8 pixels.
constexpr int stripPitch = 122, stripWidth = 114;
// Players from this place on still get strips, but no entry in remoteSlotMap or slotOccupants, and
// their solo goes out as commands alone.
constexpr int slotsWithParameters = CorvaneJuceProcessor::kRemoteSlots;
constexpr int defaultRoomPort = 2049;

const juce::Colour titleRowFill { 0xff0c1018 };
const juce::Colour faintText { 0xff64748b };
const juce::Colour playersBoxFill { 0xff0e131e };
const juce::Colour skyText { 0xff7dd3fc };

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Packs four characters with the first in the lowest byte, so "FLAC" gives 0x43414C46. The array
// of five counts the closing null, so a literal of another length does not compile. The casts
// through unsigned char keep a negative char from spreading its sign into the higher bytes.
constexpr int fourcc (const char (&code)[5])
{
    return (int) ((unsigned) (unsigned char) code[0] | ((unsigned) (unsigned char) code[1] << 8)
                  | ((unsigned) (unsigned char) code[2] << 16) | ((unsigned) (unsigned char) code[3] << 24));
}

// The length is clamped to the buffer, so a negative one gives an empty name and one that is too
// large stops at kSnapshotNameBytes. The bytes stay undecoded because these strings are compared
// to find a channel again; utf8ToString is applied only for display.
std::string channelNameOf (const NJClient::RemoteChannelInfo& channel)
{
    return std::string (channel.name, (size_t) juce::jlimit (0, NJClient::kSnapshotNameBytes, channel.nameLength));
}

std::string userNameOf (const NJClient::RemoteUserInfo& user)
{
    return std::string (user.name, (size_t) juce::jlimit (0, NJClient::kSnapshotNameBytes, user.nameLength));
}

// Slots count from 0: "remoteVol_" and 3 give "remoteVol_3".
juce::String slotId (const char* prefix, int slot) { return juce::String (prefix) + juce::String (slot); }

void styleButton (juce::TextButton& button, const juce::String& text, juce::Colour fill, juce::Colour textColour)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, textColour);
}
} // namespace

// ---- Construction ----

ChannelStripArea::ChannelStripArea (CorvaneJuceProcessor& p) : processor (p)
{
    buildLocalStrip();
    buildMasterStrip();
    buildMetronome();

    // The false leaves ownership with this class: the viewport must not delete stripContainer,
    // which is a member.
    addAndMakeVisible (stripViewport);
    stripViewport.setViewedComponent (&stripContainer, false);
    // Only a horizontal scroll bar may appear; resized makes the strips shorter when it is needed.
    stripViewport.setScrollBarsShown (false, true, false, false);

    buildLobby();

    refreshGeo();
    startTimer (meterIntervalMs);
    connected = false;
    // Comes last because it sets the visibility of the children made above and runs the first
    // layout.
    updateLobbyButtons();
}

void ChannelStripArea::buildLocalStrip()
{
    localStrip.configure (StripKind::Local, utf8 ("我"), {}, 1);
    setLocalUserName (processor.getLastUsername());
    addAndMakeVisible (localStrip);

    // Must follow configure, which switches the toggle on whatever the processor holds.
    localStrip.setTransmitting (processor.localChTx[0].load());

    // Bound before the callbacks are set, so the controls taking the parameters' values send
    // nothing.
    if (auto* volume = parameter ("localVol_0"))
        localStrip.getFader().attachToParameter (*volume);
    if (auto* pan = parameter ("localPan_0"))
        localPanAttachment = std::make_unique<juce::SliderParameterAttachment> (*pan, localStrip.getPanSlider());
    if (auto* mute = parameter ("localMute_0"))
        localMuteAttachment = std::make_unique<juce::ButtonParameterAttachment> (*mute, localStrip.getMuteButton());
    if (auto* solo = parameter ("localSolo_0"))
        localSoloAttachment = std::make_unique<juce::ButtonParameterAttachment> (*solo, localStrip.getSoloButton());
    localStrip.setMidiLearn (processor.midiMapper.get(), &processor.midiLearnManager, "localVol_0", "localPan_0",
                             "localMute_0", "localSolo_0");

    // Local channel 0 follows its four parameters on the run thread whatever sets them; these
    // commands only say the same sooner.
    auto monitoring = [this] (auto set)
    {
        // Each callback raises one set flag and fills the field that belongs to it. The volume
        // starts at 1.0, so a pan, mute or solo command carries that value with setVolume left
        // alone.
        Command::SetLocalChannelMonitoring c;
        c.channel = 0;
        c.volume = 1.0f;
        set (c);
        pushCommand (Command (std::move (c)));
    };
    localStrip.onVolumeChanged = [monitoring] (float v) { monitoring ([v] (auto& c) { c.setVolume = true; c.volume = v; }); };
    localStrip.onPanChanged = [monitoring] (float pan) { monitoring ([pan] (auto& c) { c.setPan = true; c.pan = pan; }); };
    localStrip.onMuteChanged = [monitoring] (bool m) { monitoring ([m] (auto& c) { c.setMute = true; c.mute = m; }); };
    localStrip.onSoloChanged = [monitoring] (bool s) { monitoring ([s] (auto& c) { c.setSolo = true; c.solo = s; }); };
    localStrip.onTransmitToggled = [this] (bool t)
    {
        // Stored before the command is pushed, so the choice is kept even when a full queue drops
        // the command.
        processor.localChTx[0] = t;
        Command::SetLocalChannelInfo c;
        c.channel = 0;
        c.setBroadcast = true;
        c.broadcast = t;
        pushCommand (Command (std::move (c)));
    };
}

void ChannelStripArea::buildMasterStrip()
{
    masterStrip.configure (StripKind::Master, utf8 ("总控"), {}, 1);
    // The empty ids stand for pan and solo, which therefore get no learn menu on this strip.
    masterStrip.setMidiLearn (processor.midiMapper.get(), &processor.midiLearnManager, "masterVol", {}, "masterMute", {});
    addAndMakeVisible (masterStrip);

    // No attachment: the master fader shows masterVol as it was when the area was made.
    if (auto* volume = parameter ("masterVol"))
        masterStrip.setFaderGain (volume->convertFrom0to1 (volume->getValue()));
    // The parameter's value is a float, so 0.5 and above counts as muted.
    if (auto* mute = parameter ("masterMute"))
        masterStrip.setMuteState (mute->convertFrom0to1 (mute->getValue()) >= 0.5f);

    // Set only after the initial values are in: setFaderGain runs the fader's value callback, and
    // with this in place it would write masterVol back to the host while the area is being built.
    // Unlike the local strip, the master strip sends no command and only changes its parameters.
    masterStrip.onVolumeChanged = [this] (float v) { setParameter ("masterVol", v); };
    masterStrip.onMuteChanged = [this] (bool m) { setParameter ("masterMute", m ? 1.0f : 0.0f); };
}

void ChannelStripArea::buildMetronome()
{
    metronomeLabel.setText (utf8 ("节拍器"), juce::dontSendNotification);
    metronomeLabel.setFont (uiFont (10.0f));
    metronomeLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (metronomeLabel);

    metronomeSlider.setName ("MetroSlider");
    metronomeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    metronomeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // This range stands only when metroVol is not found; the attachment made below gives the
    // slider the parameter's own range.
    metronomeSlider.setRange (0.0, 2.0, 0.01);
    metronomeSlider.setTooltip (utf8 ("节拍器音量"));
    addAndMakeVisible (metronomeSlider);
    if (auto* volume = parameter ("metroVol"))
        metronomeVolumeAttachment = std::make_unique<juce::SliderParameterAttachment> (*volume, metronomeSlider);

    metronomeMuteButton.setButtonText ("M");
    metronomeMuteButton.setTooltip (utf8 ("节拍器静音"));
    // The attachment carries the button's toggle state to the parameter, so a click has to change
    // that state.
    metronomeMuteButton.setClickingTogglesState (true);
    metronomeMuteButton.setColour (juce::TextButton::buttonColourId, Palette::raised);
    metronomeMuteButton.setColour (juce::TextButton::buttonOnColourId, Palette::red);
    metronomeMuteButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    metronomeMuteButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (metronomeMuteButton);
    if (auto* mute = parameter ("metroMute"))
        metronomeMuteAttachment = std::make_unique<juce::ButtonParameterAttachment> (*mute, metronomeMuteButton);
}

void ChannelStripArea::buildLobby()
{
    const auto host = defaultRoomHost();

    styleButton (joinDefaultButton, utf8 ("进入 Trosil"), Palette::amber, Palette::onAccent);
    joinDefaultButton.setTooltip (utf8 ("直接进入官方排练室 ") + host + utf8 (":2049（需先填写用户名）"));
    // The callback is tested at the click and not here, so the owner can set it at any time after
    // construction.
    joinDefaultButton.onClick = [this] { if (onJoinDefaultRoom) onJoinDefaultRoom(); };

    styleButton (listenDefaultButton, utf8 ("听听 Trosil"), Palette::green.withAlpha (0.18f), Palette::greenLight);
    listenDefaultButton.setTooltip (utf8 ("免登录匿名旁观收听 ") + host + utf8 (":2049 房间实时合奏"));
    listenDefaultButton.onClick = [this] { if (onListenDefaultRoom) onListenDefaultRoom(); };

    // The lobby and the listen panel share this one button: updateLobbyButtons changes its text,
    // and resized places it in whichever of the two is showing.
    styleButton (browseRoomsButton, utf8 ("浏览国际房间"), Palette::sky.withAlpha (0.15f), skyText);
    browseRoomsButton.setTooltip (utf8 ("打开国际公共房间列表，自由选择旁观或进入"));
    browseRoomsButton.onClick = [this] { if (onBrowseRooms) onBrowseRooms(); };

    listenVolumeLabel.setText (utf8 ("旁观音量"), juce::dontSendNotification);
    listenVolumeLabel.setFont (uiFont (12.0f));
    listenVolumeLabel.setJustificationType (juce::Justification::centredRight);

    listenVolumeSlider.setName ("PrelistenSlider");
    listenVolumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    listenVolumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    listenVolumeSlider.setRange (0.0, 1.0, 0.01);
    // Takes the stored volume without notification; onValueChange, set next, then writes each
    // later change straight back to the processor.
    listenVolumeSlider.setValue (processor.listenVolume.load(), juce::dontSendNotification);
    listenVolumeSlider.onValueChange = [this] { processor.listenVolume = (float) listenVolumeSlider.getValue(); };

    styleButton (joinListenedButton, utf8 ("加入房间"), Palette::amber, Palette::onAccent);
    joinListenedButton.onClick = [this] { if (onJoinListenedRoom) onJoinListenedRoom(); };

    styleButton (leaveListenButton, utf8 ("退出旁观"), Palette::red.withAlpha (0.18f), Palette::redLight);
    leaveListenButton.onClick = [this] { if (onLeaveListen) onLeaveListen(); };

    // addChildComponent leaves the seven controls hidden; updateLobbyButtons decides which of them
    // show.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &joinDefaultButton, &listenDefaultButton,
                                                                          &browseRoomsButton, &listenVolumeLabel,
                                                                          &listenVolumeSlider, &joinListenedButton,
                                                                          &leaveListenButton })
        addChildComponent (c);
}

ChannelStripArea::~ChannelStripArea()
{
    stopTimer();
    // Every binding goes before the controls it binds.
    localPanAttachment.reset();
    localMuteAttachment.reset();
    localSoloAttachment.reset();
    metronomeVolumeAttachment.reset();
    metronomeMuteAttachment.reset();
    remoteAttachments.clear();
    // Only detaches the strips; remoteStrips owns them and destroys them next.
    stripContainer.removeAllChildren();
    remoteStrips.clear(); // each fader lets go of its parameter first
}

// ---- Helpers ----

juce::String ChannelStripArea::displayNameOf (const juce::String& userName)
{
    // The last @ separates the name from the rest, so "a@b@host" gives "a@b". The test is at > 0,
    // so a name that begins with its only @ is kept whole and never becomes empty.
    const int at = userName.lastIndexOfChar ('@');
    return at > 0 ? userName.substring (0, at) : userName;
}

juce::String ChannelStripArea::codecName (int code)
{
    if (code == fourcc ("FLAC"))
        return "FLAC";
    if (code == fourcc ("OGGv"))
        return "Vorbis";
    // Any other code gives an empty subtitle.
    return {};
}

juce::String ChannelStripArea::defaultRoomHost()
{
    // Cuts the port at the last colon, so "host:2049" gives "host"; text without a colon comes
    // back whole.
    return juce::String (ServerListDefaults::server).upToLastOccurrenceOf (":", false, false);
}

// Null for an id the processor does not have, so callers test the result before they bind or set.
juce::RangedAudioParameter* ChannelStripArea::parameter (const juce::String& id) const
{
    return processor.parameters.getParameter (id);
}

// Takes the value in the parameter's own units, such as a gain or a pan, and converts it to the 0
// to 1 that the host interface expects. The change also reaches the controls attached to the
// parameter. An unknown id does nothing.
void ChannelStripArea::setParameter (const juce::String& id, float value)
{
    if (auto* p = parameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void ChannelStripArea::pushCommand (Command&& command)
{
    processor.commandQueue.push (std::move (command)); // a full queue drops it; the control keeps its state
}

// ---- The remote row ----

void ChannelStripArea::refreshFromUsers (const std::vector<NJClient::RemoteUserInfo>& users)
{
    // The old bindings go before the controls they bind.
    remoteAttachments.clear();
    // The container does not own the strips, so they are detached before the next line destroys
    // them.
    stripContainer.removeAllChildren();
    remoteStrips.clear();
    remoteStripIps.clear();

    // Maps a slot to the player's index in users, with -1 for a free slot. Bots take no slot, so
    // the two numbers can differ: for the users bot, anna, ben, slot 0 holds 1 and slot 1 holds 2.
    processor.remoteSlotMap.fill (-1);
    auto* geo = processor.geoIpService.get();
    // The player's place, counted without bots. It names the slot's parameters and also goes on
    // past the slots that have them.
    int k = 0;

    for (size_t u = 0; u < users.size(); ++u)
    {
        const auto& user = users[u];
        const auto rawName = userNameOf (user);
        // gatherRemoteMeterLevels makes the same test. If the two skipped different users, every
        // level after the first difference would land on the wrong strip.
        if (isBotUserName (std::string_view (rawName)))
            continue;

        const auto fullName = utf8ToString (rawName);
        const auto display = displayNameOf (fullName);
        const auto ip = trosil::GeoIpService::ipFromUserName (fullName);
        if (geo != nullptr && ip.isNotEmpty())
            geo->request (ip);

        if (k < slotsWithParameters)
        {
            processor.remoteSlotMap[(size_t) k] = (int) u;
            // Parameters are loaded only when the slot changes hands. A refresh for the same
            // player leaves them alone, so settings made here are not overwritten from the user
            // list. It runs before bindRemoteSlot, so the new strip's attachments start from the
            // new player's values.
            if (slotOccupants[(size_t) k] != rawName)
            {
                loadSlotParameters (k, user);
                slotOccupants[(size_t) k] = rawName;
            }
        }

        const auto& channels = user.channels;
        // A player with two or more channels gets a strip of his own followed directly by one per
        // channel, so three channels make four strips. relayoutStrips and gatherRemoteMeterLevels
        // both depend on this order. With one channel or none there is a single strip.
        if (channels.size() >= 2)
        {
            auto strip = std::make_unique<ChannelStrip>();
            strip->configure (StripKind::RemoteUser, display, codecName (channels.front().codec), (int) channels.size());
            bindRemoteSlot (*strip, k);
            strip->onExpandToggled = [this] { relayoutStrips(); };
            // Set after bindRemoteSlot, so the value the solo button takes from its parameter is
            // not sent out as a new solo.
            strip->onSoloChanged = [this, k, rawName] (bool s) { userSolo (k, rawName, s); };
            appendStrip (std::move (strip), ip);

            for (const auto& channel : channels)
            {
                const auto rawChannel = channelNameOf (channel);
                auto channelStrip = std::make_unique<ChannelStrip>();
                channelStrip->configure (StripKind::RemoteChannel, utf8ToString (rawChannel), codecName (channel.codec), 1);
                // A single channel has no parameters of its own, so there is nothing a MIDI
                // controller could be mapped to.
                channelStrip->setMidiLearn (nullptr, nullptr, {}, {}, {}, {});
                channelStrip->setReceiving (channel.subscribed);
                // The channel's state goes in before wireChannelCallbacks. setFaderGain runs the
                // fader's callback, and with onVolumeChanged already set each refresh would send
                // the volume back as a command.
                channelStrip->setFaderGain (channel.volume);
                channelStrip->setPanValue (channel.pan);
                channelStrip->setMuteState (channel.muted);
                channelStrip->setSoloState (channel.soloed);
                wireChannelCallbacks (*channelStrip, rawName, rawChannel);
                appendStrip (std::move (channelStrip), ip);
            }
        }
        else
        {
            auto strip = std::make_unique<ChannelStrip>();
            // A player without channels still gets a strip with an empty subtitle. It is bound to
            // the slot's parameters, but has no receive or solo callback because there is no
            // channel to address.
            strip->configure (StripKind::RemoteUser, display, channels.empty() ? juce::String() : codecName (channels.front().codec), 1);
            bindRemoteSlot (*strip, k);
            if (! channels.empty())
            {
                const auto& channel = channels.front();
                const auto rawChannel = channelNameOf (channel);
                strip->setReceiving (channel.subscribed);
                // The solo attachment has just shown the slot's parameter; this puts the channel's
                // own state in its place, without notification.
                strip->setSoloState (channel.soloed);
                // Holds names and not indices, because indices can shift when users come and go.
                // pushChannelState looks up the current ones at each click.
                strip->onReceiveToggled = [this, rawName, rawChannel] (bool r)
                {
                    pushChannelState (rawName, rawChannel, [r] (auto& c) { c.setSubscribe = true; c.subscribe = r; });
                };
                strip->onSoloChanged = [this, k, rawName, rawChannel] (bool s)
                {
                    // A slot with parameters records the solo there and tells the MIDI mapper. The
                    // command below goes out in either case, and for players past the last slot it
                    // is the only effect.
                    if (k < slotsWithParameters)
                    {
                        const auto id = slotId ("remoteSolo_", k);
                        setParameter (id, s ? 1.0f : 0.0f);
                        if (auto* mapper = processor.midiMapper.get())
                            mapper->notifyParameterChanged (id);
                    }
                    pushChannelState (rawName, rawChannel, [s] (auto& c) { c.setSolo = true; c.solo = s; });
                };
            }
            appendStrip (std::move (strip), ip);
        }
        ++k;
    }

    // Slots nobody holds now take their next player's state when one arrives.
    for (int s = k; s < slotsWithParameters; ++s)
        slotOccupants[(size_t) s].clear();

    // Counts each player who is not a bot, so it can be larger than the number of slots with
    // parameters.
    processor.remoteSlotCount = k;
    // Gives the new strips the countries already in the cache, since a rebuilt strip starts
    // without one.
    refreshGeo();
    // The new strips have no parent until this call, which puts those that should show into
    // stripContainer and lays them out.
    relayoutStrips();
    // The empty-room text is drawn on the area itself, behind the strips.
    repaint();
}

// The one place where strips are added, so that remoteStrips and remoteStripIps keep the same
// length and order; refreshGeo reads both with one index.
void ChannelStripArea::appendStrip (std::unique_ptr<ChannelStrip> strip, const juce::String& ip)
{
    remoteStrips.push_back (std::move (strip));
    remoteStripIps.push_back (ip);
}

// A player counts as soloed only when he has channels and each of them is soloed. The check for
// empty is needed because all_of is true for an empty range, which would solo a player without
// channels.
void ChannelStripArea::loadSlotParameters (int slot, const NJClient::RemoteUserInfo& user)
{
    // A slot is a place in the order of players: when somebody earlier leaves, the parameters
    // of this place still hold the previous player's settings. Take the new player's own.
    const bool soloed = ! user.channels.empty()
                        && std::all_of (user.channels.begin(), user.channels.end(), [] (const auto& c) { return c.soloed; });
    setParameter (slotId ("remoteVol_", slot), user.volume);
    setParameter (slotId ("remotePan_", slot), user.pan);
    setParameter (slotId ("remoteMute_", slot), user.muted ? 1.0f : 0.0f);
    setParameter (slotId ("remoteSolo_", slot), soloed ? 1.0f : 0.0f);
}

// Connects a player's strip to the four parameters of his slot. An id without a parameter leaves
// its control unbound. The fader keeps its own binding, while the other three go into
// remoteAttachments, which must be cleared before the strips are destroyed. Callbacks are to be
// set after this call, so that the first values send nothing.
void ChannelStripArea::bindRemoteSlot (ChannelStrip& strip, int slot)
{
    const auto volumeId = slotId ("remoteVol_", slot), panId = slotId ("remotePan_", slot),
               muteId = slotId ("remoteMute_", slot), soloId = slotId ("remoteSolo_", slot);
    strip.setMidiLearn (processor.midiMapper.get(), &processor.midiLearnManager, volumeId, panId, muteId, soloId);

    if (auto* volume = parameter (volumeId))
        strip.getFader().attachToParameter (*volume);
    RemoteStripAttachments a;
    if (auto* pan = parameter (panId))
        a.pan = std::make_unique<juce::SliderParameterAttachment> (*pan, strip.getPanSlider());
    if (auto* mute = parameter (muteId))
        a.mute = std::make_unique<juce::ButtonParameterAttachment> (*mute, strip.getMuteButton());
    if (auto* solo = parameter (soloId))
        a.solo = std::make_unique<juce::ButtonParameterAttachment> (*solo, strip.getSoloButton());
    // One entry for each player's strip and none for channel strips, so positions here do not
    // match those in remoteStrips.
    remoteAttachments.push_back (std::move (a));
}

// Sends one change for one channel. The names are turned into indices at the moment of sending,
// and set fills in the single field that changes. The lookup takes the snapshot mutex and lets it
// go before the push.
void ChannelStripArea::pushChannelState (const std::string& userName, const std::string& channelName,
                                         const std::function<void (Command::SetRemoteChannelState&)>& set)
{
    const auto [user, channel] = findUserChannel (userName, channelName);
    if (user < 0)
        return; // gone since the last refresh
    Command::SetRemoteChannelState c;
    c.user = user;
    // The command carries the name beside the index, so it says which player was meant even if the
    // index has moved by the time it is handled.
    c.userName = userName;
    c.channel = channel;
    c.volume = 1.0f;
    set (c);
    pushCommand (Command (std::move (c)));
}

// Call this last, once the strip shows the channel's state. The lambdas copy both names because
// the strips outlive the user list they were built from.
void ChannelStripArea::wireChannelCallbacks (ChannelStrip& strip, const std::string& userName, const std::string& channelName)
{
    strip.onReceiveToggled = [this, userName, channelName] (bool r)
    {
        pushChannelState (userName, channelName, [r] (auto& c) { c.setSubscribe = true; c.subscribe = r; });
    };
    strip.onVolumeChanged = [this, userName, channelName] (float v)
    {
        pushChannelState (userName, channelName, [v] (auto& c) { c.setVolume = true; c.volume = v; });
    };
    strip.onPanChanged = [this, userName, channelName] (float pan)
    {
        pushChannelState (userName, channelName, [pan] (auto& c) { c.setPan = true; c.pan = pan; });
    };
    strip.onMuteChanged = [this, userName, channelName] (bool m)
    {
        pushChannelState (userName, channelName, [m] (auto& c) { c.setMute = true; c.mute = m; });
    };
    strip.onSoloChanged = [this, userName, channelName] (bool s)
    {
        pushChannelState (userName, channelName, [s] (auto& c) { c.setSolo = true; c.solo = s; });
    };
}

// Solos or clears all channels of one player. It records the state in the slot's parameter when
// there is one, then collects the channels from the snapshot and sends one command for each. For a
// player at index 2 with channel indices 0 and 3, the pairs are (2, 0) and (2, 3). A player who
// has left gives no pairs and so no commands.
void ChannelStripArea::userSolo (int slot, const std::string& userName, bool solo)
{
    if (slot < slotsWithParameters)
    {
        const auto id = slotId ("remoteSolo_", slot);
        setParameter (id, solo ? 1.0f : 0.0f);
        if (auto* mapper = processor.midiMapper.get())
            mapper->notifyParameterChanged (id);
    }

    std::vector<std::pair<int, int>> targets;
    {
        const std::lock_guard lock (processor.userSnapshotMutex);
        const auto& users = processor.userSnapshot;
        for (size_t u = 0; u < users.size(); ++u)
        {
            if (userNameOf (users[u]) != userName)
                continue;
            for (const auto& channel : users[u].channels)
                targets.emplace_back ((int) u, channel.channelIndex);
            // Only the first user with this name is taken.
            break;
        }
    }
    // Never pushed while the mutex is held.
    for (const auto& [user, channel] : targets)
    {
        Command::SetRemoteChannelState c;
        c.user = user;
        c.userName = userName;
        c.channel = channel;
        c.volume = 1.0f;
        c.setSolo = true;
        c.solo = solo;
        pushCommand (Command (std::move (c)));
    }
}

// Converts both names to UTF-8 and uses the search below, which compares bytes.
std::pair<int, int> ChannelStripArea::findUserChannel (const juce::String& userName, const juce::String& channelName) const
{
    return findUserChannel (userName.toStdString(), channelName.toStdString());
}

// Returns the user's position in the snapshot and the channel's own channelIndex, which is not its
// position in the list: if the second channel has index 4, the result holds 4. A user of that name
// without the channel does not end the search. Nothing found gives -1 for both. It takes
// userSnapshotMutex, so it must not be called with that mutex held.
std::pair<int, int> ChannelStripArea::findUserChannel (const std::string& userName, const std::string& channelName) const
{
    const std::lock_guard lock (processor.userSnapshotMutex);
    const auto& users = processor.userSnapshot;
    for (size_t u = 0; u < users.size(); ++u)
    {
        if (userNameOf (users[u]) != userName)
            continue;
        for (const auto& channel : users[u].channels)
            if (channelNameOf (channel) == channelName)
                return { (int) u, channel.channelIndex };
    }
    return { -1, -1 };
}

// Shows or hides the strips in one pass. A player's strip sets showChannels for the channel strips
// that follow it, up to the next player. With a collapsed player of three channels, his strip
// shows and the next three do not. This works only because refreshFromUsers puts each player's
// strip before his channels.
void ChannelStripArea::relayoutStrips()
{
    bool showChannels = true;
    for (auto& strip : remoteStrips)
    {
        bool show = true;
        if (strip->getKind() == StripKind::RemoteUser)
            showChannels = strip->isExpanded() || strip->getSubChannelCount() < 2;
        else
            show = showChannels;

        if (show)
        {
            // A strip that is already in the container is not added again, so a relayout leaves it
            // where it is.
            if (strip->getParentComponent() != &stripContainer)
                stripContainer.addChildComponent (*strip);
            strip->setVisible (true);
        }
        else
        {
            // The flag is cleared as well as the parent, because resized and
            // visibleRemoteStripCount go by isVisible, which removal from the container does not
            // change.
            strip->setVisible (false);
            stripContainer.removeChildComponent (strip.get());
        }
    }
    resized();
    // Called after the layout, so a listener that asks for preferredWidth gets the new strip
    // count.
    if (onStripsChanged)
        onStripsChanged();
}

// isVisible is each strip's own flag, so the count holds even while the viewport around the strips
// is hidden.
int ChannelStripArea::visibleRemoteStripCount() const
{
    return (int) std::count_if (remoteStrips.begin(), remoteStrips.end(), [] (const auto& s) { return s->isVisible(); });
}

int ChannelStripArea::preferredWidth() const
{
    // The 270 is the left column of 130, the right one of 128 and a margin of 6 on each side of
    // the viewport. Three strips need 366 + 270 = 636 pixels, and the row then fits without
    // scrolling.
    return stripPitch * visibleRemoteStripCount() + 270;
}

// ---- Meters ----

void ChannelStripArea::timerCallback() { updateMeters(); }

// Runs at each timer tick. The local and master meters move in every state, the remote ones only
// while connected. Levels are first copied under the lock and given to the strips after it is
// released, so no component work holds up the other users of the snapshot.
void ChannelStripArea::updateMeters()
{
    const auto& info = processor.sessionInfo;
    localStrip.setMeterLevels (info.localChannelPeakLeft[0], info.localChannelPeakRight[0]);
    localStrip.tickMeter();
    masterStrip.setMeterLevels (info.masterPeakLeft, info.masterPeakRight);
    masterStrip.tickMeter();

    if (! connected)
        return;

    gatherRemoteMeterLevels();
    const size_t n = remoteStrips.size();
    for (size_t i = 0; i < n; ++i)
    {
        // A strip without a gathered level gets no new value, but its meter is still ticked.
        if (meterWritten[i])
            remoteStrips[i]->setMeterLevels (meterLevels[i].first, meterLevels[i].second);
        remoteStrips[i]->tickMeter();
    }
}

// Fills meterLevels by walking the snapshot in the order in which refreshFromUsers made the
// strips. For a bot, a player with two channels and a player with one, the first player takes
// index 0, his channels 1 and 2, and the second player 3. Hidden channel strips keep their index,
// so collapsing a player shifts nothing.
void ChannelStripArea::gatherRemoteMeterLevels()
{
    const size_t n = remoteStrips.size();
    meterLevels.resize (n);
    // Clears the marks of the previous tick, so an old level is not handed out again.
    meterWritten.assign (n, 0);
    {
        // One short walk under the lock: the levels are only gathered here.
        const std::lock_guard lock (processor.userSnapshotMutex);
        size_t i = 0;
        auto give = [&] (float left, float right)
        {
            // The snapshot can be newer than the strips and hold more channels. Entries past the
            // end are counted but not stored, which keeps the writes inside the vectors.
            if (i < n)
            {
                meterLevels[i] = { left, right };
                meterWritten[i] = 1;
            }
            ++i;
        };
        for (const auto& user : processor.userSnapshot)
        {
            // Looks at the name in place, so no string is allocated while the lock is held.
            if (isBotUserName (std::string_view (user.name, (size_t) juce::jlimit (0, NJClient::kSnapshotNameBytes, user.nameLength))))
                continue;
            if (user.channels.size() >= 2)
            {
                // The player's strip shows the loudest channel on each side: peaks of (0.2, 0.5)
                // and (0.4, 0.1) give (0.4, 0.5).
                float left = 0.0f, right = 0.0f;
                for (const auto& c : user.channels)
                {
                    left = juce::jmax (left, c.peakLeft);
                    right = juce::jmax (right, c.peakRight);
                }
                give (left, right);
                for (const auto& c : user.channels)
                    give (c.peakLeft, c.peakRight);
            }
            else if (user.channels.size() == 1)
            {
                give (user.channels.front().peakLeft, user.channels.front().peakRight);
            }
            else
            {
                ++i; // a strip of its own without a level
            }
        }
    }
}

// ---- Listen users, geo, names ----

void ChannelStripArea::setListenUsers (const std::vector<NJClient::RemoteUserInfo>& users)
{
    listenUsers.clear();
    auto* geo = processor.geoIpService.get();
    for (const auto& user : users)
    {
        const auto rawName = userNameOf (user);
        if (isBotUserName (std::string_view (rawName)))
            continue;
        const auto fullName = utf8ToString (rawName);
        const auto display = displayNameOf (fullName);
        if (display.startsWithIgnoreCase ("[preview]") || display.startsWithIgnoreCase ("[listen]"))
            continue; // spectators

        ListenUser listenUser;
        listenUser.name = display;
        listenUser.ip = trosil::GeoIpService::ipFromUserName (fullName);
        if (geo != nullptr && listenUser.ip.isNotEmpty())
        {
            // Asks for the location and then reads what the cache already has. A player whose
            // answer is not there yet is listed without a country until refreshGeo fills it in.
            geo->request (listenUser.ip);
            const auto result = geo->lookupCached (listenUser.ip);
            if (result.status == 1)
            {
                listenUser.countryCode = result.countryCode;
                listenUser.countryName = result.countryName;
            }
        }
        listenUsers.push_back (std::move (listenUser));
    }
    // The list is painted on the area itself and only in listen mode, so otherwise there is
    // nothing to redraw.
    if (listening)
        repaint();
}

// Copies known locations from the geo service's cache to the local strip, the remote strips and
// the listen list. It starts no request itself, so it has to be called again for answers that
// arrive later. Only a result with status 1 is used; otherwise the country shown stays as it is.
void ChannelStripArea::refreshGeo()
{
    auto* geo = processor.geoIpService.get();
    if (geo == nullptr)
        return;

    const auto own = geo->ownLocation();
    if (own.status == 1)
        localStrip.setCountry (own.countryCode, own.countryName);

    // Channel strips were stored with their player's address, so they get his country too.
    for (size_t i = 0; i < remoteStrips.size(); ++i)
    {
        if (remoteStripIps[i].isEmpty())
            continue;
        const auto result = geo->lookupCached (remoteStripIps[i]);
        if (result.status == 1)
            remoteStrips[i]->setCountry (result.countryCode, result.countryName);
    }

    bool changed = false;
    for (auto& user : listenUsers)
    {
        if (user.ip.isEmpty())
            continue;
        const auto result = geo->lookupCached (user.ip);
        // Compared first, so that repeated calls with the same answers cause no repaint.
        if (result.status == 1 && (result.countryCode != user.countryCode || result.countryName != user.countryName))
        {
            user.countryCode = result.countryCode;
            user.countryName = result.countryName;
            changed = true;
        }
    }
    if (changed && listening)
        repaint();
}

// The name is trimmed and put in brackets before the word for "me"; a blank name leaves that word
// alone.
void ChannelStripArea::setLocalUserName (const juce::String& name)
{
    const auto trimmed = name.trim();
    localStrip.setName (trimmed.isEmpty() ? utf8 ("我") : "(" + trimmed + ") " + utf8 ("我"));
}

// ---- Connection and listen state ----

void ChannelStripArea::setConnected()
{
    // A connection ends listen mode, so a later setDisconnected leads back to the lobby and not to
    // the listen panel.
    connected = true;
    listening = false;
    listenUsers.clear();
    updateLobbyButtons();
}

// Leaves the remote strips in place; the viewport that holds them is hidden, and the next
// refreshFromUsers replaces them.
void ChannelStripArea::setDisconnected()
{
    connected = false;
    updateLobbyButtons();
}

// Enters, updates or leaves listen mode. It does not touch connected, and while that is set the
// listen controls stay hidden. On entry the slider takes the processor's volume again without
// notification; on leaving, the player list is dropped.
void ChannelStripArea::setListenMode (bool shouldListen, bool isListenConnected, const juce::String& label)
{
    listening = shouldListen;
    listenConnected = isListenConnected;
    listenLabel = label;
    if (listening)
        listenVolumeSlider.setValue (processor.listenVolume.load(), juce::dontSendNotification);
    else
        listenUsers.clear();
    updateLobbyButtons();
}

// Turns the two flags into one of three states: connected shows the strips, listening alone shows
// the listen panel, and neither shows the lobby. Call it after changing a flag, since painting and
// layout read the flags directly and would otherwise disagree with the visible buttons.
void ChannelStripArea::updateLobbyButtons()
{
    localStrip.setVisible (true);
    masterStrip.setVisible (true);
    metronomeLabel.setVisible (true);
    metronomeSlider.setVisible (true);
    metronomeMuteButton.setVisible (true);

    const bool lobby = ! connected && ! listening;
    const bool listenPanel = ! connected && listening;
    joinDefaultButton.setVisible (lobby);
    listenDefaultButton.setVisible (lobby);
    browseRoomsButton.setVisible (! connected);
    browseRoomsButton.setButtonText (utf8 (listenPanel ? "浏览其他国际房间" : "浏览国际房间"));
    listenVolumeLabel.setVisible (listenPanel);
    listenVolumeSlider.setVisible (listenPanel);
    joinListenedButton.setVisible (listenPanel);
    leaveListenButton.setVisible (listenPanel);
    stripViewport.setVisible (connected);

    // Needed even though the size is unchanged: the viewport is only laid out while connected, and
    // the shared browse button has a different place in each panel.
    resized();
    repaint();
}

// ---- Layout ----

ChannelStripArea::Columns ChannelStripArea::columns() const
{
    const int w = getWidth(), h = getHeight();
    Columns c {};
    c.t = juce::jmin (h, 26);
    c.b = h - c.t;
    // The left column takes its width first, then the right, and the middle gets what remains, so
    // no width is negative. A width of 1000 gives 130, 128 and 742; a width of 200 gives 130, 70
    // and 0.
    c.L = juce::jmin (w, 130);
    c.M = juce::jmin (w - c.L, 128);
    c.R = w - c.L - c.M;
    return c;
}

// A card of fixed height, centred in the middle column and at most 520 wide. At 1000 by 600, the
// column is 742 wide, so the card is 520 wide at x 241 and y 193. In a window lower than 266
// pixels the card begins above the title row's lower edge.
juce::Rectangle<int> ChannelStripArea::lobbyCardBounds() const
{
    const auto c = columns();
    const int cw = juce::jmax (juce::jmin (c.R - 24, 520), 0);
    const int cx = c.L + (c.R - cw) / 2;
    const int cy = 26 + (juce::jmax (getHeight() - 26, 0) - 240) / 2;
    return { cx, cy, cw, 240 };
}

juce::Rectangle<int> ChannelStripArea::listenPanelBounds() const
{
    const auto c = columns();
    const int cw = juce::jmax (juce::jmin (c.R - 24, 520), 0);
    const int cx = c.L + (c.R - cw) / 2;
    // Between 220 and 286 high: a body of 574 gives 286, one of 250 gives 234, and one of 200
    // gives 220, which is then taller than the body. resized shrinks the last row of buttons to
    // match.
    const int ph = juce::jmin (juce::jmax (c.b - 16, 220), 286);
    const int py = c.t + (c.b - ph) / 2;
    return { cx, py, cw, ph };
}

// Places each child from columns(), which paint uses too, so the frames and the controls stay
// aligned. Widths and heights are clamped at zero, because a very small window would make several
// of the differences negative.
void ChannelStripArea::resized()
{
    const int w = getWidth();
    const auto c = columns();
    const int body = juce::jmax (c.b - 12, 0);

    localStrip.setBounds (6, c.t + 6, juce::jmax (c.L - 12, 0), body);
    masterStrip.setBounds (w - c.M + 6, c.t + 6, juce::jmax (c.M - 12, 0), body);

    // The metronome controls cover the master strip's lower part, where it shows no pan or
    // buttons.
    const auto m = masterStrip.getBounds();
    const int iw = juce::jmax (m.getWidth() - 16, 0);
    const int muteWidth = juce::jmin (iw, 22);
    // With a master strip of 116, iw is 100: the mute button takes 22 at the right, and the slider
    // 74 after a gap of 4.
    const int rest = iw - muteWidth;
    metronomeLabel.setBounds (m.getX() + 8, m.getBottom() - 44, iw, 14);
    metronomeMuteButton.setBounds (m.getX() + 8 + iw - muteWidth, m.getBottom() - 28, muteWidth, 20);
    metronomeSlider.setBounds (m.getX() + 8, m.getBottom() - 28, rest - juce::jmin (rest, 4), 20);
    // These three are siblings of the master strip and must lie above it to be seen and clicked.
    // The false leaves the keyboard focus where it is.
    metronomeLabel.toFront (false);
    metronomeSlider.toFront (false);
    metronomeMuteButton.toFront (false);

    if (connected)
    {
        stripViewport.setBounds (c.L + 6, c.t + 6, juce::jmax (c.R - 12, 0), body);
        const int visible = visibleRemoteStripCount();
        const int viewWidth = stripViewport.getWidth();
        // With 730 pixels of view, five strips need 610 and fit, while six need 732 and scroll.
        // The strips then lose 10 pixels of height to make room for the scroll bar, but never go
        // below 100.
        const bool scrolls = stripPitch * visible > viewWidth;
        const int height = juce::jmax (100, scrolls ? body - 10 : body);
        // At least as wide as the view, so a short row does not leave the container narrower than
        // the viewport.
        stripContainer.setSize (juce::jmax (viewWidth, stripPitch * visible), height);
        int x = 0;
        for (auto& strip : remoteStrips)
        {
            if (! strip->isVisible())
                continue;
            strip->setBounds (x, 0, stripWidth, height);
            x += stripPitch;
        }
    }

    // Lobby: three buttons on the card.
    const auto card = lobbyCardBounds();
    {
        // In a window of at least 26 pixels height this is 120 below the card's top, in the band
        // that paintLobby leaves free of text.
        const int y = c.t + 120 + (c.b - 240) / 2;
        const int bw = juce::jmax (card.getWidth() - 48, 0);
        const int third = juce::jmax ((bw - 24) / 3, 0);
        const int joinWidth = juce::jmin (bw, third);
        int x = card.getX() + 24;
        joinDefaultButton.setBounds (x, y, joinWidth, 46);
        x += joinWidth + 12;
        listenDefaultButton.setBounds (x, y, third, 46);
        x += third + 12;
        // The two blocks place the same browse button, so each does so only in its own mode;
        // otherwise the later one would always win. Its width is what the others leave: on a card
        // of 520, 472 - 149 - 149 - 24 = 150, which takes up the rounding of the division.
        if (! listening)
            browseRoomsButton.setBounds (x, y, juce::jmax (bw - joinWidth - third - 24, 0), 46);
    }

    // Listen panel: volume row and three buttons.
    const auto panel = listenPanelBounds();
    {
        const int cx = panel.getX(), cw = panel.getWidth(), py = panel.getY(), ph = panel.getHeight();
        // The row starts 164 below the panel's top and shrinks to what is left, down to nothing,
        // so it stays inside the panel.
        const int rowHeight = juce::jmin (juce::jmax (ph - 164, 0), 26);
        const int lw = juce::jmax (cw - 72, 0);
        const int labelWidth = juce::jmin (66, lw);
        listenVolumeLabel.setBounds (cx + 36, py + 164, labelWidth, rowHeight);
        listenVolumeSlider.setBounds (cx + 36 + labelWidth + 8, py + 164, juce::jmax (lw - labelWidth - 8, 0), rowHeight);

        // A panel of 286 gives the full 38 pixels, and the lowest one of 220 only 18, so the
        // buttons end at its lower edge.
        const int buttonsHeight = juce::jmin (juce::jmax (ph - 202, 0), 38);
        const int bw = juce::jmax (cw - 40, 0);
        const int third = juce::jmax ((bw - 20) / 3, 0);
        int x = cx + 20;
        joinListenedButton.setBounds (x, py + 202, third, buttonsHeight);
        x += third + 10;
        leaveListenButton.setBounds (x, py + 202, third, buttonsHeight);
        x += third + 10;
        if (listening)
            browseRoomsButton.setBounds (x, py + 202, juce::jmax (bw - 2 * third - 20, 0), buttonsHeight);
    }
}

// ---- Painting ----

void ChannelStripArea::paint (juce::Graphics& g)
{
    // Draws only the background, titles and panels; strips and buttons are child components and
    // paint themselves on top.
    const int w = getWidth(), h = getHeight();
    const auto c = columns();

    g.fillAll (Palette::window);
    g.setColour (Palette::border);
    g.fillRect (c.L, 0, 1, h);
    g.fillRect (w - c.M, 0, 1, h);

    g.setColour (titleRowFill);
    g.fillRect (0, 0, w, juce::jmin (h, 26));
    g.setColour (Palette::border);
    g.fillRect (0, 25, w, 1);

    const auto titleFont = uiFont (11.0f, true);
    g.setFont (titleFont);
    g.setColour (Palette::amber);
    g.drawText (utf8 ("本地通道"), 10, 0, 118, 26, juce::Justification::centredLeft, false);
    g.setColour (Palette::green);
    g.drawText (utf8 ("总控 / 节拍器"), w - c.M + 6, 0, 116, 26, juce::Justification::centred, false);

    if (connected)
    {
        g.setColour (Palette::textDim);
        g.drawText (utf8 ("房间乐手混音区"), c.L + 10, 0, juce::jmax (c.R - 20, 80), 26, juce::Justification::centredLeft, false);
        if (remoteStrips.empty())
        {
            g.setColour (faintText);
            g.setFont (uiFont (13.5f));
            g.drawText (utf8 ("当前房间暂无其他乐手，快开始演奏或邀请好友加入吧！"), c.L + 24, 50, juce::jmax (c.R - 48, 0),
                        juce::jmax (h - 74, 0), juce::Justification::centred, true);
        }
        // While connected the remaining space belongs to the viewport, so neither the glow nor a
        // panel is drawn.
        return;
    }

    const juce::Rectangle<int> middle (c.L, 26, c.R, juce::jmax (h - 26, 0));
    {
        juce::Graphics::ScopedSaveState save (g);
        // The last argument makes the gradient radial: the second point sets the radius, here
        // about 333 pixels. The cast to uint8 picks the withAlpha that counts from 0 to 255, so
        // 0x17 is about 9 percent; the float version takes 0 to 1.
        g.setGradientFill (juce::ColourGradient (Palette::amber.withAlpha ((juce::uint8) 0x17), (float) c.L + 90.0f, 66.0f,
                                                 Palette::amber.withAlpha ((juce::uint8) 0), (float) c.L + 340.0f, 286.0f, true));
        g.fillRect (middle);
        g.setGradientFill (juce::ColourGradient (Palette::sky.withAlpha ((juce::uint8) 0x14), (float) (c.L + c.R - 80),
                                                 (float) (h - 40), Palette::sky.withAlpha ((juce::uint8) 0),
                                                 (float) (c.L + c.R - 320), (float) (h - 240), true));
        g.fillRect (middle);
    }

    if (listening)
        paintListenPanel (g, c);
    else
        paintLobby (g, c);
}

// The text leaves free the band from 120 to 166 below the card's top, where resized puts the three
// buttons: the last line above ends at 100 and the footer starts at 214. Move both together.
void ChannelStripArea::paintLobby (juce::Graphics& g, const Columns& c)
{
    g.setFont (uiFont (11.0f, true));
    g.setColour (Palette::textDim);
    g.drawText (utf8 ("欢迎大厅"), c.L + 10, 0, 200, 26, juce::Justification::centredLeft, false);

    const auto card = lobbyCardBounds();
    const int cx = card.getX(), cy = card.getY(), cw = card.getWidth();
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (card.toFloat(), 14.0f);
    g.setColour (Palette::border);
    // Half a pixel inward and one pixel smaller, so that the stroke of width 1 falls on whole
    // pixels within the card; 239 is the card's height of 240 less one.
    g.drawRoundedRectangle ((float) cx + 0.5f, (float) cy + 0.5f, (float) juce::jmax (cw - 1, 0), 239.0f, 14.0f, 1.0f);

    g.setColour (Palette::textBright);
    g.setFont (uiFont (26.0f, true));
    g.drawText ("Trosil", cx, cy + 20, cw, 34, juce::Justification::centred, false);

    g.setColour (Palette::amber);
    g.setFont (uiFont (12.5f, true));
    g.drawText (utf8 ("公开即兴排练室 · 64 位 VST3 / ASIO 中文合奏插件"), cx, cy + 56, cw, 20, juce::Justification::centred, false);

    g.setColour (Palette::textDim);
    g.setFont (uiFont (11.5f));
    g.drawText (utf8 ("左侧本地输入与右侧总控实时监听已就绪，填写用户名即可一键进入排练室"), cx + 18, cy + 80,
                juce::jmax (cw - 36, 0), 20, juce::Justification::centred, true);

    g.setColour (faintText);
    g.setFont (uiFont (11.0f));
    g.drawText (utf8 ("Trosil · NINJAM 在线即兴合奏"), cx, cy + 214, cw, 26, juce::Justification::centred, true);
}

// Works out where each listener chip goes, from left to right and in rows, without drawing. The
// box, header and font sizes repeat those in paintListenPanel, so a change to one has to be made
// in the other.
std::vector<ChannelStripArea::ListenChip> ChannelStripArea::listenChips() const
{
    std::vector<ListenChip> chips;
    if (listenUsers.empty())
        return chips;

    const auto panel = listenPanelBounds();
    const int cx = panel.getX(), cw = panel.getWidth(), py = panel.getY(), ph = panel.getHeight();
    const int bh = juce::jmin (juce::jmax (ph - 70, 0), 84);
    const int hw = juce::jmax (cw - 52, 0);
    const int hh = juce::jmin (juce::jmax (bh - 12, 0), 15);

    const auto font = uiFont (11.0f);
    const float left = (float) (cx + 26), right = (float) (cx + 26 + hw);
    // The chips end 6 pixels above the lower edge of the painted box, which runs from py + 70 to
    // py + 70 + bh.
    const float bottom = (float) (py + 64 + bh);
    // Below the header row.
    float x = left, y = (float) (py + 76 + hh + juce::jmin (juce::jmax (bh - 12 - hh, 0), 3));
    bool firstInRow = true;

    for (const auto& user : listenUsers)
    {
        auto text = user.name;
        // The name from the lookup comes first; with only a code, the country's name is found from
        // the code, and with neither the player's name stands alone.
        if (user.countryName.isNotEmpty())
            text << juce::String (juce::CharPointer_UTF8 (" · ")) << user.countryName;
        else if (user.countryCode.isNotEmpty())
            text << juce::String (juce::CharPointer_UTF8 (" · ")) << trosil::countryNameFor (user.countryCode);

        const bool flag = user.countryCode.isNotEmpty();
        // Text is limited to 165 pixels and cut when drawn. The chip adds 7 on each side, and 21
        // more for a flag, so the widest is 200.
        const float tw = juce::jmin (font.getStringWidthFloat (text) + 4.0f, 165.0f);
        const float width = tw + 14.0f + (flag ? 21.0f : 0.0f);
        // A chip wraps only if the row already has one. One that is wider than the whole row
        // therefore stays on it instead of leaving an empty row above.
        if (x + width > right && ! firstInRow)
        {
            x = left;
            y += 27.0f;
            firstInRow = true;
        }
        // Stops at the first chip that does not fit in height. In the usual box, rows start at py
        // + 94 and py + 121, and a third at py + 148 would pass the limit of py + 148, so two rows
        // show.
        if (y + 22.0f > bottom)
            break;

        ListenChip chip;
        chip.bounds = { x, y, width, 22.0f };
        chip.textArea = { x + (flag ? 27.0f : 7.0f), y, tw, 22.0f };
        chip.text = text;
        chip.countryCode = user.countryCode;
        chips.push_back (std::move (chip));

        x += width + 6.0f;
        firstInRow = false;
    }
    return chips;
}

// Draws the listen panel from top to bottom: status pill, room, players box. The volume row and
// the buttons below them are children that resized places from the same panel bounds.
void ChannelStripArea::paintListenPanel (juce::Graphics& g, const Columns& c)
{
    g.setFont (uiFont (11.0f, true));
    g.setColour (Palette::sky);
    g.drawText (utf8 ("旁观收听模式"), c.L + 10, 0, 200, 26, juce::Justification::centredLeft, false);

    const auto panel = listenPanelBounds();
    const int cx = panel.getX(), cw = panel.getWidth(), py = panel.getY(), ph = panel.getHeight();
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (panel.toFloat(), 14.0f);
    g.setColour (Palette::sky.withAlpha (0.45f));
    g.drawRoundedRectangle ((float) cx + 0.5f, (float) py + 0.5f, (float) juce::jmax (cw - 1, 0), (float) juce::jmax (ph - 1, 0),
                            14.0f, 1.2f);

    // Status pill.
    const auto state = listenConnected ? Palette::green : Palette::amber;
    // 124 wide and centred, as 62 is half of it. Its fill, border and dot share one colour at
    // rising opacity: green once listening, amber while connecting.
    const juce::Rectangle<float> pill ((float) (cx + cw / 2 - 62), (float) (py + 14), 124.0f, 22.0f);
    g.setColour (state.withAlpha ((juce::uint8) 0x29));
    g.fillRoundedRectangle (pill, 11.0f);
    g.setColour (state.withAlpha ((juce::uint8) 0x73));
    g.drawRoundedRectangle (pill, 11.0f, 1.0f);
    g.setColour (state);
    g.fillEllipse (pill.getX() + 12.0f, pill.getY() + 7.5f, 7.0f, 7.0f);
    g.setFont (uiFont (11.0f, true));
    g.drawText (utf8 (listenConnected ? "正在旁观收听" : "正在连接旁观..."),
                juce::Rectangle<float> (pill.getX() + 22.0f, pill.getY(), 102.0f, 22.0f), juce::Justification::centredLeft, false);

    // The room.
    const auto room = listenLabel.isNotEmpty() ? listenLabel : defaultRoomHost() + ":" + juce::String (defaultRoomPort);
    g.setColour (Palette::textBright);
    g.setFont (uiFont (17.5f, true));
    g.drawText (room, cx + 16, py + 42, juce::jmax (cw - 32, 0), juce::jmin (juce::jmax (ph - 42, 0), 24),
                juce::Justification::centred, true);

    // The players box.
    const int bh = juce::jmin (juce::jmax (ph - 70, 0), 84);
    const juce::Rectangle<int> box (cx + 18, py + 70, juce::jmax (cw - 36, 0), bh);
    g.setColour (playersBoxFill);
    g.fillRoundedRectangle (box.toFloat(), 8.0f);
    g.setColour (Palette::border);
    g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 8.0f, 1.0f);

    if (listenUsers.empty())
    {
        g.setColour (faintText);
        g.setFont (uiFont (11.5f));
        // An empty list means different things before and after the connection, so the text
        // depends on listenConnected.
        g.drawText (utf8 (listenConnected ? "当前房间暂无在线乐手" : "正在获取房间内在线乐手与国家信息..."), box,
                    juce::Justification::centred, true);
        return;
    }

    const int hw = juce::jmax (cw - 52, 0);
    const int hh = juce::jmin (juce::jmax (bh - 12, 0), 15);
    g.setColour (Palette::textDim);
    g.setFont (uiFont (10.0f, true));
    // The number is the whole list's, including players whose chips did not fit in the box.
    g.drawText (utf8 ("在线乐手 (") + juce::String ((int) listenUsers.size()) + utf8 (" 人)"), cx + 26, py + 76, hw, hh,
                juce::Justification::centredLeft, false);

    // A box narrower than one chip shows what fits of it.
    g.reduceClipRegion (box);
    // Must be the font that listenChips measured with, or the text would no longer fit its area.
    g.setFont (uiFont (11.0f));
    for (const auto& chip : listenChips())
    {
        g.setColour (Palette::surface);
        g.fillRoundedRectangle (chip.bounds, 6.0f);
        g.setColour (Palette::green.withAlpha ((juce::uint8) 0x59));
        g.drawRoundedRectangle (chip.bounds.getX() + 0.5f, chip.bounds.getY() + 0.5f, chip.bounds.getWidth() - 1.0f, 21.0f, 6.0f, 1.0f);
        // The flag is 15 by 11, so an offset of 5.5 centres it in a chip of 22. It ends 5 pixels
        // before the text, which begins at 27.
        if (chip.countryCode.isNotEmpty())
            drawCountryFlag (g, { chip.bounds.getX() + 7.0f, chip.bounds.getY() + 5.5f, 15.0f, 11.0f }, chip.countryCode);
        g.setColour (Palette::text);
        g.drawText (chip.text, chip.textArea, juce::Justification::centredLeft, true);
    }
}

// ---- Mouse ----

void ChannelStripArea::mouseDown (const juce::MouseEvent& e)
{
    // The background's right click opens the editor's menu.
    if (! e.mods.isPopupMenu())
        return;
    // The event is converted to the parent's coordinates, so a menu opened from its position
    // appears at the pointer.
    if (auto* parent = getParentComponent())
        parent->mouseDown (e.getEventRelativeTo (parent));
}
