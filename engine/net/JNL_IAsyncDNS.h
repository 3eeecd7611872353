#pragma once

#include <cstdint>

// Host-name lookups that never block the caller: a lookup is started, and the caller asks
// again on later polls until the answer is there.
class JNL_IAsyncDNS
{
public:
    virtual ~JNL_IAsyncDNS() {}

    // 0 done (address written, network order), 1 pending, -1 failed.
    virtual int Resolve (const char* host, uint32_t* address) = 0;
    // 0 done (up to 255 characters and a NUL written to name, which holds at least 256 bytes),
    // 1 pending, -1 failed.
    virtual int ReverseResolve (uint32_t address, char* name) = 0;
};

// Passed where a resolver is expected: the receiver creates and owns one of 64 entries.
inline JNL_IAsyncDNS* const JNL_AUTODNS = reinterpret_cast<JNL_IAsyncDNS*> (~static_cast<uintptr_t> (0));
