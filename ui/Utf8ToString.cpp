#include "Utf8ToString.h"

#include <string>

namespace
{
constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD

bool isContinuation (unsigned char b) noexcept { return b >= 0x80 && b <= 0xbf; }

// Length of the well-formed sequence at s (1 to 4), or 0 when it is ill-formed; `consumed`
// then holds how many bytes form its maximal invalid subpart (at least 1).
size_t wellFormedLength (const unsigned char* s, size_t available, size_t& consumed) noexcept
{
    const unsigned char b = s[0];
    consumed = 1;
    if (b < 0x80)
        return 1;

    size_t length;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (b >= 0xc2 && b <= 0xdf)
        length = 2;
    else if (b >= 0xe0 && b <= 0xef)
    {
        length = 3;
        if (b == 0xe0)
            low = 0xa0; // overlong
        else if (b == 0xed)
            high = 0x9f; // surrogates
    }
    else if (b >= 0xf0 && b <= 0xf4)
    {
        length = 4;
        if (b == 0xf0)
            low = 0x90; // overlong
        else if (b == 0xf4)
            high = 0x8f; // above U+10FFFF
    }
    else
        return 0; // continuation byte, C0, C1 or F5..FF

    for (size_t i = 1; i < length; ++i)
    {
        if (i >= available)
            return 0;
        const unsigned char c = s[i];
        const bool ok = i == 1 ? (c >= low && c <= high) : isContinuation (c);
        if (! ok)
            return 0;
        consumed = i + 1;
    }
    return length;
}
} // namespace

juce::String utf8ToString (std::string_view bytes)
{
    if (auto nul = bytes.find ('\0'); nul != std::string_view::npos)
        bytes = bytes.substr (0, nul);
    if (bytes.empty())
        return {};

    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    const size_t n = bytes.size();

    // Most text is already well formed: check first, copy only when something must change.
    size_t i = 0, consumed = 0;
    while (i < n)
    {
        const size_t len = wellFormedLength (s + i, n - i, consumed);
        if (len == 0)
            break;
        i += len;
    }
    if (i == n)
        return juce::String::fromUTF8 (bytes.data(), (int) n);

    std::string repaired (bytes.substr (0, i));
    repaired.reserve (n + 8);
    while (i < n)
    {
        const size_t len = wellFormedLength (s + i, n - i, consumed);
        if (len == 0)
        {
            repaired += replacement;
            i += consumed;
        }
        else
        {
            repaired.append (bytes.data() + i, len);
            i += len;
        }
    }
    return juce::String::fromUTF8 (repaired.data(), (int) repaired.size());
}

juce::String utf8ToString (const char* text)
{
    return text == nullptr ? juce::String() : utf8ToString (std::string_view (text));
}
