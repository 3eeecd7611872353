#pragma once

// Addresses and limits of the public room list: the one place the run thread, the processor
// and the lobby take them from.
namespace ServerListDefaults
{
// The public NINJAM room list (answers in the "SERVER" text format). Used when a list request
// names no address.
inline constexpr char listUrl[] = "http://autosong.ninjam.com/serverlist.php";

// The server a fresh installation offers to connect to (lastServer), host:port.
inline constexpr char server[] = "ninbot.com:2049";

// A list download that has not ended by then fails ("timed out"), redirects included.
inline constexpr int downloadTimeLimitMs = 15000;

// Largest list body taken; a longer one fails the download ("response too large").
inline constexpr long long maxBodyBytes = 4LL * 1024 * 1024;

// Receive ring of the list download's connection.
inline constexpr int receiveBufferBytes = 16384;
} // namespace ServerListDefaults
