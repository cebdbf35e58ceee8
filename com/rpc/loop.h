// The process's Cap'n Proto event loop: every connection, capability and
// promise of the remote call layer lives in it. It is held by one thread at
// a time, not owned by one: a thread that posts work while nobody holds
// the loop runs it at once, itself (a caller sends its own request), and
// one thread, the leader, waits for the sockets without holding the loop
// and runs what it is woken for. When that work hands an object call to
// the pool, the leader keeps the call and runs it itself (the thread that
// read a call runs it), then leads on; a standby thread of the pool takes
// over the lead when the call runs longer than kTakeOver, so a call that
// blocks holds up the others for that long at most. A thread waiting for a reply may take the
// reading seat: the leader then stands aside and the waiting thread reads
// the sockets, so its reply wakes it directly. Loop code never runs an
// object's own code. Owned by the runtime; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <kj/async.h>
#include <kj/timer.h>

#include "com/rpc/call_dispatcher.h"
#include "com/rpc/reactor.h"

namespace vemo::com::rpc {

class Loop final : public ReplyReader {
public:
    // How long the leader may run a call it read before another thread
    // leads instead. The standby waits for the deadline of the call
    // running when it looks, or for the leader's next call when none runs.
    static constexpr std::chrono::microseconds kTakeOver{1000};

    // What the loop owns; reachable only by its holder.
    struct Context {
        Reactor& reactor;
        kj::Timer& timer;
        kj::TaskSet& tasks;
    };
    // Starts the first leader on a thread of `dispatcher`'s pool, where
    // later leaders run too; `stopping` runs last on the loop.
    Loop(CallDispatcher& dispatcher, std::function<void()> stopping);
    // Stops the loop.
    ~Loop() override;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Runs `job` on the loop: on this thread now when nobody holds the
    // loop, else by its holder before it lets go. False (and `job` dropped
    // on the caller's thread) once the loop has stopped.
    bool post(std::function<void()> job);
    // Whether this thread holds the loop now.
    bool isCurrent() const;
    // Loop holder only.
    Context& context() { return context_; }
    // Ends the loop: the jobs posted before run, then `stopping`; later
    // posts are refused and the leader leaves. Safe to call more than once,
    // from any thread that does not hold the loop.
    void stop();

    // Whether the loop has stopped (the process is ending): posts are refused.
    bool stopped();
    // Jobs waiting for the holder now (diagnostics and tests).
    std::size_t queuedJobs();

    // ReplyReader
    bool enterReader() override;
    void leaveReader() override;
    bool readOnce(int timeoutMs) override;
    void wakeReader() override;

private:
    void lead();
    // The leader is about to run a call it read / has run it: false when
    // the standby took over the lead meanwhile.
    void startCall();
    bool endCall();
    void standBy();
    // A thread that waits for the sockets (the leader or the reader) and
    // the timer it means to wake for (null: none).
    struct Sleeper {
        bool waiting = false;
        kj::Maybe<kj::TimePoint> until;
    };
    // Under the mutex: how long a thread may wait for the sockets before a
    // timer needs it (-1: no timer does), bounded by `timeoutMs`; the
    // thread counts as waiting from here until it reports back through
    // wokeUp. A timer due while another thread holds the loop is that
    // holder's: it runs it before letting go and wakes the sleeper when a
    // timer is left.
    int sleepFor(Sleeper& sleeper, int timeoutMs);
    // Posts what `sleeper`'s wait for the sockets brought: nothing when it
    // found no readiness and no timer is due for it. Work of this kind queued behind a
    // holder is one job at most, however often the waiters come back.
    // False once the loop has stopped.
    bool postWaitResult(Sleeper& sleeper, std::vector<epoll_event> events);
    // Under the mutex: a thread waits for the sockets beyond the next
    // timer (it must be woken to see it).
    bool sleepsPastTimer() const;
    // Holds the loop on this thread: runs `job`, the jobs posted meanwhile
    // and what they set going, then lets go.
    void hold(std::function<void()> job);

    CallDispatcher& dispatcher_;
    std::function<void()> stopping_;
    // Held by pointer: their destructors may throw, as kj's do.
    std::unique_ptr<Reactor> reactor_;
    std::unique_ptr<kj::EventLoop> eventLoop_;
    std::unique_ptr<kj::TaskSet::ErrorHandler> errors_;
    std::unique_ptr<kj::TaskSet> tasks_;
    Context context_;

    std::mutex mutex_;
    bool held_ = false;
    std::vector<std::function<void()>> jobs_;
    bool stopped_ = false;
    bool reader_ = false; // a waiting thread has the reading seat
    bool leaderAside_ = false; // the leader waits for the seat to be free
    std::condition_variable seatFree_;
    bool callRunning_ = false; // the leader runs a call it read
    std::chrono::steady_clock::time_point callSince_;
    bool standbyPresent_ = false;
    // The standby waits for a call's deadline, not to be told of the
    // next call.
    bool standbyTimed_ = false;
    std::condition_variable standby_;
    // When the next timer is due, as the holder saw it last (told at each
    // round of its work, not only when it lets go), and who waits for the
    // sockets until when (so that an earlier timer wakes them).
    kj::Maybe<kj::TimePoint> nextTimer_;
    Sleeper leaderSleeper_;
    Sleeper seatSleeper_;
    // Readiness found by waiting threads while another held the loop, for
    // the one job in jobs_ that hands it to the watches (queued: true).
    std::vector<epoll_event> found_;
    bool foundQueued_ = false;
};

} // namespace vemo::com::rpc
