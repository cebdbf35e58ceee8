// The one thread of the process that runs the Cap'n Proto event loop: every
// connection, capability and promise of the remote call layer lives on it.
// Other threads hand it work with post(); it never runs an object's own
// code (calls go to the call dispatcher, releases to the pool), so it
// never blocks. Owned by the runtime.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/timer.h>

#include "platform/thread_checker.h"
#include "platform/unique_fd.h"

namespace vemo::com::rpc {

class LoopThread {
public:
    // What the loop thread owns; reachable only on the loop thread.
    struct Context {
        kj::AsyncIoProvider& provider;
        kj::LowLevelAsyncIoProvider& lowLevel;
        kj::UnixEventPort& eventPort;
        kj::Timer& timer;
        kj::TaskSet& tasks;
    };

    // Starts the thread and returns once its loop runs; `started` runs
    // first on it (it makes the loop's own objects), `stopping` last.
    LoopThread(std::function<void(Context&)> started, std::function<void()> stopping);
    // Stops the loop and joins the thread.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Runs `job` on the loop thread soon; false (and `job` dropped on the
    // caller's thread) once the loop has stopped.
    bool post(std::function<void()> job);
    bool isCurrent() const { return std::this_thread::get_id() == id_; }
    // Loop thread only.
    Context& context()
    {
        VEMO_CHECK_THREAD(loopThread_);
        return *context_;
    }
    // Ends the loop: the jobs posted before run, then `stopping`, then the
    // thread ends; later posts are refused. Safe to call more than once, from any thread but the loop's.
    void stop();

private:
    void run(std::function<void(Context&)> started, std::function<void()> stopping);

    std::thread thread_;
    std::thread::id id_;
    platform::UniqueFd wake_; // eventfd
    std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
    bool stopped_ = false;
    Context* context_ = nullptr;
    VEMO_THREAD_CHECKER(loopThread_);
};

} // namespace vemo::com::rpc
