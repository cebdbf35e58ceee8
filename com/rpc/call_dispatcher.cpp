#include "com/rpc/call_dispatcher.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

#include "platform/thread.h"
#include "platform/time_scale.h"

namespace vemo::com::rpc {
namespace {

// The pool keeps a couple of threads warm and lets the rest go after a
// while without work; it never refuses a call (a full pool would let
// nested calls wait for each other forever), but it stops growing here
// and queues.
constexpr std::size_t kWarmThreads = 2;
constexpr std::size_t kMaxThreads = 512;

thread_local CallDispatcher::Claim* currentClaim = nullptr;
// This thread's context, once made.
thread_local ThreadContext* thisThread = nullptr;

int millisecondsLeft(const platform::Deadline& deadline)
{
    const auto left = deadline.remaining();
    return left == platform::kInfinite ? -1 : static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, INT32_MAX));
}

} // namespace

// --------------------------------------------------------------- PendingCall

void PendingCall::complete(Reply&& reply)
{
    ThreadContext& waiter = *waiter_;
    std::unique_lock lock(waiter.mutex_);
    if (done_) {
        return;
    }
    sent_ = true;
    if (abandoned_) {
        lock.unlock();
        // Nobody reads this reply; what it holds goes on a pool thread.
        auto dropped = std::make_shared<Reply>(std::move(reply));
        waiter.dispatcher_.run([dropped] { dropped->interfaces.clear(); });
        return;
    }
    reply_ = std::move(reply);
    done_ = true;
    // Woken after the lock is given up, so the waiter does not wake into it.
    // The waiter lives on: this call holds it.
    const bool reading = waiter.reading_;
    lock.unlock();
    if (&waiter != thisThread) {
        waiter.wakeUp(reading);
    }
}

void PendingCall::markSent()
{
    ThreadContext& waiter = *waiter_;
    bool reading;
    {
        std::lock_guard guard(waiter.mutex_);
        sent_ = true;
        reading = waiter.reading_;
    }
    if (&waiter != thisThread) {
        waiter.wakeUp(reading);
    }
}

// ------------------------------------------------------------- ThreadContext

ThreadContext::ThreadContext(CallDispatcher& dispatcher, Causality own)
    : dispatcher_(dispatcher)
    , current_(own)
{
}

namespace {

// Set when this thread's context is destroyed (its thread ends, or the
// process exits and the runtime's exit handler still releases proxies on
// the main thread afterwards). Trivially destructible, so it stays
// readable to the end.
thread_local bool contextGone = false;

struct ContextSlot {
    std::shared_ptr<ThreadContext> context;
    ~ContextSlot()
    {
        contextGone = true;
        thisThread = nullptr;
    }
};

} // namespace

std::shared_ptr<ThreadContext> ThreadContext::current()
{
    if (contextGone) {
        // Past this thread's end: a context of its own for the last calls.
        CallDispatcher& dispatcher = callDispatcher();
        return std::make_shared<ThreadContext>(dispatcher, dispatcher.newChain());
    }
    thread_local ContextSlot slot;
    if (!slot.context) {
        CallDispatcher& dispatcher = callDispatcher();
        slot.context = std::make_shared<ThreadContext>(dispatcher, dispatcher.newChain());
        thisThread = slot.context.get();
    }
    return slot.context;
}

void ThreadContext::deliver(std::function<void()> job)
{
    bool reading;
    {
        std::lock_guard guard(mutex_);
        inbox_.push_back(std::move(job));
        reading = reading_;
    }
    if (this != thisThread) {
        wakeUp(reading);
    }
}

void ThreadContext::wakeUp(bool reading)
{
    if (reading) {
        dispatcher_.reader_->wakeReader();
    } else {
        wake_.notify_all();
    }
}

HRESULT ThreadContext::wait(PendingCall& call, const platform::Deadline& deadline, const std::function<bool()>& send)
{
    const Causality chain = current_;
    ThreadContext* previous = nullptr;
    dispatcher_.enterWait(chain, this, previous);
    if (!send()) {
        dispatcher_.leaveWait(chain, previous);
        return RPC_E_DISCONNECTED;
    }
    HRESULT result = S_OK;
    ReplyReader* const reader = dispatcher_.reader_;
    bool seated = false;
    {
        std::unique_lock lock(mutex_);
        // The calls of this chain that came before the reply run before the
        // wait ends, as they would have in one thread: a release the callee
        // made before answering is done when the caller goes on.
        while (!call.done_ || !inbox_.empty()) {
            if (!inbox_.empty()) {
                auto job = std::move(inbox_.front());
                inbox_.pop_front();
                // The seat is given up while the job runs: a call it makes
                // reads for itself, and no reply of another thread waits
                // for a job that may block.
                const bool wasSeated = std::exchange(seated, false);
                reading_ = false;
                lock.unlock();
                if (wasSeated) {
                    reader->leaveReader();
                }
                job();
                job = nullptr; // what it held goes before the lock is taken again
                lock.lock();
                continue;
            }
            if (call.done_) {
                continue;
            }
            // A call is given up only once the loop has built it from
            // the caller's arguments, which go when this wait returns.
            if (deadline.expired() && call.sent_) {
                call.abandoned_ = true;
                result = RPC_E_TIMEOUT;
                break;
            }
            // The first waiter reads the sockets itself while it waits: its
            // reply then wakes it directly. The others wait to be woken.
            if (!seated && reader != nullptr && reader->enterReader()) {
                seated = true;
                reading_ = true;
            }
            if (seated) {
                lock.unlock();
                if (!reader->readOnce(deadline.expired() ? -1 : millisecondsLeft(deadline))) {
                    reader->leaveReader();
                    lock.lock();
                    seated = false;
                    reading_ = false;
                    continue;
                }
                lock.lock();
                continue;
            }
            const auto left = deadline.remaining();
            if (left == platform::kInfinite || deadline.expired()) {
                wake_.wait(lock);
            } else {
                wake_.wait_for(lock, left);
            }
        }
        reading_ = false;
    }
    if (seated) {
        reader->leaveReader();
    }
    dispatcher_.leaveWait(chain, previous);
    // Calls delivered while this wait ended run on the pool: no thread of
    // the chain waits any more.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard guard(mutex_);
        if (previous != this) {
            left.swap(inbox_);
        }
    }
    for (auto& job : left) {
        dispatcher_.dispatch(chain, std::move(job));
    }
    return result;
}

// ------------------------------------------------------------ CallDispatcher

CallDispatcher::CallDispatcher(std::uint64_t processToken)
    : token_(processToken)
{
}

CallDispatcher::~CallDispatcher()
{
    stop();
}

void CallDispatcher::setIdleLifetime(platform::Milliseconds lifetime)
{
    std::lock_guard lock(poolMutex_);
    idleLifetime_ = lifetime;
}

Causality CallDispatcher::newChain()
{
    return Causality{token_, serial_.fetch_add(1) + 1};
}

void CallDispatcher::enterWait(const Causality& chain, ThreadContext* context, ThreadContext*& previous)
{
    std::lock_guard guard(waitingMutex_);
    auto [entry, inserted] = waiting_.try_emplace(chain, context);
    previous = inserted ? nullptr : entry->second;
    entry->second = context;
}

void CallDispatcher::leaveWait(const Causality& chain, ThreadContext* previous)
{
    std::lock_guard guard(waitingMutex_);
    if (previous != nullptr) {
        waiting_[chain] = previous;
    } else {
        waiting_.erase(chain);
    }
}

void CallDispatcher::dispatch(Causality chain, std::function<void()> job)
{
    {
        std::lock_guard guard(waitingMutex_);
        if (const auto found = waiting_.find(chain); found != waiting_.end()) {
            found->second->deliver(std::move(job));
            return;
        }
    }
    if (Claim* claim = currentClaim; claim != nullptr && &claim->dispatcher_ == this && !claim->job_) {
        claim->job_.emplace(Job{chain, std::move(job)});
        return;
    }
    std::unique_lock lock(poolMutex_);
    if (stopping_) {
        return;
    }
    queue_.push_back(Job{chain, std::move(job)});
    // Every waiting job needs a thread of its own that is free for it: a
    // job must never wait behind one that blocks.
    if (queue_.size() > idle_ + starting_ && threads_ < kMaxThreads) {
        ++threads_;
        ++starting_;
        lock.unlock();
        std::thread([this] { worker(); }).detach();
        return;
    }
    if (!idleThreads_.empty()) {
        IdleThread* next = idleThreads_.back();
        idleThreads_.pop_back();
        next->called = true;
        next->wake.notify_one();
    }
}

bool CallDispatcher::hasWaiter(const Causality& chain)
{
    std::lock_guard guard(waitingMutex_);
    return waiting_.count(chain) != 0;
}

void CallDispatcher::run(std::function<void()> job)
{
    dispatch(newChain(), std::move(job));
}

void CallDispatcher::worker()
{
    platform::setCurrentThreadName("vemo-rpc-call");
    auto context = ThreadContext::current();
    std::unique_lock lock(poolMutex_);
    --starting_;
    for (;;) {
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            {
                ThreadContext::Scope scope(*context, job.chain);
                job.work();
                job.work = nullptr; // what the job held goes before the thread looks for more
            }
            lock.lock();
            continue;
        }
        if (stopping_) {
            break;
        }
        ++idle_;
        IdleThread self;
        idleThreads_.push_back(&self);
        const auto called = [&] { return self.called || stopping_; };
        bool woken = true;
        if (idleLifetime_ == platform::kInfinite) {
            self.wake.wait(lock, called);
        } else {
            woken = self.wake.wait_for(lock, idleLifetime_, called);
        }
        if (!self.called) {
            idleThreads_.erase(std::find(idleThreads_.begin(), idleThreads_.end(), &self));
        }
        --idle_;
        if (!woken && threads_ > kWarmThreads) {
            break;
        }
    }
    --threads_;
    poolEmpty_.notify_all();
}

void CallDispatcher::stop()
{
    std::unique_lock lock(poolMutex_);
    stopping_ = true;
    queue_.clear();
    for (IdleThread* idle : idleThreads_) {
        idle->wake.notify_one();
    }
}

CallDispatcher::Claim::Claim(CallDispatcher& dispatcher)
    : dispatcher_(dispatcher)
    , previous_(currentClaim)
{
    currentClaim = this;
}

CallDispatcher::Claim::~Claim()
{
    end();
    if (job_) {
        dispatcher_.dispatch(job_->chain, std::move(job_->work));
    }
}

void CallDispatcher::Claim::end()
{
    if (active_) {
        currentClaim = previous_;
        active_ = false;
    }
}

void CallDispatcher::Claim::run()
{
    end();
    if (!job_) {
        return;
    }
    Job job = std::move(*job_);
    job_.reset();
    auto context = ThreadContext::current();
    ThreadContext::Scope scope(*context, job.chain);
    job.work();
    job.work = nullptr; // what the job held goes in its chain
}

std::size_t CallDispatcher::poolSize()
{
    std::lock_guard guard(poolMutex_);
    return threads_;
}

} // namespace vemo::com::rpc
