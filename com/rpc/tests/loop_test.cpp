// The event loop that any thread may hold, and the socket stream it reads
// its connections through: the pieces under every remote call, checked
// without a second process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <capnp/message.h>
#include <capnp/rpc.capnp.h>
#include <capnp/serialize-async.h>
#include <capnp/serialize.h>

#include "com/rpc/call_dispatcher.h"
#include "com/rpc/loop.h"
#include "com/rpc/reactor.h"

namespace vemo::com::rpc {
namespace {

using namespace std::chrono_literals;

// A loop with a dispatcher of its own, as the runtime makes them. Like the
// runtime's, they live as long as the process: their threads may still be
// on the way out of them after a stop.
Loop& makeLoop(std::function<void()> stopping = [] {})
{
    static std::mutex mutex;
    static std::vector<std::pair<CallDispatcher*, Loop*>> made;
    std::lock_guard guard(mutex);
    auto* dispatcher = new CallDispatcher(0x5EED);
    made.emplace_back(dispatcher, new Loop(*dispatcher, std::move(stopping)));
    return *made.back().second;
}

Loop& sharedLoop()
{
    static Loop& loop = makeLoop();
    return loop;
}

class LoopTest : public ::testing::Test {
protected:
    // Runs `job` on the loop and waits (bounded) until it has run.
    template <class Job> void onLoop(Job job)
    {
        std::promise<void> done;
        ASSERT_TRUE(loop.post([&] {
            job();
            done.set_value();
        }));
        ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    }

    Loop& loop = sharedLoop();
};

TEST_F(LoopTest, JobsOfManyThreadsRunOnceEachInTheirOrderAndNeverNested)
{
    constexpr int kThreads = 8;
    constexpr int kJobs = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> depth{0};
    std::atomic<bool> nested{false};
    std::atomic<bool> away{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                loop.post([&, t, i] {
                    nested = nested || depth.fetch_add(1) != 0;
                    away = away || !loop.isCurrent();
                    seen[t].push_back(i);
                    // Posted from the loop: runs after this job, not inside it.
                    loop.post([&] { nested = nested || depth.load() != 0; });
                    depth.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    onLoop([] {});
    EXPECT_FALSE(nested);
    EXPECT_FALSE(away);
    EXPECT_FALSE(loop.isCurrent());
    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto& each : seen) {
        EXPECT_EQ(each, expected);
    }
}

// Nobody posts while the timer runs: the thread that waits for the
// sockets must have been told of it.
TEST_F(LoopTest, ATimerSetOnTheLoopFiresWithoutFurtherWork)
{
    std::promise<void> fired;
    const auto start = std::chrono::steady_clock::now();
    onLoop([&] {
        loop.context().tasks.add(
            loop.context().timer.afterDelay(30 * kj::MILLISECONDS).then([&] { fired.set_value(); }));
    });
    ASSERT_EQ(fired.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// A timer falls due while one thread holds the loop (here a job that
// waits; in a busy process, a holder kept busy by posts) and a second
// thread, waiting for its reply, reads the sockets. The reader must neither
// come back at once again and again nor queue work for the holder each
// time: such a spin once grew the holder's queue by hundreds of thousands
// of jobs and the process by hundreds of megabytes a second. The holder
// runs the timer, and a timer it leaves behind wakes the reader.
TEST_F(LoopTest, AReaderFindingATimerDueWhileTheLoopIsHeldNeitherSpinsNorQueuesWork)
{
    std::atomic<bool> firstFired{false};
    std::mutex firedLock;
    std::condition_variable firedChanged;
    const auto fireFirst = [&] {
        {
            std::lock_guard guard(firedLock);
            firstFired = true;
        }
        firedChanged.notify_all();
    };
    std::promise<void> secondFired;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder;
    kj::TimePoint due = kj::origin<kj::TimePoint>();
    // The timer is set by one hold and falls due in the next; a machine too
    // slow to start that hold before the timer tries again with more time.
    for (const auto delay : {30 * kj::MILLISECONDS, 200 * kj::MILLISECONDS, 1000 * kj::MILLISECONDS}) {
        firstFired = false;
        onLoop([&] {
            due = loop.context().reactor.now() + delay;
            loop.context().tasks.add(loop.context().timer.afterDelay(delay).then(fireFirst));
        });
        std::promise<bool> holding;
        holder = std::thread([&] {
            loop.post([&] {
                holding.set_value(firstFired);
                if (firstFired) {
                    return;
                }
                released.wait();
                // Left for after this hold: the reader is woken for it.
                loop.context().tasks.add(
                    loop.context().timer.afterDelay(2 * kj::MILLISECONDS).then([&] { secondFired.set_value(); }));
            });
        });
        if (!holding.get_future().get()) {
            break;
        }
        holder.join();
    }
    ASSERT_TRUE(holder.joinable()) << "the timer always fired before the loop was held";

    // (No ASSERT from here on: the holder must be let go.)
    const bool seated = loop.enterReader();
    EXPECT_TRUE(seated);
    constexpr int kWaitMs = 10;
    int reads = 0;
    const auto start = std::chrono::steady_clock::now();
    while (seated && loop.context().reactor.now() < due + 2 * kWaitMs * kj::MILLISECONDS && reads < 1000) {
        EXPECT_TRUE(loop.readOnce(kWaitMs));
        ++reads;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Each read waits its time, but for the one that ends when the timer
    // falls due.
    EXPECT_LE(reads, took / std::chrono::milliseconds(kWaitMs) + 2) << "reads came back at once";
    EXPECT_EQ(loop.queuedJobs(), 0U);
    EXPECT_FALSE(firstFired) << "the holder still holds the loop";

    // Reads without a bound of their own end because the holder's timer
    // needs them.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            loop.readOnce(20000);
        }
    });
    release.set_value();
    holder.join();
    // The job runs on whichever thread held the loop when it was posted
    // (the loop's own thread, if it was busy then), so the holder's end
    // does not say the hold has ended; the thread that held it runs the
    // due timer before it lets go.
    {
        std::unique_lock lock(firedLock);
        EXPECT_TRUE(firedChanged.wait_for(lock, 10s, [&] { return firstFired.load(); }));
    }
    EXPECT_EQ(secondFired.get_future().wait_for(10s), std::future_status::ready);
    done = true;
    loop.wakeReader();
    reader.join();
    if (seated) {
        loop.leaveReader();
    }
}

TEST(LoopStopTest, AStoppedLoopRanItsLastWorkOnceAndRefusesMore)
{
    static std::atomic<int> stopped{0};
    Loop& loop = makeLoop([] { ++stopped; });
    loop.stop();
    loop.stop();
    EXPECT_EQ(stopped, 1);
    bool ran = false;
    EXPECT_FALSE(loop.post([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// The call pool grows to the work at hand and gives back what it no longer
// needs although a job keeps coming now and then: the work goes to the
// thread idle the shortest, so the others stay idle and go after their
// lifetime (a job handed to whichever thread waited longest would keep
// every one of them alive).
TEST(CallPoolTest, ThreadsBeyondTheNeedGoWhileAFewJobsKeepComing)
{
    constexpr std::size_t kBusy = 8;
    // Like the runtime's, it lives as long as the process.
    auto* pool = new CallDispatcher(0x900L);
    pool->setIdleLifetime(300ms);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> running{0};
    for (std::size_t i = 0; i < kBusy; ++i) {
        pool->run([&running, released] {
            ++running;
            released.wait();
        });
    }
    for (const auto bound = std::chrono::steady_clock::now() + 10s;
         running.load() < kBusy && std::chrono::steady_clock::now() < bound;) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(running.load(), kBusy) << "every waiting job has a thread of its own";
    EXPECT_EQ(pool->poolSize(), kBusy);
    release.set_value();

    // A job every 20 ms, one at a time: one thread does them all.
    std::size_t size = pool->poolSize();
    for (const auto bound = std::chrono::steady_clock::now() + 5s; size > 3 && std::chrono::steady_clock::now() < bound;
         size = pool->poolSize()) {
        std::promise<void> ran;
        pool->run([&ran] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LE(size, 3u) << "the two warm threads and the one at work stay";
}

// The stream through a socket pair whose other end a plain thread serves.
class SocketStreamTest : public LoopTest {
protected:
    SocketStreamTest()
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ours = platform::UniqueFd(pair[0]);
        theirs = platform::UniqueFd(pair[1]);
        ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
        onLoop([&] { stream = std::make_unique<SocketStream>(loop.context().reactor, std::move(ours)); });
    }
    ~SocketStreamTest() override
    {
        onLoop([&] {
            work.reset();
            stream.reset();
        });
    }

    // Starts `promise` on the loop; it is dropped there with the stream.
    void start(kj::Promise<void>&& promise)
    {
        work = std::make_unique<kj::Promise<void>>(promise.eagerlyEvaluate(nullptr));
    }

    static std::vector<kj::byte> pattern(std::size_t size)
    {
        std::vector<kj::byte> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<kj::byte>(i * 131 + i / 251);
        }
        return bytes;
    }

    platform::UniqueFd ours;
    platform::UniqueFd theirs;
    std::unique_ptr<SocketStream> stream;
    std::unique_ptr<kj::Promise<void>> work;
};

// Far more than the socket holds, in pieces, to a slow reader: the write
// waits for room again and again and loses nothing.
TEST_F(SocketStreamTest, ALargeWriteToASlowReaderArrivesWhole)
{
    const auto sent = pattern(6 << 20);
    std::vector<kj::byte> received;
    std::thread reader([&] {
        std::vector<kj::byte> chunk(3000);
        while (received.size() < sent.size()) {
            const ssize_t got = ::read(theirs.get(), chunk.data(), chunk.size());
            if (got <= 0) {
                break;
            }
            received.insert(received.end(), chunk.begin(), chunk.begin() + got);
        }
    });
    std::promise<void> written;
    const std::vector<kj::ArrayPtr<const kj::byte>> pieces = {kj::arrayPtr(sent.data(), 5),
        kj::arrayPtr(sent.data() + 5, 0), kj::arrayPtr(sent.data() + 5, sent.size() - 5)};
    onLoop(
        [&] { start(stream->write(kj::arrayPtr(pieces.data(), pieces.size())).then([&] { written.set_value(); })); });
    const bool done = written.get_future().wait_for(20s) == std::future_status::ready;
    if (!done) {
        ::shutdown(theirs.get(), SHUT_RDWR); // lets the reader go
    }
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(received, sent);
}

// A read returns once it has its least, takes no more than its most, keeps
// the rest for the next read, and gets short only at the peer's end.
TEST_F(SocketStreamTest, ReadsWaitForTheirLeastAndKeepWhatIsLeft)
{
    const auto sent = pattern(100);
    std::vector<kj::byte> first(40);
    std::vector<kj::byte> second(100);
    std::promise<std::size_t> firstGot;
    std::promise<std::size_t> secondGot;
    onLoop([&] {
        start(stream->tryRead(first.data(), 30, 40).then([&](std::size_t got) {
            firstGot.set_value(got);
            return stream->tryRead(second.data(), 100, 100).then([&](std::size_t more) { secondGot.set_value(more); });
        }));
    });
    auto firstResult = firstGot.get_future();
    // Ten bytes are not the least the read asked for.
    ASSERT_EQ(::write(theirs.get(), sent.data(), 10), 10);
    EXPECT_EQ(firstResult.wait_for(50ms), std::future_status::timeout);
    ASSERT_EQ(::write(theirs.get(), sent.data() + 10, 90), 90);
    ASSERT_EQ(firstResult.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(firstResult.get(), 40u);
    theirs.reset();
    auto secondResult = secondGot.get_future();
    ASSERT_EQ(secondResult.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(secondResult.get(), 60u);
    EXPECT_EQ(std::vector<kj::byte>(first.begin(), first.end()),
        std::vector<kj::byte>(sent.begin(), sent.begin() + 40));
    EXPECT_EQ(std::vector<kj::byte>(second.begin(), second.begin() + 60),
        std::vector<kj::byte>(sent.begin() + 40, sent.end()));
}

// The peer's last bytes and its end reported by one edge (the peer wrote
// and went away before the loop looked): the read that takes the bytes
// comes back short, and the next read sees the end at once instead of
// waiting for an edge that never comes, which left the connection, its
// socket and all its peer held in place for good.
TEST(SocketStreamEndTest, AnEndReportedWithTheLastBytesIsSeenByTheNextRead)
{
    Reactor reactor;
    kj::EventLoop events(reactor);
    kj::WaitScope waitScope(events);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    platform::UniqueFd theirs(pair[1]);
    SocketStream stream(reactor, platform::UniqueFd(pair[0]));
    std::vector<kj::byte> buffer(100);
    // Waiting already, so that the edge that wakes it reports both.
    auto last = stream.tryRead(buffer.data(), 1, buffer.size());
    ASSERT_EQ(::write(theirs.get(), "last bytes", 10), 10);
    theirs.reset();
    EXPECT_EQ(last.wait(waitScope), 10u);
    auto end = reactor.timer().timeoutAfter(5 * kj::SECONDS, stream.tryRead(buffer.data(), 1, buffer.size()));
    std::optional<std::size_t> got;
    try {
        got = end.wait(waitScope);
    } catch (const kj::Exception& timedOut) {
        ADD_FAILURE() << "the read after the peer's end still waits: " << timedOut.getDescription().cStr();
    }
    EXPECT_EQ(got, std::optional<std::size_t>(0));
}

// Messages of the call protocol, as the transport frames them.
enum class Kind { finish, call, returned, release, bootstrap };

void fill(capnp::MessageBuilder& message, Kind kind)
{
    auto root = message.initRoot<capnp::rpc::Message>();
    switch (kind) {
    case Kind::finish: root.initFinish().setQuestionId(7); break;
    case Kind::call: root.initCall().setQuestionId(8); break;
    case Kind::returned: root.initReturn().setAnswerId(7); break;
    case Kind::release: root.initRelease().setReferenceCount(1); break;
    case Kind::bootstrap: root.initBootstrap().setQuestionId(9); break;
    }
}

std::vector<kj::byte> framed(Kind kind)
{
    capnp::MallocMessageBuilder message;
    fill(message, kind);
    const auto words = capnp::messageToFlatArray(message);
    const auto bytes = words.asBytes();
    return {bytes.begin(), bytes.end()};
}

// Bytes the peer has now, without waiting.
std::vector<kj::byte> readyBytes(int fd)
{
    std::vector<kj::byte> bytes(4096);
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Up to `size` bytes, waiting (bounded) for them; short at the peer's end.
std::vector<kj::byte> readBytes(int fd, std::size_t size)
{
    std::vector<kj::byte> bytes;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (bytes.size() < size && std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) {
            continue;
        }
        std::vector<kj::byte> chunk(size - bytes.size());
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return bytes;
}

TEST(ClosingMessageTest, OnlyTheCloseOfACallWaitsForCompany)
{
    const struct {
        Kind kind;
        bool closing;
    } cases[] = {
        {Kind::finish, true},
        {Kind::call, false},
        {Kind::returned, false},
        {Kind::release, false},
        {Kind::bootstrap, false},
    };
    for (const auto& each : cases) {
        capnp::MallocMessageBuilder message;
        fill(message, each.kind);
        const auto segments = message.getSegmentsForOutput();
        ASSERT_EQ(segments.size(), 1u);
        const auto table = framed(each.kind);
        const kj::ArrayPtr<const kj::byte> pieces[] = {kj::arrayPtr(table.data(), 8), segments[0].asBytes()};
        EXPECT_EQ(SocketStream::isClosingMessage(kj::arrayPtr(pieces, 2)), each.closing) << static_cast<int>(each.kind);
        // Whole in one piece, or with a table that does not fit: not looked into.
        const kj::ArrayPtr<const kj::byte> whole[] = {kj::arrayPtr(table.data(), table.size())};
        EXPECT_FALSE(SocketStream::isClosingMessage(kj::arrayPtr(whole, 1)));
        auto wrongTable = table;
        wrongTable[4] ^= 1;
        const kj::ArrayPtr<const kj::byte> wrong[] = {kj::arrayPtr(wrongTable.data(), 8), segments[0].asBytes()};
        EXPECT_FALSE(SocketStream::isClosingMessage(kj::arrayPtr(wrong, 2)));
    }
}

// A closing message is held: nothing reaches the peer until the next
// message, which it then precedes; how the stream ends or how long it
// waits alone sends it out too, in order.
TEST_F(SocketStreamTest, AHeldClosingMessageGoesOutFirstWithTheNextOrAlone)
{
    const auto finish = framed(Kind::finish);
    const auto call = framed(Kind::call);
    enum class Then { next, shutdown, bound };
    for (const Then then : {Then::next, Then::bound, Then::shutdown}) {
        SCOPED_TRACE(static_cast<int>(then));
        std::vector<kj::byte> before;
        onLoop([&] {
            capnp::MallocMessageBuilder closing;
            fill(closing, Kind::finish);
            start(capnp::writeMessage(*stream, closing));
            // Still on the loop: the bound cannot have run out.
            before = readyBytes(theirs.get());
            if (then == Then::next) {
                capnp::MallocMessageBuilder next;
                fill(next, Kind::call);
                start(capnp::writeMessage(*stream, next));
            } else if (then == Then::shutdown) {
                stream->shutdownWrite();
            }
        });
        EXPECT_TRUE(before.empty());
        auto expected = finish;
        if (then == Then::next) {
            expected.insert(expected.end(), call.begin(), call.end());
        }
        EXPECT_EQ(readBytes(theirs.get(), expected.size()), expected);
        if (then == Then::shutdown) {
            EXPECT_TRUE(readBytes(theirs.get(), 1).empty()); // the end, nothing after
        }
    }
}

} // namespace
} // namespace vemo::com::rpc
