/*
 * Feeds short texts to the parser and checks the tree it builds, the position where it stops and
 * the error it reports. The parser tests go through parse, which runs a new parser per text and
 * gathers the outcome in a Parsed; the escape cases add decoded on top. The accepted grammar is
 * looser than JSON: comments, trailing commas, single quotes and bare words pass. A failed parse
 * can still hand back a partly filled container, so value and error are checked separately.
 */
#include <gtest/gtest.h>

#include "JsonParser.h"
#include "JsonValue.h"

#include <memory>
#include <string>

namespace
{
// value and error do not exclude each other: a container that fails midway leaves both set.
struct Parsed
{
    std::unique_ptr<JsonValue> value;
    const char* end = nullptr;  // parseValue's result
    std::string error;          // empty on success
    // Byte index into the text; stays -1 when parsing succeeds.
    long errorOffset = -1;
};

// The parser is destroyed on return, so its message is copied into error. end still points into
// the caller's string and means something only while that string lives. The tree must own its
// text, because some tests read it after a temporary input is gone.
Parsed parse (const std::string& text)
{
    JsonParser parser;
    JsonValue* out = nullptr;
    Parsed r;
    r.end = parser.parseValue (text.data(), text.data() + text.size(), out);
    // Takes ownership before the failure check, since out may be set even when end is null.
    r.value.reset (out);
    if (r.end == nullptr)
    {
        r.error = parser.getError() != nullptr ? parser.getError() : "(none)";
        r.errorOffset = parser.getErrorPosition() - text.data();
    }
    return r;
}

// The decoded text of a one-string document.
std::string decoded (const std::string& text)
{
    // gtest's ASSERT macros need a void function, so a failed parse is recorded with EXPECT and
    // the null check below returns a marker text instead.
    Parsed r = parse (text);
    EXPECT_EQ (r.error, "") << text;
    if (r.value == nullptr || r.value->getText() == nullptr)
        return "(no value)";
    return r.value->getText();
}
} // namespace

TEST (JsonParser, LenientDocument)
{
    const std::string text = "// server list\n{ \"a\": 1, /* block */ \"b\": [true, null,], 'c' : 'x y',"
                             " d: -1.5e3, \"a\": 2, }";
    Parsed r = parse (text);
    ASSERT_EQ (r.error, "");
    ASSERT_NE (r.value, nullptr);
    EXPECT_EQ (r.end, text.data() + text.size());
    EXPECT_TRUE (r.value->isObject());
    // Equal keys are not merged: the members are a, b, c, d and a again, and get returns the first
    // match.
    EXPECT_EQ (r.value->size(), 5);

    const JsonValue* a = r.value->get ("a");
    ASSERT_NE (a, nullptr);
    EXPECT_STREQ (a->getText(), "1"); // the first of two equal keys
    EXPECT_FALSE (a->isQuoted());

    const JsonValue* b = r.value->get ("b");
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (b->isArray());
    ASSERT_EQ (b->size(), 2);
    EXPECT_STREQ (b->getItem (0)->getText(), "true");
    EXPECT_STREQ (b->getItem (1)->getText(), "null");
    // The comma after null adds no item, so index 2 is already out of range. Lookups by key on an
    // array give null too.
    EXPECT_EQ (b->getItem (2), nullptr);
    EXPECT_EQ (b->get ("0"), nullptr);
    EXPECT_EQ (b->getKey (0), nullptr);

    const JsonValue* c = r.value->get ("c");
    ASSERT_NE (c, nullptr);
    EXPECT_STREQ (c->getText(), "x y");
    EXPECT_FALSE (c->isQuoted()); // single quotes do not count as quoted
    EXPECT_STREQ (r.value->get ("d")->getText(), "-1.5e3");
    EXPECT_EQ (r.value->get ("A"), nullptr);
    EXPECT_STREQ (r.value->getKey (2), "c");
    EXPECT_TRUE (parse ("\"s\"").value->isQuoted());
}

TEST (JsonParser, ReturnsPositionAfterTheValue)
{
    const std::string text = "  [1] trailing";
    Parsed r = parse (text);
    // Two blanks and the three bytes of [1] make 5, and the text after them is no error. The bare
    // word below stops at its blank without consuming it.
    EXPECT_EQ (r.end, text.data() + 5);
    const std::string word = "abc ";
    EXPECT_EQ (parse (word).end, word.data() + 3);
}

TEST (JsonParser, StringEscapes)
{
    struct Case { const char* what; std::string text; std::string expected; };
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
    // UTF-8. One expected text is split before its "A" because A is a hex digit and would
    // otherwise be read as part of the \xBD escape.
    const Case cases[] = {
        { "basic", R"("\\\"\u00e9\u4E2D")", "\\\"\xC3\xA9\xE4\xB8\xAD" },
        { "controls", R"("\b\f\n\r\t\/\'")", "\b\f\n\r\t/'" },
        { "other quote inside", R"('say "hi"')", "say \"hi\"" },
        { "unknown escape kept", R"("\q\x")", "\\q\\x" },
        { "U+0000 gives nothing", R"("a\u0000b")", "ab" },
        { "line continuations", "\"a\\\nb\\\r\nc\\\rd\"", "abcd" },
        // surrogate pairs become one 4-byte sequence; lone surrogates become U+FFFD
        { "pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80" },
        { "pair, lower case", R"("\ud834\udd1e!")", "\xF0\x9D\x84\x9E!" },
        { "lone high", R"("\uD83Dx")", "\xEF\xBF\xBDx" },
        { "lone high at the end", R"("\uD83D")", "\xEF\xBF\xBD" },
        { "lone low", R"("\uDE00")", "\xEF\xBF\xBD" },
        { "high then non-surrogate", R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A" },
        { "high then a pair", R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
        { "two lows", R"("\uDE00\uDE00")", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "raw UTF-8 passes", "\"\xE4\xB8\xAD\"", "\xE4\xB8\xAD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decoded (c.text), c.expected) << c.what;
}

TEST (JsonParser, Errors)
{
    struct Case { const char* what; std::string text; const char* error; long offset; };
    // A syntax error points at the offending byte: in [1 2] that is the 2 at index 3. Running out
    // of input points at the text length. A colon missing at the end counts as a syntax error even
    // though its offset, 4, is the text length.
    const Case cases[] = {
        { "empty input", "", "Unexpected EOF", 0 },
        { "only comments", " // nothing\n /* x */", "Unexpected EOF", 20 },
        { "unterminated block comment", "/* [1]", "Unexpected EOF", 6 },
        { "raw line break in string", "\"ab\ncd\"", "Syntax error", 3 },
        { "raw CR in string", "'ab\r'", "Syntax error", 3 },
        { "ends inside string", "\"abc", "Unexpected EOF", 4 },
        { "ends after backslash", "\"abc\\", "Unexpected EOF", 5 },
        { "non-hex digit", R"("\u12G4")", "Syntax error", 5 },
        { "ends inside \\u", "\"\\u12", "Unexpected EOF", 5 },
        { "missing separator", "[1 2]", "Syntax error", 3 },
        { "bare word at the end", "true", "Unexpected EOF", 4 },
        { "unknown character", "@", "Syntax error", 0 },
        { "non-ASCII byte is no white space", "\xC3\xA9", "Syntax error", 0 },
        { "lone slash", "/ 1", "Syntax error", 0 },
        { "wrong closing bracket", "[1}", "Syntax error", 2 },
        { "closer with nothing inside", "[}", "Syntax error", 1 },
        { "leading comma", "[,1]", "Syntax error", 1 },
        { "array as key", "{[1]: 2}", "Syntax error", 1 },
        { "object as key", "{ {}: 2}", "Syntax error", 2 },
        { "missing colon", "{\"a\" 1}", "Syntax error", 5 },
        { "missing colon at the end", "{\"a\"", "Syntax error", 4 },
        { "ends after member", "{\"a\":1", "Unexpected EOF", 6 },
        { "ends inside array", "[1, ", "Unexpected EOF", 4 },
        { "error inside member value", "{\"a\": [1 2]}", "Syntax error", 9 },
    };
    for (const auto& c : cases)
    {
        Parsed r = parse (c.text);
        EXPECT_EQ (r.end, nullptr) << c.what;
        EXPECT_EQ (r.error, c.error) << c.what;
        EXPECT_EQ (r.errorOffset, c.offset) << c.what;
    }

    // Comments of both kinds, and "/*/" closing on the opening star, are white space.
    EXPECT_EQ (parse ("/*/[/**/1 // x\n, 2]").value->size(), 2);
    // The blank ends the word; without it the same word is the "bare word at the end" error above.
    EXPECT_EQ (parse ("true ").error, "");
}

TEST (JsonParser, FailedContainerKeepsCompletedMembers)
{
    Parsed r = parse ("[1 2]");
    ASSERT_NE (r.value, nullptr);
    EXPECT_TRUE (r.value->isArray());
    // The 1 was complete before the parser met the 2 where a comma or closing bracket had to be.
    ASSERT_EQ (r.value->size(), 1);
    EXPECT_STREQ (r.value->getItem (0)->getText(), "1");

    // The failing inner container is freed; the outer one keeps what was complete.
    r = parse ("{\"a\": 1, \"b\": [2, 3 4], \"c\": 5}");
    ASSERT_NE (r.value, nullptr);
    // Parsing stops at the 4, so "b" is not added and "c" is not reached.
    EXPECT_EQ (r.value->size(), 1);
    EXPECT_NE (r.value->get ("a"), nullptr);
    EXPECT_EQ (r.value->get ("b"), nullptr);

    // A failed scalar leaves nothing.
    EXPECT_EQ (parse ("\"abc").value, nullptr);
}

TEST (JsonParser, NestingIsCapped)
{
    // Puts depth openers before inner and depth closers after it. Any opener other than '[' writes
    // {"k": which is five characters, so level n, counted from 0, begins at offset 5 * n; the
    // object case below relies on that.
    auto nested = [] (int depth, char open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open == '[' ? "[" : "{\"k\":";
        s += inner;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    };

    EXPECT_EQ (parse (nested (JsonParser::kMaxDepth, '[', "1", "]")).error, "");
    // inner is a container here and counts as a level itself, hence only kMaxDepth - 1 around it.
    EXPECT_EQ (parse (nested (JsonParser::kMaxDepth - 1, '{', "{}", "}")).error, "");

    struct Case { const char* what; std::string text; long offset; };
    // The error sits on the first opener beyond the limit, which for brackets is index kMaxDepth.
    // The 100000 brackets are never closed, so a syntax error there, not an EOF, shows that the
    // parser stopped at the limit instead of descending to the end of the input.
    const Case cases[] = {
        { "one array too deep", nested (JsonParser::kMaxDepth + 1, '[', "1", "]"), JsonParser::kMaxDepth },
        { "one object too deep", nested (JsonParser::kMaxDepth, '{', "{}", "}"), 5L * JsonParser::kMaxDepth },
        { "hostile list of brackets", std::string (100000, '['), JsonParser::kMaxDepth },
    };
    for (const auto& c : cases)
    {
        Parsed r = parse (c.text);
        EXPECT_EQ (r.error, "Syntax error") << c.what;
        EXPECT_EQ (r.errorOffset, c.offset) << c.what;
        EXPECT_NE (r.value, nullptr) << c.what; // the outermost container stays with the caller
    }
}

TEST (JsonValue, Construction)
{
    // The first argument is the character a value starts with and selects its kind: '[' an array,
    // '{' an object, and 't' further down a scalar.
    JsonValue array ('[', nullptr, 0);
    EXPECT_TRUE (array.isArray());
    EXPECT_EQ (array.getText(), nullptr);
    JsonValue object ('{', "ignored", 7);
    EXPECT_TRUE (object.isObject());
    EXPECT_EQ (object.get ("x"), nullptr);
    // The length decides, not the NUL: 4 of the 5 characters are kept.
    JsonValue word ('t', "true!", 4);
    EXPECT_TRUE (word.isScalar());
    EXPECT_STREQ (word.getText(), "true");
    EXPECT_FALSE (word.isQuoted());
    EXPECT_EQ (word.get ("x"), nullptr);
    EXPECT_EQ (word.size(), 0);
}
