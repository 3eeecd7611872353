// Painting the world map with 64 located players (links, markers, labels, flags), at display
// scale 1 and 2. "median_tick_share" and "max_tick_share": one paint as a share of the editor's
// 50 ms timer tick, which also refreshes the map; "first_ms": the first paint of a run, with
// cold font and glyph caches.
#include <benchmark/benchmark.h>

#include "WorldMapPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr double tickMs = 50.0;

std::vector<trosil::MapMarker> sixtyFourPlayers()
{
    const char* codes[] = { "CN", "DE", "US", "JP", "BR", "GB", "FR", "AU", "KR", "TW", "CA", "SG", "IN", "RU", "ZA", "MX" };
    std::vector<trosil::MapMarker> markers;
    trosil::MapMarker own;
    own.name = juce::String::fromUTF8 ("(lin) 我");
    own.countryCode = "CN";
    own.place = juce::String::fromUTF8 ("上海");
    own.lat = 31.23;
    own.lon = 121.47;
    own.isSelf = true;
    markers.push_back (own);
    for (int i = 1; i < 64; ++i)
    {
        trosil::MapMarker m;
        m.name = "player" + juce::String (i);
        m.countryCode = codes[i % 16];
        m.place = "City " + juce::String (i);
        m.lat = -40.0 + std::fmod (i * 37.3, 110.0);
        m.lon = -150.0 + std::fmod (i * 71.9, 320.0);
        markers.push_back (m);
    }
    return markers;
}

void BM_WorldMapPaint64 (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    trosil::WorldMapPanel panel;
    panel.setSize (980, 230);
    panel.setMarkers (sixtyFourPlayers());
    juce::Image image (juce::Image::ARGB, (int) (980 * scale), (int) (230 * scale), true);

    auto paintOnce = [&] {
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            panel.paintEntireComponent (g, false);
        }
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    // The first paint also loads the fonts and fills the glyph cache: reported on its own.
    state.counters["first_ms"] = paintOnce();

    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back (paintOnce());
    std::sort (ms.begin(), ms.end());
    if (! ms.empty())
    {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
        state.counters["median_tick_share"] = ms[ms.size() / 2] / tickMs;
        state.counters["max_tick_share"] = ms.back() / tickMs;
    }
}
BENCHMARK (BM_WorldMapPaint64)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
