/*
 * Parses the text in one pass, character by character, then rules out the excluded networks by
 * their first two parts.
 */
#include "Ipv4Address.h"

namespace trosil
{
bool isPublicIpv4Address (const juce::String& text)
{
    int parts[4] {};
    int count = 0;
    int value = -1; // -1: no digit yet in the current part

    for (auto p = text.getCharPointer();; ++p)
    {
        const juce::juce_wchar c = *p;
        if (c == 0 || c == '.')
        {
            // An empty part ("1..2", a trailing dot, empty text) fails, and so does a fifth before
            // it could overrun parts.
            if (value < 0 || count == 4)
                return false;
            parts[count++] = value;
            value = -1;
            if (c == 0)
                break;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        value = (value < 0 ? 0 : value * 10) + (int) (c - '0');
        // Checked after each digit, so value never passes 2559 and a long run of digits cannot
        // overflow.
        if (value > 255)
            return false;
    }

    if (count != 4)
        return false;
    if (parts[0] == 0 || parts[0] == 10 || parts[0] == 127)
        return false;
    if ((parts[0] == 192 && parts[1] == 168) || (parts[0] == 169 && parts[1] == 254)
        || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31))
        return false;
    return true;
}
} // namespace trosil
