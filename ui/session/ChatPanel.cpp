/*
 * Shows the chat lines, takes typed input and turns it into commands for the processor. A new line
 * goes into the processor's history and then into the text view; renderHistory() rebuilds the view
 * from that history. The following flag decides whether new text scrolls the view: a click or
 * wheel turn in the view clears it and shows the jump button, while that button, sending and
 * rebuilding set it again. Typed text passes the command parser and the payload check before it is
 * pushed to the processor's queue.
 */
#include "ChatPanel.h"

#include "ChatCommand.h"
#include "ChatCounterReadout.h"
#include "CorvaneJuceProcessor.h"
#include "UiFont.h"
#include "Utf8ToString.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The literals hold UTF-8 bytes, while juce::String's constructor from a plain char pointer
// expects ASCII.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

struct Emoji
{
    const char* emoji;
    const char* name;
};

// Menu ids are the index + 1.
constexpr Emoji emojis[] = {
    { "\xF0\x9F\x98\x80", "微笑" },   { "\xF0\x9F\x98\x82", "大笑" },     { "\xF0\x9F\x98\x8E", "酷" },
    { "\xF0\x9F\xA4\x98", "摇滚" },   { "\xF0\x9F\x8E\xB8", "吉他" },     { "\xF0\x9F\x8E\xB9", "键盘" },
    { "\xF0\x9F\x8E\xA4", "麦克风" }, { "\xF0\x9F\xA5\x81", "架子鼓" },   { "\xF0\x9F\x8E\xB5", "音符" },
    { "\xF0\x9F\x8E\xB6", "旋律" },   { "\xF0\x9F\x94\xA5", "火热" },     { "\xF0\x9F\x91\x8D", "点赞" },
    { "\xF0\x9F\x91\x8E", "踩" },     { "\xF0\x9F\x91\x8F", "鼓掌" },     { "\xE2\x9C\x8C\xEF\xB8\x8F", "耶" },
    { "\xF0\x9F\x92\xAA", "给力" },   { "\xE2\x9D\xA4\xEF\xB8\x8F", "爱心" }, { "\xF0\x9F\x98\xA2", "难过" },
    { "\xF0\x9F\x98\xA1", "生气" },   { "\xF0\x9F\x98\xB4", "困了" },
};
constexpr int emojiCount = (int) (sizeof (emojis) / sizeof (emojis[0]));
// A change in the table's length stops the build here until this number is changed with it.
static_assert (emojiCount == 20);

constexpr const char* invalidCommandText = "错误：无效指令，请检查格式。";

juce::String nowHourMinute() { return juce::Time::getCurrentTime().formatted ("%H:%M"); }
} // namespace

juce::Colour chatKindColour (ChatLineKind kind)
{
    switch (kind)
    {
        case ChatLineKind::Message:        return juce::Colour (0xffeef2f8);
        case ChatLineKind::PrivateMessage: return juce::Colour (0xff38bdf8);
        case ChatLineKind::Topic:          return juce::Colour (0xfff59e0b);
        case ChatLineKind::Join:           return juce::Colour (0xff34d399);
        case ChatLineKind::Part:           return juce::Colour (0xff94a3b8);
        case ChatLineKind::Action:         return juce::Colour (0xffc084fc);
        case ChatLineKind::Notice:         return juce::Colour (0xfffb7185);
    }
    // Reached only by a kind the switch does not list; it gets the colour of an ordinary message.
    return juce::Colour (0xffeef2f8);
}

juce::String formatChatLine (const ChatLine& line)
{
    const auto time = utf8ToString (line.time);
    const auto prefix = time.isNotEmpty() ? "[" + time + "] " : juce::String();
    auto name = utf8ToString (line.user);
    // Only the part before the first @ is shown: "user@host" becomes "user". A name that starts
    // with @ would end up empty, so it stays whole.
    const int at = name.indexOfChar ('@');
    if (at >= 1)
        name = name.substring (0, at);
    const auto text = utf8ToString (line.text);

    switch (line.kind)
    {
        case ChatLineKind::Message:        return prefix + "<" + name + "> " + text;
        case ChatLineKind::PrivateMessage: return prefix + utf8 ("[私聊] <") + name + "> " + text;
        case ChatLineKind::Topic:          return prefix + "* " + text;
        case ChatLineKind::Action:         return prefix + "* " + name + " " + text;
        case ChatLineKind::Join:
        case ChatLineKind::Part:
        case ChatLineKind::Notice:         break;
    }
    // Join, part and notice lines show their text alone; the user field is not added.
    return prefix + text;
}

juce::String ChatPanel::commandHint (bool reaperHost)
{
    const auto hint = utf8 ("指令: /msg 私聊  /topic 主题  /me 动作  !vote 投票");
    if (! reaperHost)
        return hint;
    return utf8 ("提示: REAPER FX 菜单勾选「向插件发送键盘输入」") + "\n" + hint;
}

juce::PopupMenu ChatPanel::createEmojiMenu()
{
    juce::PopupMenu menu;
    // Ids start at 1 because a menu result of 0 means that nothing was chosen.
    for (int i = 0; i < emojiCount; ++i)
        menu.addItem (i + 1, utf8 (emojis[i].emoji) + " " + utf8 (emojis[i].name));
    return menu;
}

ChatPanel::ChatPanel (CorvaneJuceProcessor& p) : processor (p)
{
    topicLabel.setFont (uiFont (11.0f));
    topicLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff59e0b));
    addAndMakeVisible (topicLabel);

    chatView.setReadOnly (true);
    chatView.setMultiLine (true, true);
    chatView.setCaretVisible (false);
    chatView.setScrollbarsShown (true);
    chatView.setFont (uiFont (13.0f));
    chatView.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0b0e16));
    chatView.setColour (juce::TextEditor::textColourId, juce::Colour (0xffeef2f8));
    chatView.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    chatView.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    chatView.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff232b3c));
    // With true, events of the view's children arrive here too; the text lies in a viewport inside
    // the editor, so they are the usual source. The destructor takes the listener off again.
    chatView.addMouseListener (this, true);
    addAndMakeVisible (chatView);

    inputField.setMultiLine (false);
    inputField.setFont (uiFont (13.0f));
    inputField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d111a));
    inputField.setColour (juce::TextEditor::textColourId, juce::Colour (0xffeef2f8));
    inputField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff232b3c));
    inputField.setTextToShowWhenEmpty (utf8 ("输入聊天消息..."), juce::Colour (0xff94a3b8));
    // A paste longer than this is cut here, before anything can reach the server.
    inputField.setInputRestrictions (maxInputCharacters);
    inputField.onReturnKey = [this] { sendInput(); };
    addAndMakeVisible (inputField);

    emojiButton.setButtonText (utf8 ("\xF0\x9F\x98\x80"));
    emojiButton.setTooltip (utf8 ("插入表情"));
    emojiButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff161c29));
    emojiButton.onClick = [this] { showEmojiMenu(); };
    addAndMakeVisible (emojiButton);

    sendButton.setButtonText (utf8 ("发送"));
    sendButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff161c29));
    sendButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffeef2f8));
    sendButton.onClick = [this] { sendInput(); };
    addAndMakeVisible (sendButton);

    jumpButton.setButtonText (utf8 ("↓"));
    jumpButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff161c29));
    jumpButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff10b981));
    jumpButton.onClick = [this] { jumpToEnd(); };
    // Added without being shown; it appears once the reader clicks or scrolls in the view.
    addChildComponent (jumpButton);

    hintLabel.setText (commandHint (juce::PluginHostType().isReaper()), juce::dontSendNotification);
    hintLabel.setFont (uiFont (9.5f));
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (0xff94a3b8).withAlpha ((juce::uint8) 0xa6));
    hintLabel.setJustificationType (juce::Justification::centredLeft);
    // A hint too wide for a narrow panel is squeezed to 70 percent of its width before it is cut
    // off.
    hintLabel.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (hintLabel);
}

ChatPanel::~ChatPanel()
{
    chatView.removeMouseListener (this);
}

// TextEditor does not hand out its viewport, so it is looked up among the child components.
// Callers must allow for null.
juce::Viewport* ChatPanel::viewOfChat() const
{
    for (auto* child : chatView.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}

// Content 900 pixels high in a view of 300 moves to y = 600; content lower than the view gives 0,
// not a negative position. The horizontal position stays.
void ChatPanel::scrollViewToBottom()
{
    if (auto* viewport = viewOfChat())
        if (auto* content = viewport->getViewedComponent())
            viewport->setViewPosition (viewport->getViewPositionX(),
                                       juce::jmax (0, content->getHeight() - viewport->getViewHeight()));
}

void ChatPanel::addMessage (const ChatLine& line)
{
    rememberLine (line);
    appendToView (formatChatLine (line), chatKindColour (line.kind));
}

void ChatPanel::rememberLine (const ChatLine& line)
{
    auto& history = processor.chatHistory;
    // Makes room before the push, so the history ends with at most historyLimit lines. Exactly
    // full, it loses its one oldest line; if it was longer, the surplus goes as well.
    if (history.size() >= historyLimit)
        history.erase (history.begin(), history.begin() + (std::ptrdiff_t) (history.size() - historyLimit + 1));
    history.push_back (line);
}

void ChatPanel::appendToView (const juce::String& display, juce::Colour colour)
{
    // Read before the insert: the first text gets no line break in front, or the view would begin
    // with a blank line.
    const bool wasEmpty = chatView.isEmpty();
    const auto insert = wasEmpty ? display : "\n" + display;
    if (wasEmpty && ! connected)
        repaint(); // the offline hint over the empty view goes

    // Inserted text takes the view's current colour; the earlier lines keep theirs.
    chatView.setColour (juce::TextEditor::textColourId, colour);

    if (following)
    {
        chatView.moveCaretToEnd();
        chatView.insertTextAtCaret (insert);
        scrollViewToBottom();
        return;
    }

    // The reader has scrolled up: the new text goes to the end without moving what they read.
    auto* viewport = viewOfChat();
    // Moving the caret to the end drops the selection and can scroll the view, so both are saved
    // here and put back after the insert.
    const auto position = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();
    const auto selection = chatView.getHighlightedRegion();
    chatView.moveCaretToEnd();
    chatView.insertTextAtCaret (insert);
    if (! selection.isEmpty())
        chatView.setHighlightedRegion (selection);
    // Comes last because restoring the selection moves the caret, which can scroll the view again.
    if (viewport != nullptr)
        viewport->setViewPosition (position);
}

void ChatPanel::addSystemLine (const juce::String& text, const juce::String& time)
{
    ChatLine line;
    line.kind = ChatLineKind::Notice;
    line.text = text.toStdString();
    line.time = time.toStdString();
    addMessage (line);
}

// Inserts the lines directly, not through addMessage(), which would add each one to the history
// while the loop walks it. The view ends at the newest line and follows again.
void ChatPanel::renderHistory()
{
    chatView.clear();
    bool first = true;
    for (const auto& line : processor.chatHistory)
    {
        chatView.setColour (juce::TextEditor::textColourId, chatKindColour (line.kind));
        chatView.moveCaretToEnd();
        chatView.insertTextAtCaret (first ? formatChatLine (line) : "\n" + formatChatLine (line));
        first = false;
    }
    chatView.moveCaretToEnd();
    following = true;
    jumpButton.setVisible (false);
    scrollViewToBottom();
}

void ChatPanel::setConnected()
{
    connected = true;
    inputField.setEnabled (true);
    sendButton.setEnabled (true);
    repaint();
}

void ChatPanel::setDisconnected()
{
    connected = false;
    inputField.setEnabled (false);
    sendButton.setEnabled (false);
    // Empties only the view; the processor's history keeps its lines, so renderHistory() can show
    // them again.
    chatView.clear();
    topicLabel.setText ({}, juce::dontSendNotification);
    resized(); // the topic's row goes with its text, as in setTopic
    repaint();
}

void ChatPanel::setTopic (const juce::String& topic)
{
    topicLabel.setText (topic, juce::dontSendNotification);
    // The topic has a row only while it has text. That row and its gap take up to 20 pixels from
    // the chat view, so the layout must be redone.
    resized();
}

void ChatPanel::focusInput()
{
    if (connected && inputField.isEnabled())
        inputField.grabKeyboardFocus();
}

void ChatPanel::addErrorLine()
{
    // The empty last field is the time, so formatChatLine() shows this line without brackets.
    addMessage (ChatLine { ChatLineKind::Notice, {}, invalidCommandText, {} });
}

void ChatPanel::sendInput()
{
    const auto text = inputField.getText();
    if (text.isEmpty())
        return;

    // Set before anything is added, so a readout or error line from below scrolls into view even
    // if the reader had scrolled up.
    following = true;
    jumpButton.setVisible (false);

    // Trimmed only for this comparison; the parser gets the text as typed and drops leading white
    // space itself.
    const auto trimmed = text.trim();
    if (trimmed == "/rcmstats" || trimmed == "/rcm")
    {
        // Stays local: nothing is pushed to the queue for these words.
        printCounterReadout();
    }
    else
    {
        ChatCommand command;
        // The payload check comes second because it measures the strings the parser has just
        // filled. The field's limit counts characters, but the payload counts bytes, and one
        // character can take up to four in UTF-8.
        if (parseChatCommand (text.toStdString(), command.verb, command.target, command.message)
            && chatPayloadFits (command))
            processor.commandQueue.push (Command (Command::SendChat { command.verb, command.target, command.message }));
        else
            addErrorLine(); // nothing goes out; a payload too long would end an encrypted session
    }

    inputField.clear();
    inputField.grabKeyboardFocus();
}

void ChatPanel::printCounterReadout()
{
    // Taken once, so the heading and all lines carry the same time even if the minute changes
    // meanwhile.
    const auto time = nowHourMinute();
    addSystemLine ("--- rcm counter readout ---", time);

    // Only the reading holds the client lock: adding thousands of lines to the view takes
    // long enough to stall the run thread, and the upload with it.
    std::vector<std::string> lines;
    {
        const juce::ScopedLock lock (processor.clientLock);
        // The vector owns its strings, so nothing below needs the client once the lock is
        // released.
        lines = counterReadoutLines (processor.client.get());
    }

    // Every line enters the history; the view takes them in one insert, since each insert
    // lays out the whole view again (thousands of lines one by one would take many seconds).
    juce::String display;
    for (const auto& text : lines)
    {
        const ChatLine line { ChatLineKind::Notice, {}, text, time.toStdString() };
        // If there are more lines than historyLimit, the oldest leave the history again, while the
        // view still receives them all.
        rememberLine (line);
        // Breaks go only between the lines; appendToView() puts one in front when the view already
        // holds text.
        display << (display.isEmpty() ? "" : "\n") << formatChatLine (line);
    }
    if (display.isNotEmpty())
        appendToView (display, chatKindColour (ChatLineKind::Notice));
}

void ChatPanel::showEmojiMenu()
{
    auto menu = createEmojiMenu();
    menu.setLookAndFeel (&getLookAndFeel()); // a menu window on the desktop would take the default one
    // The menu returns at once and answers later, when the panel may already be deleted; the safe
    // pointer is then null and the result is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&emojiButton),
                        [safe = juce::Component::SafePointer<ChatPanel> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleEmojiMenuResult (result);
                        });
}

void ChatPanel::handleEmojiMenuResult (int result)
{
    // A dismissed menu gives 0. Ids 1 to 20 map to indices 0 to 19, so result 5 inserts emojis[4].
    if (result < 1 || result > emojiCount)
        return;
    inputField.insertTextAtCaret (utf8 (emojis[result - 1].emoji));
    inputField.grabKeyboardFocus();
}

void ChatPanel::jumpToEnd()
{
    chatView.moveCaretToEnd();
    scrollViewToBottom();
    following = true;
    jumpButton.setVisible (false);
}

void ChatPanel::mouseDown (const juce::MouseEvent& e)
{
    // As a listener the panel receives the events of the view and of the components inside it, so
    // both are tested. A click on the panel's own background changes nothing.
    if (e.eventComponent == &chatView || chatView.isParentOf (e.eventComponent))
    {
        following = false;
        jumpButton.setVisible (true);
    }
}

void ChatPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.eventComponent == &chatView || chatView.isParentOf (e.eventComponent))
    {
        // Any wheel movement counts, in either direction and even when the view stays at its end.
        following = false;
        jumpButton.setVisible (true);
    }
    else if (e.eventComponent == this)
    {
        Component::mouseWheelMove (e, wheel); // the panel's own wheel goes up as usual
    }
}

void ChatPanel::resized()
{
    using juce::jmax;
    using juce::jmin;
    // The rows are placed from the bottom up: the hint, then the input row, and the chat view
    // takes what is left, so a low panel shrinks the view first. Below the header everything keeps
    // a margin of 6 pixels, hence the 12 taken from free and the + 6 in the positions. The jmin
    // and jmax calls keep sizes from going negative in a tiny panel.
    const int w = getWidth(), h = getHeight();

    const int header = jmax (0, jmin (h, 26));
    int free = jmax (0, h - header - 12);
    int top = header;
    int topic = 0;
    if (topicLabel.getText().isNotEmpty())
    {
        topic = jmax (0, jmin (free, 18));
        const int gap = jmax (0, jmin (free - topic, 2));
        free = jmax (0, free - topic - gap);
        top = header + topic + gap;
    }

    const int cw = jmax (0, w - 12);
    topicLabel.setBounds (6, header + 6, cw, topic);

    int hint = hintLabel.getText().containsChar ('\n') ? 24 : 14;
    hint = jmax (0, jmin (hint, free));
    // At 300 x 400 with no topic and a one-line hint, free is 362 and the hint starts at 26 + 362
    // - 14 + 6 = 380, ending 6 pixels above the bottom.
    const int hy = top + free - hint + 6;
    hintLabel.setBounds (6, hy, cw, hint);

    const int row = jmax (0, jmin (free - hint, 28));
    const int y = hy - row;
    const int sw = jmin (cw, 48);
    // Filled from the right: at width 300 the send button starts at 246 and the emoji button at
    // 216, and the field runs from 6 to 214, with 2 pixels between neighbours.
    sendButton.setBounds (6 + cw - sw, y, sw, row);
    int o = cw - sw;
    o -= jmin (o, 2);
    const int ew = jmin (o, 28);
    emojiButton.setBounds (6 + o - ew, y, ew, row);
    const int iw = o - ew;
    inputField.setBounds (6, y, jmax (0, iw - jmin (iw, 2)), row);

    int view = jmax (0, free - hint - row);
    view -= jmin (view, 4);
    chatView.setBounds (6, top + 6, cw, view);
    // Lies over the view's lower right corner, 4 pixels in from both edges; added after the view,
    // it is drawn on top.
    jumpButton.setBounds (6 + cw - 28, top + 6 + view - 24, 24, 20);

    // A lower view would otherwise hide the newest lines below its edge.
    if (following)
        scrollViewToBottom();
}

void ChatPanel::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The same header height as in resized(), which places the rows below it; the two must change
    // together.
    const int header = juce::jmin (h, 26);
    g.fillAll (juce::Colour (0xff080a0f));
    g.setColour (juce::Colour (0xff0c1018));
    g.fillRect (0, 0, w, header);
    g.setColour (juce::Colour (0xff232b3c));
    g.fillRect (0, 25, w, 1);

    g.setColour (juce::Colour (0xfff8fafc));
    g.setFont (uiFont (11.0f, true));
    g.drawText (utf8 ("房间聊天室"), 10, 0, w - 20, header, juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xff232b3c));
    g.fillRect (0, 0, 1, h);
}

void ChatPanel::paintOverChildren (juce::Graphics& g)
{
    // Over the chat view, which covers the panel's own background: drawn in paint() it would
    // never be seen. Only while the view is empty, so it never lies over lines.
    if (connected || ! chatView.isEmpty())
        return;
    const int w = getWidth(), h = getHeight();
    g.setColour (juce::Colour (0xff64748b));
    g.setFont (uiFont (12.5f));
    // Starts 20 pixels below the header and ends 20 above the bottom: at a height of 400 the text
    // is centred between 46 and 380.
    g.drawText (utf8 ("进入房间后即可与乐手聊天"), 20, 46, w - 40, h - 66, juce::Justification::centred, true);
}
