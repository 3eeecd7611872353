#pragma once

// Raw bytes with a growth granularity. Single-threaded; the owner serialises access.
// Allocation failure never throws: the length stays as it was, so callers compare the
// length they asked for with getSize().
class GrowBuffer
{
public:
    explicit GrowBuffer (int granularity = 4096);
    ~GrowBuffer();

    GrowBuffer (const GrowBuffer&) = delete;
    GrowBuffer& operator= (const GrowBuffer&) = delete;
    GrowBuffer (GrowBuffer&& other) noexcept;
    GrowBuffer& operator= (GrowBuffer&& other) noexcept;

    // Sets the length (negative counts as 0). Returns the data, or nullptr when the new
    // length is 0. On exhaustion the old data pointer (nullptr if the old length was 0).
    void* resize (int newLength, bool allowShrink = true);

    void* get() const { return m_length > 0 ? m_data : nullptr; }
    unsigned char* bytes() const { return m_data; }
    int getSize() const { return m_length; }
    int getCapacity() const { return m_capacity; }
    int getGranularity() const { return m_granularity; }
    void setGranularity (int granularity) { m_granularity = granularity > 0 ? granularity : 1; }

    // Appends count bytes (a null source appends uninitialised room); returns the start of
    // the new bytes or nullptr when memory ran out.
    void* add (const void* source, int count);

    // Length 0; with freeMemory the allocation goes too.
    void clear (bool freeMemory = false);

private:
    int newCapacityFor (int n) const;

    unsigned char* m_data = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    int m_granularity = 4096;
};
