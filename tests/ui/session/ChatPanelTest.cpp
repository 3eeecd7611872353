// The chat panel off-screen: line texts and colours, the history, sending, the layout.
#include "ChatPanelTestSupport.h"

#include "ChatCommand.h"

#include <gtest/gtest.h>

using namespace chattest;
using Access = ChatPanelTestAccess;

namespace
{
// Calls the panel's methods directly and reads the results back from its child components, the
// processor's chatHistory and the command queue. No run thread is started, so a pushed command
// stays queued until sentChats drains it, and a later sentChats sees only what came after. Refused
// input takes another path: it pushes no command and leaves a notice with the text below in the
// history.
const juce::String errorLine = utf8 ("错误：无效指令，请检查格式。");

// The component is passed both as the event's component and as its originator. The position is the
// same 2, 2 for every target, so the panel can tell a click in the view from one elsewhere only by
// the component.
juce::MouseEvent mouseEventOn (juce::Component& c)
{
    const juce::Point<float> p (2.0f, 2.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}
} // namespace

TEST (ChatPanelLines, FormatByKindWithTimeAndName)
{
    struct Case
    {
        ChatLine line;
        const char* shown;
    };
    // Message kinds wrap the name in angle brackets and cut it at the first '@', unless that is at
    // index 0. Topic, join and part texts already contain the name, so it is not added again,
    // while an action gets it in front. Kind 9 is no known kind and falls back to time and text.
    // In the last row the cut-off \xC3 and the stray \xFF each turn into one U+FFFD.
    const Case cases[] = {
        { line (ChatLineKind::Message, "alice@1.2.3.x", "hi", "21:05"), "[21:05] <alice> hi" },
        { line (ChatLineKind::Message, "@bob", "hi", "21:05"), "[21:05] <@bob> hi" },     // an '@' first: the whole name
        { line (ChatLineKind::Message, "a@b@c", "x", ""), "<a> x" },                      // cut at the first '@'
        { line (ChatLineKind::PrivateMessage, "carol@host", "psst", "08:00"), "[08:00] [私聊] <carol> psst" },
        { line (ChatLineKind::Topic, "dave", "dave 将房间主题设为：Jam", "09:10"), "[09:10] * dave 将房间主题设为：Jam" },
        { line (ChatLineKind::Action, "erin@x", "waves", "10:00"), "[10:00] * erin waves" },
        { line (ChatLineKind::Join, "frank@x", "frank 加入了房间", "11:00"), "[11:00] frank 加入了房间" },
        { line (ChatLineKind::Part, "gina", "gina 离开了房间", "12:00"), "[12:00] gina 离开了房间" },
        { line (ChatLineKind::Notice, "", "错误：无效指令，请检查格式。", ""), "错误：无效指令，请检查格式。" }, // no bracket
        { line ((ChatLineKind) 9, "x", "other kind", "13:00"), "[13:00] other kind" },
        { line (ChatLineKind::Message, "h\xC3", "bad \xFF utf-8", ""), "<h\xEF\xBF\xBD> bad \xEF\xBF\xBD utf-8" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatChatLine (c.line), utf8 (c.shown)) << c.shown;
}

TEST (ChatPanelLines, ColourByKind)
{
    // The values 7 and -1 take the colour of kind 0, so a kind the panel does not know is still
    // drawn as an ordinary message.
    const std::pair<int, juce::uint32> colours[] = {
        { 0, 0xffeef2f8 }, { 1, 0xff38bdf8 }, { 2, 0xfff59e0b }, { 3, 0xff34d399 }, { 4, 0xff94a3b8 },
        { 5, 0xffc084fc }, { 6, 0xfffb7185 }, { 7, 0xffeef2f8 }, { -1, 0xffeef2f8 },
    };
    for (auto [kind, argb] : colours)
        EXPECT_EQ (chatKindColour ((ChatLineKind) kind), juce::Colour (argb)) << kind;
}

TEST (ChatPanelHistory, The501stLineEvictsTheOldestButTheViewKeepsAll)
{
    ChatFixture f;
    for (int i = 0; i < 501; ++i)
        f.panel->addMessage (line (ChatLineKind::Message, "u", std::to_string (i).c_str(), "10:00"));
    auto& history = f.processor->chatHistory;
    // Lines "0" to "500" went in and 500 may stay, so "0" has left and "1" is in front. The limit
    // belongs to the history alone; the view below still holds all 501.
    ASSERT_EQ (history.size(), 500u);
    EXPECT_EQ (history.front().text, "1");
    EXPECT_EQ (history.back().text, "500");

    juce::StringArray shown;
    shown.addLines (f.view().getText());
    ASSERT_EQ (shown.size(), 501);
    EXPECT_EQ (shown[0], "[10:00] <u> 0");
    EXPECT_EQ (shown[500], "[10:00] <u> 500");
}

TEST (ChatPanelHistory, ANewPanelShowsTheHistoryInItsColours)
{
    ChatFixture f;
    const ChatLineKind kinds[] = { ChatLineKind::Message, ChatLineKind::PrivateMessage, ChatLineKind::Topic,
                                   ChatLineKind::Join, ChatLineKind::Part, ChatLineKind::Action, ChatLineKind::Notice };
    for (auto k : kinds)
        f.panel->addMessage (line (k, "ann", "MMMMMMMMWWWWWWWW", "10:00"));
    // Text built line by line through addMessage; renderHistory must later produce exactly the
    // same from the stored lines.
    const auto first = f.view().getText();

    // The editor closes and opens: a new panel on the same processor.
    f.panel.reset();
    // The history lives in the processor, so it survives the old panel. The new one starts with an
    // empty view and fills it only when renderHistory is called.
    f.panel = std::make_unique<ChatPanel> (*f.processor);
    f.panel->setLookAndFeel (&f.lookAndFeel);
    f.panel->setBounds (0, 0, 268, 500);
    EXPECT_TRUE (f.view().isEmpty());
    f.panel->renderHistory();
    EXPECT_EQ (f.view().getText(), first);
    EXPECT_TRUE (f.panel->isFollowing());
    EXPECT_FALSE (Access::jumpButton (*f.panel).isVisible());

    // Every line is drawn in its own kind's colour.
    const auto image = f.view().createComponentSnapshot (f.view().getLocalBounds(), true, 2.0f);
    for (auto k : kinds)
    {
        const auto want = chatKindColour (k);
        // The tolerance of 4 shuts out most blended glyph edges, so the count rests on solid
        // strokes; the wide letters M and W at double scale supply enough of them.
        EXPECT_GT (countPixels (image, [&] (juce::Colour c) { return near (c, want, 4); }), 40)
            << (int) k;
    }
}

TEST (ChatPanelHistory, DisconnectEmptiesTheViewAndTheTopicNotTheHistory)
{
    ChatFixture f;
    f.panel->setConnected();
    EXPECT_TRUE (f.input().isEnabled());
    f.panel->setTopic ("Tonight: blues in A");
    f.panel->addMessage (line (ChatLineKind::Message, "u", "one", "10:00"));
    f.panel->addMessage (line (ChatLineKind::Message, "u", "two", "10:01"));

    // With a topic the view starts at 52: the row at 32, 18 high, and a gap of 2. After the
    // disconnect it must be back at 32.
    const int viewTopWithTopic = f.view().getY();
    f.panel->setDisconnected();
    EXPECT_FALSE (f.panel->isConnected());
    EXPECT_TRUE (f.view().isEmpty());
    EXPECT_TRUE (Access::topic (*f.panel).getText().isEmpty());
    EXPECT_EQ (f.view().getY(), 32) << "the empty topic row goes (it was at " << viewTopWithTopic << ")";
    EXPECT_FALSE (f.input().isEnabled());
    EXPECT_FALSE (Access::sendButton (*f.panel).isEnabled());
    EXPECT_EQ (f.processor->chatHistory.size(), 2u);

    // The next line starts the view afresh, without a leading line break.
    f.panel->addMessage (line (ChatLineKind::Notice, "", "three", ""));
    // The history still holds "one" and "two" here, so the line break has to depend on the view
    // being empty, not on the history, and the old lines must not come back.
    EXPECT_EQ (f.view().getText(), "three");
}

// The offline hint lies over the chat view (the view covers the panel's own background): it is
// seen while disconnected with an empty view, and never over lines or in a room.
TEST (ChatPanelHistory, TheOfflineHintShowsOverTheEmptyViewOnly)
{
    ChatFixture f;
    // Text pixels around the hint's centre line: anything well above the view's dark background.
    auto hintPixels = [&] {
        const auto image = snapshot (*f.panel);
        // The area starts at y 200, far below the view's first text line. The notice added at the
        // end is therefore not counted itself, and a result of 0 means that the hint is gone.
        return countPixels (image, [] (juce::Colour c) { return c.getBlue() > 0x40; }, { 20, 200, 268 - 40, 130 });
    };
    f.panel->setDisconnected();
    EXPECT_GT (hintPixels(), 40) << "disconnected, empty view";

    f.panel->setConnected();
    EXPECT_EQ (hintPixels(), 0) << "in a room";

    f.panel->setDisconnected();
    f.panel->addMessage (line (ChatLineKind::Notice, "", "调试日志已保存：/tmp/x.log", ""));
    EXPECT_EQ (hintPixels(), 0) << "a line in the view";
}

TEST (ChatPanelSend, LinesGoOutAsSendChatAndBadCommandsGiveTheErrorLine)
{
    ChatFixture f;
    f.panel->setConnected();

    f.send ("  hello ");
    f.send (utf8 ("/msg 小明 你好"));
    f.send ("/topic  New topic");
    f.send ("/me waves");
    f.send ("/RCM");
    // This drains the queue, so the check after the bad commands starts from an empty one.
    const auto chats = sentChats (*f.processor);
    ASSERT_EQ (chats.size(), 5u);
    // Leading blanks go but trailing ones stay: "  hello " is sent as "hello ".
    EXPECT_EQ (chats[0], (Command::SendChat { "MSG", "", "hello " }));
    // The first word after /msg becomes the target and the rest the text, both as UTF-8 bytes.
    EXPECT_EQ (chats[1], (Command::SendChat { "PRIVMSG", "\xE5\xB0\x8F\xE6\x98\x8E", "\xE4\xBD\xA0\xE5\xA5\xBD" }));
    EXPECT_EQ (chats[2], (Command::SendChat { "TOPIC", "", "New topic" }));
    // /me has no command of its own on the way out; the whole line, prefix included, goes as a
    // MSG.
    EXPECT_EQ (chats[3], (Command::SendChat { "MSG", "", "/me waves" }));
    EXPECT_EQ (chats[4], (Command::SendChat { "MSG", "", "/RCM" })); // upper case is an ordinary message
    EXPECT_TRUE (f.input().isEmpty());
    EXPECT_TRUE (f.processor->chatHistory.empty()) << "sent lines come back from the server, not from here";

    // In order: a name without text, a tab where a space must end the name, a topic of blanks
    // only, and a line of blanks only. Each one clears the field and adds one notice without time
    // or user.
    for (const char* bad : { "/msg bob", "/msg bob\thi", "/topic   ", "   " })
    {
        f.send (bad);
        EXPECT_TRUE (f.input().isEmpty()) << bad;
    }
    EXPECT_TRUE (sentChats (*f.processor).empty());
    ASSERT_EQ (f.processor->chatHistory.size(), 4u);
    for (const auto& l : f.processor->chatHistory)
    {
        EXPECT_EQ (l.kind, ChatLineKind::Notice);
        EXPECT_EQ (juce::String::fromUTF8 (l.text.c_str()), errorLine);
        EXPECT_TRUE (l.time.empty());
        EXPECT_TRUE (l.user.empty());
    }

    // An empty input does nothing at all.
    f.input().clear();
    f.panel->sendInput();
    // Still the four notices of the loop: an empty field returns silently, whereas three blanks
    // count as a bad command.
    EXPECT_EQ (f.processor->chatHistory.size(), 4u);
}

TEST (ChatPanelSend, TheReadoutCommandsPrintAndSendNothing)
{
    ChatFixture f;
    f.panel->setConnected();
    // Blanks and tabs around the command are ignored, but its case is not: /RCM in the test above
    // went out as a message.
    f.send (" \t/rcm  ");
    ASSERT_GE (f.processor->chatHistory.size(), 3u);
    EXPECT_EQ (f.processor->chatHistory[0].text, "--- rcm counter readout ---");
    const auto afterFirst = f.processor->chatHistory.size();
    f.send ("/rcmstats");
    // Both spellings print the same number of lines, so the second one doubles the history.
    EXPECT_EQ (f.processor->chatHistory.size(), 2 * afterFirst);
    EXPECT_TRUE (sentChats (*f.processor).empty());
    EXPECT_TRUE (f.input().isEmpty());
}

// A line that would not fit into one chat payload is refused here: with encryption the
// session would end.
TEST (ChatPanelSend, ALineLongerThanOnePayloadSendsNothing)
{
    ChatFixture f;
    f.panel->setConnected();

    // Typing and pasting stop at 4000 characters...
    juce::String guitars;
    for (int i = 0; i < 20000; ++i)
        guitars += utf8 ("🎸");
    f.input().insertTextAtCaret (guitars);
    EXPECT_EQ (f.input().getTotalNumChars(), ChatPanel::maxInputCharacters);
    f.panel->sendInput();
    auto chats = sentChats (*f.processor);
    ASSERT_EQ (chats.size(), 1u);
    EXPECT_EQ (chats[0].text.size(), 16000u);
    // The sum is 3 + 0 + 16000 + 5 = 16008 bytes; the 5 stands for the NUL after each of the
    // payload's five strings. The character cap has to keep this within the byte limit even if
    // every character takes four bytes.
    EXPECT_LE (chats[0].command.size() + chats[0].target.size() + chats[0].text.size() + 5, kMaxChatPayloadBytes);

    // ...and text that got in around the cap is checked in bytes before it is pushed.
    f.input().setText (guitars.substring (0, 4097), false);
    // 4097 characters of four bytes make 16388 bytes of text alone. The line is refused whole, not
    // shortened, and the field is cleared all the same.
    f.panel->sendInput();
    EXPECT_TRUE (sentChats (*f.processor).empty());
    ASSERT_EQ (f.processor->chatHistory.size(), 1u);
    EXPECT_EQ (juce::String::fromUTF8 (f.processor->chatHistory[0].text.c_str()), errorLine);
    EXPECT_TRUE (f.input().isEmpty());
}

TEST (ChatPanelView, AClickOrWheelInTheViewStopsFollowingAndShowsTheJumpButton)
{
    ChatFixture f;
    auto& jump = Access::jumpButton (*f.panel);
    EXPECT_TRUE (f.panel->isFollowing());
    EXPECT_FALSE (jump.isVisible());

    // Elsewhere in the panel: nothing changes.
    f.panel->mouseDown (mouseEventOn (*f.panel));
    f.panel->mouseDown (mouseEventOn (f.input()));
    EXPECT_TRUE (f.panel->isFollowing());

    // On the text inside the view.
    ASSERT_GT (f.view().getNumChildComponents(), 0);
    // The editor's text sits in a child component, which is what a real click hits, so the panel
    // has to accept children of the view as well as the view itself.
    f.panel->mouseDown (mouseEventOn (*f.view().getChildComponent (0)));
    EXPECT_FALSE (f.panel->isFollowing());
    EXPECT_TRUE (jump.isVisible());

    // Rendering the history turns following on again, so the wheel is tested from the same start
    // as the click.
    f.panel->renderHistory();
    EXPECT_TRUE (f.panel->isFollowing());
    // The wheel details are all zero: the event itself stops following, whatever distance it
    // reports.
    f.panel->mouseWheelMove (mouseEventOn (f.view()), juce::MouseWheelDetails {});
    EXPECT_FALSE (f.panel->isFollowing());
    EXPECT_TRUE (jump.isVisible());

    // Sending resumes following.
    f.panel->setConnected();
    f.send ("hi");
    EXPECT_TRUE (f.panel->isFollowing());
    EXPECT_FALSE (jump.isVisible());
}

TEST (ChatPanelView, TheEmojiMenuInsertsAtTheCaret)
{
    ChatFixture f;
    const auto menu = ChatPanel::createEmojiMenu();
    EXPECT_EQ (menu.getNumItems(), 20);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, utf8 ("😀 微笑"));
    EXPECT_EQ (it.getItem().itemID, 1);
    // The iterator already stands on item 1, so fourteen more steps bring it to item 15.
    for (int i = 2; i <= 15; ++i)
        ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, utf8 ("✌️ 耶"));

    f.input().setText ("ab", false);
    f.input().setCaretPosition (1);
    f.panel->handleEmojiMenuResult (12);
    EXPECT_EQ (f.input().getText(), utf8 ("a👍b"));
    // JUCE reports 0 when a menu is closed without a choice; 21 and -1 lie outside the IDs 1 to
    // 20. None of them may change the text.
    f.panel->handleEmojiMenuResult (0);
    f.panel->handleEmojiMenuResult (21);
    f.panel->handleEmojiMenuResult (-1);
    EXPECT_EQ (f.input().getText(), utf8 ("a👍b"));
    f.panel->handleEmojiMenuResult (17);
    // The heart lands behind the thumb because inserting moved the caret past it, and the ignored
    // results left the caret there.
    EXPECT_EQ (f.input().getText(), utf8 ("a👍❤️b"));
}

TEST (ChatPanelLayout, TheRowsOfTheSidebar)
{
    ChatFixture f (268, 500);
    f.panel->resized();
    // Across, 6 + 176 + 2 + 28 + 2 + 48 = 262, which leaves the margin of 6 at the right of 268.
    // Down, the view ends at 448, the input row runs from 452 to 480 and the hint ends at 494,
    // again 6 from the edge. The jump button lies over the view, 4 in from its right and bottom
    // edges.
    EXPECT_EQ (Access::view (*f.panel).getBounds(), juce::Rectangle<int> (6, 32, 256, 416));
    EXPECT_EQ (Access::hint (*f.panel).getBounds(), juce::Rectangle<int> (6, 480, 256, 14));
    EXPECT_EQ (Access::sendButton (*f.panel).getBounds(), juce::Rectangle<int> (214, 452, 48, 28));
    EXPECT_EQ (Access::emojiButton (*f.panel).getBounds(), juce::Rectangle<int> (184, 452, 28, 28));
    EXPECT_EQ (Access::input (*f.panel).getBounds(), juce::Rectangle<int> (6, 452, 176, 28));
    EXPECT_EQ (Access::jumpButton (*f.panel).getBounds(), juce::Rectangle<int> (234, 424, 24, 20));
    EXPECT_TRUE (Access::topic (*f.panel).getBounds().isEmpty());

    f.panel->setTopic ("topic");
    EXPECT_EQ (Access::topic (*f.panel).getBounds(), juce::Rectangle<int> (6, 32, 256, 18));
    // The topic takes its 20 pixels from the view alone: 416 - 20 = 396. The bottom stays at 448,
    // so the input row does not move.
    EXPECT_EQ (Access::view (*f.panel).getBounds(), juce::Rectangle<int> (6, 52, 256, 396));
    EXPECT_EQ (Access::input (*f.panel).getBounds(), juce::Rectangle<int> (6, 452, 176, 28));

    // The hint of REAPER has two lines and takes 24 pixels.
    EXPECT_TRUE (ChatPanel::commandHint (true).containsChar ('\n'));
    EXPECT_EQ (ChatPanel::commandHint (false), utf8 ("指令: /msg 私聊  /topic 主题  /me 动作  !vote 投票"));
    Access::hint (*f.panel).setText (ChatPanel::commandHint (true), juce::dontSendNotification);
    f.panel->resized();
    // The hint grows upwards from its fixed bottom at 494: 494 - 24 = 470. The layout reads the
    // label's text, hence the resized call after setText.
    EXPECT_EQ (Access::hint (*f.panel).getBounds(), juce::Rectangle<int> (6, 470, 256, 24));

    // Tiny and empty sizes never give negative sizes.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (10, 10), juce::Point<int> (268, 40), juce::Point<int> (40, 300) })
    {
        f.panel->setSize (size.x, size.y);
        for (auto* c : f.panel->getChildren())
            EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0) << size.toString();
    }
}
