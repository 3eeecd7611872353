/*
 * Builds the editor's top bar in code: it lays out the fields and buttons, paints the logo, title
 * and status pill, and turns clicks and menu choices into run-thread commands, processor settings
 * or editor callbacks. State flows in through the setters, which store it for paint(),
 * buildToolsMenu() and the click handlers to read later. A click on connect or on a menu item does
 * not change the stored status or sync state; those change when the setters are next called. The
 * menu is built afresh each time it opens, and its result comes back later as an id, so handlers
 * check again what may have changed meanwhile.
 */
#include "ConnectionBar.h"

#include "ConnectionBarCredits.h"
#include "CorvaneJuceProcessor.h"
#include "MidiConfigDialog.h"
#include "OscConfigDialog.h"
#include "Palette.h"
#include "UiFont.h"
#include "VideoCompanion.h"

#include <cmath>
#include <cstdint>

namespace
{
// Chinese literals must pass through here: juce::String's plain const char* constructor expects
// ASCII, so UTF-8 text handed to it directly would come out garbled.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// The logo: a dark rounded square with three level bars, two amber and one green.
constexpr char logoSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" width=\"32\" height=\"32\">"
    "<rect x=\"0.75\" y=\"0.75\" width=\"30.5\" height=\"30.5\" rx=\"8\" ry=\"8\" fill=\"#161c29\" "
    "stroke=\"#2e3a52\" stroke-width=\"1.5\"/>"
    "<rect x=\"6\" y=\"14\" width=\"4\" height=\"12\" rx=\"2\" ry=\"2\" fill=\"#f59e0b\"/>"
    "<rect x=\"14\" y=\"6\" width=\"4\" height=\"20\" rx=\"2\" ry=\"2\" fill=\"#f59e0b\"/>"
    "<rect x=\"22\" y=\"11\" width=\"4\" height=\"15\" rx=\"2\" ry=\"2\" fill=\"#10b981\"/>"
    "</svg>";

// Null when the XML does not parse, so paint() tests the pointer before drawing.
std::unique_ptr<juce::Drawable> parseLogo()
{
    if (auto xml = juce::parseXML (juce::String (logoSvg)))
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}

// Call this before setText(): a TextEditor applies its font and text colour to text added
// afterwards, so text already in the field would keep the old look.
void styleField (juce::TextEditor& field, juce::Colour textColour, const juce::String& placeholder)
{
    field.setMultiLine (false);
    field.setJustification (juce::Justification::centredLeft);
    field.setIndents (6, 0); // centred in the field: the default top indent pushes the line down
    field.setFont (uiFont (12.5f));
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d111a));
    field.setColour (juce::TextEditor::textColourId, textColour);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff232b3c));
    field.setTextToShowWhenEmpty (placeholder, juce::Colour (0xff64748b));
}

// Sets the colours of the untoggled state only. setStatus() calls it again to recolour the connect
// button, so it must stay harmless to repeat.
void styleButton (juce::TextButton& button, juce::Colour face, juce::Colour textColour)
{
    button.setColour (juce::TextButton::buttonColourId, face);
    button.setColour (juce::TextButton::textColourOffId, textColour);
}

// The status pill's colours: dot, fill, border, text.
struct PillColours
{
    // ARGB values, alpha in the top byte. The coloured states use a translucent fill and border
    // that let the bar show through: a fill alpha of 0x29 is 41 of 255, about 16 percent. The
    // neutral state is opaque.
    juce::uint32 dot, fill, border, text;
};

// Listening wins over the engine status, in the same order as the text in setStatus(), so colour
// and words agree. Both failure codes share the red set; any other value, such as -3, gets the
// neutral grey.
PillColours pillColours (bool listening, int status)
{
    if (listening)
        return { 0xff38bdf8, 0x2438bdf8, 0x6638bdf8, 0xff7dd3fc };
    switch (status)
    {
        case 0: return { 0xff10b981, 0x2910b981, 0x6610b981, 0xff6ee7b7 };
        case 1: return { 0xfff59e0b, 0x29f59e0b, 0x66f59e0b, 0xfffde68a };
        case -1:
        case -2: return { 0xfff43f5e, 0x29f43f5e, 0x73f43f5e, 0xfffda4af };
        default: return { 0xff64748b, 0xff161c29, 0xff232b3c, 0xff94a3b8 };
    }
}

// Shared by getStatusPillBounds(), which measures the text, and paint(), which draws it. With two
// different fonts the pill would no longer fit its text.
juce::Font pillFont() { return uiFont (11.5f, true); }
} // namespace

// The stored status starts at -1, yet the line reads "未连接" rather than a connection failure,
// because the text is only derived from the status once setStatus() runs.
ConnectionBar::ConnectionBar (CorvaneJuceProcessor& p)
    : processor (p), statusLine (text ("未连接"))
{
    styleField (serverField, juce::Colour (0xfffde68a), text ("服务器地址:端口"));
    serverField.setTooltip (text ("默认连接服务器地址（进入其他国际房间时不会覆盖此处）"));
    // Shows the remembered server, or the default when there is none. The false argument
    // suppresses the change notification, so filling the field does not count as typing.
    serverField.setText (processor.lastServer.isNotEmpty() ? processor.lastServer
                                                            : juce::String (CorvaneJuceProcessor::kDefaultServerAddress),
                         false);
    addAndMakeVisible (serverField);

    styleField (userField, juce::Colour (0xffeef2f8), text ("用户名（必填）"));
    userField.setTooltip (text ("填写你在房间中显示的昵称（进入房间前必须填写）"));
    userField.setText (processor.getLastUsername(), false);
    addAndMakeVisible (userField);

    passwordToggle.setButtonText (text ("密"));
    passwordToggle.setTooltip (text ("显示/隐藏密码输入框"));
    styleButton (passwordToggle, juce::Colour (0xff161c29), juce::Colour (0xff94a3b8));
    addAndMakeVisible (passwordToggle);

    styleField (passwordField, juce::Colour (0xffeef2f8), text ("密码"));
    passwordField.setPasswordCharacter ((juce::juce_wchar) '*');
    addAndMakeVisible (passwordField); // bounded only while shown

    connectButton.setButtonText (text ("连接"));
    styleButton (connectButton, juce::Colour (0xfff59e0b), juce::Colour (0xff0b0d12));
    addAndMakeVisible (connectButton);

    toolsButton.setButtonText (text ("功能 ▾"));
    toolsButton.setTooltip (text ("展开适配、日志、同步、音频编码、地图与外部控制等全部功能"));
    styleButton (toolsButton, juce::Colour (0xff161c29), juce::Colour (0xffeef2f8));
    addAndMakeVisible (toolsButton);

    logo = parseLogo();

    // Installed after the fields are filled. Each edit is stored trimmed, even when the field
    // becomes empty; connectOrDisconnect() puts the default server in place of an empty one.
    serverField.onTextChange = [this] { processor.lastServer = serverField.getText().trim(); };
    userField.onTextChange = [this] {
        const auto name = userField.getText().trim();
        processor.setLastUsername (name);
        if (onUserNameChanged)
            onUserNameChanged (name);
    };
    // The bar's own size does not change here, so resized() is called by hand to move the connect
    // button and give the field its bounds. Hiding the field keeps its text, and getPassword()
    // still returns it.
    passwordToggle.onClick = [this] {
        passwordShown = ! passwordShown;
        passwordField.setVisible (passwordShown);
        resized();
    };
    connectButton.onClick = [this] { connectOrDisconnect(); };
    toolsButton.onClick = [this] { showToolsMenu(); };
}

// The bubble is owned here although it is a child of the top-level component; deleting it also
// takes it out of that parent.
ConnectionBar::~ConnectionBar() = default;

void ConnectionBar::push (Command&& command)
{
    processor.commandQueue.push (std::move (command)); // a full queue drops it
}

bool ConnectionBar::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// ---------------------------------------------------------------------------------------------

void ConnectionBar::setStatus (int engineStatus, int userCount, bool isListening)
{
    status = engineStatus;
    listening = isListening;

    // The spectator view is tested first, so the engine status behind it does not reach the pill.
    // The order of the other branches does not matter, as each tests a different value.
    if (listening)
    {
        statusLine = text ("旁观中");
        // The label is copied into the line here. A later setRoomText() repaints but leaves the
        // line as it is until this runs again.
        if (roomText.isNotEmpty())
            statusLine << text (" · ") << roomText;
    }
    else if (status == -2)
        statusLine = processor.statusText.isNotEmpty() ? processor.statusText : text ("认证失败");
    else if (status == -1)
        statusLine = processor.statusText.isNotEmpty() ? processor.statusText : text ("连接失败");
    else if (status == 0)
    {
        statusLine = text ("已连接");
        // A count of zero is left out: status 0 with 3 users gives "已连接 · 3 人", with 0 users just
        // "已连接".
        if (userCount > 0)
            statusLine << text (" · ") << juce::String (userCount) << text (" 人");
        // Drops the reason of an earlier failure once connected; otherwise the next failure
        // without a text of its own would show the old one.
        processor.statusText.clear();
    }
    else if (status == 1)
        statusLine = text ("连接中...");
    else
        statusLine = text ("未连接");

    // Must match the test in connectOrDisconnect(): the button has to read "断开" in exactly the
    // cases where a click disconnects.
    const bool busy = ! listening && (status == 0 || status == 1);
    if (busy)
    {
        connectButton.setButtonText (text ("断开"));
        styleButton (connectButton, juce::Colour (0x38f43f5e), juce::Colour (0xfffda4af));
    }
    else
    {
        connectButton.setButtonText (text ("连接"));
        styleButton (connectButton, juce::Colour (0xfff59e0b), juce::Colour (0xff0b0d12));
    }
    // The fields are locked while a session is up or being set up. In the spectator view they stay
    // editable, since connecting from there is possible.
    for (auto* field : { &serverField, &userField, &passwordField })
        field->setEnabled (! busy);

    // The pill is painted by the bar itself rather than by a child component, so a new line or
    // colour needs this repaint to show.
    repaint();
}

void ConnectionBar::setRoomText (const juce::String& newText)
{
    roomText = newText;
    repaint();
}

void ConnectionBar::setHostSyncState (int state)
{
    syncStateShown = state;
    repaint();
}

void ConnectionBar::setStripsOverflow (bool overflow)
{
    // Kept as well as shown, because buildToolsMenu() picks the wording of the fit item from it.
    stripsOverflow = overflow;
    toolsButton.setColour (juce::TextButton::textColourOffId, juce::Colour (overflow ? 0xfff59e0b : 0xffeef2f8));
}

juce::String ConnectionBar::getUserName() const { return userField.getText().trim(); }

juce::String ConnectionBar::getPassword() const { return passwordField.getText(); }

// ---------------------------------------------------------------------------------------------

void ConnectionBar::connectOrDisconnect()
{
    // Connected (0) or connecting (1), taken unsigned so every failure code connects.
    if ((uint32_t) status <= 1u && ! listening)
    {
        push (Command (Command::Disconnect {}));
        return;
    }

    // Only the connecting path needs a name; a disconnect has already returned above.
    if (! showUserNameRequired())
        return;

    auto server = serverField.getText().trim();
    if (server.isEmpty())
        server = CorvaneJuceProcessor::kDefaultServerAddress;
    processor.lastServer = server;

    // With the callback set, this bar pushes no command and leaves currentServer alone. The
    // callback is given only the server; getUserName() and getPassword() supply the rest.
    if (onConnect)
    {
        onConnect (server);
        return;
    }

    // The path without a callback: currentServer is recorded before the command goes out, because
    // videoServerAddress() prefers it to lastServer.
    processor.currentServer = server;
    processor.setLastUsername (userField.getText().trim());
    push (Command (Command::Connect { server.toStdString(), processor.getLastUsername().toStdString(),
                                      passwordField.getText().toStdString() }));
}

bool ConnectionBar::showUserNameRequired()
{
    if (userField.getText().trim().isNotEmpty())
        return true;

    // Focus goes to the field so that the user can type the name straight away while the reminder
    // points at it.
    userField.grabKeyboardFocus();
    juce::AttributedString message;
    message.append (text ("请先填写你的用户名再进入房间"), uiFont (12.5f, true), juce::Colour (0xfff59e0b));
    showBubble (userField, message, userNameBubbleMs);
    return false;
}

// The bubble is parented to the top-level component because a child of this low bar would be
// clipped to it. It needs a parent before showAt(), which positions it and makes it visible, and
// the allowed placements must be set before that too. showAt() is left at its default of not
// deleting the bubble after use, since the unique_ptr owns it.
void ConnectionBar::showBubble (juce::Component& target, const juce::AttributedString& message, int milliseconds,
                                int placements)
{
    bubble.reset(); // the previous one goes at once
    bubble = std::make_unique<juce::BubbleMessageComponent>();
    bubbleText = message.getText();
    auto* top = getTopLevelComponent();
    top->addChildComponent (bubble.get());
    bubble->setAllowedPlacement (placements);
    bubble->showAt (&target, message, milliseconds);
}

void ConnectionBar::showToolsBubble (const juce::String& message)
{
    // Plain text, in the interface's text colour: the framework's default (black) would
    // hardly show on the dark bubble.
    juce::AttributedString attributed;
    attributed.append (message, uiFont (12.5f), Palette::text);
    // On its left: below it, centred on a button at the window's right edge, the text
    // would run out of the window.
    showBubble (toolsButton, attributed, toolsBubbleMs, juce::BubbleComponent::left);
}

void ConnectionBar::toggleDawSync()
{
    // Armed and locked are each undone by their own command. Only Off goes on to the tempo checks,
    // and an unknown state does nothing.
    switch (syncStateShown)
    {
        case 1: push (Command (Command::CancelHostSync {})); return;
        case 2: push (Command (Command::StopHostSync {})); return;
        case 0: break;
        default: return;
    }

    const float host = processor.hostBpm.load();
    const float room = processor.sessionInfo.bpm.load();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // tempos.
    if (! (host > 0.0f))
    {
        showToolsBubble (text ("宿主 DAW 未提供走带速度信息"));
        return;
    }
    // Tempos are compared by their whole part, fractions cut off: 120.9 and 120.2 both become 120
    // and arm the sync, while 119.9 against 120.0 is 119 against 120 and shows the mismatch
    // bubble.
    const auto hostWhole = (long long) host, roomWhole = (long long) room;
    if (hostWhole != roomWhole)
    {
        showToolsBubble (text ("宿主速度 (") + juce::String (hostWhole) + text (" BPM) 与房间速度 (")
                         + juce::String (roomWhole) + text (" BPM) 不一致"));
        return;
    }
    push (Command (Command::ArmHostSync {}));
}

void ConnectionBar::setCodec (int choice)
{
    // The menu's tick follows this value. Any choice other than the FLAC one is sent as Vorbis.
    codecChoice = choice;
    push (Command (Command::SetEncoderFormat { choice == codecFlacChoice ? NJClient::kCodecFlac
                                                                         : NJClient::kCodecVorbis }));
}

// ---------------------------------------------------------------------------------------------

juce::PopupMenu ConnectionBar::buildToolsMenu() const
{
    juce::PopupMenu menu;

    // Standalone there is no host transport to follow, so the sync item is left out entirely
    // rather than greyed.
    if (! isStandalone())
    {
        const char* label = syncStateShown == 1   ? "DAW 走带同步（等待对齐 · 点击取消）"
                            : syncStateShown == 2 ? "DAW 走带同步（已开启 · 点击关闭）"
                                                  : "开启 DAW 走带同步";
        menu.addItem (dawSync, text (label), true, syncStateShown >= 1);
    }

    juce::PopupMenu codecs;
    codecs.addItem (codecVorbis, text ("Vorbis（默认推荐）"), true, codecChoice == codecVorbisChoice);
    codecs.addItem (codecFlac, text ("FLAC（无损）"), true, codecChoice == codecFlacChoice);
    menu.addSubMenu (text ("音频传输编码"), codecs);

    menu.addSeparator();

    menu.addItem (fitWidth, text (stripsOverflow ? "适配窗口宽度（有溢出通道）" : "适配全部通道宽度"));

    juce::PopupMenu scales;
    const float scale = processor.scaleFactor;
    // The tick needs an approximate match with one of the three steps; at a scale of 1.25, for
    // example, none of them is ticked.
    scales.addItem (scale100, "100% (1x)", true, juce::approximatelyEqual (scale, 1.0f));
    scales.addItem (scale150, "150% (1.5x)", true, juce::approximatelyEqual (scale, 1.5f));
    scales.addItem (scale200, "200% (2x)", true, juce::approximatelyEqual (scale, 2.0f));
    menu.addSubMenu (text ("界面缩放"), scales);

    // The ticks of this item and the next come from the processor's flags. Choosing them only
    // calls the editor's callback, so whoever handles that must update the flag for the tick to
    // change.
    menu.addItem (worldMap, text ("显示全球乐手地图"), true, processor.worldMapVisible);
    menu.addItem (infoStrip, text ("显示顶部会话信息栏"), true, processor.infoStripVisible);

    menu.addSeparator();

    // The MIDI and OSC items appear only when their backing object exists, and
    // handleToolsMenuResult() tests the same pointers again before it opens a dialog.
    if (processor.midiMapper != nullptr)
        menu.addItem (midiDialog, text ("MIDI 控制器映射..."));
    if (processor.oscServer != nullptr)
        menu.addItem (oscDialog, text ("OSC 远程控制配置..."));
    if (isVideoPageAvailable())
    {
        const bool active = processor.videoCompanion->isActive();
        menu.addItem (videoPage, text (active ? "视频同步页面（已开启 · 点击关闭）" : "打开视频同步页面"), true, active);
    }
    menu.addItem (debugLog, text ("导出调试快照日志"));

    menu.addSeparator();

    menu.addItem (about, text ("关于 Trosil（") + text (ConnectionBarCredits::maker) + text ("）"));
    return menu;
}

std::function<void (int)> ConnectionBar::makeToolsMenuHandler()
{
    return [bar = juce::Component::SafePointer<ConnectionBar> (this)] (int id) {
        if (auto* b = bar.getComponent())
            b->handleToolsMenuResult (id);
    };
}

void ConnectionBar::showToolsMenu()
{
    auto menu = buildToolsMenu();
    menu.setLookAndFeel (&getLookAndFeel()); // a menu window on the desktop would take the default one
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&toolsButton).withMinimumWidth (200),
                        makeToolsMenuHandler());
}

void ConnectionBar::handleToolsMenuResult (int id)
{
    switch (id)
    {
        case routingMode0:
        case routingMode2:
        case routingMode1:
        {
            // The ids do not run in mode order: 10 gives mode 0, 11 gives mode 2 and 12 gives mode
            // 1, so the mode cannot be computed as id minus 10.
            const int mode = id == routingMode0 ? 0 : id == routingMode2 ? 2 : 1;
            processor.routingMode = mode;
            if (onRoutingModeChanged)
                onRoutingModeChanged (mode);
            break;
        }
        case dawSync: toggleDawSync(); break;
        case codecVorbis: setCodec (codecVorbisChoice); break;
        case codecFlac: setCodec (codecFlacChoice); break;
        case fitWidth:
            if (onFitWidth)
                onFitWidth();
            break;
        case scale100:
        case scale150:
        case scale200:
        {
            const float scale = id == scale100 ? 1.0f : id == scale150 ? 1.5f : 2.0f;
            // Stored before the callback runs, so that a handler reading the processor already
            // finds the new scale. The routing mode above is handled the same way.
            processor.scaleFactor = scale;
            if (onScaleChanged)
                onScaleChanged (scale);
            break;
        }
        case worldMap:
            if (onToggleWorldMap)
                onToggleWorldMap();
            break;
        case infoStrip:
            if (onToggleInfoStrip)
                onToggleInfoStrip();
            break;
        case midiDialog:
            if (processor.midiMapper != nullptr)
            {
                auto dialog = std::make_unique<MidiConfigDialog> (*processor.midiMapper, &processor.midiLearnManager);
                // The content needs its size before it goes into the call-out box, which takes its
                // own dimensions from it.
                dialog->setSize (midiDialogWidth, midiDialogHeight);
                openCallOut (std::move (dialog));
            }
            break;
        case oscDialog:
            if (processor.oscServer != nullptr)
            {
                auto dialog = std::make_unique<OscConfigDialog> (*processor.oscServer);
                dialog->setSize (oscDialogWidth, oscDialogHeight);
                openCallOut (std::move (dialog));
            }
            break;
        case videoPage: toggleVideoPage(); break;
        case debugLog:
            if (onExportDebugLog)
                onExportDebugLog();
            break;
        case about: showAboutBox(); break;
        default: break; // 0: dismissed
    }
}

bool ConnectionBar::isVideoPageAvailable() const
{
    if (processor.videoCompanion == nullptr)
        return false;
    // A running companion keeps the item on offer whatever the session does, so that it can still
    // be switched off after the room is left.
    if (processor.videoCompanion->isActive())
        return true;
    // Both the state shown here and the processor's own listen mode must be off. A tempo or
    // interval of zero counts as not yet known.
    return status == 0 && ! listening && ! processor.listenMode && processor.sessionInfo.bpm.load() > 0.0f
        && processor.sessionInfo.bpi.load() > 0;
}

juce::String ConnectionBar::videoServerAddress() const
{
    // The server of the current session comes first; the remembered one may have been edited in
    // the field since. By the steps below, "host" and "host:" both become "host:2049", while
    // "host:2050" stays as it is.
    auto server = processor.currentServer.isNotEmpty() ? processor.currentServer : processor.lastServer;
    server = server.trim();
    if (! server.containsChar (':'))
        return server + ":2049";
    if (server.endsWithChar (':'))
        return server + "2049";
    return server;
}

void ConnectionBar::toggleVideoPage()
{
    if (processor.videoCompanion == nullptr)
        return;
    auto& companion = *processor.videoCompanion;
    // Switching off is handled before the availability test and needs no session.
    if (companion.isActive())
    {
        companion.deactivate();
        return;
    }
    // The menu may have been opened before the session ended.
    if (! isVideoPageAvailable())
        return;
    if (! companion.activate (videoServerAddress(), processor.getLastUsername(), passwordField.getText()))
        showToolsBubble (text ("视频同步服务启动失败（本机端口 7170 已被占用）"));
}

// Takes over the content. Without a parent component the box becomes a desktop window, which is
// why the area it points at is given in screen coordinates. The box deletes itself once dismissed.
void ConnectionBar::openCallOut (std::unique_ptr<juce::Component> content)
{
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), getScreenBounds(), nullptr);
    box.setLookAndFeel (&getLookAndFeel()); // held weakly: the box may outlive the editor

}

// ---------------------------------------------------------------------------------------------

juce::MessageBoxOptions ConnectionBar::aboutBoxOptions() const
{
    juce::String message;
    message << text ("Trosil 中文版 64 位 VST3 / AU / ASIO 实时网络合奏插件") << "\n"
            << "\n"
            << text ("作者：") << text (ConnectionBarCredits::maker) << "\n"
            << text ("macOS 贡献者：") << text (ConnectionBarCredits::maker) << "\n"
            << text ("官方房间主页：") << text (ConnectionBarCredits::homePageAddress) << "\n"
            << text ("默认服务器：") << CorvaneJuceProcessor::kDefaultServerAddress << "\n"
            << text ("构建版本：") << ConnectionBarCredits::version;

    // The const_cast is needed because the options take a non-const component while this method is
    // const; the bar is only named as the box's associated component.
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::InfoIcon)
        .withTitle (text ("关于 Trosil"))
        .withMessage (message)
        .withButton (text ("确定"))
        .withAssociatedComponent (const_cast<ConnectionBar*> (this));
}

// Follows the look-and-feel's choice between native and JUCE-drawn boxes. Both calls return at
// once, and with a null callback the button press is not reported back.
void ConnectionBar::showAboutBox()
{
    const auto options = aboutBoxOptions();
    if (getLookAndFeel().isUsingNativeAlertWindows())
        juce::NativeMessageBox::showAsync (options, nullptr);
    else
        juce::AlertWindow::showAsync (options, nullptr);
}

void ConnectionBar::mouseDown (const juce::MouseEvent& e)
{
    // Limited to clicks on the bar's own surface, so events that come from another component do
    // not open the menu.
    if (e.mods.isRightButtonDown() && e.eventComponent == this)
        showToolsMenu();
}

// ---------------------------------------------------------------------------------------------

void ConnectionBar::resized()
{
    // The left group has fixed positions with gaps of 8: the server field ends at 156 + 168 = 324
    // and the user field starts at 332. Showing the password field (510 to 604) moves the connect
    // button from 510 to 612. The tools button keeps 12 from the right edge: in a bar 1000 wide it
    // spans 902 to 988.
    const int w = getWidth();
    const int y = (getHeight() - 32) / 2;

    serverField.setBounds (156, y, 168, 32);
    userField.setBounds (332, y, 130, 32);
    passwordToggle.setBounds (470, y, 32, 32);
    passwordField.setBounds (passwordShown ? juce::Rectangle<int> (510, y, 94, 32) : juce::Rectangle<int>());
    connectButton.setBounds (passwordShown ? 612 : 510, y, 76, 32);
    toolsButton.setBounds (juce::jmax (w, 24) - 98, y, 86, 32);
}

juce::Rectangle<int> ConnectionBar::getStatusPillBounds() const
{
    // The pill sits between the two buttons with 12 on either side, so their bounds must be set
    // first. With the password hidden in a bar 1000 wide, x is 586 + 12 = 598 and free is 902 -
    // 598 - 12 = 292. At 64 or less no pill is drawn.
    const int x = connectButton.getRight() + 12;
    const int free = toolsButton.getX() - x - 12;
    if (free <= 64)
        return {};

    const int t = (int) std::ceil (pillFont().getStringWidthFloat (statusLine));
    // The 34 covers the 28 that paint() takes off for the dot and padding, plus 6 spare so that
    // rounding does not cut the text. A text 60 wide gives a pill of 94; one of 42 or less gives
    // the minimum of 76.
    int width = t + 34;
    if (width < 76)
        width = 76;
    else if (width > 76)
        width = juce::jmin (width, free);
    return { x, (getHeight() - 26) / 2, width, 26 };
}

void ConnectionBar::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // The opaque background comes first because the gradient and the coloured pill fills are
    // translucent and blend with what lies beneath.
    g.fillAll (juce::Colour (0xff11151f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x1af59e0b), 0.0f, 0.0f,
                                             juce::Colour (0x00000000), 280.0f, 0.0f, false));
    g.fillRect (0, 0, 280, h);

    if (logo != nullptr)
        logo->drawWithin (g, juce::Rectangle<float> (12.0f, (float) ((h - 28) / 2), 28.0f, 28.0f),
                          juce::RectanglePlacement::centred, 1.0f);

    g.setColour (juce::Colour (0xfff8fafc));
    g.setFont (uiFont (15.5f, true));
    g.drawText ("Trosil", 46, 6, 79, 20, juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xfff59e0b));
    g.setFont (uiFont (10.0f));
    g.drawText (text (ConnectionBarCredits::homePageDomain), 46, 26, 85, 14, juce::Justification::centredLeft, false);

    if (const auto pill = getStatusPillBounds(); ! pill.isEmpty())
    {
        const auto colours = pillColours (listening, status);
        const auto x = (float) pill.getX(), y = (float) pill.getY(), width = (float) pill.getWidth();
        g.setColour (juce::Colour (colours.fill));
        g.fillRoundedRectangle (x, y, width, 26.0f, 13.0f);
        g.setColour (juce::Colour (colours.border));
        // Inset by half a pixel so that the one-pixel stroke falls on whole pixels inside the
        // filled shape.
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, width - 1.0f, 25.0f, 13.0f, 1.0f);
        g.setColour (juce::Colour (colours.dot));
        // Centred vertically: 9.5 plus the radius of 3.5 is 13, half the pill's height. The dot
        // ends at 17, leaving 5 before the text at 22.
        g.fillEllipse (x + 10.0f, y + 9.5f, 7.0f, 7.0f);
        g.setColour (juce::Colour (colours.text));
        g.setFont (pillFont());
        // The last argument allows an ellipsis, which a long failure text needs once the pill has
        // been limited to the free space.
        g.drawText (statusLine, juce::Rectangle<int> (pill.getX() + 22, pill.getY(), pill.getWidth() - 28, 26),
                    juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colour (0xff232b3c));
    g.fillRect (0, h - 1, w, 1);
}
