#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{
// A small JSON value for the test fixtures' control channels (requests built in C++, replies
// parsed). Test code only: kept apart from the engine's own JSON reader on purpose, so a
// fixture never shares a fault with the code under test.
class TestJson
{
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    TestJson() = default;
    TestJson (std::nullptr_t) {}
    TestJson (bool b) : m_type (Type::Bool), m_bool (b) {}
    TestJson (int n) : m_type (Type::Number), m_number (n) {}
    TestJson (unsigned n) : m_type (Type::Number), m_number (n) {}
    TestJson (int64_t n) : m_type (Type::Number), m_number ((double) n) {}
    TestJson (double n) : m_type (Type::Number), m_number (n) {}
    TestJson (const char* s) : m_type (Type::String), m_string (s) {}
    TestJson (std::string s) : m_type (Type::String), m_string (std::move (s)) {}

    static TestJson array (std::initializer_list<TestJson> items = {});
    static TestJson object (std::initializer_list<std::pair<const char*, TestJson>> members = {});

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isObject() const { return m_type == Type::Object; }
    bool isArray() const { return m_type == Type::Array; }

    // Wrong types read as false, 0 or empty.
    bool asBool() const { return m_type == Type::Bool && m_bool; }
    double asNumber() const { return m_type == Type::Number ? m_number : 0.0; }
    int64_t asInt() const { return (int64_t) asNumber(); }
    const std::string& asString() const;

    // Arrays: element count; objects: member count.
    size_t size() const { return m_type == Type::Object ? m_keys.size() : m_items.size(); }
    // A missing element or member reads as null.
    const TestJson& operator[] (size_t index) const;
    const TestJson& operator[] (int index) const { return index < 0 ? (*this)[(size_t) -1] : (*this)[(size_t) index]; }
    const TestJson& operator[] (const std::string& key) const;
    const TestJson& operator[] (const char* key) const { return (*this)[std::string (key)]; }
    bool has (const std::string& key) const;
    const std::vector<TestJson>& items() const { return m_items; }
    const std::vector<std::string>& keys() const { return m_keys; }

    // Building: turns a null into an array or object as needed.
    TestJson& push (TestJson value);
    TestJson& set (const std::string& key, TestJson value);

    std::string dump() const;
    // Parses one value (surrounding blanks allowed); false with a reason on malformed text.
    static bool parse (const std::string& text, TestJson& out, std::string* error = nullptr);

private:
    void dumpTo (std::string& out) const;

    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0.0;
    std::string m_string;
    std::vector<TestJson> m_items;   // array elements, or object values
    std::vector<std::string> m_keys; // object keys, parallel to m_items
};
} // namespace testsupport
