#pragma once

class JNL_Connection;

// A minimal non-blocking HTTP/1.x GET client: one request at a time, 301/302 followed, the
// body read as it arrives and ended by the server closing. No TLS, no chunked decoding.
class JNL_IHTTPGet
{
public:
    virtual ~JNL_IHTTPGet() {}

    // Appended to every later request of this object, redirects included. A line holding
    // CR or LF is ignored.
    virtual void AddRequestHeader (const char* header) = 0;
    // Starts a request; failures show as ResponseState -1 with an error text.
    virtual void StartRequest (const char* url, int httpMinorVersion, const char* method) = 0;
    // -1 failed (ErrorText says why), 0 running, 1 done: the server closed the connection.
    virtual int Poll() = 0;
    // -1 failed, 0 before the headers, 1 reading headers, 2 reading the body.
    virtual int ResponseState() const = 0;
    // Every header line NUL-terminated, the block ended by one more NUL.
    virtual const char* AllResponseHeaders() const = 0;
    // Value of the first header of that name (case ignored, a trailing ':' allowed), or null.
    virtual const char* ResponseHeader (const char* name) const = 0;
    // Null until the status line has been read.
    virtual const char* StatusLine() const = 0;
    // The number after the status line's first space; 0 without one.
    virtual int StatusCode() const = 0;
    // Null until something failed; never empty after a failure.
    virtual const char* ErrorText() const = 0;
    // Body access; 0 unless reading the body.
    virtual int BodyBytesAvailable() const = 0;
    virtual int ReadBody (void* buffer, int count) = 0;
    virtual int PeekBody (void* buffer, int count) const = 0;
    // "content-length" as a number, 0 when absent.
    virtual int ContentLength() const = 0;
    virtual JNL_Connection* Connection() const = 0;

    // Drops the headers added so far.
    virtual void ClearRequestHeaders() = 0;
    // Time limit for each request the caller starts, redirects included, in milliseconds on
    // a monotonic clock; 0 (the default) for none. Past it, Poll fails with "timed out".
    virtual void SetTimeout (int milliseconds) = 0;
};
