// What the simulated phone keeps of a client's logging set-up: the last log
// item of each of the 16 equipment ids and their log masks (extended log
// mask request 115), the message level (31), the real-time masks of the
// debug-message subsystems (125) and whether event reports are on (96).
// Part of the phone's state, used under the engine's lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/bytes.h"

namespace vemo::sim {

struct LogSettings {
    static constexpr std::size_t kEquipmentCount = 16;

    LogSettings()
    {
        // The equipment ids the phone logs for and their last items; the
        // factory-test log (0x117C) is item 380 of equipment 1.
        lastItems[1] = 0x8FF;
        lastItems[4] = 0x5FF;
        lastItems[5] = 0x3FF;
        lastItems[7] = 0x3FF;
        lastItems[11] = 0x1FF;
        for (std::size_t equipment = 0; equipment < kEquipmentCount; ++equipment) {
            masks[equipment].assign(maskBytes(equipment), 0);
        }
    }
    std::size_t maskBytes(std::size_t equipment) const { return lastItems[equipment] / 8 + 1; }
    // Whether the phone's mask has the log code's bit.
    bool enabled(std::uint16_t logCode) const
    {
        const std::size_t equipment = logCode >> 12;
        const std::size_t item = logCode & 0x0FFF;
        return item <= lastItems[equipment] && (masks[equipment][item / 8] >> (item % 8) & 1) != 0;
    }

    std::array<std::uint32_t, kEquipmentCount> lastItems{};
    std::array<Bytes, kEquipmentCount> masks;
    std::uint16_t messageLevel = 0;
    std::map<std::uint16_t, std::uint32_t> messageFilters;
    bool eventReports = false;
};

} // namespace vemo::sim
