#include "SavedStateGuard.h"

#include <cstdint>
#include <cstring>

namespace
{
bool isBlank (unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isNameChar (unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), so that the
// reader sees the same markup characters as this scan.
bool isValidUtf8 (const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const unsigned char c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t min = 0, code = 0;
        if ((c & 0xE0) == 0xC0)
            extra = 1, min = 0x80, code = c & 0x1Fu;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, min = 0x800, code = c & 0x0Fu;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, min = 0x10000, code = c & 0x07u;
        else
            return false;
        if (n - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((p[i + (size_t) k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + (size_t) k] & 0x3Fu);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

// The subset of XML the processor writes, scanned the way the framework's reader walks it.
class Scan
{
public:
    Scan (const unsigned char* text, size_t length) : m_p (text), m_end (text + length) {}

    bool document()
    {
        // Declarations and comments, then the root element; what follows it is never read.
        for (;;)
        {
            skipBlanks();
            if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (m_p < m_end && *m_p == '<' && m_p + 1 < m_end && isNameChar (m_p[1]))
                break;
            else
                return false; // a DOCTYPE (entities of its own), text or nothing before the root
        }
        return element();
    }

private:
    // At '<' and a name character: the element with everything inside it.
    bool element()
    {
        int depth = 0;
        for (;;)
        {
            // A start tag.
            ++m_p;
            if (! name())
                return false;
            bool open = false;
            for (;;)
            {
                skipBlanks();
                if (startsWith ("/>"))
                {
                    m_p += 2;
                    break;
                }
                if (m_p < m_end && *m_p == '>')
                {
                    ++m_p;
                    open = true;
                    break;
                }
                if (! attribute())
                    return false;
            }
            if (open && ++depth > SavedStateGuard::kMaxDepth)
                return false;
            if (depth == 0)
                return true;

            // Content up to the next start tag, or closing tags back to the root.
            for (;;)
            {
                if (m_p >= m_end)
                    return false;
                const unsigned char c = *m_p;
                if (c == '&')
                {
                    if (! entity())
                        return false;
                    continue;
                }
                if (c != '<')
                {
                    ++m_p;
                    continue;
                }
                if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }
                if (startsWith ("<?"))
                {
                    if (! skipPast ("?>"))
                        return false;
                    continue;
                }
                if (startsWith ("</"))
                {
                    if (! skipPast (">"))
                        return false;
                    if (--depth == 0)
                        return true;
                    continue;
                }
                if (m_p + 1 < m_end && isNameChar (m_p[1]))
                    break; // a child element
                return false; // CDATA, a DOCTYPE, a stray '<'
            }
        }
    }

    bool name()
    {
        const unsigned char* start = m_p;
        while (m_p < m_end && isNameChar (*m_p))
            ++m_p;
        return m_p > start;
    }

    // name = "value" (or 'value'), with standard entities only.
    bool attribute()
    {
        if (! name())
            return false;
        skipBlanks();
        if (m_p >= m_end || *m_p != '=')
            return false;
        ++m_p;
        skipBlanks();
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const unsigned char quote = *m_p++;
        while (m_p < m_end && *m_p != quote)
        {
            if (*m_p == '&')
            {
                if (! entity())
                    return false;
            }
            else
                ++m_p;
        }
        if (m_p >= m_end)
            return false;
        ++m_p;
        return true;
    }

    // '&', letters, digits or '#', ';'. The reader treats an unknown entity's name as text to
    // parse; nothing else may hide markup there.
    bool entity()
    {
        const unsigned char* p = m_p + 1;
        const unsigned char* start = p;
        while (p < m_end && (isNameChar (*p) || *p == '#') && *p != ':' && *p != '.' && *p != '-')
            ++p;
        if (p == start || p >= m_end || *p != ';')
            return false;
        m_p = p + 1;
        return true;
    }

    void skipBlanks()
    {
        while (m_p < m_end && isBlank (*m_p))
            ++m_p;
    }

    bool startsWith (const char* s) const
    {
        const size_t n = std::strlen (s);
        return (size_t) (m_end - m_p) >= n && std::memcmp (m_p, s, n) == 0;
    }

    bool skipPast (const char* s)
    {
        const size_t n = std::strlen (s);
        for (const unsigned char* p = m_p; (size_t) (m_end - p) >= n; ++p)
            if (std::memcmp (p, s, n) == 0)
            {
                m_p = p + n;
                return true;
            }
        return false;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
};
} // namespace

bool SavedStateGuard::acceptsXml (const char* text, size_t length)
{
    if (text == nullptr)
        return false;
    // The reader's text ends at the first NUL.
    const void* nul = std::memchr (text, 0, length);
    if (nul != nullptr)
        length = (size_t) (static_cast<const char*> (nul) - text);
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    return isValidUtf8 (bytes, length) && Scan (bytes, length).document();
}

bool SavedStateGuard::accepts (const void* data, int sizeInBytes)
{
    // The framework's binary wrapper: "VC2!", the text's length (little-endian, top bit
    // clear, not zero), the text.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxBlockBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return false;
    const uint32_t length = (uint32_t) bytes[4] | (uint32_t) bytes[5] << 8 | (uint32_t) bytes[6] << 16
                            | (uint32_t) bytes[7] << 24;
    if (length == 0 || length > 0x7FFFFFFFu)
        return false;
    const size_t available = (size_t) sizeInBytes - 8;
    return acceptsXml (reinterpret_cast<const char*> (bytes + 8), length < available ? length : available);
}
