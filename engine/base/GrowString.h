#pragma once

#include "GrowBuffer.h"

// NUL-terminated text on a GrowBuffer of granularity 128. Its buffer length counts the
// terminating NUL; an unset string (length 0) reads as the empty text.
class GrowString
{
public:
    // No text: unset. maxLength <= 0 takes the whole text, else at most maxLength bytes.
    explicit GrowString (const char* text = nullptr, int maxLength = 0);
    GrowString (const GrowString& other);
    GrowString& operator= (const GrowString& other);
    GrowString (GrowString&&) noexcept = default;
    GrowString& operator= (GrowString&&) noexcept = default;

    const char* get() const { return m_buf.getSize() > 0 ? static_cast<const char*> (m_buf.get()) : ""; }
    char* getWritable() { return m_buf.getSize() > 0 ? static_cast<char*> (m_buf.get()) : nullptr; }
    // Bytes of text, without the NUL.
    int length() const { return m_buf.getSize() > 0 ? m_buf.getSize() - 1 : 0; }
    bool isUnset() const { return m_buf.getSize() == 0; }

    // Writes count bytes of text at position and ends the string right after them (it may
    // shrink). Count 0 at position 0 sets the empty string; count 0 elsewhere, a negative count
    // or position do nothing. A position beyond the end writes at the end. text may point into
    // this string. Exhaustion leaves the string unchanged.
    void setAt (int position, const char* text, int count);
    // Writes count bytes at position, keeping up to tail bytes that followed position behind
    // them; the string ends after the tail. Count 0 sets the empty string only with position 0
    // and tail 0, otherwise does nothing. text may point into this string.
    void insertAt (int position, const char* text, int count, int tail);

    // Whole-text assignment and appending.
    void set (const char* text, int maxLength = 0);
    void append (const char* text, int maxLength = 0);
    // Cuts the text to at most n bytes.
    void truncate (int n);
    void clear() { m_buf.clear (true); }

private:
    GrowBuffer m_buf { 128 };
};
