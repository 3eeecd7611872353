/*
 * Renders the drum patterns offline and checks the sound against the step grid. Each pattern goes
 * through renderPattern into a stereo buffer, which is tested for finite values, peak and level;
 * Flux then turns it into a curve of new energy, and stepTimes says where that curve must jump.
 * When the output folder is set, a second DrumMachine renders the first variation of each style
 * again over four bars, for the WAV and PNG writers. The sample positions rest on the fixed rate
 * and tempo below.
 */
#include <gtest/gtest.h>

#include "DrumMachine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// Plays every pattern with the real kits. With TROSIL_DRUM_RENDER_DIR set, also writes each style's
// first pattern as a WAV file and one spectrogram picture per kit there, for a person to listen to
// and look at.

namespace
{
constexpr double kRate = 48000.0;
constexpr float kBpm = 100.0f;

// Both channels must have the same length, since the helpers take the size of left for both.
struct Rendered
{
    std::vector<float> left, right;
};

// Voices are reset first so that tails of the previous pattern do not ring into this one, which
// lets one machine serve all patterns in turn. The machine is left disabled.
Rendered renderPattern (DrumMachine& dm, int kit, int style, int variation, int bars)
{
    dm.resetVoices();
    dm.setKit (kit);
    dm.setStyle (style);
    dm.setVariation (variation);
    dm.setEnabled (true);
    // At 100 BPM and 48 kHz a beat is 28800 samples and a bar 115200, which is exactly 450 blocks
    // of 256. The min below matters only if rate or tempo change.
    const int total = (int) (60.0 / kBpm * kRate * 4 * bars);
    Rendered r { std::vector<float> ((size_t) total, 0.0f), std::vector<float> ((size_t) total, 0.0f) };
    for (int pos = 0; pos < total; pos += 256)
        dm.render (r.left.data() + pos, r.right.data() + pos, std::min (256, total - pos), kBpm, 0.0);
    dm.setEnabled (false);
    return r;
}

// Sample index of each 16th step, with the pattern's swing.
std::vector<int> stepTimes (const DrumPattern& p, int bars)
{
    std::vector<int> t;
    // A straight 16th is 7200 samples.
    const double len = 60.0 / kBpm * kRate * 0.25;
    double at = 0.0;
    for (int n = 0; n < 16 * bars; ++n)
    {
        // Rounds up to the first whole sample at or after the exact time. The running time itself
        // stays unrounded, so errors do not add up over the bar.
        t.push_back ((int) std::ceil (at));
        // Swing lengthens even steps and shortens odd ones by the same amount, so each pair keeps
        // its length. With swing 0.25 the steps last 9000 and 5400 samples and start at 0, 9000,
        // 14400, 23400. No step is shorter than 32 samples.
        at += std::max ((n % 2 != 0 ? 1.0 - (double) p.swing : 1.0 + (double) p.swing) * len, 32.0);
    }
    return t;
}

// Spectral flux: how much new sound each 4 ms brings (the rise of the band energies, in decades).
// Steady ringing brings none, a new hit a lot. flux[f] belongs to the window that ends at f * hop + size.
struct Flux
{
    // At 48 kHz a window is 512 samples, about 10.7 ms, and moves by 192, so neighbours overlap by
    // 320.
    static constexpr int order = 9, size = 1 << order, hop = 192, bands = 16;
    std::vector<float> values;

    // The bands are log-spaced from 280 Hz to 24 kHz (bins 3 .. 256 at 48 kHz), wide enough that
    // noise does not flicker from one window to the next; below, a short window sees a kick's tail flicker.

    explicit Flux (const Rendered& r)
    {
        // The window and the band edges are the same for every recording, so they are built once
        // and shared.
        static const auto window = [] {
            std::vector<float> w (size);
            for (int i = 0; i < size; ++i)
                w[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / size);
            return w;
        }();
        // 17 edges for 16 bands: 3, 4, 5, 7, 9, 12 and so on up to 256. Each is at least one bin
        // above the last, so no band is empty.
        static const auto edges = [] {
            std::vector<int> e;
            for (int b = 0; b <= bands; ++b)
                e.push_back ((int) std::lround (3.0 * std::pow (256.0 / 3.0, (double) b / bands)));
            return e;
        }();
        juce::dsp::FFT fft (order);
        std::vector<float> previous (bands, 0.0f), data (2 * size);
        // One bar gives (115200 - 512) / 192 = 597 windows. A recording needs at least 704 samples
        // to give one, and median needs one.
        const int frames = ((int) r.left.size() - size) / hop;
        for (int f = 0; f < frames; ++f)
        {
            // The transform has overwritten the whole buffer with its result, so it is cleared
            // before the next window.
            std::fill (data.begin(), data.end(), 0.0f);
            for (int i = 0; i < size; ++i)
            {
                const size_t j = (size_t) (f * hop + i);
                data[(size_t) i] = 0.5f * (r.left[j] + r.right[j]) * window[(size_t) i];
            }
            fft.performFrequencyOnlyForwardTransform (data.data());
            float rise = 0.0f;
            for (int b = 0; b < bands; ++b)
            {
                // Starting above zero keeps the logarithm finite in silence and stops tiny changes
                // near silence from counting as large rises.
                double energy = 1e-9;
                for (int k = edges[(size_t) b]; k < edges[(size_t) b + 1]; ++k)
                    energy += (double) data[(size_t) k] * data[(size_t) k];
                const float v = (float) std::log10 (energy);
                // Only rises count: a band going from 0.01 to 1 adds 2 decades, while one that
                // decays adds nothing and cannot cancel a rise elsewhere.
                rise += std::max (0.0f, v - previous[(size_t) b]);
                previous[(size_t) b] = v;
            }
            // The first window has no predecessor to rise from, so its value is set to 0.
            values.push_back (f == 0 ? 0.0f : rise);
        }
    }

    float median() const
    {
        // Works on a copy because nth_element reorders its input, and peak needs the values in
        // time order.
        auto v = values;
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    }

    // Largest flux of the windows that end in [from, to).
    float peak (int from, int to) const
    {
        float m = 0.0f;
        // The division rounds down, so the search may start one window early and the test against
        // from drops it. For from = 7200 it starts at window 34, which ends at 7040; window 35
        // ends at 7232 and is the first to count.
        for (int f = std::max (0, (from - size) / hop); f < (int) values.size(); ++f)
        {
            const int end = f * hop + size;
            if (end >= to)
                break;
            if (end >= from)
                m = std::max (m, values[(size_t) f]);
        }
        return m;
    }
};

// Largest absolute value of either channel in [from, to). The range is clipped to the recording,
// and an empty one gives 0.
float peak (const Rendered& r, int from, int to)
{
    float m = 0.0f;
    for (int i = std::max (0, from); i < std::min (to, (int) r.left.size()); ++i)
        m = std::max ({ m, std::abs (r.left[(size_t) i]), std::abs (r.right[(size_t) i]) });
    return m;
}

void writeWav (const juce::File& file, const Rendered& r)
{
    // FileOutputStream would append to an existing file, so the old one is removed first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream; the file is completed when the writer is destroyed at the end of
    // the function.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), kRate, 2, 24, {}, 0));
    // ASSERT returns from this helper only, so the calling test carries on after a failure here.
    ASSERT_NE (writer, nullptr);
    const float* channels[2] = { r.left.data(), r.right.data() };
    writer->writeFromFloatArrays (channels, 2, (int) r.left.size());
}

// One row per style: a log-frequency spectrogram (30 Hz .. 20 kHz) over a strip of the waveform,
// with the bar lines marked.
void writeSpectrograms (const juce::File& file, const std::vector<Rendered>& rows)
{
    constexpr int order = 10, fftSize = 1 << order, width = 960, specHeight = 110, waveHeight = 30;
    const int rowHeight = specHeight + waveHeight + 6;
    juce::Image image (juce::Image::RGB, width, rowHeight * (int) rows.size(), true);
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * fftSize);
    for (size_t row = 0; row < rows.size(); ++row)
    {
        const auto& r = rows[row];
        const int y0 = (int) row * rowHeight;
        // Four bars spread over 960 columns make 480 samples per column.
        const double samplesPerPixel = (double) r.left.size() / width;
        for (int x = 0; x < width; ++x)
        {
            const int centre = (int) (x * samplesPerPixel);
            std::fill (data.begin(), data.end(), 0.0f);
            for (int i = 0; i < fftSize; ++i)
            {
                // The window is centred on the column, and positions before the start or past the
                // end stay zero.
                const int j = centre + i - fftSize / 2;
                if (j >= 0 && j < (int) r.left.size())
                    data[(size_t) i] = 0.5f * (r.left[(size_t) j] + r.right[(size_t) j])
                                       * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * i / fftSize));
            }
            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int y = 0; y < specHeight; ++y)
            {
                // The top row is 20 kHz and the bottom one 30 Hz, with equal frequency ratios
                // between rows.
                const double f = 30.0 * std::pow (20000.0 / 30.0, (double) (specHeight - 1 - y) / (specHeight - 1));
                // Bins are 46.875 Hz wide, so the lowest rows share a bin: 30 Hz falls in bin 0
                // and 20 kHz in bin 426.
                const int bin = std::min (fftSize / 2 - 1, (int) (f * fftSize / kRate));
                // A full-scale sine under this window peaks at fftSize / 4, so it reads as 0 dB.
                // The small offset avoids the logarithm of zero.
                const float db = 20.0f * std::log10 (data[(size_t) bin] / (fftSize / 4) + 1e-9f);
                // Maps -80 .. 0 dB to 0 .. 1, so -40 dB gives 0.5, drawn with red 0.75, green 0.25
                // and no blue.
                const float v = juce::jlimit (0.0f, 1.0f, (db + 80.0f) / 80.0f);
                image.setPixelAt (x, y0 + y, juce::Colour::fromFloatRGBA (juce::jmin (1.0f, v * 1.5f),
                                                                          juce::jlimit (0.0f, 1.0f, v * 1.5f - 0.5f),
                                                                          juce::jlimit (0.0f, 1.0f, v * 3.0f - 2.0f), 1.0f));
            }
            const float p = peak (r, (int) (x * samplesPerPixel), (int) ((x + 1) * samplesPerPixel));
            // Drawn upwards from the bottom of the strip: a peak of 0.5 fills 15 of the 30 pixels.
            for (int y = 0; y < (int) (p * waveHeight); ++y)
                image.setPixelAt (x, y0 + specHeight + waveHeight - 1 - y, juce::Colour (0xff50c878));
        }
        // Must equal the bar count the test passes when it renders firstPatterns, or the lines at
        // columns 240, 480 and 720 would miss the bars.
        const int bars = 4;
        for (int b = 1; b < bars; ++b)
            for (int y = 0; y < specHeight + waveHeight; y += 3)
                image.setPixelAt (width * b / bars, y0 + y, juce::Colours::white);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

// Every pattern of every kit: bounded, audible, and each loud kick and snare hit brings a burst of
// new sound within 15 ms of its step, well above the pattern's usual level of change.
TEST (DrumStyleRender, EveryPatternOfEveryKitPlaysOnItsGrid)
{
    // The listening renders have their own machine, so writing files cannot change the state of
    // the one being measured.
    DrumMachine dm, listening;
    dm.prepare (kRate);
    const char* dir = std::getenv ("TROSIL_DRUM_RENDER_DIR");
    if (dir != nullptr)
        listening.prepare (kRate);
    const int bars = 1;
    // 720 samples, room for about four flux windows after a step.
    const int after = (int) (kRate * 0.015);

    for (int kit = 0; kit < 3; ++kit)
    {
        std::vector<Rendered> firstPatterns;
        for (int s = 0; s < 12; ++s)
        {
            const DrumStyle& style = DrumMachine::getStyle (s);
            for (int v = 0; v < style.numVariations; ++v)
            {
                const DrumPattern& p = style.patterns[v];
                SCOPED_TRACE (DrumMachine::kitName (kit).toStdString() + " / " + p.name);
                const Rendered r = renderPattern (dm, kit, s, v, bars);

                double energy = 0.0;
                // Gathered into one flag so that a bad render fails once, not once per sample.
                bool finite = true;
                for (size_t i = 0; i < r.left.size(); ++i)
                {
                    finite = finite && std::isfinite (r.left[i]) && std::isfinite (r.right[i]);
                    energy += (double) r.left[i] * r.left[i];
                }
                ASSERT_TRUE (finite);
                // The volume setting is the ceiling for the peak of the mix.
                EXPECT_LE (peak (r, 0, (int) r.left.size()), dm.getVolume());
                EXPECT_GT (std::sqrt (energy / (double) r.left.size()), 0.01);

                const auto times = stepTimes (p, bars);
                const Flux flux (r);
                // The median reflects the stretches between hits, as a few strong bursts hardly
                // move it.
                const float floor = flux.median();
                // Step 0 is left out because it starts with the recording: there is no earlier
                // sound for its hit to rise from.
                for (int n = 1; n < (int) times.size(); ++n)
                {
                    const char kick = p.lanes[0][n % 16], snare = p.lanes[1][n % 16];
                    // Lanes 0 and 1 hold one character per step. Steps where both are below '6'
                    // are too soft to demand a clear burst.
                    if (kick < '6' && snare < '6')
                        continue;
                    const int t = times[(size_t) n];
                    // With a median of 2.0, some window ending within 15 ms of the step must
                    // exceed 2.8.
                    EXPECT_GT (flux.peak (t, t + after), floor * 1.4f) << "step " << n;
                }
            }
            // One entry per style, in style order, so the index serves as the style number for
            // file names and picture rows.
            if (dir != nullptr)
                firstPatterns.push_back (renderPattern (listening, kit, s, 0, 4));
        }

        if (dir != nullptr)
        {
            const juce::File out (juce::String::fromUTF8 (dir));
            out.createDirectory();
            for (int s = 0; s < 12; ++s)
                writeWav (out.getChildFile ("kit" + juce::String (kit) + "_style" + juce::String (s).paddedLeft ('0', 2) + ".wav"),
                          firstPatterns[(size_t) s]);
            writeSpectrograms (out.getChildFile ("kit" + juce::String (kit) + ".png"), firstPatterns);
        }
    }
}
