#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// One line per check on stdout, a summary at the end, and a watchdog: a step that hangs
// (a plug-in thread that never stops, an editor that blocks the message loop) ends the
// program with the name of the step instead of waiting for the test runner's time-out.
class CheckReport
{
public:
    explicit CheckReport (int timeLimitSeconds)
        : watchdog ([this, timeLimitSeconds] { watch (timeLimitSeconds); })
    {
    }

    ~CheckReport()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        watchdog.join();
    }

    void step (const char* name)
    {
        currentStep.store (name);
        std::printf ("-- %s\n", name);
        std::fflush (stdout);
    }

    bool check (bool ok, const juce::String& what, const juce::String& detail = {})
    {
        ++checks;
        if (! ok)
            ++failed;
        std::printf ("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.toRawUTF8(),
                     detail.isEmpty() ? "" : ": ", detail.toRawUTF8());
        std::fflush (stdout);
        return ok;
    }

    void note (const juce::String& text)
    {
        std::printf ("     %s\n", text.toRawUTF8());
        std::fflush (stdout);
    }

    int failures() const { return failed; }

    int summary() const
    {
        std::printf ("vst3host: %d checks, %d failed\n", checks, failed);
        std::fflush (stdout);
        return failed == 0 ? 0 : 1;
    }

private:
    void watch (int seconds)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (wake.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
            return;
        std::printf ("FAIL timed out after %d s in step: %s\n", seconds, currentStep.load());
        std::fflush (stdout);
        std::_Exit (3);
    }

    int checks = 0, failed = 0;
    std::atomic<const char*> currentStep { "start" };
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog;
};
