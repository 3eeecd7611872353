/*
 * Checks the life of a one-shot MIDI learn: startLearn arms a request, the first tryLearn takes it
 * and keeps the message, and deliverLearned or the manager's timer runs the callback later. Taking
 * and calling back are separate steps, so the tests look at the state between them as well as at
 * the end. Probe supplies callbacks that record both their calls and the deletion of their
 * request. The later tests count allocations and lock calls in tryLearn, pump the message loop for
 * the timer, and let eight threads compete for each learn.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "MidiLearnManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace juce
{
// The message loop step JUCE's own plug-in wrappers use; this test binary has no running loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Learned = std::tuple<int, int, MidiMsgType>;

// Records what a callback received; its destructor tells whether the request was deleted.
struct Probe
{
    std::vector<Learned> calls;
    // Goes up by one when the last copy of a callback is gone, so it counts requests, not copies.
    int destroyed = 0;

    // The callback keeps a bare pointer to this Probe, so the Probe must stay in place and alive
    // until the manager has let go of the request.
    MidiLearnManager::Callback callback()
    {
        struct Token
        {
            Probe* probe;
            ~Token() { ++probe->destroyed; }
        };
        // Copies of the callback share one token. A token captured by value would be destroyed
        // with each temporary copy and push the count too high.
        auto token = std::shared_ptr<Token> (new Token { this });
        return [this, token] (int number, int channel, MidiMsgType type) { calls.emplace_back (number, channel, type); };
    }
};

// Runs the message loop until done() holds or two seconds pass.
template <typename Done>
bool pumpMessagesUntil (Done done)
{
    // done() is tested first, so a condition that already holds returns true without dispatching
    // anything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Sleeps only when no message was waiting, so pending messages are handled without delay
        // and an idle wait does not spin.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace

TEST (MidiLearnManager, FirstOfferEndsTheLearnAndIsDeliveredLater)
{
    MidiLearnManager m;
    Probe probe;
    EXPECT_FALSE (m.isLearning());
    EXPECT_FALSE (m.tryLearn (7, 1, MidiMsgType::CC));
    EXPECT_EQ (m.getTargetParamId(), juce::String());

    m.startLearn ("masterVol", probe.callback());
    EXPECT_TRUE (m.isLearning());
    EXPECT_EQ (m.getTargetParamId(), juce::String ("masterVol"));

    EXPECT_TRUE (m.tryLearn (7, 1, MidiMsgType::CC));
    // Learning ends when the message is taken, not when it is delivered, so the next message is
    // refused even though the callback has not run.
    EXPECT_FALSE (m.isLearning());
    EXPECT_EQ (m.getTargetParamId(), juce::String());
    EXPECT_FALSE (m.tryLearn (8, 2, MidiMsgType::Note)); // applied normally by the caller
    EXPECT_TRUE (probe.calls.empty());                    // never inside tryLearn

    EXPECT_EQ (m.deliverLearned(), 1);
    EXPECT_EQ (probe.calls, (std::vector<Learned> { { 7, 1, MidiMsgType::CC } }));
    // Delivery also deletes the request, which is why a second delivery finds nothing.
    EXPECT_EQ (probe.destroyed, 1);
    EXPECT_EQ (m.deliverLearned(), 0);
    EXPECT_EQ (probe.calls.size(), 1u);
}

TEST (MidiLearnManager, ReplacedCancelledAndEmptyLearnsNeverCallBack)
{
    MidiLearnManager m;
    Probe first, second, cancelled;

    m.startLearn ("metroVol", first.callback());
    m.startLearn ("masterVol", second.callback());
    EXPECT_EQ (first.destroyed, 1); // the replaced request is gone at once
    EXPECT_EQ (m.getTargetParamId(), juce::String ("masterVol"));
    // The replacement is the request that gets taken; the first probe must stay without calls even
    // after delivery.
    EXPECT_TRUE (m.tryLearn (64, 16, MidiMsgType::Note));
    m.deliverLearned();
    EXPECT_TRUE (first.calls.empty());
    EXPECT_EQ (second.calls, (std::vector<Learned> { { 64, 16, MidiMsgType::Note } }));

    m.startLearn ("localVol_0", cancelled.callback());
    m.cancelLearn();
    // Cancelling an untaken request deletes it at once, without waiting for a delivery.
    EXPECT_EQ (cancelled.destroyed, 1);
    EXPECT_FALSE (m.isLearning());
    EXPECT_FALSE (m.tryLearn (1, 1, MidiMsgType::CC));
    EXPECT_EQ (m.deliverLearned(), 0);
    EXPECT_TRUE (cancelled.calls.empty());
    m.cancelLearn(); // idle: nothing to do

    // An empty callback still consumes the first message.
    m.startLearn ("masterMute", {});
    EXPECT_TRUE (m.tryLearn (3, 1, MidiMsgType::CC));
    EXPECT_FALSE (m.isLearning());
    // The taken learn is counted although there was no callback to record it.
    EXPECT_EQ (m.deliverLearned(), 1);
}

TEST (MidiLearnManager, LearnsTakenBeforeDeliveryAreAllDeliveredInOrder)
{
    MidiLearnManager m;
    Probe a, b;

    m.startLearn ("remoteVol_0", a.callback());
    EXPECT_TRUE (m.tryLearn (10, 1, MidiMsgType::CC));
    // Already taken: cancelling or arming again does not undo it.
    m.cancelLearn();
    m.startLearn ("remoteVol_1", b.callback());
    // The first learn is still undelivered here, so taking a second one must not overwrite it.
    EXPECT_TRUE (m.tryLearn (11, 2, MidiMsgType::CC));

    EXPECT_EQ (m.deliverLearned(), 2);
    EXPECT_EQ (a.calls, (std::vector<Learned> { { 10, 1, MidiMsgType::CC } }));
    EXPECT_EQ (b.calls, (std::vector<Learned> { { 11, 2, MidiMsgType::CC } }));
}

TEST (MidiLearnManager, DestroyingTheManagerDropsPendingAndUndeliveredLearns)
{
    // The probes sit outside the inner scope because the manager's destructor deletes the
    // requests, and their tokens write to the probes.
    Probe pendingProbe, takenProbe;
    {
        MidiLearnManager m;
        m.startLearn ("metroPan", takenProbe.callback());
        // This learn has to be taken before the next startLearn, which would otherwise replace it.
        // The manager then dies with one taken and one armed request.
        EXPECT_TRUE (m.tryLearn (5, 3, MidiMsgType::CC));
        m.startLearn ("metroVol", pendingProbe.callback());
    }
    EXPECT_EQ (pendingProbe.destroyed, 1);
    EXPECT_EQ (takenProbe.destroyed, 1);
    EXPECT_TRUE (pendingProbe.calls.empty());
    EXPECT_TRUE (takenProbe.calls.empty());
}

TEST (MidiLearnManager, TryLearnAllocatesNothing)
{
    if (! testsupport::AllocationCounter::available())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    MidiLearnManager m;
    Probe probe;
    // Arming happens outside the counted block, since the test makes no claim about what
    // startLearn costs.
    m.startLearn ("masterVol", probe.callback());
    // The starting values are the opposite of what is expected, so a result that was not written
    // fails the test.
    bool idle = true, taken = false, after = true;
    size_t allocations = 0;
    long long lockCalls = 0;
    {
        testsupport::AllocationCounter counter;
        testsupport::LockCounter locks;
        taken = m.tryLearn (7, 1, MidiMsgType::CC);
        // The second call finds nothing armed, so the count covers both taking and refusing.
        after = m.tryLearn (7, 1, MidiMsgType::CC);
        allocations = (size_t) counter.allocations();
        lockCalls = locks.calls();
    }
    {
        // Built before its counters, so the constructor is not counted. This covers a manager that
        // was never armed.
        MidiLearnManager idleManager;
        testsupport::AllocationCounter counter;
        testsupport::LockCounter locks;
        idle = idleManager.tryLearn (1, 1, MidiMsgType::CC);
        allocations += (size_t) counter.allocations();
        lockCalls += locks.calls();
    }
    if (testsupport::LockCounter::available())
        EXPECT_EQ (lockCalls, 0);
    EXPECT_TRUE (taken);
    EXPECT_FALSE (after);
    EXPECT_FALSE (idle);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (m.deliverLearned(), 1);
}

// The audio thread takes the learn; the manager's own timer brings it to the message thread.
TEST (MidiLearnManager, TimerDeliversOnTheMessageThread)
{
    // Timer callbacks run on the message thread, and the pump below works only if the test itself
    // is on it.
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    MidiLearnManager m;
    std::vector<Learned> calls;
    bool onMessageThread = false;
    m.startLearn ("masterVol", [&] (int number, int channel, MidiMsgType type) {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        calls.emplace_back (number, channel, type);
    });

    bool taken = false;
    // Joining makes the write to taken visible here before it is read.
    std::thread audio ([&] { taken = m.tryLearn (7, 1, MidiMsgType::CC); });
    audio.join();
    ASSERT_TRUE (taken);

    // deliverLearned is not called in this test, so the timer has to fill calls while messages are
    // pumped.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! calls.empty(); }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (calls, (std::vector<Learned> { { 7, 1, MidiMsgType::CC } }));
}

// Many threads offer messages at once while the message thread keeps arming, re-arming and
// delivering: each learn is taken by at most one offer, and every taken learn calls back
// exactly once.
TEST (MidiLearnManagerThreads, ExactlyOneOfferTakesEachLearn)
{
    constexpr int offerThreads = 8;
    constexpr int learns = 1000;
    MidiLearnManager m;
    std::atomic<bool> stop { false };
    // One counter per thread. Relaxed order is enough because the totals are read after the
    // threads are joined.
    std::atomic<int> wins[offerThreads] {};

    std::vector<std::thread> threads;
    for (int t = 0; t < offerThreads; ++t)
        threads.emplace_back ([&, t] {
            while (! stop.load (std::memory_order_relaxed))
            {
                // The thread's index is offered as the controller number, so the callback can tell
                // which thread won.
                if (m.tryLearn (t, 1, MidiMsgType::CC))
                    wins[t].fetch_add (1, std::memory_order_relaxed);
                else
                    std::this_thread::yield();
            }
        });

    // Not atomic: the callbacks run inside deliverLearned on this thread, and the message loop is
    // not pumped here, so the timer does not deliver.
    std::vector<int> calledBack (learns, 0);
    std::vector<int> winners;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (int i = 0; i < learns; ++i)
    {
        // i is captured by value, so a learn delivered several rounds later is still credited to
        // its own entry.
        m.startLearn ("p" + juce::String (i), [&calledBack, &winners, i] (int number, int, MidiMsgType) {
            ++calledBack[size_t (i)];
            winners.push_back (number);
        });
        // Every fifth learn is left at once, so the next startLearn races with the offers: it
        // either replaces this one or finds it already taken.
        if (i % 5 == 0)
            continue; // replaced by the next one if nobody took it yet
        while (m.isLearning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Delivering only now and then lets taken learns pile up: after the delivery at i = 3,
        // those taken at 4 and 5 wait for the one at 6.
        if (i % 3 == 0)
            m.deliverLearned();
    }
    while (m.isLearning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    for (auto& t : threads)
        t.join();
    // Runs after the join, so no further offer can win and whatever is still waiting gets
    // delivered.
    m.deliverLearned();

    int totalWins = 0;
    for (auto& w : wins)
        totalWins += w.load();
    int callbacks = 0;
    for (int i = 0; i < learns; ++i)
    {
        EXPECT_LE (calledBack[size_t (i)], 1) << i;
        callbacks += calledBack[size_t (i)];
        // Only learns that were replaced at once may go without a taker.
        if (i % 5 != 0)
        {
            EXPECT_EQ (calledBack[size_t (i)], 1) << i;
        }
    }
    // A taken learn that was lost would leave fewer callbacks than wins, and one delivered twice
    // would give more.
    EXPECT_EQ (callbacks, totalWins);
    ASSERT_EQ (winners.size(), size_t (callbacks));
    for (int w : winners)
        EXPECT_TRUE (w >= 0 && w < offerThreads);
    EXPECT_FALSE (m.isLearning());
}
