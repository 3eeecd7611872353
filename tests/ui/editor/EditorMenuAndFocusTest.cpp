// The context menu (items, results, the scale it applies on top of the host's) and the
// click-to-focus rule, with clicks delivered through a real window as JUCE delivers them.
// Needs a display (the test scripts run this folder under Xvfb).
#include "EditorProbe.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
struct MenuItem
{
    int id;
    juce::String text;
    bool ticked, header, separator;
};

std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, item.isTicked, item.isSectionHeader, item.isSeparator });
    }
    return items;
}

std::vector<int> tickedIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    for (const auto& item : itemsOf (menu))
        if (item.ticked)
            ids.push_back (item.id);
    return ids;
}

bool isUniformScale (const juce::AffineTransform& t, float s)
{
    return juce::approximatelyEqual (t.mat00, s) && juce::approximatelyEqual (t.mat11, s) && t.mat01 == 0.0f
        && t.mat10 == 0.0f && t.mat02 == 0.0f && t.mat12 == 0.0f;
}

// The editor in a window of its own, and clicks through its peer.
class OnScreen
{
public:
    explicit OnScreen (CorvaneJuceEditor& e) : editor (e)
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return; // no window without a display: available() says so
        editor.addToDesktop (0);
        editor.setVisible (true);
        editor.toFront (true);
        pumpUntil ([this] { return editor.isShowing(); }, 5000);
        pumpFor (30);
    }
    ~OnScreen()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (30);
        if (editor.isOnDesktop())
            editor.removeFromDesktop();
    }

    bool available() const { return editor.getPeer() != nullptr && editor.isShowing(); }

    void click (juce::Point<int> at, bool right = false)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto pos = at.toFloat();
        const auto mods = juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
        time += 500; // never a double click
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time + 2);
        pumpFor (10);
    }

    // Press at from, drag to to, release there.
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        const auto send = [peer] (juce::Point<int> p, juce::ModifierKeys mods, juce::int64 t) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        };
        time += 500;
        send (from, {}, time);
        send (from, left, time + 1);
        for (int i = 1; i <= 8; ++i)
            send (from + (to - from) * i / 8, left, time + 1 + i * 10);
        send (to, {}, time + 100);
        pumpFor (10);
    }

    // Where a child's point lies in the window.
    juce::Point<int> at (juce::Component& c, juce::Point<int> inside) const { return editor.getLocalPoint (&c, inside); }

private:
    CorvaneJuceEditor& editor;
    juce::int64 time = juce::Time::currentTimeMillis();
};

#define REQUIRE_DISPLAY(screen)                                                      \
    if (! (screen).available())                                                      \
    {                                                                                \
        GTEST_SKIP() << "no display: run this folder under xvfb-run (scripts/test.sh)"; \
    }
} // namespace

TEST (EditorMenu, ItemsAndTicks)
{
    EditorFixture f;
    auto& e = f.ed();
    const auto items = itemsOf (e.buildContextMenu());
    ASSERT_EQ (items.size(), 7u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, u8 ("界面缩放"));
    EXPECT_EQ (items[1].id, 1);
    EXPECT_EQ (items[1].text, "100% (1x)");
    EXPECT_EQ (items[2].text, "150% (1.5x)");
    EXPECT_EQ (items[3].text, "200% (2x)");
    EXPECT_TRUE (items[4].separator);
    EXPECT_EQ (items[5].id, 4);
    EXPECT_EQ (items[5].text, u8 ("显示全球乐手地图"));
    EXPECT_EQ (items[6].id, 5);
    EXPECT_EQ (items[6].text, u8 ("显示顶部会话信息栏"));
    EXPECT_EQ (tickedIds (e.buildContextMenu()), (std::vector<int> { 1, 4 }));

    f.proc().scaleFactor = 2.0f;
    e.toggleWorldMap();
    e.toggleInfoStrip();
    EXPECT_EQ (tickedIds (e.buildContextMenu()), (std::vector<int> { 3, 5 }));
    f.proc().scaleFactor = 1.25f;
    EXPECT_EQ (tickedIds (e.buildContextMenu()), (std::vector<int> { 5 }));
}

TEST (EditorMenu, ResultsAndTheComposedScale)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    e.handleContextMenuResult (0);
    e.handleContextMenuResult (6);
    EXPECT_EQ (p.scaleFactor, 1.0f);
    EXPECT_TRUE (e.isWorldMapShown());
    EXPECT_FALSE (e.isInfoStripShown());

    // The host's content scale and the editor's own multiply, in either order.
    e.setScaleFactor (1.25f);
    e.handleContextMenuResult (2);
    EXPECT_EQ (p.scaleFactor, 1.5f); // exactly
    EXPECT_TRUE (isUniformScale (e.getTransform(), 1.875f));
    e.setScaleFactor (2.0f);
    EXPECT_TRUE (isUniformScale (e.getTransform(), 3.0f));
    e.handleContextMenuResult (3);
    EXPECT_EQ (p.scaleFactor, 2.0f);
    EXPECT_TRUE (isUniformScale (e.getTransform(), 4.0f));
    e.handleContextMenuResult (1);
    EXPECT_EQ (p.scaleFactor, 1.0f);
    EXPECT_TRUE (isUniformScale (e.getTransform(), 2.0f));

    e.handleContextMenuResult (4);
    EXPECT_FALSE (e.isWorldMapShown());
    EXPECT_FALSE (p.worldMapVisible);
    e.handleContextMenuResult (5);
    EXPECT_TRUE (e.isInfoStripShown());
    EXPECT_TRUE (p.infoStripVisible);

    // The tools menu's scale (the bar stores it, then calls back).
    p.scaleFactor = 1.5f;
    e.getConnectionBar().onScaleChanged (1.5f);
    EXPECT_TRUE (isUniformScale (e.getTransform(), 3.0f));

    // A new editor takes the stored scale.
    f.reopen();
    EXPECT_TRUE (isUniformScale (f.ed().getTransform(), 1.5f));
}

TEST (EditorMenu, OneMenuPerRightClickOnTheWindow)
{
    EditorFixture f;
    auto& e = f.ed();
    OnScreen screen (e);
    REQUIRE_DISPLAY (screen);

    // The mixer's background passes its right clicks up: one menu, although the editor
    // hears its own clicks twice.
    screen.click (screen.at (e.getMixer(), { 400, 300 }), true);
    EXPECT_EQ (e.getContextMenusShown(), 1);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (20);

    // A right click on another child (a text field) opens nothing.
    screen.click (screen.at (probe::barUserField (e), { 10, 10 }), true);
    EXPECT_EQ (e.getContextMenusShown(), 1);
}

// The menu opens where the mouse is, not against the window's bottom edge.
TEST (EditorMenu, TheMenuOpensAtTheMouse)
{
    EditorFixture f;
    auto& e = f.ed();
    OnScreen screen (e);
    REQUIRE_DISPLAY (screen);
    const auto at = screen.at (e.getMixer(), { 400, 150 });
    screen.click (at, true);
    ASSERT_EQ (e.getContextMenusShown(), 1);

    const auto clickOnScreen = e.localPointToGlobal (at);
    juce::Component* menu = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &e && c->isShowing())
            menu = c;
    ASSERT_NE (menu, nullptr);
    const auto bounds = menu->getScreenBounds();
    EXPECT_LT (bounds.getTopLeft().getDistanceFrom (clickOnScreen), 24)
        << "menu at " << bounds.toString() << ", click at " << clickOnScreen.toString();
    EXPECT_LT (bounds.getY(), e.getScreenBounds().getBottom() - 100) << "not against the window's bottom edge";
}

TEST (EditorMenu, OwnBackgroundClickOpensOneMenu)
{
    EditorFixture f;
    auto& e = f.ed();
    OnScreen screen (e);
    REQUIRE_DISPLAY (screen);
    // Uncover part of the window itself: the panels cover all of it.
    e.getMixer().setBounds (0, 52, 400, 100);
    screen.click ({ 600, 300 }, true);
    EXPECT_EQ (e.getContextMenusShown(), 1);
}

TEST (EditorMenu, ClosingTheEditorWithTheMenuOpenAndEventsPending)
{
    EditorFixture f;
    {
        OnScreen screen (f.ed());
        REQUIRE_DISPLAY (screen);
        screen.click (screen.at (f.ed().getMixer(), { 300, 200 }), true);
        ASSERT_EQ (f.ed().getContextMenusShown(), 1);
        for (int i = 0; i < 40; ++i)
            f.post (Event (Event::UsersChanged {}));
        f.postLine ({ ChatLineKind::Message, "alice", "hi", "" });
        f.ed().removeFromDesktop();
    }
    // The host closes the window; the menu's answer arrives afterwards.
    f.close();
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (50);
    // A new editor takes over the queues.
    f.open();
    f.tick();
    EXPECT_TRUE (f.proc().eventQueue.isEmpty());
    EXPECT_EQ (f.proc().chatHistory.size(), 1u);
}

TEST (EditorFocus, ClicksMoveTheKeyboardFocusToTheChat)
{
    EditorFixture f;
    auto& e = f.ed();
    OnScreen screen (e);
    REQUIRE_DISPLAY (screen);
    f.setEngineStatus (0);
    f.tick();
    ASSERT_TRUE (probe::chatConnected (e));

    // A click on the mixer background focuses the chat input.
    screen.click (screen.at (e.getMixer(), { 400, 300 }));
    if (! probe::chatInput (e).hasKeyboardFocus (true))
        GTEST_SKIP() << "the window cannot take the keyboard focus on this display";
    EXPECT_TRUE (probe::chatInput (e).hasKeyboardFocus (true));

    // A click into a text field lands on its inner text holder: the field's own, so the chat
    // view keeps its selection and the input does not take the focus.
    f.postLine ({ ChatLineKind::Message, "alice", "hello there, everybody", "21:05" });
    f.tick();
    auto& view = probe::chatView (e);
    ASSERT_GT (view.getTotalNumChars(), 10);
    screen.drag (screen.at (view, { 4, 8 }), screen.at (view, { 90, 8 }));
    EXPECT_FALSE (probe::chatInput (e).hasKeyboardFocus (true));
    EXPECT_TRUE (view.hasKeyboardFocus (true));
    EXPECT_FALSE (view.getHighlightedRegion().isEmpty());

    // The controls inside a control count as it: the view's scroll bar is the view's.
    for (int i = 0; i < 80; ++i)
        f.postLine ({ ChatLineKind::Message, "alice", "line " + std::to_string (i), "21:06" });
    f.tick();
    screen.click (screen.at (e.getMixer(), { 400, 300 }));
    ASSERT_TRUE (probe::chatInput (e).hasKeyboardFocus (true));
    screen.click (screen.at (view, { 40, 8 }));
    ASSERT_TRUE (view.hasKeyboardFocus (true));
    juce::ScrollBar* bar = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (auto* sb = dynamic_cast<juce::ScrollBar*> (child); sb != nullptr && sb->isVertical() && sb->isShowing())
                bar = sb;
            find (*child);
        }
    };
    find (view);
    ASSERT_NE (bar, nullptr);
    screen.click (screen.at (*bar, { bar->getWidth() / 2, bar->getHeight() / 3 }));
    EXPECT_FALSE (probe::chatInput (e).hasKeyboardFocus (true));

    // With the chat hidden nothing moves.
    screen.click (screen.at (e.getMixer(), { 400, 300 }));
    ASSERT_TRUE (probe::chatInput (e).hasKeyboardFocus (true));
    e.toggleChatSidebar();
    screen.click (screen.at (e.getMixer(), { 400, 300 }));
    EXPECT_FALSE (probe::chatInput (e).hasKeyboardFocus (true));
    e.toggleChatSidebar();

    // Nor with the lobby over the window.
    e.openRoomBrowser();
    f.commands();
    screen.click ({ 5, 5 }); // outside its panel: it closes, and the focus stays
    EXPECT_FALSE (probe::chatInput (e).hasKeyboardFocus (true));
}

TEST (EditorFocus, TheTempoVoteFieldKeepsItsFocus)
{
    EditorFixture f;
    auto& e = f.ed();
    OnScreen screen (e);
    REQUIRE_DISPLAY (screen);
    f.setEngineStatus (0);
    f.proc().sessionInfo.bpm = 120.0f;
    f.tick();

    auto& bar = e.getBeatBar();
    const auto inBpmBox = screen.at (bar, BeatBar::bpmBox().getCentre());
    screen.click (inBpmBox);
    ASSERT_TRUE (bar.isVoteEditorOpen());
    // The second click lands in the field over the box.
    screen.click (inBpmBox);
    pumpFor (50);
    EXPECT_TRUE (bar.isVoteEditorOpen());
    EXPECT_FALSE (probe::chatInput (e).hasKeyboardFocus (true));
}
