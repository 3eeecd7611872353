/*
 * Edits NUL-terminated text by sending assignment, copying and appending through insertAt(), which
 * works out the final size, resizes once and then places the bytes. The buffer length is the text
 * plus one, so the empty string (1) and an unset one (0) stay distinct, and copying preserves that
 * difference.
 */
#include "GrowString.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
int boundedLength (const char* text, int maxLength)
{
    if (text == nullptr)
        return 0;
    if (maxLength <= 0)
        return (int) std::strlen (text);
    // Reads at most maxLength bytes, so text needs no NUL within them: "hello" with 3 gives 3,
    // "hi" with 8 gives 2.
    const void* nul = std::memchr (text, 0, (size_t) maxLength);
    return nul != nullptr ? (int) (static_cast<const char*> (nul) - text) : maxLength;
}
} // namespace

GrowString::GrowString (const char* text, int maxLength)
{
    // set() would turn a null text into the empty string; skipping it leaves the string unset.
    if (text != nullptr)
        set (text, maxLength);
}

GrowString::GrowString (const GrowString& other)
{
    if (! other.isUnset())
        insertAt (0, other.get(), other.length(), 0);
}

GrowString& GrowString::operator= (const GrowString& other)
{
    if (this != &other)
    {
        if (other.isUnset())
            m_buf.clear (false);
        else
            insertAt (0, other.get(), other.length(), 0);
    }
    return *this;
}

void GrowString::setAt (int position, const char* text, int count)
{
    if (count < 0 || position < 0)
        return;
    if (count == 0)
    {
        if (position == 0)
            insertAt (0, "", 0, 0);
        return;
    }
    insertAt (position, text, count, 0);
}

void GrowString::insertAt (int position, const char* text, int count, int tail)
{
    if (count < 0 || position < 0)
        return;
    if (count == 0 && ! (position == 0 && tail == 0))
        return;
    if (count > 0 && text == nullptr)
        return;

    const int oldLength = length();
    position = std::min (position, oldLength); // nothing is left undefined between the end and position
    tail = std::clamp (tail, 0, oldLength - position);

    // The 1 is for the NUL. Putting "XY" at 2 in "abcdef" with tail 4 needs 2 + 2 + 4 + 1 = 9 and
    // gives "abXYcdef"; tail 0 gives "abXY".
    const long long wanted = (long long) position + count + tail + 1;
    if (wanted > INT_MAX)
        return;
    const int newSize = (int) wanted;

    // The source may lie in this string, where a reallocation or the tail move would clobber it:
    // work from a private copy (no exceptions: exhaustion leaves the string as it was).
    const char* base = static_cast<const char*> (m_buf.get());
    char* copy = nullptr;
    if (count > 0 && base != nullptr && text >= base && text < base + m_buf.getCapacity())
    {
        copy = static_cast<char*> (std::malloc ((size_t) count));
        if (copy == nullptr)
            return;
        std::memcpy (copy, text, (size_t) count);
        text = copy;
    }

    // Shrinking is off so that the old tail bytes stay readable even when newSize is below the old
    // size.
    m_buf.resize (newSize, false);
    if (m_buf.getSize() == newSize)
    {
        char* data = static_cast<char*> (m_buf.get());
        // The tail moves first, because the new text may overwrite its old place.
        if (tail > 0)
            std::memmove (data + position + count, data + position, (size_t) tail);
        if (count > 0)
            std::memcpy (data + position, text, (size_t) count);
        data[newSize - 1] = 0;
    }
    std::free (copy);
}

void GrowString::set (const char* text, int maxLength)
{
    const int n = boundedLength (text, maxLength);
    insertAt (0, text != nullptr ? text : "", n, 0);
}

void GrowString::append (const char* text, int maxLength)
{
    const int n = boundedLength (text, maxLength);
    // Appending nothing still turns an unset string into the empty one.
    if (n > 0)
        insertAt (length(), text, n, 0);
    else if (isUnset())
        insertAt (0, "", 0, 0);
}

void GrowString::truncate (int n)
{
    if (n < 0 || n >= length())
        return;
    // With shrinking off this never reallocates, so it cannot fail.
    m_buf.resize (n + 1, false);
    static_cast<char*> (m_buf.get())[n] = 0;
}
