/*
 * Runs the Cap'n Proto event loop on a thread of its own. The constructor starts the thread, which
 * sets up kj's async I/O and a TaskSet that logs failed tasks, then runs `started`, and only after
 * that lets the constructor return. post() queues a job under the mutex and writes to the eventfd
 * only when the queue was empty. The thread swaps out the whole queue, runs it without the lock,
 * drains or waits on the eventfd through the event port, and polls the loop. stop() sets the flag
 * and wakes the thread, which runs the jobs left, then `stopping`, and then clears the queue.
 */
#include "com/rpc/loop_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <future>

#include "platform/log.h"
#include "platform/thread.h"

namespace vemo::com::rpc {
namespace {

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
public:
    void taskFailed(kj::Exception&& exception) override
    {
        VEMO_LOG_DEBUG("remote calls: a background task ended: %s", exception.getDescription().cStr());
    }
};

} // namespace

LoopThread::LoopThread(std::function<void(Context&)> started, std::function<void()> stopping)
{
    VEMO_DETACH_THREAD_CHECKER(loopThread_);
    // Nonblocking, so the loop's read below returns at once when nothing was written. Without
    // EFD_SEMAPHORE, one read takes the whole count.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) {
        throw std::system_error(errno, std::generic_category(), "making the event loop's wake-up descriptor");
    }
    // `ready` is captured by reference; it stays alive because the constructor waits in
    // running.get() until the thread sets a value or an exception.
    std::promise<void> ready;
    auto running = ready.get_future();
    thread_ = std::thread([this, &ready, started = std::move(started), stopping = std::move(stopping)]() mutable {
        platform::setCurrentThreadName("vemo-rpc-loop");
        id_ = std::this_thread::get_id();
        VEMO_BIND_THREAD_CHECKER(loopThread_);
        bool signalled = false;
        try {
            auto io = kj::setupAsyncIo();
            LoggingErrorHandler errors;
            kj::TaskSet tasks(errors);
            Context context{*io.provider, *io.lowLevelProvider, io.unixEventPort,
                io.provider->getTimer(), tasks};
            // Points at a local of this thread; it is reset to null before the locals go.
            context_ = &context;
            started(context);
            // Set only after `started`, so a failure in setup or in `started` reaches the
            // constructor through set_exception instead.
            ready.set_value();
            signalled = true;
            kj::UnixEventPort::FdObserver observer(io.unixEventPort, wake_.get(), kj::UnixEventPort::FdObserver::OBSERVE_READ);
            for (;;) {
                std::vector<std::function<void()>> jobs;
                bool stopping_now;
                {
                    std::lock_guard guard(mutex_);
                    jobs.swap(jobs_);
                    stopping_now = stopped_;
                }
                // What was posted before the stop still runs (releases
                // posted on the way out, above all).
                for (auto& job : jobs) {
                    job();
                }
                jobs.clear();
                if (stopping_now) {
                    break;
                }
                std::uint64_t count = 0;
                // A failed read (nothing written yet) means no post is pending: wait until the
                // eventfd is readable. The next round's read then takes the count and resets it to
                // zero.
                if (::read(wake_.get(), &count, sizeof count) < 0) {
                    observer.whenBecomesReadable().wait(io.waitScope);
                }
                // Let the loop run what the jobs started before looking again.
                io.waitScope.poll();
            }
            // Runs while the loop still exists; the poll after it lets what it started go on.
            stopping();
            io.waitScope.poll();
            context_ = nullptr;
        } catch (...) {
            if (!signalled) {
                ready.set_exception(std::current_exception());
            } else {
                VEMO_LOG_ERROR("remote calls: the event loop failed and stopped");
            }
        }
        // Reached on every exit, including failure: later posts are refused, and jobs queued after
        // the last swap are dropped here.
        std::lock_guard guard(mutex_);
        stopped_ = true;
        jobs_.clear();
    });
    running.get();
}

LoopThread::~LoopThread() { stop(); }

bool LoopThread::post(std::function<void()> job)
{
    bool wasEmpty;
    {
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return false;
        }
        // Only a post into an empty queue writes, because the loop swaps out the queue whole, so
        // one wake covers every post made before that swap.
        wasEmpty = jobs_.empty();
        jobs_.push_back(std::move(job));
    }
    if (wasEmpty) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    }
    return true;
}

void LoopThread::stop()
{
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    // A thread cannot join itself, so on the loop thread stop() only sets the flag and wakes it.
    if (thread_.joinable() && !isCurrent()) {
        thread_.join();
    }
}

} // namespace vemo::com::rpc
