#pragma once

// Addresses and limits of the public room list: the one place the run thread, the processor
// and the lobby take them from.
namespace ServerListDefaults
{
// The value of the environment variable `name` when it is set and not empty, else `builtIn`.
// Read once, when the program (or the plug-in) loads; the text lives as long as the process.
const char* fromEnvironment (const char* name, const char* builtIn);

// The public NINJAM room list (answers in the "SERVER" text format). Used when a list request
// names no address. TROSIL_SERVER_LIST_URL replaces it (tests point it at a local list).
inline const char* const listUrl = fromEnvironment ("TROSIL_SERVER_LIST_URL", "http://autosong.ninjam.com/serverlist.php");

// The server a fresh installation offers to connect to (lastServer) and the lobby's buttons
// join, host:port. TROSIL_DEFAULT_SERVER replaces it (tests run their own on loopback).
inline const char* const server = fromEnvironment ("TROSIL_DEFAULT_SERVER", "ninbot.com:2049");

// A list download that has not ended by then fails ("timed out"), redirects included.
inline constexpr int downloadTimeLimitMs = 15000;

// Largest list body taken; a longer one fails the download ("response too large").
inline constexpr long long maxBodyBytes = 4LL * 1024 * 1024;

// Receive ring of the list download's connection.
inline constexpr int receiveBufferBytes = 16384;
} // namespace ServerListDefaults
