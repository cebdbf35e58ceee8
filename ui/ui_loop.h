// The one entrance into the UI thread: progress and events that arrive on
// other threads (an operation's thread, the client library's workers) are
// posted here and run on the UI thread in posting order, where they may
// touch dialog models. `QueueUiLoop` runs them from the UI thread's message
// queue (headless programs and tests); the Qt views have their own loop
// over Qt's event loop. post() is thread-safe; the rest is UI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/thread_checker.h"
#include "platform/waitable.h"

namespace vemo::ui {

class UiLoop {
public:
    virtual ~UiLoop() = default;
    // Thread-safe. `task` runs later on the UI thread, after every task
    // posted before it; false when the loop no longer takes work (its task
    // is dropped unrun).
    virtual bool post(std::function<void()> task) = 0;
    virtual bool onUiThread() const = 0;
};

// Tasks wait in the loop; one wake-up message at a time sits in the UI
// thread's queue, so a flood of progress never fills that queue.
class QueueUiLoop final : public UiLoop {
public:
    // Binds to the calling thread (the UI thread) and its message queue.
    QueueUiLoop();
    // Tasks not run yet are dropped unrun. UI thread only.
    ~QueueUiLoop() override;

    bool post(std::function<void()> task) override;
    bool onUiThread() const override;

    // UI thread only. Runs the tasks posted so far; how many ran.
    std::size_t runPending();
    // UI thread only. True when `message` is this loop's wake-up (its tasks
    // ran): a message loop of the thread hands every message here first.
    bool dispatch(const MSG& message);
    // UI thread only. Runs posted tasks until `done` holds (checked after
    // each batch) or `timeout` passes; whether `done` held. Other messages
    // of the thread stay queued for its own loop.
    bool runUntil(const std::function<bool()>& done, platform::Milliseconds timeout);

private:
    HWND wakeWindow() const { return reinterpret_cast<HWND>(const_cast<QueueUiLoop*>(this)); }

    platform::MessageQueue& queue_;
    platform::Event posted_{platform::Event::Reset::Auto}; // wakes runUntil()
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_; // guarded by lock_
    bool wakePosted_ = false; // guarded by lock_
    bool closed_ = false; // guarded by lock_
    VEMO_THREAD_CHECKER(uiThread_);
};

} // namespace vemo::ui
