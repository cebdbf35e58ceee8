// A private temporary folder for a test, removed with its owner, and the
// settings store placed in one for the programs the test starts too
// (useStoreIn; com/tests/temporary_store.h places it for this process alone).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vemo::com::test {

class TemporaryFolder {
public:
    explicit TemporaryFolder(const char* prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points this process's settings store (and children's) at `folder`, and
// the process's runtime folder into it, through the environment that the
// programs it starts inherit.
inline void useStoreIn(const std::filesystem::path& folder)
{
    ::setenv("VEMO_REGISTRY_DIR", folder.c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "run").c_str(), 1);
}

} // namespace vemo::com::test
