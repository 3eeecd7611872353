// The tools menu's service items: the MIDI and OSC dialogs in their call-out boxes, and the
// video page switch with the video companion.
#include "ConnectionBarTestSupport.h"

#include "MidiConfigDialog.h"
#include "OscConfigDialog.h"
#include "SessionPanelsTestEnvironment.h"
#include "VideoCompanion.h"

using namespace bartest;

namespace
{
// Chooses the id and returns the call-out box that opens, with its content.
juce::CallOutBox* openedCallOut (ConnectionBar& bar, int id)
{
    const auto before = desktopWindows();
    bar.handleToolsMenuResult (id);
    if (! pumpUntil ([&] { return dynamic_cast<juce::CallOutBox*> (newDesktopWindow (before)) != nullptr; }))
        return nullptr;
    return dynamic_cast<juce::CallOutBox*> (newDesktopWindow (before));
}

template <typename Dialog>
Dialog* contentOf (juce::CallOutBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* d = dynamic_cast<Dialog*> (child))
            return d;
    return nullptr;
}

// A connected player session with the room's numbers published.
void inSession (BarFixture& f, int status = 0, bool listening = false)
{
    f.bar->setStatus (status, 2, listening);
    f.processor->sessionInfo.bpm = 120.0f;
    f.processor->sessionInfo.bpi = 16;
}

// The companion's port is fixed and the machine may be shared: a test process elsewhere can
// hold it for a moment. Tries until it worked or the time is up.
bool retryWhilePortBusy (const std::function<bool()>& attempt, std::chrono::seconds limit = std::chrono::seconds (30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! attempt())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pumpFor (std::chrono::milliseconds (200));
    }
    return true;
}

const MenuEntry* videoItem (ConnectionBar& bar)
{
    static std::vector<MenuEntry> entries;
    entries = flatten (bar.buildToolsMenu());
    return findId (entries, 72);
}
} // namespace

TEST (ConnectionBarServices, DialogsOpenInCallOutBoxesAtTheBar)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    struct Case
    {
        int id, width, height;
    } cases[] = { { 70, 440, 440 }, { 71, 220, 310 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        BarFixture f;
        juce::Component window;
        window.setSize (1120, 796);
        window.addAndMakeVisible (*f.bar);
        window.addToDesktop (0);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);

        juce::Component::SafePointer<juce::CallOutBox> box (openedCallOut (*f.bar, c.id));
        ASSERT_NE (box.getComponent(), nullptr);
        juce::Component* content = c.id == 70 ? (juce::Component*) contentOf<MidiConfigDialog> (*box)
                                              : (juce::Component*) contentOf<OscConfigDialog> (*box);
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getWidth(), c.width);
        EXPECT_EQ (content->getHeight(), c.height);
        // The arrow points at the bar: the box sits right under (or over) it.
        const auto bar = f.bar->getScreenBounds();
        EXPECT_TRUE (box->getScreenBounds().expanded (0, 40).intersects (bar));
        // The box takes the bar's look (the dialogs may bring their own).
        EXPECT_EQ (&box->getLookAndFeel(), &f.lookAndFeel);
        EXPECT_NE (dynamic_cast<CorvaneLookAndFeel*> (&content->getLookAndFeel()), nullptr);

        // The box owns the dialog and takes it with it.
        juce::Component::SafePointer<juce::Component> dialog (content);
        box->dismiss();
        ASSERT_TRUE (pumpUntil ([&] { return box == nullptr; }));
        EXPECT_EQ (dialog.getComponent(), nullptr);
        window.removeChildComponent (f.bar.get());
    }
}

TEST (ConnectionBarServices, VideoPageIsOfferedInAPlayerSessionWithTheRoomsNumbers)
{
    struct Case
    {
        const char* name;
        int status;
        bool listening;
        float bpm;
        int bpi;
        bool shown;
    } cases[] = {
        { "connected", 0, false, 120.0f, 16, true },
        { "connecting", 1, false, 120.0f, 16, false },
        { "disconnected", -3, false, 120.0f, 16, false },
        { "listening", 0, true, 120.0f, 16, false },
        { "no tempo yet", 0, false, 0.0f, 16, false },
        { "no interval length yet", 0, false, 120.0f, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BarFixture f;
        f.bar->setStatus (c.status, 2, c.listening);
        f.processor->sessionInfo.bpm = c.bpm;
        f.processor->sessionInfo.bpi = c.bpi;
        auto* item = videoItem (*f.bar);
        EXPECT_EQ (item != nullptr, c.shown);
        if (item != nullptr)
        {
            EXPECT_EQ (item->text, utf8 ("打开视频同步页面"));
            EXPECT_FALSE (item->ticked);
            // Right after the OSC item.
            const auto entries = flatten (f.bar->buildToolsMenu());
            for (size_t i = 0; i + 1 < entries.size(); ++i)
                if (entries[i].id == 71 && ! entries[i].separator)
                    EXPECT_EQ (entries[i + 1].id, 72);
        }
        // Not offered: choosing it (from a menu opened earlier) does nothing.
        if (! c.shown)
        {
            f.bar->handleToolsMenuResult (72);
            EXPECT_FALSE (f.processor->videoCompanion->isActive());
        }
    }
}

TEST (ConnectionBarServices, VideoServerAddress)
{
    BarFixture f;
    struct Case
    {
        const char* current;
        const char* last;
        const char* expected;
    } cases[] = {
        { "127.0.0.1:2050", "other:1", "127.0.0.1:2050" },
        { "jam.example.net", "", "jam.example.net:2049" },
        { "jam.example.net:", "", "jam.example.net:2049" },
        { "", "last.example.net:2051", "last.example.net:2051" },
    };
    for (const auto& c : cases)
    {
        f.processor->currentServer = c.current;
        f.processor->lastServer = c.last;
        EXPECT_EQ (f.bar->videoServerAddress(), c.expected) << c.current;
    }
}

TEST (ConnectionBarServices, VideoPageSwitchesTheCompanionOnAndOff)
{
    BarFixture f;
    auto& companion = *f.processor->videoCompanion;
    inSession (f);
    f.processor->currentServer = "127.0.0.1"; // no port: the engine took 2049
    f.processor->setLastUsername (utf8 ("张三"));
    Access::passwordToggle (*f.bar).onClick();
    Access::passwordField (*f.bar).setText ("pw", false);

    ASSERT_TRUE (retryWhilePortBusy ([&] {
        f.bar->handleToolsMenuResult (72);
        return companion.isActive();
    })) << f.bar->getBubbleText();
    // The room id peers derive from "127.0.0.1:2049" with the password "pw".
    EXPECT_EQ (companion.getRoomId(), "cv-c6b8d59290f91a36");
    EXPECT_EQ (companion.getPushId(), utf8 ("张三"));
    EXPECT_TRUE (pumpUntil ([] {
        const auto opens = sessionPanelsBrowserOpens();
        return ! opens.empty() && opens.back().find ("room=cv-c6b8d59290f91a36") != std::string::npos;
    }));

    // While on, the item stays (even after the session) and switches it off.
    f.bar->setStatus (-3, 0, false);
    auto* item = videoItem (*f.bar);
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (item->text, utf8 ("视频同步页面（已开启 · 点击关闭）"));
    EXPECT_TRUE (item->ticked);
    f.bar->handleToolsMenuResult (72);
    EXPECT_FALSE (companion.isActive());
    EXPECT_EQ (videoItem (*f.bar), nullptr);

    // A public room: no password.
    inSession (f);
    Access::passwordField (*f.bar).setText ("", false);
    ASSERT_TRUE (retryWhilePortBusy ([&] {
        f.bar->handleToolsMenuResult (72);
        return companion.isActive();
    }));
    EXPECT_EQ (companion.getRoomId(), "cv-40967246c3e79fcd");
    companion.deactivate();
    EXPECT_TRUE (f.commands().empty());
}

TEST (ConnectionBarServices, VideoPageOnABusyPortSaysSo)
{
    juce::StreamingSocket blocker;
    ASSERT_TRUE (retryWhilePortBusy ([&] { return blocker.createListener (corvane::VideoCompanion::kPort, "127.0.0.1"); }));
    BarFixture f;
    inSession (f);
    f.processor->currentServer = "127.0.0.1:2049";
    f.processor->setLastUsername ("bob");
    const auto opensBefore = sessionPanelsBrowserOpens().size();

    f.bar->handleToolsMenuResult (72);
    EXPECT_FALSE (f.processor->videoCompanion->isActive());
    ASSERT_NE (f.bar->getBubble(), nullptr);
    EXPECT_EQ (f.bar->getBubbleText(), utf8 ("视频同步服务启动失败（本机端口 7170 已被占用）"));
    pumpFor (std::chrono::milliseconds (100));
    EXPECT_EQ (sessionPanelsBrowserOpens().size(), opensBefore);
    // Still offered, to try again.
    ASSERT_NE (videoItem (*f.bar), nullptr);
    EXPECT_EQ (videoItem (*f.bar)->text, utf8 ("打开视频同步页面"));
}
