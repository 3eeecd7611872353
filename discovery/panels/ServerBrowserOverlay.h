#pragma once

#include "Event.h"
#include "ServerListEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace trosil
{
// The lobby of public rooms: a translucent layer over the whole editor with a centred panel
// (title, status line, refresh and close buttons) and a list of the rooms of the last server
// list. Each row offers "旁观" (listen preview: join as a spectator, sending no audio) and
// "进入" (join). It only displays and reports; the editor owns it, opens it, feeds it rooms
// and listen states and acts on its callbacks. Message thread only.
class ServerBrowserOverlay : public juce::Component,
                             public juce::ListBoxModel
{
public:
    ServerBrowserOverlay();
    ~ServerBrowserOverlay() override;

    // "进入" on a row: the room's host:port and its name.
    std::function<void (const juce::String& address, const juce::String& roomName)> onJoin;
    // "旁观" on a row with players: host, port and the label to show (the room's name, or its
    // host:port when it has none). The overlay has closed itself.
    std::function<void (const std::string& host, int port, const juce::String& label)> onListen;
    // "退出" on the previewed row.
    std::function<void()> onStopListening;
    // The refresh button: the overlay shows its loading text; the caller fetches the list.
    std::function<void()> onRefresh;
    // After close, when set.
    std::function<void()> onClose;

    // Covers bounds (the whole editor), shows, takes clicks and keyboard focus, lays out.
    void show (juce::Rectangle<int> bounds);
    // Hides and stops taking clicks; a running preview goes on.
    void close();
    bool isOpen() const { return open; }

    // Empties the list and shows the loading text.
    void showLoading();
    // The rooms of a download, or its error text (the overlay shows a fixed network message).
    void setRooms (const std::vector<ServerListEntry>& newRooms, const std::string& error);
    // The preview as the run thread reports it.
    void setListenState (ListenPhase phase, const std::string& host, int port);
    // Whether "旁观" reacts (the editor decides each time it opens the lobby).
    void setListenAvailable (bool available);
    bool isListenAvailable() const { return listenAvailable; }

    // host:port of a row (always with the port); empty outside the list.
    juce::String addressForRow (int row) const;

    const std::vector<ServerListEntry>& getRooms() const { return rooms; }
    int getListenedRow() const { return listenedRow; }
    const std::string& getListenHost() const { return listenHost; }
    int getListenPort() const { return listenPort; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    bool isStatusVisible() const { return statusLabel.isVisible(); }

    // Where everything goes in an overlay of width x height.
    struct Layout
    {
        juce::Rectangle<int> panel, close, refresh, title, status, list;
    };
    static Layout computeLayout (int width, int height, bool statusVisible);

    // The two buttons of a room row, by a point in the row (x, y relative to it).
    enum class RowButton
    {
        none,
        listen,
        join
    };
    static RowButton hitTestRow (int x, int y, int rowWidth, int rowHeight);
    static constexpr int rowHeight = 84;

    // The second line of a row: address, players and tempo.
    static juce::String detailsLine (const ServerListEntry& room);

    // For tests and snapshots.
    juce::ListBox& getList() { return list; }
    juce::TextButton& getRefreshButton() { return refreshButton; }
    juce::TextButton& getCloseButton() { return closeButton; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

private:
    // A click at (x, y) in a row of rowWidth, as the list reports it.
    void clickRow (int row, int x, int y, int rowWidth);

    void findListenedRow();
    void setStatus (const juce::String& text, bool visible);
    void stopPreview();

    std::vector<ServerListEntry> rooms;
    bool open = false;
    int listenedRow = -1;
    std::string listenHost;
    int listenPort = 0;
    bool listenAvailable = true;

    juce::Label titleLabel;
    juce::Label statusLabel;
    juce::TextButton closeButton;
    juce::TextButton refreshButton;
    juce::ListBox list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServerBrowserOverlay)
};
} // namespace trosil
