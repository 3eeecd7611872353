// The "/rcm" readout against an engine whose audio side the test drives.
#include "ChatPanelTestSupport.h"

#include "ChatCounterReadout.h"
#include "NJClientTestAccess.h"

#include <gtest/gtest.h>

#include <future>

using namespace chattest;
using A = NJClientTestAccess;

namespace
{
std::vector<std::string> historyTexts (CorvaneJuceProcessor& p)
{
    std::vector<std::string> out;
    for (const auto& l : p.chatHistory)
        out.push_back (l.text);
    return out;
}

bool contains (const std::vector<std::string>& lines, const std::string& text)
{
    return std::find (lines.begin(), lines.end(), text) != lines.end();
}

bool startsWith (const std::string& s, const std::string& prefix) { return s.rfind (prefix, 0) == 0; }

// Asks another thread whether the processor's client lock is free at the moment each text
// reaches the view (the lock is re-entrant, so this thread could always take it).
struct LockProbe : juce::TextEditor::InputFilter
{
    explicit LockProbe (juce::CriticalSection& l) : lock (l) {}

    juce::String filterNewText (juce::TextEditor&, const juce::String& text) override
    {
        const bool free = std::async (std::launch::async, [this] {
                              if (! lock.tryEnter())
                                  return false;
                              lock.exit();
                              return true;
                          }).get();
        (free ? freeInserts : heldInserts)++;
        return text;
    }

    juce::CriticalSection& lock;
    int freeInserts = 0, heldInserts = 0;
};
} // namespace

TEST (ChatPanelReadout, APublishedButNotAppliedChannelShowsAGap)
{
    ChatFixture f;
    NJClient& engine = *f.processor->client;
    A::userInfo (engine, true, 2, "alice", "gtr");
    A::userInfo (engine, true, 5, "alice", "vox");
    A::audioBlock (engine); // applies both channels
    // A change the audio side has not applied yet.
    engine.SetRemoteChannelState (0, 2, false, false, true, 0.5f, false, 0, false, false, false, false, false, 0);

    f.panel->printCounterReadout();
    const auto lines = historyTexts (*f.processor);
    ASSERT_GE (lines.size(), 9u);
    EXPECT_EQ (lines[0], "--- rcm counter readout ---");
    EXPECT_TRUE (startsWith (lines[1], "overflows: bq_drops=0 rmuser_upd=0 defer_del=0 decbuf_drops=")) << lines[1];
    EXPECT_EQ (lines[2], "slot  0 ch  2: pub=2 app=1 delta=-1 <-- GAP");
    EXPECT_TRUE (startsWith (lines[3], "  vol=1.0000 pan=+0.000 flags=0x0 outch=")) << lines[3];
    EXPECT_TRUE (startsWith (lines[4], "  present=1 muted=0 solo=0 ds=- next=[- -] dump=0 (peak=0) curds=0.00")) << lines[4];
    EXPECT_EQ (lines[5], "slot  0 ch  5: pub=1 app=1 delta=+0");
    EXPECT_TRUE (startsWith (lines[8], "peer  0: active=1 uidx=0 vol=1.0000 pan=+0.000 muted=0 subm=0x24 presm=0x24 mutm=0x0 solm=0x0"))
        << lines[8];
    EXPECT_EQ (lines.size(), 9u);

    for (const auto& l : f.processor->chatHistory)
    {
        EXPECT_EQ (l.kind, ChatLineKind::Notice);
        EXPECT_TRUE (l.user.empty());
        ASSERT_EQ (l.time.size(), 5u);
        EXPECT_EQ (l.time[2], ':');
    }
    EXPECT_TRUE (sentChats (*f.processor).empty());

    // The view shows each of them on a line of its own, with its time.
    juce::StringArray shown;
    shown.addLines (f.view().getText());
    ASSERT_EQ (shown.size(), (int) f.processor->chatHistory.size());
    for (size_t i = 0; i < f.processor->chatHistory.size(); ++i)
        EXPECT_EQ (shown[(int) i], formatChatLine (f.processor->chatHistory[i]));

    // Once the audio side has taken it the gap is closed.
    A::audioBlock (engine);
    const auto again = counterReadoutLines (&engine);
    EXPECT_TRUE (contains (again, "slot  0 ch  2: pub=2 app=2 delta=+0"));
}

TEST (ChatPanelReadout, TheTwoTextsWithoutData)
{
    ChatFixture f;
    const auto fresh = counterReadoutLines (f.processor->client.get());
    ASSERT_EQ (fresh.size(), 2u);
    EXPECT_EQ (fresh[1], "(no chinfo publishes/applies observed yet)");

    f.processor->client.reset();
    f.panel->printCounterReadout();
    EXPECT_EQ (historyTexts (*f.processor),
               (std::vector<std::string> { "--- rcm counter readout ---", "(no NJClient instance)" }));
}

TEST (ChatPanelReadout, TheLinesAreAddedWithTheClientLockFree)
{
    ChatFixture f;
    NJClient& engine = *f.processor->client;
    for (int u = 0; u < 3; ++u)
        A::userInfo (engine, true, u, ("user" + std::to_string (u)).c_str());
    A::audioBlock (engine);

    auto* probe = new LockProbe (f.processor->clientLock);
    f.view().setInputFilter (probe, true);
    f.panel->printCounterReadout();
    EXPECT_EQ (probe->heldInserts, 0);
    EXPECT_GE (probe->freeInserts, 2); // the heading, then the lines
    EXPECT_GE (f.processor->chatHistory.size(), 2u + 3 * 3 + 3);
}

// A block-queue drop counts in the readout's first line.
TEST (ChatPanelReadout, BlockDropsAreCounted)
{
    ChatFixture f;
    NJClient& engine = *f.processor->client;
    // A room's tempo and one player: the audio side then captures the voice channel.
    A::setServerTempo (engine, 120, 16);
    A::userInfo (engine, true, 0, "alice");
    engine.SetLocalChannelInfo (0, "voice", true, NJClient::kSourceStereo, true, 64, true, true, false, 0, true,
                                NJClient::kFlagVoice);
    std::vector<float> in (2 * 512, 0.1f), out (34 * 512, 0.0f);
    const float* inputs[2] = { in.data(), in.data() + 512 };
    float* outputs[34];
    for (int c = 0; c < 34; ++c)
        outputs[c] = out.data() + c * 512;
    engine.PrepareBlockSize (512);
    for (int i = 0; i < 4; ++i)
        engine.RenderBlock (inputs, 2, outputs, 34, 512, 48000);
    engine.DrainLocalBlockRings(); // no session: nobody to send to
    ASSERT_GT (engine.BlockDropCount(), 0u);
    const auto lines = counterReadoutLines (&engine);
    EXPECT_TRUE (startsWith (lines[0], "overflows: bq_drops=" + std::to_string (engine.BlockDropCount()) + " ")) << lines[0];
}
