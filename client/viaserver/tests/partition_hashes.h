// How the flash tests judge a flash: by what the simulated phone holds, not
// by the product's report. Each image's partition hashes, as the phone's
// hash command pads it, as Python's hashlib hashes the image's file padded
// with 0xFF to whole 2048-byte pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "sim/simulated_phone.h"

namespace vemo::viaserver::test {

// The partition of each image file.
using ImagePartitions = std::vector<std::pair<int, std::string>>;

// One line a partition: its padded SHA-1 as hashlib gives it for the file.
inline std::string hashlibPartitionHashes(const ImagePartitions& partitions)
{
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    std::string command = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
    command += " -c \"import hashlib,sys\nfor f in sys.argv[1:]:\n d=open(f,'rb').read(); "
               "d+=b'\\xff'*((-len(d))%2048); print(hashlib.sha1(d).hexdigest())\"";
    for (const auto& [number, file] : partitions) {
        command += " " + file;
    }
    return com::rpc::test::runCommand(command);
}

// One line a partition: the phone's padded SHA-1 of it, "none" when the
// phone has no such partition.
inline std::string heldPartitionHashes(sim::SimulatedPhone& phone, const ImagePartitions& partitions)
{
    std::string held;
    phone.engine().withPhone([&](sim::PhoneState& state) {
        for (const auto& [number, file] : partitions) {
            const sim::Bytes* bytes = state.flash.store.partition(number);
            if (bytes == nullptr) {
                held += "none\n";
                continue;
            }
            char two[3];
            for (const auto byte : state.flash.store.paddedHash(*bytes)) {
                std::snprintf(two, sizeof two, "%02x", unsigned(byte));
                held += two;
            }
            held += "\n";
        }
        return 0;
    });
    return held;
}

inline void expectPartitionsHold(sim::SimulatedPhone& phone, const ImagePartitions& partitions)
{
    EXPECT_EQ(heldPartitionHashes(phone, partitions), hashlibPartitionHashes(partitions));
}

} // namespace vemo::viaserver::test
