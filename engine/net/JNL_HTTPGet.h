#pragma once

#include "JNL_Connection.h"
#include "JNL_IAsyncDNS.h"
#include "JNL_IHTTPGet.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The parts of an address "[scheme://][credentials@]host[:port][/path]".
struct JNL_UrlParts
{
    std::string host;
    // 80 without a port; 0 when the port is not a number from 0 to 65535.
    int port = 80;
    // User name, colon and password (the text before the at sign), or empty.
    std::string credentials;
    // From the first '/' on; "/" when there is none.
    std::string path = "/";
};

JNL_UrlParts splitUrl (const char* url);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64Encode (std::string_view bytes);

class JNL_HTTPGet : public JNL_IHTTPGet
{
public:
    // resolver: handed to every connection (JNL_AUTODNS: each makes its own). The receive ring
    // is at least 4096 bytes. proxy: "[user:password@]host[:port]" (port 80 by default), or
    // null / empty for none.
    explicit JNL_HTTPGet (JNL_IAsyncDNS* resolver = JNL_AUTODNS, int receiveBufferSize = 4096, const char* proxy = nullptr);
    ~JNL_HTTPGet() override;

    JNL_HTTPGet (const JNL_HTTPGet&) = delete;
    JNL_HTTPGet& operator= (const JNL_HTTPGet&) = delete;

    void AddRequestHeader (const char* header) override;
    void StartRequest (const char* url, int httpMinorVersion, const char* method) override;
    int Poll() override;
    int ResponseState() const override;
    const char* AllResponseHeaders() const override { return m_responseHeaders.c_str(); }
    const char* ResponseHeader (const char* name) const override;
    const char* StatusLine() const override { return m_statusLine ? m_statusLine->c_str() : nullptr; }
    int StatusCode() const override;
    const char* ErrorText() const override { return m_errorText ? m_errorText->c_str() : nullptr; }
    int BodyBytesAvailable() const override;
    int ReadBody (void* buffer, int count) override;
    int PeekBody (void* buffer, int count) const override;
    int ContentLength() const override;
    JNL_Connection* Connection() const override { return m_connection.get(); }
    void ClearRequestHeaders() override { m_extraHeaders.clear(); }
    void SetTimeout (int milliseconds) override { m_timeoutMs = milliseconds > 0 ? milliseconds : 0; }

    // Deletes the connection and forgets the current request and response; the added headers,
    // the proxy and the time limit stay.
    void ResetRequest();

    // Makes the connection of every later request, redirects included, in place of a TCP
    // connection to host and port (the proxy's when one is set): a connection that is
    // connecting or connected, with at least the given ring sizes; null fails the request.
    // For tests and fuzzing, which bring the server's bytes themselves.
    using ConnectionFactory = std::function<JNL_Connection* (const char* host, int port, int sendBufferSize,
                                                             int receiveBufferSize)>;
    void SetConnectionFactory (ConnectionFactory factory) { m_connectionFactory = std::move (factory); }
    void SetError (const char* text);

    static constexpr int kMaxRedirects = 5;
    // Largest body (and largest header block) taken before the request fails.
    static constexpr long long kMaxResponseBytes = 4LL * 1024 * 1024;

private:
    enum
    {
        StateFailed = -1,
        StateStatusLine = 0,
        StateRedirect = 1,
        StateHeaders = 2,
        StateBody = 3
    };

    void startRequest (const char* url, int httpMinorVersion, const char* method);
    int fail (const char* text);
    // Polls the connection; false (and failed) when it reports an error.
    bool pollConnection();
    // A whole line is buffered. A CR that is the last byte received may still get its LF.
    bool lineReady (bool closed);
    int receiveRingSize() const;

    JNL_IAsyncDNS* m_resolver;
    std::unique_ptr<JNL_Connection> m_connection;
    int m_receiveSize;
    int m_state = StateStatusLine;
    int m_port = 0;
    std::string m_url;
    std::string m_host;
    std::string m_credentials;
    std::string m_requestPath;
    std::optional<std::string> m_proxyHost;
    int m_proxyPort = 0;
    std::string m_proxyCredentials;
    std::string m_extraHeaders;
    std::string m_responseHeaders;
    std::optional<std::string> m_statusLine;
    std::optional<std::string> m_errorText;

    int m_timeoutMs = 0;
    std::chrono::steady_clock::time_point m_requestStart {};
    int m_redirects = 0;
    long long m_bodyTaken = 0;
    std::string m_scratch;
    ConnectionFactory m_connectionFactory;
};
