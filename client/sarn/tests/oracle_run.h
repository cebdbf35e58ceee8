// The Python oracles of these tests (independent decodings of what the
// phone was sent or answered), run with their input on standard input.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vemo::sarn::test {

// `bytes` as hexadecimal digits, two a byte.
inline std::string hexText(const std::vector<std::uint8_t>& bytes, bool upper = false)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", byte);
        text += pair;
    }
    return text;
}

// Runs `script` with `arguments` (words the shell splits) and `input` on
// its standard input; its output lines, each whole however long. A script
// that fails fails the test.
inline std::vector<std::string> runOracle(const std::string& script, const std::string& arguments,
    const std::string& input)
{
    std::string path = (std::filesystem::temp_directory_path() / "vemo-oracle-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) {
        return {};
    }
    FILE* file = ::fdopen(fd, "w");
    std::fputs(input.c_str(), file);
    std::fclose(file);
    const std::string command = "/usr/bin/python3 '" + script + "' " + arguments + " < '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[65536];
    for (std::size_t got; pipe != nullptr && (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << command;
    ::unlink(path.c_str());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace vemo::sarn::test
