/*
 * Tests a LocalSocket pair and a LocalListener bound to a path inside a folder made for each test
 * process. The pair tests push bytes with writeAll, read them back with a timeout, and check the
 * IoStatus reported for data, timeout, cancel, a closed peer and a shut-down peer. The listener
 * tests check that the socket file gets mode 0600 and that accept reports the peer's user. They
 * also cover timeouts and cancels (ETIMEDOUT, ECANCELED), refusal of a live name, replacement of a
 * stale socket but not a plain file, and removal of the path at the end. The last test checks that
 * listening leaves the process umask alone while another thread creates files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/local_socket.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// The span only borrows the text, so the text must outlive the call; string literals, as passed
// here, always do.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(LocalSocketTest, PairCarriesBytesAndReportsTimeoutCancelAndClose)
{
    auto pair = LocalSocket::pair();
    ASSERT_TRUE(pair.ok()) << pair.error().message();
    LocalSocket& left = pair->first;
    LocalSocket& right = pair->second;
    ASSERT_EQ(left.writeAll(bytesOf("hello"), 1000ms).status, IoStatus::Ok);
    std::uint8_t buffer[16];
    IoResult io = right.read(buffer, 1000ms);
    ASSERT_EQ(io.status, IoStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), io.count), "hello");

    // Nothing was written after "hello" was read, so a 5 ms wait ends in a timeout.
    EXPECT_EQ(right.read(buffer, 5ms).status, IoStatus::Timeout);

    // The cancel may land before the read starts or while it waits. The cancel stays set until it
    // is reset, so the read reports Cancelled either way, without using up its 10 s.
    std::thread waker([&] { right.cancel(); });
    EXPECT_EQ(right.read(buffer, 10000ms).status, IoStatus::Cancelled);
    waker.join();
    EXPECT_EQ(right.read(buffer, 0ms).status, IoStatus::Cancelled) << "a cancel lasts until reset";
    // Once the cancel is cleared, a 0 ms read with nothing pending is an ordinary timeout again.
    right.resetCancel();
    EXPECT_EQ(right.read(buffer, 0ms).status, IoStatus::Timeout);

    // After the peer closes, both reading and writing on the other end report DeviceLost instead
    // of an error code.
    left.close();
    EXPECT_EQ(right.read(buffer, 1000ms).status, IoStatus::DeviceLost);
    EXPECT_EQ(right.writeAll(bytesOf("x"), 1000ms).status, IoStatus::DeviceLost);
}

TEST(LocalSocketTest, ShutdownEndsThePeersStream)
{
    auto pair = LocalSocket::pair();
    ASSERT_TRUE(pair.ok());
    // A shutdown without a close still ends the stream: the peer's read sees DeviceLost, not a
    // timeout.
    pair->first.shutdown();
    std::uint8_t buffer[4];
    EXPECT_EQ(pair->second.read(buffer, 1000ms).status, IoStatus::DeviceLost);
}

class LocalListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("vemo-socket-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(LocalListenerTest, AcceptsItsOwnUserAndRemovesItsPath)
{
    const auto path = folder_ / "control.sock";
    {
        auto listener = LocalListener::listen(path);
        ASSERT_TRUE(listener.ok()) << listener.error().message();
        // Only owner read and write bits may remain, which is mode 0600.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto client = LocalSocket::connect(path);
        ASSERT_TRUE(client.ok());
        auto server = listener->accept(1000ms);
        ASSERT_TRUE(server.ok()) << server.error().message();
        // The client is this same process, so the peer's user must be this process's effective
        // user.
        EXPECT_EQ(server->peerUser().value(), ::geteuid());

        EXPECT_EQ(listener->accept(5ms).error().code, ETIMEDOUT);
        listener->cancel();
        EXPECT_EQ(listener->accept(10000ms).error().code, ECANCELED);

        // A second listen on a name that a live listener holds fails with EADDRINUSE and does not
        // take the name over.
        EXPECT_EQ(LocalListener::listen(path).error().code, EADDRINUSE) << "a live listener keeps its name";
    }
    // The listener left scope here, and its destruction removed the socket file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LocalListenerTest, ReplacesAStaleSocketButNotAFile)
{
    const auto path = folder_ / "stale.sock";
    {
        // A process that died leaves its socket file behind, nobody listening.
        auto first = LocalListener::listen(folder_ / "first.sock");
        ASSERT_TRUE(first.ok());
        // The rename leaves the listener's own path empty, so its destruction removes nothing, and
        // stale.sock stays behind with nobody listening.
        std::filesystem::rename(folder_ / "first.sock", path);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    auto replaced = LocalListener::listen(path);
    ASSERT_TRUE(replaced.ok()) << replaced.error().message();
    // A successful connect shows that the new listener really bound the reused name.
    EXPECT_TRUE(LocalSocket::connect(path).ok());

    const auto file = folder_ / "plain";
    std::ofstream(file) << "data";
    // A regular file at the path is refused with EEXIST and kept, as the next check confirms.
    EXPECT_EQ(LocalListener::listen(file).error().code, EEXIST);
    EXPECT_TRUE(std::filesystem::exists(file));
    // A 200-character name is longer than a local socket address can hold, so listen fails.
    EXPECT_FALSE(LocalListener::listen(folder_ / std::string(200, 'x')).ok());
}

// Listening never changes the process umask: files that other threads make
// meanwhile keep the mode it gives them.
TEST_F(LocalListenerTest, ListeningLeavesOtherThreadsFilesTheirMode)
{
    // Under umask 022, a file opened with mode 0666 gets 0644; any other mode would mean the umask
    // changed at that moment.
    const mode_t previous = ::umask(022);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread maker([&] {
        const auto file = folder_ / "other";
        while (!done) {
            // Each file is created, checked and unlinked in turn, so every open runs with whatever
            // umask is in force at that instant.
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            struct stat info { };
            if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0644) {
                ++wrong;
            }
            ::close(fd);
            ::unlink(file.c_str());
        }
    });
    // Three hundred listens give the maker thread many chances to create a file while a listen is
    // in progress.
    for (int i = 0; i < 300; ++i) {
        auto listener = LocalListener::listen(folder_ / "control.sock");
        ASSERT_TRUE(listener.ok()) << listener.error().message();
        EXPECT_EQ(std::filesystem::status(folder_ / "control.sock").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    done = true;
    maker.join();
    ::umask(previous);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace vemo::platform
