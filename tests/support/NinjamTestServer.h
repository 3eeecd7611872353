#pragma once

#include "TestJson.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport
{
// Starts tests/support/ninjam_server.py (a NINJAM server with one room, written apart from the
// engine) on 127.0.0.1 with a free port, talks to it over its control channel and stops it.
//
// Life: start() spawns /usr/bin/python3 with --port 0 --control-port 0 --exit-on-stdin-eof and
// waits (bounded) for the line saying it listens; the destructor (or stop()) asks it to shut
// down, closes its stdin and waits for it to end, killing it after a bound. The server also
// ends when this process dies (its stdin closes) and after maxLifetimeSeconds.
//
// Control channel: TCP on 127.0.0.1, one JSON object per line each way. Every request is
// {"cmd": name, ...}; every reply carries "ok" and, on failure, "error" (a refused command, a
// line too long for the server: the results say so and must be looked at). command() sends any
// request; the helpers below wrap the common ones. Clients are named by user name (as they
// logged in, or as the server knows them) or by "#<id>" (ids count from 1 per connection).
// The server's waits (waitFor*) are condition waits inside the server, bounded by their
// timeout: nothing here sleeps to synchronise.
//
// An engine under test must keep running its own step while the server waits for it, so
// waits come in two forms: blocking (for peers the test does not drive) and pending (begin a
// wait, then pumpUntil() runs the engine step until the reply arrives or the time is up).
//
// One object per server; its methods may be called from one thread at a time.
struct NinjamTestServerOptions
{
    std::vector<std::pair<std::string, std::string>> accounts; // user, password
    bool anonymous = false;               // accept "anonymous:" users
    std::string licence;                  // sent with the challenge when not empty
    bool requireLicence = true;           // refuse users who did not accept it
    bool encryption = false;              // offer per-message encryption
    bool declineEncryption = false;       // offer it, then decline in the login reply
    int keepalive = 0;                    // announced keep-alive seconds (0: client default)
    uint32_t protocolVersion = 0x20000;
    int64_t capabilities = -1;            // >= 0: send exactly these capability bits
    int maxChannels = 32;
    int bpm = 120;
    int bpi = 16;
    std::string topic;
    std::string challengeHex;             // fixed 8-byte challenge (16 hex digits); random when empty
    std::string recordFile;               // also append every received message to this JSON-lines file
    double maxLifetimeSeconds = 900.0;
    bool verbose = false;                 // connection log on stderr
    std::vector<std::string> extraArgs;
};

// One message the server received from a client (decrypted), as recorded.
struct ReceivedMessage
{
    int64_t seq = 0;                      // server-wide order of arrival
    int kind = -1;
    int length = 0;                       // plain payload bytes
    int wireLength = 0;                   // payload bytes on the wire (encrypted size when encrypted)
    bool encrypted = false;
    std::vector<unsigned char> payload;   // plain payload
    TestJson fields;                      // decoded by the server, e.g. fields["user"], fields["strings"]
};

struct BotChannel
{
    std::string name;
    int flags = 0;
    int index = -1;                       // -1: its position in the list
};

class NinjamTestServer
{
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    // A request whose reply comes later (a server-side wait); owns its own control connection.
    class Pending
    {
    public:
        Pending() = default;
        ~Pending();
        Pending (Pending&& other) noexcept;
        Pending& operator= (Pending&& other) noexcept;
        Pending (const Pending&) = delete;
        Pending& operator= (const Pending&) = delete;

        // True once the reply is in (or the request failed); never blocks.
        bool ready();
        // The reply; {"ok": false, "error": ...} when it failed or is not in yet.
        const TestJson& reply() const { return m_reply; }
        // ok and, for waits, "reached".
        bool succeeded() const { return m_reply["ok"].asBool() && (! m_reply.has ("reached") || m_reply["reached"].asBool()); }

    private:
        friend class NinjamTestServer;
        void finish (TestJson reply);
        int m_fd = -1;
        std::string m_buffer;
        TestJson m_reply;
        bool m_done = false;
    };

    explicit NinjamTestServer (NinjamTestServerOptions options = {});
    ~NinjamTestServer();
    NinjamTestServer (const NinjamTestServer&) = delete;
    NinjamTestServer& operator= (const NinjamTestServer&) = delete;

    // Spawns the server and waits until it listens; false with error() set otherwise.
    bool start (int timeoutMs = 20000);
    // Idempotent; bounded.
    void stop();
    bool isRunning() const { return m_pid > 0; }
    int port() const { return m_port; }
    int controlPort() const { return m_controlPort; }
    // The last failure of start() or of a helper.
    const std::string& error() const { return m_error; }

    // Sends {"cmd": cmd, ...args} and returns the reply ({"ok": false, ...} on any failure).
    [[nodiscard]] TestJson command (const std::string& cmd, TestJson args = TestJson::object(), int timeoutMs = kDefaultTimeoutMs);
    // As command(), reply in 'reply' when given; true when ok.
    [[nodiscard]] bool commandOk (const std::string& cmd, TestJson args = TestJson::object(), TestJson* reply = nullptr,
                    int timeoutMs = kDefaultTimeoutMs);
    // Sends the request on a connection of its own and returns at once.
    Pending begin (const std::string& cmd, TestJson args = TestJson::object());

    // The room
    [[nodiscard]] bool setTempo (int bpm, int bpi);
    [[nodiscard]] bool setTopic (const std::string& topic, const std::string& by = "");
    // strings: up to five chat strings; client empty = everybody logged in.
    [[nodiscard]] bool sendChat (const std::string& client, const std::vector<std::string>& strings);
    // Settings for connections made from now on: "accounts" {user: password}, "add_accounts",
    // "anonymous", "licence", "require_licence", "encryption", "decline_encryption", "keepalive",
    // "protocol_version", "capabilities", "max_channels", "challenge".
    [[nodiscard]] bool configure (TestJson settings);
    TestJson status();

    // Bots: room members without a connection.
    [[nodiscard]] bool botJoin (const std::string& name, const std::vector<BotChannel>& channels);
    [[nodiscard]] bool botChannels (const std::string& name, const std::vector<BotChannel>& channels);
    [[nodiscard]] bool botLeave (const std::string& name);
    // One interval to the bot's subscribers: a begin, then writes of at most 'chunk' bytes (the
    // last one flagged). guidHex receives the interval's GUID; recipients the client ids.
    [[nodiscard]] bool botInterval (const std::string& name, int channel, const std::vector<unsigned char>& data,
                      const std::string& codec = "OGGv", int chunk = 9216, std::string* guidHex = nullptr,
                      std::vector<int>* recipients = nullptr);
    [[nodiscard]] bool botSilentInterval (const std::string& name, int channel);

    // Faults towards one client: "stall", "unstall", "split" (params {"delay_ms"}), "unsplit",
    // "close", "abort", "close_mid_interval", "oversize_frame" ({"length"}), "kind_ff",
    // "bpm_zero", "userinfo_channel_40", "userinfo_truncated", "bad_ciphertext" ({"variant":
    // "padding" | "length" | "short"}).
    [[nodiscard]] bool fault (const std::string& client, const std::string& fault, TestJson params = TestJson::object());
    [[nodiscard]] bool sendRaw (const std::string& client, const std::vector<unsigned char>& bytes, bool closeAfter = false);
    [[nodiscard]] bool kick (const std::string& client);

    // The record: everything the client sent, oldest first; kind -1 = every kind.
    [[nodiscard]] std::vector<ReceivedMessage> received (const std::string& client, int kind = -1);
    // Problems the server saw with that client (bad frames, undecryptable payloads, ...).
    [[nodiscard]] std::vector<std::string> clientErrors (const std::string& client);

    // Blocking waits (the server answers as soon as the condition holds).
    [[nodiscard]] bool waitForMessages (const std::string& client, int kind, int count, int timeoutMs = kDefaultTimeoutMs);
    // Until the client is logged in, refused or gone; info gets the client's status record.
    [[nodiscard]] bool waitForLogin (const std::string& user, int timeoutMs = kDefaultTimeoutMs, TestJson* info = nullptr);
    [[nodiscard]] bool waitForClosed (const std::string& client, int timeoutMs = kDefaultTimeoutMs);
    [[nodiscard]] bool waitForConnections (int count, int timeoutMs = kDefaultTimeoutMs);

    // The same waits, pending.
    Pending beginWaitForMessages (const std::string& client, int kind, int count, int timeoutMs = kDefaultTimeoutMs);
    Pending beginWaitForLogin (const std::string& user, int timeoutMs = kDefaultTimeoutMs);
    Pending beginWaitForClosed (const std::string& client, int timeoutMs = kDefaultTimeoutMs);

    // Runs step() until the pending reply is in, or until done() holds when no pending is
    // given; gives up after timeoutMs. Between steps it waits at most a millisecond for the
    // reply. True when the reply succeeded (or done() held).
    [[nodiscard]] static bool pumpUntil (Pending& pending, const std::function<void()>& step, int timeoutMs = kDefaultTimeoutMs);
    static bool pumpUntil (const std::function<bool()>& done, const std::function<void()>& step,
                           int timeoutMs = kDefaultTimeoutMs);

    static std::vector<unsigned char> fromHex (const std::string& hex);
    static std::string toHex (const std::vector<unsigned char>& bytes);

private:
    std::vector<std::string> arguments() const;
    bool readReadyLine (int fd, int timeoutMs);
    bool ensureControl();
    void closeControl();
    bool fail (const std::string& what);
    void waitForExit (int timeoutMs);
    static TestJson request (const std::string& cmd, TestJson args);
    static int connectLocal (int port, int timeoutMs);

    NinjamTestServerOptions m_options;
    pid_t m_pid = -1;
    int m_stdinFd = -1;
    int m_stdoutFd = -1;
    int m_controlFd = -1;
    std::string m_controlBuffer;
    int m_port = 0;
    int m_controlPort = 0;
    std::string m_error;
};
} // namespace testsupport
