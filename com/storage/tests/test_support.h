// Helpers of the storage tests: a temporary folder, whole-file reads and
// writes, and running the outside oracles (Debian's python3 with olefile,
// libgsf's gsf tool) with their output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "com/storage/storage_error.h"

namespace vemo::storage::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

struct ProcessResult {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string output;
};

// Runs a program (no shell) with standard output and error captured.
ProcessResult run(const std::vector<std::string>& arguments);
// Debian's interpreter, from VEMO_TEST_PYTHON.
std::string python();

// The code of the StorageError that `action` throws (a test failure when
// it throws none).
StorageErrc errorOf(const std::function<void()>& action);

// Deterministic filler bytes for stream contents.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed);

} // namespace vemo::storage::testing
