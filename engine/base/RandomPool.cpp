/*
 * Produces pseudo-random bytes by hashing a process-wide pool with SHA-1 and stepping the pool
 * after each draw. Public methods take the one mutex and then use the helpers ending in Locked,
 * which expect it to be held. The mutex is not recursive, so no public method may call another.
 */
#include "RandomPool.h"

#include "Sha1.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
std::mutex& poolMutex()
{
    // Created on first use, so it also works during static initialisation elsewhere.
    static std::mutex m;
    return m;
}

unsigned char g_pool[RandomPool::kPoolSize] = {};

void stepLocked()
{
    for (auto& b : g_pool)
    {
        const unsigned char old = b;
        b = (unsigned char) (b + 1);
        if (old == 0)
            break;
    }
}

// SHA-1 of the pool as it is, then one step.
void drawLocked (unsigned char* digest)
{
    Sha1 h;
    h.add (g_pool, RandomPool::kPoolSize);
    stepLocked();
    h.result (digest);
}
} // namespace

void RandomPool::addEntropy (const void* data, int count)
{
    std::lock_guard<std::mutex> lock (poolMutex());
    unsigned char digest[Sha1::kDigestSize];
    Sha1 h;
    h.add (g_pool, kPoolSize);
    h.result (digest);
    std::memcpy (g_pool, digest, sizeof (digest));
    h.add (data, count);
    h.result (digest);
    // The first digest fills bytes 0 to 19 and this one 12 to 31, replacing the last eight of the
    // first. The pool must therefore hold at least 32 bytes.
    std::memcpy (g_pool + 12, digest, sizeof (digest));
}

void RandomPool::fill (void* out, int count)
{
    if (out == nullptr || count <= 0)
        return;
    std::lock_guard<std::mutex> lock (poolMutex());
    auto* dst = static_cast<unsigned char*> (out);
    while (count > 0)
    {
        unsigned char digest[Sha1::kDigestSize];
        drawLocked (digest);
        // The unused rest of the last digest is dropped: 50 bytes take three draws of 20, 20 and
        // 10.
        const int n = std::min (count, Sha1::kDigestSize);
        std::memcpy (dst, digest, (size_t) n);
        dst += n;
        count -= n;
    }
}

uint32_t RandomPool::nextInt()
{
    std::lock_guard<std::mutex> lock (poolMutex());
    unsigned char digest[Sha1::kDigestSize];
    drawLocked (digest);
    // Uses up a whole draw for four bytes, low byte first.
    return (uint32_t) digest[0] | ((uint32_t) digest[1] << 8) | ((uint32_t) digest[2] << 16)
           | ((uint32_t) digest[3] << 24);
}

void RandomPool::step()
{
    std::lock_guard<std::mutex> lock (poolMutex());
    stepLocked();
}

void RandomPool::getState (unsigned char* out)
{
    std::lock_guard<std::mutex> lock (poolMutex());
    std::memcpy (out, g_pool, kPoolSize);
}

void RandomPool::setState (const unsigned char* in)
{
    std::lock_guard<std::mutex> lock (poolMutex());
    // The same state yields the same later output, so restoring a saved one repeats its sequence.
    std::memcpy (g_pool, in, kPoolSize);
}
