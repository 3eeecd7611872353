/*
 * Builds OSC datagrams, sends them over loopback, collects and decodes what comes back, and runs
 * command line tools for the tests. Outgoing data goes from message() or bundle() to sendTo();
 * feedback goes from FeedbackListener through decode() into a list of values that valuesAt() and
 * lastAt() search. pumpUntil() ties the two together by running the JUCE message loop on the
 * calling thread until an effect shows. ChildLines reads a child's output on a thread of its own,
 * so a test can pump and watch at once.
 */
#include "OscTestSupport.h"

#include "OscPacketReader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace osctest
{
namespace
{
// Port 0 asks the kernel to pick a free one at bind.
sockaddr_in loopback (int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return a;
}
} // namespace

// Lets the kernel choose a port, reads it back and closes the socket. The port is free only at
// that moment: another program may take it before the caller binds, so a caller may have to try
// again with a new one.
int freeUdpPort()
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    auto a = loopback (0);
    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
        throw std::runtime_error ("no free UDP port");
    socklen_t length = sizeof a;
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
    ::close (fd);
    return ntohs (a.sin_port);
}

// Call it on the message thread. The condition is tested first and again after each message, so
// one that already holds returns true without handling anything, even with a timeout of 0.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // With true the call returns at once when no message is waiting. The short sleep then
        // keeps the loop from using a whole core.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void pumpFor (int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    // The condition itself ends the wait. The extra second only keeps the timeout of pumpUntil
    // from coming first.
    pumpUntil ([&] { return std::chrono::steady_clock::now() > deadline; }, milliseconds + 1000);
}

FeedbackListener::FeedbackListener()
{
    // Close-on-exec keeps the socket from leaking into the tools that ChildLines starts.
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto a = loopback (0);
    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
        throw std::runtime_error ("listener cannot bind");
    // Room for the largest ticks.
    const int bytes = 4 << 20;
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    socklen_t length = sizeof a;
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
    boundPort = ntohs (a.sin_port);
}

FeedbackListener::~FeedbackListener()
{
    if (fd >= 0)
        ::close (fd);
}

// Returns once nothing has arrived for a while: firstWaitMs for the first datagram, then waitMs
// after each one. Steady traffic with gaps shorter than waitMs keeps it going.
std::vector<std::vector<uint8_t>> FeedbackListener::receive (int firstWaitMs, int waitMs)
{
    std::vector<std::vector<uint8_t>> datagrams;
    // Larger than any UDP payload over IPv4, which ends at 65507 bytes, so nothing is cut off.
    std::vector<uint8_t> buffer (65536);
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, datagrams.empty() ? firstWaitMs : waitMs) <= 0)
            break;
        const ssize_t n = ::recv (fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            break;
        datagrams.emplace_back (buffer.begin(), buffer.begin() + n);
    }
    return datagrams;
}

// Keeps the order of arrival, which lastAt() needs to find the newest value.
std::vector<Value> FeedbackListener::receiveValues (int firstWaitMs, int waitMs)
{
    std::vector<Value> all;
    for (const auto& d : receive (firstWaitMs, waitMs))
    {
        auto values = decode (d);
        all.insert (all.end(), values.begin(), values.end());
    }
    return all;
}

// With no waiting time it takes just what is already queued, so that a later receive() sees only
// new feedback.
void FeedbackListener::drain()
{
    receive (0, 0);
}

// Gives one value per message, also from nested bundles, and looks at the first argument only. A
// message without arguments, or with another type, is still listed, so its address can be found.
std::vector<Value> decode (const std::vector<uint8_t>& datagram)
{
    std::vector<Value> values;
    OscPacketReader::read (datagram.data(), datagram.size(), [&] (const char* address, lo_message m) {
        Value v;
        v.address = address;
        if (lo_message_get_argc (m) >= 1)
        {
            v.type = lo_message_get_types (m)[0];
            lo_arg* a = lo_message_get_argv (m)[0];
            if (v.type == 'f')
                v.f = a->f;
            else if (v.type == 'i')
                v.i = a->i;
            else if (v.type == 's')
                v.s = &a->s;
        }
        values.push_back (v);
    });
    return values;
}

std::vector<Value> valuesAt (const std::vector<Value>& values, const std::string& address)
{
    std::vector<Value> found;
    std::copy_if (values.begin(), values.end(), std::back_inserter (found), [&] (const Value& v) { return v.address == address; });
    return found;
}

// Searches from the back for the newest value, or returns null. The pointer leads into the
// caller's vector and is good only as long as that is neither changed nor destroyed.
const Value* lastAt (const std::vector<Value>& values, const std::string& address)
{
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (it->address == address)
            return &*it;
    return nullptr;
}

// The type string drives the building: f and d each take the next float, i and h the next integer,
// s the next string, while T, F and N take nothing. With "fs" the first float comes before the
// first string. The lists must hold at least as many values as the types ask for.
std::vector<uint8_t> message (const std::string& address, const std::string& types, std::initializer_list<float> floats,
                              std::initializer_list<int32_t> ints, std::initializer_list<const char*> strings)
{
    lo_message m = lo_message_new();
    auto f = floats.begin();
    auto i = ints.begin();
    auto s = strings.begin();
    for (char t : types)
    {
        switch (t)
        {
            case 'f': lo_message_add_float (m, *f++); break;
            case 'i': lo_message_add_int32 (m, *i++); break;
            case 's': lo_message_add_string (m, *s++); break;
            case 'T': lo_message_add_true (m); break;
            case 'F': lo_message_add_false (m); break;
            case 'N': lo_message_add_nil (m); break;
            case 'd': lo_message_add_double (m, (double) *f++); break;
            case 'h': lo_message_add_int64 (m, (int64_t) *i++); break;
            default: break;
        }
    }
    // The length includes the padded address and type string, so the buffer fits the whole
    // datagram.
    size_t size = lo_message_length (m, address.c_str());
    std::vector<uint8_t> out (size);
    lo_message_serialise (m, address.c_str(), out.data(), &size);
    lo_message_free (m);
    return out;
}

std::vector<uint8_t> floatMessage (const std::string& address, float value)
{
    return message (address, "f", { value });
}

// The elements are not looked at, so bundles can be nested and damaged messages wrapped on
// purpose.
std::vector<uint8_t> bundle (const std::vector<std::vector<uint8_t>>& elements)
{
    // "#bundle" with its closing zero, then the 8-byte time tag 1, which OSC defines as
    // "immediately".
    std::vector<uint8_t> out = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    for (const auto& e : elements)
    {
        // The size goes out big-endian, whatever the machine: 32 bytes become 0, 0, 0, 32.
        const uint32_t n = (uint32_t) e.size();
        out.push_back ((uint8_t) (n >> 24));
        out.push_back ((uint8_t) (n >> 16));
        out.push_back ((uint8_t) (n >> 8));
        out.push_back ((uint8_t) n);
        out.insert (out.end(), e.begin(), e.end());
    }
    return out;
}

void sendTo (int port, const std::vector<uint8_t>& datagram)
{
    // A new socket for each datagram, so every one comes from loopback but not from a fixed port.
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto a = loopback (port);
    ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&a), sizeof a);
    ::close (fd);
}

// Makes a snapshot entry as the engine would report it. Names too long for the fixed buffers are
// cut, and the lengths are taken from the copy.
NJClient::RemoteUserInfo user (const std::string& name, std::initializer_list<std::string> channels)
{
    NJClient::RemoteUserInfo u;
    std::strncpy (u.name, name.c_str(), sizeof u.name - 1);
    u.nameLength = (int) std::strlen (u.name);
    int index = 0;
    for (const auto& c : channels)
    {
        NJClient::RemoteChannelInfo ch;
        std::strncpy (ch.name, c.c_str(), sizeof ch.name - 1);
        ch.nameLength = (int) std::strlen (ch.name);
        ch.channelIndex = index;
        index += 2; // engine indices need not be 0, 1, 2, ...
        ch.subscribed = true;
        u.channels.push_back (ch);
    }
    return u;
}

// Goes through the shell, so arguments with special characters need quotes. It blocks until the
// command ends, and the message loop stands still meanwhile. 0 means that it ran and succeeded.
int run (const std::string& command)
{
    return std::system (command.c_str());
}
} // namespace osctest

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

// Hands the test's own environment on to the child.
extern char** environ;

namespace osctest
{
// Owned jointly by the object and its reader thread. The mutex guards the lines, and changed is
// signalled for each new one.
struct ChildLines::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

ChildLines::ChildLines (const std::vector<std::string>& argv) : shared (std::make_shared<Shared>())
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;
    // Pointers into the caller's strings, good for the length of the spawn call, which is all they
    // are needed for. The list must end with a null.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Puts the pipe on the child's standard output. The copy made by dup2 is not close-on-exec, so
    // it survives while both original ends close in the child.
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    pid_t child = -1;
    if (::posix_spawnp (&child, args[0], &actions, nullptr, args.data(), environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy (&actions);
    pid = child;
    ::close (fds[1]);
    // The write end was closed just above. If it stayed open here, the reader would never see the
    // end of the output and the destructor would wait forever.
    outFd = fds[0];
    // The thread gets copies of the descriptor and the shared pointer and never touches the object
    // itself.
    reader = std::thread ([fd = outFd, s = shared] {
        // Holds a line that is not complete yet: "ab" from one read and "c" with a newline from
        // the next are stored as "abc". Text after the last newline is never stored.
        std::string pending;
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = ::read (fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append (buffer, (size_t) n);
            size_t newline;
            while ((newline = pending.find ('\n')) != std::string::npos)
            {
                const std::lock_guard<std::mutex> lock (s->mutex);
                s->lines.push_back (pending.substr (0, newline));
                pending.erase (0, newline + 1);
                s->changed.notify_all();
            }
        }
    });
}

// The order matters. Ending the child closes its side of the pipe, which lets the reader finish;
// only after the join is the descriptor closed, so it is never taken from under a running read.
ChildLines::~ChildLines()
{
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
    if (reader.joinable())
        reader.join();
    if (outFd >= 0)
        ::close (outFd);
}

// Looks through all lines from the start, so one that came before the call counts too. Returns an
// empty string on timeout. The lock is held while match runs, so match must not call back into
// lines().
std::string ChildLines::waitForLine (const std::function<bool (const std::string&)>& match, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    std::string found;
    shared->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] {
        for (const auto& line : shared->lines)
            if (match (line))
            {
                found = line;
                return true;
            }
        return false;
    });
    return found;
}

// Returns a copy, so the caller can go through it while the reader adds more.
std::vector<std::string> ChildLines::lines()
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->lines;
}
} // namespace osctest
