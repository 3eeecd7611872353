#include "VideoCompanionText.h"

#include "Sha1.h"
#include "WideCharClass.h"

#include <juce_cryptography/juce_cryptography.h>

namespace corvane
{
namespace
{
constexpr juce::juce_wchar kReplacement = 0xFFFD;

bool isScalarValue (juce::juce_wchar c)
{
    return (uint32_t) c <= 0x10FFFF && ! ((uint32_t) c >= 0xD800 && (uint32_t) c <= 0xDFFF);
}

const char* const kHexLower = "0123456789abcdef";
} // namespace

juce::String jsonEscape (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        switch (c)
        {
            case '\t': out << "\\t"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            default:
                if ((uint32_t) c < 0x20)
                {
                    const char escape[] = { '\\', 'u', '0', '0', kHexLower[(c >> 4) & 0xF], kHexLower[c & 0xF], 0 };
                    out << escape;
                }
                else
                {
                    out += isScalarValue (c) ? c : kReplacement;
                }
        }
    }
    return out;
}

juce::String makeStreamBase (const juce::String& name)
{
    juce::String out;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c == '_' || (isScalarValue (c) && isWideAlphanumeric ((uint32_t) c)))
            out += c;
    }
    return out.isEmpty() ? juce::String ("user") : out;
}

juce::String makeUniqueStreamId (const juce::String& base, int index, std::set<juce::String>& used)
{
    if (used.insert (base).second)
        return base;
    const juce::String numbered = base + "_" + juce::String (index);
    if (used.insert (numbered).second)
        return numbered;
    for (char letter = 'b'; letter <= 'z'; ++letter)
    {
        const juce::String candidate = numbered + juce::String::charToString ((juce::juce_wchar) letter);
        if (used.insert (candidate).second)
            return candidate;
    }
    const juce::String last = numbered + "_x";
    used.insert (last);
    return last;
}

juce::String makeRoomId (const juce::String& server, const juce::String& password)
{
    const juce::String key = server + ":" + (password.isNotEmpty() ? password : juce::String ("corvane-public"));
    const juce::CharPointer_UTF8 utf8 = key.toUTF8();
    Sha1 sha;
    sha.add (utf8.getAddress(), (int) utf8.sizeInBytes() - 1);
    unsigned char digest[Sha1::kDigestSize];
    sha.result (digest);
    juce::String out ("cv-");
    for (int i = 0; i < 8; ++i)
    {
        const char pair[] = { kHexLower[digest[i] >> 4], kHexLower[digest[i] & 0xF], 0 };
        out << pair;
    }
    return out;
}

juce::String makePasswordHash (const juce::String& password, const juce::String& roomId)
{
    if (password.isEmpty())
        return {};
    const juce::String key = password + ":" + roomId;
    const juce::CharPointer_UTF8 utf8 = key.toUTF8();
    return juce::SHA256 (utf8.getAddress(), utf8.sizeInBytes() - 1).toHexString().toLowerCase().substring (0, 16);
}

juce::String percentEncodeQueryValue (const juce::String& value)
{
    static const char* const kHexUpper = "0123456789ABCDEF";
    std::string out;
    const std::string bytes = value.toStdString();
    out.reserve (bytes.size() * 3);
    for (const char ch : bytes)
    {
        const auto b = (unsigned char) ch;
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                          || b == '_' || b == '-' || b == '.' || b == '~' || b == '(' || b == ')';
        if (keep)
        {
            out += (char) b;
        }
        else
        {
            out += '%';
            out += kHexUpper[b >> 4];
            out += kHexUpper[b & 0xF];
        }
    }
    return juce::String (out); // ASCII
}

juce::String makeCompanionPageUrl (const juce::String& pageBase, const juce::String& roomId,
                                   const juce::String& pushId, int port, const juce::String& passwordHash)
{
    juce::String url = pageBase + "?room=" + percentEncodeQueryValue (roomId) + "&push=" + percentEncodeQueryValue (pushId)
                       + "&wsPort=" + juce::String (port) + "&ad=0&autostart";
    if (passwordHash.isNotEmpty())
        url << "#password=" << passwordHash;
    return url;
}

juce::String pageOrigin (const juce::String& pageBase)
{
    const int schemeEnd = pageBase.indexOf ("://");
    if (schemeEnd <= 0)
        return {};
    const juce::String scheme = pageBase.substring (0, schemeEnd).toLowerCase();
    juce::String authority = pageBase.substring (schemeEnd + 3);
    const int pathStart = authority.indexOfAnyOf ("/?#");
    if (pathStart >= 0)
        authority = authority.substring (0, pathStart);
    authority = authority.fromLastOccurrenceOf ("@", false, false).toLowerCase();
    if (authority.isEmpty())
        return {};
    if ((scheme == "https" && authority.endsWith (":443")) || (scheme == "http" && authority.endsWith (":80")))
        authority = authority.upToLastOccurrenceOf (":", false, false);
    return scheme + "://" + authority;
}

juce::String decodeUtf8Lossy (const char* bytes, int length)
{
    juce::String out;
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    int i = 0;
    while (i < length)
    {
        const unsigned char b = s[i];
        if (b < 0x80)
        {
            if (b == 0)
                out += kReplacement; // a JUCE string ends at a zero
            else
                out += (juce::juce_wchar) b;
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07; min = 0x10000; }
        else { out += kReplacement; ++i; continue; }

        int j = 1;
        for (; j <= extra && i + j < length && (s[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (s[i + j] & 0x3F);
        if (j <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        {
            out += kReplacement;
            i += j; // the lead byte and the continuation bytes it took
            continue;
        }
        out += (juce::juce_wchar) cp;
        i += extra + 1;
    }
    return out;
}

juce::String configMessage (const juce::String& room, const juce::String& push, int wsPort)
{
    return "{\"type\":\"config\",\"room\":\"" + jsonEscape (room) + "\",\"push\":\"" + jsonEscape (push)
           + "\",\"noaudio\":true,\"wsPort\":" + juce::String (wsPort) + "}";
}

juce::String bufferDelayMessage (int delayMs, const juce::String& syncMode)
{
    juce::String out = "{\"type\":\"bufferDelay\",\"delayMs\":" + juce::String (delayMs);
    if (syncMode.isNotEmpty())
        out << ",\"syncMode\":\"" << syncMode << "\"";
    return out + "}";
}

juce::String rosterMessage (const std::vector<RosterEntry>& entries)
{
    juce::String out = "{\"type\":\"roster\",\"users\":[";
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (i > 0)
            out << ",";
        out << "{\"idx\":" << juce::String ((int) i) << ",\"name\":\"" << jsonEscape (entries[i].name)
            << "\",\"streamId\":\"" << jsonEscape (entries[i].streamId) << "\"}";
    }
    return out + "]}";
}

juce::String popoutMessage (const juce::String& streamId)
{
    return "{\"type\":\"popout\",\"streamId\":\"" + jsonEscape (streamId) + "\"}";
}
} // namespace corvane
