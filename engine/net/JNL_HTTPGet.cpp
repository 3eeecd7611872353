#include "JNL_HTTPGet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

namespace
{
// Longest texts without the NUL. Poll passes each plus one as the capacity, so both fit its line
// array of 4096 bytes.
constexpr int kStatusLineMax = 4094;
constexpr int kHeaderLineMax = 4095;

bool startsWithNoCase (const char* text, const char* prefix)
{
    return ::strncasecmp (text, prefix, std::strlen (prefix)) == 0;
}

const char* skipBlanks (const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Leading decimal digits, clamped; 0 without any.
int leadingNumber (const char* p)
{
    // The wide type holds one more digit on top of the clamp, so the product cannot overflow
    // before min cuts it back.
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min (v * 10 + (*p - '0'), 0x7fffffffLL);
    return (int) v;
}

// Spaces and control characters would split the request line or inject header lines.
bool isSafeUrlText (const std::string& url)
{
    return std::none_of (url.begin(), url.end(), [] (char c) {
        // Without the cast, bytes from 0x80 up could be negative and would be refused as control
        // characters.
        const auto u = (unsigned char) c;
        return u <= 0x20 || u == 0x7f;
    });
}

// Only plain http can be fetched; a URL without a scheme counts as http.
bool hasHttpScheme (const std::string& url)
{
    const size_t sep = url.find ("://");
    return sep == std::string::npos || (sep == 4 && ::strncasecmp (url.c_str(), "http", 4) == 0);
}
} // namespace

JNL_UrlParts splitUrl (const char* url)
{
    JNL_UrlParts parts;
    std::string rest = url != nullptr ? url : "";
    const size_t scheme = rest.find ("://");
    if (scheme != std::string::npos)
        rest.erase (0, scheme + 3);

    const size_t slash = rest.find ('/');
    if (slash != std::string::npos)
    {
        parts.path = rest.substr (slash);
        rest.erase (slash);
    }

    // The last at sign: a password may hold one, a host never does.
    const size_t at = rest.rfind ('@');
    if (at != std::string::npos)
    {
        parts.credentials = rest.substr (0, at);
        rest.erase (0, at + 1);
    }

    const size_t colon = rest.find (':');
    if (colon != std::string::npos)
    {
        const std::string digits = rest.substr (colon + 1);
        // At most five digits reach stoi, so it cannot throw. "h:" and "h:99999" both end with
        // port 0, which startRequest refuses.
        const bool numeric = ! digits.empty() && digits.size() <= 5
                             && std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; });
        const int port = numeric ? std::stoi (digits) : 0;
        parts.port = port <= 65535 ? port : 0;
        rest.erase (colon);
    }
    parts.host = rest;
    return parts;
}

std::string base64Encode (std::string_view bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve ((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        const unsigned v = ((unsigned char) bytes[i] << 16) | ((unsigned char) bytes[i + 1] << 8) | (unsigned char) bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size())
    {
        const bool two = i + 1 < bytes.size();
        // One or two bytes are left, and the missing ones count as zero bits. The single byte "M"
        // (77) gives the indexes 19 and 16, so the output is "TQ==".
        const unsigned v = ((unsigned char) bytes[i] << 16) | (two ? (unsigned char) bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += two ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

JNL_HTTPGet::JNL_HTTPGet (JNL_IAsyncDNS* resolver, int receiveBufferSize, const char* proxy)
    : m_resolver (resolver),
      m_receiveSize (receiveBufferSize)
{
    if (proxy != nullptr && *proxy != 0)
    {
        const JNL_UrlParts p = splitUrl (proxy);
        // m_proxyHost stays unset without a host, and its presence alone decides between the proxy
        // and a direct connection later.
        if (! p.host.empty())
        {
            m_proxyHost = p.host;
            m_proxyPort = p.port;
            m_proxyCredentials = p.credentials;
        }
    }
}

JNL_HTTPGet::~JNL_HTTPGet()
{
    ResetRequest();
}

// Leaves m_redirects and m_requestStart alone: startRequest calls this for redirects too, and the
// redirect limit and the time limit must span the whole chain.
void JNL_HTTPGet::ResetRequest()
{
    m_connection.reset();
    m_url.clear();
    m_host.clear();
    m_credentials.clear();
    m_requestPath.clear();
    m_port = 0;
    m_statusLine.reset();
    m_responseHeaders.clear();
    m_errorText.reset();
    m_bodyTaken = 0;
    m_state = StateStatusLine;
}

// Changes the text only; the state becomes failed through fail.
void JNL_HTTPGet::SetError (const char* text)
{
    m_errorText = text != nullptr ? text : "";
}

// Returns -1 so that Poll can fail and return in one statement. The text is copied, so it may come
// from a local buffer or from the connection.
int JNL_HTTPGet::fail (const char* text)
{
    SetError (text);
    m_state = StateFailed;
    return -1;
}

void JNL_HTTPGet::AddRequestHeader (const char* header)
{
    if (header == nullptr || std::strpbrk (header, "\r\n") != nullptr)
        return;
    // Each kept line carries its own CR LF, so startRequest can insert the block unchanged.
    m_extraHeaders += header;
    m_extraHeaders += "\r\n";
}

void JNL_HTTPGet::StartRequest (const char* url, int httpMinorVersion, const char* method)
{
    // Only a request from the caller restarts the count and the clock; redirects enter through
    // startRequest directly.
    m_redirects = 0;
    m_requestStart = std::chrono::steady_clock::now();
    startRequest (url, httpMinorVersion, method);
}

void JNL_HTTPGet::startRequest (const char* url, int httpMinorVersion, const char* method)
{
    ResetRequest();
    std::string request;
    try
    {
        m_url = url != nullptr ? url : "";
        if (! isSafeUrlText (m_url))
        {
            fail ("invalid URL");
            return;
        }
        if (! hasHttpScheme (m_url))
        {
            fail ("unsupported URL scheme");
            return;
        }
        const JNL_UrlParts parts = splitUrl (m_url.c_str());
        m_host = parts.host;
        m_port = parts.port;
        m_credentials = parts.credentials;
        m_requestPath = parts.path;
        if (m_host.empty() || m_port == 0)
        {
            fail ("invalid URL");
            return;
        }

        const int minor = ((httpMinorVersion % 10) + 10) % 10;
        request = std::string (method != nullptr && *method != 0 ? method : "GET") + " "
                  + (m_proxyHost ? m_url : m_requestPath) + " HTTP/1." + char ('0' + minor) + "\r\n";
        request += "Host:" + m_host + "\r\n";
        if (! m_credentials.empty())
            request += "Authorization: Basic " + base64Encode (m_credentials) + "\r\n";
        if (m_proxyHost && ! m_proxyCredentials.empty())
            request += "Proxy-Authorization: Basic " + base64Encode (m_proxyCredentials) + "\r\n";
        request += m_extraHeaders;
        request += "\r\n";
    }
    catch (const std::bad_alloc&)
    {
        fail ("error allocating memory");
        return;
    }

    const int length = (int) std::min<size_t> (request.size(), 0x7ffffff0);
    const std::string& host = m_proxyHost ? *m_proxyHost : m_host;
    const int port = m_proxyHost ? m_proxyPort : m_port;
    if (m_connectionFactory)
        m_connection.reset (m_connectionFactory (host.c_str(), port, length + 4, receiveRingSize()));
    else
        m_connection.reset (new (std::nothrow) JNL_Connection (m_resolver, length + 4, receiveRingSize()));
    if (m_connection == nullptr || m_connection->SendSpace() < length)
    {
        m_connection.reset();
        fail ("could not create connection object");
        return;
    }
    if (! m_connectionFactory)
        m_connection->ConnectHost (host.c_str(), port);
    m_connection->SendText (request.c_str());
}

// Sizes the ring and also tells lineReady and Poll when it is full, so both uses must get the same
// number.
int JNL_HTTPGet::receiveRingSize() const
{
    return std::max (m_receiveSize, 4096);
}

bool JNL_HTTPGet::pollConnection()
{
    m_connection->Poll (-1, -1, nullptr, nullptr);
    // Only StateError counts as a failure. A closed connection is left to Poll, because the close
    // is also the normal end of a body.
    if (m_connection->State() != JNL_IConnection::StateError)
        return true;
    const char* text = m_connection->ErrorText();
    fail (text != nullptr && *text != 0 ? text : "connection failed");
    return false;
}

bool JNL_HTTPGet::lineReady (bool closed)
{
    const int length = m_connection->ReceiveLineLength();
    if (length == 0)
        return false;
    const int available = m_connection->ReceiveAvailable();
    // A byte after the line end settles it, and after a close or with a full ring no further byte
    // can come, so waiting would never end.
    if (closed || length < available || available >= receiveRingSize())
        return true;
    // The line end is the last byte received: a CR may be the first half of CR LF, and taking
    // it alone would turn the LF into an empty line, the end of the headers.
    m_scratch.resize ((size_t) available);
    m_connection->Peek (m_scratch.data(), available);
    return m_scratch.back() != '\r';
}

int JNL_HTTPGet::Poll()
{
    if (m_state == StateFailed || m_connection == nullptr)
        return -1;
    // Applies in every state, the body included, and also to calls made after Poll has already
    // returned 1.
    if (m_timeoutMs > 0 && std::chrono::steady_clock::now() - m_requestStart > std::chrono::milliseconds (m_timeoutMs))
        return fail ("timed out");
    if (! pollConnection())
        return -1;

    // The status line and the headers each get one extra socket poll per call when a line is
    // incomplete. That bounds a call to three polls, so a slow server cannot keep it looping.
    bool polledForStatus = false;
    bool polledForHeader = false;
    for (;;)
    {
        const bool closed = m_connection->State() == JNL_IConnection::StateClosed;
        if (m_state == StateBody)
        {
            // Bytes already read plus those still waiting, so reading quickly does not get round
            // the limit.
            if (m_bodyTaken + m_connection->ReceiveAvailable() > kMaxResponseBytes)
                return fail ("response too large");
            // With 1, body bytes may still wait in the ring; the caller should drain them with
            // ReadBody.
            return closed ? 1 : 0;
        }

        // Lines already received are parsed even when the connection has closed: a whole
        // response can arrive together with the close.
        if (! lineReady (closed))
        {
            if (closed)
            {
                if (m_state == StateStatusLine)
                    return fail ("no HTTP response");
                if (m_state == StateRedirect)
                    return fail ("redirect without location");
                return fail ("connection closed before the end of the headers");
            }
            // A full ring without a line end can take no more bytes, so the line could never be
            // completed.
            if (m_connection->ReceiveAvailable() >= receiveRingSize())
                return fail ("response header too long");
            bool& polled = m_state == StateStatusLine ? polledForStatus : polledForHeader;
            if (m_state == StateRedirect || polled)
                return 0;
            polled = true;
            if (! pollConnection())
                return -1;
            continue;
        }

        char line[kHeaderLineMax + 1];
        if (m_state == StateStatusLine)
        {
            m_connection->ReceiveLine (line, kStatusLineMax + 1);
            // Stored before StatusCode is called, which parses this member.
            m_statusLine = line;
            const int code = StatusCode();
            if (code == 200 || code == 206)
            {
                m_state = StateHeaders;
            }
            else if (code == 301 || code == 302)
            {
                // Five redirects are followed; the sixth such answer fails.
                if (m_redirects >= kMaxRedirects)
                    return fail ("too many redirects");
                m_state = StateRedirect;
            }
            else
            {
                // The status line becomes the error text, such as "HTTP/1.1 404 Not Found", and
                // StatusCode still returns 404.
                return fail (line[0] != 0 ? line : "no HTTP response");
            }
            continue;
        }

        m_connection->ReceiveLine (line, kHeaderLineMax + 1);
        if (m_state == StateRedirect)
        {
            if (line[0] == 0)
                return fail ("redirect without location");
            if (startsWithNoCase (line, "Location:"))
            {
                // 9 is the length of "Location:". An empty value is passed over and the search
                // goes on with the next line.
                const char* value = skipBlanks (line + 9);
                if (*value != 0)
                {
                    ++m_redirects;
                    const std::string target (value);
                    // Replaces m_connection, so the loop must not go on with the old response. The
                    // new request is an HTTP/1.0 GET whatever the caller first asked for, and the
                    // next Poll starts moving its bytes.
                    startRequest (target.c_str(), 0, "GET");
                    return m_state == StateFailed ? -1 : 0;
                }
            }
            continue;
        }

        // Reading headers.
        if (line[0] == 0)
        {
            m_state = StateBody;
            continue;
        }
        // Empty lines never get here, so no empty entry can end the walk in ResponseHeader early.
        m_responseHeaders.append (line);
        m_responseHeaders.push_back ('\0');
        if ((long long) m_responseHeaders.size() > kMaxResponseBytes)
            return fail ("response too large");
    }
}

int JNL_HTTPGet::ResponseState() const
{
    switch (m_state)
    {
        case StateFailed: return -1;
        case StateHeaders: return 1;
        case StateBody: return 2;
        // A redirect being read also reports 0, so callers see the chain as one request still
        // waiting for its headers.
        default: return 0;
    }
}

const char* JNL_HTTPGet::ResponseHeader (const char* name) const
{
    if (name == nullptr)
        return nullptr;
    size_t nameLength = std::strlen (name);
    if (nameLength > 0 && name[nameLength - 1] == ':')
        --nameLength;
    // A block of NUL-terminated lines; the std::string adds the final NUL.
    for (const char* p = m_responseHeaders.c_str(); *p != 0; p += std::strlen (p) + 1)
    {
        const char* colon = std::strchr (p, ':');
        // The lengths must match too, or "Content" would find "Content-Length". The result points
        // into m_responseHeaders and is valid only until that changes.
        if (colon != nullptr && (size_t) (colon - p) == nameLength && ::strncasecmp (p, name, nameLength) == 0)
            return skipBlanks (colon + 1);
    }
    return nullptr;
}

int JNL_HTTPGet::StatusCode() const
{
    if (! m_statusLine)
        return 0;
    const size_t space = m_statusLine->find (' ');
    // "HTTP/1.1 200 OK" has its first space at 8, and the digits after it give 200.
    return space == std::string::npos ? 0 : leadingNumber (skipBlanks (m_statusLine->c_str() + space + 1));
}

int JNL_HTTPGet::BodyBytesAvailable() const
{
    return m_state == StateBody && m_connection != nullptr ? m_connection->ReceiveAvailable() : 0;
}

int JNL_HTTPGet::ReadBody (void* buffer, int count)
{
    if (m_state != StateBody || m_connection == nullptr)
        return 0;
    const int n = m_connection->Receive (buffer, count);
    // Poll adds this total to the bytes still waiting when it checks the size limit.
    m_bodyTaken += n;
    return n;
}

int JNL_HTTPGet::PeekBody (void* buffer, int count) const
{
    if (m_state != StateBody || m_connection == nullptr)
        return 0;
    // m_bodyTaken stays as it is, since peeked bytes remain in the ring and are counted there.
    return m_connection->Peek (buffer, count);
}

int JNL_HTTPGet::ContentLength() const
{
    // Informative only: Poll ends the body at the close, not at this length. A value without
    // leading digits also gives 0.
    const char* value = ResponseHeader ("content-length");
    return value != nullptr ? leadingNumber (value) : 0;
}
