// Every image of a process shares one log level, one time scale and one
// settings store: what this program sets, a module built as the suite's
// modules are sees, and the other way round.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/log.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/shared_library.h"
#include "platform/time_scale.h"

namespace vemo::platform {
namespace {

// Fixture: before each case it loads the probe module named by PROCESS_STATE_PROBE, and after each
// case it puts back the process-wide time scale and log threshold, so a case's changes never reach
// later tests.
class ProcessStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto probe = SharedLibrary::open(PROCESS_STATE_PROBE);
        // The message prints the module path, so a failed load shows which file was tried.
        ASSERT_TRUE(probe.ok()) << PROCESS_STATE_PROBE;
        // The opened library is kept in probe_ for the whole case, so the symbol addresses looked
        // up later stay valid.
        probe_ = std::move(probe.value());
        // Saved before any case changes them; TearDown writes them back.
        scale_ = timeScale();
        level_ = log::threshold();
    }
    void TearDown() override
    {
        setTimeScale(scale_);
        log::setThreshold(level_);
    }

    // Looks up an exported probe symbol and casts it to a pointer to Function, a plain function
    // type such as double() or void(int); a missing symbol records a failure that names it.
    template <typename Function> Function* probe(const char* name)
    {
        void* address = probe_.symbol(name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function*>(address);
    }

    SharedLibrary probe_;
    double scale_ = 1.0;
    log::Level level_ = log::Level::Error;
};

// Each value is set on one side and read on the other. This image sets 0.25 and the probe must
// read 0.25; the probe sets 0.5 and this image must read 0.5. Debug and Warn do the same for the
// log threshold. Each step writes a new value, so a separate per-image copy would show up as the
// old value.
TEST_F(ProcessStateTest, TimeScaleAndLogLevelAreOnePerProcess)
{
    setTimeScale(0.25);
    EXPECT_EQ(probe<double()>("probeTimeScale")(), 0.25);
    probe<void(double)>("probeSetTimeScale")(0.5);
    EXPECT_EQ(timeScale(), 0.5);

    log::setThreshold(log::Level::Debug);
    EXPECT_EQ(probe<int()>("probeLogThreshold")(), static_cast<int>(log::Level::Debug));
    probe<void(int)>("probeSetLogThreshold")(static_cast<int>(log::Level::Warn));
    EXPECT_EQ(log::threshold(), log::Level::Warn);
}

TEST_F(ProcessStateTest, AStoreInstalledHereServesTheModule)
{
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the path of the created folder.
    char pattern[] = "/tmp/vemo-process-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    {
        // The store is installed only for this block, with its hives and run folders under the
        // temporary root. The key is written through this image, and the probe then reads it
        // through its own registry calls; getting 42 back shows that both images use the store
        // installed here.
        ScopedRegistryStore store(StoreLocation{root / "hives", root / "run"});
        UniqueHKey key;
        ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\ProcessStateTest", key.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(key.get(), "Answer", 42), ERROR_SUCCESS);
        EXPECT_EQ(probe<long long(const char*, const char*)>(
                      "probeReadSetting")("Software\\ProcessStateTest", "Answer"),
            42);
    }
    // Runs after the block has ended, so the store is gone before its files are deleted.
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace vemo::platform
