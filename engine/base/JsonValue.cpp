/*
 * Builds, searches and frees the nodes of a JSON tree. Which lists exist decides the kind of node,
 * and the constructor fixes that for good. In an object, entry i of the keys belongs to entry i of
 * the items, so both lists must always have the same length.
 */
#include "JsonValue.h"

#include <cstring>
#include <new>

namespace
{
char* copyText (const char* text, int length)
{
    if (length < 0)
        length = 0;
    // Yields nullptr instead of throwing, so a scalar's text can be absent after exhaustion.
    auto* copy = new (std::nothrow) char[(size_t) length + 1];
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy (copy, text, (size_t) length);
    copy[length] = 0;
    return copy;
}
} // namespace

JsonValue::JsonValue (char first, const char* text, int length)
{
    if (first == '[' || first == '{')
    {
        m_items = new PtrList<JsonValue>();
        if (first == '{')
            m_keys = new PtrList<char>();
        return;
    }
    m_quoted = first == '"';
    if (text != nullptr)
        m_text = copyText (text, length);
}

JsonValue::~JsonValue()
{
    if (m_items != nullptr)
    {
        // Deleting a child runs this destructor again, one call level per nesting level.
        for (JsonValue* child : *m_items)
            delete child;
        delete m_items;
    }
    if (m_keys != nullptr)
    {
        for (char* key : *m_keys)
            delete[] key;
        delete m_keys;
    }
    delete[] m_text;
}

JsonValue* JsonValue::get (const char* key) const
{
    if (m_keys == nullptr || key == nullptr)
        return nullptr;
    const int n = m_keys->size();
    for (int i = 0; i < n; ++i)
    {
        const char* k = m_keys->get (i);
        // With duplicate keys the first wins: in {"a":1,"a":2} this finds 1, and the second is
        // reachable only by index.
        if (k != nullptr && std::strcmp (k, key) == 0)
            return m_items->get (i);
    }
    return nullptr;
}

bool JsonValue::addItem (JsonValue* value)
{
    if (m_items == nullptr || m_keys != nullptr)
    {
        delete value;
        return false;
    }
    const int n = m_items->size();
    m_items->add (value);
    // PtrList::add() returns the pointer even on failure, so only the count shows whether it was
    // stored.
    if (m_items->size() == n + 1)
        return true;
    delete value;
    return false;
}

bool JsonValue::addMember (const char* key, JsonValue* value)
{
    if (m_keys == nullptr)
    {
        delete value;
        return false;
    }
    char* keyCopy = copyText (key, key != nullptr ? (int) std::strlen (key) : 0);
    const int n = m_items->size();
    if (keyCopy != nullptr)
    {
        m_keys->add (keyCopy);
        if (m_keys->size() == n + 1)
        {
            m_items->add (value);
            if (m_items->size() == n + 1)
                return true;
            // The key went in without its value; taking it out again keeps the two lists in step.
            m_keys->removeAt (n);
        }
    }
    delete[] keyCopy;
    delete value;
    return false;
}
