#include <gtest/gtest.h>

#include <thread>

#include "platform/message_queue.h"
#include "platform/thread_checker.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

bool checkedOnAnotherThread(const ThreadChecker& checker)
{
    bool owner = true;
    std::thread([&] { owner = checker.calledOnOwnerThread(); }).join();
    return owner;
}

TEST(ThreadCheckerTest, OwnerIsTheMakingThreadOrTheFirstOneAfterADetach)
{
    ThreadChecker checker;
    EXPECT_TRUE(checker.calledOnOwnerThread());
    EXPECT_FALSE(checkedOnAnotherThread(checker));

    checker.detach();
    EXPECT_TRUE(checkedOnAnotherThread(checker)); // that thread took it
    EXPECT_FALSE(checker.calledOnOwnerThread());

    checker.bindToCurrentThread();
    EXPECT_TRUE(checker.calledOnOwnerThread());
    EXPECT_FALSE(checkedOnAnotherThread(checker));
}

#ifndef NDEBUG
// Debug builds stop at the first member that runs on the wrong thread.
TEST(ThreadCheckerDeathTest, OwnerThreadMemberCalledElsewhereAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MessageQueue queue;
    EXPECT_DEATH(std::thread([&] { queue.setTimer(nullptr, 0, 10ms); }).join(),
                 "setTimer called off the thread of ownerThread_");
    MSG message;
    EXPECT_FALSE(queue.peek(message)); // the owner itself is served
}
#endif

} // namespace
} // namespace vemo::platform
