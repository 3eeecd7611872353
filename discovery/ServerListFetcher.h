#pragma once

#include "ServerListDefaults.h"
#include "ServerListResult.h"

#include <memory>
#include <string>

class JNL_HTTPGet;

// The download of the public room list: one plain HTTP GET, polled step by step from the
// network thread (never blocking), parsed once the server has closed the connection. Every
// started download produces exactly one result: the rooms, or an error text and no rooms.
// Used on one thread only.
class ServerListFetcher
{
public:
    // timeLimitMs: the whole download, redirects included.
    explicit ServerListFetcher (int timeLimitMs = ServerListDefaults::downloadTimeLimitMs);
    ~ServerListFetcher();

    ServerListFetcher (const ServerListFetcher&) = delete;
    ServerListFetcher& operator= (const ServerListFetcher&) = delete;

    // Abandons any running download and starts one from address; an empty address leaves the
    // fetcher idle (no result will come).
    void start (const std::string& address);

    // One step of the download. True when result has been filled (rooms or error), false
    // while the download runs or when none is active.
    bool poll (ServerListResult& result);

    // Drops the running download, if any, and the body collected so far.
    void reset();

    bool isActive() const { return active; }
    // Address of the running or last download.
    const std::string& getUrl() const { return url; }
    // Status code of the last completed response; 0 after a start or a reset.
    int getReplyCode() const { return replyCode; }

private:
    void finish();

    int timeLimitMs;
    // A fresh client for every download, so nothing of an earlier request (headers above
    // all) carries over into the next.
    std::unique_ptr<JNL_HTTPGet> http;
    bool active = false;
    std::string body;
    std::string url;
    int replyCode = 0;
};
