#pragma once

#include "PtrList.h"

// One node of a parsed JSON text. Scalars keep their source text: numbers and the words true,
// false and null are not converted. An object has items and keys (parallel lists), an array
// items only, a scalar text only. A value owns its children, texts and keys.
class JsonValue
{
public:
    // '[' makes an array, '{' an object, anything else a scalar holding a copy of length bytes of
    // text (none when text is absent); quoted only for '"'.
    JsonValue (char first, const char* text, int length);
    ~JsonValue();

    JsonValue (const JsonValue&) = delete;
    JsonValue& operator= (const JsonValue&) = delete;

    bool isObject() const { return m_keys != nullptr; }
    bool isArray() const { return m_items != nullptr && m_keys == nullptr; }
    bool isScalar() const { return m_items == nullptr; }
    // Written in double quotes.
    bool isQuoted() const { return m_quoted; }
    // The decoded string or the bare word; nullptr for arrays and objects.
    const char* getText() const { return m_text; }

    // Children of an array or object, in source order; 0 / nullptr for scalars and bad indexes.
    int size() const { return m_items != nullptr ? m_items->size() : 0; }
    JsonValue* getItem (int index) const { return m_items != nullptr ? m_items->get (index) : nullptr; }
    // Member name of an object's child; nullptr for arrays.
    const char* getKey (int index) const { return m_keys != nullptr ? m_keys->get (index) : nullptr; }

    // The first member whose key equals key byte for byte; nullptr for arrays, scalars, or absent.
    JsonValue* get (const char* key) const;

    // Appending children (the parser's side). Take ownership of value; on exhaustion they free it
    // and return false.
    bool addItem (JsonValue* value);
    bool addMember (const char* key, JsonValue* value);

private:
    PtrList<JsonValue>* m_items = nullptr;
    PtrList<char>* m_keys = nullptr;
    char* m_text = nullptr;
    bool m_quoted = false;
};
