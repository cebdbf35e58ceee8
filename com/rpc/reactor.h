// What the remote call layer's event loop waits on: its descriptors (the
// connections' sockets, the server socket) and its timers, through one
// epoll instance. Unlike an event port that one thread owns, it lets any
// thread wait for readiness without holding the loop (waitForEvents), so
// the thread that is woken can go on to run what it read; everything else
// belongs to whoever holds the loop (see loop.h).
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <kj/async-io.h>
#include <kj/async.h>
#include <kj/timer.h>

#include "platform/socket.h"

namespace vemo::com::rpc {

class Reactor final : public kj::EventPort {
public:
    Reactor();
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // One descriptor watched for readiness (edge-triggered: a promise
    // resolves on readiness that came after the last read or write found
    // nothing to do). Once the peer's end has been reported, the descriptor
    // stays readable: a read can no longer wait. Writability is watched
    // only while a write waits, so that the peer's every read does not wake
    // a thread here. Loop holder only.
    class Watch {
    public:
        Watch(Reactor& reactor, int fd);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        kj::Promise<void> readable();
        kj::Promise<void> writable();

    private:
        friend class Reactor;
        void fire(std::uint32_t events);
        void watchWrites(bool on);

        Reactor& reactor_;
        int fd_;
        std::uint64_t id_;
        bool readReady_ = false;
        bool writeReady_ = false;
        bool ended_ = false; // the peer's end was reported (hang-up or error)
        kj::Maybe<kj::Own<kj::PromiseFulfiller<void>>> reader_;
        kj::Maybe<kj::Own<kj::PromiseFulfiller<void>>> writer_;
    };

    // Any thread, without the loop: waits up to `timeoutMs` (-1: no limit)
    // for readiness or a wake(); the events go to dispatch() afterwards.
    // Whether a wake() came is told apart: `woken`.
    std::vector<epoll_event> waitForEvents(int timeoutMs, bool& woken);
    // Any thread: takes back a wake() that this thread was meant to see.
    // Until then every wait ends at once, so a wake meant for another
    // waiting thread is left for it.
    void clearWake();
    // Loop holder: hands `events` to their watches (those of watches gone
    // meanwhile are dropped) and moves the timers on.
    void dispatch(const std::vector<epoll_event>& events);
    // Loop holder: when the next timer is due, if one is set.
    kj::Maybe<kj::TimePoint> nextTimer() { return timer_.nextEvent(); }
    kj::TimePoint now() const;
    kj::Timer& timer() { return timer_; }
    // Loop holder: brings the timers' clock to now (delays set after it
    // count from now) and runs those due.
    void moveTimersOn() { timer_.advanceTo(now()); }

    // kj::EventPort. wait() looks for readiness on the holder; poll() only
    // moves the timers on (the waiting thread looks at the sockets).
    bool wait() override;
    bool poll() override;
    // Any thread: ends a waitForEvents now.
    void wake() const override;

private:
    void dispatchOne(const epoll_event& event);

    platform::UniqueFd epoll_;
    platform::UniqueFd wake_; // eventfd, watched as id 0
    kj::TimerImpl timer_;
    std::unordered_map<std::uint64_t, Watch*> watches_;
    std::uint64_t nextId_ = 0;
};

// A connected, non-blocking stream socket as Cap'n Proto's transport reads
// and writes it: reads go through a small buffer so that a message's
// header and body usually take one system call; writes never raise
// SIGPIPE (a peer that went away is a disconnection).
//
// The message that closes a finished call (the caller's Finish after each
// reply) is held back and goes out in front of the next message, so that
// a peer that went idle after replying is not woken for it alone. It is
// held kHoldBound at most: then it goes out by itself; it also goes out
// before shutdownWrite. Order is kept: nothing overtakes it. Loop holder
// only.
class SocketStream final : public kj::AsyncIoStream {
public:
    // The longest a closing message waits for company, and the most bytes
    // of such messages held at once.
    static constexpr kj::Duration kHoldBound = 50 * kj::MILLISECONDS;
    static constexpr std::size_t kHoldBytes = 4096;

    SocketStream(Reactor& reactor, platform::UniqueFd socket);

    kj::Promise<std::size_t> tryRead(void* buffer, std::size_t minBytes, std::size_t maxBytes) override;
    kj::Promise<void> write(const void* buffer, std::size_t size) override;
    kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override;
    kj::Promise<void> whenWriteDisconnected() override { return kj::NEVER_DONE; }
    void shutdownWrite() override;
    void abortRead() override;

    // Whether `pieces` (a framed message: segment table, then segments)
    // is the closing message of a call, which may wait for company.
    static bool isClosingMessage(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces);

private:
    enum class Sent { all, wouldBlock };

    kj::Promise<std::size_t> waitAndRead(kj::byte* out, std::size_t minBytes, std::size_t maxBytes, std::size_t got);
    kj::Promise<void> writeFrom(std::vector<kj::ArrayPtr<const kj::byte>> pieces, std::size_t first);
    // Sends what the socket takes now; `first` moves past what went out
    // (and the piece sent in part is cut). Throws on a failed socket.
    Sent sendNow(std::vector<kj::ArrayPtr<const kj::byte>>& pieces, std::size_t& first);
    void hold(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces);
    // The bound ran out: the held bytes go out alone.
    void flushHeld();

    platform::UniqueFd socket_;
    Reactor& reactor_;
    Reactor::Watch watch_;
    std::vector<kj::byte> buffered_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool drained_ = false; // the last read came back short
    // Closing messages held back, the timer that bounds their wait (armed
    // by the first one held after it ran out, so that busy calls set no
    // timer each), and a flush of them that waits for room.
    std::vector<kj::byte> held_;
    kj::Maybe<kj::Promise<void>> holdTimer_;
    bool holdTimerArmed_ = false;
    kj::Maybe<kj::Promise<void>> flushing_;
};

} // namespace vemo::com::rpc
