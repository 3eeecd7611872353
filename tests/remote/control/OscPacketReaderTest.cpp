// The datagram reader and the bundle writer, without JUCE (also built under the sanitizers).
#include <gtest/gtest.h>

#include "OscBundleWriter.h"
#include "OscPacketReader.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes floatMessage (const char* address, float value)
{
    lo_message m = lo_message_new();
    lo_message_add_float (m, value);
    size_t size = lo_message_length (m, address);
    Bytes out (size);
    lo_message_serialise (m, address, out.data(), &size);
    lo_message_free (m);
    return out;
}

Bytes bundleOf (const std::vector<Bytes>& elements)
{
    Bytes out = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    for (const auto& e : elements)
    {
        const auto n = (uint32_t) e.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((uint8_t) (n >> shift));
        out.insert (out.end(), e.begin(), e.end());
    }
    return out;
}

struct Seen
{
    std::string address;
    std::string types;
    float f = 0;
};

std::vector<Seen> readAll (const Bytes& d)
{
    std::vector<Seen> seen;
    OscPacketReader::read (d.data(), d.size(), [&] (const char* address, lo_message m) {
        Seen s { address, lo_message_get_types (m) };
        if (! s.types.empty() && s.types[0] == 'f')
            s.f = lo_message_get_argv (m)[0]->f;
        seen.push_back (s);
    });
    return seen;
}
} // namespace

TEST (OscPacketReader, MessagesAndNestedBundlesInOrder)
{
    const auto a = floatMessage ("/a", 1.0f), b = floatMessage ("/b", 2.0f), c = floatMessage ("/c", 3.0f);
    auto seen = readAll (a);
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].address, "/a");
    EXPECT_EQ (seen[0].f, 1.0f);

    seen = readAll (bundleOf ({ a, bundleOf ({ b, bundleOf ({}) }), c }));
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].address + seen[1].address + seen[2].address, "/a/b/c");

    // Deep nests cost no stack.
    Bytes nest = b;
    for (int depth = 0; depth < 3000; ++depth)
        nest = bundleOf ({ nest });
    EXPECT_LE (nest.size(), 65507u);
    seen = readAll (nest);
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].f, 2.0f);
}

TEST (OscPacketReader, DamagedDatagramsGiveNothing)
{
    const auto a = floatMessage ("/a", 1.0f);
    const auto whole = bundleOf ({ a, a });
    // Cut anywhere inside: the framing breaks, or the last message is short; only a cut
    // right after the first element leaves a whole (shorter) bundle.
    for (size_t n = 0; n < whole.size(); ++n)
    {
        const Bytes cut (whole.begin(), whole.begin() + (long) n);
        EXPECT_EQ (readAll (cut).size(), n == 16 + 4 + a.size() ? 1u : 0u) << n;
    }
    for (size_t n = 0; n < a.size(); ++n)
        EXPECT_TRUE (readAll (Bytes (a.begin(), a.begin() + (long) n)).empty()) << n;

    // Sizes that lie, a header that is short, an inner bundle too small to be one.
    auto lying = whole;
    lying[19] = 0xfc;
    EXPECT_TRUE (readAll (lying).empty());
    lying = whole;
    lying[16] = 0x80;
    EXPECT_TRUE (readAll (lying).empty());
    EXPECT_TRUE (readAll (Bytes { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0 }).empty());
    EXPECT_TRUE (readAll (bundleOf ({ Bytes { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 } })).empty());
    // A nest whose innermost size lies spoils the whole datagram.
    Bytes nest = bundleOf ({ a });
    nest[19] = (uint8_t) (nest[19] + 4);
    for (int depth = 0; depth < 100; ++depth)
        nest = bundleOf ({ nest });
    EXPECT_TRUE (readAll (nest).empty());

    // Garbage: nothing, and no reads outside the bytes (the sanitizer builds check).
    EXPECT_TRUE (readAll (Bytes (65507, 0)).empty());
    EXPECT_TRUE (readAll (Bytes (65507, 0xff)).empty());
    EXPECT_TRUE (readAll (Bytes { '/', 'a' }).empty());
    EXPECT_TRUE (readAll (Bytes { '/', 'a', 0, 0, ',', 'f', 0, 0, 1, 2 }).empty());
    EXPECT_TRUE (readAll (Bytes { '/', 'a', 0, 0, ',', 's', 0, 0, 'x', 'y', 'z', 'w' }).empty());
    EXPECT_TRUE (readAll (Bytes {}).empty());
    EXPECT_EQ (OscPacketReader::read (nullptr, 0, [] (const char*, lo_message) { ADD_FAILURE(); }), 0);

    // A message liblo cannot decode is skipped; the others of its bundle are read.
    Bytes unknownType = { '/', 'u', 0, 0, ',', 'Q', 0, 0 };
    const auto seen = readAll (bundleOf ({ unknownType, a }));
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].address, "/a");
}

TEST (OscBundleWriter, OneBundleWhenItFitsSplitWhenNot)
{
    OscBundleWriter writer;
    writer.addFloat ("/f", 0.5f);
    writer.addInt ("/i", -3);
    writer.addString ("/s", "text");
    std::vector<Bytes> datagrams;
    auto collect = [&] (const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*> (data);
        datagrams.emplace_back (p, p + size);
    };
    writer.writeDatagrams (collect);
    EXPECT_TRUE (writer.isEmpty());
    ASSERT_EQ (datagrams.size(), 1u);
    auto seen = readAll (datagrams[0]);
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].types, "f");
    EXPECT_EQ (seen[1].types, "i");
    EXPECT_EQ (seen[2].types, "s");

    // About 120 KB of messages: bundles that each fit, everything in order.
    datagrams.clear();
    const std::string longText (200, 'n');
    constexpr int count = 500;
    for (int k = 0; k < count; ++k)
    {
        const std::string address = "/m/" + std::to_string (k);
        writer.addString (address.c_str(), longText.c_str());
    }
    EXPECT_EQ (writer.numMessages(), count);
    writer.writeDatagrams (collect);
    ASSERT_GE (datagrams.size(), 2u);
    int next = 0;
    for (const auto& d : datagrams)
    {
        EXPECT_LE (d.size(), OscBundleWriter::maxDatagramBytes);
        EXPECT_EQ (std::memcmp (d.data(), "#bundle", 8), 0);
        for (const auto& s : readAll (d))
            EXPECT_EQ (s.address, "/m/" + std::to_string (next++));
    }
    EXPECT_EQ (next, count);
    // The split leaves no room wasted beyond one message per bundle.
    EXPECT_GT (datagrams[0].size(), OscBundleWriter::maxDatagramBytes - 300);

    // Nothing added, nothing written.
    datagrams.clear();
    writer.writeDatagrams (collect);
    EXPECT_TRUE (datagrams.empty());
}
