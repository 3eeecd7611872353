#pragma once

#include "GrowString.h"
#include "JsonValue.h"

// A small lenient JSON reader: standard JSON plus comments, single-quoted strings, trailing
// commas and bare words. One parser holds the error state and a scratch string for one parse.
class JsonParser
{
public:
    // Deeper nesting is refused, so a hostile text cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;

    JsonParser() = default;
    ~JsonParser() = default;

    JsonParser (const JsonParser&) = delete;
    JsonParser& operator= (const JsonParser&) = delete;

    // Parses one value at start (after white space and comments) and returns the position right
    // after it, or nullptr on error, with getError() and getErrorPosition() set. out is set to
    // nullptr first; a container is placed there as soon as it opens and stays there (with the
    // members completed before an error) also on failure, a scalar only on success. The caller
    // owns and deletes what out holds.
    const char* parseValue (const char* start, const char* end, JsonValue*& out);

    // "Syntax error" or "Unexpected EOF"; nullptr after a successful parse.
    const char* getError() const { return m_error; }
    // Where in the input the error was found.
    const char* getErrorPosition() const { return m_errorPosition; }

private:
    const char* parseAt (const char* p, const char* end, JsonValue*& out, int depth);
    const char* parseContainer (const char* p, const char* end, JsonValue*& out, int depth);
    const char* parseString (const char* p, const char* end, JsonValue*& out);
    const char* fail (const char* error, const char* position);
    void appendScratch (const char* bytes, int count);
    void appendCodePoint (unsigned int cp);

    const char* m_error = nullptr;
    const char* m_errorPosition = nullptr;
    GrowString m_scratch;
};
