#pragma once

#include "CompositeTypeface.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Gives every text of the interface a typeface that has its glyphs. On Linux, JUCE 7 finds no
// Chinese font by name (Debian ships them as .ttc collections, which it does not scan) and has
// no glyph fallback, so without this layer Chinese, "▾" and emoji show as boxes.
//
// It loads Noto Sans CJK SC (Regular and the real Bold) out of Debian's collections, or
// WenQuanYi Micro Hei (no bold) when Noto is missing, and puts Symbola behind each style for
// the arrows, symbols and emoji no CJK font has. A look-and-feel that maps the interface's
// font name ("Microsoft YaHei UI") and JUCE's default sans-serif name to those typefaces
// becomes the *default* look-and-feel, since JUCE resolves every font through the default
// one, whatever look-and-feel a component uses.
class FontLayer
{
public:
    // Message thread. Loads the faces and installs the resolving look-and-feel as the default
    // one; cheap when already installed. It stays until JUCE shuts down (every editor and
    // instance of the module shares it) and comes back at the next call after a restart.
    static void install();

    // The typeface "Microsoft YaHei UI" resolves to: null when the layer is not installed or
    // no face could be loaded (JUCE's own default is used then).
    static juce::Typeface::Ptr getTypeface (bool bold);

    // Our typeface for a font of the interface's name or JUCE's default sans-serif, bold
    // when its style has the word "Bold"; null for any other name.
    static juce::Typeface::Ptr resolve (const juce::Font& font);

    // The family of the Chinese face in use ("Noto Sans CJK SC", "WenQuanYi Micro Hei"),
    // empty when there is none.
    static juce::String getChineseFamily (bool bold);

    // The font files the layer reads.
    static juce::File getFontDirectory();

    static constexpr const char* interfaceFontName = "Microsoft YaHei UI";
};
