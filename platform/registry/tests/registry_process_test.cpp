/*
 * Checks the settings store across processes, using a helper program that this process starts.
 * Each test shares its hives through the environment and runs the helper with a command and its
 * arguments. It waits for the helper's exit code and then reads the result from this process. The
 * tests cover four writers running at once, change notifications limited to a watched subtree, and
 * volatile keys that vanish when the runtime folder is removed.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"

extern char** environ;

namespace vemo::platform {
namespace {

struct RegistryProcessTest : RegistryFixture {
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // Must run after the base SetUp has chosen the hives, so the environment that helpers
        // inherit names them.
        shareStoreWithChildProcesses();
    }
};

pid_t startHelper(std::vector<std::string> arguments)
{
    // The helper's own path becomes argv[0], ahead of the command and its arguments.
    arguments.insert(arguments.begin(), REGISTRY_TEST_HELPER);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        // The pointers point into arguments, which outlives the spawn call below.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ hands the child VEMO_REGISTRY_DIR and VEMO_RUNTIME_DIR.
    EXPECT_EQ(posix_spawn(&pid, REGISTRY_TEST_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    // A failed wait or an end by signal gives -1, which never equals the 0 that the tests expect.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int runHelper(std::vector<std::string> arguments)
{
    return finish(startHelper(std::move(arguments)));
}

TEST_F(RegistryProcessTest, FourProcessesWritingAtOnceLoseNothing)
{
    std::vector<pid_t> writers;
    for (int i = 0; i < 4; ++i) {
        // Every writer is started before any is waited on, so all four write at once. Each uses
        // its own prefix, p0_ to p3_, with a count of 1000.
        writers.push_back(startHelper({"write", "SOFTWARE\\Concurrent", "p" + std::to_string(i) + "_", "1000"}));
    }
    for (auto pid : writers) {
        EXPECT_EQ(finish(pid), 0);
    }
    UniqueHKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Concurrent", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                  nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    // 4 writers × 1000 values = 4000; any write lost to a race lowers this count.
    EXPECT_EQ(values, 4000u);
    for (int writer = 0; writer < 4; ++writer) {
        // A step of 111 samples i = 0, 111, …, 999: ten names per writer. For example, p2_444 must
        // hold 444.
        for (DWORD i = 0; i < 1000; i += 111) {
            const std::string name = "p" + std::to_string(writer) + "_" + std::to_string(i);
            EXPECT_EQ(regGetDword(key.get(), name.c_str()), i) << name;
        }
    }
}

TEST_F(RegistryProcessTest, WatcherSeesAnotherProcessWriteInsideItsSubtreeOnly)
{
    UniqueHKey watched, sentinel;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", watched.put()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\Sentinel", sentinel.put()), ERROR_SUCCESS);
    // Manual reset keeps an event set after it fires, so isSet and wait can check it later.
    Event changed(Event::Reset::Manual), sentinelChanged(Event::Reset::Manual);
    ASSERT_EQ(RegNotifyChangeKeyValue(watched.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                  &changed, TRUE),
        ERROR_SUCCESS);
    ASSERT_EQ(RegNotifyChangeKeyValue(sentinel.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, &sentinelChanged, TRUE),
        ERROR_SUCCESS);

    ASSERT_EQ(runHelper({"set", "HARDWARE\\DEVICEMAP\\Elsewhere", "x", "1"}), 0);
    // The sentinel is written after the outside write, so its signal marks a point at which
    // changed can be checked without a fixed sleep.
    ASSERT_EQ(runHelper({"set", "HARDWARE\\Sentinel", "tick", "1"}), 0);
    ASSERT_TRUE(sentinelChanged.wait(Milliseconds(10000)));
    EXPECT_FALSE(changed.isSet()); // the write outside came first and did not count

    // This write is several levels below SERIALCOMM, so it counts only because the watch was
    // registered with the subtree flag TRUE.
    ASSERT_EQ(runHelper({"set", "HARDWARE\\DEVICEMAP\\SERIALCOMM\\Device\\Serial0", "COM5", "5"}), 0);
    EXPECT_TRUE(changed.wait(Milliseconds(10000)));
}

TEST_F(RegistryProcessTest, VolatileKeyIsGoneWithItsRuntimeFolder)
{
    ASSERT_EQ(runHelper({"set", "Software\\Tessovar\\Vemo\\2.0", "Version", "2"}), 0);
    ASSERT_EQ(runHelper({"volatile", "Software\\Tessovar\\Vemo\\2.0\\Server", "Auto Server Shutdown", "0"}), 0);
    {
        UniqueHKey key;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\SERVER", 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
        EXPECT_EQ(regGetDword(key.get(), "Auto Server Shutdown"), 0u);
    }
    // Closing the store, removing the runtime folder and opening the same hives again is how the
    // test simulates a new session.
    store_.reset();
    std::filesystem::remove_all(runtime_); // the session ends, as at a restart
    store_.emplace(StoreLocation{hives_, runtime_});

    UniqueHKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server", 0, KEY_READ, key.put()),
        ERROR_FILE_NOT_FOUND);
    // Its persistent parents stay.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0", 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

} // namespace
} // namespace vemo::platform
