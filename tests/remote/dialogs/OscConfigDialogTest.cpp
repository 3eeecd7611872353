/*
 * Drives the OSC dialog against a real processor and its server, which binds real UDP sockets on
 * loopback. A test fills the fields, then clicks the toggle or presses Return, and compares four
 * things: what the dialog shows, whether the server runs, the settings saved in the processor and
 * how often the host was told of a change. The dialog fills its fields when it is built, so a test
 * that needs other saved settings changes them before that. No message loop is running, so clicks
 * are made by calling the handler, and a key press is followed by a short run of the queue.
 */
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"
#include "OscConfigDialog.h"
#include "OscServer.h"
#include "Palette.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace juce
{
// The message loop step of the framework's plug-in wrappers; these tests have no running loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Runs what is queued on the message thread (a text editor hands Return over that way).
void pumpMessages()
{
    // Runs for the full 50 ms, as there is no condition to wait for. The dispatch call returns at
    // once when nothing is queued, and the short sleep keeps the loop from spinning.
    const auto end = juce::Time::getMillisecondCounter() + 50;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// For the Chinese texts: juce::String has to be told that a literal is UTF-8.
juce::String text (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

int freeUdpPort()
{
    // Binding to port 0, left so by the zeroed address, makes the system choose a free port, which
    // getsockname then reads back. The socket is closed again so that a server can bind the port;
    // nothing reserves it in between.
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
    ::close (fd);
    return ntohs (a.sin_port);
}

// Counts the host notifications that say the saved state changed.
struct HostDisplay : juce::AudioProcessorListener
{
    int stateChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Parameter changes and other details do not count, so the number goes up just when the
        // processor reports changed settings.
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }
};

class OscDialog : public ::testing::Test
{
protected:
    CorvaneJuceProcessor processor;
    HostDisplay host;
    // Bound to the processor's own server, so the processor has to be declared first.
    OscServer& server = *processor.oscServer;

    OscDialog()
    {
        // The feedback goes nowhere (port 9 of loopback); no tick runs without the message loop.
        processor.oscSendPort = 9;
        processor.addListener (&host);
    }
    // The members go in reverse order, host before processor, so the listener has to be removed
    // while both still exist.
    ~OscDialog() override { processor.removeListener (&host); }

    static void press (juce::TextEditor& editor, const juce::KeyPress& key)
    {
        // The key goes straight to the editor, without keyboard focus. Its reaction to Return is
        // posted, hence the pump before the caller checks anything.
        editor.keyPressed (key);
        pumpMessages();
    }
    // Sends no change notification and bypasses the input filter that typed text goes through, so
    // a test can put "abc" into a port field.
    static void setField (juce::TextEditor& editor, const juce::String& value) { editor.setText (value, false); }
    static void clickNow (juce::ToggleButton& toggle)
    {
        // triggerClick posts; the dialog reacts to a click as it happens.
        toggle.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
        if (toggle.onClick)
            toggle.onClick();
    }
};
} // namespace

TEST_F (OscDialog, OpensWithTheSavedSettingsWhileOff)
{
    OscConfigDialog dialog (server);
    EXPECT_FALSE (dialog.getToggle().getToggleState());
    EXPECT_EQ (dialog.getToggle().getButtonText(), text ("启用 OSC 远程控制"));
    EXPECT_EQ (dialog.getReceivePortEditor().getText(), "9000");
    EXPECT_EQ (dialog.getTargetIpEditor().getText(), "127.0.0.1");
    EXPECT_EQ (dialog.getTargetPortEditor().getText(), "9");
    EXPECT_TRUE (dialog.getStatusLabel().getText().isEmpty());

    // While running it shows the server's own settings.
    const int port = freeUdpPort();
    ASSERT_TRUE (server.start (port, "127.0.0.2", 9));
    OscConfigDialog running (server);
    EXPECT_TRUE (running.getToggle().getToggleState());
    EXPECT_EQ (running.getReceivePortEditor().getText(), juce::String (port));
    EXPECT_EQ (running.getTargetIpEditor().getText(), "127.0.0.2");
}

TEST_F (OscDialog, ValidationBeforeAnythingStarts)
{
    struct Case
    {
        const char* receivePort;
        const char* ip;
        const char* targetPort;
        const char* status;
    };
    // Each case spoils one field and leaves the others valid. Ports run from 1 to 65535: 0 and
    // 65536 lie just outside, and 65536 and 99999 have five digits, so the field's length limit
    // alone would let them through. An address of blanks counts as empty.
    const Case cases[] = {
        { "", "127.0.0.1", "9001", "端口无效" },     { "0", "127.0.0.1", "9001", "端口无效" },
        { "65536", "127.0.0.1", "9001", "端口无效" }, { "abc", "127.0.0.1", "9001", "端口无效" },
        { "9000", "", "9001", "请输入发送 IP" },     { "9000", "   ", "9001", "请输入发送 IP" },
        { "9000", "127.0.0.1", "", "端口无效" },     { "9000", "127.0.0.1", "0", "端口无效" },
        { "9000", "127.0.0.1", "99999", "端口无效" }, { "9000", "127.0.0.1", "x1", "端口无效" },
    };
    for (const auto& c : cases)
    {
        OscConfigDialog dialog (server);
        setField (dialog.getReceivePortEditor(), c.receivePort);
        setField (dialog.getTargetIpEditor(), text (c.ip));
        setField (dialog.getTargetPortEditor(), c.targetPort);
        clickNow (dialog.getToggle());
        EXPECT_EQ (dialog.getStatusLabel().getText(), text (c.status)) << c.receivePort << " " << c.ip << " " << c.targetPort;
        // A refused start puts the toggle back to off and leaves the saved settings as they were.
        EXPECT_FALSE (dialog.getToggle().getToggleState());
        EXPECT_FALSE (server.isRunning());
        EXPECT_FALSE (processor.oscEnabled);
        EXPECT_EQ (processor.oscReceivePort, 9000);
    }
    // Ten refused attempts, and the host has not been told of a change once.
    EXPECT_EQ (host.stateChanges, 0);

    // Valid: started, saved, no status.
    const int port = freeUdpPort();
    OscConfigDialog dialog (server);
    setField (dialog.getReceivePortEditor(), juce::String (port));
    // The blanks around the address are cut off before it is saved. The target port stays at the
    // fixture's 9.
    setField (dialog.getTargetIpEditor(), " 127.0.0.1 ");
    clickNow (dialog.getToggle());
    EXPECT_TRUE (dialog.getToggle().getToggleState());
    EXPECT_TRUE (server.isRunning());
    EXPECT_TRUE (dialog.getStatusLabel().getText().isEmpty());
    EXPECT_TRUE (processor.oscEnabled);
    EXPECT_EQ (processor.oscReceivePort, port);
    EXPECT_EQ (processor.oscSendIP, "127.0.0.1");
    EXPECT_EQ (processor.oscSendPort, 9);
    EXPECT_EQ (host.stateChanges, 1);
}

TEST_F (OscDialog, ReturnRestartsAndSavesOnlyWhileOn)
{
    const int port = freeUdpPort();
    // Set before the dialog is built, which copies it into the receive field.
    processor.oscReceivePort = port;
    OscConfigDialog dialog (server);

    // Off: Return in a field does nothing.
    setField (dialog.getTargetPortEditor(), "19");
    press (dialog.getTargetPortEditor(), juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (server.isRunning());
    EXPECT_EQ (processor.oscSendPort, 9);
    EXPECT_EQ (host.stateChanges, 0);

    clickNow (dialog.getToggle());
    ASSERT_TRUE (server.isRunning());
    // The value typed while off was not lost: the click reads the fields as they are now.
    EXPECT_EQ (server.getSendPort(), 19);
    EXPECT_EQ (host.stateChanges, 1);

    // On: Return restarts with the new value and saves it.
    setField (dialog.getTargetPortEditor(), "29");
    press (dialog.getTargetPortEditor(), juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (server.isRunning());
    EXPECT_EQ (server.getSendPort(), 29);
    EXPECT_EQ (processor.oscSendPort, 29);
    EXPECT_EQ (host.stateChanges, 2);
    setField (dialog.getTargetIpEditor(), "127.0.0.3");
    press (dialog.getTargetIpEditor(), juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (server.getSendHost(), "127.0.0.3");
    EXPECT_EQ (processor.oscSendIP, "127.0.0.3");

    // Off again: stopped and saved as off.
    clickNow (dialog.getToggle());
    EXPECT_FALSE (server.isRunning());
    EXPECT_FALSE (processor.oscEnabled);
    // One notification each for switching on, the two restarts by Return and switching off.
    EXPECT_EQ (host.stateChanges, 4);
    EXPECT_TRUE (dialog.getStatusLabel().getText().isEmpty());
}

TEST_F (OscDialog, APortInUseShowsTheServersErrorInRed)
{
    const int port = freeUdpPort();
    // A second processor with a server of its own holds the port, so the bind of the first one has
    // to fail.
    CorvaneJuceProcessor other;
    ASSERT_TRUE (other.oscServer->start (port, "127.0.0.1", 9));

    processor.oscReceivePort = port;
    OscConfigDialog dialog (server);
    clickNow (dialog.getToggle());
    EXPECT_FALSE (dialog.getToggle().getToggleState());
    EXPECT_FALSE (server.isRunning());
    EXPECT_FALSE (processor.oscEnabled);
    EXPECT_EQ (dialog.getStatusLabel().getText(), "Failed to bind port " + juce::String (port));
    EXPECT_EQ (dialog.getStatusLabel().findColour (juce::Label::textColourId), Palette::red);
    // Unlike a refused field, a start that fails in the server still notifies the host once,
    // although OSC stays off.
    EXPECT_EQ (host.stateChanges, 1);

    // A host name is refused by the server, not by the dialog.
    other.oscServer->stop();
    setField (dialog.getTargetIpEditor(), "localhost");
    clickNow (dialog.getToggle());
    EXPECT_FALSE (dialog.getToggle().getToggleState());
    EXPECT_EQ (dialog.getStatusLabel().getText(), juce::String ("Failed to connect sender to localhost:9"));

    // A dialog opened later shows the error too.
    OscConfigDialog later (server);
    EXPECT_EQ (later.getStatusLabel().getText(), juce::String ("Failed to connect sender to localhost:9"));
}

TEST_F (OscDialog, PortFieldsTakeFiveDigitsOnly)
{
    OscConfigDialog dialog (server);
    for (auto* editor : { &dialog.getReceivePortEditor(), &dialog.getTargetPortEditor() })
    {
        editor->setText ({}, false);
        // insertTextAtCaret goes through the input filter, unlike setText. The letters are dropped
        // and leave "12"; of "3456" three digits still fit, giving "12345"; after that nothing
        // more is taken.
        editor->insertTextAtCaret ("1a2b");
        EXPECT_EQ (editor->getText(), "12");
        editor->insertTextAtCaret ("3456");
        EXPECT_EQ (editor->getText(), "12345");
        editor->insertTextAtCaret ("6");
        EXPECT_EQ (editor->getText(), "12345");
    }
    // The address field takes anything.
    dialog.getTargetIpEditor().setText ({}, false);
    dialog.getTargetIpEditor().insertTextAtCaret ("host-name.example");
    EXPECT_EQ (dialog.getTargetIpEditor().getText(), "host-name.example");
}

TEST_F (OscDialog, Screenshot)
{
    CorvaneLookAndFeel lookAndFeel;
    const int port = freeUdpPort();
    CorvaneJuceProcessor other;
    ASSERT_TRUE (other.oscServer->start (port, "127.0.0.1", 9));
    processor.oscReceivePort = port;

    OscConfigDialog dialog (server);
    dialog.setLookAndFeel (&lookAndFeel);
    dialog.setSize (220, 310);
    clickNow (dialog.getToggle()); // the port is taken: the error shows
    // Drawn at scale 2, so the picture is 440 by 620 and the positions below are written as twice
    // the layout's.
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 2.0f);
    dialog.setLookAndFeel (nullptr);

    const auto file = juce::File (TROSIL_SOURCE_DIR).getChildFile ("build/osc-config-dialog.png");
    // The output stream would append to an existing file, so an older picture is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);

    // Background, separator and the red status text where the layout puts them.
    EXPECT_EQ (image.getPixelAt (4, 4), Palette::window);
    EXPECT_EQ (image.getPixelAt (2 * 100, 2 * 45), Palette::border);
    int red = 0;
    // The edges of the letters are blended with the background, so no single pixel is certain to
    // be red. Clearly red ones are counted over the status line's area instead, 344 by 36 pixels,
    // and more than 30 are taken as text.
    for (int y = 2 * 252; y < 2 * 270; ++y)
        for (int x = 2 * 24; x < 2 * 196; ++x)
            red += image.getPixelAt (x, y).getRed() > 150 && image.getPixelAt (x, y).getGreen() < 120 ? 1 : 0;
    EXPECT_GT (red, 30);
}
