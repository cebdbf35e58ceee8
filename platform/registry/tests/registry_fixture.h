// A private settings store for one test: hives and runtime folder in a
// fresh temporary folder, closed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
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
        setenv("VEMO_REGISTRY_DIR", hives_.c_str(), 1);
        setenv("VEMO_RUNTIME_DIR", runtime_.c_str(), 1);
        RegistryStore::closeHives();
    }
    void TearDown() override
    {
        RegistryStore::closeHives();
        unsetenv("VEMO_REGISTRY_DIR");
        unsetenv("VEMO_RUNTIME_DIR");
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::filesystem::path hives_;
    std::filesystem::path runtime_;
};

} // namespace vemo::platform
