// JsonParser::parseValue on arbitrary text held in a buffer of exactly its size, then a walk of
// whatever tree it left (also the partial tree of a failed parse).

#include "JsonParser.h"
#include "JsonValue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

int walk (const JsonValue* v, int depth)
{
    check (depth <= JsonParser::kMaxDepth + 1);
    if (v->isScalar())
    {
        check (v->getText() != nullptr && v->size() == 0);
        return (int) std::strlen (v->getText());
    }
    check (v->getText() == nullptr);
    int sum = 0;
    for (int i = 0; i < v->size(); ++i)
    {
        const JsonValue* child = v->getItem (i);
        check (child != nullptr);
        if (v->isObject())
        {
            check (v->getKey (i) != nullptr);
            check (v->get (v->getKey (i)) != nullptr);
        }
        sum += walk (child, depth + 1);
    }
    return sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    std::unique_ptr<char[]> text (new char[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy (text.get(), data, size);
    const char* start = text.get();
    const char* end = start + size;

    JsonParser parser;
    JsonValue* out = nullptr;
    const char* after = parser.parseValue (start, end, out);
    std::unique_ptr<JsonValue> value (out);
    if (after != nullptr)
    {
        check (after > start && after <= end && value != nullptr && parser.getError() == nullptr);
    }
    else
    {
        check (parser.getError() != nullptr);
        check (parser.getErrorPosition() >= start && parser.getErrorPosition() <= end);
    }
    if (value != nullptr)
        walk (value.get(), 1);

    // The parser is reused for a second value, as a caller reading a list would.
    if (after != nullptr && after < end)
    {
        JsonValue* next = nullptr;
        parser.parseValue (after, end, next);
        delete next;
    }
    return 0;
}
