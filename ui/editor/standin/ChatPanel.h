#pragma once

#include "CorvaneJuceProcessor.h"
#include "StandInPanel.h"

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
        addAndMakeVisible (inputField);
    }

    void addMessage (const ChatLine& line)
    {
        if (processor.chatHistory.size() >= 500)
            processor.chatHistory.erase (processor.chatHistory.begin());
        processor.chatHistory.push_back (line);
        shownLines.push_back (line);
    }
    void renderHistory() { shownLines = processor.chatHistory; }
    void setConnected()
    {
        connected = true;
        inputField.setEnabled (true);
    }
    void setDisconnected()
    {
        connected = false;
        inputField.setEnabled (false);
        shownLines.clear();
        topic = {};
    }
    void setTopic (const juce::String& text) { topic = text; }
    void focusInput()
    {
        if (connected && inputField.isEnabled() && inputField.isShowing())
            inputField.grabKeyboardFocus();
        ++focusRequests;
    }

    void resized() override { inputField.setBounds (6, getHeight() - 50, getWidth() - 12, 28); }

    CorvaneJuceProcessor& processor;
    juce::TextEditor inputField;
    bool connected = false;
    juce::String topic;
    std::vector<ChatLine> shownLines;
    int focusRequests = 0;
};
} // namespace editorstandin

using ChatPanel = editorstandin::ChatPanel;
