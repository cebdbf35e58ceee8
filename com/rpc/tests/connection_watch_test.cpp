// Watches on the end of a connection: called once when it ends, at once
// for one that has already ended, and never after being cancelled.
#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

#include "com/rpc/connection_watch.h"
#include "com/rpc/runtime.h"

namespace vemo::com::rpc {
namespace {

bool firedWithin(std::future<void>& fired)
{
    return fired.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(ConnectionWatchTest, AWatchRunsOnceWhenItsConnectionEnds)
{
    EXPECT_EQ(callingConnection(), 0u);
    const std::uint64_t connection = connectionOpened();
    const std::uint64_t other = connectionOpened();
    std::promise<void> ended, otherEnded;
    auto fired = ended.get_future();
    auto otherFired = otherEnded.get_future();
    watchConnectionEnd(connection, [&ended] { ended.set_value(); });
    const std::uint64_t cancelled = watchConnectionEnd(other, [&otherEnded] { otherEnded.set_value(); });
    cancelConnectionWatch(cancelled);
    connectionClosed(other);
    connectionClosed(connection);
    ASSERT_TRUE(firedWithin(fired));

    // Ended already, or no connection at all: at once.
    for (const std::uint64_t gone : {connection, std::uint64_t{0}}) {
        std::promise<void> late;
        auto lateFired = late.get_future();
        watchConnectionEnd(gone, [&late] { late.set_value(); });
        EXPECT_TRUE(firedWithin(lateFired));
    }
    // The cancelled one was dropped before its connection ended.
    EXPECT_EQ(otherFired.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(ConnectionWatchTest, TheCallingConnectionAndItsCallerAreSetForAScope)
{
    CallerIdentity first;
    first.user = 65534;
    first.group = 65533;
    first.process = 4321;
    first.remote = true;
    first.known = true;
    CallerIdentity unknown;
    unknown.remote = true;
    {
        CallingConnectionScope outer(7, first);
        EXPECT_EQ(callingConnection(), 7u);
        EXPECT_EQ(callingIdentity().user, 65534u);
        EXPECT_EQ(callingIdentity().process, 4321);
        {
            CallingConnectionScope nested(9, unknown);
            EXPECT_EQ(callingConnection(), 9u);
            EXPECT_TRUE(callingIdentity().remote);
            // A peer the kernel could not name is never taken for this user,
            // whatever its numbers say.
            EXPECT_FALSE(callingIdentity().ownUser());
        }
        EXPECT_EQ(callingConnection(), 7u);
        EXPECT_EQ(callingIdentity().group, 65533u);
        EXPECT_EQ(callingIdentity().ownUser(), ::geteuid() == 65534u);
    }
    EXPECT_EQ(callingConnection(), 0u);
    // Outside any call: this process, as its own user.
    const CallerIdentity own = callingIdentity();
    EXPECT_FALSE(own.remote);
    EXPECT_TRUE(own.ownUser());
    EXPECT_EQ(own.user, ::geteuid());
    EXPECT_EQ(own.group, ::getegid());
    EXPECT_EQ(own.process, ::getpid());
}

} // namespace
} // namespace vemo::com::rpc
