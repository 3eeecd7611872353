/*
 * Reads JSON text by recursive descent into a tree of JsonValue nodes. parseValue() resets the
 * error state and calls parseAt(), which looks at the first byte and hands over to
 * parseContainer() or parseString(), or takes a bare word itself; parseContainer() calls parseAt()
 * again for keys and children. Each step returns the position after what it consumed, or nullptr
 * through fail(), and a nullptr travels straight up. Decoded string text gathers in the shared
 * m_scratch, which the new node copies before the next string reuses it.
 */
#include "JsonParser.h"

namespace
{
const char* const kSyntaxError = "Syntax error";
const char* const kUnexpectedEof = "Unexpected EOF";

// Skips bytes 0x00..0x20, "//" line comments and "/*" block comments (the opening star may also
// close: "/*/" is a whole comment; an unterminated one swallows the rest).
const char* skipSpace (const char* p, const char* end)
{
    while (p < end)
    {
        const auto c = (unsigned char) *p;
        if (c <= 0x20)
        {
            ++p;
            continue;
        }
        if (c == '/' && end - p >= 2)
        {
            // Stops on the newline itself, which the next round skips as white space.
            if (p[1] == '/')
            {
                p += 2;
                while (p < end && *p != '\n')
                    ++p;
                continue;
            }
            if (p[1] == '*')
            {
                const char* q = p + 1;
                while (q + 1 < end && ! (q[0] == '*' && q[1] == '/'))
                    ++q;
                p = q + 1 < end ? q + 2 : end;
                continue;
            }
        }
        break;
    }
    return p;
}

bool isWordChar (char c)
{
    // Covers numbers and names alike and checks no number syntax, so 1.2.3 is accepted as one
    // word.
    return c == '+' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
           || (c >= 'a' && c <= 'z');
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the four hex digits at p; -1 for a non-hex digit (at *bad), -2 when the input ends.
int readHex4 (const char* p, const char* end, const char** bad)
{
    int v = 0;
    for (int i = 0; i < 4; ++i)
    {
        // Tested per digit, so a bad digit before the end is reported as such: "1g" gives -1 at
        // the g, while "12" gives -2.
        if (p + i >= end)
        {
            *bad = end;
            return -2;
        }
        const int h = hexValue (p[i]);
        if (h < 0)
        {
            *bad = p + i;
            return -1;
        }
        v = (v << 4) | h;
    }
    return v;
}
} // namespace

const char* JsonParser::fail (const char* error, const char* position)
{
    // Returning nullptr lets callers record the error and leave in one statement.
    m_error = error;
    m_errorPosition = position;
    return nullptr;
}

const char* JsonParser::parseValue (const char* start, const char* end, JsonValue*& out)
{
    out = nullptr;
    m_error = nullptr;
    m_errorPosition = nullptr;
    if (start == nullptr || end == nullptr || end < start)
        return fail (kUnexpectedEof, start);
    return parseAt (start, end, out, 0);
}

const char* JsonParser::parseAt (const char* p, const char* end, JsonValue*& out, int depth)
{
    p = skipSpace (p, end);
    if (p >= end)
        return fail (kUnexpectedEof, end);

    const char c = *p;
    if (c == '[' || c == '{')
    {
        // The outermost value has depth 0, so 256 nested containers pass and the 257th is refused
        // at its opening bracket.
        if (depth >= kMaxDepth)
            return fail (kSyntaxError, p);
        return parseContainer (p, end, out, depth);
    }
    if (c == '"' || c == '\'')
        return parseString (p, end, out);
    if (isWordChar (c))
    {
        const char* q = p;
        while (q < end && isWordChar (*q))
            ++q;
        // A word must be followed by some other byte, since at the end of the input it might be
        // incomplete: "42" alone fails, "42 " gives 42.
        if (q >= end)
            return fail (kUnexpectedEof, end);
        out = new JsonValue (0, p, (int) (q - p));
        return q;
    }
    return fail (kSyntaxError, p);
}

const char* JsonParser::parseContainer (const char* p, const char* end, JsonValue*& out, int depth)
{
    const bool isObject = *p == '{';
    const char close = isObject ? '}' : ']';
    auto* container = new JsonValue (*p, nullptr, 0);
    // Published before any child is read, so the caller holds the container, and must delete it,
    // even when a later child fails.
    out = container;
    ++p;

    for (;;)
    {
        p = skipSpace (p, end);
        // Tested at the top of each round, this accepts both "[]" and the trailing comma in
        // "[1,]". "[,]" still fails, because parseAt() refuses the comma.
        if (p < end && *p == close)
            return p + 1;

        JsonValue* element = nullptr;
        const char* elementStart = skipSpace (p, end);
        p = parseAt (p, end, element, depth + 1);
        if (p == nullptr)
        {
            // A nested container may be half built when parseAt() fails; it is not attached yet,
            // so it is freed here.
            delete element;
            return nullptr;
        }

        if (isObject)
        {
            // A key may be any scalar, quoted or bare, but not an array or object, which have no
            // text.
            if (element->getText() == nullptr)
            {
                delete element;
                return fail (kSyntaxError, elementStart);
            }
            p = skipSpace (p, end);
            if (p >= end || *p != ':')
            {
                delete element;
                return fail (kSyntaxError, p);
            }
            JsonValue* value = nullptr;
            p = parseAt (p + 1, end, value, depth + 1);
            if (p == nullptr)
            {
                delete element;
                delete value;
                return nullptr;
            }
            // addMember() copies the key text, so the key node can go, and it owns value even when
            // it fails, so value must not be deleted here.
            const bool added = container->addMember (element->getText(), value);
            delete element;
            if (! added)
                return fail (kSyntaxError, p);
        }
        else if (! container->addItem (element))
        {
            return fail (kSyntaxError, p);
        }

        p = skipSpace (p, end);
        if (p >= end)
            return fail (kUnexpectedEof, end);
        if (*p == close)
            return p + 1;
        if (*p != ',')
            return fail (kSyntaxError, p);
        ++p;
    }
}

void JsonParser::appendScratch (const char* bytes, int count)
{
    if (count > 0)
        m_scratch.insertAt (m_scratch.length(), bytes, count, 0);
}

void JsonParser::appendCodePoint (unsigned int cp)
{
    char b[4];
    int n = 0;
    // An escaped zero adds nothing to the text.
    if (cp == 0)
        return;
    // UTF-8: the lead byte tells the length and each following byte carries six bits. 0xE9 becomes
    // C3 A9, and 0x20AC becomes E2 82 AC.
    if (cp < 0x80)
    {
        b[n++] = (char) cp;
    }
    else if (cp < 0x800)
    {
        b[n++] = (char) (0xC0 | (cp >> 6));
        b[n++] = (char) (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        b[n++] = (char) (0xE0 | (cp >> 12));
        b[n++] = (char) (0x80 | ((cp >> 6) & 0x3F));
        b[n++] = (char) (0x80 | (cp & 0x3F));
    }
    else
    {
        b[n++] = (char) (0xF0 | (cp >> 18));
        b[n++] = (char) (0x80 | ((cp >> 12) & 0x3F));
        b[n++] = (char) (0x80 | ((cp >> 6) & 0x3F));
        b[n++] = (char) (0x80 | (cp & 0x3F));
    }
    appendScratch (b, n);
}

const char* JsonParser::parseString (const char* p, const char* end, JsonValue*& out)
{
    const char quote = *p++;
    // Empties the scratch string but keeps its allocation for this string.
    m_scratch.setAt (0, "", 0);
    // run marks the first plain byte not yet copied. Plain stretches are copied whole when an
    // escape or the closing quote ends them.
    const char* run = p;

    for (;;)
    {
        if (p >= end)
            return fail (kUnexpectedEof, end);
        const char c = *p;
        if (c == quote)
        {
            appendScratch (run, (int) (p - run));
            ++p;
            break;
        }
        // A raw line end inside a string is an error; only one behind a backslash is accepted, and
        // it adds nothing.
        if (c == '\r' || c == '\n')
            return fail (kSyntaxError, p);
        if (c != '\\')
        {
            ++p;
            continue;
        }

        appendScratch (run, (int) (p - run));
        ++p;
        if (p >= end)
            return fail (kUnexpectedEof, end);
        const char e = *p++;
        switch (e)
        {
            case '"':
            case '\\':
            case '\'':
            case '/':
                appendScratch (&e, 1);
                break;
            case 'b': appendScratch ("\b", 1); break;
            case 'f': appendScratch ("\f", 1); break;
            case 'n': appendScratch ("\n", 1); break;
            case 'r': appendScratch ("\r", 1); break;
            case 't': appendScratch ("\t", 1); break;
            case '\n':
                break; // line continuation
            case '\r':
                // An escaped CR LF pair counts as one line end; otherwise the LF would be refused
                // in the next round.
                if (p < end && *p == '\n')
                    ++p;
                break;
            case 'u':
            {
                const char* bad = nullptr;
                const int v = readHex4 (p, end, &bad);
                if (v < 0)
                    return fail (v == -2 ? kUnexpectedEof : kSyntaxError, bad);
                p += 4;
                unsigned int cp = (unsigned int) v;
                if (cp >= 0xD800 && cp <= 0xDBFF)
                {
                    // A high surrogate counts only with a low one escaped right behind it.
                    int low = -1;
                    // Needs six more bytes, a backslash, the u and four digits, before looking
                    // ahead.
                    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const char* ignored = nullptr;
                        low = readHex4 (p + 2, end, &ignored);
                    }
                    if (low >= 0xDC00 && low <= 0xDFFF)
                    {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + ((unsigned int) low - 0xDC00);
                        p += 6;
                    }
                    else
                    {
                        cp = 0xFFFD;
                    }
                }
                else if (cp >= 0xDC00 && cp <= 0xDFFF)
                {
                    cp = 0xFFFD;
                }
                appendCodePoint (cp);
                break;
            }
            default:
            {
                // An unknown escape keeps its backslash, so \q stays two characters.
                const char kept[2] = { '\\', e };
                appendScratch (kept, 2);
                break;
            }
        }
        // The next plain stretch starts behind the escape, so its source characters are not copied
        // as well.
        run = p;
    }

    // Passing the quote character makes only double-quoted strings report isQuoted(); a
    // single-quoted 'true' looks the same as the bare word.
    out = new JsonValue (quote, m_scratch.get(), m_scratch.length());
    return p;
}
