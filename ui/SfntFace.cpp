/*
 * Cuts one face out of a font file or collection, rebuilds it as a single-face sfnt in memory, and
 * derives its names, metrics and character ranges. load() and fromData() only open a stream;
 * read() then tries the faces in file order until one has the wanted family, copies completely and
 * passes parseTables(). parseTables() reads the rebuilt bytes, not the source, and stores its
 * results in members, so those outlive releaseData(). Numbers in the font are read through Bytes,
 * which gives 0 or an empty view when a read would leave its range.
 */
#include "SfntFace.h"

#include <algorithm>
#include <optional>

namespace
{
// Packs four characters in file order, so the result compares directly with a u32() read: "head"
// becomes 0x68656164. The cast to uint8_t prevents sign extension where char is signed.
constexpr uint32_t tag (const char (&t)[5]) noexcept
{
    return (uint32_t) (uint8_t) t[0] << 24 | (uint32_t) (uint8_t) t[1] << 16
         | (uint32_t) (uint8_t) t[2] << 8 | (uint32_t) (uint8_t) t[3];
}

// Big-endian reads that never step outside the bytes they are given.
struct Bytes
{
    const uint8_t* p = nullptr;
    size_t size = 0;

    // Written as a subtraction so that a huge offset plus n cannot wrap around; testing offset <=
    // size first keeps the subtraction itself from going below zero.
    bool has (size_t offset, size_t n) const noexcept { return offset <= size && n <= size - offset; }
    uint16_t u16 (size_t o) const noexcept { return has (o, 2) ? (uint16_t) (p[o] << 8 | p[o + 1]) : 0; }
    int16_t s16 (size_t o) const noexcept { return (int16_t) u16 (o); }
    uint32_t u32 (size_t o) const noexcept
    {
        return has (o, 4) ? (uint32_t) p[o] << 24 | (uint32_t) p[o + 1] << 16 | (uint32_t) p[o + 2] << 8 | p[o + 3] : 0;
    }
    // All or nothing: a range that runs over the end gives an empty view, not a shortened one.
    Bytes sub (size_t o, size_t n) const noexcept { return has (o, n) ? Bytes { p + o, n } : Bytes {}; }
};

struct TableRecord
{
    uint32_t tag, checksum, offset, length;
};

// Bounds the directory buffer at 512 * 16 = 8192 bytes whatever count the file claims.
constexpr size_t maxTables = 512;

// A short read counts as failure, so callers never work on a partly filled buffer.
bool readExactly (juce::InputStream& in, int64_t position, void* dest, size_t n)
{
    return in.setPosition (position) && (size_t) in.read (dest, (int) n) == n;
}

std::optional<std::vector<TableRecord>> readDirectory (juce::InputStream& in, int64_t offset, uint32_t& sfntVersion)
{
    uint8_t head[12];
    if (! readExactly (in, offset, head, sizeof (head)))
        return std::nullopt;
    const Bytes h { head, sizeof (head) };
    sfntVersion = h.u32 (0);
    // TrueType outlines, CFF outlines and Apple's TrueType tag; any other value rejects the face.
    if (sfntVersion != 0x00010000 && sfntVersion != tag ("OTTO") && sfntVersion != tag ("true"))
        return std::nullopt;
    const size_t numTables = h.u16 (4);
    if (numTables == 0 || numTables > maxTables)
        return std::nullopt;

    std::vector<uint8_t> records (numTables * 16);
    if (! readExactly (in, offset + 12, records.data(), records.size()))
        return std::nullopt;
    const Bytes r { records.data(), records.size() };
    const auto total = (uint64_t) in.getTotalLength();

    std::vector<TableRecord> tables;
    for (size_t i = 0; i < numTables; ++i)
    {
        TableRecord t { r.u32 (i * 16), r.u32 (i * 16 + 4), r.u32 (i * 16 + 8), r.u32 (i * 16 + 12) };
        // Added in 64 bits, since two 32-bit values could wrap and look valid. One record beyond
        // the end rejects the whole face, which also keeps later allocations by table length
        // within the stream's size.
        if ((uint64_t) t.offset + t.length > total)
            return std::nullopt;
        tables.push_back (t);
    }
    return tables;
}

// A missing, empty or unreadable table gives an empty vector alike; the callers' Bytes reads then
// see zeros.
std::vector<uint8_t> readTable (juce::InputStream& in, const std::vector<TableRecord>& tables, uint32_t wanted)
{
    for (auto& t : tables)
        if (t.tag == wanted)
        {
            std::vector<uint8_t> bytes (t.length);
            if (readExactly (in, t.offset, bytes.data(), bytes.size()))
                return bytes;
            return {};
        }
    return {};
}

juce::String decodeName (Bytes s, uint16_t platform)
{
    if (platform == 3 || platform == 0) // UTF-16BE
    {
        juce::String out;
        // An odd last byte is ignored.
        for (size_t i = 0; i + 1 < s.size; i += 2)
        {
            auto unit = (juce::juce_wchar) s.u16 (i);
            if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < s.size)
            {
                auto low = (juce::juce_wchar) s.u16 (i + 2);
                if (low >= 0xdc00 && low < 0xe000)
                {
                    // Joins a surrogate pair: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
                    // 0x1f600. The extra step of 2 below skips the low half.
                    out += juce::String::charToString (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                    i += 2;
                    continue;
                }
            }
            // NULs and unpaired surrogates are dropped; the rest of the name is kept.
            if (unit != 0 && (unit < 0xd800 || unit >= 0xe000))
                out += juce::String::charToString (unit);
        }
        return out;
    }
    juce::String out; // Mac Roman: keep the ASCII part, which is all a family name needs here
    for (size_t i = 0; i < s.size; ++i)
        if (s.p[i] >= 0x20 && s.p[i] < 0x7f)
            out += (char) s.p[i];
    return out;
}

// The English name with this id: Windows platform first, then Unicode, then Macintosh.
juce::String findName (Bytes name, uint16_t nameId)
{
    const size_t count = name.u16 (2);
    const size_t stringsAt = name.u16 (4);
    // Starting at 0 shuts out records that score 0, such as Macintosh names in other languages.
    // Among equal scores the first record with text wins.
    int bestScore = 0;
    juce::String best;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t rec = 6 + i * 12;
        if (! name.has (rec, 12) || name.u16 (rec + 6) != nameId)
            continue;
        const auto platform = name.u16 (rec);
        const auto language = name.u16 (rec + 4);
        int score = 0;
        if (platform == 3)
            score = language == 0x409 ? 4 : 1;
        else if (platform == 0)
            score = 3;
        else if (platform == 1 && language == 0)
            score = 2;
        if (score <= bestScore)
            continue;
        // String offsets count from the table's string storage, not from its start. The score
        // rises only when text came out, so an unreadable string does not block a lower-ranked
        // record further on.
        auto text = decodeName (name.sub (stringsAt + name.u16 (rec + 10), name.u16 (rec + 8)), platform);
        if (text.isNotEmpty())
        {
            bestScore = score;
            best = text;
        }
    }
    return best;
}

// Name id 16 is the typographic family; many fonts carry only id 1, hence the fallback. read()
// compares this result exactly with the wanted family.
juce::String familyOf (Bytes name)
{
    auto typographic = findName (name, 16);
    return typographic.isNotEmpty() ? typographic : findName (name, 1);
}

juce::String styleOf (Bytes name)
{
    auto typographic = findName (name, 17);
    return typographic.isNotEmpty() ? typographic : findName (name, 2);
}

// Pairs of inclusive bounds; a run of single characters grows the last pair.
void addRange (std::vector<uint32_t>& bounds, uint32_t first, uint32_t last)
{
    // Only a range that starts right after the last one is merged: 0x41 followed by 0x42 becomes
    // 0x41..0x42. Overlaps and disorder are left to the sort in parseTables().
    if (! bounds.empty() && bounds.back() + 1 == first)
    {
        bounds.back() = last;
        return;
    }
    bounds.push_back (first);
    bounds.push_back (last);
}

// Format 12: groups of consecutive characters on consecutive glyphs.
void mapFormat12 (Bytes t, std::vector<uint32_t>& bounds)
{
    const uint32_t groups = t.u32 (12);
    // The has() test ends the loop at the end of the table, however large the group count claims
    // to be.
    for (uint32_t i = 0; i < groups && t.has (16 + (size_t) i * 12, 12); ++i)
    {
        const size_t g = 16 + (size_t) i * 12;
        // Only last is clamped; a group that starts above 0x10ffff then has first > last and is
        // skipped.
        uint32_t first = t.u32 (g), last = std::min (t.u32 (g + 4), (uint32_t) 0x10ffff);
        const uint32_t glyph = t.u32 (g + 8);
        if (first > last)
            continue;
        if (glyph == 0) // only the first character of the group lands on .notdef
            ++first;
        // A group of one character on glyph 0 is empty by now, first having passed last.
        if (first <= last)
            addRange (bounds, first, last);
    }
}

// Format 4: segments of the basic plane, glyphs by delta or through the glyph id array.
void mapFormat4 (Bytes t, std::vector<uint32_t>& bounds)
{
    // The field holds twice the segment count.
    const size_t segments = t.u16 (6) / 2;
    // The extra 2 skips the padding word between end and start codes. With two segments the arrays
    // begin at 14, 20, 24 and 28.
    const size_t ends = 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                 rangeOffsets = deltas + segments * 2;
    for (size_t s = 0; s < segments; ++s)
    {
        const uint32_t end = t.u16 (ends + s * 2), start = t.u16 (starts + s * 2);
        const auto delta = t.u16 (deltas + s * 2);
        const size_t rangeOffsetAt = rangeOffsets + s * 2;
        const auto rangeOffset = t.u16 (rangeOffsetAt);
        // A start of 0xffff marks the closing segment, which maps no character.
        if (start > end || start == 0xffff)
            continue;
        // The cap leaves out U+FFFF when a segment runs up to it.
        for (uint32_t c = start; c <= std::min (end, (uint32_t) 0xfffe); ++c)
        {
            uint16_t glyph;
            // Glyph arithmetic is modulo 65536, so a delta can act as a negative number: 0x41 +
            // 0xffc0 = 0x10001, which is glyph 1.
            if (rangeOffset == 0)
                glyph = (uint16_t) (c + delta);
            else
            {
                // The range offset counts from the position of its own entry in the table, not
                // from the start of the glyph array.
                const size_t at = rangeOffsetAt + rangeOffset + (c - start) * 2;
                if (! t.has (at, 2))
                    break;
                glyph = t.u16 (at);
                // A 0 in the array means no glyph and must stay 0; adding the delta would make the
                // character look present.
                if (glyph != 0)
                    glyph = (uint16_t) (glyph + delta);
            }
            if (glyph != 0)
                addRange (bounds, c, c);
        }
    }
}
} // namespace

std::unique_ptr<SfntFace> SfntFace::load (const juce::File& file, const juce::String& family)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return nullptr;
    return read (in, family);
}

std::unique_ptr<SfntFace> SfntFace::fromData (const void* bytes, size_t size, const juce::String& family)
{
    juce::MemoryInputStream in (bytes, size, false);
    return read (in, family);
}

std::unique_ptr<SfntFace> SfntFace::read (juce::InputStream& in, const juce::String& family)
{
    uint8_t head[12];
    if (! readExactly (in, 0, head, sizeof (head)))
        return nullptr;
    const Bytes h { head, sizeof (head) };

    std::vector<int64_t> faceOffsets;
    // A collection lists its face offsets from byte 12 on, counted from the start of the file; a
    // plain font is one face at offset 0. The cap of 256 bounds the buffer.
    if (h.u32 (0) == tag ("ttcf"))
    {
        const uint32_t numFonts = std::min (h.u32 (8), (uint32_t) 256);
        std::vector<uint8_t> offsets (numFonts * 4);
        if (! readExactly (in, 12, offsets.data(), offsets.size()))
            return nullptr;
        for (uint32_t i = 0; i < numFonts; ++i)
            faceOffsets.push_back (Bytes { offsets.data(), offsets.size() }.u32 (i * 4));
    }
    else
    {
        faceOffsets.push_back (0);
    }

    for (auto offset : faceOffsets)
    {
        uint32_t sfntVersion = 0;
        auto tables = readDirectory (in, offset, sfntVersion);
        // A damaged face does not end the search; the next one may still match.
        if (! tables)
            continue;

        // The name is checked before anything is copied, so a face of another family costs only
        // its directory and name table.
        if (family.isNotEmpty())
        {
            auto name = readTable (in, *tables, tag ("name"));
            if (familyOf ({ name.data(), name.size() }) != family)
                continue;
        }

        // The stand-alone face: header, directory, then every table on a 4-byte boundary.
        const size_t n = tables->size();
        size_t size = 12 + n * 16;
        // Rounds up to a multiple of 4: a length of 54 takes 56 bytes. The copy loop below must
        // advance by the same amount, or it would leave the buffer.
        for (auto& t : *tables)
            size += (t.length + 3) & ~(size_t) 3;

        auto face = std::unique_ptr<SfntFace> (new SfntFace());
        // Zero-filled, so the padding between tables is zero.
        face->data.setSize (size, true);
        auto* out = static_cast<uint8_t*> (face->data.getData());
        auto put16 = [out] (size_t o, uint32_t v) { out[o] = (uint8_t) (v >> 8); out[o + 1] = (uint8_t) v; };
        auto put32 = [&put16] (size_t o, uint32_t v) { put16 (o, v >> 16); put16 (o + 2, v & 0xffff); };

        // The header wants binary-search figures made from the largest power of two not above n.
        // For 10 tables power is 8 and log2 is 3, so the fields become 128, 3 and 160 - 128 = 32.
        uint32_t power = 1, log2 = 0;
        while (power * 2 <= n)
        {
            power *= 2;
            ++log2;
        }
        put32 (0, sfntVersion);
        put16 (4, (uint32_t) n);
        put16 (6, power * 16);
        put16 (8, log2);
        put16 (10, (uint32_t) n * 16 - power * 16);

        size_t at = 12 + n * 16;
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i)
        {
            auto& t = (*tables)[i];
            put32 (12 + i * 16, t.tag);
            // The table bytes are copied unchanged, so their checksum is carried over; only the
            // offset is new.
            put32 (12 + i * 16 + 4, t.checksum);
            put32 (12 + i * 16 + 8, (uint32_t) at);
            put32 (12 + i * 16 + 12, t.length);
            ok = t.length == 0 || readExactly (in, t.offset, out + at, t.length);
            at += (t.length + 3) & ~(size_t) 3;
        }

        // If a copy or parse fails, this face is discarded and the loop goes on to the next.
        if (ok && face->parseTables())
            return face;
    }
    return nullptr;
}

// Must run while data is filled. False can leave some members already set, which does no harm
// since read() then drops the face.
bool SfntFace::parseTables()
{
    const Bytes file { static_cast<const uint8_t*> (data.getData()), data.getSize() };
    auto table = [&file] (uint32_t wanted) -> Bytes
    {
        const size_t n = file.u16 (4);
        for (size_t i = 0; i < n; ++i)
            if (file.u32 (12 + i * 16) == wanted)
                return file.sub (file.u32 (12 + i * 16 + 8), file.u32 (12 + i * 16 + 12));
        return {};
    };

    const auto head = table (tag ("head")), hhea = table (tag ("hhea")), cmap = table (tag ("cmap")),
               name = table (tag ("name"));
    // A missing name table is not an error; family and style are then empty.
    if (head.size < 54 || hhea.size < 36 || cmap.size < 4)
        return false;

    unitsPerEm = head.u16 (18);
    // Also keeps the division in getLineHeightInEms() away from zero.
    if (unitsPerEm < 16)
        return false;
    ascender = hhea.s16 (4);
    descender = hhea.s16 (6);
    family = familyOf (name);
    style = styleOf (name);

    // The best Unicode subtable: full repertoire (3,10 / 0,4 / 0,6 format 12) before the basic
    // plane (3,1 / 0,3 format 4).
    Bytes best;
    int bestScore = 0;
    const size_t numSubtables = cmap.u16 (2);
    for (size_t i = 0; i < numSubtables; ++i)
    {
        const auto platform = cmap.u16 (4 + i * 8), encoding = cmap.u16 (6 + i * 8);
        const auto offset = cmap.u32 (8 + i * 8);
        const auto format = cmap.u16 (offset);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        int score = 0;
        if (unicode && format == 12)
            score = 2;
        else if (unicode && format == 4)
            score = 1;
        if (score <= bestScore)
            continue;
        // Only formats 12 and 4 get here, as others score 0. Format 12 has a 32-bit length at byte
        // 4, format 4 a 16-bit one at byte 2.
        const size_t length = format == 12 ? cmap.u32 (offset + 4) : cmap.u16 (offset + 2);
        auto sub = cmap.sub (offset, length);
        if (sub.size == 0 && format == 4) // some fonts give a 16-bit length too short; take the rest
            sub = cmap.sub (offset, cmap.size - std::min ((size_t) offset, cmap.size));
        // An unreadable subtable leaves the best one so far in place.
        if (sub.size > 0)
        {
            best = sub;
            bestScore = score;
        }
    }
    if (bestScore == 0)
        return false;

    std::vector<uint32_t> bounds;
    if (bestScore == 2)
        mapFormat12 (best, bounds);
    else
        mapFormat4 (best, bounds);

    // Groups are not always in order: sort and merge.
    std::vector<Range> found;
    for (size_t i = 0; i + 1 < bounds.size(); i += 2)
        found.push_back ({ bounds[i], bounds[i + 1] });
    std::sort (found.begin(), found.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    ranges.clear();
    for (auto& r : found)
    {
        // Touching ranges merge as well as overlapping ones. The maximum matters when a range lies
        // inside the previous one: 10..50 followed by 20..30 must still end at 50. hasGlyph()
        // relies on the sorted, disjoint result.
        if (! ranges.empty() && r.first <= ranges.back().last + 1)
            ranges.back().last = std::max (ranges.back().last, r.last);
        else
            ranges.push_back (r);
    }
    return ! ranges.empty();
}

juce::Typeface::Ptr SfntFace::createTypeface() const
{
    if (data.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

float SfntFace::getLineHeightInEms() const noexcept
{
    // The descender is normally negative, so subtracting adds it: 900 and -300 at 1000 units per
    // em give 1.2. A height of zero or less falls back to 1.
    const int height = ascender - descender;
    return height > 0 ? (float) height / (float) unitsPerEm : 1.0f;
}

bool SfntFace::hasGlyph (juce::juce_wchar c) const noexcept
{
    const auto cp = (uint32_t) c;
    // Finds the first range that starts after the character; only the one before it can contain
    // it. With 0x20..0x7e and 0x4e00..0x9fff, 0x80 leads back to the first range, which ends too
    // early, so the answer is false.
    auto it = std::upper_bound (ranges.begin(), ranges.end(), cp, [] (uint32_t v, const Range& r) { return v < r.first; });
    return it != ranges.begin() && cp <= std::prev (it)->last;
}
