#include "MidiLearnManager.h"

#include <memory>
#include <utility>

MidiLearnManager::MidiLearnManager() = default;

MidiLearnManager::~MidiLearnManager()
{
    stopTimer();
    delete pending.exchange (nullptr, std::memory_order_acq_rel);

    // Taken but not delivered: the owner is going away, so nobody is told any more.
    for (auto* r = taken.exchange (nullptr, std::memory_order_acquire); r != nullptr;)
        delete std::exchange (r, r->next);
}

void MidiLearnManager::startLearn (const juce::String& paramId, Callback callback)
{
    auto* request = new LearnRequest { paramId, std::move (callback) };
    ++outstanding;

    // Release: tryLearn sees the request fully built.
    if (auto* replaced = pending.exchange (request, std::memory_order_acq_rel))
    {
        delete replaced;
        resolved();
    }

    if (! isTimerRunning())
        startTimer (deliveryIntervalMs);
}

void MidiLearnManager::cancelLearn()
{
    if (auto* cancelled = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        delete cancelled;
        resolved();
    }
}

bool MidiLearnManager::isLearning() const noexcept
{
    return pending.load (std::memory_order_acquire) != nullptr;
}

juce::String MidiLearnManager::getTargetParamId() const
{
    // Only this thread deletes requests, so the one read here stays alive while it reads.
    if (auto* r = pending.load (std::memory_order_acquire))
        return r->paramId;
    return {};
}

bool MidiLearnManager::tryLearn (int number, int channel, MidiMsgType type) noexcept
{
    if (pending.load (std::memory_order_relaxed) == nullptr)
        return false;

    // The one exchange decides who owns the request.
    auto* r = pending.exchange (nullptr, std::memory_order_acquire);
    if (r == nullptr)
        return false;

    r->number = number;
    r->channel = channel;
    r->type = type;

    // Release: the message thread sees the message fields with the request.
    auto* head = taken.load (std::memory_order_relaxed);
    do
        r->next = head;
    while (! taken.compare_exchange_weak (head, r, std::memory_order_release, std::memory_order_relaxed));

    return true;
}

int MidiLearnManager::deliverLearned()
{
    auto* newestFirst = taken.exchange (nullptr, std::memory_order_acquire);

    LearnRequest* oldestFirst = nullptr;
    while (newestFirst != nullptr)
    {
        auto* r = newestFirst;
        newestFirst = r->next;
        r->next = oldestFirst;
        oldestFirst = r;
    }

    int delivered = 0;
    while (oldestFirst != nullptr)
    {
        std::unique_ptr<LearnRequest> r (std::exchange (oldestFirst, oldestFirst->next));
        resolved();
        ++delivered;
        if (r->callback)
            r->callback (r->number, r->channel, r->type);
    }
    return delivered;
}

void MidiLearnManager::timerCallback()
{
    deliverLearned();
}

void MidiLearnManager::resolved()
{
    --outstanding;
    jassert (outstanding >= 0);

    // Every request comes back to this thread either unused (replaced, cancelled) or through
    // the taken list, so with none outstanding nothing more can arrive.
    if (outstanding == 0)
        stopTimer();
}
