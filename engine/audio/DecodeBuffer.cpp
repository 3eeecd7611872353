/*
 * Carries bytes from one producer thread to one consumer thread through a linked chain of chunks,
 * and recycles whole buffers through a mutex-guarded pool. write() copies into the tail chunk and
 * then publishes its new fill; read() follows from its own position and counts the chunks it
 * leaves, which the next write() turns into spares. The last release() pools the buffer with its
 * old contents, so obtain() has to reset it before handing it out.
 */
#include "DecodeBuffer.h"

#include "ProfilingAccumulator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
std::atomic<uint64_t> g_decodeBufferDrops { 0 };
} // namespace

uint64_t decodeBufferDropCount()
{
    return g_decodeBufferDrops.load (std::memory_order_relaxed);
}

// The process-wide pool of free buffers (a buffer with its chunks is expensive to build).
class DecodeBufferPool
{
public:
    static DecodeBufferPool& instance()
    {
        static DecodeBufferPool pool;
        return pool;
    }

    ~DecodeBufferPool() { drain(); }

    DecodeBuffer* take()
    {
        std::lock_guard<std::mutex> lock (m_lock);
        if (m_free.empty())
            return nullptr;
        DecodeBuffer* buffer = m_free.back();
        m_free.pop_back();
        return buffer;
    }

    // False when the pool is full (the caller frees the buffer).
    bool give (DecodeBuffer* buffer)
    {
        std::lock_guard<std::mutex> lock (m_lock);
        if ((int) m_free.size() >= DecodeBuffer::kPoolCapacity)
            return false;
        m_free.push_back (buffer);
        return true;
    }

    int count()
    {
        std::lock_guard<std::mutex> lock (m_lock);
        return (int) m_free.size();
    }

    void drain()
    {
        // Taken out under the lock and deleted after it, so other threads wait for a swap and not
        // for up to 64 buffers being freed.
        std::vector<DecodeBuffer*> all;
        {
            std::lock_guard<std::mutex> lock (m_lock);
            all.swap (m_free);
        }
        for (DecodeBuffer* buffer : all)
            delete buffer;
    }

private:
    DecodeBufferPool() { m_free.reserve (DecodeBuffer::kPoolCapacity); }

    std::mutex m_lock;
    std::vector<DecodeBuffer*> m_free;
};

DecodeBuffer::DecodeBuffer() = default;

// A chunk hangs on exactly one of the two chains, so walking both frees each once; after a failed
// init() both are empty.
DecodeBuffer::~DecodeBuffer()
{
    Chunk* chunk = m_head;
    while (chunk != nullptr)
    {
        Chunk* next = chunk->next.load (std::memory_order_relaxed);
        delete chunk;
        chunk = next;
    }
    chunk = m_spare;
    while (chunk != nullptr)
    {
        Chunk* next = chunk->next.load (std::memory_order_relaxed);
        delete chunk;
        chunk = next;
    }
}

bool DecodeBuffer::init()
{
    m_head = newChunk();
    m_tail = m_head;
    m_readChunk = m_head;
    return m_head != nullptr;
}

DecodeBuffer* DecodeBuffer::create()
{
    DecodeBuffer* buffer = new (std::nothrow) DecodeBuffer;
    if (buffer == nullptr)
        return nullptr;
    if (! buffer->init())
    {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

DecodeBuffer* DecodeBuffer::obtain()
{
    const auto start = std::chrono::steady_clock::now();
    DecodeBuffer* buffer = DecodeBufferPool::instance().take();
    if (buffer != nullptr)
        buffer->reset();
    else
        buffer = create();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    recordDecodeBufferAllocTiming ((uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count());
    return buffer;
}

int DecodeBuffer::pooledCount()
{
    return DecodeBufferPool::instance().count();
}

void DecodeBuffer::drainPool()
{
    DecodeBufferPool::instance().drain();
}

// Moves the charge for chunks already held from the old account to the new one; newChunk() adds
// later ones as they are allocated. With 3 chunks held, 12288 bytes are moved.
void DecodeBuffer::setMemoryAccount (std::atomic<int64_t>* account)
{
    if (m_account != nullptr)
        m_account->fetch_sub (memoryBytes(), std::memory_order_relaxed);
    m_account = account;
    if (m_account != nullptr)
        m_account->fetch_add (memoryBytes(), std::memory_order_relaxed);
}

void DecodeBuffer::release()
{
    if (m_refs.fetch_sub (1, std::memory_order_acq_rel) != 1)
        return;
    // Must come before give(): once pooled, the buffer can be taken by another thread at once, and
    // reset() deletes chunks without adjusting an account.
    setMemoryAccount (nullptr);
    if (! DecodeBufferPool::instance().give (this))
        delete this;
}

// Reuses a spare before allocating. Only a real allocation raises m_chunkCount and the account,
// because spares are already counted in both.
DecodeBuffer::Chunk* DecodeBuffer::newChunk()
{
    Chunk* chunk = m_spare;
    if (chunk != nullptr)
    {
        m_spare = chunk->next.load (std::memory_order_relaxed);
        --m_spareCount;
    }
    else
    {
        chunk = new (std::nothrow) Chunk;
        if (chunk == nullptr)
            return nullptr;
        ++m_chunkCount;
        if (m_account != nullptr)
            m_account->fetch_add (kChunkBytes, std::memory_order_relaxed);
    }
    chunk->fill.store (0, std::memory_order_relaxed);
    chunk->next.store (nullptr, std::memory_order_relaxed);
    return chunk;
}

void DecodeBuffer::reset()
{
    // Only with no reference left: nobody reads or writes meanwhile. Everything but the first
    // chunk goes to the spare chain, of which a bounded number is kept.
    Chunk* chunk = m_head->next.load (std::memory_order_relaxed);
    while (chunk != nullptr)
    {
        Chunk* next = chunk->next.load (std::memory_order_relaxed);
        if (m_spareCount < kPooledSpareChunks)
        {
            chunk->next.store (m_spare, std::memory_order_relaxed);
            m_spare = chunk;
            ++m_spareCount;
        }
        else
        {
            delete chunk;
            --m_chunkCount;
        }
        chunk = next;
    }
    m_head->fill.store (0, std::memory_order_relaxed);
    m_head->next.store (nullptr, std::memory_order_relaxed);
    // Must return to 0 together with m_chunksConsumed, since reclaimConsumed() compares the two: a
    // serial left at 5 would hold back all reclaiming until a sixth chunk was consumed.
    m_headSerial = 0;
    m_tail = m_head;
    m_readChunk = m_head;
    m_readPos = 0;
    m_chunksConsumed.store (0, std::memory_order_relaxed);
    m_total.store (0, std::memory_order_relaxed);
    m_drops.store (0, std::memory_order_relaxed);
    m_refs.store (1, std::memory_order_release);
}

void DecodeBuffer::reclaimConsumed()
{
    // Chunks the consumer has moved past are never looked at again.
    const uint64_t consumed = m_chunksConsumed.load (std::memory_order_acquire);
    // The acquire load pairs with the release increment in read(), so the consumer is done with a
    // chunk before it is reused here. With m_headSerial 1 and 3 consumed, two chunks move to the
    // spares; the tail stays linked.
    while (m_headSerial < consumed && m_head != m_tail)
    {
        Chunk* old = m_head;
        m_head = old->next.load (std::memory_order_relaxed);
        ++m_headSerial;
        old->next.store (m_spare, std::memory_order_relaxed);
        m_spare = old;
        ++m_spareCount;
    }
}

int DecodeBuffer::write (const void* bytes, int count)
{
    if (bytes == nullptr || count <= 0)
        return 0;
    reclaimConsumed();
    const unsigned char* source = static_cast<const unsigned char*> (bytes);
    int stored = 0;
    while (stored < count)
    {
        Chunk* tail = m_tail;
        const int fill = tail->fill.load (std::memory_order_relaxed);
        // A 200-byte write with 4000 bytes in the tail stores 96, links a fresh chunk and stores
        // the other 104 there.
        if (fill == kChunkBytes)
        {
            Chunk* fresh = newChunk();
            if (fresh == nullptr)
            {
                m_drops.fetch_add (1, std::memory_order_relaxed);
                g_decodeBufferDrops.fetch_add (1, std::memory_order_relaxed);
                break;
            }
            // Release makes the cleared fill and next visible before the link itself; a reused
            // spare could otherwise still show its old fill to the consumer.
            tail->next.store (fresh, std::memory_order_release);
            m_tail = fresh;
            continue;
        }
        const int n = std::min (count - stored, kChunkBytes - fill);
        std::memcpy (tail->data + fill, source + stored, (size_t) n);
        // Stored after the copy, with release: a consumer that sees the new fill also sees the
        // bytes below it.
        tail->fill.store (fill + n, std::memory_order_release);
        stored += n;
    }
    m_total.fetch_add (stored, std::memory_order_relaxed);
    return stored;
}

int DecodeBuffer::read (void* destination, int count)
{
    if (destination == nullptr || count <= 0)
        return 0;
    unsigned char* out = static_cast<unsigned char*> (destination);
    int copied = 0;
    while (copied < count)
    {
        Chunk* chunk = m_readChunk;
        const int fill = chunk->fill.load (std::memory_order_acquire);
        if (m_readPos < fill)
        {
            const int n = std::min (count - copied, fill - m_readPos);
            std::memcpy (out + copied, chunk->data + m_readPos, (size_t) n);
            m_readPos += n;
            copied += n;
            continue;
        }
        if (fill < kChunkBytes)
            break; // the producer has not written more yet
        // The link can be missing even after a full chunk, because write() adds it only when more
        // bytes come; the position stays at 4096 and a later call tries again.
        Chunk* next = chunk->next.load (std::memory_order_acquire);
        if (next == nullptr)
            break;
        m_readChunk = next;
        m_readPos = 0;
        // Last step of leaving a chunk: from here the producer may reuse it, so m_readChunk must
        // already point past it.
        m_chunksConsumed.fetch_add (1, std::memory_order_release);
    }
    return copied;
}
