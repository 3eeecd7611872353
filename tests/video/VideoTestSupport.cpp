/*
 * Gives the video tests a private environment with a logged xdg-open, child processes followed
 * line by line, and a WebSocket client built on plain sockets. The environment is set up during
 * static initialisation, so children started later inherit it. A LineProcess collects output just
 * while poll() runs, directly or through waitFor() and finish(); count() and linesWith() look at
 * what has been collected so far. A RawWebSocketClient has to be connected before it can exchange
 * frames, and bytes that arrive together with the handshake answer wait in pending, which
 * readExact() empties before it turns to the socket.
 */
#include "VideoTestSupport.h"

#include "PrivateTestHome.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

// Handed to posix_spawn so that a child sees this process's environment, including the changed
// PATH.
extern char** environ;

namespace videotest
{
namespace
{
using Clock = std::chrono::steady_clock;

// Never below 0, because ::poll takes a negative time-out as "wait for ever". Fractions are cut
// off, so 0.9 ms left already counts as 0.
int remainingMs (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

// A home, caches and a stand-in xdg-open of this process's own: no test opens a real browser
// or touches the user's folders. A peer that goes away mid-write must not end the process.
struct VideoTestEnvironment
{
    testsupport::PrivateTestHome home { "trosil-video-tests", true };

    // With the signal ignored, a write to a closed pipe or socket fails with EPIPE instead.
    // Children inherit this, since posix_spawn is given no attributes that would reset it.
    VideoTestEnvironment() { ::signal (SIGPIPE, SIG_IGN); }
};

const testsupport::PrivateTestHome& environment()
{
    // Built on the first call, so a static initialiser in another file that gets here before
    // "early" still finds a finished object.
    static const VideoTestEnvironment e;
    return e.home;
}

// Made before main, so that PATH is set before any test runs.
const testsupport::PrivateTestHome& early = environment();

bool setBlocking (int fd, bool blocking)
{
    // The current flags are read first so that just O_NONBLOCK changes.
    const int flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && ::fcntl (fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}
} // namespace

const std::string& tempDir() { return environment().root(); }

std::vector<std::vector<std::string>> xdgOpenCalls() { return environment().xdgOpenCalls(); }

std::vector<bool> xdgOpenSawProbe() { return environment().xdgOpenSawProbe(); }

void clearXdgOpenCalls() { environment().clearXdgOpenCalls(); }

bool waitForXdgOpenCalls (size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // The log is looked at before the clock, so calls already logged count even with a time-out of
    // 0.
    while (xdgOpenCalls().size() < n)
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// ---------------------------------------------------------------- LineProcess

LineProcess::LineProcess (const std::vector<std::string>& argv)
{
    // Each early return leaves pid at -1 and both descriptors unset, which started() reports as
    // false.
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the parent's ends out of the children. A child holding a copy of the
    // write end of its own stdin would never see the end of input that finish() relies on.
    if (::pipe2 (inPipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
    {
        ::close (inPipe[0]);
        ::close (inPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
    // open in the child.
    posix_spawn_file_actions_adddup2 (&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call.
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. It
    // returns the error number itself.
    const int rc = ::posix_spawn (&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (inPipe[0]);
    ::close (outPipe[1]);
    if (rc != 0)
    {
        ::close (inPipe[1]);
        ::close (outPipe[0]);
        return;
    }
    pid = child;
    in = inPipe[1];
    out = outPipe[0];
    // The read loop in poll() ends when a read finds the pipe empty; on a blocking descriptor that
    // read would hang.
    setBlocking (out, false);
}

LineProcess::~LineProcess()
{
    // The child first gets the chance to end by itself. If finish() has reaped it, pid is -1 and
    // nothing is killed; otherwise the waitpid after SIGKILL keeps it from staying behind as a
    // zombie.
    finish (5000);
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }
    if (out >= 0)
        ::close (out);
}

void LineProcess::poll (int timeoutMs)
{
    if (out < 0)
        return;
    pollfd p { out, POLLIN, 0 };
    if (::poll (&p, 1, timeoutMs) <= 0)
        return;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read (out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        partial.append (buffer, (size_t) n);
    }
    // Complete lines move to "all" and the rest waits in partial for the next read. From
    // "ready\nmsg 0 {" the line "ready" is taken, start becomes 6, and "msg 0 {" remains.
    size_t start = 0, nl;
    while ((nl = partial.find ('\n', start)) != std::string::npos)
    {
        all.push_back (partial.substr (start, nl - start));
        start = nl + 1;
    }
    partial.erase (0, start);
}

bool LineProcess::waitFor (const std::function<bool (const std::vector<std::string>&)>& pred, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (pred (all))
            return true;
        const int left = remainingMs (deadline);
        if (left == 0)
            return false;
        // Waiting in slices of at most 50 ms lets pred be asked again even when the child prints
        // nothing, so it may also depend on other state.
        poll (std::min (left, 50));
    }
}

bool LineProcess::waitForLine (const std::string& line, int timeoutMs)
{
    // The search covers the whole history, so a line that came before this call counts too.
    return waitFor ([&] (const std::vector<std::string>& lines) {
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }, timeoutMs);
}

size_t LineProcess::count (const std::string& prefix) const
{
    size_t n = 0;
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test.
    for (const auto& l : all)
        n += l.rfind (prefix, 0) == 0 ? 1u : 0u;
    return n;
}

std::vector<std::string> LineProcess::linesWith (const std::string& prefix) const
{
    std::vector<std::string> found;
    // With the prefix "msg 0 " the caller gets just the message text, in order of arrival.
    for (const auto& l : all)
        if (l.rfind (prefix, 0) == 0)
            found.push_back (l.substr (prefix.size()));
    return found;
}

bool LineProcess::finish (int timeoutMs)
{
    if (in >= 0)
    {
        ::close (in);
        in = -1;
    }
    // A repeated call returns the result remembered from the first; for a child that never started
    // that is false.
    if (pid <= 0)
        return exitedOk;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        // The pipe is drained during the wait, because a child blocked on a full pipe could not
        // exit.
        poll (0);
        int status = 0;
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
        {
            // Picks up what the child wrote between the last read and its exit.
            poll (0);
            // The system may give a reaped pid to another process, so the destructor must not find
            // it here.
            pid = -1;
            exitedOk = WIFEXITED (status) && WEXITSTATUS (status) == 0;
            return exitedOk;
        }
        if (remainingMs (deadline) == 0)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

std::vector<std::string> pagesCommand (int port, const std::string& origin, int count, int silent, double seconds)
{
    // to_string writes the seconds with six decimals, 60.0 as "60.000000".
    return { "/usr/bin/python3", std::string (TROSIL_SOURCE_DIR) + "/tests/video/ws_pages.py",
             "--port", std::to_string (port), "--origin", origin, "--count", std::to_string (count),
             "--silent", std::to_string (silent), "--seconds", std::to_string (seconds) };
}

// ---------------------------------------------------------------- RawWebSocketClient

RawWebSocketClient::~RawWebSocketClient() { close(); }

void RawWebSocketClient::close()
{
    if (sock >= 0)
        ::close (sock);
    sock = -1;
    // Leftover bytes belong to the old connection and would be read as the first frame of the next
    // one.
    pending.clear();
}

bool RawWebSocketClient::connectTcp (int port, int timeoutMs)
{
    close();
    sock = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    // This has to come before connect, as the TCP handshake already announces a window based on
    // the buffer size.
    if (smallBuffer)
    {
        int size = 4096;
        ::setsockopt (sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // A non-blocking connect returns at once with EINPROGRESS, so that poll can put a limit on the
    // wait. The socket goes back to blocking afterwards.
    setBlocking (sock, false);
    if (::connect (sock, (sockaddr*) &a, sizeof a) != 0)
    {
        if (errno != EINPROGRESS)
            return close(), false;
        pollfd p { sock, POLLOUT, 0 };
        if (::poll (&p, 1, timeoutMs) != 1)
            return close(), false;
        // A socket turns writable on failure as well as on success; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt (sock, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0)
            return close(), false;
    }
    setBlocking (sock, true);
    // Small frames leave at once and do not wait for earlier data to be acknowledged.
    int one = 1;
    ::setsockopt (sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

int RawWebSocketClient::open (int port, const std::string& origin, int timeoutMs)
{
    if (! connectTcp (port, timeoutMs))
        return -1;
    std::string request = "GET /video HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                          + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (! origin.empty())
        request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    if (::send (sock, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t) request.size())
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::string head;
    // The answer may arrive in several pieces, so reading goes on until the blank line that ends
    // the headers.
    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        pollfd p { sock, POLLIN, 0 };
        if (::poll (&p, 1, remainingMs (deadline)) != 1)
            return -1;
        char buffer[4096];
        const ssize_t n = ::recv (sock, buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1;
        head.append (buffer, (size_t) n);
    }
    // The 4 skips the blank line itself; what follows it is already frame data.
    const size_t end = head.find ("\r\n\r\n") + 4;
    pending = head.substr (end);
    int status = -1;
    if (std::sscanf (head.c_str(), "HTTP/1.1 %d", &status) != 1)
        return -1;
    return status;
}

bool RawWebSocketClient::readExact (void* data, size_t n, int timeoutMs)
{
    auto* bytes = static_cast<char*> (data);
    const size_t fromPending = std::min (n, pending.size());
    std::memcpy (bytes, pending.data(), fromPending);
    pending.erase (0, fromPending);
    size_t got = fromPending;
    // The deadline covers the whole read, however many pieces the data comes in.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (got < n)
    {
        pollfd p { sock, POLLIN, 0 };
        if (::poll (&p, 1, remainingMs (deadline)) != 1)
            return false;
        const ssize_t r = ::recv (sock, bytes + got, n - got, 0);
        if (r <= 0)
        {
            ::close (sock);
            // End of stream or an error clears sock, while a time-out leaves it open. readFrame()
            // uses this difference to choose between -2 and -1.
            sock = -1;
            return false;
        }
        got += (size_t) r;
    }
    return true;
}

Frame RawWebSocketClient::readFrame (int timeoutMs)
{
    Frame f;
    if (sock < 0)
    {
        f.opcode = -2;
        return f;
    }
    unsigned char h[2];
    if (! readExact (h, 2, timeoutMs))
    {
        f.opcode = sock < 0 ? -2 : -1;
        return f;
    }
    // The low seven bits are the length, or a marker: 126 announces two more bytes, 127 eight,
    // highest byte first. The bytes 0x01 0x2C after a 126 give 300.
    uint64_t length = h[1] & 0x7F;
    if (length == 126)
    {
        unsigned char e[2];
        // Once the header has been read, a time-out also gives -2: the frame is partly consumed,
        // so a later call could not pick it up again.
        if (! readExact (e, 2, timeoutMs))
            return f.opcode = -2, f;
        length = ((uint64_t) e[0] << 8) | e[1];
    }
    else if (length == 127)
    {
        unsigned char e[8];
        if (! readExact (e, 8, timeoutMs))
            return f.opcode = -2, f;
        length = 0;
        for (unsigned char b : e)
            length = (length << 8) | b;
    }
    f.payload.resize ((size_t) length);
    if (length > 0 && ! readExact (f.payload.data(), (size_t) length, timeoutMs))
        return f.opcode = -2, f;
    f.opcode = h[0] & 0x0F;
    return f;
}

Frame RawWebSocketClient::readText (int timeoutMs)
{
    // One deadline for the whole call, so a stream of pings cannot prolong it.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        Frame f = readFrame (remainingMs (deadline));
        if (f.opcode == 9)
        {
            sendFrame (10, f.payload);
            continue;
        }
        // A close frame (8) goes back to the caller as well; other kinds, such as binary frames,
        // are passed over.
        if (f.opcode == 1 || f.opcode < 0 || f.opcode == 8)
            return f;
    }
}

bool RawWebSocketClient::sendFrame (int opcode, const std::string& payload)
{
    if (sock < 0)
        return false;
    std::string frame;
    // The top bit marks the frame as final. Clients have to mask their payload, so the length byte
    // also carries its top bit: 300 bytes start with 0xFE 0x01 0x2C after the opcode.
    frame += (char) (0x80 | opcode);
    const unsigned char mask[4] = { 0x11, 0x22, 0x33, 0x44 };
    if (payload.size() < 126)
        frame += (char) (0x80 | payload.size());
    else if (payload.size() < 65536)
    {
        frame += (char) (0x80 | 126);
        frame += (char) (payload.size() >> 8);
        frame += (char) (payload.size() & 0xFF);
    }
    else
    {
        frame += (char) (0x80 | 127);
        for (int i = 7; i >= 0; --i)
            frame += (char) ((uint64_t) payload.size() >> (8 * i));
    }
    frame.append ((const char*) mask, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += (char) (payload[i] ^ mask[i % 4]);
    size_t sent = 0;
    // send may take just part of the frame.
    while (sent < frame.size())
    {
        const ssize_t n = ::send (sock, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

bool RawWebSocketClient::waitForEnd (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    pending.clear();
    // Data still arriving is read and thrown away, since the end of the stream shows up behind it.
    // A client that is already closed returns true at once.
    while (sock >= 0)
    {
        pollfd p { sock, POLLIN, 0 };
        const int r = ::poll (&p, 1, remainingMs (deadline));
        if (r != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv (sock, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            close();
            return true;
        }
    }
    return true;
}

int freePort()
{
    const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    // The port stays 0, which lets the kernel choose one; getsockname then reads it back. Another
    // process can take it between the close and its use.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (s, (sockaddr*) &a, sizeof a);
    socklen_t len = sizeof a;
    ::getsockname (s, (sockaddr*) &a, &len);
    ::close (s);
    return ntohs (a.sin_port);
}
} // namespace videotest
