#pragma once

#include <ctime>
#include <string>

class CorvaneJuceProcessor;

// A plain-text report of the engine's internal state for a problem report: the connection,
// the audio-side mirror of the local channels, the rings' overflow counters, the profiling
// counters and, per peer slot and channel, the channel-information updates posted and
// applied with the mirror state. It names no server, user or password.

// The build number the report carries.
constexpr int kDebugSnapshotBuild = 1;

// The report, lines ending in "\n", stamped with the local time 'now'. Takes clientLock.
std::string buildDebugSnapshot (CorvaneJuceProcessor& processor, std::time_t now);
std::string buildDebugSnapshot (CorvaneJuceProcessor& processor);

// "trosil-debug-%Y%m%d-%H%M%S.log" for the local time 'now'.
std::string debugSnapshotFileName (std::time_t now);

// Writes the report with CR LF line ends to folder/debugSnapshotFileName (now), through a
// temporary file that then replaces any file of that name. The folder is created private
// when missing. Returns the file's full path, or empty on any failure. Message thread.
std::string writeDebugSnapshot (CorvaneJuceProcessor& processor, const std::string& folder, std::time_t now);
// The same into the "Logs" folder of the product's application-data folder, now.
std::string writeDebugSnapshot (CorvaneJuceProcessor& processor);
