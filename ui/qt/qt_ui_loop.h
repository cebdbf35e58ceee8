// The UI loop of the Qt views: posted tasks run on the thread of Qt's event
// loop (the GUI thread), in order, one posted event of Qt each (so a nested
// loop runs them too). The tasks wait in a queue of ours under our own lock
// and are run and destroyed on the GUI thread; the event, which we make and
// Qt deletes, only wakes that thread. (Handed through Qt, a task's captures
// were destroyed on the posting thread whenever the GUI thread ran it
// first, and no sanitizer sees Qt's uninstrumented locks.) Made on the GUI
// thread; it must outlive the threads that post to it; tasks still queued
// when it goes are dropped unrun.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QEvent>
#include <QObject>

#include "ui/ui_loop.h"

namespace vemo::ui::qt {

class QtUiLoop final : public UiLoop {
public:
    QtUiLoop();
    ~QtUiLoop() override;

    bool post(std::function<void()> task) override;
    bool onUiThread() const override;

private:
    class Waker;
    // Whether `event` is one of our wake-ups (GUI thread).
    bool isWake(const QEvent& event);
    // One wake-up event: runs the oldest task.
    void runOne();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_; // guarded by mutex_
    std::unique_ptr<Waker> context_; // goes first, and its pending events with it
    std::atomic<bool> closed_{false};
};

} // namespace vemo::ui::qt
