#pragma once

#include "MidiMsgType.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// Holds at most one pending MIDI learn: the parameter to map and who to tell. The message
// thread arms and cancels it; the audio thread offers MIDI messages to tryLearn, and the first
// one ends the learn. The callback then runs on the message thread, at the manager's next
// timer tick.
//
// The audio thread only exchanges and pushes pointers: it takes no lock, allocates nothing and
// posts no message. Every request is created and deleted on the message thread.
class MidiLearnManager : private juce::Timer
{
public:
    using Callback = std::function<void (int number, int channel, MidiMsgType type)>;

    MidiLearnManager();
    ~MidiLearnManager() override;

    // Message thread. Arms a learn for paramId; a learn still pending is dropped without its
    // callback. An empty callback still consumes the first message.
    void startLearn (const juce::String& paramId, Callback callback);

    // Message thread. Drops the pending learn without calling it back. A message already taken
    // by tryLearn is still delivered.
    void cancelLearn();

    // Any thread.
    bool isLearning() const noexcept;

    // Message thread. The pending learn's parameter, empty when none.
    juce::String getTargetParamId() const;

    // Audio thread. Takes the pending learn for this message and returns true (the caller
    // then does not apply the message); false when no learn is pending. Safe from several
    // threads at once: exactly one of them takes a given learn.
    bool tryLearn (int number, int channel, MidiMsgType type) noexcept;

    // Message thread. Calls back every learn taken by tryLearn since the last call, in the
    // order they were taken, and deletes them. The timer does this while any learn is
    // outstanding; returns how many were delivered.
    int deliverLearned();

private:
    struct LearnRequest
    {
        juce::String paramId;
        Callback callback;
        // Filled by the thread that took the request.
        int number = 0;
        int channel = 0;
        MidiMsgType type = MidiMsgType::CC;
        LearnRequest* next = nullptr; // in the taken list
    };

    void timerCallback() override;
    void resolved(); // one outstanding request is gone

    std::atomic<LearnRequest*> pending { nullptr };
    // Taken requests waiting for delivery, newest first. Pushed by tryLearn, emptied whole by
    // the message thread.
    std::atomic<LearnRequest*> taken { nullptr };
    // Requests created and neither deleted unused nor delivered yet; message thread only.
    int outstanding = 0;

    static constexpr int deliveryIntervalMs = 10;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
