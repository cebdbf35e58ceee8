// The streams of a compound file as python3-olefile reads them, for tests
// that check what a storage holds with an outside tool. Needs
// VEMO_TEST_PYTHON (CTest sets it).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vemo::models::groups::test {

// The records of every stream of a compound file, as python3-olefile reads
// them: "<storage>/<stream> <length> <hex>" per line.
inline std::vector<std::string> oleRecords(const std::filesystem::path& file)
{
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    const std::string command = std::string(python)
        + " -c '"
          "import olefile, sys\n"
          "ole = olefile.OleFileIO(sys.argv[1])\n"
          "for entry in ole.listdir(streams=True, storages=False):\n"
          "    data = ole.openstream(entry).read()\n"
          "    print(\"/\".join(entry), len(data), data.hex())\n"
          "' "
        + file.string();
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        lines.emplace_back(line);
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0);
    return lines;
}

} // namespace vemo::models::groups::test
