#pragma once

#include <cstdint>

#include <netinet/in.h>

// The small POSIX layer under the connection and the resolver. Every call is non-blocking
// except the two lookups, which only the resolver's worker thread makes.
namespace SocketOps
{
// IPv4 address with all bits set: "unknown" or "failed" for the resolver and the connection.
constexpr uint32_t kNoAddress = 0xffffffffu;

enum class IoResult
{
    Done,       // bytes moved (count in the out value)
    WouldBlock, // nothing to do now; try again later
    PeerClosed, // receive only: orderly shutdown by the peer
    Failed      // any other error
};

enum class ConnectProgress
{
    Pending,
    Connected,
    Failed,
    PollFailed
};

// A close-on-exec IPv4 stream socket, or -1.
int createTcpSocket();
bool setNonBlocking (int fd);
// Shuts down both directions and closes; -1 is ignored.
void closeSocket (int fd);
// Binds to the address (network order), port 0.
bool bindAddress (int fd, uint32_t address);

// Non-blocking connect: Connected, Pending (in progress) or Failed.
ConnectProgress startConnect (int fd, const sockaddr_in& address);
// Zero-time check of a connect in progress. Linux reports a refused connect as writable,
// so the socket's pending error decides.
ConnectProgress checkConnect (int fd);

// Never raises SIGPIPE; EINTR is retried.
IoResult sendSome (int fd, const void* data, int count, int& sent);
IoResult receiveSome (int fd, void* data, int count, int& received);

// Local address of the socket in network order, 0 on failure.
uint32_t localAddress (int fd);

// Strict a.b.c.d parse, network order; kNoAddress when the text is not one.
uint32_t parseDottedQuad (const char* text);

// Blocking lookups (worker thread only). First IPv4 address in network order or kNoAddress;
// the host's name or an empty text.
uint32_t lookupName (const char* name);
bool lookupAddress (uint32_t address, char* name, int capacity);
} // namespace SocketOps
