#pragma once

#include <string>

// Names of interval files: the 32 lower-case hexadecimal digits of the GUID and an extension
// made from the codec's four-character code.

// Letters, digits, blank, '-', '.' and '_'.
bool isCodecExtensionChar (unsigned char c);
// The code's first three characters without trailing blanks ("OGGv" gives "OGG", "FLAC"
// "FLA"); empty when any of the four characters is not an extension character.
std::string codecFileExtension (unsigned int fourcc);
std::string guidToHex (const unsigned char guid[16]);
