/*
 * Turns a GUID and a codec code into text for file names, letting through only characters from a
 * short fixed list.
 */
#include "IntervalFileNames.h"

bool isCodecExtensionChar (unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'
        || c == '.' || c == '_';
}

std::string codecFileExtension (unsigned int fourcc)
{
    char chars[4];
    for (int i = 0; i < 4; ++i)
    {
        // The lowest byte is the first character: 0x7647474F is read as 'O', 'G', 'G', 'v'.
        chars[i] = (char) ((fourcc >> (8 * i)) & 0xFF);
        if (! isCodecExtensionChar ((unsigned char) chars[i]))
            return {};
    }
    // The fourth character has been checked like the others but is not copied.
    std::string extension (chars, 3);
    while (! extension.empty() && extension.back() == ' ')
        extension.pop_back();
    return extension;
}

std::string guidToHex (const unsigned char guid[16])
{
    static const char digits[] = "0123456789abcdef";
    std::string hex (32, '0');
    for (int i = 0; i < 16; ++i)
    {
        hex[(size_t) (2 * i)] = digits[guid[i] >> 4];
        hex[(size_t) (2 * i + 1)] = digits[guid[i] & 15];
    }
    return hex;
}
