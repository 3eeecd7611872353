/*
 * Checks the growable storage types and the bounded formatting calls at their edges: how a
 * requested size becomes a capacity, what happens when the source lies inside the storage being
 * grown, and how bad indexes or counts are absorbed. The tests build their own objects and share
 * no state, so they can run in any order. Exact capacities are expected, so a change to the
 * rounding shows up here even when the contents stay right.
 */
#include <gtest/gtest.h>

#include "GrowBuffer.h"
#include "GrowString.h"
#include "PtrList.h"
#include "FormatString.h"

#include <climits>
#include <cstring>

TEST (GrowBuffer, CapacityRules)
{
    // A from of 0 means a fresh buffer; otherwise the buffer is first brought to that size. At
    // granularity 4096 a nonzero capacity falls 96 short of a multiple: 5000 gives 2 * 4096 - 96 =
    // 8096.
    struct Case { int granularity; int from; int to; bool shrink; int capacity; };
    const Case cases[] = {
        { 4096, 0, 1, true, 4000 },
        { 4096, 0, 5000, true, 8096 },
        { 4096, 4000, 10, true, 4000 },  // shrink limit is 1: allocation kept
        { 4096, 4000, 0, true, 0 },      // freed
        { 4096, 4000, 0, false, 4000 },  // kept without allow-shrink
        { 128, 0, 1, true, 129 },
    };
    for (const auto& c : cases)
    {
        GrowBuffer b (c.granularity);
        if (c.from > 0)
        {
            b.resize (1);      // capacity 4000 at granularity 4096
            b.resize (c.from); // grows within it
        }
        b.resize (c.to, c.shrink);
        EXPECT_EQ (b.getSize(), c.to) << c.from << "->" << c.to;
        EXPECT_EQ (b.getCapacity(), c.capacity) << c.from << "->" << c.to;
    }
}

TEST (GrowBuffer, GrowingWithinCapacityKeepsData)
{
    GrowBuffer b;
    auto* p = b.resize (10);
    std::memset (p, 7, 10);
    EXPECT_EQ (b.resize (3000), p);
    EXPECT_EQ (static_cast<unsigned char*> (p)[9], 7);
    EXPECT_EQ (b.resize (-5), nullptr);
    EXPECT_EQ (b.getSize(), 0);
}

TEST (GrowBuffer, LargeGrowthStepIsCapped)
{
    GrowBuffer b;
    b.resize (64 * 1024 * 1024);
    // step = min(n/2, 4 MiB) = 4 MiB; capacity stays 96 bytes short of a page multiple.
    EXPECT_EQ (b.getCapacity(), 64 * 1024 * 1024 + 4194304 - 96 + 0);
    EXPECT_EQ ((b.getCapacity() + 96) % 4096, 0);
}

TEST (GrowBuffer, AddFromItselfSurvivesReallocation)
{
    GrowBuffer b (16);
    b.add ("0123456789", 10);
    // The pointer passed in dates from before the growth, so add has to find the bytes again once
    // they have moved. Six doublings take 10 to 640.
    for (int i = 0; i < 6; ++i)
        b.add (b.get(), b.getSize()); // doubles each time, moving the data
    ASSERT_EQ (b.getSize(), 640);
    EXPECT_EQ (std::memcmp (b.bytes() + 630, "0123456789", 10), 0);
}

TEST (GrowString, SetAtAndInsertAt)
{
    GrowString s ("abcdef");
    // setAt ends the text after what it writes, so "cdef" is gone. insertAt below keeps it,
    // because its last argument is the number of tail characters to move along.
    s.setAt (2, "xy", 2);
    EXPECT_STREQ (s.get(), "abxy");

    GrowString t ("abcdef");
    t.insertAt (2, "xy", 2, 4);
    EXPECT_STREQ (t.get(), "abxycdef");

    GrowString u;
    EXPECT_TRUE (u.isUnset());
    EXPECT_STREQ (u.get(), "");
    u.setAt (0, "", 0);
    EXPECT_FALSE (u.isUnset());
    EXPECT_EQ (u.length(), 0);

    GrowString v ("abc");
    v.setAt (1, "zz", -1); // negative count does nothing
    v.setAt (-1, "zz", 2);
    v.setAt (2, "zz", 0); // zero count away from 0 does nothing
    EXPECT_STREQ (v.get(), "abc");

    GrowString w ("hello world", 5);
    EXPECT_STREQ (w.get(), "hello");
}

TEST (GrowString, SourceAliasingTheStringWhileItReallocates)
{
    GrowString s ("0123456789");
    for (int i = 0; i < 8; ++i)
        s.insertAt (s.length(), s.get(), s.length(), 0); // append itself: realloc moves the source
    EXPECT_EQ (s.length(), 10 << 8);
    EXPECT_EQ (std::memcmp (s.get() + s.length() - 10, "0123456789", 10), 0);

    GrowString t ("abcdef");
    t.insertAt (0, t.get() + 2, 3, 6); // insert "cde" in front of the whole text
    EXPECT_STREQ (t.get(), "cdeabcdef");

    GrowString u ("abcdef");
    u.setAt (1, u.get() + 3, 3);
    EXPECT_STREQ (u.get(), "adef");

    // The tail moves over the source: the inserted bytes must be the ones from before the move.
    GrowString v ("abcdef");
    // The tail "bcdef" goes to index 5 and overwrites the 'f' that the source still needs, so a
    // plain copy after the move would insert "cdeb".
    v.insertAt (1, v.get() + 2, 4, 5);
    EXPECT_STREQ (v.get(), "acdefbcdef");
}

TEST (GrowString, SizesThatOverflowLeaveTheString)
{
    GrowString s ("abc");
    // 3 + (INT_MAX - 2) does not fit an int, nor does 2 + INT_MAX below; both calls must give up
    // before reading past the one-character source.
    s.insertAt (3, "x", INT_MAX - 2, 0);
    s.setAt (2, "x", INT_MAX);
    EXPECT_STREQ (s.get(), "abc");
}

TEST (PtrList, InsertRemoveAndBounds)
{
    int a = 1, b = 2, c = 3, d = 4, e = 5;
    PtrList<int> l;
    l.add (&a);
    l.add (&b);
    l.add (&c);
    // An index below 0 inserts at the front and one past the end appends, giving d a b c e.
    // removeAt does not clamp: index 7 changes nothing.
    l.insertAt (-5, &d);
    EXPECT_EQ (l.get (0), &d);
    l.insertAt (99, &e);
    EXPECT_EQ (l.get (4), &e);
    EXPECT_EQ (l.size(), 5);
    l.removeAt (0);
    l.removeAt (7);
    EXPECT_EQ (l.get (0), &a);
    EXPECT_EQ (l.get (-1), nullptr);
    EXPECT_EQ (l.get (4), nullptr);
    EXPECT_EQ (l.find (&c), 2);
}

TEST (FormatString, CutsAndTerminates)
{
    char buf[4] = { 'x', 'x', 'x', 'x' };
    formatString (buf, sizeof (buf), "%s", "0123456789");
    EXPECT_STREQ (buf, "012");

    char app[8] = "ab";
    // Two characters are already there, so five digits and the NUL fill the 8 bytes.
    appendFormatString (app, sizeof (app), "%d", 123456789);
    EXPECT_STREQ (app, "ab12345");

    char full[3] = { 'a', 'b', 'c' }; // no NUL within size-1: untouched
    appendFormatString (full, sizeof (full), "z");
    EXPECT_EQ (full[2], 'c');
}
