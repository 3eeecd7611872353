#pragma once

#include "ChatLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CorvaneJuceProcessor;

// The chat sidebar: a read-only view with one colour per kind of line under an optional topic,
// and at the bottom the input field, the emoji and send buttons and a hint of the commands.
// Typed lines go to the run thread as SendChat commands; "/rcm" and "/rcmstats" print the
// engine's counters instead. Every line shown is also kept in the processor's chat history
// (at most 500 lines), which outlives the panel: a new panel shows it again with
// renderHistory(). Message thread only.
class ChatPanel : public juce::Component
{
public:
    explicit ChatPanel (CorvaneJuceProcessor& processor);
    ~ChatPanel() override;

    // Appends the line to the history and to the view. While the reader has scrolled up the
    // view keeps its position and selection; otherwise it follows the end.
    void addMessage (const ChatLine& line);
    // A Notice line without a user.
    void addSystemLine (const juce::String& text, const juce::String& time);
    // Clears the view and shows the whole history; the view follows the end again.
    void renderHistory();

    // Connected: input and send button enabled. Disconnected: both disabled, the view and the
    // topic emptied (the history stays).
    void setConnected();
    void setDisconnected();
    // Shows the topic above the view (an empty one removes the row).
    void setTopic (const juce::String& topic);
    // Keyboard focus into the input, when connected and the input can take it.
    void focusInput();

    // The send action of Return and the send button.
    void sendInput();
    // The "/rcm" readout of the engine's counters, as system lines.
    void printCounterReadout();

    bool isConnected() const noexcept { return connected; }
    bool isFollowing() const noexcept { return following; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    // The offline hint, "进入房间后即可与乐手聊天", over the empty chat view.
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // Longest input, in characters: at four UTF-8 bytes each a line always fits into one
    // chat payload (16384 bytes) with its verb and target.
    static constexpr int maxInputCharacters = 4000;
    static constexpr size_t historyLimit = 500;

    // The hint under the input; two lines inside REAPER, which keeps keys from plug-ins
    // unless told otherwise.
    static juce::String commandHint (bool reaperHost);
    // The emoji menu: ids 1 to 20.
    static juce::PopupMenu createEmojiMenu();
    // What a result of the emoji menu does: 1 to 20 insert the emoji at the input's caret.
    void handleEmojiMenuResult (int result);

private:
    friend struct ChatPanelTestAccess;

    void showEmojiMenu();
    void jumpToEnd();
    void scrollViewToBottom();
    juce::Viewport* viewOfChat() const;
    void addErrorLine();
    void rememberLine (const ChatLine& line);
    // Appends text of one colour at the end of the view: following, the end stays in view;
    // scrolled up, the reader's position and selection stay.
    void appendToView (const juce::String& display, juce::Colour colour);

    CorvaneJuceProcessor& processor;
    juce::Label topicLabel;
    juce::TextEditor chatView;
    juce::TextEditor inputField;
    juce::TextButton emojiButton;
    juce::TextButton sendButton;
    juce::TextButton jumpButton;
    juce::Label hintLabel;
    bool following = true;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatPanel)
};

// The text a line shows: "[time] " when it has a time, then by kind "<name> text",
// "[私聊] <name> text", "* text" (topic), "* name text" (action) or the text alone (join,
// part, notice). The name is the user cut before an '@' that is not its first character.
juce::String formatChatLine (const ChatLine& line);

// The colour of a line by kind.
juce::Colour chatKindColour (ChatLineKind kind);
