/*
 * Writes each chat line both to the processor's history and to the text view. The history outlives
 * the view: setDisconnected() empties only the view, and renderHistory() can fill it again. The
 * connection state also decides whether the input field is enabled and may take the focus.
 */
#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

struct ChatPanelTestAccess;

namespace editorstandin
{
// Stand-in for the chat sidebar: its input field, the topic, and the lines it was given
// (which enter the processor's chat history, as the real panel's do).
class ChatPanel : public StandInPanel
{
public:
    explicit ChatPanel (CorvaneJuceProcessor& p)
        : StandInPanel (juce::String::fromUTF8 ("聊天（占位）"), Palette::window), processor (p)
    {
        chatView.setMultiLine (true);
        chatView.setReadOnly (true);
        chatView.setScrollbarsShown (true);
        addAndMakeVisible (topicLabel);
        addAndMakeVisible (chatView);
        addAndMakeVisible (inputField);
    }

    void addMessage (const ChatLine& line)
    {
        // Keeps at most 500 lines: at 500 the oldest goes before the new one is added. The view is
        // not shortened with it.
        if (processor.chatHistory.size() >= 500)
            processor.chatHistory.erase (processor.chatHistory.begin());
        processor.chatHistory.push_back (line);
        // Text is inserted at the caret, which a click may have left further up.
        chatView.moveCaretToEnd();
        chatView.insertTextAtCaret (juce::String::fromUTF8 (line.text.c_str()) + "\n");
    }
    void renderHistory()
    {
        // Without this the lines would appear twice.
        chatView.clear();
        for (const auto& line : processor.chatHistory)
            chatView.insertTextAtCaret (juce::String::fromUTF8 (line.text.c_str()) + "\n");
    }
    void setConnected()
    {
        connected = true;
        inputField.setEnabled (true);
    }
    void setDisconnected()
    {
        connected = false;
        inputField.setEnabled (false);
        chatView.clear();
        topicLabel.setText ({}, juce::dontSendNotification);
    }
    void setTopic (const juce::String& text) { topicLabel.setText (text, juce::dontSendNotification); }
    void focusInput()
    {
        // JUCE expects a component to be on screen when it grabs the focus.
        if (connected && inputField.isEnabled() && inputField.isShowing())
            inputField.grabKeyboardFocus();
    }
    bool isConnected() const noexcept { return connected; }

    void resized() override
    {
        topicLabel.setBounds (6, 26, getWidth() - 12, 18);
        // Stops a negative height: a panel 80 high would give -20 and gets 0.
        chatView.setBounds (6, 46, getWidth() - 12, std::max (getHeight() - 100, 0));
        inputField.setBounds (6, getHeight() - 50, getWidth() - 12, 28);
    }

private:
    friend struct ::ChatPanelTestAccess;

    CorvaneJuceProcessor& processor;
    juce::Label topicLabel;
    juce::TextEditor chatView;
    juce::TextEditor inputField;
    bool connected = false;
};
} // namespace editorstandin

using ChatPanel = editorstandin::ChatPanel;
