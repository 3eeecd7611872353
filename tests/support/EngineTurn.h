#pragma once

// One turn of a run thread as the processor drives the engine: the run step until it has
// nothing more to do, then the deferred work the audio side relies on (decode-file pump,
// frees of what the audio side retired, the block-ring drains).
#include "NJClient.h"

namespace testsupport
{
inline void runEngineTurn (NJClient& c, int maxRuns = 1000)
{
    for (int i = 0; i < maxRuns && c.Run() == 0; ++i)
    {
    }
    c.PumpDecodeFiles();
    c.FreeRetiredPlaybacks();
    c.FreeDeferredLocalChannels();
    c.FreeDeferredRemoteUsers();
    c.DrainLocalBlockRings();
    c.DrainMasterBlockRing();
}
} // namespace testsupport
