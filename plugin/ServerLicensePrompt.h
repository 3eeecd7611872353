#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

// The server's terms, waiting for the user's answer. The run thread fills it from inside the
// engine's run step and waits on 'answered'; the editor shows the text and writes the answer.
// Every field is read and written under 'mutex', and every write of 'answer' or 'shutdown'
// is followed by a notification of 'answered'.
struct ServerLicensePrompt
{
    std::mutex mutex;
    std::condition_variable answered;
    bool pending = false; // the run thread waits for the user
    int answer = 0;       // 0 none yet; > 0 accept; < 0 refuse
    std::string text;     // the server's terms, UTF-8

    // Set when the run thread is being stopped: a prompt already waiting is refused, and one
    // that has not started waiting yet is refused at once. Cleared before a new run thread
    // starts.
    bool shutdown = false;

    // How long the run thread waits for an answer before it counts as a refusal.
    int timeoutMs = 60000;

    // Refuses the prompt and keeps refusing until clearShutdown().
    void refuseForShutdown()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            shutdown = true;
            answer = -1;
        }
        answered.notify_all();
    }

    void clearShutdown()
    {
        std::lock_guard<std::mutex> lock (mutex);
        shutdown = false;
    }

    // The user's choice (editor): > 0 accept, < 0 refuse.
    void setAnswer (int value)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            answer = value;
        }
        answered.notify_all();
    }
};
