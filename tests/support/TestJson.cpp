/*
 * Turns JSON text into TestJson values and back. parse drives a recursive-descent Reader whose
 * methods share one read position and one error text, and dumpTo walks a value recursively,
 * appending to a single output string. Objects keep their keys and values in two parallel vectors
 * in insertion order, so lookups are linear and dumps keep the order in which members were first
 * set. Reads that miss return a shared null value, so chained lookups need no checks.
 */
#include "TestJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace testsupport
{
namespace
{
// A function-local static gives the lookup operators something to refer to that outlives the call.
const TestJson& nullValue()
{
    static const TestJson n;
    return n;
}

// Holds only a reference to the text, which must outlive the reader. pos is the next unread byte.
// After a failure the position and any partly filled output are left as they are, so the caller
// has to discard them.
struct Reader
{
    const std::string& s;
    size_t pos = 0;
    std::string error;

    bool fail (const char* what)
    {
        // Keeps the first failure, the one nearest the cause. Returning false lets callers write
        // "return fail (...)".
        if (error.empty())
            error = std::string (what) + " at offset " + std::to_string (pos);
        return false;
    }

    void blanks()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    bool literal (const char* word)
    {
        const std::string w (word);
        // compare clips to what is left of the text, so "tru" at the end is a mismatch and not an
        // overrun. Only the word itself is matched: in "nullx" the x stays unread and the caller
        // rejects it.
        if (s.compare (pos, w.size(), w) != 0)
            return fail ("bad literal");
        pos += w.size();
        return true;
    }

    static void appendUtf8 (std::string& out, uint32_t cp)
    {
        // The lead byte tells the sequence length and each further byte carries six bits. U+00E9
        // becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
        if (cp < 0x80)
            out += (char) cp;
        else if (cp < 0x800)
        {
            out += (char) (0xC0 | (cp >> 6));
            out += (char) (0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out += (char) (0xE0 | (cp >> 12));
            out += (char) (0x80 | ((cp >> 6) & 0x3F));
            out += (char) (0x80 | (cp & 0x3F));
        }
        else
        {
            out += (char) (0xF0 | (cp >> 18));
            out += (char) (0x80 | ((cp >> 12) & 0x3F));
            out += (char) (0x80 | ((cp >> 6) & 0x3F));
            out += (char) (0x80 | (cp & 0x3F));
        }
    }

    bool hex4 (uint32_t& v)
    {
        // Checked once up front so that the four reads below stay inside the text.
        if (pos + 4 > s.size())
            return fail ("short \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char c = s[pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= (uint32_t) (c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= (uint32_t) (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= (uint32_t) (c - 'A' + 10);
            else
                return fail ("bad \\u escape");
        }
        return true;
    }

    bool string (std::string& out)
    {
        // The caller has already seen the quote at pos.
        ++pos; // opening quote
        while (pos < s.size())
        {
            const char c = s[pos++];
            if (c == '"')
                return true;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported as an unterminated
            // string.
            if (pos >= s.size())
                break;
            const char e = s[pos++];
            switch (e)
            {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    uint32_t cp = 0;
                    if (! hex4 (cp))
                        return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && pos + 1 < s.size() && s[pos] == '\\' && s[pos + 1] == 'u')
                    {
                        pos += 2;
                        uint32_t low = 0;
                        if (! hex4 (low))
                            return false;
                        // If the second escape is no low surrogate, the high one becomes U+FFFD
                        // and the second is appended as a character of its own.
                        if (low >= 0xDC00 && low < 0xE000)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            appendUtf8 (out, 0xFFFD), cp = low;
                    }
                    appendUtf8 (out, cp);
                    break;
                }
                default: return fail ("bad escape");
            }
        }
        return fail ("unterminated string");
    }

    bool value (TestJson& out, int depth)
    {
        // Bounds the recursion so that deeply nested text fails cleanly before it can exhaust the
        // stack. The outermost value has depth 0.
        if (depth > 64)
            return fail ("nested too deeply");
        blanks();
        if (pos >= s.size())
            return fail ("unexpected end");
        const char c = s[pos];
        // The comma expression assigns out only after the word has matched, and then yields true.
        if (c == 'n')
            return literal ("null") && ((out = TestJson()), true);
        if (c == 't')
            return literal ("true") && ((out = TestJson (true)), true);
        if (c == 'f')
            return literal ("false") && ((out = TestJson (false)), true);
        if (c == '"')
        {
            std::string str;
            if (! string (str))
                return false;
            out = TestJson (std::move (str));
            return true;
        }
        if (c == '[')
        {
            ++pos;
            out = TestJson::array();
            blanks();
            // The empty array is handled apart because the loop demands a value on each pass. That
            // also makes "[1,]" fail, as value finds ] where an element must start.
            if (pos < s.size() && s[pos] == ']')
                return ++pos, true;
            for (;;)
            {
                TestJson item;
                if (! value (item, depth + 1))
                    return false;
                out.push (std::move (item));
                blanks();
                if (pos < s.size() && s[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == ']')
                    return ++pos, true;
                return fail ("expected , or ]");
            }
        }
        if (c == '{')
        {
            ++pos;
            out = TestJson::object();
            blanks();
            if (pos < s.size() && s[pos] == '}')
                return ++pos, true;
            for (;;)
            {
                blanks();
                // Also reached after a comma, so a trailing comma before } is rejected here.
                if (pos >= s.size() || s[pos] != '"')
                    return fail ("expected a key");
                std::string key;
                if (! string (key))
                    return false;
                blanks();
                if (pos >= s.size() || s[pos] != ':')
                    return fail ("expected :");
                ++pos;
                TestJson item;
                if (! value (item, depth + 1))
                    return false;
                // set replaces an existing member, so a repeated key keeps its first position and
                // its last value.
                out.set (key, std::move (item));
                blanks();
                if (pos < s.size() && s[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == '}')
                    return ++pos, true;
                return fail ("expected , or }");
            }
        }
        if (c == '-' || (c >= '0' && c <= '9'))
        {
            // strtod needs the terminating null that c_str provides. It reports where the number
            // stopped, which gives the count of bytes to skip; a lone "-" converts nothing and
            // fails.
            const char* begin = s.c_str() + pos;
            char* end = nullptr;
            const double d = std::strtod (begin, &end);
            if (end == begin)
                return fail ("bad number");
            pos += (size_t) (end - begin);
            out = TestJson (d);
            return true;
        }
        return fail ("unexpected character");
    }
};
} // namespace

TestJson TestJson::array (std::initializer_list<TestJson> items)
{
    TestJson a;
    a.m_type = Type::Array;
    for (const auto& i : items)
        a.m_items.push_back (i);
    return a;
}

TestJson TestJson::object (std::initializer_list<std::pair<const char*, TestJson>> members)
{
    TestJson o;
    o.m_type = Type::Object;
    // Going through set collapses repeated names, the last value winning.
    for (const auto& m : members)
        o.set (m.first, m.second);
    return o;
}

const std::string& TestJson::asString() const
{
    static const std::string empty;
    return m_type == Type::String ? m_string : empty;
}

const TestJson& TestJson::operator[] (size_t index) const
{
    // A negative int index reaches this as the largest size_t and so reads as null too.
    if (m_type != Type::Array || index >= m_items.size())
        return nullValue();
    return m_items[index];
}

const TestJson& TestJson::operator[] (const std::string& key) const
{
    if (m_type == Type::Object)
        for (size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == key)
                return m_items[i];
    return nullValue();
}

// Tells a member whose value is null from a missing one, which operator[] reads alike.
bool TestJson::has (const std::string& key) const
{
    if (m_type == Type::Object)
        for (const auto& k : m_keys)
            if (k == key)
                return true;
    return false;
}

TestJson& TestJson::push (TestJson value)
{
    // Only a null changes its type. Pushing onto an object would add a value without a key and
    // break the pairing of m_keys and m_items.
    if (m_type == Type::Null)
        m_type = Type::Array;
    m_items.push_back (std::move (value));
    return *this;
}

TestJson& TestJson::set (const std::string& key, TestJson value)
{
    if (m_type == Type::Null)
        m_type = Type::Object;
    // Replacing in place keeps keys unique and both vectors the same length.
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key)
        {
            m_items[i] = std::move (value);
            return *this;
        }
    m_keys.push_back (key);
    m_items.push_back (std::move (value));
    return *this;
}

std::string TestJson::dump() const
{
    std::string out;
    dumpTo (out);
    return out;
}

void TestJson::dumpTo (std::string& out) const
{
    switch (m_type)
    {
        case Type::Null: out += "null"; return;
        case Type::Bool: out += m_bool ? "true" : "false"; return;
        case Type::Number:
        {
            char buf[40];
            // Whole numbers below 9e15 lie within the range a double holds exactly (2^53), so the
            // cast loses nothing and 3.0 is written as 3. Others get 17 significant digits, enough
            // to read back the same double. JSON has no infinity or NaN, so these become 0.
            if (std::isfinite (m_number) && m_number == std::floor (m_number) && std::fabs (m_number) < 9e15)
                std::snprintf (buf, sizeof (buf), "%lld", (long long) m_number);
            else
                std::snprintf (buf, sizeof (buf), "%.17g", std::isfinite (m_number) ? m_number : 0.0);
            out += buf;
            return;
        }
        case Type::String:
            out += '"';
            // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped
            // as control characters.
            for (unsigned char c : m_string)
            {
                if (c == '"' || c == '\\')
                {
                    out += '\\';
                    out += (char) c;
                }
                else if (c < 0x20)
                {
                    char buf[8];
                    std::snprintf (buf, sizeof (buf), "\\u%04x", c);
                    out += buf;
                }
                else
                    out += (char) c; // UTF-8 passes through
            }
            out += '"';
            return;
        case Type::Array:
            out += '[';
            for (size_t i = 0; i < m_items.size(); ++i)
            {
                if (i)
                    out += ',';
                m_items[i].dumpTo (out);
            }
            out += ']';
            return;
        case Type::Object:
            out += '{';
            for (size_t i = 0; i < m_keys.size(); ++i)
            {
                if (i)
                    out += ',';
                // Wrapping the key in a string value gives it the same quoting and escaping as any
                // other string.
                TestJson (m_keys[i]).dumpTo (out);
                out += ':';
                m_items[i].dumpTo (out);
            }
            out += '}';
            return;
    }
}

bool TestJson::parse (const std::string& text, TestJson& out, std::string* error)
{
    Reader r { text };
    // Parsed into a local so that out stays untouched on failure.
    TestJson v;
    bool ok = r.value (v, 0);
    if (ok)
    {
        r.blanks();
        // The whole text must be used up: "1 2" stops at offset 2 and fails.
        if (r.pos != text.size())
            ok = r.fail ("trailing characters");
    }
    if (! ok)
    {
        if (error)
            *error = r.error;
        return false;
    }
    out = std::move (v);
    return true;
}
} // namespace testsupport
