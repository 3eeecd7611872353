#pragma once

// Fixtures of the mixer tests: user snapshots as the run thread publishes them, a processor
// whose geo-IP service asks a scripted server on 127.0.0.1 (never the public one), the mixer
// area on top of it, and the message loop run by hand.
#include "ChannelStripArea.h"
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"
#include "GeoIpService.h"
#include "MidiMapper.h"
#include "ScriptedHttpServer.h"
#include "ServicePtr.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mixertest
{
constexpr int kFlac = 'F' | ('L' << 8) | ('A' << 16) | ('C' << 24);
constexpr int kVorbis = 'O' | ('G' << 8) | ('G' << 16) | ('v' << 24);

struct ChannelSpec
{
    std::string name;
    int index = 0;
    int codec = kVorbis;
    bool subscribed = true;
    float volume = 1.0f, pan = 0.0f;
    bool muted = false, soloed = false;
    float peakLeft = 0.0f, peakRight = 0.0f;
};

inline NJClient::RemoteUserInfo user (const std::string& name, const std::vector<ChannelSpec>& channels = {},
                                      float volume = 1.0f, float pan = 0.0f, bool muted = false)
{
    NJClient::RemoteUserInfo u;
    const size_t n = std::min (name.size(), (size_t) NJClient::kSnapshotNameBytes);
    std::memcpy (u.name, name.data(), n);
    u.nameLength = (int) n;
    u.volume = volume;
    u.pan = pan;
    u.muted = muted;
    for (const auto& spec : channels)
    {
        NJClient::RemoteChannelInfo c;
        const size_t m = std::min (spec.name.size(), (size_t) NJClient::kSnapshotNameBytes);
        std::memcpy (c.name, spec.name.data(), m);
        c.nameLength = (int) m;
        c.channelIndex = spec.index;
        c.codec = spec.codec;
        c.subscribed = spec.subscribed;
        c.volume = spec.volume;
        c.pan = spec.pan;
        c.muted = spec.muted;
        c.soloed = spec.soloed;
        c.peakLeft = spec.peakLeft;
        c.peakRight = spec.peakRight;
        u.channels.push_back (c);
    }
    return u;
}

// A bot, then users with 1, 3 and 0 channels, then one whose codec is neither of ours.
inline std::vector<NJClient::RemoteUserInfo> roomFixture()
{
    return { user ("ninbot@1.2.3.4", { { "bot", 0 } }),
             user ("alice@81.2.3.x", { { "guitar", 0, kFlac } }),
             user ("bob@133.1.2.4", { { "kick", 0, kVorbis }, { "snare", 2, kVorbis }, { "bass", 5, kFlac } }),
             user ("carol"),
             user ("dave@10.0.0.7", { { "keys", 3, 0 } }) };
}

using uitest::pumpFor;
using uitest::pumpUntil;

inline void pumpPending()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

inline bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

struct MixerFixture : ::testing::Test
{
    testsupport::ScriptedHttpServer geoServer; // answers 404 unless a test queues answers
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    std::unique_ptr<CorvaneLookAndFeel> lookAndFeel = std::make_unique<CorvaneLookAndFeel>();
    std::unique_ptr<ChannelStripArea> area;

    MixerFixture()
    {
        trosil::GeoIpService::Settings settings;
        settings.baseAddress = geoServer.url ("/json/");
        settings.timeLimitMs = 2000;
        processor->geoIpService = makeService<trosil::GeoIpService> (settings);
        // The mapper's poll would add its own commands to the ones the tests look at; the
        // tests that need it start it again.
        processor->midiMapper->stopTimer();
        area = std::make_unique<ChannelStripArea> (*processor);
        area->setLookAndFeel (lookAndFeel.get());
        area->setSize (852, 454);
    }

    ~MixerFixture() override
    {
        if (area != nullptr)
            area->setLookAndFeel (nullptr);
        area.reset();
    }

    void setSnapshot (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        const std::lock_guard lock (processor->userSnapshotMutex);
        processor->userSnapshot = users;
    }

    // What the editor does on a roster event.
    void rebuild (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        setSnapshot (users);
        area->refreshFromUsers (users);
    }

    std::vector<Command> popAll()
    {
        std::vector<Command> commands;
        processor->commandQueue.drain ([&] (Command& c) { commands.push_back (std::move (c)); });
        return commands;
    }

    float value (const char* id) const { return processor->parameters.getRawParameterValue (id)->load(); }

    void setHostValue (const char* id, float v)
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    // A click as the button's own posted click message delivers it.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        pumpPending();
    }
};
} // namespace mixertest
