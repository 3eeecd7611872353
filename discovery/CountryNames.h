#pragma once

#include <juce_core/juce_core.h>

namespace trosil
{
// The Chinese name of an ISO 3166 two-letter code (any letter case); a code the table does
// not know comes back upper-cased.
juce::String countryNameFor (const juce::String& countryCode);
} // namespace trosil
