// What a module and its running thread share (inside the framework only).
#pragma once

#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/message_queue.h"

namespace vemo::pimo {

class CModuleBaseNew;

// Asks a module's thread to start (wParam = period in ms) or stop (0) its
// timer when another thread calls SetTimer or KillTimer.
inline constexpr UINT kTimerControl = WM_APP + 1;

// What a module and its running thread share. The thread holds it while
// it runs; the module holds it from Startup on.
struct ModuleThreadState {
    platform::Event started{platform::Event::Reset::Manual};
    platform::Event ended{platform::Event::Reset::Manual};
    std::mutex mutex;
    CModuleBaseNew* module = nullptr; // cleared when the module goes away first
    bool moduleHoldsThread = true; // the module's thread reference
    bool loopEnded = false;
    bool releaseModule = false; // the thread destroys the module at its end
    DWORD id = 0; // set before `started`
    UINT_PTR timerId = 0; // the thread's own
    // Joined by the thread that waits for the end (Terminate); a thread
    // that nobody waits for lets itself go. Guarded by `mutex`.
    std::thread thread;

    // After `ended`: lets the thread's last steps (its queue's end) finish.
    void join()
    {
        std::thread ending;
        {
            std::lock_guard lock(mutex);
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
                ending = std::move(thread);
            }
        }
        if (ending.joinable()) {
            ending.join();
        }
    }

    // On the thread only: stops its timer, if one runs.
    void stopTimer()
    {
        if (timerId) {
            ::KillTimer(nullptr, timerId);
            timerId = 0;
        }
    }
};

} // namespace vemo::pimo
