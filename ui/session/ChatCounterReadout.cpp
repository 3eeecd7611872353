/*
 * Reads the engine's counters and mirrors into lines of text. The first pass walks the slots and
 * their channels, prints the pairs that have a count and marks their slots as seen. The second
 * pass prints a peer line for each marked slot whose mirror can be read.
 */
#include "ChatCounterReadout.h"

#include "DecodeBuffer.h"
#include "NJClient.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace
{
#if defined(__GNUC__)
// Lets the compiler check the arguments against the pattern, which a variadic function otherwise
// accepts unchecked.
__attribute__ ((format (printf, 1, 2)))
#endif
std::string format (const char* pattern, ...)
{
    // vsnprintf cuts a longer line at 511 characters and still ends it with a NUL; a negative
    // return, meaning an error, becomes an empty string.
    std::array<char, 512> buffer {};
    va_list args;
    va_start (args, pattern);
    const int n = std::vsnprintf (buffer.data(), buffer.size(), pattern, args);
    va_end (args);
    return n < 0 ? std::string() : std::string (buffer.data());
}

char flag (bool set) { return set ? 'Y' : '-'; }
} // namespace

std::vector<std::string> counterReadoutLines (const NJClient* engine)
{
    std::vector<std::string> lines;
    if (engine == nullptr)
    {
        lines.emplace_back ("(no NJClient instance)");
        return lines;
    }

    lines.push_back (format ("overflows: bq_drops=%llu rmuser_upd=%llu defer_del=%llu decbuf_drops=%llu",
                             (unsigned long long) engine->BlockDropCount(),
                             (unsigned long long) engine->RemoteUpdateDropCount(),
                             (unsigned long long) engine->DeferredDeleteDropCount(),
                             (unsigned long long) decodeBufferDropCount()));

    std::array<bool, NJClient::kPeerSlots> seen {};
    int pairs = 0;
    for (int slot = 0; slot < NJClient::kPeerSlots; ++slot)
    {
        for (int ch = 0; ch < NJClient::kUserChannels; ++ch)
        {
            const uint64_t pub = engine->ChannelInfoPublishedCount (slot, ch);
            const uint64_t app = engine->ChannelInfoAppliedCount (slot, ch);
            // A pair with only one of the two counts still prints, since that too is a gap.
            if (pub == 0 && app == 0)
                continue;
            // The difference is taken unsigned and then read as signed: with pub 5 and app 3 it
            // wraps around and prints as delta=-2.
            lines.push_back (format ("slot %2d ch %2d: pub=%llu app=%llu delta=%+lld%s", slot, ch,
                                     (unsigned long long) pub, (unsigned long long) app,
                                     (long long) (app - pub), pub != app ? " <-- GAP" : ""));
            NJClient::PeerChannelMirrorInfo m;
            if (engine->GetPeerChannelMirror (slot, ch, &m))
            {
                lines.push_back (format ("  vol=%.4f pan=%+.3f flags=0x%x outch=%d codec=0x%08x", (double) m.volume,
                                         (double) m.pan, (unsigned) m.flags, m.output, (unsigned) m.codec));
                lines.push_back (format ("  present=%d muted=%d solo=%d ds=%c next=[%c %c] dump=%d (peak=%d) curds=%.2f",
                                         m.present ? 1 : 0, m.muted ? 1 : 0, m.soloed ? 1 : 0, flag (m.hasCurrent),
                                         flag (m.hasNext), flag (m.hasSecondNext), m.dump,
                                         engine->ChannelDumpPeak (slot, ch), m.position));
            }
            // Set even when the channel mirror could not be read, so the second pass still tries
            // the peer line.
            seen[(size_t) slot] = true;
            ++pairs;
        }
    }

    // The overflow line is already in the list, so this result has two lines.
    if (pairs == 0)
    {
        lines.emplace_back ("(no chinfo publishes/applies observed yet)");
        return lines;
    }

    for (int slot = 0; slot < NJClient::kPeerSlots; ++slot)
    {
        NJClient::PeerMirrorInfo p;
        if (! seen[(size_t) slot] || ! engine->GetPeerMirror (slot, &p))
            continue;
        lines.push_back (format ("peer %2d: active=%d uidx=%d vol=%.4f pan=%+.3f muted=%d subm=0x%x presm=0x%x mutm=0x%x solm=0x%x",
                                 slot, p.active ? 1 : 0, p.userIndex, (double) p.userVolume, (double) p.userPan,
                                 p.userMuted ? 1 : 0, (unsigned) p.subscribeMask, (unsigned) p.presenceMask,
                                 (unsigned) p.muteMask, (unsigned) p.soloMask));
    }
    return lines;
}
