// A test's own settings store in a folder, for this process alone.
#pragma once

#include <filesystem>

#include "platform/registry/registry_store.h"

namespace vemo::com::test {

// While it lives, the settings store of every image of this process (the
// object model's runtime, the remote call layer, modules) has its hives in
// `folder`; programs the process starts keep theirs.
class TemporaryStore {
public:
    explicit TemporaryStore(const std::filesystem::path& folder)
        : store_(platform::StoreLocation{folder, folder / "run"})
    {
    }

private:
    platform::ScopedRegistryStore store_;
};

} // namespace vemo::com::test
