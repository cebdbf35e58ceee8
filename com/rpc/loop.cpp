#include "com/rpc/loop.h"

#include <algorithm>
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
template <class Work> void runLogged(Work&& work)
{
    try {
        work();
    } catch (const kj::Exception& exception) {
        VEMO_LOG_ERROR("remote calls: work on the event loop failed: %s", exception.getDescription().cStr());
    } catch (const std::exception& exception) {
        VEMO_LOG_ERROR("remote calls: work on the event loop failed: %s", exception.what());
    } catch (...) {
        VEMO_LOG_ERROR("remote calls: work on the event loop failed");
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
    , reactor_(std::make_unique<Reactor>())
    , eventLoop_(std::make_unique<kj::EventLoop>(*reactor_))
    , errors_(std::make_unique<LoggingErrorHandler>())
    , tasks_(std::make_unique<kj::TaskSet>(*errors_))
    , context_{*reactor_, reactor_->timer(), *tasks_}
{
    dispatcher_.run([this] { lead(); });
}

Loop::~Loop()
{
    stop();
    heldHere = this;
    kj::WaitScope scope(*eventLoop_);
    tasks_ = nullptr;
    heldHere = nullptr;
}

bool Loop::isCurrent() const
{
    return heldHere == this;
}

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
    bool wakeSleeper = false;
    for (;;) {
        kj::Maybe<kj::TimePoint> next;
        {
            heldHere = this;
            kj::WaitScope scope(*eventLoop_);
            reactor_->moveTimersOn();
            for (auto& each : jobs) {
                runLogged(each);
                each = nullptr;
            }
            jobs.clear();
            // Whatever the jobs set going (a request's write, above all) is
            // done before the loop is let go.
            runLogged([&] { scope.poll(); });
            next = reactor_->nextTimer();
            heldHere = nullptr;
        }
        std::lock_guard guard(mutex_);
        // Told at every round: a holder kept busy by a stream of posts
        // must not leave the waiting threads a timer that has long run.
        nextTimer_ = next;
        if (jobs_.empty()) {
            held_ = false;
            wakeSleeper = sleepsPastTimer();
            break;
        }
        jobs.swap(jobs_);
    }
    // A timer set meanwhile that is due before the waiting thread would
    // wake, or one left to it while this thread held the loop.
    if (wakeSleeper) {
        reactor_->wake();
    }
}

bool Loop::sleepsPastTimer() const
{
    KJ_IF_MAYBE (due, nextTimer_) {
        for (const Sleeper* sleeper : {&leaderSleeper_, &seatSleeper_}) {
            if (!sleeper->waiting) {
                continue;
            }
            KJ_IF_MAYBE (until, sleeper->until) {
                if (*due < *until) {
                    return true;
                }
            } else {
                return true;
            }
        }
    }
    return false;
}

int Loop::sleepFor(Sleeper& sleeper, int timeoutMs)
{
    sleeper.waiting = true;
    sleeper.until = nullptr;
    KJ_IF_MAYBE (due, nextTimer_) {
        const int untilTimer = millisecondsUntil(*due, reactor_->now());
        // A timer already due while another thread holds the loop is run
        // by that thread; waking for it now would only spin.
        if (untilTimer > 0 || !held_) {
            sleeper.until = *due;
            return timeoutMs < 0 ? untilTimer : std::min(timeoutMs, untilTimer);
        }
    }
    return timeoutMs;
}

bool Loop::postWaitResult(Sleeper& sleeper, std::vector<epoll_event> events)
{
    {
        std::lock_guard guard(mutex_);
        sleeper.waiting = false;
        if (stopped_) {
            return false;
        }
        bool timerDue = false;
        KJ_IF_MAYBE (due, nextTimer_) {
            timerDue = *due <= reactor_->now();
        }
        if (events.empty() && (!timerDue || held_)) {
            // Nothing came, and no timer this thread must run: nothing to
            // post (a holder runs the timers due before it lets go).
            return true;
        }
        if (held_) {
            found_.insert(found_.end(), events.begin(), events.end());
            if (!foundQueued_) {
                foundQueued_ = true;
                jobs_.push_back([this] {
                    std::vector<epoll_event> found;
                    {
                        std::lock_guard guard(mutex_);
                        found.swap(found_);
                        foundQueued_ = false;
                    }
                    reactor_->dispatch(found);
                });
            }
            return true;
        }
        held_ = true;
    }
    hold([this, &events] { reactor_->dispatch(events); });
    return true;
}

bool Loop::stopped()
{
    std::lock_guard guard(mutex_);
    return stopped_;
}

std::size_t Loop::queuedJobs()
{
    std::lock_guard guard(mutex_);
    return jobs_.size();
}

void Loop::lead()
{
    for (;;) {
        int timeout = -1;
        {
            std::unique_lock lock(mutex_);
            // A waiting thread reads the sockets now: its reply should wake
            // it, not this thread.
            while (reader_ && !stopped_) {
                leaderAside_ = true;
                seatFree_.wait(lock);
            }
            leaderAside_ = false;
            if (stopped_) {
                return;
            }
            timeout = sleepFor(leaderSleeper_, -1);
        }
        bool woken = false;
        auto events = reactor_->waitForEvents(timeout, woken);
        bool reading;
        {
            std::lock_guard guard(mutex_);
            leaderSleeper_.waiting = false;
            reading = reader_;
        }
        // A wake that came while a waiting thread reads is left for it
        // (this thread then stands aside).
        if (woken && !reading) {
            reactor_->clearWake();
        }
        // An object call that this work hands to the pool is run here, by
        // the thread that read it.
        CallDispatcher::Claim claim(dispatcher_);
        if (!postWaitResult(leaderSleeper_, std::move(events))) {
            return;
        }
        if (claim.taken()) {
            startCall();
            claim.run();
            if (!endCall()) {
                return; // another thread leads now
            }
        }
    }
}

void Loop::startCall()
{
    bool spawn = false;
    bool tell = false;
    {
        std::lock_guard guard(mutex_);
        callRunning_ = true;
        callSince_ = std::chrono::steady_clock::now();
        if (!standbyPresent_) {
            standbyPresent_ = true;
            spawn = true;
        } else {
            // A standby that waits for an earlier call's deadline wakes
            // before this call's: it is told nothing.
            tell = !standbyTimed_;
            standbyTimed_ = true;
        }
    }
    if (spawn) {
        dispatcher_.run([this] { standBy(); });
    } else if (tell) {
        standby_.notify_one();
    }
}

bool Loop::endCall()
{
    std::lock_guard guard(mutex_);
    if (!callRunning_) {
        return false;
    }
    callRunning_ = false;
    return true;
}

void Loop::standBy()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_) {
            standbyPresent_ = false;
            return;
        }
        // The deadline of the latest call the leader started: a call
        // started later has a later one, so waiting for it misses none.
        const auto deadline = callSince_ + kTakeOver;
        const auto now = std::chrono::steady_clock::now();
        if (callRunning_ && now >= deadline) {
            // The leader's call takes long (it may block): lead instead.
            callRunning_ = false;
            standbyPresent_ = false;
            lock.unlock();
            lead();
            return;
        }
        if (now < deadline) {
            standbyTimed_ = true;
            standby_.wait_until(lock, deadline);
        } else {
            // No call for kTakeOver: woken by the leader's next call, not
            // by a clock.
            standbyTimed_ = false;
            standby_.wait(lock);
        }
    }
}

bool Loop::enterReader()
{
    std::lock_guard guard(mutex_);
    if (stopped_ || reader_) {
        return false;
    }
    reader_ = true;
    return true;
}

void Loop::leaveReader()
{
    bool aside;
    bool timerDue = false;
    {
        std::lock_guard guard(mutex_);
        reader_ = false;
        aside = leaderAside_;
        // The reader may have taken a wake that told the leader of an
        // earlier timer.
        timerDue = sleepsPastTimer();
    }
    if (aside) {
        seatFree_.notify_all();
    } else if (timerDue) {
        reactor_->wake();
    }
}

bool Loop::readOnce(int timeoutMs)
{
    {
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return false;
        }
        timeoutMs = sleepFor(seatSleeper_, timeoutMs);
    }
    bool woken = false;
    auto events = reactor_->waitForEvents(timeoutMs, woken);
    if (woken) {
        reactor_->clearWake();
    }
    // A wake alone (the waiting thread's reply or callback came through
    // another thread) is no loop work.
    return postWaitResult(seatSleeper_, std::move(events));
}

void Loop::wakeReader()
{
    reactor_->wake();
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
    seatFree_.notify_all();
    standby_.notify_all();
    reactor_->wake();
}

} // namespace vemo::com::rpc
