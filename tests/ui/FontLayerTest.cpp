/*
 * Checks that text in the interface gets real glyphs from a layered typeface: a Chinese face first
 * and a symbol face behind it, once in regular and once in bold. Some tests ask which typeface a
 * font resolves to, some compare rendered images, and some look into the layers and their
 * outlines. To know which characters are needed, a small scanner pulls the string literals out of
 * the sources under the ui folder, and their non-ASCII characters are then looked up in both
 * weights. The layer is installed before each test, so repeated installation has to be harmless to
 * typefaces already handed out.
 */
#include "CorvaneLookAndFeel.h"
#include "FontLayer.h"
#include "UiFont.h"
#include "UiTestSupport.h"
#include "Utf8ToString.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
struct FontLayerTest : ::testing::Test
{
    void SetUp() override { FontLayer::install(); }

    static CompositeTypeface& composite (bool bold)
    {
        auto typeface = FontLayer::getTypeface (bold);
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // reference.
        EXPECT_NE (typeface, nullptr);
        auto* c = dynamic_cast<CompositeTypeface*> (typeface.get());
        EXPECT_NE (c, nullptr);
        // The local smart pointer is released on return, so the reference relies on the font layer
        // holding the typeface itself.
        return *c;
    }
};

// The chat's emoji menu, as inserted into the input field.
const char* const chatEmoji[] = {
    "😀", "😂", "😎", "🤘", "🎸", "🎹", "🎤", "🥁", "🎵", "🎶",
    "🔥", "👍", "👎", "👏", "✌️", "💪", "❤️", "😢", "😡", "😴",
};

// Every string literal of a C++ source, escapes decoded, comments skipped.
std::vector<juce::String> stringLiterals (const juce::String& source)
{
    std::vector<juce::String> found;
    // The scan works on UTF-8 bytes. Bytes of multi-byte characters are all 0x80 or higher, so
    // none can be mistaken for a quote, slash or backslash.
    const auto text = source.toStdString();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        // Comments are tested first, so a quote inside one opens no string. The reverse is covered
        // too: a string is consumed whole further down, so "//" within it is never seen here.
        if (text.compare (i, 2, "//") == 0)
        {
            i = text.find ('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (text.compare (i, 2, "/*") == 0)
        {
            i = text.find ("*/", i + 2);
            if (i == std::string::npos)
                break;
            i += 2;
            continue;
        }
        // Character literals are stepped over, because '"' would otherwise start a string and
        // throw off the rest of the file.
        if (text[i] == '\'')
        {
            for (++i; i < n && text[i] != '\''; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        // Raw strings end at their own delimiter and not at the next quote. For R"x(ab)x" the
        // letter between quote and parenthesis gives the closing text )x" and the content ab,
        // which is taken without decoding escapes.
        if (text[i] == 'R' && i + 1 < n && text[i + 1] == '"')
        {
            const auto open = text.find ('(', i);
            const auto delimiter = ")" + text.substr (i + 2, open - i - 2) + "\"";
            const auto close = text.find (delimiter, open);
            found.push_back (utf8ToString (std::string_view (text).substr (open + 1, close - open - 1)));
            i = close + delimiter.size();
            continue;
        }
        if (text[i] != '"')
        {
            ++i;
            continue;
        }

        std::string bytes;
        for (++i; i < n && text[i] != '"'; ++i)
        {
            if (text[i] != '\\')
            {
                bytes += text[i];
                continue;
            }
            // Simple escapes fall through to the last branch and add the escaped letter itself, so
            // \n becomes "n". That does not matter to the caller, which keeps characters from 0x80
            // up.
            const char e = text[++i];
            if (e == 'x')
            {
                size_t used = 0;
                // Two hex digits make one byte, and a character may take several such escapes, so
                // bytes are collected first and decoded as UTF-8 at the end of the literal. The
                // index stops on the last digit, and the loop steps past it.
                bytes += (char) std::stoi (text.substr (i + 1, 2), &used, 16);
                i += used;
            }
            else if (e == 'u' || e == 'U')
            {
                const int digits = e == 'u' ? 4 : 8;
                const auto cp = (juce::juce_wchar) std::stoul (text.substr (i + 1, (size_t) digits), nullptr, 16);
                bytes += juce::String::charToString (cp).toStdString();
                i += (size_t) digits;
            }
            else
                bytes += e; // the rest escape ASCII
        }
        // Steps over the closing quote, which would otherwise be read as the start of the next
        // literal.
        ++i;
        found.push_back (utf8ToString (bytes));
    }
    return found;
}

std::set<juce::juce_wchar> nonAsciiCharactersUnderUi()
{
    std::set<juce::juce_wchar> chars;
    // The source folder comes in as a compile-time definition, so the test reads the source tree
    // at run time and needs it present.
    const juce::File ui (juce::String (TROSIL_SOURCE_DIR) + "/ui");
    for (const auto& entry : juce::RangedDirectoryIterator (ui, true, "*.h;*.cpp", juce::File::findFiles))
        for (const auto& literal : stringLiterals (entry.getFile().loadFileAsString()))
            for (auto p = literal.getCharPointer(); ! p.isEmpty();)
                if (auto c = p.getAndAdvance(); c >= 0x80)
                    chars.insert (c);
    return chars;
}

juce::String hex (juce::juce_wchar c)
{
    // 0x25be becomes "U+25BE", and shorter values are padded to four digits, so 0xb7 becomes
    // "U+00B7".
    return "U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4);
}
} // namespace

TEST_F (FontLayerTest, LoadsTheSimplifiedChineseFaceInRegularAndRealBold)
{
    EXPECT_EQ (FontLayer::getChineseFamily (false), "Noto Sans CJK SC");
    EXPECT_EQ (FontLayer::getChineseFamily (true), "Noto Sans CJK SC");

    // What FreeType itself read out of the cut face, not only our name table parse.
    auto& regular = composite (false).getSources().front();
    auto& bold = composite (true).getSources().front();
    EXPECT_EQ (regular.typeface->getName(), "Noto Sans CJK SC");
    EXPECT_EQ (bold.typeface->getName(), "Noto Sans CJK SC");
    EXPECT_EQ (regular.typeface->getStyle(), "Regular");
    EXPECT_EQ (bold.typeface->getStyle(), "Bold");
    EXPECT_EQ (composite (false).getSources().back().typeface->getName(), "Symbola");
}

TEST_F (FontLayerTest, TheInterfaceNameAndTheDefaultSansSerifResolveToTheLayer)
{
    // Typeface pointers are compared, so a font must yield the layer's very object and not merely
    // a face of the same name.
    EXPECT_EQ (uiFont (13.0f).getTypefacePtr(), FontLayer::getTypeface (false));
    EXPECT_EQ (uiFont (13.0f, true).getTypefacePtr(), FontLayer::getTypeface (true));
    EXPECT_EQ (uiFont (13.0f, true).getTypefaceStyle(), "Bold");
    EXPECT_EQ (uiFont (13.0f).getTypefaceName(), "Microsoft YaHei UI");
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr(), FontLayer::getTypeface (false));
    EXPECT_EQ (juce::Font (13.0f, juce::Font::bold).getTypefacePtr(), FontLayer::getTypeface (true));
    // Italic has no face of its own here; asking for bold italic must still give the bold one.
    EXPECT_EQ (juce::Font ("Microsoft YaHei UI", 10.0f, juce::Font::bold | juce::Font::italic).getTypefacePtr(),
               FontLayer::getTypeface (true));
    // A family requested by another name must not be taken over by the layer.
    EXPECT_NE (juce::Font ("DejaVu Sans Mono", 13.0f, 0).getTypefacePtr(), FontLayer::getTypeface (false));
}

TEST_F (FontLayerTest, ChineseTextRendersRealGlyphsInBothStylesAndInTheDefaultWidgetFont)
{
    // Boxes (or nothing) render every permutation of a text alike; real glyphs do not.
    const juce::String text = juce::CharPointer_UTF8 ("连接服务器"), permuted = juce::CharPointer_UTF8 ("器务服接连");
    for (bool bold : { false, true })
    {
        SCOPED_TRACE (bold ? "bold" : "regular");
        auto a = uitest::renderText (uiFont (20.0f, bold), text);
        auto b = uitest::renderText (uiFont (20.0f, bold), permuted);
        EXPECT_GT (uitest::ink (a), 50.0);
        EXPECT_FALSE (uitest::samePixels (a, b));
    }

    // A plain JUCE label with no look-and-feel of ours and JUCE's default font.
    juce::Label label ({}, text);
    label.setBounds (0, 0, 200, 30);
    auto a = uitest::renderComponent (label);
    // The same label is reused, so its bounds and font stay equal and only the order of the
    // characters can change the picture.
    label.setText (permuted, juce::dontSendNotification);
    EXPECT_FALSE (uitest::samePixels (a, uitest::renderComponent (label)));
}

TEST_F (FontLayerTest, BoldHasClearlyMoreInkThanRegular)
{
    const juce::String text = juce::CharPointer_UTF8 ("连接服务器 房间聊天室 Trosil");
    const double regular = uitest::ink (uitest::renderText (uiFont (20.0f), text, 400));
    const double bold = uitest::ink (uitest::renderText (uiFont (20.0f, true), text, 400));
    // The margin of a quarter separates a real bold face from small differences in antialiasing.
    EXPECT_GT (bold, regular * 1.25);
}

TEST_F (FontLayerTest, EveryNonAsciiLiteralUnderUiAndTheChatEmojiHaveRealGlyphs)
{
    auto chars = nonAsciiCharactersUnderUi();
    for (auto* e : chatEmoji)
        for (auto p = juce::CharPointer_UTF8 (e); ! p.isEmpty();)
            chars.insert (p.getAndAdvance());
    for (auto c : juce::String (juce::CharPointer_UTF8 ("功能 ▾ -∞ ↓ 等待MIDI 清除 MIDI 映射")))
        chars.insert (c);

    ASSERT_GT (chars.size(), 20u);
    for (bool bold : { false, true })
        for (auto c : chars)
        {
            SCOPED_TRACE ((bold ? "bold " : "regular ") + hex (c).toStdString());
            EXPECT_TRUE (composite (bold).hasGlyph (c));
            juce::Path outline;
            composite (bold).getOutlineForGlyph ((int) c, outline);
            // A variation selector must count as covered, so that it yields no box, yet have an
            // empty outline. Whitespace is left out of the outline check, since being empty is
            // right for it.
            if (CompositeTypeface::isVariationSelector (c))
            {
                EXPECT_TRUE (outline.isEmpty());
            }
            else if (! juce::CharacterFunctions::isWhitespace (c))
            {
                EXPECT_FALSE (outline.isEmpty());
            }
        }
}

TEST_F (FontLayerTest, SymbolsAndEmojiComeFromTheSymbolFaceAndDifferFromTheMissingGlyphBox)
{
    // U+E000 is private use: no face has it, so it is the primary face's .notdef box.
    const auto font = uiFont (24.0f);
    const auto box = uitest::renderText (font, juce::String::charToString (0xe000), 60);
    for (const char* s : { "▾", "😀", "🥁", "❤" })
    {
        SCOPED_TRACE (s);
        auto image = uitest::renderText (font, juce::CharPointer_UTF8 (s), 60);
        EXPECT_GT (uitest::ink (image), 10.0);
        // Ink alone proves little, because the missing-glyph box has ink too; the picture must
        // also differ from that box.
        EXPECT_FALSE (uitest::samePixels (image, box));
    }

    // The variation selector after an emoji takes no room and draws nothing.
    const juce::String heart = juce::CharPointer_UTF8 ("❤"), heartVs = juce::CharPointer_UTF8 ("❤️");
    EXPECT_FLOAT_EQ (font.getStringWidthFloat (heart), font.getStringWidthFloat (heartVs));
    EXPECT_TRUE (uitest::samePixels (uitest::renderText (font, heart, 60), uitest::renderText (font, heartVs, 60)));
}

TEST_F (FontLayerTest, SymbolGlyphsAreScaledToTheChineseEm)
{
    // Each face's outlines come normalised to its own line height; Symbola's is not Noto's,
    // so without rescaling its glyphs would be drawn at another size than the text around.
    auto& typeface = composite (false);
    auto& sources = typeface.getSources();
    ASSERT_EQ (sources.size(), 2u);
    // Suppose line heights of 1.2 em for symbols and 1.5 em for Chinese: a symbol one em tall
    // arrives as 1 / 1.2 = 0.833. Times the ratio 0.8 this is 0.667, which is 1 / 1.5, the size of
    // one em in the Chinese face.
    const float ratio = sources[1].face->getLineHeightInEms() / sources[0].face->getLineHeightInEms();
    ASSERT_GT (std::abs (ratio - 1.0f), 0.05f) << "the faces would need no scaling";

    for (auto c : { (juce::juce_wchar) 0x25be, (juce::juce_wchar) 0x1f600 })
    {
        juce::Path ours, symbola;
        typeface.getOutlineForGlyph ((int) c, ours);
        sources[1].typeface->getOutlineForGlyph ((int) c, symbola);
        EXPECT_NEAR (ours.getBounds().getHeight(), symbola.getBounds().getHeight() * ratio, 1e-4f);
        const juce::String s = juce::String::charToString (c);
        // The advance width must scale along with the outline, or symbols would overlap their
        // neighbours or leave gaps.
        EXPECT_NEAR (typeface.getStringWidth (s), sources[1].typeface->getStringWidth (s) * ratio, 1e-4f);
    }
    // Chinese glyphs stay as they are.
    juce::Path ours, noto;
    typeface.getOutlineForGlyph (0x529f, ours);
    sources[0].typeface->getOutlineForGlyph (0x529f, noto);
    // Exact equality is meant: outlines from the primary face pass through without rescaling.
    EXPECT_EQ (ours.getBounds(), noto.getBounds());
}

TEST_F (FontLayerTest, InstallingAgainKeepsTheLayerAsTheDefaultLookAndFeel)
{
    auto before = FontLayer::getTypeface (false);
    juce::LookAndFeel_V4 other;
    juce::LookAndFeel::setDefaultLookAndFeel (&other);
    EXPECT_NE (uiFont (13.0f).getTypefacePtr(), nullptr);
    FontLayer::install();
    // Installing must take the default back from the other look-and-feel, which is a local and is
    // destroyed when the test ends.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &other);
    EXPECT_EQ (FontLayer::getTypeface (false), before);
    {
        CorvaneLookAndFeel corvane;
        EXPECT_EQ (uiFont (13.0f).getTypefacePtr(), before);
    }
}
