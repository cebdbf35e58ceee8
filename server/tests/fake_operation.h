// The operation of the fake download agents: it runs (on a component
// thread) until Abort asks it to end, as the download agent's does, and
// Abort returns once it has ended. One that ignores aborts runs on until
// `release` (a wait of the phone that its abort does not cut short).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vemo::server::test {

class FakeOperation {
public:
    explicit FakeOperation(bool ignoresAbort = false)
        : ignoresAbort_(ignoresAbort)
    {
    }

    // Bounded, so that a stop that waits for it does not hang a test.
    void run(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        running_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, bound, [this] { return released_ || (aborted_ && !ignoresAbort_); });
        running_ = false;
        changed_.notify_all();
    }
    void abort()
    {
        std::unique_lock lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !running_; });
    }
    bool waitUntilRunning()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return running_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool aborted()
    {
        std::lock_guard lock(mutex_);
        return aborted_;
    }
    bool running()
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    const bool ignoresAbort_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool aborted_ = false;
    bool released_ = false;
};

} // namespace vemo::server::test
