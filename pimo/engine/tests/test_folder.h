// A private temporary folder per test, and small readers of what the
// framework wrote there.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vemo::pimo {

class TestFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in this writable array and creates the folder. If it
    // fails, path_ stays empty.
    TestFolder()
    {
        char pattern[] = "/tmp/vemo-engine-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TestFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    // The trailing slash lets callers append a file name by plain string concatenation.
    std::string folder() const { return path_.string() + "/"; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        // A missing file leaves the stream failed, so this returns an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Each search resumes after the end of the last match, so overlapping matches are not counted:
    // "aa" in "aaa" counts 1.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace vemo::pimo
