/*
 * Connects the panel's controls to an OscServer and to the OSC settings stored in the processor.
 * Switching the toggle on, pressing Return or leaving a field ends in apply, which checks the
 * three fields, restarts the server and stores the new values once the start has succeeded.
 * Switching off stops the server directly. The status label is shared: it shows either a complaint
 * about a field or the server's last error, whichever was written last.
 */
#include "OscConfigDialog.h"

#include "CorvaneJuceProcessor.h"
#include "OscServer.h"
#include "Palette.h"
#include "UiFont.h"

namespace
{
// The captions are Chinese literals in UTF-8; juce::String's plain const char* constructor expects
// ASCII, so they have to be decoded explicitly.
juce::String text (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

void setUpLabel (juce::Label& label, const juce::String& caption, float height, juce::Colour colour)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (uiFont (height));
    label.setColour (juce::Label::textColourId, colour);
    // Without the label's default border the text starts exactly at the label's x, in line with
    // the field below it.
    label.setBorderSize ({});
}

void setUpEditor (juce::TextEditor& editor, const juce::String& value, bool digitsOnly, int focusOrder)
{
    editor.setFont (uiFont (13.0f));
    // Five digits are enough for 65535 but also let 0 and 99999 through, so portOf still checks
    // the range.
    if (digitsOnly)
        editor.setInputRestrictions (5, "0123456789");
    editor.setText (value, false);
    editor.setExplicitFocusOrder (focusOrder);
}

// A port field's value: 1 to 65535, else 0.
int portOf (const juce::TextEditor& editor)
{
    const auto value = editor.getText().trim();
    // Does not rely on the editor's typing restrictions, which setText bypasses. At most five
    // digits also keep the number well inside an int: "00080" gives 80, "65536" gives 0.
    if (value.isEmpty() || ! value.containsOnly ("0123456789") || value.length() > 5)
        return 0;
    const int port = value.getIntValue();
    return port >= 1 && port <= 65535 ? port : 0;
}
} // namespace

OscConfigDialog::OscConfigDialog (OscServer& oscServer) : server (oscServer)
{
    auto& processor = server.getProcessor();
    // A running server is the authority for what the fields show; the processor's stored values
    // fill them otherwise.
    const bool running = server.isRunning();

    toggle.setButtonText (text ("启用 OSC 远程控制"));
    toggle.setToggleState (running, juce::dontSendNotification);
    toggle.setColour (juce::ToggleButton::textColourId, Palette::text);
    toggle.setColour (juce::ToggleButton::tickColourId, Palette::green);
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, Palette::textDim);
    toggle.setExplicitFocusOrder (1);
    // JUCE flips a toggle button before it calls onClick, so toggleClicked already reads the new
    // state.
    toggle.onClick = [this] { toggleClicked(); };
    addAndMakeVisible (toggle);

    setUpLabel (receivePortLabel, text ("接收端口"), 11.0f, Palette::text);
    setUpEditor (receivePortEditor, juce::String (running ? server.getReceivePort() : processor.oscReceivePort), true, 2);
    setUpLabel (targetIpLabel, text ("发送目标 IP"), 11.0f, Palette::text);
    setUpEditor (targetIpEditor, running ? server.getSendHost() : processor.oscSendIP, false, 3);
    setUpLabel (targetPortLabel, text ("发送端口"), 11.0f, Palette::text);
    setUpEditor (targetPortEditor, juce::String (running ? server.getSendPort() : processor.oscSendPort), true, 4);
    for (auto* editor : { &receivePortEditor, &targetIpEditor, &targetPortEditor })
    {
        // Return or leaving a field applies it, while remote control is switched on.
        editor->onReturnKey = [this] {
            // While the toggle is off an edit just stays in the field; switching on later reads it
            // through apply.
            if (toggle.getToggleState())
                apply();
        };
        editor->onFocusLost = editor->onReturnKey;
    }

    setUpLabel (infoLabel, text ("反馈频率：100ms（固定）"), 9.5f, Palette::textDim);
    setUpLabel (statusLabel, {}, 11.0f, Palette::red);
    statusLabel.setJustificationType (juce::Justification::topLeft);

    // The list type is spelled out because labels and editors have different pointer types, from
    // which no common element type can be deduced.
    for (juce::Component* child : std::initializer_list<juce::Component*> { &receivePortLabel, &receivePortEditor, &targetIpLabel,
                                                                            &targetIpEditor, &targetPortLabel, &targetPortEditor,
                                                                            &infoLabel, &statusLabel })
        addAndMakeVisible (child);

    updateStatus();
}

OscConfigDialog::~OscConfigDialog() = default;

void OscConfigDialog::refuse (const juce::String& status)
{
    statusLabel.setText (status, juce::dontSendNotification);
    toggle.setToggleState (false, juce::dontSendNotification);
}

void OscConfigDialog::apply()
{
    // The checks come before the server is touched and stop at the first problem, so one message
    // is shown at a time.
    const int receivePort = portOf (receivePortEditor);
    if (receivePort == 0)
        return refuse (text ("端口无效"));
    const auto host = targetIpEditor.getText().trim();
    if (host.isEmpty())
        return refuse (text ("请输入发送 IP"));
    const int targetPort = portOf (targetPortEditor);
    if (targetPort == 0)
        return refuse (text ("端口无效"));

    auto& processor = server.getProcessor();
    server.stop();
    if (server.start (receivePort, host, targetPort))
    {
        // Stored after a successful start only. When the start fails, the earlier ports and
        // address stay in the processor and just oscEnabled is cleared.
        processor.oscEnabled = true;
        processor.oscReceivePort = receivePort;
        processor.oscSendIP = host;
        processor.oscSendPort = targetPort;
        statusLabel.setText ({}, juce::dontSendNotification);
    }
    else
    {
        toggle.setToggleState (false, juce::dontSendNotification);
        processor.oscEnabled = false;
    }
    updateStatus();
    tellHostStateChanged();
}

void OscConfigDialog::toggleClicked()
{
    if (! toggle.getToggleState())
    {
        server.stop();
        server.getProcessor().oscEnabled = false;
        updateStatus();
        tellHostStateChanged();
        return;
    }
    apply();
    // apply goes by the result of start; this also resets the toggle when the server reports an
    // error.
    if (server.hasError())
        toggle.setToggleState (false, juce::dontSendNotification);
}

void OscConfigDialog::updateStatus()
{
    statusLabel.setText (server.hasError() ? server.getLastError() : juce::String(), juce::dontSendNotification);
}

void OscConfigDialog::tellHostStateChanged()
{
    server.getProcessor().updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void OscConfigDialog::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (Palette::window);
    g.setColour (Palette::textBright);
    g.setFont (uiFont (13.0f, true));
    g.drawText (text ("OSC 配置"), 24, 24, w - 48, 16, juce::Justification::centredLeft, true);
    // True for widths above 48, where the line has a positive length; at 220 it is 172 wide.
    if (w - 24 > 24)
    {
        g.setColour (Palette::border);
        g.fillRect (24, 45, w - 48, 1);
    }
}

void OscConfigDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    toggle.setBounds (24, 54, w - 48, 20);
    juce::Label* labels[] = { &receivePortLabel, &targetIpLabel, &targetPortLabel };
    juce::TextEditor* editors[] = { &receivePortEditor, &targetIpEditor, &targetPortEditor };
    for (int k = 0; k < 3; ++k)
    {
        // Each label and field pair takes 50 pixels: labels at 82, 132 and 182, fields at 100, 150
        // and 200.
        labels[k]->setBounds (24, 82 + 50 * k, w - 48, 14);
        editors[k]->setBounds (24, 100 + 50 * k, w - 48, 24);
    }
    infoLabel.setBounds (24, 232, w - 48, 12);
    // Takes the remaining height down to a margin of 24: at 310 high it gets 34 and ends at 286.
    statusLabel.setBounds (24, 252, w - 48, h - 276);
}
