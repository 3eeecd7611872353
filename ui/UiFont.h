#pragma once

#include <juce_graphics/juce_graphics.h>

// The one font source of the interface: "Microsoft YaHei UI" at `height` pixels (JUCE's font
// height, ascent + descent), plain or in the style "Bold". On Linux the font layer resolves
// that name to the Chinese typefaces it loads; called on the message thread it makes sure the
// layer is installed first.
juce::Font uiFont (float height, bool bold = false);
