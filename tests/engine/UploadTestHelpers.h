#pragma once

// Reading back what an engine uploaded: the interval-begin, interval-write and chat messages
// it sent (from a fake connection or from the test server's record), grouped into intervals
// and decoded with the engine's own decoders.

#include <cstdint>
#include <string>
#include <vector>

namespace uploadtest
{
using Bytes = std::vector<unsigned char>;

struct WireMessage
{
    int kind = -1;
    Bytes payload;
};

struct UploadedInterval
{
    std::string guid;      // 32 hexadecimal digits
    uint32_t codec = 0;    // four-character code
    int channel = -1;
    std::vector<int> writeSizes;
    bool closed = false;   // its last write arrived
    Bytes data;            // every write's bytes, in order
};

struct UploadLog
{
    std::vector<UploadedInterval> intervals; // in the order of their begins
    std::vector<int> silentChannels;         // channel of each zero-GUID begin
    std::vector<std::vector<std::string>> chats;
    // Whatever broke the rules: a write before its begin or after its last write, a begin
    // with a zero GUID but a codec, a GUID begun twice, a write larger than 9216 bytes.
    std::vector<std::string> faults;
    // The order of events: "B<i>" begin of interval i, "W<i>" write, "L<i>" last write, "S<c>"
    // silent interval of channel c, "C" chat; repeated tokens collapse into "<token>+".
    std::string shape;
};

// Every message that is not an upload or chat message is skipped.
UploadLog parseUploads (const std::vector<WireMessage>& messages);

// Decodes an interval with the engine's decoder for its codec. Interleaved samples.
std::vector<float> decodeInterval (const UploadedInterval& interval, int* channels = nullptr, int* rate = nullptr);

// One channel of interleaved samples.
std::vector<float> channelOf (const std::vector<float>& interleaved, int channels, int channel);

std::string fourcc (uint32_t code);
} // namespace uploadtest
