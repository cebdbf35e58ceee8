#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

#ifndef VEMO_NO_THREAD_CHECKS
// Every build with thread checks, the optimised one too, stops at the first
// member that runs on the wrong thread, and leaves the broken rule in the
// log folder, where a test that started the process finds it.
TEST(ThreadCheckerDeathTest, OwnerThreadMemberCalledElsewhereAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again: it takes the folder its
    // parent made from its environment.
    constexpr const char* kFolderVariable = "VEMO_THREAD_RULES_TEST_DIR";
    std::string folder;
    if (const char* parents = std::getenv(kFolderVariable)) {
        folder = parents;
    } else {
        char pattern[] = "/tmp/vemo-thread-rules-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv(kFolderVariable, pattern, 1);
    }
    ::setenv("VEMO_LOG_DIR", folder.c_str(), 1);
    MessageQueue queue;
    EXPECT_DEATH(std::thread([&] { queue.setTimer(nullptr, 0, 10ms); }).join(),
        "message_queue.cpp:[0-9]+: setTimer called off the thread of ownerThread_ \\(thread [0-9]+\\), "
        "on thread [0-9]+ \\(tid [0-9]+, ");
    ::unsetenv("VEMO_LOG_DIR");
    ::unsetenv(kFolderVariable);
    MSG message;
    EXPECT_FALSE(queue.peek(message)); // the owner itself is served

    std::ifstream log(std::filesystem::path(folder) / kThreadRulesLog);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("setTimer called off the thread of ownerThread_"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

TEST(ThreadCheckerDeathTest, ARuleThatIsNoFixedThreadNamesItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool holding = false;
    // The message is what counts here: no log file (the log folder named is no folder).
    EXPECT_DEATH(
        {
            ::setenv("VEMO_LOG_DIR", "/dev/null", 1);
            VEMO_CHECK_THREAD_RULE(holding, "the loop holder");
        },
        "TestBody called off the thread of the loop holder, on thread");
}
#endif

} // namespace
} // namespace vemo::platform
