#pragma once

// Shared by the video tests (no JUCE): the stand-in xdg-open every test process of this
// folder finds first on PATH, a helper process with line-based output, and a bare WebSocket
// client that can also fail to read on purpose.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace videotest
{
// The folder of this test process (removed at exit).
const std::string& tempDir();

// Every call of the stand-in xdg-open, in order: its arguments, one vector per call.
std::vector<std::vector<std::string>> xdgOpenCalls();
// Per call: whether the descriptor named by $TROSIL_XDG_PROBE_FD was open in the stand-in.
std::vector<bool> xdgOpenSawProbe();
void clearXdgOpenCalls();
// Waits (bounded) until at least n calls are logged.
bool waitForXdgOpenCalls (size_t n, int timeoutMs = 5000);

// A child process whose standard output is read line by line; stdin is a pipe that is closed
// to ask it to end. Ends it (bounded, then SIGKILL by its pid) when destroyed.
class LineProcess
{
public:
    explicit LineProcess (const std::vector<std::string>& argv);
    ~LineProcess();
    LineProcess (const LineProcess&) = delete;
    LineProcess& operator= (const LineProcess&) = delete;

    bool started() const { return pid > 0; }
    // Reads what is there, waiting up to timeoutMs for the first new line.
    void poll (int timeoutMs);
    // Until pred holds over all lines so far, or the time is up.
    bool waitFor (const std::function<bool (const std::vector<std::string>&)>& pred, int timeoutMs);
    bool waitForLine (const std::string& line, int timeoutMs);
    size_t count (const std::string& prefix) const;
    // Lines that start with prefix, prefix removed.
    std::vector<std::string> linesWith (const std::string& prefix) const;
    const std::vector<std::string>& lines() const { return all; }
    // Closes stdin and waits (bounded) for the end; true when it exited with status 0.
    bool finish (int timeoutMs = 10000);

private:
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string partial;
    std::vector<std::string> all;
    bool exitedOk = false;
};

// The pages of tests/video/ws_pages.py: /usr/bin/python3 with python3-websockets.
std::vector<std::string> pagesCommand (int port, const std::string& origin, int count, int silent = 0,
                                       double seconds = 60.0);

struct Frame
{
    int opcode = -1; // -1: nothing (time-out), -2: the connection ended
    std::string payload;
};

// A minimal WebSocket client on a blocking socket; every wait is bounded.
class RawWebSocketClient
{
public:
    RawWebSocketClient() = default;
    ~RawWebSocketClient();
    RawWebSocketClient (const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator= (const RawWebSocketClient&) = delete;

    // TCP only.
    bool connectTcp (int port, int timeoutMs = 3000);
    // TCP and the upgrade; returns the HTTP status (101 on success), -1 when the connection
    // ended without an answer. An empty origin sends no Origin header.
    int open (int port, const std::string& origin, int timeoutMs = 3000);
    // Shrinks the receive buffer (a page that reads slowly fills up fast); before connecting.
    void setSmallReceiveBuffer() { smallBuffer = true; }

    Frame readFrame (int timeoutMs);
    // Reads until a text frame arrives (answering pings); opcode -1/-2 as readFrame.
    Frame readText (int timeoutMs);
    bool sendFrame (int opcode, const std::string& payload);
    // True when the peer has closed the TCP connection within timeoutMs (EOF or reset).
    bool waitForEnd (int timeoutMs);
    void close();
    int fd() const { return sock; }

private:
    bool readExact (void* data, size_t n, int timeoutMs);
    int sock = -1;
    bool smallBuffer = false;
    std::string pending; // bytes read past the handshake
};

// A port of 127.0.0.1 that was free a moment ago.
int freePort();
} // namespace videotest
