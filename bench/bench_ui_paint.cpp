// Message-thread costs of the interface's building blocks, software renderer, off-screen:
// loading the fonts, painting a lobby card's texts with empty glyph caches (the first paint
// after start-up) and with warm ones, and painting a fader and a meter at scale 1 and 2.
#include <benchmark/benchmark.h>

#include "CompositeTypeface.h"
#include "FontLayer.h"
#include "SfntFace.h"
#include "UiFont.h"
#include "VbFader.h"
#include "VuMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>


namespace
{
juce::File font (const char* path) { return FontLayer::getFontDirectory().getChildFile (path); }

CompositeTypeface::Source loadSource (const char* path, const char* family)
{
    auto face = SfntFace::load (font (path), family);
    if (face == nullptr)
        return {};
    auto typeface = face->createTypeface();
    face->releaseData();
    return { std::shared_ptr<const SfntFace> (std::move (face)), typeface };
}

// One face as the font layer loads it: cut out of the collection, handed to FreeType.
void BM_FontLoadChineseFace (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto source = loadSource ("opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC");
        if (source.typeface == nullptr)
        {
            state.SkipWithError ("Noto Sans CJK SC is not installed");
            return;
        }
        benchmark::DoNotOptimize (source.typeface.get());
    }
}
BENCHMARK (BM_FontLoadChineseFace)->Unit (benchmark::kMillisecond);

// Everything the layer loads at the first install: Regular, Bold and the symbol face, and the
// two composites over them.
void BM_FontLoadAll (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto regular = loadSource ("opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC");
        auto bold = loadSource ("opentype/noto/NotoSansCJK-Bold.ttc", "Noto Sans CJK SC");
        auto symbols = loadSource ("truetype/ancient-scripts/Symbola_hint.ttf", "");
        juce::Typeface::Ptr a = new CompositeTypeface ({ regular, symbols }, "Noto Sans CJK SC", "Regular");
        juce::Typeface::Ptr b = new CompositeTypeface ({ bold, symbols }, "Noto Sans CJK SC", "Bold");
        benchmark::DoNotOptimize (a.get());
        benchmark::DoNotOptimize (b.get());
    }
}
BENCHMARK (BM_FontLoadAll)->Unit (benchmark::kMillisecond);

// The texts of one lobby card (name, details line, players line, the two buttons) in a
// 640 x 76 row.
struct CardFonts
{
    juce::Font name, line, button;
};

void paintCardTexts (juce::Graphics& g, const CardFonts& f)
{
    const int w = 640;
    g.setColour (juce::Colour (0xfff8fafc));
    g.setFont (f.name);
    g.drawText (juce::CharPointer_UTF8 ("华语流行 Jam 房间 · 周末即兴 🎸"), 26, 10, w - 206, 19, juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (0xff94a3b8));
    g.setFont (f.line);
    g.drawText (juce::CharPointer_UTF8 ("ninjam.example.com:2050   ·   5/8 人   ·   120 BPM / 16 BPI"), 14, 31, w - 194, 16,
                juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (0xff10b981));
    g.drawText (juce::CharPointer_UTF8 ("乐手：小明, 阿杰, 莉莉, 老王的鼓, ninbot_"), 14, 52, w - 194, 16, juce::Justification::centredLeft, true);
    g.setFont (f.button);
    g.setColour (juce::Colour (0xff6ee7b7));
    g.drawText (juce::CharPointer_UTF8 ("旁观"), w - 166, 22, 72, 32, juce::Justification::centred, false);
    g.setColour (juce::Colour (0xff0b0d12));
    g.drawText (juce::CharPointer_UTF8 ("进入"), w - 86, 22, 72, 32, juce::Justification::centred, false);
}

CardFonts fontsOn (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold)
{
    return { juce::Font (bold).withHeight (13.5f), juce::Font (regular).withHeight (11.0f), juce::Font (bold).withHeight (12.5f) };
}

// Cold: new typefaces with no glyph loaded and an empty glyph cache, as on the first paint.
void BM_LobbyCardTextsColdCache (benchmark::State& state)
{
    auto regular = SfntFace::load (font ("opentype/noto/NotoSansCJK-Regular.ttc"), "Noto Sans CJK SC");
    auto bold = SfntFace::load (font ("opentype/noto/NotoSansCJK-Bold.ttc"), "Noto Sans CJK SC");
    auto symbols = SfntFace::load (font ("truetype/ancient-scripts/Symbola_hint.ttf"));
    if (regular == nullptr || bold == nullptr || symbols == nullptr)
    {
        state.SkipWithError ("fonts missing");
        return;
    }
    std::shared_ptr<const SfntFace> r (std::move (regular)), b (std::move (bold)), s (std::move (symbols));
    juce::Image image (juce::Image::ARGB, 640, 76, true);

    for (auto _ : state)
    {
        state.PauseTiming();
        const CompositeTypeface::Source symbolSource { s, s->createTypeface() };
        juce::Typeface::Ptr plain = new CompositeTypeface ({ { r, r->createTypeface() }, symbolSource }, "Noto Sans CJK SC", "Regular");
        juce::Typeface::Ptr heavy = new CompositeTypeface ({ { b, b->createTypeface() }, symbolSource }, "Noto Sans CJK SC", "Bold");
        const auto fonts = fontsOn (plain, heavy);
        juce::Typeface::clearTypefaceCache(); // also empties the renderer's glyph cache
        image.clear (image.getBounds());
        state.ResumeTiming();

        juce::Graphics g (image);
        paintCardTexts (g, fonts);
    }
}
BENCHMARK (BM_LobbyCardTextsColdCache)->Unit (benchmark::kMillisecond);

void BM_LobbyCardTextsWarm (benchmark::State& state)
{
    FontLayer::install();
    const auto fonts = fontsOn (FontLayer::getTypeface (false), FontLayer::getTypeface (true));
    juce::Image image (juce::Image::ARGB, 640, 76, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        paintCardTexts (g, fonts);
    }
}
BENCHMARK (BM_LobbyCardTextsWarm)->Unit (benchmark::kMicrosecond);

// A component's paint at the given scale, as on a screen of that density.
template <typename Piece, typename Setup>
void paintAtScale (benchmark::State& state, int w, int h, Setup setup)
{
    FontLayer::install();
    const auto scale = (float) state.range (0);
    Piece piece;
    piece.setSize (w, h);
    setup (piece);
    juce::Image image (juce::Image::ARGB, (int) ((float) w * scale), (int) ((float) h * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        piece.paint (g);
    }
}

void BM_FaderPaint (benchmark::State& state)
{
    paintAtScale<VbFader> (state, 64, 240, [] (VbFader& f) { f.setValue (0.7f); });
}
BENCHMARK (BM_FaderPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_MeterPaint (benchmark::State& state)
{
    paintAtScale<VuMeter> (state, 22, 240, [] (VuMeter& m)
    {
        m.setLevels (1.6f, 0.9f);
        for (int i = 0; i < 20; ++i)
            m.tick();
    });
}
BENCHMARK (BM_MeterPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
