/*
 * Runs a Python NINJAM test server as a child process and controls it over a loopback socket with
 * one JSON object per line. start() spawns the script and reads its ports from the first line it
 * prints; stop() ends it by closing its stdin. command() sends requests over one shared connection
 * and waits for each reply, while begin() gives a request its own connection so that the test can
 * go on working until the reply arrives. The helpers further down mostly build arguments for these
 * two. Failures on this side come back in the same form as a refusal by the server, with "ok"
 * false.
 */
#include "NinjamTestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The program has to declare this itself; start() passes it on so that the child inherits the
// test's environment.
extern char** environ;

namespace testsupport
{
namespace
{
using Clock = std::chrono::steady_clock;

const char* const kPython = "/usr/bin/python3";
// Time the server gets beyond a wait's own timeout before the client gives up on the reply.
constexpr int kReplyGraceMs = 5000;

// The result never goes below 0, because poll() takes a negative timeout as an endless wait. A
// remainder under one millisecond counts as 0.
int msLeft (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

bool sendAll (int fd, const std::string& data, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < data.size())
    {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the test process. MSG_DONTWAIT leaves the waiting to the poll
        // below, which knows the deadline.
        const ssize_t n = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd p { fd, POLLOUT, 0 };
            const int left = msLeft (deadline);
            if (left == 0 || ::poll (&p, 1, left) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads until buffer holds a whole line; moves that line (without its LF) into line.
bool readLine (int fd, std::string& buffer, std::string& line, Clock::time_point deadline)
{
    for (;;)
    {
        // The buffer is searched before the socket is read, since one chunk can bring more than
        // one line. What follows the LF stays in the buffer for the next call.
        const auto nl = buffer.find ('\n');
        if (nl != std::string::npos)
        {
            line = buffer.substr (0, nl);
            buffer.erase (0, nl + 1);
            return true;
        }
        pollfd p { fd, POLLIN, 0 };
        const int left = msLeft (deadline);
        const int r = ::poll (&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // 0 means the peer has closed; a line without its LF is then treated as no line.
        if (n <= 0)
            return false;
        buffer.append (chunk, (size_t) n);
    }
}

TestJson failure (const std::string& why)
{
    // Has the shape of a refusal from the server, so callers need to look at "ok" and "error"
    // only, wherever the failure arose.
    return TestJson::object ({ { "ok", false }, { "error", why } });
}

TestJson channelsJson (const std::vector<BotChannel>& channels)
{
    TestJson list = TestJson::array();
    for (const auto& c : channels)
    {
        TestJson ch = TestJson::object ({ { "name", c.name }, { "flags", c.flags } });
        // A negative index is left out of the message instead of being sent.
        if (c.index >= 0)
            ch.set ("index", c.index);
        list.push (std::move (ch));
    }
    return list;
}

TestJson clientArgs (const std::string& client)
{
    return TestJson::object ({ { "client", client } });
}
} // namespace

// ---- Pending ----

NinjamTestServer::Pending::~Pending()
{
    if (m_fd >= 0)
        ::close (m_fd);
}

NinjamTestServer::Pending::Pending (Pending&& other) noexcept
{
    *this = std::move (other);
}

NinjamTestServer::Pending& NinjamTestServer::Pending::operator= (Pending&& other) noexcept
{
    // The descriptor has one owner. The source gives it up and is marked done, so its destructor
    // closes nothing and its ready() does not read from a descriptor it no longer has.
    // Self-assignment must be skipped, or the descriptor would be closed and lost.
    if (this != &other)
    {
        if (m_fd >= 0)
            ::close (m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
        m_buffer = std::move (other.m_buffer);
        m_reply = std::move (other.m_reply);
        m_done = other.m_done;
        other.m_done = true;
    }
    return *this;
}

void NinjamTestServer::Pending::finish (TestJson reply)
{
    // Ends the exchange: the connection served this one request, so its descriptor is closed as
    // soon as there is a reply or a failure to store.
    m_reply = std::move (reply);
    m_done = true;
    if (m_fd >= 0)
        ::close (m_fd);
    m_fd = -1;
}

bool NinjamTestServer::Pending::ready()
{
    if (m_done)
        return true;
    char chunk[65536];
    // Takes in whatever has arrived without blocking. A reply may come in pieces, so m_buffer
    // keeps them from one call to the next.
    for (;;)
    {
        const ssize_t n = ::recv (m_fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (n > 0)
        {
            m_buffer.append (chunk, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Closed or broken connections fail only if no whole line has arrived; a reply followed
        // directly by a close is still parsed below.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            if (m_buffer.find ('\n') == std::string::npos)
            {
                finish (failure ("control connection closed before the reply"));
                return true;
            }
        }
        break;
    }
    const auto nl = m_buffer.find ('\n');
    if (nl == std::string::npos)
        return false;
    TestJson reply;
    std::string why;
    // An unreadable reply also completes the request, as a failure, so a caller that polls ready()
    // does not wait for ever.
    if (! TestJson::parse (m_buffer.substr (0, nl), reply, &why))
        reply = failure ("unreadable reply: " + why);
    finish (std::move (reply));
    return true;
}

// ---- NinjamTestServer ----

NinjamTestServer::NinjamTestServer (NinjamTestServerOptions options) : m_options (std::move (options))
{
    m_error.clear();
}

NinjamTestServer::~NinjamTestServer()
{
    stop();
}

std::vector<std::string> NinjamTestServer::arguments() const
{
    const auto& o = m_options;
    // Both ports are passed as 0; the real numbers are learned from the line the server prints
    // when it listens.
    std::vector<std::string> a = { kPython, TROSIL_TEST_SUPPORT_DIR "/ninjam_server.py", "--port=0", "--control-port=0",
                                   "--exit-on-stdin-eof" };
    // One buffer serves two options, because push_back makes a string of its contents at once. A
    // lifetime of 60 gives "--max-lifetime=60.000".
    char buf[64];
    std::snprintf (buf, sizeof (buf), "--max-lifetime=%.3f", o.maxLifetimeSeconds);
    a.push_back (buf);
    a.push_back ("--bpm=" + std::to_string (o.bpm));
    a.push_back ("--bpi=" + std::to_string (o.bpi));
    a.push_back ("--keepalive=" + std::to_string (o.keepalive));
    a.push_back ("--max-channels=" + std::to_string (o.maxChannels));
    std::snprintf (buf, sizeof (buf), "--protocol-version=0x%x", (unsigned) o.protocolVersion);
    a.push_back (buf);
    for (const auto& [user, password] : o.accounts)
        a.push_back ("--user=" + user + ":" + password);
    if (o.anonymous)
        a.push_back ("--anonymous");
    // Options that are empty, negative or off add no argument at all, here and below, instead of
    // an empty value.
    if (! o.licence.empty())
        a.push_back ("--license=" + o.licence);
    if (! o.requireLicence)
        a.push_back ("--no-require-license");
    if (o.encryption)
        a.push_back ("--encrypt");
    if (o.declineEncryption)
        a.push_back ("--decline-encryption");
    if (o.capabilities >= 0)
        a.push_back ("--capabilities=" + std::to_string (o.capabilities));
    if (! o.topic.empty())
        a.push_back ("--topic=" + o.topic);
    if (! o.challengeHex.empty())
        a.push_back ("--challenge=" + o.challengeHex);
    if (! o.recordFile.empty())
        a.push_back ("--record=" + o.recordFile);
    if (o.verbose)
        a.push_back ("--verbose");
    // Extra arguments come last, after those derived from the options.
    for (const auto& e : o.extraArgs)
        a.push_back (e);
    return a;
}

bool NinjamTestServer::fail (const std::string& what)
{
    m_error = what;
    return false;
}

bool NinjamTestServer::start (int timeoutMs)
{
    if (isRunning())
        return true;
    m_error.clear();

    int in[2] = { -1, -1 }, out[2] = { -1, -1 };
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end
    // of its own stdin, closing ours in stop() would not give it an end of file.
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
    {
        for (int fd : { in[0], in[1], out[0], out[1] })
            if (fd >= 0)
                ::close (fd);
        return fail (std::string ("pipe: ") + std::strerror (errno));
    }

    // argv points into these strings, so args must stay alive and unchanged until posix_spawn has
    // returned.
    const auto args = arguments();
    std::vector<char*> argv;
    for (const auto& s : args)
        argv.push_back (const_cast<char*> (s.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The duplicates at 0 and 1 do not carry the close-on-exec flag, so they survive into the
    // child. Its stderr is not redirected and appears with the test's own.
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and need not set errno, which is why rc goes to
    // strerror below.
    const int rc = ::posix_spawn (&pid, kPython, &actions, nullptr, argv.data(), environ);
    // The child's ends are then closed here whether or not the spawn worked. If out[1] stayed open
    // in this process, a server that died early would not show up as end of file in
    // readReadyLine().
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    if (rc != 0)
    {
        ::close (in[1]);
        ::close (out[0]);
        return fail (std::string ("cannot start ") + kPython + ": " + std::strerror (rc));
    }
    // Stored before the wait for the ready line, so that stop() can end the child and close the
    // pipes if that wait fails.
    m_pid = pid;
    m_stdinFd = in[1];
    m_stdoutFd = out[0];

    if (! readReadyLine (m_stdoutFd, timeoutMs))
    {
        // Saved across stop() so that the caller reads why the start failed, whatever the clean-up
        // does to m_error.
        const std::string why = m_error;
        stop();
        m_error = why;
        return false;
    }
    return true;
}

bool NinjamTestServer::readReadyLine (int fd, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::string buffer, line;
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        const int left = msLeft (deadline);
        if (left == 0)
            return fail ("the test server did not say it listens within " + std::to_string (timeoutMs) + " ms");
        const int r = ::poll (&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        // A poll that timed out or failed goes back to the top, where the deadline check decides
        // and words the error.
        if (r <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("the test server ended before it listened (see its stderr)");
        buffer.append (chunk, (size_t) n);
        const auto nl = buffer.find ('\n');
        if (nl == std::string::npos)
            continue;
        // Only the first line counts; further output read along with it is dropped with the local
        // buffer.
        line = buffer.substr (0, nl);
        const auto portAt = line.find ("port=");
        const auto controlAt = line.find ("control=");
        if (portAt == std::string::npos || controlAt == std::string::npos)
            return fail ("unexpected first line from the test server: " + line);
        // The offsets skip "port=" (5 characters) and "control=" (8). From "port=5000
        // control=5001" atoi reads 5000 and 5001, stopping at the first character that is not a
        // digit.
        m_port = std::atoi (line.c_str() + portAt + 5);
        m_controlPort = std::atoi (line.c_str() + controlAt + 8);
        // atoi gives 0 for text that is not a number, so this also rejects a line with the right
        // keys but no usable ports.
        if (m_port <= 0 || m_controlPort <= 0)
            return fail ("unexpected first line from the test server: " + line);
        return true;
    }
}

void NinjamTestServer::waitForExit (int timeoutMs)
{
    if (m_pid <= 0)
        return;
    bool exited = false;
    // A pidfd becomes readable when the process ends, which gives a wait with a timeout; waitpid
    // has none. The raw system call does not depend on a C library wrapper.
    const int pidfd = (int) ::syscall (SYS_pidfd_open, m_pid, 0);
    if (pidfd >= 0)
    {
        pollfd p { pidfd, POLLIN, 0 };
        while (::poll (&p, 1, timeoutMs) < 0 && errno == EINTR)
        {
        }
        ::close (pidfd);
        int status = 0;
        // 0 means the child still runs. Its pid means it has just been reaped, and -1 that there
        // is no such child to wait for; in both cases nothing is left to kill.
        exited = ::waitpid (m_pid, &status, WNOHANG) != 0;
    }
    else
    {
        // No pidfd (old kernel): bounded polling of the child's state.
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
        int status = 0;
        // The child's state is asked before the time is checked, so it is looked at once even with
        // a timeout of 0.
        while (! (exited = ::waitpid (m_pid, &status, WNOHANG) != 0) && msLeft (deadline) > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (! exited)
    {
        ::kill (m_pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no timeout. It is still
        // required: without it the child would remain as a zombie.
        int status = 0;
        while (::waitpid (m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    // Once reaped, the number may be given to another process, so it must not be kept for a later
    // kill.
    m_pid = -1;
}

void NinjamTestServer::stop()
{
    // The order matters: the control connection goes first, then stdin as the signal to end, then
    // up to five seconds for the exit before a kill. Each step checks its own descriptor or pid,
    // so a second stop(), or one after a failed start, does nothing.
    closeControl();
    if (m_stdinFd >= 0)
    {
        ::close (m_stdinFd); // the server stops when its stdin closes
        m_stdinFd = -1;
    }
    waitForExit (5000);
    // The output pipe stays open until the child is gone, because a write to a pipe without a
    // reader would fail or end the server during its shutdown.
    if (m_stdoutFd >= 0)
    {
        ::close (m_stdoutFd);
        m_stdoutFd = -1;
    }
    m_port = m_controlPort = 0;
}

int NinjamTestServer::connectLocal (int port, int timeoutMs)
{
    // Non-blocking from the start, so that the connect can be limited by timeoutMs. The socket
    // stays that way, and later sends and receives wait through poll.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, (const sockaddr*) &addr, sizeof (addr)) != 0)
    {
        if (errno != EINPROGRESS)
        {
            ::close (fd);
            return -1;
        }
        pollfd p { fd, POLLOUT, 0 };
        int err = 0;
        socklen_t len = sizeof (err);
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        if (::poll (&p, 1, timeoutMs) <= 0 || ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        {
            ::close (fd);
            return -1;
        }
    }
    // Requests are short lines that wait for an answer; without this the kernel may hold a small
    // segment back to join it with later data.
    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    return fd;
}

bool NinjamTestServer::ensureControl()
{
    if (m_controlFd >= 0)
        return true;
    if (! isRunning() || m_controlPort <= 0)
        return fail ("the test server is not running");
    m_controlFd = connectLocal (m_controlPort, kDefaultTimeoutMs);
    // Bytes left from an earlier connection must not be read as the start of the first reply on
    // this one.
    m_controlBuffer.clear();
    if (m_controlFd < 0)
        return fail ("cannot reach the test server's control port");
    return true;
}

void NinjamTestServer::closeControl()
{
    if (m_controlFd >= 0)
        ::close (m_controlFd);
    m_controlFd = -1;
    m_controlBuffer.clear();
}

TestJson NinjamTestServer::request (const std::string& cmd, TestJson args)
{
    // Arguments that are not a JSON object are replaced by an empty one, so a command without
    // parameters still has somewhere to put "cmd".
    TestJson req = args.isObject() ? std::move (args) : TestJson::object();
    req.set ("cmd", cmd);
    return req;
}

TestJson NinjamTestServer::command (const std::string& cmd, TestJson args, int timeoutMs)
{
    if (! ensureControl())
        return failure (m_error);
    // A command that waits 2000 ms on the server is given 7000 ms here, so the server's own "not
    // reached" answer arrives before this side gives up.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs + kReplyGraceMs);
    std::string line;
    if (! sendAll (m_controlFd, request (cmd, std::move (args)).dump() + "\n", deadline)
        || ! readLine (m_controlFd, m_controlBuffer, line, deadline))
    {
        // A late reply would be taken for the next one's: start over on a new connection.
        closeControl();
        m_error = "no reply to " + cmd + " from the test server";
        return failure (m_error);
    }
    TestJson reply;
    std::string why;
    if (! TestJson::parse (line, reply, &why))
    {
        closeControl();
        m_error = "unreadable reply to " + cmd + ": " + why;
        return failure (m_error);
    }
    // A refusal is a whole, readable reply, so the connection is kept. m_error is not cleared by
    // later commands that succeed; it holds the last failure until the next start().
    if (! reply["ok"].asBool())
        m_error = cmd + ": " + reply["error"].asString();
    return reply;
}

bool NinjamTestServer::commandOk (const std::string& cmd, TestJson args, TestJson* reply, int timeoutMs)
{
    TestJson r = command (cmd, std::move (args), timeoutMs);
    const bool ok = r["ok"].asBool();
    // The caller gets the reply on failure too, so it can read "error" from it.
    if (reply)
        *reply = std::move (r);
    return ok;
}

NinjamTestServer::Pending NinjamTestServer::begin (const std::string& cmd, TestJson args)
{
    Pending p;
    if (! isRunning())
    {
        p.finish (failure ("the test server is not running"));
        return p;
    }
    // A connection of its own leaves the shared one free: command() can be used while this request
    // is pending, and replies cannot be mixed up.
    p.m_fd = connectLocal (m_controlPort, kDefaultTimeoutMs);
    if (p.m_fd < 0)
    {
        p.finish (failure ("cannot reach the test server's control port"));
        return p;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds (kDefaultTimeoutMs);
    // The request is sent here, but the reply is left to ready(). If sending fails, the returned
    // Pending is already finished and holds the failure.
    if (! sendAll (p.m_fd, request (cmd, std::move (args)).dump() + "\n", deadline))
        p.finish (failure ("cannot send " + cmd + " to the test server"));
    return p;
}

bool NinjamTestServer::pumpUntil (Pending& pending, const std::function<void()>& step, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        // The step runs before the check, so it happens at least once even with a timeout of 0,
        // and a reply it brought about can be seen in the same round.
        if (step)
            step();
        if (pending.ready())
            return pending.succeeded();
        // Running out of time leaves the request open, so the same Pending can be pumped again.
        if (msLeft (deadline) == 0)
            return false;
        // Waits at most 1 ms for the reply, which wakes the loop early, and otherwise returns so
        // that step keeps running at a steady rate.
        pollfd p { pending.m_fd, POLLIN, 0 };
        ::poll (&p, 1, 1);
    }
}

bool NinjamTestServer::pumpUntil (const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (step)
            step();
        // Checked straight after the step and before the deadline, so a condition met in the last
        // round still counts.
        if (done())
            return true;
        if (msLeft (deadline) == 0)
            return false;
        // Poll interval of the condition, not a synchronisation: the loop ends on done().
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
}

// ---- helpers ----

bool NinjamTestServer::setTempo (int bpm, int bpi)
{
    return commandOk ("set_tempo", TestJson::object ({ { "bpm", bpm }, { "bpi", bpi } }));
}

bool NinjamTestServer::setTopic (const std::string& topic, const std::string& by)
{
    return commandOk ("set_topic", TestJson::object ({ { "topic", topic }, { "by", by } }));
}

bool NinjamTestServer::sendChat (const std::string& client, const std::vector<std::string>& strings)
{
    TestJson list = TestJson::array();
    for (const auto& s : strings)
        list.push (s);
    TestJson args = TestJson::object ({ { "strings", list } });
    // An empty client name is left out of the request instead of being sent as a name.
    if (! client.empty())
        args.set ("client", client);
    return commandOk ("chat", std::move (args));
}

bool NinjamTestServer::configure (TestJson settings)
{
    return commandOk ("configure", std::move (settings));
}

TestJson NinjamTestServer::status()
{
    return command ("status");
}

bool NinjamTestServer::botJoin (const std::string& name, const std::vector<BotChannel>& channels)
{
    return commandOk ("bot_join", TestJson::object ({ { "name", name }, { "channels", channelsJson (channels) } }));
}

bool NinjamTestServer::botChannels (const std::string& name, const std::vector<BotChannel>& channels)
{
    return commandOk ("bot_channels", TestJson::object ({ { "name", name }, { "channels", channelsJson (channels) } }));
}

bool NinjamTestServer::botLeave (const std::string& name)
{
    return commandOk ("bot_leave", TestJson::object ({ { "name", name } }));
}

bool NinjamTestServer::botInterval (const std::string& name, int channel, const std::vector<unsigned char>& data,
                                    const std::string& codec, int chunk, std::string* guidHex,
                                    std::vector<int>* recipients)
{
    TestJson reply;
    // The interval's bytes travel as hex text, because a JSON string cannot hold arbitrary bytes.
    const bool ok = commandOk ("bot_interval",
                               TestJson::object ({ { "name", name }, { "channel", channel }, { "codec", codec },
                                                   { "data", toHex (data) }, { "chunk", chunk } }),
                               &reply);
    // The output parameters are written only on success; after a failure they keep what the caller
    // had in them.
    if (ok && guidHex)
        *guidHex = reply["guid"].asString();
    if (ok && recipients)
    {
        // Cleared first, so a vector used for several intervals holds the recipients of the latest
        // one.
        recipients->clear();
        for (const auto& r : reply["recipients"].items())
            recipients->push_back ((int) r.asInt());
    }
    return ok;
}

bool NinjamTestServer::botSilentInterval (const std::string& name, int channel)
{
    return commandOk ("bot_interval", TestJson::object ({ { "name", name }, { "channel", channel }, { "silent", true } }));
}

bool NinjamTestServer::fault (const std::string& client, const std::string& fault, TestJson params)
{
    TestJson args = params.isObject() ? std::move (params) : TestJson::object();
    // Set after the caller's parameters are taken over, so the client and the fault name are added
    // to them in one flat object.
    args.set ("client", client);
    args.set ("fault", fault);
    return commandOk ("fault", std::move (args));
}

bool NinjamTestServer::sendRaw (const std::string& client, const std::vector<unsigned char>& bytes, bool closeAfter)
{
    return commandOk ("send_raw",
                      TestJson::object ({ { "client", client }, { "hex", toHex (bytes) }, { "close", closeAfter } }));
}

bool NinjamTestServer::kick (const std::string& client)
{
    return commandOk ("kick", clientArgs (client));
}

std::vector<ReceivedMessage> NinjamTestServer::received (const std::string& client, int kind)
{
    TestJson args = clientArgs (client);
    // A negative kind sends no filter.
    if (kind >= 0)
        args.set ("kind", kind);
    TestJson reply;
    std::vector<ReceivedMessage> out;
    // An empty result can mean a failed command as well as no messages.
    if (! commandOk ("record", std::move (args), &reply))
        return out;
    for (const auto& m : reply["messages"].items())
    {
        ReceivedMessage r;
        r.seq = m["seq"].asInt();
        r.kind = (int) m["kind"].asInt();
        r.length = (int) m["length"].asInt();
        r.wireLength = (int) m["wire_length"].asInt();
        r.encrypted = m["encrypted"].asBool();
        // Payloads come as hex and are turned back into bytes; the decoded fields are kept beside
        // them as JSON.
        r.payload = fromHex (m["payload"].asString());
        r.fields = m["fields"];
        out.push_back (std::move (r));
    }
    return out;
}

std::vector<std::string> NinjamTestServer::clientErrors (const std::string& client)
{
    TestJson reply;
    std::vector<std::string> out;
    // Only the error list is read here, so the request sets "payload" to false. A failed command
    // gives an empty list.
    if (commandOk ("record", TestJson::object ({ { "client", client }, { "payload", false } }), &reply))
        for (const auto& e : reply["errors"].items())
            out.push_back (e.asString());
    return out;
}

namespace
{
TestJson waitArgs (const char* key, const std::string& who, int timeoutMs)
{
    // The server takes seconds: 1500 ms is sent as 1.5. Dividing by 1000.0 instead of 1000 keeps
    // the fraction.
    return TestJson::object ({ { key, who }, { "timeout", timeoutMs / 1000.0 } });
}

TestJson messageWaitArgs (const std::string& client, int kind, int count, int timeoutMs)
{
    TestJson args = waitArgs ("client", client, timeoutMs);
    args.set ("count", count);
    if (kind >= 0)
        args.set ("kind", kind);
    return args;
}
} // namespace

bool NinjamTestServer::waitForMessages (const std::string& client, int kind, int count, int timeoutMs)
{
    TestJson reply;
    // The timeout is passed twice: inside the arguments for the server's wait, and to commandOk
    // for this side's deadline. "ok" says that the command worked, "reached" that the condition
    // was met in time, and both are needed.
    return commandOk ("wait_for", messageWaitArgs (client, kind, count, timeoutMs), &reply, timeoutMs)
           && reply["reached"].asBool();
}

bool NinjamTestServer::waitForLogin (const std::string& user, int timeoutMs, TestJson* info)
{
    TestJson reply;
    const bool ok = commandOk ("wait_login", waitArgs ("user", user, timeoutMs), &reply, timeoutMs)
                    && reply["reached"].asBool();
    // info is left untouched when the login did not happen in time.
    if (ok && info)
        *info = reply["client"];
    return ok;
}

bool NinjamTestServer::waitForClosed (const std::string& client, int timeoutMs)
{
    TestJson reply;
    return commandOk ("wait_closed", waitArgs ("client", client, timeoutMs), &reply, timeoutMs)
           && reply["reached"].asBool();
}

bool NinjamTestServer::waitForConnections (int count, int timeoutMs)
{
    TestJson reply;
    return commandOk ("wait_clients", TestJson::object ({ { "count", count }, { "timeout", timeoutMs / 1000.0 } }),
                      &reply, timeoutMs)
           && reply["reached"].asBool();
}

NinjamTestServer::Pending NinjamTestServer::beginWaitForMessages (const std::string& client, int kind, int count,
                                                                  int timeoutMs)
{
    // The timeout here limits the server's wait; how long the test pumps for the reply is set
    // separately in pumpUntil().
    return begin ("wait_for", messageWaitArgs (client, kind, count, timeoutMs));
}

NinjamTestServer::Pending NinjamTestServer::beginWaitForLogin (const std::string& user, int timeoutMs)
{
    return begin ("wait_login", waitArgs ("user", user, timeoutMs));
}

NinjamTestServer::Pending NinjamTestServer::beginWaitForClosed (const std::string& client, int timeoutMs)
{
    return begin ("wait_closed", waitArgs ("client", client, timeoutMs));
}

std::vector<unsigned char> NinjamTestServer::fromHex (const std::string& hex)
{
    auto nibble = [] (char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // Characters that are not hex digits count as 0, so "g1" decodes to 01.
        return 0;
    };
    // Two digits make a byte; an odd digit at the end is ignored, so "abc" gives the single byte
    // AB.
    std::vector<unsigned char> out (hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (unsigned char) (nibble (hex[2 * i]) << 4 | nibble (hex[2 * i + 1]));
    return out;
}

std::string NinjamTestServer::toHex (const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out (bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The high half comes first, as fromHex() expects: 63 is 3 * 16 + 15 and becomes "3f".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}
} // namespace testsupport
