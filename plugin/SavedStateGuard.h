#pragma once

#include <cstddef>

// A saved state comes from a project or preset file that anybody may have made. The
// framework's XML reader recurses once per nesting level and expands entities, so a crafted
// block could take the host down before any of our checks runs. This looks at the block
// first: it accepts only what the processor's own states look like (the framework's binary
// wrapper, at most kMaxBlockBytes, valid UTF-8, plain elements and quoted attributes, the
// standard entities, no DOCTYPE or CDATA) nested at most kMaxDepth deep. Everything the
// framework's reader could nest deeper than that is refused.
class SavedStateGuard
{
public:
    // The processor's own state is a few kilobytes, three levels deep.
    static constexpr int kMaxBlockBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 32;

    static bool accepts (const void* data, int sizeInBytes);

    // The XML text alone (for the block's text once unwrapped).
    static bool acceptsXml (const char* text, size_t length);
};
