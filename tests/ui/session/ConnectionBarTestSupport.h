#pragma once

// A connection bar on a real processor (no run thread: the test reads the command queue
// itself), with a way to reach its controls, read its tools menu and run the message loop.
#include "ConnectionBar.h"
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop step of the framework's plug-in wrappers; these tests have no running loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

struct ConnectionBarTestAccess
{
    static juce::TextEditor& serverField (ConnectionBar& b) { return b.serverField; }
    static juce::TextEditor& userField (ConnectionBar& b) { return b.userField; }
    static juce::TextEditor& passwordField (ConnectionBar& b) { return b.passwordField; }
    static juce::TextButton& passwordToggle (ConnectionBar& b) { return b.passwordToggle; }
    static juce::TextButton& connectButton (ConnectionBar& b) { return b.connectButton; }
    static juce::TextButton& toolsButton (ConnectionBar& b) { return b.toolsButton; }
    static bool hasLogo (ConnectionBar& b) { return b.logo != nullptr; }
};

namespace bartest
{
using Access = ConnectionBarTestAccess;

// Tests that open menus, bubbles or windows need an X display (xvfb-run).
inline bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

inline juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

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

// Close to the colour in every channel (anti-aliasing leaves a little).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Puts a window holding the bar on screen and gives the user-name field the keyboard focus.
// Without a window manager nothing hands out focus, and an open popup menu closes itself when
// the program is not the active one (as if the user had switched away): so the focus is
// taken again until the window has it and the focus events of earlier windows are through.
inline void showOnDesktop (juce::Component& window, ConnectionBar& bar)
{
    window.addToDesktop (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    int stableRounds = 0;
    while (stableRounds < 5 && std::chrono::steady_clock::now() < deadline)
    {
        auto* peer = window.getPeer();
        const bool focused = peer != nullptr && peer->isFocused() && juce::Process::isForegroundProcess()
                          && Access::userField (bar).hasKeyboardFocus (true);
        stableRounds = focused ? stableRounds + 1 : 0;
        if (! focused)
        {
            if (peer != nullptr)
                peer->grabFocus();
            Access::userField (bar).grabKeyboardFocus();
        }
        pumpFor (std::chrono::milliseconds (20));
    }
}

// The desktop windows now, to find the one that opens next.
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

inline std::vector<Command> drainCommands (CorvaneJuceProcessor& p)
{
    std::vector<Command> out;
    Command c;
    while (p.commandQueue.pop (c))
        out.push_back (std::move (c));
    return out;
}

inline std::string fourccText (uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += (char) ((code >> (8 * i)) & 0xff);
    return s;
}

// A bar on a fresh processor, laid out at the editor's width, with the look-and-feel.
struct BarFixture
{
    explicit BarFixture (int width = 1120, int height = 52)
    {
        bar = std::make_unique<ConnectionBar> (*processor);
        bar->setLookAndFeel (&lookAndFeel);
        bar->setBounds (0, 0, width, height);
    }

    ~BarFixture()
    {
        if (bar != nullptr)
            bar->setLookAndFeel (nullptr);
        bar.reset();
        processor.reset();
    }

    std::vector<Command> commands() { return drainCommands (*processor); }

    CorvaneLookAndFeel lookAndFeel;
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    std::unique_ptr<ConnectionBar> bar;
};

// One item of a menu, with the submenu it sits in ("" at the top).
struct MenuEntry
{
    juce::String parent;
    int id = 0;
    juce::String text;
    bool ticked = false;
    bool enabled = false;
    bool separator = false;
    bool subMenu = false;
};

inline void flattenInto (const juce::PopupMenu& menu, const juce::String& parent, std::vector<MenuEntry>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ parent, item.itemID, item.text, item.isTicked, item.isEnabled, item.isSeparator,
                         item.subMenu != nullptr });
        if (item.subMenu != nullptr)
            flattenInto (*item.subMenu, item.text, out);
    }
}

inline std::vector<MenuEntry> flatten (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    flattenInto (menu, {}, out);
    return out;
}

inline const MenuEntry* findId (const std::vector<MenuEntry>& entries, int id)
{
    for (const auto& e : entries)
        if (! e.separator && ! e.subMenu && e.id == id)
            return &e;
    return nullptr;
}
} // namespace bartest
