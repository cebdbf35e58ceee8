#include "com/rpc/loop.h"

#include <future>

#include "platform/log.h"

namespace vemo::com::rpc {
namespace {

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
public:
    void taskFailed(kj::Exception&& exception) override
    {
        VEMO_LOG_DEBUG("remote calls: a background task ended: %s", exception.getDescription().cStr());
    }
};

// The loop this thread holds now, if any.
thread_local const Loop* heldHere = nullptr;

// Runs one piece of loop work; a failure is logged, and the loop goes on.
template <class Work>
void runLogged(Work&& work)
{
    try {
        work();
    } catch (const kj::Exception& exception) {
        VEMO_LOG_ERROR("remote calls: work on the event loop failed: %s", exception.getDescription().cStr());
    } catch (const std::exception& exception) {
        VEMO_LOG_ERROR("remote calls: work on the event loop failed: %s", exception.what());
    }
}

int millisecondsUntil(kj::TimePoint when, kj::TimePoint now)
{
    if (when <= now) {
        return 0;
    }
    // Rounded up: a wake just before the timer would find nothing due.
    return static_cast<int>((when - now + 999999 * kj::NANOSECONDS) / kj::MILLISECONDS);
}

} // namespace

Loop::Loop(CallDispatcher& dispatcher, std::function<void()> stopping)
    : dispatcher_(dispatcher)
    , stopping_(std::move(stopping))
    , eventLoop_(reactor_)
    , errors_(std::make_unique<LoggingErrorHandler>())
    , tasks_(kj::heap<kj::TaskSet>(*errors_))
    , context_{reactor_, reactor_.timer(), *tasks_}
{
    dispatcher_.run([this] { lead(); });
}

Loop::~Loop()
{
    stop();
    heldHere = this;
    kj::WaitScope scope(eventLoop_);
    tasks_ = nullptr;
    heldHere = nullptr;
}

bool Loop::isCurrent() const { return heldHere == this; }

bool Loop::post(std::function<void()> job)
{
    {
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return false;
        }
        if (held_) {
            jobs_.push_back(std::move(job));
            return true;
        }
        held_ = true;
    }
    hold(std::move(job));
    return true;
}

void Loop::hold(std::function<void()> job)
{
    std::vector<std::function<void()>> jobs;
    jobs.push_back(std::move(job));
    bool wakeLeader = false;
    for (;;) {
        kj::Maybe<kj::TimePoint> next;
        {
            heldHere = this;
            kj::WaitScope scope(eventLoop_);
            for (auto& each : jobs) {
                runLogged(each);
                each = nullptr;
            }
            jobs.clear();
            // Whatever the jobs set going (a request's write, above all) is
            // done before the loop is let go.
            runLogged([&] { scope.poll(); });
            next = reactor_.nextTimer();
            heldHere = nullptr;
        }
        std::lock_guard guard(mutex_);
        if (jobs_.empty()) {
            held_ = false;
            nextTimer_ = next;
            KJ_IF_MAYBE (due, next) {
                KJ_IF_MAYBE (until, leaderUntil_) {
                    wakeLeader = leaderWaiting_ && *due < *until;
                } else {
                    wakeLeader = leaderWaiting_;
                }
            }
            break;
        }
        jobs.swap(jobs_);
    }
    // A timer set meanwhile that is due before the leader would wake.
    if (wakeLeader) {
        reactor_.wake();
    }
}

void Loop::lead()
{
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard guard(mutex_);
            if (stopped_) {
                return;
            }
            leaderUntil_ = nextTimer_;
            KJ_IF_MAYBE (due, nextTimer_) {
                timeout = millisecondsUntil(*due, reactor_.now());
            }
            leaderWaiting_ = true;
        }
        auto events = reactor_.waitForEvents(timeout);
        {
            std::lock_guard guard(mutex_);
            leaderWaiting_ = false;
        }
        // An object call that this work hands to the pool is run here, by
        // the thread that read it, once another thread leads.
        CallDispatcher::Claim claim(dispatcher_);
        if (!post([this, events = std::move(events)] { reactor_.dispatch(events); })) {
            return;
        }
        if (claim.taken()) {
            dispatcher_.run([this] { lead(); });
            claim.run();
            return;
        }
    }
}

void Loop::stop()
{
    {
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return;
        }
    }
    std::promise<void> stopped;
    if (post([this, &stopped] {
            stopping_();
            stopped.set_value();
        })) {
        stopped.get_future().wait();
    }
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    reactor_.wake();
}

} // namespace vemo::com::rpc
