// Where incoming calls run, and how a thread waits for its outgoing ones.
//
// Every call carries a causality: the chain of calls it belongs to. A
// thread that makes a call waits for the reply; while it waits, an incoming
// call of its own chain (a sink called back by the object it called, or a
// call made from inside that callback) runs on this very thread, as the
// nested call of a single-threaded program would. Locks the waiting thread
// holds therefore stay usable by the callback. Every other incoming call
// runs on a pool thread, so a call that blocks in the object does not hold
// up the others; the pool grows while all its threads are busy.
//
// The dispatcher is one per process (owned by the runtime). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "com/rpc/proxy.h"
#include "platform/tick.h"

namespace vemo::com::rpc {

struct Causality {
    std::uint64_t origin = 0; // the process that started the chain
    std::uint64_t serial = 0; // its number there
    bool operator==(const Causality&) const = default;
};

struct CausalityHash {
    std::size_t operator()(const Causality& c) const noexcept { return c.origin * 31 + c.serial; }
};

class ThreadContext;

// Lets a thread that waits for a reply read the event loop's sockets
// itself, so that its reply wakes it rather than another thread that
// would then have to wake it. The event loop implements it; one thread
// at a time reads.
class ReplyReader {
public:
    virtual ~ReplyReader() = default;
    // Takes the reading seat for this thread; false when another has it.
    virtual bool enterReader() = 0;
    virtual void leaveReader() = 0;
    // Seat holder: waits up to `timeoutMs` (-1: no limit) for the sockets
    // or a wakeReader() and runs what came; false when there is nothing
    // to read any more (the loop has stopped): the seat is then given up.
    virtual bool readOnce(int timeoutMs) = 0;
    // Any thread: ends the seat holder's readOnce.
    virtual void wakeReader() = 0;
};

// An outgoing call's reply, filled on the loop, waited for by the
// calling thread.
class PendingCall {
public:
    explicit PendingCall(std::shared_ptr<ThreadContext> waiter)
        : waiter_(std::move(waiter))
    {
    }
    // Hands over the reply and wakes the waiter. When the waiter gave up,
    // the reply is dropped on a pool thread (it may hold this process's
    // objects, whose releases must not run as loop work).
    // Only the first completion counts.
    void complete(Reply&& reply);
    // The loop has built the request: the caller's arguments are no
    // longer needed, so the caller may now give up waiting.
    void markSent();
    Reply& reply() { return reply_; }

private:
    friend class ThreadContext;
    std::shared_ptr<ThreadContext> waiter_;
    Reply reply_;
    bool done_ = false;
    bool sent_ = false;
    bool abandoned_ = false;
};

class CallDispatcher;

class ThreadContext : public std::enable_shared_from_this<ThreadContext> {
public:
    ThreadContext(CallDispatcher& dispatcher, Causality own);

    // The calling thread's context, made on first use.
    static std::shared_ptr<ThreadContext> current();

    // The chain this thread works for now.
    Causality causality() const { return current_; }

    // Runs `send` (which starts `call`; false when it could not) and waits
    // until `call` is complete, running meanwhile the calls of this
    // thread's chain delivered to it. The thread counts as waiting before
    // `send` runs, so a callback that comes back at once finds it.
    // RPC_E_TIMEOUT when `deadline` passes first (the call is then
    // abandoned); RPC_E_DISCONNECTED when `send` failed.
    HRESULT wait(PendingCall& call, const platform::Deadline& deadline, const std::function<bool()>& send);

    // Runs `job` on this thread at its next wake (from the loop).
    void deliver(std::function<void()> job);

    // Makes the thread work for `chain` while it runs an incoming call.
    class Scope {
    public:
        Scope(ThreadContext& context, Causality chain)
            : context_(context)
            , saved_(context.current_)
        {
            context_.current_ = chain;
        }
        ~Scope() { context_.current_ = saved_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ThreadContext& context_;
        Causality saved_;
    };

private:
    friend class PendingCall;
    // Wakes this thread's wait, with `mutex_` just given up; `reading` as
    // it was under the lock.
    void wakeUp(bool reading);

    CallDispatcher& dispatcher_;
    Causality current_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> inbox_;
    bool reading_ = false; // the thread waits in the reading seat
};

class CallDispatcher {
public:
    explicit CallDispatcher(std::uint64_t processToken);
    ~CallDispatcher();
    CallDispatcher(const CallDispatcher&) = delete;
    CallDispatcher& operator=(const CallDispatcher&) = delete;

    // A new chain started by this process.
    Causality newChain();
    // Runs an incoming call of chain `chain`: on the thread waiting in that
    // chain, else on a pool thread.
    void dispatch(Causality chain, std::function<void()> job);
    // Whether a thread waits in `chain` now (its calls then run on it, in
    // the order they come).
    bool hasWaiter(const Causality& chain);
    // Runs `job` on a pool thread (releases that must not run on the loop
    // thread).
    void run(std::function<void()> job);
    // Ends the pool: idle threads leave; busy ones leave after their call.
    void stop();

    // Threads the pool has now, busy or idle (tests and diagnostics).
    std::size_t poolSize();
    // How long a thread beyond the warm ones waits idle before it goes
    // (kInfinite: it stays); work goes to the thread idle the shortest.
    void setIdleLifetime(platform::Milliseconds lifetime);

    // Where waiting threads may read their replies themselves (set once,
    // by the runtime, before any call).
    void setReplyReader(ReplyReader* reader) { reader_ = reader; }

private:
    struct Job {
        Causality chain;
        std::function<void()> work;
    };

public:
    // While a claim lives on a thread, the first job that this thread hands
    // to the pool stays with the claim, for the thread to run itself: the
    // loop's leader runs the call it has just read, without a hand-off.
    class Claim {
    public:
        explicit Claim(CallDispatcher& dispatcher);
        // A job claimed and not run goes to the pool.
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        bool taken() const { return job_.has_value(); }
        // Ends the claim and runs its job on this thread, in its chain.
        void run();

    private:
        friend class CallDispatcher;
        void end();
        CallDispatcher& dispatcher_;
        std::optional<Job> job_;
        Claim* previous_;
        bool active_ = true;
    };

private:
    friend class ThreadContext;
    void enterWait(const Causality& chain, ThreadContext* context, ThreadContext*& previous);
    void leaveWait(const Causality& chain, ThreadContext* previous);
    void worker();

    std::uint64_t token_;
    std::atomic<std::uint64_t> serial_{0};
    ReplyReader* reader_ = nullptr;

    std::mutex waitingMutex_;
    std::unordered_map<Causality, ThreadContext*, CausalityHash> waiting_;

    // An idle pool thread, waiting to be handed work.
    struct IdleThread {
        std::condition_variable wake;
        bool called = false;
    };

    std::mutex poolMutex_;
    // The idle threads, the one idle the shortest last: work goes to it, so
    // threads beyond the pool's need stay idle and go after their lifetime.
    std::vector<IdleThread*> idleThreads_;
    std::condition_variable poolEmpty_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0; // threads waiting for work (also those called and not yet awake)
    std::size_t starting_ = 0; // threads made that have not looked for work yet
    platform::Milliseconds idleLifetime_{30000};
    bool stopping_ = false;
};

// The process's dispatcher (owned by the runtime); made with it.
CallDispatcher& callDispatcher();

} // namespace vemo::com::rpc
