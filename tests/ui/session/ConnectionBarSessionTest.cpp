// A connection bar on a real processor with its run thread, against the NINJAM test server:
// its own button connects and disconnects, and the terms prompt answers through onResult.
// The test thread plays the editor's timer: it drains the events, keeps statusText and feeds
// the bar, and shows the prompt when the run thread waits for an answer.
#include "ConnectionBarTestSupport.h"

#include "LicenseDialog.h"
#include "LicenseDialogTestAccess.h"
#include "NinjamTestServer.h"
#include "Utf8ToString.h"

using namespace bartest;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
constexpr auto kWait = std::chrono::seconds (15);

struct SessionFixture
{
    explicit SessionFixture (NinjamTestServerOptions options) : server (std::move (options))
    {
        bar = std::make_unique<ConnectionBar> (*processor);
        bar->setLookAndFeel (&lookAndFeel);
        window.setSize (1120, 796);
        window.addAndMakeVisible (*bar);
        bar->setBounds (0, 0, 1120, 52);
        window.addChildComponent (dialog);
        dialog.setBounds (window.getLocalBounds());
        // The answer is passed on as 1 for accept and -1 for refuse. 0 means not answered yet,
        // which is what tick() tests for.
        dialog.onResult = [this] (bool accepted) {
            ++answers;
            processor->licensePrompt.setAnswer (accepted ? 1 : -1);
        };
    }

    // The order follows the dependencies: the processor's resources are released first, the bar is
    // detached and deleted before the processor it refers to, and the server stops once its client
    // is gone.
    ~SessionFixture()
    {
        processor->releaseResources();
        window.removeChildComponent (bar.get());
        bar->setLookAndFeel (nullptr);
        bar.reset();
        processor.reset();
        server.stop();
    }

    bool start()
    {
        if (! server.start())
        {
            ADD_FAILURE() << "test server: " << server.error();
            return false;
        }
        processor->prepareToPlay (48000.0, 512);
        // The port is read only after the server has started, and the field gets it without a
        // change notification.
        Access::serverField (*bar).setText ("127.0.0.1:" + juce::String (server.port()), false);
        return true;
    }

    // One turn of the editor's timer.
    void tick()
    {
        Event e;
        // Every event is popped, but only a non-empty status text outside listen mode is kept.
        // Chat lines are popped below and dropped.
        while (processor->eventQueue.pop (e))
            if (auto* s = e.as<Event::Status>())
                if (! processor->listenMode && ! s->text.empty())
                    processor->statusText = utf8ToString (s->text);
        status = processor->client->m_public_status.load (std::memory_order_acquire);
        ChatLine line;
        while (processor->messageQueue.pop (line)) {}
        bar->setStatus (status, processor->userCount.load(), processor->listenMode);

        // A prompt that is answered but not yet taken by the run thread is not shown again;
        // one the run thread stopped waiting for goes away without an answer.
        std::string terms;
        // The run thread shares the prompt, so its fields are copied under the mutex. The dialog
        // is touched only after the lock is released and cannot hold that thread up.
        bool waiting = false;
        {
            const std::lock_guard<std::mutex> lock (processor->licensePrompt.mutex);
            waiting = processor->licensePrompt.pending && processor->licensePrompt.answer == 0;
            terms = processor->licensePrompt.text;
        }
        if (waiting && ! dialog.isShowing())
            dialog.show (utf8ToString (terms));
        else if (! waiting && dialog.isShowing())
            dialog.hideWithoutAnswer();
    }

    // Each poll ticks before it asks done(), so the condition sees the status and dialog state of
    // that same turn. It gives up and returns false after kWait.
    bool runUntil (const std::function<bool()>& done)
    {
        return pumpUntil ([&] {
            tick();
            return done();
        }, kWait);
    }

    juce::String buttonText() { return Access::connectButton (*bar).getButtonText(); }

    // Members are destroyed in reverse order, so the look declared here outlives the bar and the
    // dialog, and the dialog goes before the window it is a child of.
    NinjamTestServer server;
    CorvaneLookAndFeel lookAndFeel;
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    juce::Component window;
    std::unique_ptr<ConnectionBar> bar;
    LicenseDialog dialog;
    // As last read by tick(): 0 is connected, 1 is still logging in, and negative values mean no
    // connection, for example -3 after a disconnect.
    int status = -1;
    int answers = 0;
};

NinjamTestServerOptions anonymousRoom()
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 4;
    return o;
}
} // namespace

TEST (ConnectionBarSession, ItsButtonConnectsAndDisconnects)
{
    SessionFixture f (anonymousRoom());
    ASSERT_TRUE (f.start());
    Access::userField (*f.bar).setText ("bob", false);

    // triggerClick() only posts the click; it takes effect once runUntil() runs the message loop.
    Access::connectButton (*f.bar).triggerClick();
    ASSERT_TRUE (f.runUntil ([&] { return f.status == 0; }));
    EXPECT_TRUE (f.server.waitForLogin ("anonymous:bob"));
    EXPECT_EQ (f.buttonText(), utf8 ("断开"));
    EXPECT_TRUE (f.bar->getStatusLine().startsWith (utf8 ("已连接")));
    EXPECT_EQ (f.processor->currentServer, "127.0.0.1:" + juce::String (f.server.port()));
    EXPECT_EQ (f.processor->lastServer, f.processor->currentServer);
    EXPECT_FALSE (Access::serverField (*f.bar).isEnabled());

    Access::connectButton (*f.bar).triggerClick();
    // Waits until the status has left both 0 and 1, so a passing connecting state would not end
    // the wait early.
    ASSERT_TRUE (f.runUntil ([&] { return f.status != 0 && f.status != 1; }));
    EXPECT_EQ (f.status, -3);
    EXPECT_EQ (f.buttonText(), utf8 ("连接"));
    EXPECT_EQ (f.bar->getStatusLine(), utf8 ("未连接"));
    EXPECT_TRUE (Access::serverField (*f.bar).isEnabled());
    EXPECT_TRUE (f.server.waitForClosed ("anonymous:bob"));

    // And again: the same button connects once more.
    Access::connectButton (*f.bar).triggerClick();
    ASSERT_TRUE (f.runUntil ([&] { return f.status == 0; }));
    EXPECT_EQ (f.buttonText(), utf8 ("断开"));
}

TEST (ConnectionBarSession, TheTermsPromptAnswersThroughOnResult)
{
    // Each pass gets its own server, processor and bar, so the first answer cannot carry over into
    // the second pass.
    for (bool accept : { true, false })
    {
        SCOPED_TRACE (accept ? "accept" : "refuse");
        auto options = anonymousRoom();
        options.licence = "请遵守房间规则：尊重每一位乐手。";
        SessionFixture f (options);
        ASSERT_TRUE (f.start());
        Access::userField (*f.bar).setText (utf8 ("张三"), false);

        Access::connectButton (*f.bar).triggerClick();
        ASSERT_TRUE (f.runUntil ([&] { return f.dialog.isShowing(); }));
        EXPECT_EQ (f.status, 1); // still logging in
        (accept ? LicenseDialogTestAccess::accept (f.dialog) : LicenseDialogTestAccess::refuse (f.dialog))
            .triggerClick();

        if (accept)
        {
            ASSERT_TRUE (f.runUntil ([&] { return f.status == 0; }));
            EXPECT_TRUE (f.server.waitForLogin ("anonymous:张三"));
        }
        else
        {
            // The status was 1 while the prompt was up, so a negative value here comes after the
            // refusal.
            ASSERT_TRUE (f.runUntil ([&] { return f.status < 0; }));
            EXPECT_EQ (f.buttonText(), utf8 ("连接"));
        }
        // Showing the prompt a second time and answering it, or sending an answer when it is
        // hidden, would raise this count.
        EXPECT_EQ (f.answers, 1);
        EXPECT_FALSE (f.dialog.isShowing());
    }
}
