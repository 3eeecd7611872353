#pragma once

// Loopback helpers for the OSC tests: free ports, a feedback listener that decodes what the
// server sends, datagrams built with liblo, and the message loop step.
#include "NJClient.h"

#include <lo/lo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop step JUCE's own plug-in wrappers use; the test binaries have no running loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace osctest
{
// A UDP port on 127.0.0.1 that nothing held a moment ago.
int freeUdpPort();

// Runs the message loop until done() holds or the time is up; false on time-out.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000);
// Runs the message loop for a while.
void pumpFor (int milliseconds);

struct Value
{
    std::string address;
    char type = 0; // 'f', 'i' or 's'
    float f = 0.0f;
    int32_t i = 0;
    std::string s;
};

// A socket on 127.0.0.1 that collects the datagrams sent to it.
class FeedbackListener
{
public:
    FeedbackListener();
    ~FeedbackListener();
    int port() const { return boundPort; }

    // Every datagram that arrives within waitMs of the previous one (the first within
    // firstWaitMs), as raw bytes.
    std::vector<std::vector<uint8_t>> receive (int firstWaitMs = 500, int waitMs = 20);
    // The same, decoded: every message of every bundle, in order.
    std::vector<Value> receiveValues (int firstWaitMs = 500, int waitMs = 20);
    // Throws away whatever is queued.
    void drain();

private:
    int fd = -1;
    int boundPort = 0;
};

std::vector<Value> decode (const std::vector<uint8_t>& datagram);
// The values sent to address, in order.
std::vector<Value> valuesAt (const std::vector<Value>& values, const std::string& address);
const Value* lastAt (const std::vector<Value>& values, const std::string& address);

// One OSC message in wire form; types as liblo's ("f", "i", "s", "T", "fs", "").
std::vector<uint8_t> message (const std::string& address, const std::string& types,
                              std::initializer_list<float> floats = {}, std::initializer_list<int32_t> ints = {},
                              std::initializer_list<const char*> strings = {});
std::vector<uint8_t> floatMessage (const std::string& address, float value);
std::vector<uint8_t> bundle (const std::vector<std::vector<uint8_t>>& elements);

// Sends from an unbound socket (127.0.0.1 source) to 127.0.0.1:port.
void sendTo (int port, const std::vector<uint8_t>& datagram);

// A remote user record of the snapshot.
NJClient::RemoteUserInfo user (const std::string& name, std::initializer_list<std::string> channels = {});

// Runs a command line; returns its exit status.
int run (const std::string& command);
} // namespace osctest

namespace osctest
{
// A child process whose standard output is read line by line on a thread; ended (by its own
// process id) when the object goes.
class ChildLines
{
public:
    explicit ChildLines (const std::vector<std::string>& argv);
    ~ChildLines();
    bool started() const { return pid > 0; }
    // Waits until some line satisfies match; returns it (empty on time-out).
    std::string waitForLine (const std::function<bool (const std::string&)>& match, int timeoutMs = 3000);
    std::vector<std::string> lines();

private:
    int pid = -1;
    int outFd = -1;
    std::thread reader;
    struct Shared;
    std::shared_ptr<Shared> shared;
};
} // namespace osctest
