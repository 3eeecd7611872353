#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// Text that comes from the engine or the network (user and channel names, chat, topic, the
// server's terms) as UTF-8 bytes becomes a juce::String here and nowhere else. The bytes are
// checked: every ill-formed sequence (stray continuation bytes, truncated or overlong
// sequences, surrogates, code points above U+10FFFF) shows as one U+FFFD per maximal invalid
// subpart, as Unicode recommends, and the valid rest is kept. JUCE's own conversions assert
// on such input (String (const char*) even on any non-ASCII byte).
//
// A NUL byte ends the text, as it does for the C strings the engine hands out.
juce::String utf8ToString (std::string_view bytes);

// A NUL-terminated C string; null gives an empty string.
juce::String utf8ToString (const char* text);
