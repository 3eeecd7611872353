// The lobby overlay: rows, buttons, states and looks, driven without a mouse.
#include <gtest/gtest.h>

#include "CorvaneLookAndFeel.h"
#include "PanelSnapshot.h"
#include "ServerBrowserOverlay.h"

#include <optional>

using trosil::ServerBrowserOverlay;
using Button = ServerBrowserOverlay::RowButton;

namespace
{
// The defaults stand for what a list may leave out: maxUsers 0 is an unknown capacity, and bpm and
// bpi 0 make the details line show the room as idle.
ServerListEntry room (const char* name, const char* host, int port, int users, int maxUsers = 0,
                      const char* userList = "", int bpm = 0, int bpi = 0, const char* topic = "")
{
    ServerListEntry e;
    e.name = name;
    e.host = host;
    e.port = port;
    e.users = users;
    e.maxUsers = maxUsers;
    e.userList = userList;
    e.bpm = bpm;
    e.bpi = bpi;
    e.topic = topic;
    return e;
}

// Tests refer to these rooms by row number, so the order matters: row 0 has players, row 1 has
// none and cannot be previewed, row 2 has neither a name nor a known capacity. Every host differs,
// so a preview matches one row at most.
const std::vector<ServerListEntry> someRooms {
    room ("Jam Room A", "a.example", 2049, 3, 8, "alice, bob, carol", 120, 16),
    room ("Empty B", "b.example", 2050, 0, 6),
    room ("", "c.example", 2051, 2, 0, "", 95, 32, "blues all night"),
};

// What the callbacks saw.
struct Calls
{
    // Optional, so that a call with empty strings can be told from no call; joining the nameless
    // room passes an empty name.
    std::optional<std::pair<juce::String, juce::String>> join;
    std::optional<std::tuple<std::string, int, juce::String>> listen;
    int stops = 0;
    int refreshes = 0;
    int closes = 0;
};

// The callbacks keep a reference to c, so c has to stay where it is while they can run. Assigning
// an empty Calls to it resets the record and leaves them connected.
void record (ServerBrowserOverlay& o, Calls& c)
{
    o.onJoin = [&c] (const juce::String& a, const juce::String& n) { c.join = std::pair { a, n }; };
    o.onListen = [&c] (const std::string& h, int p, const juce::String& l) { c.listen = std::tuple { h, p, l }; };
    o.onStopListening = [&c] { ++c.stops; };
    o.onRefresh = [&c] { ++c.refreshes; };
    o.onClose = [&c] { ++c.closes; };
}

// Builds a single, undragged click whose position is relative to target. Press and release share
// the same point and time, and the five zeros are pressure, orientation, rotation and the two
// tilts.
juce::MouseEvent mouseAt (juce::Component& target, int x, int y, juce::ModifierKeys mods = {})
{
    const juce::Point<float> p ((float) x, (float) y);
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false };
}

// A click in row, as the list box reports it: relative to a row component of width b.
void clickRow (ServerBrowserOverlay& o, int row, int x, int y, int b = 600)
{
    // A stand-alone component is enough, because only its width and the position in it matter: the
    // buttons are measured from the row's right edge.
    juce::Component rowComponent;
    rowComponent.setSize (b, ServerBrowserOverlay::rowHeight);
    // Called through the ListBoxModel interface, the way the list box itself reports a click.
    static_cast<juce::ListBoxModel&> (o).listBoxItemClicked (row, mouseAt (rowComponent, x, y));
}

// An overlay already open, with the three rooms, in a parent of 900 x 640. The callbacks are
// connected last, so nothing that happens during the setup is counted. The parent is declared
// before the overlay and therefore outlives it.
struct OpenOverlay
{
    OpenOverlay()
    {
        host.setSize (900, 640);
        // Added without being made visible; show has to do that.
        host.addChildComponent (overlay);
        overlay.show (host.getLocalBounds());
        overlay.setRooms (someRooms, {});
        record (overlay, calls);
    }
    juce::Component host;
    ServerBrowserOverlay overlay;
    Calls calls;
};
} // namespace

TEST (LobbyRowHitTest, ButtonEdges)
{
    // The buttons are 32 high and centred in the row; a row of 84 puts top at 26, and the last
    // button line at 57.
    const int b = 600, h = ServerBrowserOverlay::rowHeight, top = (h - 32) / 2;
    const struct
    {
        int x;
        // The pairs sit on both sides of each edge. With b = 600, listen covers x 434 to 505 and
        // join 514 to 585, each 72 wide, with a dead gap of 8 between them and 14 free pixels at
        // the right.
        Button expected;
    } xs[] = {
        { b - 167, Button::none }, { b - 166, Button::listen }, { b - 95, Button::listen }, { b - 94, Button::none },
        { b - 87, Button::none },  { b - 86, Button::join },    { b - 15, Button::join },   { b - 14, Button::none },
    };
    for (const auto& c : xs)
    {
        // top and top + 31 are the first and last line of a button, top - 1 and top + 32 the lines
        // just outside, where even an x within a button hits nothing.
        EXPECT_EQ (ServerBrowserOverlay::hitTestRow (c.x, top, b, h), c.expected) << "x = b - " << b - c.x;
        EXPECT_EQ (ServerBrowserOverlay::hitTestRow (c.x, top + 31, b, h), c.expected) << "x = b - " << b - c.x;
        EXPECT_EQ (ServerBrowserOverlay::hitTestRow (c.x, top - 1, b, h), Button::none);
        EXPECT_EQ (ServerBrowserOverlay::hitTestRow (c.x, top + 32, b, h), Button::none);
    }
}

// Clicks at the eight edge positions in each of the four states, 32 cases in all. Only the listen
// zone depends on the state: the join zone always asks to join, and the rest of the row never does
// anything.
TEST (LobbyRowClicks, WhatEachButtonDoesInEachRowState)
{
    enum class State
    {
        previewed,
        players,
        noPlayers,
        listenUnavailable
    };
    enum class Outcome
    {
        nothing,
        stop,   // preview ended, overlay stays open
        listen, // preview started, overlay closed
        join    // join asked, overlay stays open (the editor closes it)
    };
    // Wider than the 600 of the edge test, so the zones also have to follow the row's right edge
    // here: listen is 474 to 545 and join 554 to 625.
    const int b = 640, top = (ServerBrowserOverlay::rowHeight - 32) / 2;
    const int xs[] = { b - 167, b - 166, b - 95, b - 94, b - 87, b - 86, b - 15, b - 14 };
    const struct
    {
        State state;
        // What a click in the listen zone leads to; the other zones do not need a column.
        Outcome listenZone;
    } states[] = {
        { State::previewed, Outcome::stop },
        { State::players, Outcome::listen },
        { State::noPlayers, Outcome::nothing },
        { State::listenUnavailable, Outcome::nothing },
    };

    for (const auto& s : states)
    {
        for (int x : xs)
        {
            SCOPED_TRACE (testing::Message() << "state " << (int) s.state << ", x = b - " << b - x);
            // A new overlay for each position, since a listen click closes it and a stop click
            // ends the preview, which would spoil the next case.
            OpenOverlay t;
            int row = 0; // a.example:2049, players
            if (s.state == State::noPlayers)
                row = 1;
            if (s.state == State::listenUnavailable)
                t.overlay.setListenAvailable (false);
            // Reported from outside, as the owner of the preview would do it; the overlay finds
            // row 0 by host and port.
            if (s.state == State::previewed)
                t.overlay.setListenState (ListenPhase::Listening, "a.example", 2049);
            ASSERT_EQ (t.overlay.getListenedRow(), s.state == State::previewed ? 0 : -1);

            // hitTestRow is checked on its own above, so it can supply the expectation here. This
            // test is about what follows from a hit. The click lands 5 lower than the tested
            // point, still within the button's 32.
            const Button hit = ServerBrowserOverlay::hitTestRow (x, top, b, ServerBrowserOverlay::rowHeight);
            const Outcome expected = hit == Button::listen ? s.listenZone : hit == Button::join ? Outcome::join : Outcome::nothing;
            clickRow (t.overlay, row, x, top + 5, b);

            const auto& room = someRooms[(size_t) row];
            switch (expected)
            {
                case Outcome::nothing:
                    // A dead click must also leave a running preview alone, which the row check
                    // below covers for the previewed state.
                    EXPECT_FALSE (t.calls.join || t.calls.listen || t.calls.stops);
                    EXPECT_TRUE (t.overlay.isOpen());
                    EXPECT_EQ (t.overlay.getListenedRow(), s.state == State::previewed ? 0 : -1);
                    break;
                case Outcome::stop:
                    // The overlay forgets the preview by itself: host, port and row are cleared
                    // without waiting for a setListenState call.
                    EXPECT_EQ (t.calls.stops, 1);
                    EXPECT_FALSE (t.calls.listen || t.calls.join);
                    EXPECT_TRUE (t.overlay.isOpen());
                    EXPECT_EQ (t.overlay.getListenedRow(), -1);
                    EXPECT_TRUE (t.overlay.getListenHost().empty());
                    EXPECT_EQ (t.overlay.getListenPort(), 0);
                    break;
                case Outcome::listen:
                    ASSERT_TRUE (t.calls.listen);
                    EXPECT_EQ (*t.calls.listen, std::tuple (room.host, room.port, juce::String (room.name)));
                    // Starting a preview closes the overlay, and that counts as one onClose. The
                    // row is already marked as previewed, although nobody has reported a phase
                    // yet.
                    EXPECT_FALSE (t.overlay.isOpen());
                    EXPECT_FALSE (t.overlay.isVisible());
                    EXPECT_EQ (t.calls.closes, 1);
                    EXPECT_EQ (t.overlay.getListenedRow(), row);
                    EXPECT_EQ (t.overlay.getListenHost(), room.host);
                    break;
                case Outcome::join:
                    ASSERT_TRUE (t.calls.join);
                    // The address to join always carries the port, even 2049, which the details
                    // line leaves out.
                    EXPECT_EQ (t.calls.join->first, juce::String (room.host) + ":" + juce::String (room.port));
                    EXPECT_EQ (t.calls.join->second, juce::String (room.name));
                    EXPECT_FALSE (t.calls.listen || t.calls.stops);
                    EXPECT_TRUE (t.overlay.isOpen());
                    break;
            }
        }
    }
}

TEST (LobbyRowClicks, APreviewOfARoomWithoutANameIsLabelledByItsAddress)
{
    OpenOverlay t;
    // In a row of 640, x = 510 falls in the listen zone and x = 590 in the join zone. y = 40 is
    // within the buttons' height for a row of 84.
    clickRow (t.overlay, 2, 640 - 130, 40, 640);
    ASSERT_TRUE (t.calls.listen);
    // The label of a preview falls back to host and port, so that there is something to show.
    EXPECT_EQ (*t.calls.listen, std::tuple (std::string ("c.example"), 2051, juce::String ("c.example:2051")));

    // The listen click closed the overlay, so it has to be shown again before the next one.
    t.overlay.show ({ 0, 0, 900, 640 });
    clickRow (t.overlay, 2, 640 - 50, 40, 640);
    ASSERT_TRUE (t.calls.join);
    EXPECT_EQ (t.calls.join->first, juce::String ("c.example:2051"));
    // Joining hands the empty name on as it is; only the preview label has the fallback.
    EXPECT_EQ (t.calls.join->second, juce::String());

    // Rows outside the list do nothing.
    t.calls = {};
    // Row 3 is one past the end of three rooms and -1 is no row. Both x values would hit a button
    // in a real row, so the range check alone has to stop them.
    clickRow (t.overlay, 3, 640 - 50, 40, 640);
    clickRow (t.overlay, -1, 640 - 130, 40, 640);
    EXPECT_FALSE (t.calls.join || t.calls.listen);
}

TEST (LobbyRooms, IllFormedUtf8IsShownReplaced)
{
    OpenOverlay t;
    // These three bytes are U+FFFD, the replacement character that has to appear in place of the
    // one bad byte.
    const juce::String replaced = juce::String::fromUTF8 ("Bad\xef\xbf\xbdRoom");
    // Three kinds of ill-formed text: 0xff, which never occurs in UTF-8; a lead byte without its
    // continuation, in the user list; and an encoded surrogate, in the topic.
    t.overlay.setRooms ({ room ("Bad\xffRoom", "bad.example", 2049, 1, 4, "\xc3(x", 0, 0, "\xed\xa0\x80") }, {});
    // Painting the row is the point here, as that is where the user list and the topic are turned
    // into text. The width only shows that a picture came out.
    const juce::Image image = t.overlay.createComponentSnapshot (t.overlay.getLocalBounds(), true, 1.0f);
    EXPECT_GT (image.getWidth(), 0);

    clickRow (t.overlay, 0, 640 - 50, 40, 640);
    ASSERT_TRUE (t.calls.join);
    EXPECT_EQ (t.calls.join->second, replaced);
    // Joining left the overlay open, so this click needs no new show.
    clickRow (t.overlay, 0, 640 - 130, 40, 640);
    ASSERT_TRUE (t.calls.listen);
    EXPECT_EQ (std::get<2> (*t.calls.listen), replaced);
    EXPECT_EQ (std::get<0> (*t.calls.listen), "bad.example"); // the host goes on as bytes
}

TEST (LobbyRooms, ErrorEmptyAndFilledLists)
{
    OpenOverlay t;
    // Same size as the parent in OpenOverlay, so these rectangles can be compared with the real
    // bounds of the list: it starts at y = 152 below a status line and at 120 without one.
    const auto layoutWithStatus = ServerBrowserOverlay::computeLayout (900, 640, true);
    const auto layoutWithout = ServerBrowserOverlay::computeLayout (900, 640, false);

    t.overlay.showLoading();
    EXPECT_TRUE (t.overlay.getRooms().empty());
    EXPECT_EQ (t.overlay.getNumRows(), 0);
    EXPECT_TRUE (t.overlay.isStatusVisible());
    EXPECT_EQ (t.overlay.getStatusText(), juce::String::fromUTF8 ("正在获取全球实时合奏房间列表..."));
    EXPECT_EQ (t.overlay.getList().getBounds(), layoutWithStatus.list);

    // The cause of the failure is not shown; whatever the error says, the user reads one fixed
    // sentence. Without an error, an empty list gets a different sentence.
    t.overlay.setRooms ({}, "HTTP/1.0 500 Internal Server Error");
    EXPECT_TRUE (t.overlay.isStatusVisible());
    EXPECT_EQ (t.overlay.getStatusText(), juce::String::fromUTF8 ("无法加载国际房间列表，请检查网络连接。"));

    t.overlay.setRooms ({}, {});
    EXPECT_TRUE (t.overlay.isStatusVisible());
    EXPECT_EQ (t.overlay.getStatusText(), juce::String::fromUTF8 ("当前暂无可用公共房间。"));

    t.overlay.setRooms (someRooms, {});
    EXPECT_FALSE (t.overlay.isStatusVisible());
    EXPECT_EQ (t.overlay.getNumRows(), 3);
    EXPECT_EQ (t.overlay.getRooms(), someRooms);
    // The list takes the status line's place at once.
    EXPECT_EQ (t.overlay.getList().getBounds(), layoutWithout.list);

    t.overlay.setRooms (t.overlay.getRooms(), {}); // its own list
    EXPECT_EQ (t.overlay.getRooms(), someRooms);

    EXPECT_EQ (t.overlay.addressForRow (0), juce::String ("a.example:2049"));
    EXPECT_EQ (t.overlay.addressForRow (1), juce::String ("b.example:2050"));
    // A row outside the list gives an empty address, on either side of the range.
    EXPECT_EQ (t.overlay.addressForRow (3), juce::String());
    EXPECT_EQ (t.overlay.addressForRow (-1), juce::String());

    // The refresh button empties the list, shows the loading text and asks.
    t.overlay.getRefreshButton().onClick();
    // The overlay only asks for a refresh. The new rooms have to come back through setRooms, and
    // until then the loading state stays.
    EXPECT_EQ (t.calls.refreshes, 1);
    EXPECT_EQ (t.overlay.getNumRows(), 0);
    EXPECT_EQ (t.overlay.getStatusText(), juce::String::fromUTF8 ("正在获取全球实时合奏房间列表..."));
}

// Port 2049 is left out and any other is shown. A capacity of 0 drops the part after the slash, so
// 4 players of an unknown number read as 4 alone, and a room without a tempo is shown as idle.
TEST (LobbyRooms, TheDetailsLine)
{
    const struct
    {
        ServerListEntry room;
        const char* expected;
    } cases[] = {
        { room ("r", "a.example", 2049, 3, 8, "", 120, 16), "a.example   ·   3/8 人   ·   120 BPM / 16 BPI" },
        { room ("r", "a.example", 2050, 3, 8), "a.example:2050   ·   3/8 人   ·   空闲" },
        { room ("r", "a.example", 2049, 4, 0, "", 90, 8), "a.example   ·   4 人   ·   90 BPM / 8 BPI" }, // capacity unknown (JSON lists)
        { room ("r", "a.example", 2049, 0, 0), "a.example   ·   0 人   ·   空闲" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServerBrowserOverlay::detailsLine (c.room), juce::String::fromUTF8 (c.expected));
}

// The overlay remembers the preview as host and port, not as a row number. The row is found anew
// whenever the list changes, so a reordered list cannot mark the wrong room.
TEST (LobbyPreview, ThePreviewedRowFollowsItsRoom)
{
    OpenOverlay t;
    t.overlay.setListenState (ListenPhase::Connecting, "c.example", 2051);
    EXPECT_EQ (t.overlay.getListenedRow(), 2);

    // Same host, other port: not that room.
    t.overlay.setListenState (ListenPhase::Connecting, "c.example", 2049);
    EXPECT_EQ (t.overlay.getListenedRow(), -1);
    t.overlay.setListenState (ListenPhase::Connecting, "c.example", 2051);

    // The room moved up in a new list.
    t.overlay.setRooms ({ someRooms[2], someRooms[0] }, {});
    // The same room went from row 2 to row 0 without another setListenState call.
    EXPECT_EQ (t.overlay.getListenedRow(), 0);

    // A list without it: no row, the preview goes on.
    t.overlay.setRooms ({ someRooms[0], someRooms[1] }, {});
    EXPECT_EQ (t.overlay.getListenedRow(), -1);
    // The host is kept while no row matches, which is why the mark comes back as soon as a list
    // contains the room again.
    EXPECT_EQ (t.overlay.getListenHost(), "c.example");
    t.overlay.setRooms (someRooms, {});
    EXPECT_EQ (t.overlay.getListenedRow(), 2);

    // Listening without a host changes nothing; with one, it moves the preview.
    t.overlay.setListenState (ListenPhase::Listening, {}, 0);
    EXPECT_EQ (t.overlay.getListenedRow(), 2);
    t.overlay.setListenState (ListenPhase::Listening, "a.example", 2049);
    EXPECT_EQ (t.overlay.getListenedRow(), 0);

    for (auto end : { ListenPhase::Ended, ListenPhase::Failed })
    {
        // Each round starts a preview first, so that there is something for the end phase to
        // clear. Ended and Failed are treated alike.
        t.overlay.setListenState (ListenPhase::Connecting, "a.example", 2049);
        t.overlay.setListenState (end, "a.example", 2049);
        EXPECT_EQ (t.overlay.getListenedRow(), -1);
        EXPECT_TRUE (t.overlay.getListenHost().empty());
        EXPECT_EQ (t.overlay.getListenPort(), 0);
    }
}

// Each of the three ways to close has to report onClose exactly once, so the counter goes 1, 2, 3.
TEST (LobbyInput, EscapeClickOutsideAndTheCloseButton)
{
    OpenOverlay t;
    const auto esc = juce::KeyPress::escapeKey;
    // Escape counts only without modifiers. Returning false leaves the key to others, and the
    // overlay stays open.
    EXPECT_FALSE (t.overlay.keyPressed (juce::KeyPress (esc, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (t.overlay.keyPressed (juce::KeyPress (esc, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (t.overlay.keyPressed (juce::KeyPress (esc, juce::ModifierKeys::altModifier, 0)));
    EXPECT_FALSE (t.overlay.keyPressed (juce::KeyPress ('a', {}, 'a')));
    EXPECT_TRUE (t.overlay.isOpen());
    EXPECT_TRUE (t.overlay.keyPressed (juce::KeyPress (esc, {}, 0)));
    EXPECT_FALSE (t.overlay.isOpen());
    EXPECT_EQ (t.calls.closes, 1);

    t.overlay.show (t.host.getLocalBounds());
    EXPECT_TRUE (t.overlay.isOpen());
    EXPECT_TRUE (t.overlay.isVisible());
    // For 900 x 640 the panel starts at 110, 60. The first click at 115, 65 is inside it and keeps
    // the overlay open; the second at 109, 65 is one pixel to the left of it and closes.
    const auto panel = ServerBrowserOverlay::computeLayout (900, 640, false).panel;
    t.overlay.mouseDown (mouseAt (t.overlay, panel.getX() + 5, panel.getY() + 5));
    EXPECT_TRUE (t.overlay.isOpen());
    t.overlay.mouseDown (mouseAt (t.overlay, panel.getX() - 1, panel.getY() + 5));
    EXPECT_FALSE (t.overlay.isOpen());
    EXPECT_EQ (t.calls.closes, 2);

    t.overlay.show (t.host.getLocalBounds());
    t.overlay.getCloseButton().onClick();
    EXPECT_FALSE (t.overlay.isOpen());
    EXPECT_EQ (t.calls.closes, 3);
    // Both start as true, so the final check cannot pass unless the call writes them. Once closed,
    // the overlay must let clicks through to what lies beneath.
    bool self = true, children = true;
    t.overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
}

TEST (LobbyLayout, PanelAndControls)
{
    // The panel is 680 x 520 and centred: (900 - 680) / 2 = 110 and (640 - 520) / 2 = 60. With a
    // padding of 18 the content runs from x = 128 to 772, and the close button of 32 ends there,
    // at 740 + 32.
    auto l = ServerBrowserOverlay::computeLayout (900, 640, true);
    EXPECT_EQ (l.panel, juce::Rectangle<int> (110, 60, 680, 520));
    EXPECT_EQ (l.close, juce::Rectangle<int> (740, 78, 32, 32));
    EXPECT_EQ (l.refresh, juce::Rectangle<int> (648, 80, 84, 28));
    EXPECT_EQ (l.title, juce::Rectangle<int> (128, 78, 520, 32));
    EXPECT_EQ (l.status, juce::Rectangle<int> (128, 120, 644, 24));
    // The status line ends at 144 and a gap of 8 follows. The list reaches down to 580 - 18 = 562,
    // which leaves 410.
    EXPECT_EQ (l.list, juce::Rectangle<int> (128, 152, 644, 410));

    l = ServerBrowserOverlay::computeLayout (900, 640, false);
    // Without a status line the list starts where that line was, and gains its 24 and the gap of
    // 8: 410 + 32 = 442.
    EXPECT_EQ (l.list, juce::Rectangle<int> (128, 120, 644, 442));

    // A small window: the panel leaves 20 on each side, and nothing goes negative.
    l = ServerBrowserOverlay::computeLayout (300, 200, true);
    EXPECT_EQ (l.panel, juce::Rectangle<int> (20, 20, 260, 160));
    // Taking 20 from each side of a height of 30 would give -10, so the sizes have to be held at
    // 0.
    l = ServerBrowserOverlay::computeLayout (50, 30, true);
    for (const auto& r : { l.panel, l.close, l.refresh, l.title, l.status, l.list })
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
    }
}

TEST (LobbyLooks, StartsHiddenAndClickThrough)
{
    ServerBrowserOverlay o;
    EXPECT_FALSE (o.isVisible());
    EXPECT_FALSE (o.isOpen());
    // Preset to true, so that the two checks depend on the values the call writes.
    bool self = true, children = true;
    o.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_TRUE (o.getWantsKeyboardFocus());
    EXPECT_TRUE (o.isListenAvailable());
    EXPECT_EQ (o.getList().getRowHeight(), 84);
}

TEST (LobbyLooks, Gallery)
{
    // Declared before the window, so it still exists when the window's destructor takes it off.
    CorvaneLookAndFeel lookAndFeel;
    GalleryWindow window (lookAndFeel);
    window.setSize (980, 700);
    ServerBrowserOverlay overlay;
    window.addChildComponent (overlay);
    overlay.show (window.getLocalBounds());
    // One room for each look: a full entry, a name that repeats the address, an unknown capacity
    // with a topic in place of players, and two rooms with nobody in them.
    overlay.setRooms ({ room ("Trosil 中文合奏室", "jam.example.cn", 2049, 4, 8, "小明, lin, 阿杰, kate", 100, 16),
                        room ("ninbot.com:2050", "ninbot.com", 2050, 2, 5, "jan, amy", 128, 32),
                        room ("Late Night Blues", "blues.example", 2049, 3, 0, "", 72, 12, "slow blues in A"),
                        room ("Empty Lobby", "lobby.example", 2051, 0, 10),
                        room ("Sleepy", "quiet.example", 2052, 0, 4) },
                      {});
    // Previews the third room while the second is selected, so that both highlights can be seen in
    // one picture.
    overlay.setListenState (ListenPhase::Listening, "blues.example", 2049);
    overlay.getList().selectRow (1);
    snapshotToGallery (window, "lobby-filled", 2.0f);

    overlay.showLoading();
    snapshotToGallery (window, "lobby-loading", 2.0f);
}
