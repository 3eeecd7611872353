/*
 * Builds the plugin window around one processor: the constructor wires panel callbacks to editor
 * methods, restores the saved view flags and picks up a session that is already running. The
 * toggles change a flag, store it in the processor where it is to outlive the editor, and call
 * resized, which derives the whole layout from those flags. Scaling multiplies the host's factor
 * by the editor's own. Mouse-downs of all nested children also arrive here, and either open the
 * context menu or send the keyboard focus to the chat.
 */
#include "CorvaneJuceEditor.h"

#include "CorvaneJuceProcessor.h"
#include "Palette.h"
#include "VbFader.h"

namespace
{
constexpr int kWidth = 1120;
constexpr int kHeight = 796;
constexpr int kBarHeight = 52;
constexpr int kInfoStripHeight = 22;
constexpr int kBeatBarHeight = 142;
// The 292 in stripsOverflow and fitWidthToStrips is a separate literal: changing this width does
// not change it.
constexpr int kChatWidth = 268;
constexpr int kToggleWidth = 16;
constexpr int kToggleHeight = 30;
constexpr int kMapHeight = 148;
constexpr int kCollapsedMapHeight = 24;
constexpr int kTimerMs = 50;

// Controls that keep the focus a click gives them.
bool keepsFocusOnClick (const juce::Component* c)
{
    // The casts match derived classes too, so every kind of juce::Button counts. A plain panel or
    // label matches nothing, and the caller goes on to its parent.
    return dynamic_cast<const juce::TextEditor*> (c) != nullptr || dynamic_cast<const juce::Button*> (c) != nullptr
        || dynamic_cast<const juce::Slider*> (c) != nullptr || dynamic_cast<const juce::ComboBox*> (c) != nullptr
        || dynamic_cast<const VbFader*> (c) != nullptr || dynamic_cast<const BeatBar*> (c) != nullptr;
}
} // namespace

CorvaneJuceEditor::CorvaneJuceEditor (CorvaneJuceProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      connectionBar (p),
      mixer (p),
      chatPanel (p)
{
    setLookAndFeel (&lookAndFeel);
    // This already runs resized, with the view flags still at their defaults, hence the explicit
    // resized call once the saved flags are loaded.
    setSize (kWidth, kHeight);
    setResizable (false, false);

    addAndMakeVisible (connectionBar);
    connectionBar.onConnect = [this] (const juce::String& server) { joinRoom (server); };
    connectionBar.onScaleChanged = [this] (float scale) { applyScale (scale); };
    connectionBar.onRoutingModeChanged = [this] (int mode) { pushRoutingMode (mode); };
    connectionBar.onToggleInfoStrip = [this] { toggleInfoStrip(); };
    connectionBar.onToggleWorldMap = [this] { toggleWorldMap(); };
    connectionBar.onUserNameChanged = [this] (const juce::String& name) { userNameChanged (name); };
    connectionBar.onFitWidth = [this] { fitWidthToStrips(); };
    connectionBar.onExportDebugLog = [this] { exportDebugLog(); };

    showInfoStrip = processor.infoStripVisible;
    // Added hidden first, so that the saved flag alone decides whether the strip shows.
    addChildComponent (infoStrip);
    infoStrip.setVisible (showInfoStrip);

    addAndMakeVisible (mixer);
    mixer.setLocalUserName (connectionBar.getUserName());
    mixer.onJoinDefaultRoom = [this] { joinDefaultRoom(); };
    mixer.onListenDefaultRoom = [this] { listenDefaultRoom(); };
    mixer.onBrowseRooms = [this] { openRoomBrowser(); };
    mixer.onJoinListenedRoom = [this] { joinListenedRoom(); };
    mixer.onLeaveListen = [this] { stopListening(); };
    mixer.onStripsChanged = [this] { updateStripsOverflow(); };

    showWorldMap = processor.worldMapVisible;
    addChildComponent (worldMap);
    worldMap.setVisible (showWorldMap);
    worldMap.onCollapseToggled = [this] { toggleMapCollapsed(); };

    addAndMakeVisible (beatBar);
    beatBar.attach (&processor);

    addAndMakeVisible (chatPanel);
    if (! processor.chatHistory.empty())
        chatPanel.renderHistory();

    showChat = processor.chatSidebarVisible;
    chatToggle.chatOpen = showChat;
    chatToggle.onClick = [this] { toggleChatSidebar(); };
    // Added after the chat panel to lie above it, because the open sidebar's left edge runs under
    // the tab.
    addAndMakeVisible (chatToggle);
    chatPanel.setVisible (showChat);

    // The room browser and the licence dialog come after the other panels, so they cover them when
    // shown.
    addChildComponent (roomBrowser);
    roomBrowser.onJoin = [this] (const juce::String& address, const juce::String&) { joinFromBrowser (address); };
    roomBrowser.onListen = [this] (const std::string& host, int port, const juce::String& label) { startListening (host, port, label); };
    roomBrowser.onStopListening = [this] { stopListening(); };
    roomBrowser.onRefresh = [this] { requestServerList(); };
    addChildComponent (licenseDialog);
    licenseDialog.onResult = [this] (bool accepted) { answerLicensePrompt (accepted); };

    resized();

    // A session that outlived the previous editor.
    if (processor.listenMode)
    {
        // The processor's listenMode is taken as an established connection, so both flags are set
        // at once. The label the listener first chose is not kept: the address stands in for it.
        listening = listenConnected = true;
        listenHostPort = processor.currentServer.isNotEmpty() ? processor.currentServer : defaultServerAddress();
        listenLabel = listenHostPort;
        connectionBar.setRoomText (listenLabel);
        mixer.setListenMode (true, true, listenLabel);
        const auto users = copyUserSnapshot();
        if (! users.empty())
            mixer.setListenUsers (users);
    }
    else if (processor.client != nullptr && engineStatus() == 0)
    {
        // The mixer is switched to its connected state before it gets the users. mixerConnected
        // and lastStatus then record what the panels have been told, as the tick did not tell
        // them.
        mixer.setConnected();
        mixerConnected = true;
        chatPanel.setConnected();
        const auto users = copyUserSnapshot();
        if (! users.empty())
            mixer.refreshFromUsers (users);
        lastStatus = 0;
    }

    updateWorldMapMarkers();

    // The true asks for events of all nested children. It also makes the editor a listener to
    // itself, which is why isRepeatedDelivery exists.
    addMouseListener (this, true);
    startTimer (kTimerMs);

    if (! juce::approximatelyEqual (processor.scaleFactor, 1.0f))
        applyScale (processor.scaleFactor);
}

CorvaneJuceEditor::~CorvaneJuceEditor()
{
    removeMouseListener (this);
    stopTimer();
    // The look and feel is a member, destroyed before the Component base, so the editor must let
    // go of it first.
    setLookAndFeel (nullptr);
}

void CorvaneJuceEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::window);
}

void CorvaneJuceEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Space is handed out from the top and bottom edges inwards, and each std::min keeps a low
    // window from giving negative heights. At 1120 by 796 with chat and map shown and no info
    // strip: bar 52, beat bar 142 at y 654, leaving m = 602; the map takes 148 at y 506 and the
    // mixer keeps 454.
    const int b = std::min (h, kBarHeight);
    connectionBar.setBounds (0, 0, w, b);
    int rest = h - b;
    int top = b;

    if (showInfoStrip)
    {
        const int s = std::min (rest, kInfoStripHeight);
        infoStrip.setBounds (0, top, w, s);
        rest -= s;
        top += s;
    }

    const int t = std::min (rest, kBeatBarHeight);
    beatBar.setBounds (0, top + rest - t, w, t);
    int m = rest - t;

    const int c = showChat ? std::min (w, kChatWidth) : 0;
    if (showChat)
        chatPanel.setBounds (w - c, top, c, m);

    // Placed before the map reduces m, so the tab is centred on the full height of the sidebar,
    // not on the mixer.
    chatToggle.setBounds (w - (showChat ? kChatWidth : kToggleWidth), top + (m - kToggleHeight) / 2, kToggleWidth, kToggleHeight);

    if (showWorldMap)
    {
        // The map lies under the mixer only, left of the chat, and takes its height from the
        // mixer.
        const int g = std::min (mapCollapsed ? kCollapsedMapHeight : kMapHeight, m);
        worldMap.setBounds (0, top + m - g, w - c, g);
        m -= g;
    }

    mixer.setBounds (0, top, w - c, m);

    roomBrowser.setBounds (0, 0, w, h);
    licenseDialog.setBounds (0, 0, w, h);
}

void CorvaneJuceEditor::setScaleFactor (float newHostScale)
{
    // Remembered so that a later applyScale can multiply by it: host 2 and editor 1.5 give 3.
    hostScale = newHostScale;
    juce::AudioProcessorEditor::setScaleFactor (hostScale * editorScale);
}

void CorvaneJuceEditor::applyScale (float s)
{
    // JUCE keeps one transform for the editor, which the host's scale also sets: the two are
    // composed, so neither undoes the other.
    editorScale = s;
    juce::AudioProcessorEditor::setScaleFactor (hostScale * editorScale);
}

void CorvaneJuceEditor::toggleWorldMap()
{
    showWorldMap = ! showWorldMap;
    worldMap.setVisible (showWorldMap);
    processor.worldMapVisible = showWorldMap;
    // Hiding a panel does not move its neighbours: the new layout gives its space to the mixer or
    // takes it back.
    resized();
}

void CorvaneJuceEditor::toggleInfoStrip()
{
    showInfoStrip = ! showInfoStrip;
    infoStrip.setVisible (showInfoStrip);
    processor.infoStripVisible = showInfoStrip;
    resized();
}

void CorvaneJuceEditor::toggleChatSidebar()
{
    showChat = ! showChat;
    processor.chatSidebarVisible = showChat;
    chatToggle.chatOpen = showChat;
    chatToggle.repaint();
    chatPanel.setVisible (showChat);
    resized();
}

void CorvaneJuceEditor::toggleMapCollapsed()
{
    // Unlike the other view flags this one is not stored in the processor, so a new editor starts
    // with the map expanded.
    mapCollapsed = ! mapCollapsed;
    worldMap.setCollapsed (mapCollapsed);
    resized();
}

bool CorvaneJuceEditor::stripsOverflow (int width, bool chatShown, int mixerPreferredWidth)
{
    // The 292 allows for an open sidebar, so a hidden one gives its 268 back. At 1120 with chat,
    // 828 is left: 4 strips (758) fit, 5 (880) overflow. An exact fit is no overflow.
    return width + (chatShown ? 0 : kChatWidth) - 292 < mixerPreferredWidth;
}

void CorvaneJuceEditor::updateStripsOverflow()
{
    connectionBar.setStripsOverflow (stripsOverflow (getWidth(), showChat, mixer.preferredWidth()));
}

void CorvaneJuceEditor::fitWidthToStrips()
{
    // preferredWidth is 122 per visible strip plus 270; the window needs 292 more beside it.
    const int wanted = std::max (kWidth, mixer.preferredWidth() + 292 - (showChat ? 0 : kChatWidth));
    if (wanted != getWidth())
        setSize (wanted, kHeight);
    // A host or a constrainer may refuse or clamp the size: the hint follows the real width.
    updateStripsOverflow();
}

juce::PopupMenu CorvaneJuceEditor::buildContextMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String::fromUTF8 ("界面缩放"));
    const float scale = processor.scaleFactor;
    // The ids must agree with the switch in handleContextMenuResult, where 1 to 3 also index the
    // scale table.
    menu.addItem (1, "100% (1x)", true, juce::approximatelyEqual (scale, 1.0f));
    menu.addItem (2, "150% (1.5x)", true, juce::approximatelyEqual (scale, 1.5f));
    menu.addItem (3, "200% (2x)", true, juce::approximatelyEqual (scale, 2.0f));
    menu.addSeparator();
    menu.addItem (4, juce::String::fromUTF8 ("显示全球乐手地图"), true, showWorldMap);
    menu.addItem (5, juce::String::fromUTF8 ("显示顶部会话信息栏"), true, showInfoStrip);
    return menu;
}

void CorvaneJuceEditor::showContextMenu (juce::Point<int> screenPoint)
{
    ++contextMenusShown;
    // A host may close the editor while the menu is open.
    juce::Component::SafePointer<CorvaneJuceEditor> safeThis (this);
    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
        juce::Rectangle<int> (1, 1).withPosition (screenPoint));
    buildContextMenu().showMenuAsync (options,
                                      [safeThis] (int result) {
                                          if (auto* editor = safeThis.getComponent())
                                              editor->handleContextMenuResult (result);
                                      });
}

void CorvaneJuceEditor::handleContextMenuResult (int result)
{
    switch (result)
    {
        case 1:
        case 2:
        case 3:
        {
            // Result 2 picks scales[1], 1.5. The factor is stored in the processor as well, which
            // ticks the right menu item and lets the next editor start with it. A dismissed menu
            // returns 0 and falls to the default.
            const float scales[] = { 1.0f, 1.5f, 2.0f };
            processor.scaleFactor = scales[result - 1];
            applyScale (processor.scaleFactor);
            break;
        }
        case 4: toggleWorldMap(); break;
        case 5: toggleInfoStrip(); break;
        default: break;
    }
}

bool CorvaneJuceEditor::isRepeatedDelivery (const juce::MouseEvent& e)
{
    // Two deliveries of one press agree in component, time, source and position. Asking has a side
    // effect: a new press becomes the remembered one, so call this once per delivery.
    const MouseDownKey key { e.originalComponent, e.eventTime, e.source.getIndex(), e.position };
    if (key == lastOwnMouseDown)
        return true;
    lastOwnMouseDown = key;
    return false;
}

void CorvaneJuceEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
    {
        // A right click on a child is left to that child. The chat gets no focus while it is
        // hidden or an overlay is open.
        if (e.mods.isRightButtonDown() || ! showChat || roomBrowser.isVisible() || licenseDialog.isVisible())
            return;
        // JUCE hands the click to the innermost child (a text field's text holder, say): the
        // control that owns it decides.
        // A click that closed the lobby (it hides itself first) was still a click on it.
        for (const juce::Component* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
            if (keepsFocusOnClick (c) || c == &roomBrowser || c == &licenseDialog)
                return;
        chatPanel.focusInput();
        return;
    }

    // Without this one right click on the window would open two menus.
    if (isRepeatedDelivery (e))
        return;

    if (e.mods.isRightButtonDown())
        showContextMenu (e.getScreenPosition());
    else if (showChat)
        chatPanel.focusInput();
}

// The processor hands out its editor; the editor lives in this layer, above the processor.
juce::AudioProcessorEditor* CorvaneJuceProcessor::createEditor()
{
    // The caller takes ownership of the new editor; the processor must outlive it, since the
    // editor holds a reference.
    return new CorvaneJuceEditor (*this);
}
