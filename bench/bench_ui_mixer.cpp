// Message-thread costs of the mixer area: rebuilding the remote row on a roster change
// (the old strips destroyed, the new ones made and bound), the 33 ms meter step and the part
// of it that holds userSnapshotMutex (what the run thread may wait for), and painting a row
// of 80 strips at scale 1 and 2, software renderer, off-screen.
#include <benchmark/benchmark.h>

#include "ChannelStripArea.h"
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>


namespace
{
// users players with channels channels each; private addresses, so no geo lookup starts.
std::vector<NJClient::RemoteUserInfo> room (int users, int channels)
{
    std::vector<NJClient::RemoteUserInfo> snapshot;
    for (int u = 0; u < users; ++u)
    {
        NJClient::RemoteUserInfo info;
        const auto name = "player" + std::to_string (u) + "@10.0.0." + std::to_string (u + 1);
        std::memcpy (info.name, name.data(), name.size());
        info.nameLength = (int) name.size();
        for (int c = 0; c < channels; ++c)
        {
            NJClient::RemoteChannelInfo ch;
            const auto channelName = "channel " + std::to_string (c);
            std::memcpy (ch.name, channelName.data(), channelName.size());
            ch.nameLength = (int) channelName.size();
            ch.channelIndex = c;
            ch.codec = 'O' | ('G' << 8) | ('G' << 16) | ('v' << 24);
            ch.subscribed = true;
            ch.peakLeft = 0.1f * (float) ((u + c) % 10);
            ch.peakRight = 0.05f * (float) ((u * c) % 20);
            info.channels.push_back (ch);
        }
        snapshot.push_back (std::move (info));
    }
    return snapshot;
}

struct Mixer
{
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    CorvaneLookAndFeel lookAndFeel;
    std::unique_ptr<ChannelStripArea> area;

    Mixer (const std::vector<NJClient::RemoteUserInfo>& users)
    {
        area = std::make_unique<ChannelStripArea> (*processor);
        area->setLookAndFeel (&lookAndFeel);
        area->setSize (1120 - 268, 454);
        area->setConnected();
        {
            const std::lock_guard lock (processor->userSnapshotMutex);
            processor->userSnapshot = users;
        }
        area->refreshFromUsers (users);
    }
    ~Mixer()
    {
        area->setLookAndFeel (nullptr);
        area.reset();
    }
};

// A roster change: every strip of the old row destroyed, every strip of the new one made,
// bound to its slot's parameters and laid out.
void BM_RefreshFromUsers (benchmark::State& state)
{
    const auto users = room (16, (int) state.range (0));
    Mixer mixer (users);
    for (auto _ : state)
        mixer.area->refreshFromUsers (users);
    state.counters["strips"] = (double) mixer.area->getNumRemoteStrips();
}
BENCHMARK (BM_RefreshFromUsers)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);

// The 33 ms step with 16 players of 8 channels (144 strips).
void BM_MeterTick (benchmark::State& state)
{
    Mixer mixer (room (16, 8));
    for (auto _ : state)
        mixer.area->updateMeters();
}
BENCHMARK (BM_MeterTick)->Unit (benchmark::kMicrosecond);

// Its walk under userSnapshotMutex alone: how long the run thread can be kept waiting.
void BM_MeterTickLockHeld (benchmark::State& state)
{
    Mixer mixer (room (16, 8));
    for (auto _ : state)
        mixer.area->gatherRemoteMeterLevels();
}
BENCHMARK (BM_MeterTickLockHeld)->Unit (benchmark::kMicrosecond);

// 80 strips (16 players of 4 channels, all opened), painted as the row's container paints
// them, at the screen's scale.
void BM_PaintRow (benchmark::State& state)
{
    const auto scale = (float) state.range (0);
    Mixer mixer (room (16, 4));
    auto& area = *mixer.area;
    for (int i = 0; i < area.getNumRemoteStrips(); ++i)
        if (area.getRemoteStrip (i).getExpandButton().isVisible())
            area.getRemoteStrip (i).getExpandButton().setToggleState (true, juce::sendNotificationSync); // a click
    for (int i = 0; i < 10; ++i)
        area.updateMeters();
    auto& row = area.getStripContainer();
    if (area.visibleRemoteStripCount() != 80)
    {
        state.SkipWithError ("the row does not show 80 strips");
        return;
    }
    juce::Image image (juce::Image::ARGB, (int) ((float) row.getWidth() * scale), (int) ((float) row.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        row.paintEntireComponent (g, true);
    }
    state.counters["strips"] = 80;
    state.counters["per_strip_us"] = benchmark::Counter ((double) state.iterations() * 80, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_PaintRow)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
} // namespace
