/*
 * Tests UniqueFd ownership and waitForDescriptor. Each table case builds a fresh non-blocking
 * socket pair and WakeEvent, puts them into one state and checks the IoStatus that a single wait
 * reports. Further tests show that a set wake-up stays set until it is reset, and that a timeout
 * is reported no sooner than its length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/descriptor_wait.h"
#include "platform/tick.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// The wait runs on near; far writes or closes to change what near sees.
struct Pair {
    UniqueFd near;
    UniqueFd far;
};

Pair socketPair()
{
    int fds[2];
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool isOpenDescriptor(int fd)
{
    // F_GETFD fails with EBADF on a number that is not open.
    return ::fcntl(fd, F_GETFD) >= 0;
}

TEST(UniqueFdTest, ClosesWhenItsOwnerEndsOrTakesAnother)
{
    int first = -1;
    {
        UniqueFd owner(::dup(STDERR_FILENO));
        first = owner.get();
        ASSERT_TRUE(isOpenDescriptor(first));
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), first);
        // dup runs before reset closes the old descriptor, so the new number differs from first,
        // and the check below really sees first closed.
        moved.reset(::dup(STDERR_FILENO));
        EXPECT_FALSE(isOpenDescriptor(first));
        first = moved.get();
    }
    EXPECT_FALSE(isOpenDescriptor(first));

    UniqueFd kept(::dup(STDERR_FILENO));
    // release gives up ownership without closing, so the test closes the number itself.
    const int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(isOpenDescriptor(released));
    ::close(released);
}

// What one wait reports for each state of the descriptor and its wake-up.
TEST(DescriptorWaitTest, ReportsEachStateOfTheDescriptor)
{
    struct Case {
        const char* name;
        bool dataWaiting;
        bool peerGone;
        bool woken;
        short events;
        IoStatus expected;
    };
    const Case cases[] = {
        {"nothing arrives", false, false, false, POLLIN, IoStatus::Timeout},
        {"data arrives", true, false, false, POLLIN, IoStatus::Ok},
        {"room to write", false, false, false, POLLOUT, IoStatus::Ok},
        {"the wake-up wins over data", true, false, true, POLLIN, IoStatus::Cancelled},
        {"the far end closed", false, true, false, POLLIN, IoStatus::DeviceLost},
        // A hung-up descriptor is also "readable": reporting that would make
        // its reader spin on reads of 0 bytes.
        {"the far end wrote and closed", true, true, false, POLLIN, IoStatus::DeviceLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = socketPair();
        auto wake = WakeEvent::create();
        ASSERT_TRUE(wake.ok());
        if (c.dataWaiting) {
            ASSERT_EQ(::write(pair.far.get(), "x", 1), 1);
        }
        if (c.peerGone) {
            // Closing far makes near see a hang-up.
            pair.far.reset();
        }
        if (c.woken) {
            wake->set();
        }
        // 20 ms keeps the timeout case short; the other cases return at once.
        EXPECT_EQ(waitForDescriptor(pair.near.get(), c.events, 20ms, &*wake), c.expected);
    }
}

TEST(DescriptorWaitTest, WakeUpFromAnotherThreadEndsAnEndlessWaitUntilReset)
{
    Pair pair = socketPair();
    auto wake = WakeEvent::create();
    ASSERT_TRUE(wake.ok());
    // set() may run before or after the wait starts; either way the wait must end Cancelled.
    std::thread waker([&] { wake->set(); });
    EXPECT_EQ(waitForDescriptor(pair.near.get(), POLLIN, kInfinite, &*wake), IoStatus::Cancelled);
    waker.join();
    // It stays set for every later wait...
    EXPECT_EQ(waitForDescriptor(pair.near.get(), POLLIN, 0ms, &*wake), IoStatus::Cancelled);
    // ...until reset.
    wake->reset();
    EXPECT_EQ(waitForDescriptor(pair.near.get(), POLLIN, 0ms, &*wake), IoStatus::Timeout);
}

TEST(DescriptorWaitTest, TimeoutIsNotReportedEarly)
{
    Pair pair = socketPair();
    const Stopwatch watch;
    EXPECT_EQ(waitForDescriptor(pair.near.get(), POLLIN, 30ms), IoStatus::Timeout);
    // The stopwatch starts before the wait, so elapsed time covers the whole call.
    EXPECT_GE(watch.elapsed(), 30ms);
}

} // namespace
} // namespace vemo::platform
