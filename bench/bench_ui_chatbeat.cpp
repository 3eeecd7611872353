// Message-thread costs of the chat panel and the beat bar, and what the chat's counter
// readout costs the run thread:
// - the beat bar's paint at BPI 192 at scale 2 (software renderer, off-screen);
// - one editor tick of chat: 127 lines (a full MessageQueue) arriving into a view that already
//   holds 20,000 lines (the view keeps all text it was given; the tick runs every 50 ms);
// - the longest wait of a run thread for the client lock while "/rcm" prints 64 x 32 channel
//   pairs, with the lines added under the lock (as before) and after releasing it.
#include <benchmark/benchmark.h>

#include "BeatBar.h"
#include "ChatPanel.h"
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"
#include "NJClientTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <thread>


namespace
{
void BM_BeatBarPaintBpi192 (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    CorvaneLookAndFeel lookAndFeel;
    CorvaneJuceProcessor processor;
    BeatBar bar;
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, 1120, 142);
    bar.attach (&processor);
    bar.setMode (true, false, 3, true, 2);
    bar.setBpm (120.0f);
    bar.setIntervalPosition (192, 101, 0, 0);
    juce::Image image (juce::Image::ARGB, (int) (1120 * scale), (int) (142 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        bar.paintEntireComponent (g, false);
    }
    bar.setLookAndFeel (nullptr);
}
BENCHMARK (BM_BeatBarPaintBpi192)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

ChatLine chatLine (int i)
{
    static const ChatLineKind kinds[] = { ChatLineKind::Message, ChatLineKind::Message, ChatLineKind::Message,
                                          ChatLineKind::Join, ChatLineKind::Action, ChatLineKind::Notice };
    return ChatLine { kinds[i % 6], "player" + std::to_string (i % 7) + "@198.51.100.x",
                      "line " + std::to_string (i) + " 今晚的律动不错，下一段换和弦 🎸", "21:05" };
}

// A view filled with `lines` lines in runs of alternating colours, as a long evening leaves it.
void fillView (ChatPanel& panel, juce::TextEditor& view, int lines)
{
    const juce::Colour colours[] = { juce::Colour (0xffeef2f8), juce::Colour (0xff34d399), juce::Colour (0xffc084fc) };
    constexpr int run = 50;
    for (int done = 0; done < lines; done += run)
    {
        juce::String text;
        for (int i = done; i < done + run && i < lines; ++i)
            text << (i == 0 ? "" : "\n") << formatChatLine (chatLine (i));
        view.setColour (juce::TextEditor::textColourId, colours[(done / run) % 3]);
        view.moveCaretToEnd();
        view.insertTextAtCaret (text);
    }
    juce::ignoreUnused (panel);
}

juce::TextEditor& chatViewOf (ChatPanel& panel)
{
    for (auto* c : panel.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (c); editor != nullptr && editor->isReadOnly())
            return *editor;
    std::abort();
}

void BM_ChatTickInto20000Lines (benchmark::State& state)
{
    const int existing = (int) state.range (0);
    CorvaneLookAndFeel lookAndFeel;
    CorvaneJuceProcessor processor;
    ChatPanel panel (processor);
    panel.setLookAndFeel (&lookAndFeel);
    panel.setBounds (0, 0, 268, 500);
    panel.setConnected();
    auto& view = chatViewOf (panel);
    fillView (panel, view, existing);
    int next = existing;
    for (auto _ : state)
    {
        for (int i = 0; i < 127; ++i)
            panel.addMessage (chatLine (next++));
    }
    state.counters["lines_in_view"] = (double) next;
    panel.setLookAndFeel (nullptr);
}
BENCHMARK (BM_ChatTickInto20000Lines)->Arg (0)->Arg (2000)->Arg (20000)->Iterations (3)->Unit (benchmark::kMillisecond);

// 64 peers of 32 channels each, all applied by the audio side.
void fillPeers (NJClient& engine)
{
    for (int u = 0; u < 64; ++u)
    {
        for (int ch = 0; ch < 32; ++ch)
        {
            NJClientTestAccess::userInfo (engine, true, ch, ("user" + std::to_string (u)).c_str());
            NJClientTestAccess::audioBlock (engine); // takes the updates off their ring
        }
        engine.FreeDeferredRemoteUsers();
    }
}

// The run thread's turn: take the lock, note how long that took, let go, wait 10 ms.
struct RunThreadStandIn
{
    explicit RunThreadStandIn (juce::CriticalSection& l) : lock (l), thread ([this] { loop(); }) {}
    ~RunThreadStandIn()
    {
        running = false;
        thread.join();
    }

    void loop()
    {
        while (running)
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock held (lock);
                const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count();
                if (waited > longestWaitMs.load())
                    longestWaitMs = waited;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    juce::CriticalSection& lock;
    std::atomic<bool> running { true };
    std::atomic<double> longestWaitMs { 0.0 };
    std::thread thread;
};

void BM_RcmRunThreadStall (benchmark::State& state)
{
    const bool addUnderLock = state.range (0) != 0;
    CorvaneLookAndFeel lookAndFeel;
    CorvaneJuceProcessor processor;
    fillPeers (*processor.client);
    ChatPanel panel (processor);
    panel.setLookAndFeel (&lookAndFeel);
    panel.setBounds (0, 0, 268, 500);
    panel.setConnected();

    double longest = 0.0;
    int lines = 0;
    for (auto _ : state)
    {
        RunThreadStandIn runThread (processor.clientLock);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        runThread.longestWaitMs = 0.0;
        if (addUnderLock)
        {
            // The readout as it was: everything inside the client lock.
            const juce::ScopedLock held (processor.clientLock);
            panel.printCounterReadout();
        }
        else
        {
            panel.printCounterReadout();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        longest = std::max (longest, runThread.longestWaitMs.load());
        state.PauseTiming();
        lines = juce::StringArray::fromLines (chatViewOf (panel).getText()).size();
        panel.setDisconnected(); // empties the view for the next round
        panel.setConnected();
        state.ResumeTiming();
    }
    state.counters["run_thread_longest_wait_ms"] = longest;
    state.counters["readout_lines"] = (double) lines;
    panel.setLookAndFeel (nullptr);
}
BENCHMARK (BM_RcmRunThreadStall)->ArgName ("under_lock")->Arg (1)->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
