// Helpers of the phone-image tests: a private temporary folder, files,
// outside tools, and images filled with known bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vemo::image::testing {

// Makes a unique folder under /tmp when built and removes it with everything inside when
// destroyed. Copying is deleted, so only one object removes the folder. If mkdtemp fails, a test
// failure is recorded but the object is still built.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/vemo-image-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder";
        }
        path_ = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Joins a file name onto the folder's path; no file is created.
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The same seed always gives the same bytes, because mt19937 is deterministic; each byte keeps the
// low 8 bits of one generator output.
inline std::vector<unsigned char> randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

// Replaces any existing file at the path; errors are not reported.
inline void writeFile(const std::filesystem::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    writeFile(path, text.data(), text.size());
}

// Reads the whole file as bytes; a missing file gives an empty vector.
inline std::vector<unsigned char> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output, or a test failure when it
// does not exit 0.
inline std::string run(const std::string& command)
{
    std::string output;
    // The 2>&1 merges standard error into the captured output, so the failure message shows both.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) {
        output.append(buffer, got);
    }
    // pclose gives the command's wait status; any non-zero status, whether from a non-zero exit or
    // an abnormal end, counts as a failure.
    const int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << " failed: " << output;
    }
    return output;
}

// Bytes as lower-case hex digits, as Python's hexdigest() gives them.
template <typename Bytes> std::string lowerHex(const Bytes& bytes)
{
    // Each byte becomes two digits, the high nibble first: 0x5A becomes "5a".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Debian's interpreter, where the oracles' modules live.
inline std::string python()
{
    // The VEMO_TEST_PYTHON environment variable overrides the default interpreter path.
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    return configured != nullptr ? configured : "/usr/bin/python3";
}

// A text file opened for the HEX reader and writer.
class OpenFile {
public:
    // fopen's result is kept even when it is null, so get() can return null after a recorded
    // failure; the destructor closes only a file that was opened.
    OpenFile(const std::filesystem::path& path, const char* mode)
        : file_(std::fopen(path.c_str(), mode))
    {
        if (file_ == nullptr) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~OpenFile()
    {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

} // namespace vemo::image::testing
