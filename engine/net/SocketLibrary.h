#pragma once

// Start and stop of the socket library. POSIX sockets need no start-up, so both are kept only
// for the callers that pair them (the run thread, the geo-IP worker, the resolver's worker).
// Returns 0 on success, 1 on failure.
int startSocketLibrary();
void stopSocketLibrary();
