/*
 * Shows the room list and turns clicks on the painted row buttons into callbacks. setRooms fills
 * the vector that the list box reads back through getNumRows and paintListBoxItem, and a click
 * runs from listBoxItemClicked through clickRow and hitTestRow to the matching callback. The
 * preview is remembered as listenHost and listenPort; listenedRow is an index derived from them
 * and has to be searched again when the rooms are replaced. resized, paint and mouseDown all take
 * their geometry from computeLayout, so they agree on where the panel is.
 */
#include "ServerBrowserOverlay.h"

#include "Palette.h"
#include "UiFont.h"
#include "Utf8ToString.h"

namespace trosil
{
namespace
{
// Room texts are whatever the list server sent: ill-formed UTF-8 shows as U+FFFD.
juce::String fromUtf8Bytes (const std::string& bytes)
{
    return utf8ToString (std::string_view (bytes));
}

constexpr int defaultPort = 2049;
constexpr int buttonHeight = 32;

// An alpha given as a fraction: rounded to the nearest step of 255.
juce::Colour withAlpha (juce::Colour colour, double fraction)
{
    // For example 0.18 gives 45.9 and so alpha 46. The clamp comes before the cast because a value
    // outside 0..255 would wrap in a uint8.
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (fraction * 255.0)));
}

juce::Colour withAlphaByte (juce::Colour colour, juce::uint8 alpha)
{
    return colour.withAlpha (alpha);
}

// These are UTF-8 bytes; they have to pass through String::fromUTF8, as juce::String's plain char
// constructor expects ASCII.
const char* const loadingText = "正在获取全球实时合奏房间列表...";
const char* const errorText = "无法加载国际房间列表，请检查网络连接。";
const char* const emptyText = "当前暂无可用公共房间。";
} // namespace

ServerBrowserOverlay::ServerBrowserOverlay()
{
    titleLabel.setText (juce::String::fromUTF8 ("国际公共房间大厅"), juce::dontSendNotification);
    titleLabel.setFont (uiFont (16.0f, true));
    titleLabel.setColour (juce::Label::textColourId, Palette::textBright);
    addAndMakeVisible (titleLabel);

    statusLabel.setFont (uiFont (12.5f));
    statusLabel.setColour (juce::Label::textColourId, Palette::textDim);
    statusLabel.setText (juce::String::fromUTF8 (loadingText), juce::dontSendNotification);
    addAndMakeVisible (statusLabel);

    closeButton.setButtonText ("X");
    closeButton.setTooltip (juce::String::fromUTF8 ("关闭大厅"));
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    refreshButton.setButtonText (juce::String::fromUTF8 ("刷新列表"));
    refreshButton.setColour (juce::TextButton::buttonColourId, withAlphaByte (Palette::green, 0x29));
    refreshButton.setColour (juce::TextButton::textColourOffId, Palette::greenLight);
    refreshButton.setColour (juce::TextButton::textColourOnId, Palette::greenLight);
    // The loading state is set before the callback, so a caller that answers at once through
    // setRooms does not have its result wiped.
    refreshButton.onClick = [this] {
        showLoading();
        if (onRefresh)
            onRefresh();
    };
    addAndMakeVisible (refreshButton);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, Palette::window);
    list.setColour (juce::ListBox::outlineColourId, Palette::border);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    // Visibility and click interception are switched together here, in show and in close.
    setVisible (false);
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (true);
}

ServerBrowserOverlay::~ServerBrowserOverlay()
{
    // The list is a member and is destroyed after this body has run, so it must let go of its
    // model, this object, first.
    list.setModel (nullptr);
}

void ServerBrowserOverlay::show (juce::Rectangle<int> bounds)
{
    setBounds (bounds);
    open = true;
    // Must come before grabKeyboardFocus: a component that is not showing cannot take the focus,
    // and without it Escape does not reach keyPressed.
    setVisible (true);
    setInterceptsMouseClicks (true, true);
    toFront (true);
    grabKeyboardFocus();
    // setBounds calls resized by itself only when the size changes; this covers reopening with the
    // same bounds.
    resized();
}

void ServerBrowserOverlay::close()
{
    // The state is updated before onClose runs, so the callback already sees isOpen() as false.
    // The preview fields are left alone. There is no check for being closed already: each call
    // reports.
    open = false;
    setVisible (false);
    setInterceptsMouseClicks (false, false);
    if (onClose)
        onClose();
}

void ServerBrowserOverlay::setStatus (const juce::String& text, bool visible)
{
    statusLabel.setText (text, juce::dontSendNotification);
    // The layout depends on whether the label is visible, not on its text, so a mere change of
    // text needs no new layout.
    if (statusLabel.isVisible() != visible)
    {
        statusLabel.setVisible (visible);
        // The list takes the status line's place, or gives it back.
        resized();
    }
}

void ServerBrowserOverlay::showLoading()
{
    // The preview's host and port are kept, so that setRooms can find its row again in the new
    // list.
    rooms.clear();
    setStatus (juce::String::fromUTF8 (loadingText), true);
    list.updateContent();
    list.repaint();
}

void ServerBrowserOverlay::setRooms (const std::vector<ServerListEntry>& newRooms, const std::string& error)
{
    // getRooms returns a reference to this same vector; when a caller passes it back, the copy is
    // skipped.
    if (&newRooms != &rooms)
        rooms = newRooms;

    // An error takes precedence over an empty list. Its text is only tested for being empty, not
    // displayed.
    if (! error.empty())
        setStatus (juce::String::fromUTF8 (errorText), true);
    else if (rooms.empty())
        setStatus (juce::String::fromUTF8 (emptyText), true);
    else
        setStatus ({}, false);

    // updateContent picks up the new row count; repaint is needed as well, since the count may be
    // unchanged while the rooms differ. Painting happens later, after listenedRow has been
    // corrected below.
    list.updateContent();
    list.repaint();

    // The same room may now sit in another row, or be gone. In the second case listenedRow becomes
    // -1 but the host stays, so a later list can match again.
    if (! listenHost.empty())
    {
        findListenedRow();
        resized();
    }
}

void ServerBrowserOverlay::setListenState (ListenPhase phase, const std::string& host, int port)
{
    switch (phase)
    {
        case ListenPhase::Connecting:
            listenHost = host;
            listenPort = port;
            findListenedRow();
            break;
        case ListenPhase::Listening:
            // A report without a host keeps the room already remembered from Connecting or from
            // the click in clickRow.
            if (! host.empty())
            {
                listenHost = host;
                listenPort = port;
                findListenedRow();
            }
            break;
        // Both outcomes forget the room, so its row goes back to offering "旁观".
        case ListenPhase::Ended:
        case ListenPhase::Failed:
            listenHost.clear();
            listenPort = 0;
            listenedRow = -1;
            break;
    }
    repaint();
    list.repaint();
}

void ServerBrowserOverlay::setListenAvailable (bool available)
{
    listenAvailable = available;
    repaint();
    list.repaint();
}

void ServerBrowserOverlay::findListenedRow()
{
    // Stays -1 when nothing matches. Host and port must both be equal, and the host is compared
    // byte for byte; of duplicate rooms the first is marked.
    listenedRow = -1;
    if (listenHost.empty())
        return;
    for (int i = 0; i < (int) rooms.size(); ++i)
    {
        if (rooms[(size_t) i].host == listenHost && rooms[(size_t) i].port == listenPort)
        {
            listenedRow = i;
            return;
        }
    }
}

juce::String ServerBrowserOverlay::addressForRow (int row) const
{
    if (row < 0 || row >= (int) rooms.size())
        return {};
    const ServerListEntry& room = rooms[(size_t) row];
    return fromUtf8Bytes (room.host) + ":" + juce::String (room.port);
}

ServerBrowserOverlay::Layout ServerBrowserOverlay::computeLayout (int W, int H, bool statusVisible)
{
    Layout l;
    // A margin of 20 pixels on each side until the panel reaches 680 x 520. For 800 x 600 the
    // panel is at (60, 40) with the full 680 x 520; an overlay of 40 pixels or less gives 0, not a
    // negative size.
    const int pw = juce::jmax (0, juce::jmin (W - 40, 680));
    const int ph = juce::jmax (0, juce::jmin (H - 40, 520));
    l.panel = { (W - pw) / 2, (H - ph) / 2, pw, ph };

    auto content = l.panel.reduced (18);
    const int titleHeight = juce::jmin (content.getHeight(), 32);
    auto top = content.removeFromTop (titleHeight);

    // Cut from the right in the order close, gap, refresh; the title gets the rest, so it is the
    // first to shrink in a narrow panel. At 800 x 600 close starts at x 690, refresh at 598, and
    // the title keeps 520 pixels.
    l.close = top.removeFromRight (juce::jmin (top.getWidth(), 32));
    top.removeFromRight (juce::jmin (top.getWidth(), 8));
    l.refresh = top.removeFromRight (juce::jmin (top.getWidth(), 84)).withTrimmedTop (2).withHeight (juce::jmax (0, titleHeight - 4));
    l.title = top;

    content.removeFromTop (10);
    // The status line costs the list 32 pixels: at 800 x 600 the list starts at y 132 with height
    // 410, or at y 100 with height 442 when the line is hidden.
    if (statusVisible)
    {
        l.status = content.removeFromTop (24);
        content.removeFromTop (8);
    }
    l.list = content;
    return l;
}

void ServerBrowserOverlay::resized()
{
    const Layout l = computeLayout (getWidth(), getHeight(), statusLabel.isVisible());
    closeButton.setBounds (l.close);
    refreshButton.setBounds (l.refresh);
    titleLabel.setBounds (l.title);
    statusLabel.setBounds (l.status);
    list.setBounds (l.list);
}

void ServerBrowserOverlay::paint (juce::Graphics& g)
{
    g.fillAll (Palette::dim);
    const auto panel = computeLayout (getWidth(), getHeight(), statusLabel.isVisible()).panel.toFloat();
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (Palette::border);
    // Inset by half a pixel so that the 1 pixel stroke covers whole pixels and stays inside the
    // panel.
    g.drawRoundedRectangle (panel.getX() + 0.5f, panel.getY() + 0.5f, juce::jmax (panel.getWidth() - 1.0f, 0.0f),
                            juce::jmax (panel.getHeight() - 1.0f, 0.0f), 14.0f, 1.0f);
}

void ServerBrowserOverlay::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the buttons, labels and list go to those children, so this sees the panel's bare
    // parts, which do nothing, and the dimmed surround, which closes.
    if (! computeLayout (getWidth(), getHeight(), statusLabel.isVisible()).panel.contains (e.getPosition()))
        close();
}

bool ServerBrowserOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with Shift, Ctrl or Alt is not consumed: returning false lets the key travel on to
    // other handlers.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        close();
        return true;
    }
    return false;
}

int ServerBrowserOverlay::getNumRows()
{
    return (int) rooms.size();
}

juce::String ServerBrowserOverlay::detailsLine (const ServerListEntry& room)
{
    // With port 2050, 3 of 8 users, 120 BPM and 16 BPI this yields "host:2050   ·   3/8 人   ·
    // 120 BPM / 16 BPI". On the default port, with capacity 0 and bpm 0, it yields "host   ·   3 人
    // ·   空闲".
    juce::String s = fromUtf8Bytes (room.host);
    if (room.port != defaultPort)
        s << ":" << room.port;
    // Lists that do not give the capacity say 0: then only the count.
    s << "   " << juce::String::fromUTF8 ("·") << "   " << room.users;
    if (room.maxUsers > 0)
        s << "/" << room.maxUsers;
    s << juce::String::fromUTF8 (" 人");
    if (room.bpm >= 1)
        s << "   " << juce::String::fromUTF8 ("·") << "   " << room.bpm << " BPM / " << room.bpi << " BPI";
    else
        s << "   " << juce::String::fromUTF8 ("·   空闲");
    return s;
}

void ServerBrowserOverlay::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    // ListBox may ask for a row beyond the end of the list, so the index has to be checked before
    // use.
    if (row < 0 || row >= (int) rooms.size())
        return;
    const ServerListEntry& room = rooms[(size_t) row];
    const bool previewed = row == listenedRow;
    const bool hasPlayers = room.users > 0;

    // The first condition that holds wins: previewed, then selected, then with players, then
    // empty.
    const juce::Colour fill (previewed ? 0xff14262b : selected ? 0xff1e2638 : hasPlayers ? 0xff161c29 : 0xff0f131d);
    g.setColour (fill);
    g.fillRoundedRectangle (4.0f, 4.0f, (float) (w - 8), (float) (h - 8), 10.0f);
    g.setColour (previewed ? withAlphaByte (Palette::sky, 0x8c) : Palette::border);
    g.drawRoundedRectangle (4.5f, 4.5f, (float) juce::jmax (w - 9, 0), (float) juce::jmax (h - 9, 0), 10.0f, 1.0f);

    g.setColour (hasPlayers ? Palette::green : Palette::textFaint);
    g.fillEllipse (14.0f, 16.0f, 7.0f, 7.0f);

    g.setFont (uiFont (13.5f, true));
    g.setColour (hasPlayers ? Palette::textBright : Palette::textDim);
    // The width makes the text end at w - 180, which is 14 pixels left of the listen button; the
    // two lines below it end at the same place.
    g.drawText (fromUtf8Bytes (room.name), juce::Rectangle<int> (26, 10, w - 206, 19), juce::Justification::centredLeft, true);

    g.setFont (uiFont (11.0f));
    g.setColour (Palette::textDim);
    g.drawText (detailsLine (room), juce::Rectangle<int> (14, 31, w - 194, 16), juce::Justification::centredLeft, true);

    const juce::Rectangle<int> playersArea (14, 52, w - 194, 16);
    // The third line shows the players if the list names them, else the topic, else a fixed text.
    if (! room.userList.empty())
    {
        g.setColour (Palette::green);
        g.drawText (juce::String::fromUTF8 ("乐手：") + fromUtf8Bytes (room.userList), playersArea, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (Palette::textFaint);
        g.drawText (room.topic.empty() ? juce::String::fromUTF8 ("暂无在线乐手") : fromUtf8Bytes (room.topic), playersArea,
                    juce::Justification::centredLeft, true);
    }

    // The buttons are only painted, not components, so these numbers must match hitTestRow. In a
    // row of height 84 both span y 26 to 58.
    const int top = (h - buttonHeight) / 2;
    const juce::Rectangle<float> listenButton ((float) (w - 166), (float) top, 72.0f, (float) buttonHeight);
    juce::Colour listenFill, listenOutline, listenText;
    juce::String listenLabel = juce::String::fromUTF8 ("旁观");
    // This case comes first so that a running preview can be left even if the room has emptied or
    // listening has become unavailable. clickRow tests in the same order.
    if (previewed)
    {
        listenFill = withAlphaByte (Palette::red, 0x38);
        listenOutline = withAlphaByte (Palette::red, 0x8c);
        listenText = Palette::redLight;
        listenLabel = juce::String::fromUTF8 ("退出");
    }
    else if (hasPlayers && listenAvailable)
    {
        listenFill = withAlpha (Palette::green, 0.18);
        listenOutline = withAlpha (Palette::green, 0.45);
        listenText = Palette::greenLight;
    }
    else
    {
        listenFill = withAlpha (Palette::green, 0.06);
        listenOutline = withAlpha (Palette::green, 0.15);
        listenText = withAlpha (Palette::greenLight, 0.35);
    }
    g.setColour (listenFill);
    g.fillRoundedRectangle (listenButton, 7.0f);
    g.setColour (listenOutline);
    g.drawRoundedRectangle (listenButton, 7.0f, 1.0f);
    g.setFont (uiFont (12.5f, true));
    g.setColour (listenText);
    g.drawText (listenLabel, listenButton, juce::Justification::centred, true);

    const juce::Rectangle<float> joinButton ((float) (w - 86), (float) top, 72.0f, (float) buttonHeight);
    g.setColour (Palette::amber);
    g.fillRoundedRectangle (joinButton, 7.0f);
    g.setColour (Palette::onAccent);
    g.drawText (juce::String::fromUTF8 ("进入"), joinButton, juce::Justification::centred, true);
}

ServerBrowserOverlay::RowButton ServerBrowserOverlay::hitTestRow (int x, int y, int rowWidth, int height)
{
    // Ranges include their start and exclude their end. In a row 640 wide, listen covers x 474 to
    // 545 and join 554 to 625; the 8 pixels between them hit neither.
    const int top = (height - buttonHeight) / 2;
    if (y < top || y >= top + buttonHeight)
        return RowButton::none;
    if (x >= rowWidth - 166 && x < rowWidth - 94)
        return RowButton::listen;
    if (x >= rowWidth - 86 && x < rowWidth - 14)
        return RowButton::join;
    return RowButton::none;
}

void ServerBrowserOverlay::stopPreview()
{
    // Forgets the preview at once, without waiting for setListenState to report the end. Telling
    // the owner is left to clickRow.
    listenHost.clear();
    listenPort = 0;
    listenedRow = -1;
}

void ServerBrowserOverlay::clickRow (int row, int x, int y, int rowWidth)
{
    if (row < 0 || row >= (int) rooms.size())
        return;
    const ServerListEntry room = rooms[(size_t) row]; // the callbacks may replace the list

    switch (hitTestRow (x, y, rowWidth, list.getRowHeight()))
    {
        case RowButton::listen:
        {
            if (row == listenedRow)
            {
                stopPreview();
                repaint();
                list.repaint();
                if (onStopListening)
                    onStopListening();
                return;
            }
            // The dimmed button swallows the click: no callback, and the overlay stays open.
            if (room.users <= 0 || ! listenAvailable)
                return;
            // Remembered before the first Connecting report, so the row is already marked if the
            // lobby is reopened early.
            listenHost = room.host;
            listenPort = room.port;
            listenedRow = row;
            // Built before close, because onClose may replace the rooms and addressForRow looks
            // the row up in them.
            const juce::String label = room.name.empty() ? addressForRow (row) : fromUtf8Bytes (room.name);
            close();
            if (onListen)
                onListen (room.host, room.port, label);
            return;
        }
        case RowButton::join:
        {
            // Unlike listen, join leaves the overlay open; closing it is up to the receiver of
            // onJoin.
            const juce::String address = addressForRow (row);
            if (address.isNotEmpty() && onJoin)
                onJoin (address, fromUtf8Bytes (room.name));
            return;
        }
        case RowButton::none:
            return;
    }
}

void ServerBrowserOverlay::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // The click position is relative to the component that got it, so the width must come from
    // there too: the buttons are measured from the right edge.
    const int rowWidth = e.eventComponent != nullptr ? e.eventComponent->getWidth() : list.getVisibleRowWidth();
    clickRow (row, e.x, e.y, rowWidth);
}

void ServerBrowserOverlay::listBoxItemDoubleClicked (int, const juce::MouseEvent&) {}
} // namespace trosil
