// An NV image as `read_nv_image.py` reads it, apart from the product's
// reader and CRC code, for the tests of whatever writes images: the stream's
// bytes go to a file and the script's lines come back. Needs
// VEMO_TEST_PYTHON (CTest sets it) and NV_IMAGE_SCRIPT, the script's path.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "com/stream.h"

namespace vemo::models::groups::test {

// Every byte of `stream`, from its start; its position is left at the end.
inline std::vector<std::uint8_t> imageBytes(IStream* stream)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_END, &end), S_OK);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end.QuadPart));
    ULONG got = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
    EXPECT_EQ(got, bytes.size());
    return bytes;
}

// The script's lines ("version 0 2", then "27 <item> <status> <data hex>"
// per record and "trailing <hex>" after items 216 and 174) for `bytes`,
// written to `file`; a line "exit <n>" ends them when the script refused
// the image.
inline std::vector<std::string> pythonImageLines(const std::vector<std::uint8_t>& bytes,
    const std::filesystem::path& file)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string command = std::string(std::getenv("VEMO_TEST_PYTHON")) + " '" + NV_IMAGE_SCRIPT + "' '"
        + file.string() + "'";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string text;
    for (int c = 0; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(std::exchange(text, {}));
        } else {
            text += static_cast<char>(c);
        }
    }
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != 0) {
        lines.push_back("exit " + std::to_string(status));
    }
    return lines;
}

// The script's line for one record of `item` with `data` (status 0).
inline std::string imageRecordLine(std::uint16_t item, const std::uint8_t* data)
{
    std::string line = "27 " + std::to_string(item) + " 0 ";
    for (std::size_t i = 0; i < 128; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", data[i]);
        line += two;
    }
    return line;
}

} // namespace vemo::models::groups::test
