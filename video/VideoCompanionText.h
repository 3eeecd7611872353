#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

// The video companion's texts: identifiers, the page address and the JSON messages, built
// by hand without white space and with their members in a fixed order (pages and other
// clients of the same room rely on them byte for byte).
namespace corvane
{
struct RosterEntry
{
    juce::String name;
    juce::String streamId;
};

// Tab, LF, CR, quote and backslash escaped with a backslash; other controls as \u00xx.
// Anything that is not a Unicode scalar value becomes U+FFFD, so the result is valid UTF-8.
juce::String jsonEscape (const juce::String& text);

// Letters and digits of any script (within the Basic Multilingual Plane) and "_", in order;
// "user" when nothing is left.
juce::String makeStreamBase (const juce::String& name);

// base, base_i, base_ib ... base_iz, else base_i_x; the result is added to used.
juce::String makeUniqueStreamId (const juce::String& base, int index, std::set<juce::String>& used);

// "cv-" and the first 8 bytes of SHA-1 (server + ":" + password, or + ":corvane-public").
juce::String makeRoomId (const juce::String& server, const juce::String& password);

// First 16 hex digits of SHA-256 (password + ":" + roomId); empty without a password.
juce::String makePasswordHash (const juce::String& password, const juce::String& roomId);

// Letters, digits and "_-.~()" stay; every other UTF-8 byte becomes %XX.
juce::String percentEncodeQueryValue (const juce::String& value);

juce::String makeCompanionPageUrl (const juce::String& pageBase, const juce::String& roomId,
                                   const juce::String& pushId, int port, const juce::String& passwordHash);

// "scheme://host[:port]" of an address, as a browser sends it in Origin (lower case, no
// default port); empty when the address has no scheme and host.
juce::String pageOrigin (const juce::String& pageBase);

// Bytes that should be UTF-8; every malformed sequence becomes U+FFFD.
juce::String decodeUtf8Lossy (const char* bytes, int length);

juce::String configMessage (const juce::String& room, const juce::String& push, int wsPort);
// "syncMode" only when it is not empty.
juce::String bufferDelayMessage (int delayMs, const juce::String& syncMode);
juce::String rosterMessage (const std::vector<RosterEntry>& entries);
juce::String popoutMessage (const juce::String& streamId);
inline constexpr const char* kDeactivateMessage = "{\"type\":\"deactivate\"}";
} // namespace corvane
