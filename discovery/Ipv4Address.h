#pragma once

#include <juce_core/juce_core.h>

namespace trosil
{
// True for a dotted quad (four parts of the digits 0-9 only, each at most 255) outside the
// networks 0, 10, 127, 169.254, 172.16-31 and 192.168: an address the geo-IP service may be
// asked about.
bool isPublicIpv4Address (const juce::String& text);
} // namespace trosil
