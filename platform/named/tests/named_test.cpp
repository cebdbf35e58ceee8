#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/event.h"
#include "platform/named/named_mutex.h"
#include "platform/named/named_path.h"
#include "platform/named/registered_message.h"
#include "platform/named/shared_block.h"

namespace vemo::platform {
namespace {

class NamedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-named-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("VEMO_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VEMO_RUNTIME_DIR");
        std::filesystem::remove_all(root_);
    }

    // Runs `body` in a child process (single-threaded here) and returns its
    // exit code; the child ends with _exit, without any cleanup.
    template <typename Body> int inChild(Body body)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path root_;
};

TEST_F(NamedTest, BlockExistsWhileSomeoneHoldsIt)
{
    auto first = SharedBlock::open("PimoSharedMemory", 48);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_FALSE(first->existed());
    ASSERT_EQ(first->size(), 48u);
    static_cast<std::uint32_t*>(first->data())[0] = 1;

    auto second = SharedBlock::open("PimoSharedMemory", 48);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->existed());
    EXPECT_EQ(static_cast<std::uint32_t*>(second->data())[0], 1u); // the same memory
    EXPECT_FALSE(SharedBlock::open("PimoSharedMemory", 96).ok()); // larger than it is
    EXPECT_FALSE(SharedBlock::open("pimosharedmemory", 48)->existed()); // names keep their case

    first->close();
    EXPECT_TRUE(SharedBlock::open("PimoSharedMemory", 48)->existed()); // still held by the second
    second->close();
    auto fresh = SharedBlock::open("PimoSharedMemory", 48);
    EXPECT_FALSE(fresh->existed());
    EXPECT_EQ(static_cast<std::uint32_t*>(fresh->data())[0], 0u);
}

TEST_F(NamedTest, BlockMapsAnExistingBlockWholeAndMovesWithItsHold)
{
    auto first = SharedBlock::open("PimoSharedMemory", 48);
    ASSERT_TRUE(first.ok()) << first.error().message();
    std::optional<SharedBlock> moved;
    {
        auto second = SharedBlock::open("PimoSharedMemory", 16);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(second->size(), 48u); // the block as it is, not as asked
        moved.emplace(std::move(*second));
    } // the moved-from block ends holding nothing
    first->close();
    EXPECT_EQ(moved->size(), 48u);
    EXPECT_TRUE(SharedBlock::open("PimoSharedMemory", 48)->existed()); // held by `moved`

    auto other = SharedBlock::open("MarletSharedMemory", 12);
    ASSERT_TRUE(other.ok());
    *moved = std::move(*other); // gives up the block it held first
    EXPECT_EQ(moved->size(), 12u);
    EXPECT_FALSE(SharedBlock::open("PimoSharedMemory", 48)->existed());
}

TEST_F(NamedTest, BlockOfAProcessThatEndedWithoutClosingIsGone)
{
    // The child holds the block and ends without closing it (as a crash
    // would): the kernel drops its hold, and the next opener starts afresh.
    EXPECT_EQ(inChild([] {
        auto block = SharedBlock::open("MarletSharedMemory", 12);
        if (!block.ok() || block->existed()) {
            return 1;
        }
        static_cast<std::uint32_t*>(block->data())[0] = 1;
        auto again = SharedBlock::open("MarletSharedMemory", 12);
        return again.ok() && again->existed() ? 0 : 2;
    }),
        0);
    auto block = SharedBlock::open("MarletSharedMemory", 12);
    ASSERT_TRUE(block.ok());
    EXPECT_FALSE(block->existed());
    EXPECT_EQ(static_cast<std::uint32_t*>(block->data())[0], 0u);
}

TEST_F(NamedTest, NamedMutexIsRecursiveTimesOutAndReportsAbandonment)
{
    auto mutex = NamedMutex::open("Vemo Global Lock");
    ASSERT_TRUE(mutex.ok()) << mutex.error().message();
    EXPECT_FALSE(mutex->existed());
    auto same = NamedMutex::open("Vemo Global Lock");
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(same->existed());

    EXPECT_EQ(mutex->lock(Milliseconds(1000)), WaitStatus::Signaled);
    EXPECT_EQ(same->lock(Milliseconds(0)), WaitStatus::Signaled); // the owning thread again
    EXPECT_TRUE(same->unlock());
    std::thread other([&] {
        EXPECT_EQ(same->lock(Milliseconds(20)), WaitStatus::Timeout);
        EXPECT_FALSE(same->unlock()); // not the owner
    });
    other.join();
    EXPECT_TRUE(mutex->unlock());

    // A process that ends holding it abandons it; the next lock owns it.
    EXPECT_EQ(inChild([] {
        auto held = NamedMutex::open("Vemo Global Lock");
        return held.ok() && held->existed() && held->lock(Milliseconds(1000)) == WaitStatus::Signaled ? 0 : 1;
    }),
        0);
    EXPECT_EQ(mutex->lock(Milliseconds(1000)), WaitStatus::Abandoned);
    EXPECT_EQ(inChild([] {
        auto held = NamedMutex::open("Vemo Global Lock");
        return held.ok() && held->lock(Milliseconds(10)) == WaitStatus::Timeout ? 0 : 1;
    }),
        0);
    EXPECT_TRUE(mutex->unlock());
}

TEST_F(NamedTest, RegisteredMessagesAgreeAcrossProcesses)
{
    // The child registers first, so the parent can only agree through the
    // shared table.
    const int childNumber = inChild(
        [] { return static_cast<int>(RegisterWindowMessage("marlet_sync_message") & 0xFF); });
    const UINT number = RegisterWindowMessage("MARLET_SYNC_MESSAGE");
    EXPECT_GE(number, 0xC000u);
    EXPECT_EQ(static_cast<int>(number & 0xFF), childNumber);
    const UINT other = RegisterWindowMessage("Pimo_sync_message");
    EXPECT_NE(other, number);
    EXPECT_GE(other, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("pimo_SYNC_message"), other);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(NamedTest, SendReachesTheNamedReceiverAndReturnsItsAnswer)
{
    const UINT sync = RegisterWindowMessage("marlet_sync_message");
    Event release(Event::Reset::Manual);
    auto receiver = MessageReceiver::listen("Marlet main dialog", [&](UINT message, WPARAM wParam, LPARAM lParam) {
        if (wParam == 99) {
            release.wait(Milliseconds(10000)); // a busy receiver
        }
        return message == sync ? static_cast<LRESULT>(wParam + 2 * lParam) : LRESULT{-1};
    });
    ASSERT_TRUE(receiver.ok()) << receiver.error().message();

    // From another process, as the update program's "close all" does.
    EXPECT_EQ(inChild([sync] {
        auto answer = sendRegisteredMessage("Marlet main dialog", sync, 1, 20, Milliseconds(5000));
        return answer.ok() ? static_cast<int>(*answer) : 255;
    }),
        41);
    auto answer = sendRegisteredMessage("Marlet main dialog", sync, 3, -2, Milliseconds(5000));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, -1);

    auto missing = sendRegisteredMessage("nobody", sync, 0, 0, Milliseconds(1000));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);

    auto late = sendRegisteredMessage("Marlet main dialog", sync, 99, 0, Milliseconds(30));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().code, ETIMEDOUT);
    release.set();

    auto twice = MessageReceiver::listen("Marlet main dialog", [](UINT, WPARAM, LPARAM) { return LRESULT{0}; });
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().code, EADDRINUSE);
}

TEST_F(NamedTest, ReceiverReplacesTheSocketOfOneThatCrashed)
{
    // A socket file without a listener, as a crashed receiver leaves it.
    auto path = namedObjectPath("stale", ".socket");
    ASSERT_TRUE(path.ok());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path->c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_EQ(sendRegisteredMessage("stale", 0xC000, 0, 0, Milliseconds(1000)).error().code, ENOENT);

    auto receiver = MessageReceiver::listen("stale", [](UINT, WPARAM, LPARAM) { return LRESULT{7}; });
    ASSERT_TRUE(receiver.ok()) << receiver.error().message();
    EXPECT_EQ(*sendRegisteredMessage("stale", 0xC000, 0, 0, Milliseconds(5000)), 7);
    receiver->reset();
    EXPECT_FALSE(std::filesystem::exists(*path));
}

// Every run of a program with a receiver would otherwise leave its name's
// files in the runtime folder; a refused receiver must not take the live
// one's claim with it.
TEST_F(NamedTest, AReceiverLeavesNoFilesBehindAndARefusedOneTakesNothing)
{
    const auto answer = [](UINT, WPARAM, LPARAM) { return LRESULT{5}; };
    auto first = MessageReceiver::listen("Pimo main dialog", answer);
    ASSERT_TRUE(first.ok()) << first.error().message();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = MessageReceiver::listen("Pimo main dialog", answer);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, EADDRINUSE);
    }
    EXPECT_EQ(*sendRegisteredMessage("Pimo main dialog", 0xC000, 0, 0, Milliseconds(5000)), 5);
    first->reset();

    const auto folder = root_ / "run" / "named";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().string().find(".socket"), std::string::npos) << entry.path();
    }
    // The name is free for the next run.
    auto next = MessageReceiver::listen("Pimo main dialog", answer);
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(*sendRegisteredMessage("Pimo main dialog", 0xC000, 0, 0, Milliseconds(5000)), 5);
}

} // namespace
} // namespace vemo::platform
