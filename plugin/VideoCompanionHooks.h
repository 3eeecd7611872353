#pragma once

// What the processor and the run thread call on the video companion, which sits above them
// (video/ defines these).
#include "NJClient.h"
#include "ServicePtr.h"

#include <vector>

class CorvaneJuceProcessor;
namespace corvane
{
class VideoCompanion;
}

// The processor's constructor: a companion for it, not activated.
ServicePtr<corvane::VideoCompanion> makeVideoCompanion (CorvaneJuceProcessor& processor);

// Run thread. Whether the companion is active (the roster goes to it only then).
bool isVideoCompanionActive (const corvane::VideoCompanion& companion);
// Run thread, outside userSnapshotMutex: the new roster, by value.
void videoCompanionRosterChanged (corvane::VideoCompanion& companion, std::vector<NJClient::RemoteUserInfo> users);
// Run thread, under clientLock: the measured buffer delay; only queues.
void videoCompanionBufferDelay (corvane::VideoCompanion& companion, int milliseconds);
