#pragma once

#include <atomic>
#include <cstdint>

// Encoded bytes of one interval on their way from the run thread (download writes or the
// file pump) to the decoder on the audio thread. Single producer, single consumer, lock-free,
// reference counted, pooled process-wide.
//
// The bytes live in a chain of 4096-byte chunks that the producer fills completely and links
// in as data arrives, so a whole interval fits whatever its size; the consumer only follows
// the chain and never allocates or frees. Chunks the consumer has left behind are taken back
// by the producer on its next write and reused.
class DecodeBuffer
{
public:
    static constexpr int kChunkBytes = 4096;
    // A buffer returned to the pool keeps at most this many spare chunks.
    static constexpr int kPooledSpareChunks = 64;
    static constexpr int kPoolCapacity = 64;

    // A buffer from the pool (or a new one), empty, with one reference. The time it takes is
    // recorded in the "decbuf_alloc" profiling accumulator. Nullptr when memory ran out.
    static DecodeBuffer* obtain();
    // A new buffer with one reference, not taken from the pool (it still goes back to it).
    static DecodeBuffer* create();

    // Producer: stores count bytes; returns the bytes stored, fewer only when memory ran out
    // (then one drop is counted here and in the process-wide counter).
    int write (const void* bytes, int count);

    // Consumer: copies up to count available bytes; returns how many (0 when none).
    int read (void* destination, int count);

    void addRef() { m_refs.fetch_add (1, std::memory_order_relaxed); }
    // Drops one reference; the last one returns the buffer to the pool (or frees it when the
    // pool is full).
    void release();
    int refCount() const { return m_refs.load (std::memory_order_acquire); }

    int64_t totalWritten() const { return m_total.load (std::memory_order_relaxed); }

    // Producer, before the first write: every chunk this buffer holds from now on (spares
    // included) is added to account, and taken off again when the last reference goes.
    // Lets an owner bound the memory of all its buffers together.
    void setMemoryAccount (std::atomic<int64_t>* account);
    // Bytes of chunks held (linked and spare).
    int64_t memoryBytes() const { return (int64_t) m_chunkCount * kChunkBytes; }
    uint64_t dropCount() const { return m_drops.load (std::memory_order_relaxed); }

    // Free buffers in the pool (diagnostics and tests).
    static int pooledCount();
    // Frees every pooled buffer (tests; the pool also empties itself at process exit).
    static void drainPool();

    DecodeBuffer (const DecodeBuffer&) = delete;
    DecodeBuffer& operator= (const DecodeBuffer&) = delete;

private:
    struct Chunk
    {
        std::atomic<int> fill { 0 };
        std::atomic<Chunk*> next { nullptr };
        unsigned char data[kChunkBytes];
    };

    friend class DecodeBufferPool;

    DecodeBuffer();
    ~DecodeBuffer();

    bool init();
    void reset();
    Chunk* newChunk();
    void reclaimConsumed();

    // Producer side.
    Chunk* m_head = nullptr;  // oldest chunk still linked
    uint64_t m_headSerial = 0; // chunks unlinked from the head so far
    Chunk* m_tail = nullptr;
    Chunk* m_spare = nullptr; // chain of free chunks (through next)
    int m_spareCount = 0;
    int m_chunkCount = 0;     // linked and spare
    std::atomic<int64_t>* m_account = nullptr;

    // Consumer side.
    alignas (64) Chunk* m_readChunk = nullptr;
    int m_readPos = 0;
    std::atomic<uint64_t> m_chunksConsumed { 0 };

    alignas (64) std::atomic<int> m_refs { 1 };
    std::atomic<int64_t> m_total { 0 };
    std::atomic<uint64_t> m_drops { 0 };
};

// Process-wide count of chunks lost because a DecodeBuffer could not take them ("decbuf_drops").
uint64_t decodeBufferDropCount();
