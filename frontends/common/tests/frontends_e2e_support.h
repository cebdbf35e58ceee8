// What the front ends' end-to-end tests share: a shell command's output,
// the station's server with its modules registered in the test's private
// settings store, its end, and the flash programmer the download agent
// starts. The including test target defines the programs' and modules'
// paths (VEMO_SERVER_PATH, VEMO_REGSVR_PATH, VEMO_SERVER_PROGRAM_CLIENT_PATH
// and the seven module paths).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "com/rpc/tests/test_processes.h"

namespace vemo::frontends::test {

using vemo::com::rpc::test::runCommand;

// Registers the server's modules and the server itself.
inline ::testing::AssertionResult registerStationServer()
{
    for (const char* module :
        {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
        if (com::rpc::test::spawn({VEMO_REGSVR_PATH, module}).wait() != 0) {
            return ::testing::AssertionFailure() << "registering " << module;
        }
    }
    if (com::rpc::test::spawn({VEMO_SERVER_PATH, "--register"}).wait() != 0) {
        return ::testing::AssertionFailure() << "registering the server";
    }
    return ::testing::AssertionSuccess();
}

// Waits for the server to end as its last client left, else asks it to.
inline ::testing::AssertionResult endStationServer()
{
    using namespace std::chrono_literals;
    const auto serverEnds = [](std::chrono::seconds bound) {
        return com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
    };
    if (serverEnds(5s)) {
        return ::testing::AssertionSuccess();
    }
    com::rpc::test::spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
    return serverEnds(30s) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the server did not end";
}

// A flash programmer in the agent's data folder under each of `names`: any
// bytes started at its HEX start address (objcopy), with the extended
// address record of 0 in front as the phones' HEX files have it. "" when
// made, else objcopy's complaint.
inline std::string writeFlashProgrammer(const std::filesystem::path& data, std::initializer_list<const char*> names)
{
    const auto bin = data / "programmer.bin";
    std::ofstream(bin, std::ios::binary) << std::string(3000, '\x5A');
    const auto raw = data / "programmer.ihex";
    const std::string made = runCommand(
        "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + bin.string() + " " + raw.string());
    if (!made.empty()) {
        return made;
    }
    std::ifstream in(raw);
    const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : names) {
        std::ofstream(data / name) << ":020000040000FA\n" << records;
    }
    return "";
}

} // namespace vemo::frontends::test
