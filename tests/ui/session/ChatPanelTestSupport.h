#pragma once

// Shared by the chat panel's and the beat bar's tests: reach into the panels, run the message
// loop (these tests have no running loop), put a component on the screen with the keyboard
// focus, and read the command queue.
#include "BeatBar.h"
#include "ChatPanel.h"
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop step of the framework's plug-in wrappers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

struct ChatPanelTestAccess
{
    static juce::TextEditor& view (ChatPanel& p) { return p.chatView; }
    static juce::TextEditor& input (ChatPanel& p) { return p.inputField; }
    static juce::TextButton& emojiButton (ChatPanel& p) { return p.emojiButton; }
    static juce::TextButton& sendButton (ChatPanel& p) { return p.sendButton; }
    static juce::TextButton& jumpButton (ChatPanel& p) { return p.jumpButton; }
    static juce::Label& topic (ChatPanel& p) { return p.topicLabel; }
    static juce::Label& hint (ChatPanel& p) { return p.hintLabel; }
    static juce::Viewport* viewport (ChatPanel& p) { return p.viewOfChat(); }
};

struct BeatBarTestAccess
{
    static juce::TextButton& tapButton (BeatBar& b) { return b.tapButton; }
    static juce::TextButton& loopButton (BeatBar& b, int i) { return b.loopButtons[(size_t) i]; }
    static juce::Slider& loopSlider (BeatBar& b, int i) { return b.loopVolumeSliders[(size_t) i]; }
    static juce::TextButton& drumPlay (BeatBar& b) { return b.drumPlayButton; }
    static juce::ComboBox& kit (BeatBar& b) { return b.drumKitBox; }
    static juce::ComboBox& style (BeatBar& b) { return b.drumStyleBox; }
    static juce::ComboBox& pattern (BeatBar& b) { return b.drumPatternBox; }
    static juce::Label& volumeLabel (BeatBar& b) { return b.drumVolumeLabel; }
    static juce::Slider& drumVolume (BeatBar& b) { return b.drumVolumeSlider; }
    static juce::TextEditor* voteEditor (BeatBar& b) { return b.voteEditor.get(); }
    static bool connected (BeatBar& b) { return b.connected; }
};

namespace chattest
{
inline juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Close to the colour in every channel (anti-aliasing leaves a little).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& match,
                        juce::Rectangle<int> area = {})
{
    area = area.isEmpty() ? image.getBounds() : area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (match (image.getPixelAt (x, y)))
                ++n;
    return n;
}

// The component painted with its children at the given scale, as on screen.
inline juce::Image snapshot (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// Runs the message loop until done() holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds (5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Runs whatever is queued now (and what that queues) for a moment.
inline void pumpFor (std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    pumpUntil ([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds (1));
}

inline std::vector<Command> drainCommands (CorvaneJuceProcessor& p)
{
    std::vector<Command> out;
    Command c;
    while (p.commandQueue.pop (c))
        out.push_back (std::move (c));
    return out;
}

inline std::vector<Command::SendChat> sentChats (CorvaneJuceProcessor& p)
{
    std::vector<Command::SendChat> out;
    for (auto& c : drainCommands (p))
        if (auto* chat = c.as<Command::SendChat>())
            out.push_back (*chat);
    return out;
}

// Puts the window on screen and keeps giving `target` the keyboard focus until it holds it:
// without a window manager nobody hands out focus, and earlier windows' focus events may
// still be on their way.
inline bool showWithFocus (juce::Component& window, juce::Component& target)
{
    window.addToDesktop (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    // A field that loses the focus may be closed (deleted) by its owner meanwhile.
    juce::Component::SafePointer<juce::Component> field (&target);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    int stableRounds = 0;
    while (stableRounds < 5 && std::chrono::steady_clock::now() < deadline)
    {
        if (field == nullptr)
            return false;
        auto* peer = window.getPeer();
        const bool focused = peer != nullptr && peer->isFocused() && field->hasKeyboardFocus (true);
        stableRounds = focused ? stableRounds + 1 : 0;
        if (! focused)
        {
            if (peer != nullptr)
                peer->grabFocus();
            field->grabKeyboardFocus();
        }
        pumpFor (std::chrono::milliseconds (20));
    }
    return field != nullptr && stableRounds >= 5;
}

inline std::vector<juce::Component*> desktopWindows()
{
    std::vector<juce::Component*> out;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        out.push_back (desktop.getComponent (i));
    return out;
}

inline juce::Component* newDesktopWindow (const std::vector<juce::Component*>& before)
{
    for (auto* c : desktopWindows())
        if (std::find (before.begin(), before.end(), c) == before.end())
            return c;
    return nullptr;
}

// A processor without a run thread (the tests read its command queue themselves) and the
// look-and-feel the editor sets.
struct ProcessorFixture
{
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    CorvaneLookAndFeel lookAndFeel;
};

// A chat panel at the editor's sidebar size.
struct ChatFixture : ProcessorFixture
{
    explicit ChatFixture (int width = 268, int height = 500)
    {
        panel = std::make_unique<ChatPanel> (*processor);
        panel->setLookAndFeel (&lookAndFeel);
        panel->setBounds (0, 0, width, height);
    }

    ~ChatFixture()
    {
        if (panel != nullptr)
            panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    juce::TextEditor& view() { return ChatPanelTestAccess::view (*panel); }
    juce::TextEditor& input() { return ChatPanelTestAccess::input (*panel); }

    // Types into the input and presses send.
    void send (const juce::String& text)
    {
        input().setText (text, false);
        panel->sendInput();
    }

    std::unique_ptr<ChatPanel> panel;
};

// A beat bar at the editor's width, attached.
struct BarFixture : ProcessorFixture
{
    explicit BarFixture (int width = 1120, int height = 142, bool attach = true)
    {
        bar = std::make_unique<BeatBar>();
        bar->setLookAndFeel (&lookAndFeel);
        bar->setBounds (0, 0, width, height);
        bar->setClock ([this] { return clockMs; });
        if (attach)
            bar->attach (processor.get());
    }

    ~BarFixture()
    {
        if (bar != nullptr)
            bar->setLookAndFeel (nullptr);
        bar.reset();
    }

    double clockMs = 100000.0;
    std::unique_ptr<BeatBar> bar;
};

inline ChatLine line (ChatLineKind kind, const char* user, const char* text, const char* time = "")
{
    return ChatLine { kind, user, text, time };
}
} // namespace chattest
