// The engine's session layer on arbitrary server bytes after a login: tempo, users and
// channels, downloads through playback and the decoders, chat, session reports, while the
// audio side renders. Input: an options byte, then what the server sends. Options: bits 0-2
// how many bytes each poll delivers (1 << (n + 4), 7: everything), bit 3 a voice-mode and a
// session-mode channel of our own are announced first, bit 4 the audio side renders blocks
// of 64 frames instead of 1024, bit 5 the second of two audio blocks per run step is skipped.
// The engine's promises are checked as it goes: its status stays in the public set, the
// audio output holds no NaN, and what it keeps stays within its limits.

#include "FakeConnection.h"
#include "NJClientTestAccess.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

using A = NJClientTestAccess;

int g_chatLines = 0;
void onChat (void*, NJClient*, const char** parms, int count)
{
    check (count == 5);
    for (int i = 0; i < 5; ++i)
        if (parms[i] != nullptr)
            (void) std::strlen (parms[i]);
    ++g_chatLines;
}

__attribute__ ((no_sanitize ("coverage"))) void checkAudio (float* const* outputs, int channels, int frames)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            check (! std::isnan (outputs[c][i]));
}

struct Audio
{
    static constexpr int kOutputs = 4;
    std::vector<float> in, out;
    float* ins[2];
    float* outs[kOutputs];
    int frames;

    explicit Audio (int blockFrames) : in ((size_t) blockFrames * 2, 0.0f), out ((size_t) blockFrames * kOutputs), frames (blockFrames)
    {
        for (int i = 0; i < blockFrames; ++i)
            in[(size_t) i] = in[(size_t) (blockFrames + i)] = 0.25f * (float) std::sin (i * 0.05);
        ins[0] = in.data();
        ins[1] = in.data() + blockFrames;
        for (int c = 0; c < kOutputs; ++c)
            outs[c] = out.data() + (size_t) c * (size_t) blockFrames;
    }

    void render (NJClient& c)
    {
        c.RenderBlock (ins, 2, outs, kOutputs, frames, 48000);
        checkAudio (outs, kOutputs, frames);
    }
};

void maintenance (NJClient& c)
{
    c.PumpDecodeFiles();
    c.FreeRetiredPlaybacks();
    c.FreeDeferredLocalChannels();
    c.FreeDeferredRemoteUsers();
    c.DrainLocalBlockRings();
    c.DrainMasterBlockRing();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const uint8_t options = data[0];

    // The engine is some megabytes of rings and mirrors: built anew for every input, in the
    // same storage, so that the pages stay mapped.
    alignas (NJClient) static unsigned char storage[sizeof (NJClient)];
    struct Destroy
    {
        void operator() (NJClient* engine) const { engine->~NJClient(); }
    };
    std::unique_ptr<NJClient, Destroy> c (new (storage) NJClient());
    c->SetChatCallback (onChat, nullptr);
    auto* fake = new testsupport::FakeConnection();
    fake->keepWire = false; // what we send is not looked at
    const int perPoll = options & 7;
    fake->deliverPerPoll = perPoll == 7 ? -1 : 1 << (perPoll + 4);
    fake->peerSends (data + 1, (int) size - 1);
    A::attachConnection (*c, fake);
    if (options & 8)
    {
        c->SetLocalChannelInfo (0, "voice", true, 0, true, 64, true, true, false, 0, true, NJClient::kFlagVoice);
        c->SetLocalChannelInfo (1, "session", true, 1, true, 64, true, true, false, 0, true, NJClient::kFlagSession);
        c->AnnounceLocalChannels();
    }

    Audio audio ((options & 16) ? 64 : 1024);
    const bool oneBlock = (options & 32) != 0;
    // Enough turns for every byte to arrive, and some more for what arrived to play.
    for (int turn = 0; turn < 20000; ++turn)
    {
        int runs = 0;
        while (c->Run() == 0 && ++runs < 64)
        {
        }
        maintenance (*c);
        const int status = (int) c->ConnectionStatus();
        check (status >= -3 && status <= 1);
        audio.render (*c);
        if (! oneBlock)
            audio.render (*c);
        if (fake->peerPending() == 0 && fake->ReceiveAvailable() == 0)
            break;
        if (A::connection (*c) == nullptr || A::connection (*c)->ErrorState() != 0)
            break; // the session is over; the rest is never read
    }
    for (int i = 0; i < 24; ++i)
    {
        c->Run();
        maintenance (*c);
        audio.render (*c);
    }

    check (A::userCount (*c) <= NJClient::kMaxRemoteUsers);
    check (A::downloadCount (*c) <= NJClient::kMaxRemoteUsers * NJClient::kUserChannels * NJClient::kMaxDownloadsPerChannel);
    check (c->DecodeMemoryBytes() <= c->DecodeMemoryLimit() + 64LL * 1024 * 1024);
    std::vector<NJClient::RemoteUserInfo> users;
    c->GetRemoteUsers (users);
    for (const auto& user : users)
    {
        check (user.nameLength >= 0 && user.nameLength <= NJClient::kSnapshotNameBytes);
        for (const auto& channel : user.channels)
            check (channel.channelIndex >= 0 && channel.channelIndex < NJClient::kUserChannels);
    }

    c->Disconnect();
    for (int i = 0; i < 4; ++i)
    {
        maintenance (*c);
        audio.render (*c);
    }
    maintenance (*c);
    return 0;
}
