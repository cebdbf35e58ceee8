// A simulated phone's dialing plan for the tests of the classes that keep
// one: its items as NV store text, the plan a phone holds, and the file the
// phone component makes of them, built independently by Python from the
// layout the phone component documents (phone/README.md). Needs
// VEMO_TEST_PYTHON (CTest sets it) for the file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/simulated_phone.h"

namespace vemo::models::test {

// The dialing plan's NV items: its header, its entry count, its entries.
inline constexpr std::array<std::uint16_t, 3> kPlanItems = {234, 235, 236};

// The store lines of a plan of `entries` entries made from `seed`
// (sim/README.md, "NV store file"): its 10-byte header, its count and 15
// bytes per entry.
inline std::string planItems(unsigned seed, unsigned entries)
{
    const auto bytes = [&](unsigned salt, std::size_t count) {
        std::string line;
        for (std::size_t k = 0; k < count; ++k) {
            char two[4];
            std::snprintf(two, sizeof two, " %02X", static_cast<unsigned>((seed * 41 + salt * 17 + k * 5 + 3) & 0xFF));
            line += two;
        }
        return line;
    };
    std::string text = "item 234:" + bytes(100, 10) + "\n";
    char count[32];
    std::snprintf(count, sizeof count, "item 235: %02X\n", entries);
    text += count;
    for (unsigned i = 0; i < entries; ++i) {
        text += "item 236[" + std::to_string(i) + "]:" + bytes(i, 15) + "\n";
    }
    return text;
}

// The plan a phone holds: item 234's 10 bytes, the count, and as many
// item-236 elements as it counts, as hex; every read must find its item.
struct PlanItems {
    std::string header;
    unsigned count = 0;
    std::string entries;
    bool operator==(const PlanItems&) const = default;
};

inline PlanItems planOf(sim::SimulatedPhone& phone)
{
    const auto hex = [](const std::uint8_t* bytes, std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            text += two;
        }
        return text;
    };
    return phone.engine().withPhone([&](sim::PhoneState& state) {
        PlanItems plan;
        sim::NvRecord record{};
        EXPECT_EQ(state.nv.read(kPlanItems[0], record), 0);
        plan.header = hex(record.data(), 10);
        EXPECT_EQ(state.nv.read(kPlanItems[1], record), 0);
        plan.count = record[0];
        for (unsigned i = 0; i < plan.count; ++i) {
            // An element's record starts with its index.
            EXPECT_EQ(state.nv.readElement(kPlanItems[2], static_cast<std::uint8_t>(i), record), 0) << i;
            plan.entries += hex(record.data() + 1, 15);
        }
        return plan;
    });
}

// The dialing-plan file of `plan` as Python builds it: signature, version
// 1, an empty name, the header, the count, the entries, the 16-bit sum of
// all before it, high byte first. As hex.
inline std::string planFileByPython(const PlanItems& plan)
{
    const std::string command = std::string(std::getenv("VEMO_TEST_PYTHON"))
        + " -c '"
          "import struct, sys\n"
          "body = b\"DP table\\r\\n\\x1a\\x00\" + bytes([1, 0]) + bytes.fromhex(sys.argv[1])"
          " + bytes([int(sys.argv[2])]) + bytes.fromhex(sys.argv[3])\n"
          "print((body + struct.pack(\">H\", sum(body) & 0xFFFF)).hex())\n"
          "' "
        + plan.header + " " + std::to_string(plan.count) + " " + (plan.entries.empty() ? "\"\"" : plan.entries);
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[8192];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

} // namespace vemo::models::test
