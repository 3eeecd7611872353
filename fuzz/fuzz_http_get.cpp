// The HTTP response reader on arbitrary server bytes: status line, headers, Location and
// redirects, lengths, line reading and the body, through the real connection and its rings.
// Input: an options byte, then the response of the first connection; "\xffNEXT\xff" starts
// the response of the next one (a redirect makes a new connection). Options: bits 0-1 the
// receive ring (4096 << n), bit 2 through a proxy, bit 3 HTTP/1.0, bit 4 a time limit.
// Every connection is a socket pair whose far end has already sent its bytes and shut its
// side, so nothing leaves the process.

#include "JNL_Connection.h"
#include "JNL_HTTPGet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

constexpr std::string_view kNext = "\xffNEXT\xff";

struct Responses
{
    std::vector<std::string_view> parts;
    size_t next = 0;
    std::vector<int> farEnds;

    ~Responses()
    {
        for (int fd : farEnds)
            ::close (fd);
    }

    JNL_Connection* connect (int sendSize, int receiveSize)
    {
        if (next >= parts.size())
            return nullptr; // nobody listens there
        int fds[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return nullptr;
        const std::string_view bytes = parts[next++];
        for (size_t sent = 0; sent < bytes.size();)
        {
            const ssize_t n = ::send (fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
        ::shutdown (fds[1], SHUT_WR);
        farEnds.push_back (fds[1]);
        auto* connection = new JNL_Connection (nullptr, sendSize, receiveSize);
        connection->ConnectSocket (fds[0], nullptr);
        return connection;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const uint8_t options = data[0];
    Responses responses;
    std::string_view rest ((const char*) data + 1, size - 1);
    for (;;)
    {
        const size_t at = rest.find (kNext);
        responses.parts.push_back (rest.substr (0, at));
        if (at == std::string_view::npos || responses.parts.size() > JNL_HTTPGet::kMaxRedirects + 2)
            break;
        rest.remove_prefix (at + kNext.size());
    }

    JNL_HTTPGet get (nullptr, 4096 << (options & 3), (options & 4) ? "user:pw@proxy.invalid:3128" : nullptr);
    get.SetConnectionFactory ([&responses] (const char*, int, int sendSize, int receiveSize) {
        return responses.connect (sendSize, receiveSize);
    });
    get.AddRequestHeader ("User-Agent: fuzz");
    if (options & 16)
        get.SetTimeout (60000);
    get.StartRequest ("http://list.invalid:8080/servers?x=1", (options & 8) ? 0 : 1, "GET");

    char body[8192];
    long long taken = 0;
    for (int poll = 0; poll < 4096; ++poll)
    {
        const int result = get.Poll();
        check (result >= -1 && result <= 1);
        const int state = get.ResponseState();
        check (state >= -1 && state <= 2);
        if (state == 2)
        {
            check (get.BodyBytesAvailable() >= 0);
            check (get.PeekBody (body, 16) >= 0);
            const int n = get.ReadBody (body, (int) sizeof (body));
            check (n >= 0 && n <= (int) sizeof (body));
            taken += n;
        }
        if (result != 0)
            break;
    }
    check (taken <= JNL_HTTPGet::kMaxResponseBytes + 8192);

    // What a caller reads afterwards.
    if (get.ResponseState() < 0)
        check (get.ErrorText() != nullptr && *get.ErrorText() != 0);
    if (const char* line = get.StatusLine())
        check (std::strlen (line) <= 4096);
    (void) get.StatusCode();
    check (get.ContentLength() >= 0);
    for (const char* name : { "content-length", "Location:", "content-type", "" })
        if (const char* value = get.ResponseHeader (name))
            check (std::strlen (value) < 8192);
    for (const char* p = get.AllResponseHeaders(); *p != 0; p += std::strlen (p) + 1)
        check (std::strlen (p) <= 4096);
    return 0;
}
