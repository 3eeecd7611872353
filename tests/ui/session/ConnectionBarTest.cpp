// The connection bar against a real processor and its command queue: the status line and
// button, connect and disconnect presses, the fields' wiring, host sync, the bubbles and the
// layout.
#include "ConnectionBarTestSupport.h"


using namespace bartest;

namespace
{
// Text and both colours copied out at one moment, as plain values. Keeping the colours as ARGB
// integers lets the tests compare them with hex literals, alpha included.
struct ButtonLook
{
    juce::String text;
    juce::uint32 face, textColour;
};

// findColour resolves a colour as the button itself would, falling back to the look-and-feel when
// the button has none of its own. The text colour read is the one for the untoggled state.
ButtonLook look (juce::TextButton& b)
{
    return { b.getButtonText(), b.findColour (juce::TextButton::buttonColourId).getARGB(),
             b.findColour (juce::TextButton::textColourOffId).getARGB() };
}
} // namespace

TEST (ConnectionBar, StartsDisconnectedWithTheRememberedFields)
{
    BarFixture f;
    // The initial -1 is not a failed attempt: it reads as not connected here, while an explicit
    // setStatus (-1, ...) in the table below gives the connection-failed line.
    EXPECT_EQ (f.bar->getStatus(), -1);
    EXPECT_EQ (f.bar->getStatusLine(), utf8 ("未连接"));
    EXPECT_EQ (f.bar->getCodecChoice(), 2);
    EXPECT_FALSE (f.bar->isPasswordShown());
    EXPECT_TRUE (Access::hasLogo (*f.bar));
    // A fresh processor remembers the default server.
    EXPECT_EQ (Access::serverField (*f.bar).getText(), juce::String (ServerListDefaults::server));
    EXPECT_TRUE (f.commands().empty());

    // A bar made later shows what the processor remembers; an empty lastServer the default.
    f.processor->lastServer = "jam.example.net:2050";
    f.processor->setLastUsername ("alice");
    // The first bar stays alive. Several bars can sit on one processor, and each fills its fields
    // from it when constructed.
    ConnectionBar second (*f.processor);
    EXPECT_EQ (Access::serverField (second).getText(), "jam.example.net:2050");
    EXPECT_EQ (Access::userField (second).getText(), "alice");
    f.processor->lastServer.clear();
    ConnectionBar third (*f.processor);
    EXPECT_EQ (Access::serverField (third).getText(), juce::String (ServerListDefaults::server));
}

// Each row feeds one status into a fresh bar and checks the line, the button, the field locks and
// what is left of the processor's status text. Listening outranks the status code: status 0 with 5
// users and room "Lobby" still gives the listening line, with the button offering to connect.
TEST (ConnectionBar, SetStatusTable)
{
    struct Case
    {
        // Codes as the rows use them: 0 connected, 1 connecting, -1 cannot connect, -2 refused, -3
        // disconnected. An unknown code such as 7 reads as disconnected. The user count shows only
        // when connected and above zero, so 0 adds nothing and 3 adds "· 3 人".
        int status, users;
        bool listening;
        // The processor's text replaces the stock wording for -1 and -2 when it isn't empty; the
        // connecting and connected rows ignore it.
        const char* statusText;
        // Appears in the line only while listening: the connected row with "Room" shows just the
        // count of 12.
        const char* room;
        const char* line;
        // True for status 0 or 1 without listening. It decides the button's caption and colours
        // and whether the fields are locked.
        bool busy;
        // Being connected wipes the old text, so "old" becomes empty. Connecting and listening
        // leave "keep" alone, and a failure keeps its reason.
        const char* statusTextAfter;
    } cases[] = {
        { -3, 0, false, "", "", "未连接", false, "" },
        { -1, 0, false, "", "", "连接失败", false, "" },
        { -1, 0, false, "无法解析服务器地址", "", "无法解析服务器地址", false, "无法解析服务器地址" },
        { -2, 0, false, "", "", "认证失败", false, "" },
        { -2, 0, false, "服务器拒绝：房间已满", "", "服务器拒绝：房间已满", false, "服务器拒绝：房间已满" },
        { 0, 0, false, "old", "", "已连接", true, "" },
        { 0, 3, false, "old", "", "已连接 · 3 人", true, "" },
        { 0, 12, false, "", "Room", "已连接 · 12 人", true, "" },
        { 1, 0, false, "", "", "连接中...", true, "" },
        { 1, 4, false, "keep", "", "连接中...", true, "keep" },
        { -3, 0, true, "", "Trosil (jam.example.net:2049)", "旁观中 · Trosil (jam.example.net:2049)", false, "" },
        { -3, 0, true, "", "", "旁观中", false, "" },
        { 0, 5, true, "keep", "Lobby", "旁观中 · Lobby", false, "keep" },
        { 1, 0, true, "", "", "旁观中", false, "" },
        { 7, 0, false, "", "", "未连接", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " " + juce::String (c.users) + (c.listening ? " listening " : " ")
                      + utf8 (c.statusText) + " / " + utf8 (c.room));
        // A new fixture for each row, because a connected row clears the status text and would
        // otherwise affect the rows after it.
        BarFixture f;
        // Set before setStatus: the connected rows expect the text to be gone afterwards, which
        // would prove nothing if it were written later.
        f.processor->statusText = utf8 (c.statusText);
        f.bar->setRoomText (utf8 (c.room));
        f.bar->setStatus (c.status, c.users, c.listening);

        EXPECT_EQ (f.bar->getStatusLine(), utf8 (c.line));
        EXPECT_EQ (f.processor->statusText, utf8 (c.statusTextAfter));
        EXPECT_EQ (f.bar->getStatus(), c.status);
        EXPECT_EQ (f.bar->isListening(), c.listening);

        const auto button = look (Access::connectButton (*f.bar));
        if (c.busy)
        {
            EXPECT_EQ (button.text, utf8 ("断开"));
            // The same rose as the failure dot but with alpha 0x38, 56 of 255 or about 22 percent,
            // so the disconnect button is a tint where the connect button is solid amber.
            EXPECT_EQ (button.face, 0x38f43f5eu);
            EXPECT_EQ (button.textColour, 0xfffda4afu);
        }
        else
        {
            EXPECT_EQ (button.text, utf8 ("连接"));
            EXPECT_EQ (button.face, 0xfff59e0bu);
            EXPECT_EQ (button.textColour, 0xff0b0d12u);
        }
        // The address, name and password can't be edited while a connection is up or being made.
        // The toggle below stays usable, since it only shows or hides the password field.
        EXPECT_EQ (Access::serverField (*f.bar).isEnabled(), ! c.busy);
        EXPECT_EQ (Access::userField (*f.bar).isEnabled(), ! c.busy);
        EXPECT_EQ (Access::passwordField (*f.bar).isEnabled(), ! c.busy);
        EXPECT_TRUE (Access::passwordToggle (*f.bar).isEnabled());
        EXPECT_TRUE (f.commands().empty()); // showing a status pushes nothing
    }

    // Back from busy: the button and the fields come back.
    BarFixture f;
    // The table starts every row from a new bar, so it can't catch a lock that is never lifted.
    // This takes one bar into the busy state and out again.
    f.bar->setStatus (0, 2, false);
    f.bar->setStatus (-3, 0, false);
    EXPECT_EQ (Access::connectButton (*f.bar).getButtonText(), utf8 ("连接"));
    EXPECT_TRUE (Access::serverField (*f.bar).isEnabled());
}

TEST (ConnectionBar, PressWhileConnectedOrConnectingDisconnects)
{
    for (int status : { 0, 1 })
    {
        SCOPED_TRACE (status);
        BarFixture f;
        int connectCalls = 0;
        // Installed so that a press wrongly treated as a connect would be counted here.
        f.bar->onConnect = [&] (const juce::String&) { ++connectCalls; };
        // A valid name and a different server make a wrong connect visible. The false argument
        // suppresses the change notification, so filling the fields doesn't itself alter
        // lastServer.
        Access::userField (*f.bar).setText ("bob", false);
        Access::serverField (*f.bar).setText ("other.example.net:2049", false);
        const auto serverBefore = f.processor->lastServer;
        f.bar->setStatus (status, 2, false);

        // Calling onClick directly runs the handler at once, with no message loop. triggerClick
        // would only queue the click.
        Access::connectButton (*f.bar).onClick();

        // commands() empties the queue, so the result is kept in a variable; a second call would
        // return nothing.
        const auto pushed = f.commands();
        ASSERT_EQ (pushed.size(), 1u);
        EXPECT_NE (pushed[0].as<Command::Disconnect>(), nullptr);
        EXPECT_EQ (connectCalls, 0);
        EXPECT_EQ (f.processor->lastServer, serverBefore);
    }
}

// Pressing in any state that isn't busy connects, and both listening rows count as such even with
// status 0 or 1. The address is remembered either way; what follows depends on whether onConnect
// is set.
TEST (ConnectionBar, PressOtherwiseConnects)
{
    struct Case
    {
        const char* name;
        // False leaves the bar as constructed, which is a separate case from an explicit setStatus
        // (-1, ...) even though both hold status -1.
        bool setStatus;
        int status;
        bool listening;
    } cases[] = {
        { "initial", false, -1, false },   { "cannot connect", true, -1, false }, { "refused", true, -2, false },
        { "disconnected", true, -3, false }, { "listening, connected", true, 0, true },
        { "listening, connecting", true, 1, true },
    };

    // Each state runs twice, once with the callback and once without, giving 12 combinations.
    for (const auto& c : cases)
        for (bool withCallback : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (withCallback ? " onConnect" : " direct"));
            BarFixture f;
            std::vector<juce::String> connected;
            if (withCallback)
                f.bar->onConnect = [&] (const juce::String& s) { connected.push_back (s); };
            if (c.setStatus)
                f.bar->setStatus (c.status, 0, c.listening);
            // The spaces tell the fields apart: address and name are trimmed before use, so "
            // jam.example.net:2051 " is stored without them, but the password must keep its spaces
            // because they may belong to it.
            Access::serverField (*f.bar).setText ("  jam.example.net:2051 ", false);
            Access::userField (*f.bar).setText (utf8 (" 张三 "), false);
            Access::passwordField (*f.bar).setText (" pw ", false);

            Access::connectButton (*f.bar).onClick();

            EXPECT_EQ (f.processor->lastServer, "jam.example.net:2051");
            // With onConnect set the bar hands over the trimmed address and stops there. Without
            // it the bar does the work itself: it pushes Connect and records the current server
            // and the user name.
            const auto pushed = f.commands();
            if (withCallback)
            {
                ASSERT_EQ (connected.size(), 1u);
                EXPECT_EQ (connected[0], "jam.example.net:2051");
                EXPECT_TRUE (pushed.empty());
                EXPECT_TRUE (f.processor->currentServer.isEmpty()); // the editor's joinRoom sets it
            }
            else
            {
                ASSERT_EQ (pushed.size(), 1u);
                auto* connect = pushed[0].as<Command::Connect>();
                ASSERT_NE (connect, nullptr);
                EXPECT_EQ (connect->host, "jam.example.net:2051");
                EXPECT_EQ (connect->user, "张三");
                EXPECT_EQ (connect->password, " pw "); // as typed
                EXPECT_EQ (f.processor->currentServer, "jam.example.net:2051");
                EXPECT_EQ (f.processor->getLastUsername(), utf8 ("张三"));
            }
        }
}

// An address of nothing but spaces counts as empty. The default takes its place both in the
// connection and in lastServer, so the earlier remembered address is lost.
TEST (ConnectionBar, EmptyServerFieldUsesAndStoresTheDefault)
{
    for (bool withCallback : { false, true })
    {
        BarFixture f;
        juce::String connected;
        if (withCallback)
            f.bar->onConnect = [&] (const juce::String& s) { connected = s; };
        // Differs from the default, so the check below can't pass merely because nothing was
        // stored.
        f.processor->lastServer = "before.example.net:2049";
        Access::serverField (*f.bar).setText ("   ", false);
        Access::userField (*f.bar).setText ("bob", false);

        // Goes through the public method instead of the button; the bar is in its initial state,
        // so it connects.
        f.bar->connectOrDisconnect();

        EXPECT_EQ (f.processor->lastServer, juce::String (ServerListDefaults::server));
        if (withCallback)
            EXPECT_EQ (connected, juce::String (ServerListDefaults::server));
        else
        {
            const auto pushed = f.commands();
            ASSERT_EQ (pushed.size(), 1u);
            EXPECT_EQ (pushed[0].as<Command::Connect>()->host, ServerListDefaults::server);
        }
    }
}

// A missing name stops the press before anything is stored, reported or queued. The user gets a
// bubble at the name field and the keyboard focus there.
TEST (ConnectionBar, EmptyUserNameShowsTheReminderAndPushesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    // On screen, so that the field can take the keyboard focus.
    BarFixture f;
    juce::Component window;
    window.setSize (1120, 160);
    // The bar stays at 0, 0 in the window, so bar and window coordinates agree and the bubble's
    // bounds can be compared directly with those of a field.
    window.addAndMakeVisible (*f.bar);
    showOnDesktop (window, *f.bar);
    // showOnDesktop leaves the focus in the user-name field. Moving it away first is what makes
    // the later focus check meaningful.
    Access::serverField (*f.bar).grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return Access::serverField (*f.bar).hasKeyboardFocus (true); }));
    bool called = false;
    f.bar->onConnect = [&] (const juce::String&) { called = true; };
    f.processor->lastServer = "before.example.net:2049";
    Access::serverField (*f.bar).setText ("jam.example.net:2049", false);
    // Spaces and a tab only, so a test for an empty string without trimming would let this
    // through.
    Access::userField (*f.bar).setText ("  \t ", false);

    Access::connectButton (*f.bar).onClick();

    EXPECT_FALSE (called);
    EXPECT_TRUE (f.commands().empty());
    // The new address in the field was not remembered, which shows that the name is checked before
    // lastServer is written.
    EXPECT_EQ (f.processor->lastServer, "before.example.net:2049");
    auto* bubble = f.bar->getBubble();
    ASSERT_NE (bubble, nullptr);
    EXPECT_EQ (f.bar->getBubbleText(), utf8 ("请先填写你的用户名再进入房间"));
    EXPECT_EQ (bubble->getParentComponent(), &window); // in the top-level component
    EXPECT_TRUE (bubble->isVisible());
    // Focus changes arrive through the message loop, so this polls instead of checking once.
    EXPECT_TRUE (pumpUntil ([&] { return Access::userField (*f.bar).hasKeyboardFocus (true); }));
    // It points at the user-name field.
    EXPECT_TRUE (bubble->getBounds().expanded (24).intersects (Access::userField (*f.bar).getBounds()));

    // It goes by itself after 3200 ms.
    EXPECT_TRUE (pumpUntil ([&] { return ! bubble->isVisible() || bubble->getAlpha() < 1.0f; },
                            std::chrono::milliseconds (6000)));

    // showUserNameRequired with a name says yes and shows nothing new.
    Access::userField (*f.bar).setText ("bob", false);
    // May be null or the old bubble, depending on what is left after the timeout. Comparing
    // pointers holds in both cases.
    auto* before = f.bar->getBubble();
    EXPECT_TRUE (f.bar->showUserNameRequired());
    EXPECT_EQ (f.bar->getBubble(), before);

    // The window is declared after the fixture and so is destroyed first. The bar is taken out
    // while both still exist.
    window.removeChildComponent (f.bar.get());
}

TEST (ConnectionBar, TypingKeepsTheRememberedServerAndUserName)
{
    BarFixture f;
    std::vector<juce::String> names;
    f.bar->onUserNameChanged = [&] (const juce::String& n) { names.push_back (n); };

    // True sends the change notification as real typing would. TextEditor delivers it later
    // through the message loop, hence the wait below.
    Access::serverField (*f.bar).setText ("  typed.example.net:2049  ", true);
    Access::userField (*f.bar).setText (utf8 ("  李四 "), true);
    // Two fields notify separately, so the wait covers both effects and doesn't rely on their
    // order.
    ASSERT_TRUE (pumpUntil ([&] { return ! names.empty() && f.processor->lastServer == "typed.example.net:2049"; }));
    // Only the last name is compared, since the number of notifications is not part of the rule.
    EXPECT_EQ (names.back(), utf8 ("李四"));
    EXPECT_EQ (f.processor->getLastUsername(), utf8 ("李四"));
    EXPECT_EQ (f.bar->getUserName(), utf8 ("李四"));

    // Without the callback the name is still remembered.
    f.bar->onUserNameChanged = nullptr;
    Access::userField (*f.bar).setText ("carol", true);
    ASSERT_TRUE (pumpUntil ([&] { return f.processor->getLastUsername() == "carol"; }));

    // The password is only ever read from the field.
    Access::passwordField (*f.bar).setText (" s3cret ", true);
    // There is no result to wait for, so this just gives a change handler the time to run.
    pumpFor (std::chrono::milliseconds (20));
    EXPECT_EQ (f.bar->getPassword(), " s3cret ");
    // The queue hasn't been read before in this test, so this covers the typing in all three
    // fields.
    EXPECT_TRUE (f.commands().empty());
}

// In state 0 a press arms the sync if the host reports a tempo that matches the room's, otherwise
// a bubble says why not. State 1 cancels, 2 stops and 3 does nothing, and the tempo isn't checked
// in these: state 1 cancels even with host tempo 0.
TEST (ConnectionBar, HostSyncArmsOrExplains)
{
    struct Case
    {
        int state;
        // Tempos are compared as whole numbers with the fraction cut off: 119.6 and 119.9 are both
        // 119 and match, while 120.2 and 119.9 become 120 and 119 and don't, though each pair is
        // 0.3 apart. A host tempo of zero or less means none was given.
        float host, room;
        CommandKind pushed; // Connect stands for "nothing"
        const char* bubble;
    } cases[] = {
        { 0, 119.6f, 119.9f, CommandKind::ArmHostSync, "" },
        { 0, 120.0f, 120.0f, CommandKind::ArmHostSync, "" },
        { 0, 120.2f, 119.9f, CommandKind::Connect, "宿主速度 (120 BPM) 与房间速度 (119 BPM) 不一致" },
        { 0, 95.0f, 0.0f, CommandKind::Connect, "宿主速度 (95 BPM) 与房间速度 (0 BPM) 不一致" },
        { 0, 0.0f, 120.0f, CommandKind::Connect, "宿主 DAW 未提供走带速度信息" },
        { 0, -1.0f, 120.0f, CommandKind::Connect, "宿主 DAW 未提供走带速度信息" },
        { 1, 0.0f, 120.0f, CommandKind::CancelHostSync, "" },
        { 2, 0.0f, 0.0f, CommandKind::StopHostSync, "" },
        { 3, 120.0f, 120.0f, CommandKind::Connect, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.state) + " " + juce::String (c.host) + " " + juce::String (c.room));
        BarFixture f;
        // Written straight into the processor, so neither a host nor a joined room is needed.
        f.processor->hostBpm = c.host;
        f.processor->sessionInfo.bpm = c.room;
        f.bar->setHostSyncState (c.state);

        f.bar->toggleDawSync();

        const auto pushed = f.commands();
        if (c.pushed == CommandKind::Connect)
            EXPECT_TRUE (pushed.empty());
        else
        {
            ASSERT_EQ (pushed.size(), 1u);
            EXPECT_EQ (pushed[0].kind(), c.pushed);
        }
        // An empty string in the row means no bubble. The fixture is new, so the pointer must
        // still be null.
        if (*c.bubble == 0)
            EXPECT_EQ (f.bar->getBubble(), nullptr);
        else
        {
            ASSERT_NE (f.bar->getBubble(), nullptr);
            EXPECT_EQ (f.bar->getBubbleText(), utf8 (c.bubble));
        }
    }
}

TEST (ConnectionBar, ANewBubbleReplacesTheOldOneAtOnce)
{
    BarFixture f;
    juce::Component window;
    window.setSize (1120, 160);
    window.addAndMakeVisible (*f.bar);

    f.bar->toggleDawSync(); // no host tempo
    // A SafePointer turns null when its component is deleted, so the later check tells a deleted
    // bubble from one that is merely hidden.
    juce::Component::SafePointer<juce::Component> first (f.bar->getBubble());
    ASSERT_NE (first.getComponent(), nullptr);
    EXPECT_EQ (first->getParentComponent(), &window);
    // Near the tools button.
    EXPECT_TRUE (first->getBounds().expanded (24).intersects (Access::toolsButton (*f.bar).getBounds()));

    f.bar->showUserNameRequired(); // empty name
    // No message loop has run since the second bubble was requested: the old one has to be deleted
    // inside that call, not by a timer or fade.
    EXPECT_EQ (first.getComponent(), nullptr);
    ASSERT_NE (f.bar->getBubble(), nullptr);
    EXPECT_EQ (f.bar->getBubbleText(), utf8 ("请先填写你的用户名再进入房间"));

    // Counts by type, because the bar is a child of the window too.
    int bubbles = 0;
    for (auto* child : window.getChildren())
        bubbles += dynamic_cast<juce::BubbleMessageComponent*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (bubbles, 1);

    // The bar takes its bubble with it.
    juce::Component::SafePointer<juce::Component> second (f.bar->getBubble());
    // With the bar out of the window, only a leftover bubble could keep the child count at the end
    // above zero.
    window.removeChildComponent (f.bar.get());
    // Detached by hand as the bar dies early. The fixture's destructor checks for null, so it
    // copes with the bar being gone.
    f.bar->setLookAndFeel (nullptr);
    f.bar.reset();
    EXPECT_EQ (second.getComponent(), nullptr);
    EXPECT_EQ (window.getNumChildComponents(), 0);
}

TEST (ConnectionBar, CodecIsPushedAndRemembered)
{
    BarFixture f;
    f.bar->setCodec (1);
    f.bar->setCodec (2);
    f.bar->setCodec (0); // anything but 1 is Vorbis
    const auto pushed = f.commands();
    ASSERT_EQ (pushed.size(), 3u);
    // fourccText reads the lowest byte first, so "FLAC" is the code 0x43414c46, with 'F' (0x46) at
    // the bottom.
    EXPECT_EQ (fourccText (pushed[0].as<Command::SetEncoderFormat>()->fourcc), "FLAC");
    EXPECT_EQ (fourccText (pushed[1].as<Command::SetEncoderFormat>()->fourcc), "OGGv");
    EXPECT_EQ (fourccText (pushed[2].as<Command::SetEncoderFormat>()->fourcc), "OGGv");
    EXPECT_EQ (pushed[0].as<Command::SetEncoderFormat>()->fourcc, NJClient::kCodecFlac);
    // The choice is kept exactly as passed: 0 stays 0 and isn't turned into 2, although both send
    // the same format.
    EXPECT_EQ (f.bar->getCodecChoice(), 0);
}

TEST (ConnectionBar, LayoutAndPasswordToggle)
{
    BarFixture f (1120, 52);
    auto& bar = *f.bar;
    // Controls run left to right with gaps of 8: 156 + 168 + 8 = 332, 332 + 130 + 8 = 470, 470 +
    // 32 + 8 = 510. They are 32 high, centred at (52 - 32) / 2 = 10.
    EXPECT_EQ (Access::serverField (bar).getBounds(), juce::Rectangle<int> (156, 10, 168, 32));
    EXPECT_EQ (Access::userField (bar).getBounds(), juce::Rectangle<int> (332, 10, 130, 32));
    EXPECT_EQ (Access::passwordToggle (bar).getBounds(), juce::Rectangle<int> (470, 10, 32, 32));
    EXPECT_TRUE (Access::passwordField (bar).getBounds().isEmpty());
    EXPECT_EQ (Access::connectButton (bar).getBounds(), juce::Rectangle<int> (510, 10, 76, 32));
    // Anchored to the right edge instead: 1120 - 98 = 1022, and 86 wide leaves a margin of 12.
    EXPECT_EQ (Access::toolsButton (bar).getBounds(), juce::Rectangle<int> (1022, 10, 86, 32));

    Access::passwordToggle (bar).onClick();
    EXPECT_TRUE (bar.isPasswordShown());
    EXPECT_TRUE (Access::passwordField (bar).isVisible());
    // The field takes the connect button's old place at 510, and the button moves by the field's
    // width plus a gap: 510 + 94 + 8 = 612.
    EXPECT_EQ (Access::passwordField (bar).getBounds(), juce::Rectangle<int> (510, 10, 94, 32));
    EXPECT_EQ (Access::connectButton (bar).getBounds(), juce::Rectangle<int> (612, 10, 76, 32));

    Access::passwordToggle (bar).onClick();
    EXPECT_FALSE (bar.isPasswordShown());
    EXPECT_FALSE (Access::passwordField (bar).isVisible());
    EXPECT_TRUE (Access::passwordField (bar).getBounds().isEmpty());
    EXPECT_EQ (Access::connectButton (bar).getX(), 510);

    // Odd heights centre by integer division; a tiny bar keeps the tools button at 24 - 98.
    bar.setSize (300, 41);
    // (41 - 32) / 2 is 4.5, cut to 4.
    EXPECT_EQ (Access::serverField (bar).getY(), 4);
    bar.setSize (10, 52);
    // Using the real width would give 10 - 98 = -88, so -74 shows that the lower limit is applied.
    EXPECT_EQ (Access::toolsButton (bar).getX(), -74);
}

// The pill sits between the connect button and the tools button and disappears when the gap is too
// small. At width 773 there are 773 - 98 - 12 - 598 = 65 pixels for it; at 772 there are 64 and it
// is dropped.
TEST (ConnectionBar, StatusPillNeedsRoom)
{
    BarFixture f;
    auto& bar = *f.bar;
    bar.setSize (772, 52);
    EXPECT_TRUE (bar.getStatusPillBounds().isEmpty());
    bar.setSize (773, 52);
    auto pill = bar.getStatusPillBounds();
    ASSERT_FALSE (pill.isEmpty());
    EXPECT_EQ (pill.getX(), 598);
    EXPECT_EQ (pill.getY(), 13);
    EXPECT_EQ (pill.getHeight(), 26);
    // The minimum wins over the 65 pixels available: the pill ends at 598 + 76 = 674, just short
    // of the tools button at 675.
    EXPECT_EQ (pill.getWidth(), 76); // "未连接" is short: the minimum width

    // With the password shown everything moves 102 to the right.
    Access::passwordToggle (bar).onClick();
    // Still 773 wide, but the pill would now start at 700. It needs 773 + 102 = 875 to come back.
    EXPECT_TRUE (bar.getStatusPillBounds().isEmpty());
    bar.setSize (875, 52);
    EXPECT_EQ (bar.getStatusPillBounds().getX(), 700);

    // A long line is limited to the room there is.
    Access::passwordToggle (bar).onClick();
    f.processor->statusText = utf8 ("服务器拒绝登录：这个房间目前只允许受邀请的成员进入，请联系管理员");
    bar.setStatus (-2, 0, false);
    bar.setSize (900, 52);
    pill = bar.getStatusPillBounds();
    // Cut off at 790, which is 12 before the tools button, as the text wants more than the 192
    // pixels left.
    EXPECT_EQ (pill.getRight(), 900 - 98 - 12);
    bar.setSize (1600, 52);
    // Here the limit is 1490 and the text fits, so its own width counts. That depends on the font,
    // hence bounds instead of an exact number.
    EXPECT_LT (bar.getStatusPillBounds().getRight(), 1600 - 98 - 12);
    EXPECT_GT (bar.getStatusPillBounds().getWidth(), 76);
}

TEST (ConnectionBar, StripsOverflowColoursTheToolsButton)
{
    BarFixture f;
    // Looks the colour up anew on every call, so each check sees the button's current state.
    auto textColour = [&] { return Access::toolsButton (*f.bar).findColour (juce::TextButton::textColourOffId).getARGB(); };
    EXPECT_EQ (textColour(), 0xffeef2f8u);
    f.bar->setStripsOverflow (true);
    EXPECT_TRUE (f.bar->getStripsOverflow());
    EXPECT_EQ (textColour(), 0xfff59e0bu);
    f.bar->setStripsOverflow (false);
    EXPECT_EQ (textColour(), 0xffeef2f8u);
}

TEST (ConnectionBar, PaintsThePillInTheStateColours)
{
    struct Case
    {
        int status;
        bool listening;
        // Listening wins here as well: status 0 is green alone but blue when listening. Both
        // failures, -1 and -2, share one colour.
        juce::uint32 dot;
    } cases[] = {
        { 0, false, 0xff10b981 }, { 1, false, 0xfff59e0b }, { -1, false, 0xfff43f5e },
        { -2, false, 0xfff43f5e }, { -3, false, 0xff64748b }, { 0, true, 0xff38bdf8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + (c.listening ? " listening" : ""));
        BarFixture f;
        f.bar->setStatus (c.status, 2, c.listening);
        // Painted into an image without a window. At scale 1.0 a pixel has the same coordinates as
        // in the bar.
        const auto image = f.bar->createComponentSnapshot (f.bar->getLocalBounds(), true, 1.0f);
        const auto pill = f.bar->getStatusPillBounds();
        // 13 down is the middle of the 26 high pill, and 13 in lands on the dot. The tolerance
        // absorbs blending at its edge.
        EXPECT_TRUE (near (image.getPixelAt (pill.getX() + 13, pill.getY() + 13), juce::Colour (c.dot), 12));
        // The background and the bottom line.
        EXPECT_TRUE (near (image.getPixelAt (600, 2), juce::Colour (0xff11151f), 2));
        // Row 51 is the last one of a bar 52 high.
        EXPECT_TRUE (near (image.getPixelAt (600, 51), juce::Colour (0xff232b3c), 2));
        // The logo's green bar (view box x 22 to 26, y 11 to 26, fitted into 28 pixels at 12, 12).
        EXPECT_TRUE (near (image.getPixelAt (33, 30), juce::Colour (0xff10b981), 24));
        // And its amber middle bar.
        EXPECT_TRUE (near (image.getPixelAt (26, 24), juce::Colour (0xfff59e0b), 24));
    }
}

TEST (ConnectionBar, RightClickOnTheBarOpensTheToolsMenu)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    BarFixture f;
    juce::Component window;
    window.setSize (1120, 52);
    window.addAndMakeVisible (*f.bar);
    showOnDesktop (window, *f.bar);
    // Taken after the test window is shown, so that only a window opened later, the menu, counts
    // as new.
    const auto before = desktopWindows();

    // A left click on the bar does nothing; a right click on a child is the child's.
    auto& source = *juce::Desktop::getInstance().getMouseSource (0);
    // Builds an event by hand with the target as both the current and the original component. That
    // is how the bar can be given a click that started on one of its children.
    auto event = [&] (juce::Component& target, juce::ModifierKeys mods) {
        return juce::MouseEvent (source, { 700.0f, 20.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                                 juce::Time::getCurrentTime(), { 700.0f, 20.0f }, juce::Time::getCurrentTime(), 1, false);
    };
    f.bar->mouseDown (event (*f.bar, juce::ModifierKeys::leftButtonModifier));
    f.bar->mouseDown (event (Access::serverField (*f.bar), juce::ModifierKeys::rightButtonModifier));
    // Waits before checking, since a menu opened by mistake might appear only after messages have
    // run.
    pumpFor (std::chrono::milliseconds (100));
    EXPECT_EQ (newDesktopWindow (before), nullptr);

    f.bar->mouseDown (event (*f.bar, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }));
    // The menu window is deleted after it is dismissed; the SafePointer notices that where a raw
    // pointer would dangle.
    juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
    pumpFor (std::chrono::milliseconds (300));
    ASSERT_NE (menu.getComponent(), nullptr); // stays open
    // Under the tools button, at least 200 wide.
    EXPECT_GE (menu->getWidth(), 200);
    EXPECT_GE (menu->getScreenY(), Access::toolsButton (*f.bar).getScreenBounds().getBottom() - 2);

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([&] { return menu.getComponent() == nullptr; }));
    EXPECT_TRUE (f.commands().empty()); // dismissed: nothing chosen
    window.removeChildComponent (f.bar.get());
}
