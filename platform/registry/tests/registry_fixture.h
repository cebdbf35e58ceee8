// A private settings store for one test: a store of its own on hives in a
// fresh temporary folder, installed as the process's store for the test,
// and the process's runtime folder beside it. Child processes reach the
// same store only when the test shares it with them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry/registry_store.h"

namespace vemo::platform {

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        hives_ = root_ / "hives";
        runtime_ = root_ / "run";
        // The runtime folder is the whole process's (named objects, sockets,
        // the port map's lock) and is inherited by its children.
        setenv("VEMO_RUNTIME_DIR", runtime_.c_str(), 1);
        store_.emplace(StoreLocation{hives_, runtime_});
    }
    void TearDown() override
    {
        store_.reset();
        unsetenv("VEMO_REGISTRY_DIR");
        unsetenv("VEMO_RUNTIME_DIR");
        std::filesystem::remove_all(root_);
    }

    // Programs this test starts use the same hives (through the environment
    // they inherit).
    void shareStoreWithChildProcesses() { setenv("VEMO_REGISTRY_DIR", hives_.c_str(), 1); }
    // Closes the store and opens its hives again, as a program that starts
    // anew would.
    void reopenStore()
    {
        store_.reset();
        store_.emplace(StoreLocation{hives_, runtime_});
    }

    std::filesystem::path root_;
    std::filesystem::path hives_;
    std::filesystem::path runtime_;
    std::optional<ScopedRegistryStore> store_;
};

} // namespace vemo::platform
