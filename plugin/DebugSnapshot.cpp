/*
 * Gathers the engine's state into one text report and, on request, saves it as a log file. The
 * report opens with a heading, the local time and the build number, then takes clientLock and
 * passes the client to a routine that appends section after section to the same string. Saving
 * builds the whole text first, converts its line ends, writes a temporary file and renames it to
 * the final name. The caller's single time value feeds both the timestamp line and the file name,
 * so the two agree.
 */
#include "DebugSnapshot.h"

#include "CorvaneJuceProcessor.h"
#include "DecodeBuffer.h"
#include "FormatString.h"
#include "PrivateDirectory.h"
#include "ProfilingAccumulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Formats one line into a buffer of Size bytes (longer lines are cut) and appends it.
template <size_t Size, typename... Args>
void appendLine (std::string& out, const char* format, Args... args)
{
    char line[Size];
    formatString (line, sizeof (line), format, args...);
    out += line;
}

constexpr size_t kShortLine = 200; // local channels, profiling
constexpr size_t kLongLine = 240;  // slots and peers

// strftime returns 0 when the text does not fit into the 64 bytes, which gives an empty string
// here; the log file name needs 32. localtime_r fills the caller's own struct, where localtime
// would use one shared between threads.
std::string localTime (std::time_t now, const char* format)
{
    std::tm local {};
    localtime_r (&now, &local);
    char text[64];
    const size_t n = std::strftime (text, sizeof (text), format, &local);
    return std::string (text, n);
}

char held (bool present) { return present ? 'Y' : '-'; }

void appendEngineReport (std::string& out, NJClient& client)
{
    out += "\n--- connection ---\n";
    out += "m_netcon:      ";
    out += client.IsConnected() ? "connected" : "NULL (not connected)";
    out += "\n";

    out += "\n--- local channel mirror (TX side) ---\n";
    bool anyLocal = false;
    for (int i = 0; i < 8; ++i)
    {
        NJClient::LocalMirrorInfo m;
        // The order matters: m is read only after the call has reported success.
        if (! client.GetLocalChannelMirror (i, &m) || ! m.active)
            continue;
        anyLocal = true;
        appendLine<kShortLine> (out,
                                "local %d: active=%d bcast=%d bcast_active=%d mute=%d solo=%d srcch=%d outch=%d "
                                "flags=0x%x bitrate=%d vol=%.4f pan=%+.3f peak=[%.4f %.4f]\n",
                                i, (int) m.active, (int) m.broadcast, (int) m.captureActive, (int) m.mute,
                                (int) m.solo, m.source, m.output, (unsigned) m.flags, m.bitrate, (double) m.volume,
                                (double) m.pan, (double) m.peakLeft, (double) m.peakRight);
    }
    if (! anyLocal)
        out += "(no active local channels \xe2\x80\x94 TX impossible)\n";

    out += "\n--- overflow counters ---\n";
    out += "bq_drops:      " + std::to_string (client.BlockDropCount()) + "\n";
    out += "rmuser_upd:    " + std::to_string (client.RemoteUpdateDropCount()) + "\n";
    out += "defer_del:     " + std::to_string (client.DeferredDeleteDropCount()) + "\n";
    out += "decbuf_drops:  " + std::to_string (decodeBufferDropCount()) + "\n";

    out += "\n--- profiling (cumulative; compare deltas) ---\n";
    uint64_t counters[9] {};
    readProfilingCounters (counters);
    static constexpr const char* formats[] = {
        "client_run:     count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n",
        "decbuf_alloc:   count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n",
        "timer_cb:       count=%llu total=%llu ns max=%llu ns  avg=%llu ns\n",
    };
    // Section k owns counters 3k to 3k + 2 as count, total and maximum, so the formats must stay
    // in the order in which the counters are filled. The average is an integer division: count=4
    // total=1002 prints 250, and a count of 0 prints 0 instead of dividing by zero.
    for (int k = 0; k < 3; ++k)
    {
        const auto count = (unsigned long long) counters[3 * k];
        const auto total = (unsigned long long) counters[3 * k + 1];
        const auto maximum = (unsigned long long) counters[3 * k + 2];
        appendLine<kShortLine> (out, formats[k], count, total, maximum, count > 0 ? total / count : 0ULL);
    }

    out += "\n--- per-(slot,channel) chinfo + mirror state ---\n";
    bool seen[NJClient::kPeerSlots] {};
    bool anyPair = false;
    for (int slot = 0; slot < NJClient::kPeerSlots; ++slot)
        for (int ch = 0; ch < NJClient::kUserChannels; ++ch)
        {
            const uint64_t pub = client.ChannelInfoPublishedCount (slot, ch);
            const uint64_t app = client.ChannelInfoAppliedCount (slot, ch);
            // A pair with both counts at zero gets no line and does not mark its slot as seen, so
            // it adds nothing to the peer summary either.
            if (pub == 0 && app == 0)
                continue;
            // The unsigned difference wraps when app is behind, and the cast turns it back into a
            // negative number: pub=5 and app=3 print delta=-2.
            appendLine<kLongLine> (out, "slot %2d ch %2d: pub=%llu app=%llu delta=%+lld%s\n", slot, ch,
                                   (unsigned long long) pub, (unsigned long long) app, (long long) (app - pub),
                                   pub != app ? " <-- GAP" : "");
            NJClient::PeerChannelMirrorInfo m;
            if (client.GetPeerChannelMirror (slot, ch, &m))
            {
                appendLine<kLongLine> (out, "  vol=%.4f pan=%+.3f flags=0x%x outch=%d codec=0x%08x\n", (double) m.volume,
                                       (double) m.pan, (unsigned) m.flags, m.output, (unsigned) m.codec);
                appendLine<kLongLine> (out, "  present=%d muted=%d solo=%d ds=%c next=[%c %c] dump=%d (peak=%d) curds=%.2f\n",
                                       (int) m.present, (int) m.muted, (int) m.soloed, held (m.hasCurrent),
                                       held (m.hasNext), held (m.hasSecondNext), m.dump, client.ChannelDumpPeak (slot, ch),
                                       m.position);
            }
            // Set even when the mirror lookup failed, because the counts alone are reason enough
            // to try the slot in the summary.
            seen[slot] = true;
            anyPair = true;
        }

    if (! anyPair)
    {
        out += "(no chinfo publishes/applies observed yet)\n";
        return;
    }
    out += "\n--- per-peer mirror summary ---\n";
    for (int slot = 0; slot < NJClient::kPeerSlots; ++slot)
    {
        NJClient::PeerMirrorInfo m;
        if (! seen[slot] || ! client.GetPeerMirror (slot, &m))
            continue;
        appendLine<kLongLine> (out, "peer %2d: active=%d uidx=%d vol=%.4f pan=%+.3f muted=%d subm=0x%x presm=0x%x mutm=0x%x solm=0x%x\n",
                               slot, (int) m.active, m.userIndex, (double) m.userVolume, (double) m.userPan,
                               (int) m.userMuted, (unsigned) m.subscribeMask, (unsigned) m.presenceMask,
                               (unsigned) m.muteMask, (unsigned) m.soloMask);
    }
}

// Puts a CR before each LF that does not already have one, so "a\nb" becomes "a\r\nb" and an
// existing CR LF is not doubled. The extra sixteenth in reserve() is only an estimate; the string
// still grows if the lines are shorter.
std::string withCrLf (const std::string& text)
{
    std::string out;
    out.reserve (text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// write() may take only part of the bytes, so the loop goes on from 'done' until everything is
// out. A call interrupted by a signal before it wrote anything is repeated; any other error, or a
// result of 0, ends the attempt. Empty input succeeds without a write.
bool writeAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}
} // namespace

std::string buildDebugSnapshot (CorvaneJuceProcessor& processor, std::time_t now)
{
    std::string out;
    out += "=== Trosil Debug Snapshot ===\n";
    out += "timestamp: " + localTime (now, "%Y-%m-%d %H:%M:%S") + "\n";
    out += "build:     " + std::to_string (kDebugSnapshotBuild) + "\n";

    // Held from the null test until the report is complete, so the test and all reads of the
    // client fall under one hold of the lock.
    const juce::ScopedLock lock (processor.clientLock);
    if (processor.client == nullptr)
    {
        out += "(no NJClient instance)\n";
        return out;
    }
    appendEngineReport (out, *processor.client);
    return out;
}

std::string buildDebugSnapshot (CorvaneJuceProcessor& processor)
{
    return buildDebugSnapshot (processor, std::time (nullptr));
}

std::string debugSnapshotFileName (std::time_t now)
{
    return localTime (now, "trosil-debug-%Y%m%d-%H%M%S.log");
}

std::string writeDebugSnapshot (CorvaneJuceProcessor& processor, const std::string& folder, std::time_t now)
{
    if (folder.empty() || ! ensurePrivateDirectory (folder))
        return {};

    const std::string path = folder + "/" + debugSnapshotFileName (now);
    // The text is finished before any file is opened, so clientLock is not held during the disk
    // writes.
    const std::string bytes = withCrLf (buildDebugSnapshot (processor, now));

    // The temporary file lies in the target folder because rename() cannot move a file across file
    // systems. mkstemp replaces the X characters in this string, so it afterwards holds the real
    // name that rename() and unlink() need.
    std::string temporary = folder + "/.trosil-debug-XXXXXX";
    const int fd = ::mkstemp (temporary.data());
    if (fd < 0)
        return {};
    const bool written = writeAll (fd, bytes);
    // Closed before the result is tested, so a failed write does not leak the descriptor. close()
    // can itself report a write error, hence its result counts too.
    const bool closed = ::close (fd) == 0;
    if (! written || ! closed || ::rename (temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        return {};
    }
    return path;
}

std::string writeDebugSnapshot (CorvaneJuceProcessor& processor)
{
    const std::time_t now = std::time (nullptr);
    return writeDebugSnapshot (processor, trosilLogsDirectory(), now);
}
