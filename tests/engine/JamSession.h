#pragma once

// Two (or more) engines in one room of the NINJAM test server, each driven as the processor
// drives it (JamEngine), each playing its own JamTone on the local channel "Ch1", and the
// check that a listener hears a talker's intervals whole, in place and one interval late.

#include "JamEngine.h"
#include "JamTone.h"
#include "NinjamTestServer.h"

#include <string>
#include <vector>

namespace jam
{
constexpr int kRate = testsupport::JamEngine::kRate;
constexpr int kBpm = 120;
constexpr int kBpi = 4;
constexpr int kIntervalFrames = kRate * 60 * kBpi / kBpm; // 96000: 2 s
// The second engine's clock runs three quarters of an interval behind the first one's: b's
// boundaries fall 1.5 s into a's intervals, a's 0.5 s into b's. A talker's interval is queued
// for the listener's next boundary once its prebuffer (8192 bytes) is in: early for FLAC,
// which streams its frames as they are made, about 1 s in for these tones in Vorbis, whose
// Ogg pages hold about a second each at their low bitrate (the rest of the interval then
// comes at its end). At 1.5 s every interval is ready and the rest of a Vorbis interval comes
// before it is needed; at 0.5 s a Vorbis interval is not ready and the one before is whole.
// Each pairing is a third of a second or more away from changing, and under load the bytes
// only come later, never earlier.
constexpr int64_t kSecondEngineStart = kIntervalFrames * 3 / 4;

testsupport::NinjamTestServerOptions roomOptions (bool encrypted, const std::vector<std::string>& users);
// The login of users[i]: "anonymous:<name>" without encryption, the account with it.
std::string loginName (bool encrypted, const std::string& user);
std::string password (bool encrypted, const std::string& user);

// The processor's default channel: "Ch1", stereo from inputs 0 and 1, 256 kbit/s, broadcast;
// its monitoring goes to outputs 2 and 3, so that the main pair carries only the room.
void announceCh1 (NJClient& c);

// Connects, waits for the login and the tempo, announces Ch1. False with a message otherwise.
bool joinRoom (testsupport::JamEngine& engine, testsupport::NinjamTestServer& server, const std::string& login,
               const std::string& password, unsigned int codec, std::string& error);

// Whether c lists 'count' users, each with a subscribed channel 0.
bool hearsUsers (NJClient& c, int count);

struct HeardInterval
{
    int listenerInterval = 0;
    int talkerInterval = 0;
    int64_t listenerLength = 0;
    int64_t talkerLength = 0;
    int64_t delay = 0; // frames from the talker's interval start to the listener's
};

// Checks every whole interval of the listener's recording from interval 'first' on (reporting
// failures through gtest): it carries one interval of the talker that began less than two of
// the talker's intervals before it (told by its gap), from its first sample (after the
// crossfade) to its end, silence after it when the listener's interval is longer, the talker's
// tone and not the listener's own. Returns the pairs found, in order.
std::vector<HeardInterval> checkHeard (const testsupport::JamEngine& listener, const JamTone& own,
                                       const testsupport::JamEngine& talker, const JamTone& tone, bool lossless,
                                       int first);

// Lengths of the engine's whole intervals, by interval count.
std::vector<std::pair<int, int64_t>> intervalLengths (const testsupport::JamEngine& engine);
} // namespace jam
