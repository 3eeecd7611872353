// The window's layout, its view toggles, the strip-overflow hint and fitting the width.
#include "EditorProbe.h"
#include "EditorTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace editortest;
using R = juce::Rectangle<int>;

namespace
{
// The rectangles of the panels that share out the window. The room browser and the terms dialog
// are not in it, because they lie over the whole window and take no space from the others.
struct Bounds
{
    R bar, strip, mixer, map, beat, chat, toggle;
};

// The values are matched to the members of Bounds by position, so both lists must keep the same
// order.
Bounds boundsOf (CorvaneJuceEditor& e)
{
    return { e.getConnectionBar().getBounds(), e.getInfoStrip().getBounds(), e.getMixer().getBounds(),
             e.getWorldMap().getBounds(), e.getBeatBar().getBounds(), e.getChatPanel().getBounds(),
             e.getChatToggle().getBounds() };
}

// Makes n users with different names, player0 up to player(n-1), and the same address part. For n
// = 0 the list is empty.
std::vector<NJClient::RemoteUserInfo> players (int n)
{
    std::vector<NJClient::RemoteUserInfo> users;
    for (int i = 0; i < n; ++i)
        users.push_back (remoteUser ("player" + std::to_string (i) + "@81.2.3.x"));
    return users;
}
} // namespace

TEST (EditorLayout, StandardWindowWithEachPanelMix)
{
    // The rectangles follow from a few sizes. The bar takes 52 at the top, the beat bar 142 at the
    // bottom (796 - 142 = 654), the chat 268 on the right (1120 - 268 = 852) and the map 148 above
    // the beat bar (654 - 148 = 506). The mixer gets the rest, 506 - 52 = 454. An info strip moves
    // the top down by 22, to 74.
    struct Case
    {
        const char* name;
        bool chat, map, strip;
        // An empty rectangle marks a hidden panel, whose bounds are not compared. The toggle is
        // centred on the middle band: 52 + (602 - 30) / 2 = 338, or 74 + (580 - 30) / 2 = 349
        // below the strip.
        R mixer, map_, beat, chatR, toggle, stripR;
    } cases[] = {
        { "chat and map", true, true, false, { 0, 52, 852, 454 }, { 0, 506, 852, 148 }, { 0, 654, 1120, 142 },
          { 852, 52, 268, 602 }, { 852, 338, 16, 30 }, {} },
        { "all three", true, true, true, { 0, 74, 852, 432 }, { 0, 506, 852, 148 }, { 0, 654, 1120, 142 },
          { 852, 74, 268, 580 }, { 852, 349, 16, 30 }, { 0, 52, 1120, 22 } },
        { "no chat", false, true, false, { 0, 52, 1120, 454 }, { 0, 506, 1120, 148 }, { 0, 654, 1120, 142 },
          {}, { 1104, 338, 16, 30 }, {} },
        { "no map", true, false, false, { 0, 52, 852, 602 }, {}, { 0, 654, 1120, 142 },
          { 852, 52, 268, 602 }, { 852, 338, 16, 30 }, {} },
        { "strip only", false, false, true, { 0, 74, 1120, 580 }, {}, { 0, 654, 1120, 142 },
          {}, { 1104, 349, 16, 30 }, { 0, 52, 1120, 22 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f (false);
        f.proc().chatSidebarVisible = c.chat;
        f.proc().worldMapVisible = c.map;
        f.proc().infoStripVisible = c.strip;
        f.open();
        auto& e = f.ed();
        ASSERT_EQ (e.getBounds(), R (0, 0, 1120, 796));
        const auto b = boundsOf (e);
        EXPECT_EQ (b.bar, R (0, 0, 1120, 52));
        EXPECT_EQ (b.mixer, c.mixer);
        EXPECT_EQ (b.beat, c.beat);
        EXPECT_EQ (b.toggle, c.toggle);
        EXPECT_EQ (e.getChatPanel().isVisible(), c.chat);
        EXPECT_EQ (e.getWorldMap().isVisible(), c.map);
        EXPECT_EQ (e.getInfoStrip().isVisible(), c.strip);
        if (c.chat)
            EXPECT_EQ (b.chat, c.chatR);
        if (c.map)
            EXPECT_EQ (b.map, c.map_);
        if (c.strip)
            EXPECT_EQ (b.strip, c.stripR);
        // Both overlays have their full size while still hidden.
        EXPECT_EQ (e.getRoomBrowser().getBounds(), R (0, 0, 1120, 796));
        EXPECT_EQ (e.getLicenseDialog().getBounds(), R (0, 0, 1120, 796));
        EXPECT_FALSE (e.getRoomBrowser().isVisible());
        EXPECT_FALSE (e.getLicenseDialog().isVisible());
        // Tooltips show only where a tooltip window exists.
        bool hasTooltipWindow = false;
        for (auto* child : e.getChildren())
            hasTooltipWindow = hasTooltipWindow || dynamic_cast<juce::TooltipWindow*> (child) != nullptr;
        EXPECT_TRUE (hasTooltipWindow);
    }
}

TEST (EditorLayout, CollapsedMapNarrowBandsAndAShortWindow)
{
    EditorFixture f;
    auto& e = f.ed();

    e.toggleMapCollapsed();
    EXPECT_TRUE (e.isMapCollapsed());
    EXPECT_TRUE (e.getWorldMap().isCollapsed());
    // Collapsed, the map keeps 24 above the beat bar: 654 - 24 = 630. The mixer grows to 630 - 52
    // = 578.
    EXPECT_EQ (e.getWorldMap().getBounds(), R (0, 630, 852, 24));
    EXPECT_EQ (e.getMixer().getBounds(), R (0, 52, 852, 578));
    e.toggleMapCollapsed();
    EXPECT_EQ (e.getWorldMap().getBounds(), R (0, 506, 852, 148));

    // A middle band under 148: the map takes it all and the mixer nothing.
    e.setSize (1120, 300);
    // 300 - 142 = 158 is where the beat bar starts, which leaves 158 - 52 = 106 for the middle
    // band.
    EXPECT_EQ (e.getBeatBar().getBounds(), R (0, 158, 1120, 142));
    EXPECT_EQ (e.getWorldMap().getBounds(), R (0, 52, 852, 106));
    EXPECT_EQ (e.getMixer().getBounds(), R (0, 52, 852, 0));
    // Under 24, collapsed.
    e.toggleMapCollapsed();
    e.setSize (1120, 214);
    // The beat bar now starts at 214 - 142 = 72, so the band is 72 - 52 = 20 high.
    EXPECT_EQ (e.getWorldMap().getBounds(), R (0, 52, 852, 20));
    EXPECT_EQ (e.getMixer().getBounds(), R (0, 52, 852, 0));

    // Shorter than the bar: the bar takes everything, nobody gets a negative height.
    e.setSize (1120, 40);
    EXPECT_EQ (e.getConnectionBar().getBounds(), R (0, 0, 1120, 40));
    for (auto* c : std::initializer_list<juce::Component*> { &e.getMixer(), &e.getWorldMap(), &e.getBeatBar(), &e.getChatPanel() })
    {
        EXPECT_EQ (c->getHeight(), 0);
        EXPECT_EQ (c->getY(), 40);
    }
    // The tab keeps its 16 x 30 and is centred on a chat of no height at y 40: 40 - 15 = 25.
    EXPECT_EQ (e.getChatToggle().getBounds(), R (852, 25, 16, 30));
}

TEST (EditorLayout, TogglesFollowAndAreSaved)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    e.toggleInfoStrip();
    EXPECT_TRUE (p.infoStripVisible);
    EXPECT_TRUE (e.getInfoStrip().isVisible());
    EXPECT_EQ (e.getMixer().getY(), 74);

    e.toggleWorldMap();
    EXPECT_FALSE (p.worldMapVisible);
    EXPECT_FALSE (e.getWorldMap().isVisible());
    // With the strip shown and the map hidden the mixer reaches from 74 down to the beat bar at
    // 654.
    EXPECT_EQ (e.getMixer().getHeight(), 580);

    // The tab opens and closes the sidebar; it sits against the chat or the window's edge.
    e.getChatToggle().mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                                    0.0f, 0.0f, 0.0f, &e.getChatToggle(), &e.getChatToggle(),
                                                    juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE (e.isChatShown());
    EXPECT_FALSE (p.chatSidebarVisible);
    EXPECT_FALSE (e.getChatToggle().chatOpen);
    EXPECT_FALSE (e.getChatPanel().isVisible());
    EXPECT_EQ (e.getChatToggle().getX(), 1104);
    EXPECT_EQ (e.getMixer().getWidth(), 1120);

    // A new editor takes the three views from the processor; the map always starts expanded.
    e.toggleMapCollapsed();
    // From here on the editor is fetched again through the fixture, since e refers to the one that
    // reopen() replaced.
    f.reopen();
    EXPECT_FALSE (f.ed().isChatShown());
    EXPECT_FALSE (f.ed().getChatToggle().chatOpen);
    EXPECT_TRUE (f.ed().isInfoStripShown());
    EXPECT_FALSE (f.ed().isWorldMapShown());
    EXPECT_FALSE (f.ed().isMapCollapsed());
}

TEST (EditorLayout, ChatTabPointsTowardsTheSidebar)
{
    // The tab is tested alone, without an editor: its state fields are set by hand and it is
    // painted into an image.
    CorvaneJuceEditor::ChatToggleButton tab;
    tab.setSize (16, 30);
    const auto paintTab = [&tab] { return tab.createComponentSnapshot (tab.getLocalBounds(), true, 1.0f); };

    auto img = paintTab(); // open: points right, tip at (12, 15)
    // The probes tell the directions apart. The arrow is wide at its base and narrow at its tip,
    // so off the centre row at x 11 there is only background while the tip is on that side, and
    // arrow colour once the base is. The point (7, 3) lies above the arrow in both directions.
    EXPECT_EQ (img.getPixelAt (5, 15), Palette::textDim);
    EXPECT_EQ (img.getPixelAt (11, 10), Palette::surface);
    EXPECT_EQ (img.getPixelAt (7, 3), Palette::surface);

    tab.chatOpen = false; // closed: points left
    img = paintTab();
    EXPECT_EQ (img.getPixelAt (11, 10), Palette::textDim);
    EXPECT_EQ (img.getPixelAt (5, 10), Palette::surface);

    tab.hovered = true;
    img = paintTab();
    // The tab is still closed here; hovering changes both the arrow's colour and the background.
    EXPECT_EQ (img.getPixelAt (11, 15), Palette::amber);
    EXPECT_EQ (img.getPixelAt (7, 3), Palette::raised);
}

TEST (EditorOverflow, HintAndFitWidth)
{
    EditorFixture f;
    auto& e = f.ed();
    f.setEngineStatus (0);
    f.tick();
    ASSERT_TRUE (probe::mixerConnected (e));

    // 1120 - 292 = 828 < 6 x 122 + 270 = 1002.
    f.setUsers (players (6));
    f.post (Event (Event::UsersChanged {}));
    f.tick();
    ASSERT_EQ (probe::mixerVisibleStrips (e), 6);
    EXPECT_TRUE (probe::barOverflow (e));
    e.fitWidthToStrips();
    // The strips' 1002 plus the 292 beside them give 1294.
    EXPECT_EQ (e.getBounds(), R (0, 0, 1294, 796));
    EXPECT_FALSE (probe::barOverflow (e));

    // Without the chat two strips need 538, which stays at the minimum of 1120.
    EditorFixture g;
    // The 292 includes the chat's 268, so 24 remain without it: 2 x 122 + 270 + 24 = 538.
    g.ed().toggleChatSidebar();
    g.setEngineStatus (0);
    g.tick();
    g.setUsers (players (2));
    g.post (Event (Event::UsersChanged {}));
    g.tick();
    EXPECT_FALSE (probe::barOverflow (g.ed()));
    g.ed().setSize (1000, 700);
    g.ed().fitWidthToStrips();
    // A resize sets the height as well as the width: 700 becomes 796.
    EXPECT_EQ (g.ed().getBounds(), R (0, 0, 1120, 796));
    // Already 1120 wide: nothing is resized, whatever the height.
    g.ed().setSize (1120, 500);
    g.ed().fitWidthToStrips();
    EXPECT_EQ (g.ed().getHeight(), 500);
}

TEST (EditorOverflow, RefusedResizeKeepsTheHint)
{
    // A host that keeps the editor at 1120 whatever it asks for.
    struct RefusingHost : juce::Component
    {
        // JUCE calls this from within the child's own resize, so the width is back at 1120 before
        // fitWidthToStrips() returns. The setSize() here calls it once more; the width check ends
        // that recursion.
        void childBoundsChanged (juce::Component* child) override
        {
            if (child->getWidth() != 1120)
                child->setSize (1120, child->getHeight());
        }
    } host;

    EditorFixture f;
    auto& e = f.ed();
    // Wider than the 1294 the editor asks for, so the refusal comes from the callback and not from
    // a lack of room.
    host.setSize (2000, 1000);
    host.addAndMakeVisible (e);
    f.setEngineStatus (0);
    f.tick();
    f.setUsers (players (6));
    f.post (Event (Event::UsersChanged {}));
    f.tick();
    ASSERT_TRUE (probe::barOverflow (e));
    e.fitWidthToStrips();
    EXPECT_EQ (e.getWidth(), 1120);
    // The hint has to follow the width the editor really has, not the one it asked for.
    EXPECT_TRUE (probe::barOverflow (e));
    // The editor belongs to the fixture, so it is taken out of the host before either of them is
    // destroyed.
    host.removeChildComponent (&e);
}
