// What the simulated phone keeps for factory-test requests: its own values
// that read-back fields are filled with (by name, settable on the control
// channel; a value never set leaves the echoed field as the request had it),
// the real-time clock, alarms and time adjust of its PMIC, and the FTM log
// records it sends after the GSM autocalibration (FTM log 10) and the TX/RX
// frequency sweep (FTM log 11). Part of the phone's state, used under the
// engine's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/ber_test_mode.h"
#include "sim/ns_test_mode.h"
#include "sim/bytes.h"
#include "sim/clock.h"
#include "sim/command_codes.h"
#include "sim/log_settings.h"

namespace vemo::sim {

struct FactoryTestState {
    // Read-back values by name (the names are the handlers' table in
    // factory_test_commands.cpp); knobs share the map:
    //   log_delay_ms   the FTM log follows its request after this many ms (default 20)
    //   log_missing    1: no FTM log follows
    //   sweep_n, sweep_s  the counts the sweep's log claims (default: the request's)
    //   sweep_cut      bytes cut from the end of the sweep's log
    //   agps_self_test the self test's pass/fail byte
    //   audio_status   the audio replies' status (default 0)
    //   pcm_offset_skew added to the offset a PCM data reply echoes
    //   camera_status_<command>  a camera command's status (default 0)
    //   picture_size, picture_extra, parm_base, info_width, info_height
    std::map<std::string, std::uint32_t> values;
    std::optional<std::uint32_t> value(const std::string& name) const
    {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
    }
    std::uint32_t valueOr(const std::string& name, std::uint32_t fallback) const
    {
        return value(name).value_or(fallback);
    }
    // FTM logs that answer a request go out while the phone logs code
    // 0x117C, unless the log_missing knob holds them back.
    bool sendsFtmLogs(const LogSettings& logging) const
    {
        return logging.enabled(logcode::kFtm) && valueOr("log_missing", 0) == 0;
    }
    // The data of the next FTM log 10 record (after the log id); empty: one
    // entry built by the phone.
    Bytes autocalRecord;

    // The PMIC clock: the time it was set to and when, counted on.
    struct ClockTime {
        std::uint8_t timeMode = 0;
        std::uint8_t month = 1;
        std::uint8_t day = 1;
        std::uint16_t year = 2026;
        std::uint8_t hour = 0;
        std::uint8_t minute = 0;
        std::uint8_t second = 0;
    };
    ClockTime rtc;
    std::optional<TimePoint> rtcSetAt;
    std::map<std::uint8_t, ClockTime> alarms;
    std::uint8_t timeAdjust = 0;

    // The bytes of the last PCM capture: 16-bit little-endian samples,
    // sample k being (k * 257 + 3) mod 65536.
    std::uint32_t pcmCaptureBytes = 0;
    // The camera's picture: `picture_size` bytes (default 1000), byte i
    // being (i * 31 + 7) mod 256.
    Bytes picture() const
    {
        Bytes bytes(valueOr("picture_size", 1000));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        return bytes;
    }
    // The radio test mode of the bit-error-rate tests (ber_test_mode.cpp).
    BerTestMode ber;
    NsTestMode ns;

    static std::uint8_t pcmByte(std::uint32_t at)
    {
        const std::uint32_t sample = ((at / 2) * 257 + 3) & 0xFFFF;
        return static_cast<std::uint8_t>(at % 2 == 0 ? sample : sample >> 8);
    }
};

} // namespace vemo::sim
