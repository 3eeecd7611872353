/*
 * Runs one HTTP download in small steps and turns its end into a filled ServerListResult. start()
 * builds a client, each poll() advances it and moves the bytes that have arrived into body, and
 * the completed text goes to parseServerList. Both endings, failure and completion, pass through
 * reset(), so poll() returns false afterwards until start() is called again.
 */
#include "ServerListFetcher.h"

#include "JNL_HTTPGet.h"
#include "ServerListParser.h"

namespace
{
// The client refuses a longer body itself; the list relies on that cap.
static_assert (JNL_HTTPGet::kMaxResponseBytes == ServerListDefaults::maxBodyBytes);

constexpr int readChunkBytes = 4096;

// The lobby shows the error text; a failure must never look like an empty list.
const char* orFallback (const char* text)
{
    return text != nullptr && *text != 0 ? text : "Failed to download server list";
}
} // namespace

ServerListFetcher::ServerListFetcher (int timeLimit)
    : timeLimitMs (timeLimit)
{
}

ServerListFetcher::~ServerListFetcher() = default;

void ServerListFetcher::reset()
{
    http.reset();
    body.clear();
    replyCode = 0;
    active = false;
}

void ServerListFetcher::start (const std::string& address)
{
    reset();
    url = address;
    if (url.empty())
        return;

    http = std::make_unique<JNL_HTTPGet> (JNL_AUTODNS, ServerListDefaults::receiveBufferBytes, nullptr);
    http->SetTimeout (timeLimitMs);
    http->AddRequestHeader ("User-Agent: Trosil");
    http->AddRequestHeader ("Accept: text/plain, application/json");
    http->StartRequest (url.c_str(), 0, "GET");
    active = true;
}

bool ServerListFetcher::poll (ServerListResult& result)
{
    if (! active)
        return false;

    const int rc = http->Poll();
    if (rc < 0)
    {
        // The error text is copied before reset() destroys the client that supplied it. Body bytes
        // already collected are dropped with it, so half a list is never parsed.
        result.entries.clear();
        result.error = orFallback (http->ErrorText());
        reset();
        return true;
    }

    // Draining comes before the completion test below, so bytes that arrive in the final step are
    // still part of what gets parsed.
    if (http->ResponseState() > 1)
    {
        char buffer[readChunkBytes];
        while (http->BodyBytesAvailable() > 0)
        {
            const int n = http->ReadBody (buffer, readChunkBytes);
            if (n < 1)
                break;
            body.append (buffer, (size_t) n);
        }
    }

    if (rc != 1)
        return false;

    replyCode = http->StatusCode();
    result.entries.clear();
    if (replyCode < 200 || replyCode > 299)
    {
        result.error = orFallback (http->StatusLine());
    }
    else
    {
        result.error.clear();
        // The parser's own message wins; the general one only fills in when it left none.
        if (! parseServerList (body, result) && result.error.empty())
            result.error = "Failed to parse server list";
    }
    finish();
    return true;
}

void ServerListFetcher::finish()
{
    // The reply code outlives the reset, for whoever reports on the last download.
    const int code = replyCode;
    reset();
    replyCode = code;
}
