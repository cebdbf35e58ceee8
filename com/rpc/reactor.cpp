#include "com/rpc/reactor.h"

#include <endian.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <capnp/message.h>
#include <capnp/rpc.capnp.h>
#include <kj/debug.h>

namespace vemo::com::rpc {
namespace {

constexpr std::uint64_t kWakeId = 0;
constexpr int kMaxEvents = 64;
constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr std::size_t kMaxPieces = 64; // iovecs per sendmsg; more go in later calls
constexpr std::size_t kLargestClosingMessage = 64; // bytes of its one segment

platform::UniqueFd checked(int fd, const char* what)
{
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return platform::UniqueFd(fd);
}

kj::Exception socketFailure(int error, const char* what)
{
    return KJ_EXCEPTION(DISCONNECTED, what, strerror(error));
}

} // namespace

// ----------------------------------------------------------------- Reactor

Reactor::Reactor()
    : epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "making the event loop's epoll instance"))
    , wake_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "making the event loop's wake-up descriptor"))
    , timer_(kj::systemPreciseMonotonicClock().now())
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "watching the event loop's wake-up descriptor");
    }
}

Reactor::~Reactor() = default;

kj::TimePoint Reactor::now() const
{
    return kj::systemPreciseMonotonicClock().now();
}

std::vector<epoll_event> Reactor::waitForEvents(int timeoutMs, bool& woken)
{
    std::vector<epoll_event> events(kMaxEvents);
    int count;
    do {
        count = ::epoll_wait(epoll_.get(), events.data(), kMaxEvents, timeoutMs);
    } while (count < 0 && errno == EINTR);
    events.resize(static_cast<std::size_t>(std::max(count, 0)));
    woken = std::erase_if(events, [](const epoll_event& event) { return event.data.u64 == kWakeId; }) != 0;
    return events;
}

void Reactor::clearWake()
{
    std::uint64_t count;
    [[maybe_unused]] auto read = ::read(wake_.get(), &count, sizeof count);
}

void Reactor::dispatch(const std::vector<epoll_event>& events)
{
    for (const auto& event : events) {
        dispatchOne(event);
    }
    moveTimersOn();
}

void Reactor::dispatchOne(const epoll_event& event)
{
    // A wake is for the thread that waits (see clearWake), not for the loop.
    // epoll_event is packed: its data is copied out, not bound by reference.
    const std::uint64_t id = event.data.u64;
    if (const auto found = watches_.find(id); found != watches_.end()) {
        found->second->fire(event.events);
    }
}

bool Reactor::wait()
{
    int timeout = -1;
    KJ_IF_MAYBE (next, timer_.nextEvent()) {
        const auto left = *next - now();
        timeout = left <= 0 * kj::MILLISECONDS ? 0
                                               : static_cast<int>((left + 999 * kj::MICROSECONDS) / kj::MILLISECONDS);
    }
    bool woken = false;
    dispatch(waitForEvents(timeout, woken));
    if (woken) {
        clearWake();
    }
    return woken;
}

bool Reactor::poll()
{
    // The sockets are looked at by the thread that waits for them (the
    // leader or the reader); a turn of the loop only moves the timers on,
    // which saves a system call per turn.
    moveTimersOn();
    return false;
}

void Reactor::wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

// ------------------------------------------------------------------ Watch

Reactor::Watch::Watch(Reactor& reactor, int fd)
    : reactor_(reactor)
    , fd_(fd)
    , id_(++reactor.nextId_)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = id_;
    if (::epoll_ctl(reactor_.epoll_.get(), EPOLL_CTL_ADD, fd_, &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "watching a socket");
    }
    reactor_.watches_.emplace(id_, this);
}

Reactor::Watch::~Watch()
{
    reactor_.watches_.erase(id_);
    ::epoll_ctl(reactor_.epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
}

kj::Promise<void> Reactor::Watch::readable()
{
    if (std::exchange(readReady_, false) || ended_) {
        return kj::READY_NOW;
    }
    auto paf = kj::newPromiseAndFulfiller<void>();
    reader_ = kj::mv(paf.fulfiller);
    return kj::mv(paf.promise);
}

kj::Promise<void> Reactor::Watch::writable()
{
    if (std::exchange(writeReady_, false)) {
        return kj::READY_NOW;
    }
    auto paf = kj::newPromiseAndFulfiller<void>();
    writer_ = kj::mv(paf.fulfiller);
    // Re-arming reports the descriptor at once if it has room already.
    watchWrites(true);
    return kj::mv(paf.promise);
}

void Reactor::Watch::watchWrites(bool on)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (on ? EPOLLOUT : 0u);
    event.data.u64 = id_;
    ::epoll_ctl(reactor_.epoll_.get(), EPOLL_CTL_MOD, fd_, &event);
}

void Reactor::Watch::fire(std::uint32_t events)
{
    // A readiness nobody waits for yet is kept for the next wait: with edges
    // it would not be reported again. The peer's end is kept for good: when
    // its last bytes and its end were reported by one edge, the read that
    // takes the bytes comes back short and the stream then waits for the
    // next edge instead of reading again, and none comes. The connection
    // would never end, nor free its socket and whatever its peer held.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        ended_ = true;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        KJ_IF_MAYBE (reader, reader_) {
            (*reader)->fulfill();
            reader_ = nullptr;
        } else {
            readReady_ = true;
        }
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        KJ_IF_MAYBE (writer, writer_) {
            (*writer)->fulfill();
            writer_ = nullptr;
            watchWrites(false);
        } else if (events & (EPOLLHUP | EPOLLERR)) {
            writeReady_ = true;
        }
    }
}

// ------------------------------------------------------------ SocketStream

SocketStream::SocketStream(Reactor& reactor, platform::UniqueFd socket)
    : socket_(std::move(socket))
    , reactor_(reactor)
    , watch_(reactor, socket_.get())
    , buffered_(kReadBuffer)
{
}

kj::Promise<std::size_t> SocketStream::tryRead(void* buffer, std::size_t minBytes, std::size_t maxBytes)
{
    auto* out = static_cast<kj::byte*>(buffer);
    std::size_t got = 0;
    for (;;) {
        const std::size_t take = std::min(end_ - begin_, maxBytes - got);
        std::memcpy(out + got, buffered_.data() + begin_, take);
        begin_ += take;
        got += take;
        if (got >= minBytes) {
            return got;
        }
        // The buffer is empty here. A read that came back short found the
        // socket empty: what arrives after it is reported as readiness, so
        // there is no need to find the socket empty once more.
        begin_ = end_ = 0;
        if (drained_) {
            drained_ = false;
            return waitAndRead(out, minBytes, maxBytes, got);
        }
        // A large read goes straight to the caller.
        const bool direct = maxBytes - got >= buffered_.size();
        const ssize_t count = direct ? ::read(socket_.get(), out + got, maxBytes - got)
                                     : ::read(socket_.get(), buffered_.data(), buffered_.size());
        if (count > 0) {
            drained_ = static_cast<std::size_t>(count) < (direct ? maxBytes - got : buffered_.size());
            if (direct) {
                got += static_cast<std::size_t>(count);
            } else {
                end_ = static_cast<std::size_t>(count);
            }
            continue;
        }
        if (count == 0) {
            return got; // the peer closed its end
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return socketFailure(errno, "reading from a connection failed");
        }
        return waitAndRead(out, minBytes, maxBytes, got);
    }
}

kj::Promise<std::size_t> SocketStream::waitAndRead(kj::byte* out, std::size_t minBytes, std::size_t maxBytes,
    std::size_t got)
{
    return watch_.readable().then([this, out, minBytes, maxBytes, got] {
        return tryRead(out + got, minBytes - got, maxBytes - got).then([got](std::size_t more) { return got + more; });
    });
}

kj::Promise<void> SocketStream::write(const void* buffer, std::size_t size)
{
    const kj::ArrayPtr<const kj::byte> piece(static_cast<const kj::byte*>(buffer), size);
    return write(kj::arrayPtr(&piece, 1));
}

kj::Promise<void> SocketStream::write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces)
{
    if (flushing_ == nullptr && isClosingMessage(pieces)) {
        std::size_t size = 0;
        for (const auto& piece : pieces) {
            size += piece.size();
        }
        if (held_.size() + size <= kHoldBytes) {
            hold(pieces);
            return kj::READY_NOW;
        }
    }
    std::vector<kj::ArrayPtr<const kj::byte>> all;
    all.reserve(pieces.size() + 1);
    if (!held_.empty()) {
        all.emplace_back(held_.data(), held_.size());
    }
    all.insert(all.end(), pieces.begin(), pieces.end());
    // The held bytes move with their buffer (a moved vector keeps it) when
    // the write has to wait.
    auto keepHeld = [this] {
        auto kept = kj::heap<std::vector<kj::byte>>(std::move(held_));
        held_.clear();
        return kept;
    };
    KJ_IF_MAYBE (before, flushing_) {
        auto promise = before->then([this, all = std::move(all)]() mutable { return writeFrom(std::move(all), 0); })
                           .attach(keepHeld());
        flushing_ = nullptr;
        return promise;
    }
    std::size_t first = 0;
    try {
        if (sendNow(all, first) == Sent::all) {
            held_.clear();
            return kj::READY_NOW;
        }
    } catch (kj::Exception& failure) {
        held_.clear();
        return kj::mv(failure);
    }
    return watch_.writable()
        .then([this, all = std::move(all), first]() mutable { return writeFrom(std::move(all), first); })
        .attach(keepHeld());
}

kj::Promise<void> SocketStream::writeFrom(std::vector<kj::ArrayPtr<const kj::byte>> pieces, std::size_t first)
{
    if (sendNow(pieces, first) == Sent::all) {
        return kj::READY_NOW;
    }
    // The peer reads slowly: go on when there is room again; the caller
    // keeps the bytes alive until the promise resolves.
    return watch_.writable().then(
        [this, pieces = std::move(pieces), first]() mutable { return writeFrom(std::move(pieces), first); });
}

SocketStream::Sent SocketStream::sendNow(std::vector<kj::ArrayPtr<const kj::byte>>& pieces, std::size_t& first)
{
    while (first < pieces.size()) {
        iovec vectors[kMaxPieces];
        std::size_t count = 0;
        for (std::size_t i = first; i < pieces.size() && count < kMaxPieces; ++i) {
            if (pieces[i].size() != 0) {
                vectors[count].iov_base = const_cast<kj::byte*>(pieces[i].begin());
                vectors[count].iov_len = pieces[i].size();
                ++count;
            }
        }
        if (count == 0) {
            break;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                kj::throwFatalException(socketFailure(errno, "writing to a connection failed"));
            }
            return Sent::wouldBlock;
        }
        // Skip what went out, cutting into a piece sent in part.
        auto left = static_cast<std::size_t>(sent);
        while (first < pieces.size() && left >= pieces[first].size()) {
            left -= pieces[first].size();
            ++first;
        }
        if (left != 0) {
            pieces[first] = pieces[first].slice(left, pieces[first].size());
        }
    }
    return Sent::all;
}

bool SocketStream::isClosingMessage(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces)
{
    // One segment, small, word-aligned as a message builder's are.
    if (pieces.size() != 2 || pieces[0].size() != 8 || pieces[1].size() > kLargestClosingMessage
        || pieces[1].size() % sizeof(capnp::word) != 0
        || reinterpret_cast<std::uintptr_t>(pieces[1].begin()) % alignof(capnp::word) != 0) {
        return false;
    }
    std::uint32_t table[2];
    std::memcpy(table, pieces[0].begin(), sizeof table);
    if (le32toh(table[0]) != 0 || le32toh(table[1]) * sizeof(capnp::word) != pieces[1].size()) {
        return false;
    }
    const kj::ArrayPtr<const capnp::word> segment(reinterpret_cast<const capnp::word*>(pieces[1].begin()),
        pieces[1].size() / sizeof(capnp::word));
    try {
        capnp::SegmentArrayMessageReader reader(kj::arrayPtr(&segment, 1));
        return reader.getRoot<capnp::rpc::Message>().isFinish();
    } catch (const kj::Exception&) {
        return false;
    }
}

void SocketStream::hold(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces)
{
    for (const auto& piece : pieces) {
        held_.insert(held_.end(), piece.begin(), piece.end());
    }
    if (!holdTimerArmed_) {
        holdTimerArmed_ = true;
        holdTimer_ = reactor_.timer()
                         .afterDelay(kHoldBound)
                         .then([this] {
                             holdTimerArmed_ = false;
                             flushHeld();
                         })
                         .eagerlyEvaluate([](kj::Exception&&) {});
    }
}

void SocketStream::flushHeld()
{
    if (held_.empty()) {
        return;
    }
    std::vector<kj::ArrayPtr<const kj::byte>> pieces{kj::ArrayPtr<const kj::byte>(held_.data(), held_.size())};
    std::size_t first = 0;
    try {
        if (sendNow(pieces, first) == Sent::all) {
            held_.clear();
            return;
        }
    } catch (const kj::Exception&) {
        // The connection failed: its reading side reports the end.
        held_.clear();
        return;
    }
    auto kept = kj::heap<std::vector<kj::byte>>(std::move(held_));
    held_.clear();
    flushing_ = watch_.writable()
                    .then([this, pieces = std::move(pieces), first]() mutable {
                        return writeFrom(std::move(pieces), first);
                    })
                    .attach(kj::mv(kept))
                    .eagerlyEvaluate([](kj::Exception&&) {});
}

void SocketStream::shutdownWrite()
{
    // What was held goes out first, as far as the socket takes it now.
    if (flushing_ == nullptr && !held_.empty()) {
        std::vector<kj::ArrayPtr<const kj::byte>> pieces{kj::ArrayPtr<const kj::byte>(held_.data(), held_.size())};
        std::size_t first = 0;
        try {
            sendNow(pieces, first);
        } catch (const kj::Exception&) {
        }
        held_.clear();
    }
    ::shutdown(socket_.get(), SHUT_WR);
}

void SocketStream::abortRead()
{
    ::shutdown(socket_.get(), SHUT_RD);
}

} // namespace vemo::com::rpc
