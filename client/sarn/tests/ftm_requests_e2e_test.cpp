// The factory-test functions of the flat C interface against the simulated
// phone: every request's bytes against an independent decoding (Python's
// struct, ftm_oracle.py), the read-backs, the mode switch, the CDMA
// calibration API 2, the FTM log wait, the GSM autocalibration and the
// TX/RX frequency sweep, and replies that are cut or wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/sarn/tests/oracle_run.h"
#include "client/sarn/tests/phone_fixture.h"
#include "sim/async_packets.h"

namespace {

using Args = std::vector<long long>;
using Bytes = std::vector<std::uint8_t>;
using Call = std::function<SarnBool(SarnContextHandle, const Args&)>;

std::string hex(const Bytes& bytes)
{
    // Hex text in the test support's format, the same form as the oracle's output lines, so the
    // two compare as strings.
    return vemo::sarn::test::hexText(bytes);
}

Bytes unhex(const std::string& text)
{
    // Two characters per byte, base 16. An odd trailing character is dropped, and std::stoul
    // throws on a pair that is not hexadecimal, which fails the test.
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Runs the oracle with `input` on its standard input; its output lines.
std::vector<std::string> oracle(const std::string& arguments, const std::string& input)
{
    // FTM_ORACLE names the Python script. Each test gathers all its questions into one input and
    // makes one call, then reads one output line per question, in order.
    return vemo::sarn::test::runOracle(FTM_ORACLE, arguments, input);
}

template <typename T> T as(long long value)
{
    // A plain static_cast from the oracle's long long, so out-of-range values wrap for unsigned
    // targets: as<u8>(271) is 15. The rows rely on this to send boundary values.
    return static_cast<T>(value);
}

// Each row's C function called with the arguments in the oracle's order
// (in/out values given as their value on entry; arrays count up from the
// first argument).
struct Row {
    // name is also the first word of the oracle's input line. Both argument sets are sent for
    // every row, in each form and mode.
    const char* name;
    Call call;
    Args low;
    Args high;
};

std::vector<std::uint16_t> countingUp(long long first, std::size_t count)
{
    // Values first, first + 1, and so on, cut to 16 bits: with first 65500, element 36 is 65536
    // and wraps to 0.
    std::vector<std::uint16_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::uint16_t>(first + static_cast<long long>(i));
    }
    return values;
}

std::vector<Row> rows()
{
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using i16 = std::int16_t;
    // Rows with no arguments have empty low and high sets, yet still run twice per pass, so their
    // bare request is checked twice.
    return {
        {"FTM_SET_PDM", [](auto h, const Args& a) { return SARN_FTM_SET_PDM(h, as<u16>(a[0]), as<u16>(a[1])); }, {0, 0},
            {0xFFFF, 0x1234}},
        {"FTM_SET_TX_ON", [](auto h, const Args&) { return SARN_FTM_SET_TX_ON(h); }, {}, {}},
        {"FTM_SET_TX_OFF", [](auto h, const Args&) { return SARN_FTM_SET_TX_OFF(h); }, {}, {}},
        {"FTM_SET_LNA_RANGE", [](auto h, const Args& a) { return SARN_FTM_SET_LNA_RANGE(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_SET_CHAN", [](auto h, const Args& a) { return SARN_FTM_SET_CHAN(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_GET_CTON",
            [](auto h, const Args& a) {
                u32 v = as<u32>(a[0]);
                return SARN_FTM_GET_CTON(h, &v);
            },
            {0}, {0xFFFFFFFF}},
        {"FTM_GET_ADC_VAL",
            [](auto h, const Args& a) {
                // The channel goes by value; the reading's pointer starts from the second
                // argument.
                u16 v = as<u16>(a[1]);
                return SARN_FTM_GET_ADC_VAL(h, as<u16>(a[0]), &v);
            },
            {0, 0}, {65535, 4660}},
        {"FTM_GET_RX_AGC",
            [](auto h, const Args&) {
                // Pure outputs start at 0, and the row lists no arguments for them.
                u16 v = 0;
                return SARN_FTM_GET_RX_AGC(h, &v);
            },
            {}, {}},
        {"FTM_GET_SYNTH_STATE",
            [](auto h, const Args& a) {
                u8 v = as<u8>(a[0]);
                return SARN_FTM_GET_SYNTH_STATE(h, &v);
            },
            {0}, {255}},
        {"FTM_SET_LNA_OFFSET",
            [](auto h, const Args& a) { return SARN_FTM_SET_LNA_OFFSET(h, as<u16>(a[0]), as<u16>(a[1])); }, {0, 0},
            {65535, 1}},
        {"FTM_SET_PA_RANGE", [](auto h, const Args& a) { return SARN_FTM_SET_PA_RANGE(h, as<u16>(a[0])); }, {0},
            {65535}},
        {"FTM_SET_DVGA_OFFSET", [](auto h, const Args& a) { return SARN_FTM_SET_DVGA_OFFSET(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_TX_SWEEP_CAL", [](auto h, const Args& a) { return SARN_FTM_TX_SWEEP_CAL(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_GET_DVGA_OFFSET",
            [](auto h, const Args& a) {
                i16 v = 0;
                return SARN_FTM_GET_DVGA_OFFSET(h, as<i16>(a[0]), &v);
            },
            {0}, {-32768}},
        {"FTM_GET_LNA_OFFSET",
            [](auto h, const Args& a) {
                i16 v = 0;
                return SARN_FTM_GET_LNA_OFFSET(h, as<u16>(a[0]), as<i16>(a[1]), &v);
            },
            {0, 0}, {65535, -1}},
        {"FTM_GET_HDET_FROM_TX_SWEEP_CAL",
            [](auto h, const Args& a) {
                u16 v = as<u16>(a[1]);
                return SARN_FTM_GET_HDET_FROM_TX_SWEEP_CAL(h, as<u16>(a[0]), &v);
            },
            {0, 0}, {65535, 65535}},
        {"FTM_GET_ALL_HDET_FROM_TX_SWEEP_CAL",
            [](auto h, const Args& a) {
                // 32 bytes counting up from the argument, wrapping as u8: from 240, the last byte
                // is 271 mod 256 = 15.
                u8 buffer[32];
                for (int i = 0; i < 32; ++i) {
                    buffer[i] = static_cast<u8>(a[0] + i);
                }
                return SARN_FTM_GET_ALL_HDET_FROM_TX_SWEEP_CAL(h, buffer);
            },
            {0}, {240}},
        {"FTM_SET_RF_POWER_MODE", [](auto h, const Args& a) { return SARN_FTM_SET_RF_POWER_MODE(h, as<u8>(a[0])); },
            {0}, {255}},
        {"FTM_SET_HDET_TRACKING",
            [](auto h, const Args& a) { return SARN_FTM_SET_HDET_TRACKING(h, as<u16>(a[0]), as<u16>(a[1])); }, {0, 0},
            {1, 65535}},
        {"FTM_CONFIGURE_TX_SWEEP_CAL",
            [](auto h, const Args& a) { return SARN_FTM_CONFIGURE_TX_SWEEP_CAL(h, as<u16>(a[0]), as<u16>(a[1])); },
            {0, 0}, {65535, 65535}},
        {"FTM_SET_FREQ_SENSE_GAIN", [](auto h, const Args& a) { return SARN_FTM_SET_FREQ_SENSE_GAIN(h, as<u8>(a[0])); },
            {0}, {255}},
        {"FTM_GET_FM_IQ",
            [](auto h, const Args& a) {
                u32 v = as<u32>(a[0]);
                return SARN_FTM_GET_FM_IQ(h, &v);
            },
            {0}, {0xFFFFFFFF}},
        {"FTM_SET_SECONDARY_CHAIN",
            [](auto h, const Args& a) { return SARN_FTM_SET_SECONDARY_CHAIN(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_SECOND_CHAIN_TEST_CALL",
            [](auto h, const Args& a) { return SARN_FTM_SECOND_CHAIN_TEST_CALL(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_SET_PA_PROFILE",
            [](auto h, const Args& a) {
                // Ramp and lookup tables of 64 values each, with lookup carrying on where ramp
                // ends. From 65500, the ramp wraps at its 37th value and lookup starts at 65564 -
                // 65536 = 28.
                const auto ramp = countingUp(a[0], 64);
                const auto lookup = countingUp(a[0] + 64, 64);
                return SARN_FTM_SET_PA_PROFILE(h, ramp.data(), lookup.data(), as<u8>(a[1]), as<u8>(a[2]));
            },
            {0, 0, 0}, {65500, 64, 255}},
        {"FTM_SET_TRANSMIT_CONT",
            [](auto h, const Args& a) {
                // The high row casts 2 to SarnBool, a value other than 0 or 1.
                return SARN_FTM_SET_TRANSMIT_CONT(h, as<u8>(a[0]), as<i16>(a[1]), as<u8>(a[2]), as<u32>(a[3]),
                    as<SarnBool>(a[4]));
            },
            {0, 0, 0, 0, 0}, {255, -32768, 255, 0xFFFFFFFF, 2}},
        {"FTM_SET_TRANSMIT_BURST",
            [](auto h, const Args& a) {
                return SARN_FTM_SET_TRANSMIT_BURST(h, as<u8>(a[0]), as<i16>(a[1]), as<u8>(a[2]), as<u32>(a[3]),
                    as<SarnBool>(a[4]));
            },
            {0, 0, 0, 0, 1}, {255, 32767, 7, 0xFFFFFFFF, 1}},
        {"FTM_SET_RX_BURST",
            [](auto h, const Args& a) { return SARN_FTM_SET_RX_BURST(h, as<u8>(a[0]), as<i16>(a[1])); }, {0, 0},
            {255, -1}},
        {"FTM_SET_RX_CONTINUOUS",
            [](auto h, const Args& a) { return SARN_FTM_SET_RX_CONTINUOUS(h, as<u8>(a[0]), as<i16>(a[1])); }, {0, 0},
            {255, -32768}},
        {"FTM_SET_TX_POWER_LEVEL", [](auto h, const Args& a) { return SARN_FTM_SET_TX_POWER_LEVEL(h, as<u8>(a[0])); },
            {0}, {255}},
        {"FTM_GET_RSSI",
            [](auto h, const Args&) {
                u32 v = 0;
                return SARN_FTM_GET_RSSI(h, &v);
            },
            {}, {}},
        {"FTM_SET_PA_DAC_INPUT", [](auto h, const Args& a) { return SARN_FTM_SET_PA_DAC_INPUT(h, as<u16>(a[0])); }, {0},
            {65535}},
        {"FTM_SET_TX_CAL_SWEEP",
            [](auto h, const Args& a) {
                return SARN_FTM_SET_TX_CAL_SWEEP(h, as<u16>(a[0]), as<u16>(a[1]), as<u16>(a[2]));
            },
            {0, 0, 0}, {65535, 1, 300}},
        {"FTM_SET_TX_FRAME_MATRIX",
            [](auto h, const Args& a) {
                return SARN_FTM_SET_TX_FRAME_MATRIX(h, as<u8>(a[0]), as<u8>(a[1]), as<u16>(a[2]), as<u8>(a[3]));
            },
            {0, 0, 0, 0}, {7, 1, 65535, 255}},
        {"FTM_TEST_GET_DVGA_LNA",
            [](auto h, const Args& a) {
                u16 v[5] = {as<u16>(a[3]), as<u16>(a[4]), as<u16>(a[5]), as<u16>(a[6]), as<u16>(a[7])};
                return SARN_FTM_TEST_GET_DVGA_LNA(h, as<SarnBool>(a[0]), as<u16>(a[1]), as<u16>(a[2]), &v[0], &v[1],
                    &v[2], &v[3], &v[4]);
            },
            {0, 0, 0, 0, 0, 0, 0, 0}, {2, 65535, 65535, 1, 2, 3, 4, 65535}},
        {"FTM_SET_PATH_DELAY",
            [](auto h, const Args& a) {
                i16 v = as<i16>(a[0]);
                return SARN_FTM_SET_PATH_DELAY(h, &v);
            },
            {0}, {-32768}},
        {"FTM_ENABLE_POLAR_REF_CAL",
            [](auto h, const Args& a) { return SARN_FTM_ENABLE_POLAR_REF_CAL(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_SET_TWOTONE_FREQ_OFFSET",
            [](auto h, const Args& a) { return SARN_FTM_SET_TWOTONE_FREQ_OFFSET(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_DO_CALPATH_RSB",
            [](auto h, const Args& a) {
                u16 ra = as<u16>(a[2]);
                u16 rb = as<u16>(a[3]);
                return SARN_FTM_DO_CALPATH_RSB(h, as<u8>(a[0]), as<u8>(a[1]), &ra, &rb);
            },
            {0, 0, 0, 0}, {255, 255, 65535, 1}},
        {"FTM_SET_OPLL_BW", [](auto h, const Args& a) { return SARN_FTM_SET_OPLL_BW(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_BASEBAND_BW_CAL", [](auto h, const Args& a) { return SARN_FTM_BASEBAND_BW_CAL(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_GSM_POLAR_TX_SWEEP_CAL",
            [](auto h, const Args& a) {
                // a[0] elements in each array. The first array starts at 0x10000 + a[1], so the
                // high row sends 0x1FFFE, 0x1FFFF and 0x20000, crossing into the third byte; the
                // second array counts up from a[2]. The low row passes empty arrays.
                std::vector<u32> first(static_cast<std::size_t>(a[0]));
                std::vector<u32> second(first.size());
                for (std::size_t i = 0; i < first.size(); ++i) {
                    first[i] = static_cast<u32>(0x10000 + a[1] + static_cast<long long>(i));
                    second[i] = static_cast<u32>(a[2] + static_cast<long long>(i));
                }
                return SARN_FTM_GSM_POLAR_TX_SWEEP_CAL(h, as<u32>(a[0]), first.data(), second.data());
            },
            {0, 0, 0}, {3, 65534, 100}},
        {"FTM_DO_GSM_AUTOCAL",
            [](auto h, const Args& a) {
                // The two 32-bit fields take the extreme signed values in the high row. The LL
                // suffix makes -2147483648 a long long literal rather than a negated int.
                return SARN_FTM_DO_GSM_AUTOCAL(h, as<i16>(a[0]), as<u16>(a[1]), as<std::int32_t>(a[2]),
                    as<std::int32_t>(a[3]), as<u8>(a[4]), as<u16>(a[5]), as<u16>(a[6]), as<u16>(a[7]), as<u16>(a[8]));
            },
            {0, 0, 0, 0, 0, 0, 0, 0, 0}, {-32768, 65535, -2147483648LL, 2147483647, 255, 1, 2, 3, 65535}},
        {"FTM_LOG_ENABLE",
            [](auto h, const Args& a) { return SARN_FTM_LOG_ENABLE(h, as<u16>(a[0]), as<u32>(a[1]), as<u32>(a[2])); },
            {0, 0, 0}, {65535, 0xFFFFFFFF, 7}},
        {"FTM_LOG_DISABLE", [](auto h, const Args& a) { return SARN_FTM_LOG_DISABLE(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_PMIC_RTC_SET_GET_TIME",
            [](auto h, const Args& a) {
                // a[1] to a[7] fill the in/out fields in the order the function takes its
                // pointers, with only the year being 16 bits wide.
                u8 m = as<u8>(a[1]), mo = as<u8>(a[2]), d = as<u8>(a[3]), hr = as<u8>(a[5]), mi = as<u8>(a[6]),
                   s = as<u8>(a[7]);
                u16 y = as<u16>(a[4]);
                return SARN_FTM_PMIC_RTC_SET_GET_TIME(h, as<u8>(a[0]), &m, &mo, &d, &y, &hr, &mi, &s);
            },
            {0, 0, 1, 1, 2026, 0, 0, 0}, {0, 255, 12, 31, 65535, 23, 59, 59}},
        {"FTM_PMIC_RTC_SET_GET_ALARM_TIME",
            [](auto h, const Args& a) {
                // a[0] and a[1] go by value; the other seven are in/out fields, again with only
                // the year 16 bits wide.
                u8 m = as<u8>(a[2]), mo = as<u8>(a[3]), d = as<u8>(a[4]), hr = as<u8>(a[6]), mi = as<u8>(a[7]),
                   s = as<u8>(a[8]);
                u16 y = as<u16>(a[5]);
                return SARN_FTM_PMIC_RTC_SET_GET_ALARM_TIME(h, as<u8>(a[0]), as<u8>(a[1]), &m, &mo, &d, &y, &hr, &mi,
                    &s);
            },
            {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 255, 1, 12, 31, 65535, 23, 59, 59}},
        {"FTM_PMIC_RTC_STOP", [](auto h, const Args&) { return SARN_FTM_PMIC_RTC_STOP(h); }, {}, {}},
        {"FTM_PMIC_RTC_GET_ALARM_STATUS",
            [](auto h, const Args& a) {
                u8 v = as<u8>(a[0]);
                return SARN_FTM_PMIC_RTC_GET_ALARM_STATUS(h, &v);
            },
            {0}, {255}},
        {"FTM_PMIC_RTC_DISABLE_ALARM",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_RTC_DISABLE_ALARM(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_PMIC_RTC_SET_GET_TIME_ADJUST",
            [](auto h, const Args& a) {
                u8 v = as<u8>(a[1]);
                return SARN_FTM_PMIC_RTC_SET_GET_TIME_ADJUST(h, as<u8>(a[0]), &v);
            },
            {0, 0}, {0, 255}},
        {"FTM_PMIC_CHG_SET_SWITCH_STATE",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CHG_SET_SWITCH_STATE(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {255, 1}},
        {"FTM_PMIC_CONFIG_WALL_PULSE_CHGR",
            [](auto h, const Args& a) {
                return SARN_FTM_PMIC_CONFIG_WALL_PULSE_CHGR(h, as<u8>(a[0]), as<u8>(a[1]), as<u8>(a[2]), as<u8>(a[3]));
            },
            {0, 0, 0, 0}, {255, 1, 2, 255}},
        {"FTM_PMIC_CONFIG_WALL_PULSE_CHGR_VBAT_DET",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CONFIG_WALL_PULSE_CHGR_VBAT_DET(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_PMIC_CONFIG_WALL_CHGR_TRANSISTOR_LIMITS",
            [](auto h, const Args& a) {
                return SARN_FTM_PMIC_CONFIG_WALL_CHGR_TRANSISTOR_LIMITS(h, as<u8>(a[0]), as<u8>(a[1]));
            },
            {0, 0}, {255, 255}},
        {"FTM_PMIC_CONFIG_TRICKLE_CHARGER",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CONFIG_TRICKLE_CHARGER(h, as<u8>(a[0])); }, {0}, {255}},
        {"FTM_PMIC_CONFIG_COIN_CELL_CHGR",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CONFIG_COIN_CELL_CHGR(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {255, 3}},
        {"FTM_PMIC_CONFIG_BATT_ALARM",
            [](auto h, const Args& a) {
                return SARN_FTM_PMIC_CONFIG_BATT_ALARM(h, as<u16>(a[0]), as<u16>(a[1]), as<u8>(a[2]));
            },
            {300, 200, 3}, {65535, 0, 255}},
        {"FTM_PMIC_CONFIG_USB_TRANSISTOR_LIMITS",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CONFIG_USB_TRANSISTOR_LIMITS(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_PMIC_CONFIG_PWR_CTRL_LIMIT",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_CONFIG_PWR_CTRL_LIMIT(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {255, 255}},
        {"FTM_PMIC_AMUX_CONFIG",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_AMUX_CONFIG(h, as<u8>(a[0]), as<u8>(a[1])); }, {0, 0},
            {255, 255}},
        {"FTM_PMIC_VREG_CONTROL",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_VREG_CONTROL(h, as<u8>(a[0]), as<u32>(a[1])); }, {0, 0},
            {255, 0xFFFFFFFF}},
        {"FTM_PMIC_VREG_SET_LEVEL",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_VREG_SET_LEVEL(h, as<u8>(a[0]), as<u16>(a[1])); }, {0, 0},
            {255, 65535}},
        {"FTM_PMIC_VREG_CONFIG_SMPS_MODE",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_VREG_CONFIG_SMPS_MODE(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {255, 2}},
        {"FTM_PMIC_VREG_CONFIG_LDO_PD_SW",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_VREG_CONFIG_LDO_PD_SW(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {1, 255}},
        {"FTM_PMIC_VREG_CONFIG_LP_MODE_CONTROL",
            [](auto h, const Args& a) {
                return SARN_FTM_PMIC_VREG_CONFIG_LP_MODE_CONTROL(h, as<u8>(a[0]), as<u8>(a[1]));
            },
            {0, 0}, {1, 255}},
        {"FTM_PMIC_VREG_SMPS_CLK_CONFIG",
            [](auto h, const Args& a) { return SARN_FTM_PMIC_VREG_SMPS_CLK_CONFIG(h, as<u8>(a[0]), as<u8>(a[1])); },
            {0, 0}, {255, 255}},
        {"FTM_PMIC_INT_GET_RT_STATUS",
            [](auto h, const Args& a) {
                u8 v = as<u8>(a[1]);
                return SARN_FTM_PMIC_INT_GET_RT_STATUS(h, as<u8>(a[0]), &v);
            },
            {0, 0}, {255, 255}},
        {"FTM_PMIC_INT_IRQ_CLR", [](auto h, const Args& a) { return SARN_FTM_PMIC_INT_IRQ_CLR(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_SET_PMIC_DRIVE_LEVEL",
            [](auto h, const Args& a) { return SARN_FTM_SET_PMIC_DRIVE_LEVEL(h, as<u8>(a[0]), as<u8>(a[1])); }, {0, 0},
            {255, 255}},
        {"FTM_PMIC_SPKR_CONFIG",
            [](auto h, const Args& a) {
                return SARN_FTM_PMIC_SPKR_CONFIG(h, as<u8>(a[0]), as<u8>(a[1]), as<u8>(a[2]));
            },
            {0, 0, 0}, {255, 255, 255}},
        {"FTM_MF_GET_RSSI_CAL_POINT",
            [](auto h, const Args& a) {
                i16 v = 0;
                return SARN_FTM_MF_GET_RSSI_CAL_POINT(h, as<u16>(a[0]), as<u16>(a[1]), &v);
            },
            {0, 0}, {65535, 65535}},
        {"FTM_MF_GET_RX_RSSI",
            [](auto h, const Args&) {
                i16 v = 0;
                return SARN_FTM_MF_GET_RX_RSSI(h, &v);
            },
            {}, {}},
        {"FTM_MF_GET_AGC_STATE",
            [](auto h, const Args&) {
                u16 g = 0;
                i16 d = 0;
                return SARN_FTM_MF_GET_AGC_STATE(h, &g, &d);
            },
            {}, {}},
        {"FTM_MF_WRITE_CAL_DATA", [](auto h, const Args& a) { return SARN_FTM_MF_WRITE_CAL_DATA(h, as<u16>(a[0])); },
            {0}, {65535}},
        {"FTM_MF_LNA_SELECT", [](auto h, const Args& a) { return SARN_FTM_MF_LNA_SELECT(h, as<u16>(a[0])); }, {0},
            {65535}},
        {"FTM_MF_RF_SWITCH_CONFIG",
            [](auto h, const Args& a) { return SARN_FTM_MF_RF_SWITCH_CONFIG(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_MF_SYNTH_LOCK",
            [](auto h, const Args&) {
                u8 v = 0;
                return SARN_FTM_MF_SYNTH_LOCK(h, &v);
            },
            {}, {}},
        {"FTM_MF_SET_GAIN_STATE", [](auto h, const Args& a) { return SARN_FTM_MF_SET_GAIN_STATE(h, as<u16>(a[0])); },
            {0}, {65535}},
        {"FTM_MF_TUNE_PLL", [](auto h, const Args& a) { return SARN_FTM_MF_TUNE_PLL(h, as<u16>(a[0])); }, {0}, {65535}},
        {"FTM_MF_GET_IM2",
            [](auto h, const Args& a) {
                i16 s = as<i16>(a[0]);
                u8 i = as<u8>(a[1]), q = as<u8>(a[2]), t = as<u8>(a[3]);
                return SARN_FTM_MF_GET_IM2(h, &s, &i, &q, &t);
            },
            {0, 0, 0, 0}, {-32768, 255, 1, 255}},
        {"FTM_GET_CDMA_IM2",
            [](auto h, const Args& a) {
                u8 i = as<u8>(a[0]), q = as<u8>(a[1]), t = as<u8>(a[2]);
                return SARN_FTM_GET_CDMA_IM2(h, &i, &q, &t);
            },
            {0, 0, 0}, {255, 128, 1}},
        {"FTM_GET_CDMA_IM2_WITH_SUPPRESSSION",
            [](auto h, const Args& a) {
                u8 i = as<u8>(a[0]), q = as<u8>(a[1]), t = as<u8>(a[2]);
                u16 s = as<u16>(a[3]);
                return SARN_FTM_GET_CDMA_IM2_WITH_SUPPRESSSION(h, &i, &q, &t, &s);
            },
            {0, 0, 0, 0}, {255, 255, 255, 65535}},
        {"FTM_CDMA_CW_WAVEFORM", [](auto h, const Args& a) { return SARN_FTM_CDMA_CW_WAVEFORM(h, as<SarnBool>(a[0])); },
            {0}, {1}},
        {"FTM_AGPS_SET_TEST_MODE",
            [](auto h, const Args& a) { return SARN_FTM_AGPS_SET_TEST_MODE(h, as<SarnBool>(a[0])); }, {0}, {2}},
        {"FTM_AGPS_SELF_TEST",
            [](auto h, const Args& a) {
                u8 v = as<u8>(a[0]);
                return SARN_FTM_AGPS_SELF_TEST(h, &v);
            },
            {0}, {255}},
        {"FTM_AGPS_IDLE_MODE", [](auto h, const Args&) { return SARN_FTM_AGPS_IDLE_MODE(h); }, {}, {}},
        {"FTM_AGPS_STANDALONE_TEST_MODE", [](auto h, const Args&) { return SARN_FTM_AGPS_STANDALONE_TEST_MODE(h); }, {},
            {}},
        {"FTM_AGPS_SV_TRACKING", [](auto h, const Args& a) { return SARN_FTM_AGPS_SV_TRACKING(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_AGPS_IQ_CAPTURE",
            [](auto h, const Args& a) {
                return SARN_FTM_AGPS_IQ_CAPTURE(h, as<u32>(a[0]), as<u32>(a[1]), as<u16>(a[2]), as<u8>(a[3]),
                    as<u16>(a[4]));
            },
            {0, 0, 0, 0, 0}, {1575420000, 0xFFFFFFFF, 0xFFFF, 255, 0x1234}},
        {"FTM_AGPS_GET_IQ_DATA",
            [](auto h, const Args&) {
                // The row passes only if the call succeeds and leaves the first byte of both
                // 4-byte buffers at 9, so these buffers are not written here.
                unsigned char a[4] = {9, 9, 9, 9}, b[4] = {9, 9, 9, 9};
                const SarnBool done = SARN_FTM_AGPS_GET_IQ_DATA(h, a, b);
                return done && a[0] == 9 && b[0] == 9 ? done : SarnBool{0};
            },
            {}, {}},
        {"FTM_AUDIO_SET_PATH", [](auto h, const Args& a) { return SARN_FTM_AUDIO_SET_PATH(h, as<u16>(a[0])); }, {0},
            {0xFFFF}},
        {"FTM_AUDIO_SET_VOLUME", [](auto h, const Args& a) { return SARN_FTM_AUDIO_SET_VOLUME(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_AUDIO_DSP_LOOPBACK",
            [](auto h, const Args& a) { return SARN_FTM_AUDIO_DSP_LOOPBACK(h, as<SarnBool>(a[0])); }, {1}, {2}},
        {"FTM_AUDIO_PCM_LOOPBACK",
            [](auto h, const Args& a) { return SARN_FTM_AUDIO_PCM_LOOPBACK(h, as<SarnBool>(a[0])); }, {1}, {2}},
        {"FTM_AUDIO_TONES_PLAY",
            [](auto h, const Args& a) {
                return SARN_FTM_AUDIO_TONES_PLAY(h, as<u16>(a[0]), as<u16>(a[1]), as<u16>(a[2]));
            },
            {0, 0, 0}, {3400, 300, 0xFFFF}},
        {"FTM_AUDIO_TONES_STOP", [](auto h, const Args&) { return SARN_FTM_AUDIO_TONES_STOP(h); }, {}, {}},
        {"FTM_AUDIO_NS_CONTROL", [](auto h, const Args& a) { return SARN_FTM_AUDIO_NS_CONTROL(h, as<u8>(a[0])); }, {0},
            {255}},
        {"FTM_AUDIO_PCM_CAPTURE",
            [](auto h, const Args& a) { return SARN_FTM_AUDIO_PCM_CAPTURE(h, as<u16>(a[0]), as<u16>(a[1])); }, {0, 0},
            {0xFFFF, 1}},
        {"FTM_AUDIO_GET_PCM_CAPTURE_DATA",
            [](auto h, const Args& a) {
                // A buffer one byte longer than the length asked for.
                std::vector<unsigned char> data(as<u16>(a[1]) + 1U);
                return SARN_FTM_AUDIO_GET_PCM_CAPTURE_DATA(h, as<u32>(a[0]), as<u16>(a[1]), data.data());
            },
            {0, 0}, {0xFFFFFFFF, 512}},
        {"FTM_AUDIO_PCM_CAPTURE_STOP", [](auto h, const Args&) { return SARN_FTM_AUDIO_PCM_CAPTURE_STOP(h); }, {}, {}},
        {"FTM_CAMERA_START",
            [](auto h, const Args&) {
                u16 st = 9;
                return SARN_FTM_CAMERA_START(h, &st);
            },
            {}, {}},
        {"FTM_CAMERA_STOP",
            [](auto h, const Args&) {
                u16 st = 9;
                return SARN_FTM_CAMERA_STOP(h, &st);
            },
            {}, {}},
        {"FTM_CAMERA_SET_PARM",
            [](auto h, const Args& a) {
                u16 st = 9;
                return SARN_FTM_CAMERA_SET_PARM(h, as<u16>(a[0]), as<u32>(a[1]), &st);
            },
            {0, 0}, {0xFFFF, 0xFFFFFFFF}},
        {"FTM_CAMERA_SET_DIMENSIONS",
            [](auto h, const Args& a) {
                u16 st = 9;
                return SARN_FTM_CAMERA_SET_DIMENSIONS(h, as<u16>(a[0]), as<u16>(a[1]), as<u16>(a[2]), &st);
            },
            {0, 0, 0}, {640, 480, 0xFFFF}},
        {"FTM_CAMERA_START_PREVIEW",
            [](auto h, const Args&) {
                u16 st = 9;
                return SARN_FTM_CAMERA_START_PREVIEW(h, &st);
            },
            {}, {}},
        {"FTM_CAMERA_STOP_PREVIEW",
            [](auto h, const Args&) {
                u16 st = 9;
                return SARN_FTM_CAMERA_STOP_PREVIEW(h, &st);
            },
            {}, {}},
        {"FTM_CAMERA_TAKE_PICTURE_AND_ENCODE",
            [](auto h, const Args& a) {
                u16 st = 9;
                u32 size = 0;
                return SARN_FTM_CAMERA_TAKE_PICTURE_AND_ENCODE(h, as<u32>(a[0]), as<u16>(a[1]), &size, &st);
            },
            {0, 0}, {0xFFFFFFFF, 0xFFFF}},
        {"FTM_CAMERA_GET_PICTURE",
            [](auto h, const Args& a) {
                u16 st = 9;
                // size is in/out: it goes in as the piece length asked for, and the buffer has one
                // spare byte.
                u16 size = as<u16>(a[1]);
                std::vector<unsigned char> data(size + 1U);
                return SARN_FTM_CAMERA_GET_PICTURE(h, as<u32>(a[0]), &size, data.data(), &st);
            },
            {0, 0}, {999, 300}},
        {"FTM_CAMERA_GET_PARM",
            [](auto h, const Args& a) {
                u16 st = 9;
                u32 v[5] = {};
                return SARN_FTM_CAMERA_GET_PARM(h, as<u16>(a[0]), &v[0], &v[1], &v[2], &v[3], &v[4], &st);
            },
            {0}, {0xFFFF}},
        {"FTM_CAMERA_GET_INFO",
            [](auto h, const Args&) {
                u16 w = 0, ht = 0, fps = 0, rot = 0, orient = 0, st = 9;
                u8 sensing = 0;
                return SARN_FTM_CAMERA_GET_INFO(h, &w, &ht, &fps, &sensing, &rot, &orient, &st);
            },
            {}, {}},
        {"FTM_CAMERA_SET_SENSOR_ID",
            [](auto h, const Args& a) {
                u16 st = 9;
                return SARN_FTM_CAMERA_SET_SENSOR_ID(h, as<u8>(a[0]), &st);
            },
            {0}, {255}},
        {"FTM_BT_HCI_USER_CMD",
            [](auto h, const Args& a) {
                // The whole argument list is the HCI packet, byte by byte. Its length goes in one
                // byte: four in the low row, ten in the high.
                std::vector<u8> packet;
                for (const long long v : a) {
                    packet.push_back(as<u8>(v));
                }
                return SARN_FTM_BT_HCI_USER_CMD(h, packet.data(), as<u8>(packet.size()));
            },
            {1, 3, 0x18, 0}, {1, 0x0B, 0xFC, 6, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"DIAG_HS_DISPLAY_GET_PARAMS_CMD",
            [](auto h, const Args& a) {
                u16 height = 0, width = 0;
                u8 depth = 0, orientation = 0;
                return SARN_DIAG_HS_DISPLAY_GET_PARAMS_CMD(h, as<u8>(a[0]), &height, &width, &depth, &orientation);
            },
            {0}, {7}},
        {"FTM_AUDIO_SET_CODECTXGAIN_ADJUST",
            [](auto h, const Args& a) { return SARN_FTM_AUDIO_SET_CODECTXGAIN_ADJUST(h, as<i16>(a[0])); }, {-32768},
            {32767}},
    };
}

// Adds the helpers these tests share to PhoneFixture: starting the phone with or without the
// second request form, reaching the phone's factory-test state, emitting FTM log packets and
// waiting on the library's queue.
class FtmRequestsTest : public PhoneFixture {
protected:
    // The phone (taking both forms when asked) and the text log's lines.
    void begin(bool bothForms = false)
    {
        // The configuration hook sets ftmType59 before the phone starts.
        start([&](vemo::sim::PhoneConfig& config) { config.ftmType59 = bothForms; });
        logLines();
    }
    template <typename Action> void withFactoryTest(Action&& action)
    {
        // Runs the action on the phone's factoryTest state inside withPhone, so the change is in
        // place before the next request.
        withPhone([&](vemo::sim::PhoneState& state) { action(state.factoryTest); });
    }
    void emitFtmLog(std::uint16_t id, const Bytes& data)
    {
        // One FTM log packet with this id and data, emitted as unrequested phone traffic.
        phone->engine().emit(vemo::sim::makeFtmLogPacket(id, data));
    }
    // Until the library's queue holds `count` messages (bounded, 5 s).
    bool waitQueued(std::uint32_t count)
    {
        // Polls through the public queue-size call and ignores its result, which is false on an
        // empty queue; only the count it writes decides. Yields between polls and gives up after 5
        // s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::uint32_t queued = 0;
        while ((SARN_DIAG_GetPhoneLogQueueSize(handle, &queued), queued < count)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// Every row's two argument sets in three passes. The collected requests are checked against the
// Python decoding in a single oracle call at the end.
TEST_F(FtmRequestsTest, EveryRequestMatchesItsIndependentDecodingInBothFormsAndModes)
{
    // The phone is started accepting both forms, so type-59 requests are answered.
    begin(true);
    ASSERT_FALSE(HasFailure());
    struct Form {
        std::uint16_t type;
        int mode;
    };
    std::string input;
    std::vector<Bytes> sent;
    std::vector<std::string> labels;
    // Type 75 under mode ids 0 and 1, and type 59 under mode id 0. 'K' and ';' are the ASCII
    // characters for 75 and 59.
    for (const Form form : {Form{75, 0}, Form{75, 1}, Form{59, 0}}) {
        ASSERT_TRUE(SARN_SetCommandType(handle, form.type == 75 ? 'K' : ';'));
        for (const Row& row : rows()) {
            for (const Args* args : {&row.low, &row.high}) {
                // The mode is set before every call because some rows change it, as the AGPS test
                // mode does, and each row must start from the pass's mode.
                ASSERT_TRUE(SARN_SetSystemMode(handle, static_cast<std::uint16_t>(form.mode)));
                // Empties the requests seen so far, so lastRequest belongs to this call.
                takeRequests();
                const std::string label = std::string(row.name) + " " + std::to_string(form.type) + " "
                    + std::to_string(form.mode);
                // The request is collected whatever the result.
                const SarnBool done = row.call(handle, *args);
                // The phone's write status follows the request's fields in
                // the older form, where reads start at the request's length.
                // The display request under type 59 reaches the phone's
                // factory-test command, which refuses another subsystem.
                if ((std::string(row.name) != "FTM_MF_WRITE_CAL_DATA"
                        && std::string(row.name) != "DIAG_HS_DISPLAY_GET_PARAMS_CMD")
                    || form.type == 75) {
                    EXPECT_TRUE(done) << label;
                }
                // Name, type, mode, then every argument in decimal: one line per call, in the
                // order the requests were sent.
                std::string line = label;
                for (const long long value : *args) {
                    line += " " + std::to_string(value);
                }
                input += line + "\n";
                labels.push_back(line);
                sent.push_back(lastRequest());
            }
        }
    }
    // The i-th output line belongs to the i-th request sent, so a count mismatch stops the test
    // before pairing.
    const std::vector<std::string> expected = oracle("requests", input);
    ASSERT_EQ(expected.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(hex(sent[i]), expected[i]) << labels[i];
    }
}

// Fixed byte sequences for a few requests, written out in full.
TEST_F(FtmRequestsTest, ThePublishedVectorsHold)
{
    begin(true);
    std::uint16_t agc = 0;
    ASSERT_TRUE(SARN_SetSystemMode(handle, 0));
    takeRequests();
    ASSERT_TRUE(SARN_FTM_GET_RX_AGC(handle, &agc));
    // The 8-byte type-75 form of the RX AGC read under mode id 0.
    EXPECT_EQ(lastRequest(), (Bytes{0x4B, 0x0B, 0x00, 0x00, 0x35, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(SARN_SetCommandType(handle, ';'));
    ASSERT_TRUE(SARN_FTM_GET_RX_AGC(handle, &agc));
    // The same read as type 59 is 9 bytes and starts with 0x3B.
    EXPECT_EQ(lastRequest(), (Bytes{0x3B, 0x77, 0x00, 0x04, 0x00, 0x35, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(SARN_SetCommandType(handle, 'K'));
    ASSERT_TRUE(SARN_FTM_PMIC_CONFIG_BATT_ALARM(handle, 300, 200, 3));
    const Bytes batt = lastRequest();
    // From byte 11 on: 5, then 300 as 0x2C 0x01 and 200 as 0xC8 0x00, both little-endian, then the
    // 3.
    EXPECT_EQ(Bytes(batt.begin() + 11, batt.end()), (Bytes{5, 0x2C, 0x01, 0xC8, 0x00, 3}));
    // The two members of command id 242.
    ASSERT_TRUE(SARN_FTM_ENABLE_POLAR_REF_CAL(handle, 1));
    const Bytes polar = lastRequest();
    ASSERT_TRUE(SARN_FTM_SET_TWOTONE_FREQ_OFFSET(handle, 1));
    const Bytes twoTone = lastRequest();
    // With the same argument, both functions send identical bytes, with 242 at byte 4.
    EXPECT_EQ(polar, twoTone);
    EXPECT_EQ(polar[4], 242);
}

// Each getter hands out the value the phone was given. Signed outputs show how a 32-bit setting
// ends up in a narrower field.
TEST_F(FtmRequestsTest, ReadBacksHandOutThePhonesValues)
{
    begin();
    // Values are 32-bit numbers read back into each output's width. 0xFF85 as int16 is -123;
    // 0xFFFFFF9C keeps its low 16 bits, giving -100; 0xFFF6 gives -10; 0xFFCE gives -50.
    withFactoryTest([](vemo::sim::FactoryTestState& s) {
        s.values = {{"cton", 0xDEADBEEF}, {"adc", 0xBEEF}, {"rx_agc", 0x8001}, {"synth_state", 1},
            {"dvga_offset", 0xFF85}, {"lna_offset", 0x8000}, {"hdet", 4321}, {"fm_iq", 0x01020304},
            {"rssi", 0xFFFFFFFE}, {"path_delay", 0xFFFFFF9C}, {"rsb_a", 11}, {"rsb_b", 22}, {"gain_state", 3},
            {"cal_point", 0xFFF6}, {"mf_rssi", 0x8000}, {"dvga", 0xFFFF}, {"synth_lock", 1}, {"suppression", 0xFFCE},
            {"im2_i", 7}, {"im2_q", 8}, {"im2_t", 9}, {"alarm_status", 5}, {"int_status", 0x80}};
    });
    std::uint32_t cton = 0, fmiq = 0, rssi = 0;
    // adc starts at 1 and delay at 5 to show that they are overwritten. delay is passed in as 5
    // and comes back as -100.
    std::uint16_t adc = 1, agc = 0, hdet = 0, ra = 0, rb = 0, gain = 0;
    std::int16_t dvga = 0, lna = 0, delay = 5, calPoint = 0, mfRssi = 0, mfDvga = 0, suppression = 0;
    std::uint8_t synth = 0, lock = 0, i = 0, q = 0, t = 0, alarm = 0, interrupt = 0;
    ASSERT_TRUE(SARN_FTM_GET_CTON(handle, &cton));
    ASSERT_TRUE(SARN_FTM_GET_ADC_VAL(handle, 2, &adc));
    ASSERT_TRUE(SARN_FTM_GET_RX_AGC(handle, &agc));
    ASSERT_TRUE(SARN_FTM_GET_SYNTH_STATE(handle, &synth));
    ASSERT_TRUE(SARN_FTM_GET_DVGA_OFFSET(handle, -10, &dvga));
    ASSERT_TRUE(SARN_FTM_GET_LNA_OFFSET(handle, 1, -10, &lna));
    ASSERT_TRUE(SARN_FTM_GET_HDET_FROM_TX_SWEEP_CAL(handle, 3, &hdet));
    ASSERT_TRUE(SARN_FTM_GET_FM_IQ(handle, &fmiq));
    ASSERT_TRUE(SARN_FTM_GET_RSSI(handle, &rssi));
    ASSERT_TRUE(SARN_FTM_SET_PATH_DELAY(handle, &delay));
    ASSERT_TRUE(SARN_FTM_DO_CALPATH_RSB(handle, 1, 0, &ra, &rb));
    ASSERT_TRUE(SARN_FTM_MF_GET_RSSI_CAL_POINT(handle, 2, 100, &calPoint));
    ASSERT_TRUE(SARN_FTM_MF_GET_RX_RSSI(handle, &mfRssi));
    ASSERT_TRUE(SARN_FTM_MF_GET_AGC_STATE(handle, &gain, &mfDvga));
    ASSERT_TRUE(SARN_FTM_MF_SYNTH_LOCK(handle, &lock));
    ASSERT_TRUE(SARN_FTM_MF_GET_IM2(handle, &suppression, &i, &q, &t));
    ASSERT_TRUE(SARN_FTM_PMIC_RTC_GET_ALARM_STATUS(handle, &alarm));
    ASSERT_TRUE(SARN_FTM_PMIC_INT_GET_RT_STATUS(handle, 4, &interrupt));
    EXPECT_EQ(cton, 0xDEADBEEFU);
    EXPECT_EQ(adc, 0xBEEF);
    EXPECT_EQ(agc, 0x8001);
    EXPECT_EQ(synth, 1);
    EXPECT_EQ(dvga, -123);
    EXPECT_EQ(lna, -32768);
    EXPECT_EQ(hdet, 4321);
    EXPECT_EQ(fmiq, 0x01020304U);
    EXPECT_EQ(rssi, 0xFFFFFFFEU);
    EXPECT_EQ(delay, -100);
    EXPECT_EQ(ra, 11);
    EXPECT_EQ(rb, 22);
    EXPECT_EQ(calPoint, -10);
    EXPECT_EQ(mfRssi, -32768);
    EXPECT_EQ(gain, 3);
    EXPECT_EQ(mfDvga, -1);
    EXPECT_EQ(lock, 1);
    EXPECT_EQ(suppression, -50);
    // The 8-bit outputs are widened to int, so the arrays compare and print as numbers.
    EXPECT_EQ((std::array<int, 3>{i, q, t}), (std::array<int, 3>{7, 8, 9}));
    EXPECT_EQ(alarm, 5);
    EXPECT_EQ(interrupt, 0x80);
    // The IM2 readings, the second with the suppression.
    std::uint8_t ci = 0, cq = 0, ct = 0;
    std::uint16_t cs = 0;
    ASSERT_TRUE(SARN_FTM_GET_CDMA_IM2(handle, &ci, &cq, &ct));
    EXPECT_EQ((std::array<int, 3>{ci, cq, ct}), (std::array<int, 3>{7, 8, 9}));
    ci = cq = ct = 0;
    // cs is unsigned here, so the same 0xFFCE suppression comes back as 0xFFCE rather than -50.
    ASSERT_TRUE(SARN_FTM_GET_CDMA_IM2_WITH_SUPPRESSSION(handle, &ci, &cq, &ct, &cs));
    EXPECT_EQ((std::array<int, 4>{ci, cq, ct, cs}), (std::array<int, 4>{7, 8, 9, 0xFFCE}));
    // The write status decides.
    EXPECT_TRUE(SARN_FTM_MF_WRITE_CAL_DATA(handle, 1));
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["write_status"] = 0; });
    EXPECT_FALSE(SARN_FTM_MF_WRITE_CAL_DATA(handle, 1));
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_FTM_MF_WRITE_CAL_DATA( iBand = 1 ) _iWriteStatus = 0"));
}

// The clock keeps running from the set time across a year boundary. Alarm and time-adjust values
// survive a write followed by a read.
TEST_F(FtmRequestsTest, ThePmicClockKeepsTimeAndReadsOnlyWhenAsked)
{
    begin();
    // Set to 23:59:58 on 31 December, so the clock crosses into the next year within about two
    // seconds.
    std::uint8_t mode = 2, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    std::uint16_t year = 2026;
    // 0 writes here, 1 reads below.
    ASSERT_TRUE(SARN_FTM_PMIC_RTC_SET_GET_TIME(handle, 0, &mode, &month, &day, &year, &hour, &minute, &second));
    // A write leaves every output as it was passed.
    EXPECT_EQ((std::array<int, 7>{mode, month, day, year, hour, minute, second}),
        (std::array<int, 7>{2, 12, 31, 2026, 23, 59, 58}));
    // The clock counts on from what was set: into the next year within 2 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the year turns or 5 s pass. Each read first zeroes the outputs, so only what
    // came back is seen.
    while (year != 2027 && std::chrono::steady_clock::now() < deadline) {
        mode = month = day = hour = minute = second = 0;
        year = 0;
        ASSERT_TRUE(SARN_FTM_PMIC_RTC_SET_GET_TIME(handle, 1, &mode, &month, &day, &year, &hour, &minute, &second));
        // Any read gives 2026 or 2027. While still 2026, the other fields must show the last
        // minute of the year, with seconds left out.
        ASSERT_TRUE(year == 2026 || year == 2027) << year;
        if (year == 2026) {
            EXPECT_EQ((std::array<int, 5>{mode, month, day, hour, minute}), (std::array<int, 5>{2, 12, 31, 23, 59}));
        }
    }
    // After the rollover the clock shows 1 January, 00:00. Seconds are not compared because they
    // keep counting. If the deadline passed first, year is still 2026 and this check fails.
    EXPECT_EQ((std::array<int, 5>{month, day, hour, minute, year}), (std::array<int, 5>{1, 1, 0, 0, 2027}));
    // An alarm read never changes the alarm id (a value argument) and gives
    // back what was set for that alarm.
    std::uint8_t aMode = 1, aMonth = 6, aDay = 15, aHour = 7, aMinute = 30, aSecond = 0;
    std::uint16_t aYear = 2027;
    // Writes alarm 2, then reads it back into zeroed fields.
    ASSERT_TRUE(
        SARN_FTM_PMIC_RTC_SET_GET_ALARM_TIME(handle, 0, 2, &aMode, &aMonth, &aDay, &aYear, &aHour, &aMinute, &aSecond));
    aMode = aMonth = aDay = aHour = aMinute = aSecond = 0;
    aYear = 0;
    ASSERT_TRUE(
        SARN_FTM_PMIC_RTC_SET_GET_ALARM_TIME(handle, 1, 2, &aMode, &aMonth, &aDay, &aYear, &aHour, &aMinute, &aSecond));
    EXPECT_EQ((std::array<int, 7>{aMode, aMonth, aDay, aYear, aHour, aMinute, aSecond}),
        (std::array<int, 7>{1, 6, 15, 2027, 7, 30, 0}));
    // Time adjust: one request per call, read back on a read only.
    std::uint8_t adjust = 9;
    // Clears the request log, so the two time-adjust calls are counted alone.
    takeRequests();
    ASSERT_TRUE(SARN_FTM_PMIC_RTC_SET_GET_TIME_ADJUST(handle, 0, &adjust));
    adjust = 0;
    ASSERT_TRUE(SARN_FTM_PMIC_RTC_SET_GET_TIME_ADJUST(handle, 1, &adjust));
    // The read returns the 9 written by the first call.
    EXPECT_EQ(adjust, 9);
    EXPECT_EQ(takeRequests().size(), 2U);
}

// The mode id a request carries depends on the RF mode asked for and on the mode in force.
TEST_F(FtmRequestsTest, TheModeSwitchFollowsItsTable)
{
    begin();
    ASSERT_TRUE(SARN_SetSystemMode(handle, 1));
    takeRequests();
    // An unknown RF mode sends nothing.
    EXPECT_FALSE(SARN_FTM_SET_MODE(handle, 4));
    EXPECT_TRUE(takeRequests().empty());
    struct Case {
        int currentModeId;
        int rfMode;
        int modeId;
    };
    // The mode id in force, the RF mode asked for, and the mode id the request must carry at byte
    // 2. RF mode 5 shows that the current mode matters: under 3 it stays 3, under 1 it becomes 0.
    for (const Case c : {Case{1, 10, 2}, Case{3, 5, 3}, Case{1, 5, 0}, Case{0, 22, 1}, Case{0, 30, 19}}) {
        ASSERT_TRUE(SARN_SetSystemMode(handle, static_cast<std::uint16_t>(c.currentModeId)));
        ASSERT_TRUE(SARN_FTM_SET_MODE(handle, c.rfMode)) << c.rfMode;
        const Bytes request = lastRequest();
        // 8 bytes: the mode id at byte 2, 7 at byte 4 and the RF mode at byte 6.
        EXPECT_EQ(request,
            (Bytes{0x4B, 0x0B, static_cast<std::uint8_t>(c.modeId), 0, 7, 0, static_cast<std::uint8_t>(c.rfMode), 0}))
            << c.currentModeId << " " << c.rfMode;
    }
    // The secondary chain runs under mode id 3, API 2 under 18; both stay.
    ASSERT_TRUE(SARN_FTM_SET_SECONDARY_CHAIN(handle, 1));
    // Byte 2 is 3 for the secondary-chain request, after the last case left mode id 0 in force.
    EXPECT_EQ(lastRequest()[2], 3);
    ASSERT_TRUE(SARN_FTM_CDMA_API2_COMMIT_RF_TO_NV(handle, 0x0102));
    // 11 bytes under mode id 18, with only 0x02, the low byte of 0x0102, at byte 10.
    EXPECT_EQ(lastRequest(), (Bytes{0x4B, 0x0B, 18, 0, 0, 0, 0, 0, 0, 0, 0x02}));
    // Under mode id 18 command 2 is an API 2 request the phone refuses as
    // too short: only the request's header matters here.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 100));
    SARN_FTM_SET_TX_ON(handle);
    EXPECT_EQ(lastRequest()[2], 18);
}

// The count passed in is the room in the caller's array. It comes back as the number of values
// written, and it is left alone when the call fails.
TEST_F(FtmRequestsTest, CalibrationApi2CountsAreBoundedByPathCapacityAndReply)
{
    begin();
    // Values start as 0xAAAA, so the untouched fourth slot shows.
    std::uint16_t values[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    std::uint8_t count = 4;
    // The phone's values count up from 0xFFFE, giving 0xFFFE, 0xFFFF and 0. With room for 4, count
    // comes back as 3.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["api2_base"] = 0xFFFE; });
    ASSERT_TRUE(SARN_FTM_CDMA_API2_CALIBRATE_DVGA(handle, 0, 0x8000, &count, values));
    EXPECT_EQ(count, 3);
    EXPECT_EQ((std::array<int, 4>{values[0], values[1], values[2], values[3]}),
        (std::array<int, 4>{0xFFFE, 0xFFFF, 0, 0xAAAA}));
    // The log prints the values as signed: -2 -1 0.
    EXPECT_TRUE(logLines().has(LOG_RET, "DVGA values:  -2 -1 0"));
    count = 4;
    // Room for 4, one value in the LNA reply, so count comes back as 1.
    ASSERT_TRUE(SARN_FTM_CDMA_API2_CALIBRATE_LNA(handle, 1, 10, 2, &count, values));
    EXPECT_EQ(count, 1);
    // The LNA request: 14 bytes under mode id 18.
    EXPECT_EQ(lastRequest(), (Bytes{0x4B, 0x0B, 18, 0, 2, 0, 0, 0, 0, 0, 1, 2, 10, 0}));
    struct Refused {
        const char* name;
        std::uint8_t path;
        std::uint8_t capacity;
        std::map<std::string, std::uint32_t> phone;
    };
    // Each case must fail with count still at the capacity passed in and kept[0] still 0x5555.
    const Refused refused[] = {
        {"path 0 with count 1", 0, 4, {{"api2_count", 1}}},
        {"path 2", 2, 4, {}},
        {"capacity 2 for 3", 0, 2, {}},
        {"another mode's reply", 0, 4, {{"api2_mode", 17}}},
        {"count beyond the reply", 0, 4, {}},
    };
    for (const Refused& r : refused) {
        // s.values is replaced, not merged, so no setting carries over from the previous case or
        // from the successful calls above.
        withFactoryTest([&](vemo::sim::FactoryTestState& s) { s.values = r.phone; });
        if (std::string(r.name) == "count beyond the reply") {
            // The phone claims 3 values but sends two.
            script({0x4B, 0x0B, 18, 0, 1}, {{0x4B, 0x0B, 18, 0, 1, 0, 0, 0, 0, 0, 3, 1, 0, 2, 0}});
        }
        // A fresh fill for each case, so a value left by one case cannot pass for another's.
        std::uint16_t kept[4] = {0x5555, 0x5555, 0x5555, 0x5555};
        count = r.capacity;
        EXPECT_FALSE(SARN_FTM_CDMA_API2_CALIBRATE_DVGA(handle, r.path, 0, &count, kept)) << r.name;
        EXPECT_EQ(count, r.capacity) << r.name;
        EXPECT_EQ(kept[0], 0x5555) << r.name;
    }
    // IM2: count 1 needs room for 3 bytes and reports 1.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values = {{"api2_base", 7}, {"api2_im2_value", 0xBEEF}}; });
    std::uint8_t bytes[3] = {};
    std::uint16_t im2 = 0;
    count = 3;
    // count goes in as 3 bytes of room and comes out as 1 measurement.
    ASSERT_TRUE(SARN_FTM_CDMA_API2_CALIBRATE_IM2(handle, 1, &im2, &count, bytes));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(im2, 0xBEEF);
    EXPECT_EQ((std::array<int, 3>{bytes[0], bytes[1], bytes[2]}), (std::array<int, 3>{7, 8, 9}));
    count = 2;
    // Two bytes of room are too few for one 3-byte measurement.
    EXPECT_FALSE(SARN_FTM_CDMA_API2_CALIBRATE_IM2(handle, 1, &im2, &count, bytes));
    // Intelliceiver: 14 bytes on success, nothing when the phone says 0.
    std::uint8_t intelli[14] = {};
    const std::uint16_t power = 0x0102;
    ASSERT_TRUE(SARN_FTM_CDMA_API2_CALIBRATE_INTELLICEIVER(handle, 0, &power, intelli));
    // api2_base is still 7 from the IM2 setting, and the 14 bytes count up from it: byte 13 is 7 +
    // 13 = 20.
    EXPECT_EQ(intelli[13], 7 + 13);
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["api2_intelliceiver_status"] = 0; });
    std::memset(intelli, 0, sizeof intelli);
    // A status of 0 fails the call, and the zeroed buffer stays zero.
    EXPECT_FALSE(SARN_FTM_CDMA_API2_CALIBRATE_INTELLICEIVER(handle, 0, &power, intelli));
    EXPECT_EQ(intelli[13], 0);
    // Commit: status 0 is success.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["api2_commit_status"] = 1; });
    // A commit status of 1 fails.
    EXPECT_FALSE(SARN_FTM_CDMA_API2_COMMIT_RF_TO_NV(handle, 1));
}

// Replies cut at every field boundary, with a wrong first byte or a wrong
// FTM header: the function fails and its outputs stay as they were.
TEST_F(FtmRequestsTest, ShortOrWrongRepliesFailAndLeaveTheOutputs)
{
    begin();
    ASSERT_TRUE(SARN_SetSystemMode(handle, 0));
    // A 200 ms request time-out keeps each failing call short.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 200));
    struct Case {
        const char* name;
        Bytes request; // as sent with the values below
        std::function<SarnBool(std::vector<std::uint32_t>&)> call;
        // How many outputs the case copies into out; 0 for the audio case, which has none.
        std::size_t outputs;
        bool plain = false;
    };
    // Outputs start at 0x11, 0x1111 or 0x11111111 according to width, and the requests carry those
    // values. A write from a bad reply therefore shows as a different number.
    const Case cases[] = {
        {"CTON", {0x4B, 0x0B, 0, 0, 122, 0, 0x11, 0x11, 0x11, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint32_t v = 0x11111111;
                const SarnBool ok = SARN_FTM_GET_CTON(handle, &v);
                out = {v};
                return ok;
            },
            1},
        {"MF IM2", {0x4B, 0x0B, 0, 0, 0x9F, 1, 0x11, 0x11, 0x11, 0x11, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::int16_t s = 0x1111;
                std::uint8_t i = 0x11, q = 0x11, t = 0x11;
                const SarnBool ok = SARN_FTM_MF_GET_IM2(handle, &s, &i, &q, &t);
                // s goes through uint16, so its 0x1111 fill compares as an unsigned value.
                out = {static_cast<std::uint16_t>(s), i, q, t};
                return ok;
            },
            4},
        {"CDMA IM2", {0x4B, 0x0B, 0, 0, 114, 0, 0x11, 0x11, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint8_t i = 0x11, q = 0x11, t = 0x11;
                const SarnBool ok = SARN_FTM_GET_CDMA_IM2(handle, &i, &q, &t);
                out = {i, q, t};
                return ok;
            },
            3},
        {"PMIC alarm status", {0x4B, 0x0B, 0x0B, 0, 0, 0, 0, 0, 0, 0, 3, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint8_t v = 0x11;
                const SarnBool ok = SARN_FTM_PMIC_RTC_GET_ALARM_STATUS(handle, &v);
                out = {v};
                return ok;
            },
            1, true},
        {"all HDET", Bytes(38, 0x11),
            [&](std::vector<std::uint32_t>& out) {
                std::uint8_t buffer[32];
                std::memset(buffer, 0x11, sizeof buffer);
                const SarnBool ok = SARN_FTM_GET_ALL_HDET_FROM_TX_SWEEP_CAL(handle, buffer);
                out = {buffer[0], buffer[31]};
                return ok;
            },
            2},
        {"AGPS self test", {0x4B, 0x0B, 10, 0, 1, 0, 0, 0, 0, 0, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint8_t v = 0x11;
                const SarnBool ok = SARN_FTM_AGPS_SELF_TEST(handle, &v);
                out = {v};
                return ok;
            },
            1, true},
        {"audio status", {0x4B, 0x0B, 14, 0, 1, 0, 1, 0, 12, 0, 0, 0},
            [&](std::vector<std::uint32_t>&) { return SARN_FTM_AUDIO_SET_VOLUME(handle, 3); }, 0, true},
        {"camera picture size", {0x4B, 0x0B, 15, 0, 6, 0, 10, 0, 16, 0, 0, 0, 0x11, 0x11, 0x11, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint32_t size = 0x11111111;
                std::uint16_t status = 0x1111;
                const SarnBool ok = SARN_FTM_CAMERA_TAKE_PICTURE_AND_ENCODE(handle, 1, 2, &size, &status);
                // The status stays at 1 until a whole reply was read.
                out = {size, status == 1 ? 0x11U : status};
                return ok;
            },
            2, true},
        {"PCM data", {0x4B, 0x0B, 14, 0, 8, 0, 2, 0, 18, 0, 0, 0, 0, 0, 2, 0, 0x11, 0x11},
            [&](std::vector<std::uint32_t>& out) {
                std::uint8_t data[2] = {0x11, 0x11};
                const SarnBool ok = SARN_FTM_AUDIO_GET_PCM_CAPTURE_DATA(handle, 0, 2, data);
                out = {data[0], data[1]};
                return ok;
            },
            2, true},
    };
    for (const Case& c : cases) {
        Bytes request = c.request;
        // The all-HDET request is rebuilt: a six-byte header and 32 bytes of 0x11, 38 bytes in
        // all.
        if (std::string(c.name) == "all HDET") {
            request = {0x4B, 0x0B, 0, 0, 127, 0};
            request.resize(38, 0x11);
        }
        // Every length short of the whole reply, down to the header.
        for (std::size_t length = request.size() - 1; length >= 3; --length) {
            // Any request starting with the same four bytes gets the first length bytes of the
            // request itself as its reply.
            script(Bytes(request.begin(), request.begin() + 4), {Bytes(request.begin(), request.begin() + length)});
            std::vector<std::uint32_t> out;
            EXPECT_FALSE(c.call(out)) << c.name << " cut to " << length;
            for (const std::uint32_t v : out) {
                // Each output still holds one of the fill values.
                EXPECT_TRUE(v == 0x11 || v == 0x1111 || v == 0x11111111) << c.name << " cut to " << length;
            }
        }
        // The whole reply with a wrong first byte or, for a factory-test
        // send, a wrong FTM header byte (a plain send checks the first only).
        for (std::size_t at = 0; at < (c.plain ? 1U : 3U); ++at) {
            Bytes wrong = request;
            // Flipping bit 0x40 makes a different byte: 0x4B becomes 0x0B at position 0.
            wrong[at] ^= 0x40;
            script(Bytes(request.begin(), request.begin() + 4), {wrong});
            std::vector<std::uint32_t> out;
            EXPECT_FALSE(c.call(out)) << c.name << " byte " << at;
        }
    }
}

// The wait returns the last queued record for the id, with size covering the id and the data
// bytes.
TEST_F(FtmRequestsTest, TheLogWaitHandsOutTheLastRecordWithItsExactSize)
{
    begin();
    FTM2LogMessage message;
    std::uint16_t size = 0;
    // Collection for id 10 is started before any record is emitted.
    ASSERT_TRUE(SARN_FTM_LOG_StartFTM_Log(handle, 10));
    // Empty queue, time-out 0: one pass, "NO".
    EXPECT_FALSE(SARN_FTM_LOG_WaitForNextLog(handle, 10, &message, &size, 0));
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_FTM_LOG_WaitForNextLog( ) -- Log code found: NO"));
    // A record of D data bytes: size D + 2, the id and exactly those bytes.
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    emitFtmLog(10, data);
    ASSERT_TRUE(SARN_FTM_LOG_WaitForNextLog(handle, 10, &message, &size, 5000));
    // Seven data bytes give a size of 9.
    EXPECT_EQ(size, data.size() + 2);
    EXPECT_EQ(message.ftm_log_id, 10);
    EXPECT_EQ(Bytes(message.data, message.data + data.size()), data);
    // A log packet of code 0x117C too short for an id, a record of another
    // id: no records; the wait goes on to its time-out.
    phone->engine().emit(Bytes{16, 0, 6, 0, 6, 0, 0x7C, 0x11, 0, 0});
    emitFtmLog(11, data);
    // Neither packet is a record for id 10, so the 300 ms wait fails. Both are still taken off the
    // queue, which is then empty.
    EXPECT_FALSE(SARN_FTM_LOG_WaitForNextLog(handle, 10, &message, &size, 300));
    std::uint32_t queued = 0;
    SARN_DIAG_GetPhoneLogQueueSize(handle, &queued);
    EXPECT_EQ(queued, 0U);
    // Two records: the second, both taken.
    emitFtmLog(10, {0xA1});
    emitFtmLog(10, {0xB1, 0xB2});
    // Both records are queued before the call, so it takes them in one pass with time-out 0.
    ASSERT_TRUE(waitQueued(2));
    ASSERT_TRUE(SARN_FTM_LOG_WaitForNextLog(handle, 10, &message, &size, 0));
    // The last record: two data bytes, so size 4.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(message.data[1], 0xB2);
    // Both records were taken, so the queue-size call reports empty.
    EXPECT_FALSE(SARN_DIAG_GetPhoneLogQueueSize(handle, &queued));
    ASSERT_TRUE(SARN_FTM_LOG_StopFTM_Log(handle, 10));
}

// The autocalibration record is parsed into the caller's three arrays, and a count beyond the
// record is refused.
TEST_F(FtmRequestsTest, TheAutocalibrationResultsReachTheCallersArrays)
{
    begin();
    std::uint16_t count = 0;
    std::vector<std::uint16_t> dac(SARN_GSM_AUTOCAL_MAX_ENTRIES);
    std::vector<float> amam(SARN_GSM_AUTOCAL_MAX_ENTRIES), ampm(SARN_GSM_AUTOCAL_MAX_ENTRIES);
    // Before any record: false, and the collection is still stopped.
    takeRequests();
    // Fails before any record, yet sends this 12-byte request, the same one sent after results are
    // read.
    EXPECT_FALSE(SARN_FTM_DO_GSM_AUTOCAL_GetResults(handle, &count, dac.data(), amam.data(), ampm.data()));
    EXPECT_EQ(lastRequest(), (Bytes{0x4B, 0x0B, 9, 0, 1, 0, 0, 0, 0, 0, 10, 0}));

    // The oracle encodes three entries, each a DAC value and two floats, into one record in hex.
    const Bytes record = unhex(oracle("autocal", "100 0.5 -1.25\n65535 3.75 100.125\n0 -0.0 2\n").at(0));
    withFactoryTest([&](vemo::sim::FactoryTestState& s) { s.autocalRecord = record; });
    ASSERT_TRUE(SARN_FTM_DO_GSM_AUTOCAL(handle, -5, 300, 30, -30, 1, 1, 2, 3, 4));
    // The record follows the request; wait for it without taking it.
    ASSERT_TRUE(waitQueued(1));
    ASSERT_TRUE(SARN_FTM_DO_GSM_AUTOCAL_GetResults(handle, &count, dac.data(), amam.data(), ampm.data()));
    EXPECT_EQ(count, 3);
    EXPECT_EQ((std::vector<std::uint16_t>(dac.begin(), dac.begin() + 3)), (std::vector<std::uint16_t>{100, 65535, 0}));
    // Floats compare with ==, so -0.0 equals 0.0 and its sign is not checked.
    EXPECT_EQ((std::vector<float>(amam.begin(), amam.begin() + 3)), (std::vector<float>{0.5F, 3.75F, -0.0F}));
    EXPECT_EQ((std::vector<float>(ampm.begin(), ampm.begin() + 3)), (std::vector<float>{-1.25F, 100.125F, 2.0F}));

    // A count above what the record holds is refused; the log still stops.
    withFactoryTest([&](vemo::sim::FactoryTestState& s) { s.autocalRecord = {4, 0, 1, 0, 0, 0, 0, 0}; });
    ASSERT_TRUE(SARN_FTM_DO_GSM_AUTOCAL(handle, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(waitQueued(1));
    count = 77;
    EXPECT_FALSE(SARN_FTM_DO_GSM_AUTOCAL_GetResults(handle, &count, dac.data(), amam.data(), ampm.data()));
    EXPECT_EQ(count, 77);
    EXPECT_EQ(lastRequest(), (Bytes{0x4B, 0x0B, 9, 0, 1, 0, 0, 0, 0, 0, 10, 0}));
}

// The sweep's results are written into the caller's record at the record's offsets, and every
// refused sweep leaves the record untouched.
TEST_F(FtmRequestsTest, TheSweepsResultsLandAtTheRecordsOffsets)
{
    begin();
    FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response record;
    // 0xEE fills every byte the test does not set, so the oracle's image shows which bytes the
    // call writes.
    std::memset(&record, 0xEE, sizeof record);
    record.iNumFreq = 3;
    record.iNumSteps = 4;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    for (int f = 0; f < 3; ++f) {
        std::uint16_t channel = static_cast<std::uint16_t>(100 + f);
        // Channels 100, 101 and 102 at offsets 4, 6 and 8.
        std::memcpy(bytes + 4 + 2 * f, &channel, 2);
    }
    for (int i = 0; i < 4; ++i) {
        for (const std::size_t offset : {36U, 76U, 116U, 156U}) {
            // Four 16-bit lists 40 bytes apart, each value offset × 10 + step: at offset 76, step
            // 2 holds 762.
            std::uint16_t v = static_cast<std::uint16_t>(offset * 10 + i);
            std::memcpy(bytes + offset + 2 * i, &v, 2);
        }
        // Bytes from 196 alternate 0 and 1; bytes from 216 count 2 to 5.
        bytes[196 + i] = static_cast<std::uint8_t>(i & 1);
        bytes[216 + i] = static_cast<std::uint8_t>(2 + i);
    }
    const Bytes before(bytes, bytes + sizeof record);
    // The oracle returns the record as it must look after the sweep, 2156 bytes.
    const Bytes expected = unhex(oracle("sweep", hex(before) + "\n").at(0));
    ASSERT_EQ(expected.size(), 2156U);
    takeRequests();
    ASSERT_TRUE(SARN_FTM_TX_RX_FREQ_CAL_SWEEP(handle, &record));
    // The call overwrites the caller's record with the results.
    EXPECT_EQ(Bytes(bytes, bytes + sizeof record), expected);
    // The request: RF common header 130, the counted data length, 16; then
    // 4 + 2 per frequency + 10 per segment bytes.
    Bytes sweep;
    for (const Bytes& request : takeRequests()) {
        // The sweep request is the one with 20 at byte 2; a later match would replace an earlier
        // one.
        if (request.size() > 4 && request[2] == 20) {
            sweep = request;
        }
    }
    // 10 header bytes, then 4, then 2 for each of 3 frequencies and 10 for each of 4 steps: 60
    // bytes.
    ASSERT_EQ(sweep.size(), 10U + 4 + 2 * 3 + 10 * 4);
    // The header's length field holds 4 + 6 + 36 = 46.
    EXPECT_EQ((Bytes(sweep.begin(), sweep.begin() + 10)), (Bytes{0x4B, 0x0B, 20, 0, 130, 0, 4 + 6 + 36, 0, 16, 0}));

    // Refused: 17 frequencies (nothing sent), logs claiming 17 or 21, a cut log.
    const Bytes now(bytes, bytes + sizeof record);
    // now holds the record after the good sweep, and every refused call below must leave it byte
    // for byte.
    record.iNumFreq = 17;
    EXPECT_FALSE(SARN_FTM_TX_RX_FREQ_CAL_SWEEP(handle, &record));
    EXPECT_TRUE(takeRequests().empty());
    record.iNumFreq = 3;
    // A 1 s sweep time-out keeps the failing cases short.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_FREQUENCY_SWEEP, 1000));
    const std::pair<const char*, std::uint32_t> knobs[] = {{"sweep_n", 17}, {"sweep_s", 21}, {"sweep_cut", 1},
        {"log_missing", 1}};
    for (const auto& [knob, value] : knobs) {
        // The bindings are copied into init-captures, since C++17 lambdas cannot capture
        // structured bindings directly.
        withFactoryTest([&, knob = knob, value = value](vemo::sim::FactoryTestState& s) {
            s.values = {{knob, value}};
        });
        // Each setting alone fails the sweep.
        EXPECT_FALSE(SARN_FTM_TX_RX_FREQ_CAL_SWEEP(handle, &record)) << knob;
        EXPECT_EQ(Bytes(bytes, bytes + sizeof record), now) << knob;
    }
}

} // namespace

// Replies of the display, AGPS and audio requests reach the caller's outputs, and a nonzero audio
// status fails the call.
TEST_F(FtmRequestsTest, AgpsAndAudioReadTheirReplies)
{
    begin();
    // The display's parameters from their offsets; the reply's display id
    // reaches the log only.
    std::uint16_t height = 0, width = 0;
    std::uint8_t depth = 0, orientation = 0;
    // Display id 5 is asked for; the log shows iDisplayID = 0, taken from the reply.
    ASSERT_TRUE(SARN_DIAG_HS_DISPLAY_GET_PARAMS_CMD(handle, 5, &height, &width, &depth, &orientation));
    EXPECT_EQ((std::array<int, 4>{height, width, depth, orientation}), (std::array<int, 4>{320, 240, 16, 1}));
    EXPECT_TRUE(logLines().has(LOG_FN,
        "SARN_DIAG_HS_DISPLAY_GET_PARAMS_CMD( iDisplayID = 0, iDisplayHeight = 320, "
        "iDisplayWidth = 240, iPixelDepth = 16, iPanelOrientation = 1)"));
    // The self test hands out the phone's byte; the test mode makes 10 the
    // mode id of later requests.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["agps_self_test"] = 1; });
    std::uint8_t passFail = 0;
    // The self test hands out the phone's byte, 1 here.
    ASSERT_TRUE(SARN_FTM_AGPS_SELF_TEST(handle, &passFail));
    EXPECT_EQ(passFail, 1);
    // Test mode makes 10 the mode id of later requests, checked on an unrelated TX request.
    ASSERT_TRUE(SARN_FTM_AGPS_SET_TEST_MODE(handle, 1));
    takeRequests();
    ASSERT_TRUE(SARN_FTM_SET_TX_ON(handle));
    EXPECT_EQ(lastRequest().at(2), 10);
    // An audio status other than 0 fails the request.
    EXPECT_TRUE(SARN_FTM_AUDIO_TONES_PLAY(handle, 1000, 500, 0));
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["audio_status"] = 3; });
    // Audio status 3 fails both the tone play and the capture stop.
    EXPECT_FALSE(SARN_FTM_AUDIO_TONES_PLAY(handle, 1000, 500, 0));
    EXPECT_FALSE(SARN_FTM_AUDIO_PCM_CAPTURE_STOP(handle));
    // A PCM piece whose echoed offset differs fails with its data copied.
    withFactoryTest([](vemo::sim::FactoryTestState& s) {
        // The status is back to 0, but the phone echoes a shifted offset.
        s.values["audio_status"] = 0;
        s.values["pcm_offset_skew"] = 1;
    });
    ASSERT_TRUE(SARN_FTM_AUDIO_PCM_CAPTURE(handle, 1, 0));
    std::uint8_t piece[4] = {};
    // The call fails, yet the four bytes from offset 2 are already copied: pcmByte(2) to
    // pcmByte(5).
    EXPECT_FALSE(SARN_FTM_AUDIO_GET_PCM_CAPTURE_DATA(handle, 2, 4, piece));
    EXPECT_EQ((std::array<int, 4>{piece[0], piece[1], piece[2], piece[3]}),
        (std::array<int, 4>{vemo::sim::FactoryTestState::pcmByte(2), vemo::sim::FactoryTestState::pcmByte(3),
            vemo::sim::FactoryTestState::pcmByte(4), vemo::sim::FactoryTestState::pcmByte(5)}));
    // The combined capture fails too, with the skew still set and a null image.
    EXPECT_FALSE(SARN_FTM_AUDIO_CapturePCMandTransferData(handle, 2, 0, nullptr, 0, 0));
}

// The capture as a WAV image read by Python's wave module, around the
// sizes where 16 bits would no longer hold the data size (204 buffers).
TEST_F(FtmRequestsTest, ThePcmCaptureBecomesAWavImageOfThePhonesWaveform)
{
    begin();
    for (const std::uint16_t buffers : {1, 204, 205, 1000}) {
        // 44 header bytes plus 320 per buffer. 204 buffers hold 65280 data bytes, within 16 bits,
        // while 205 hold 65600, past 65535.
        const std::size_t size = 44 + std::size_t{buffers} * 320;
        // 8 guard bytes of 0xA5 after the image must stay.
        Bytes image(size + 8, 0xA5);
        takeRequests();
        ASSERT_TRUE(SARN_FTM_AUDIO_CapturePCMandTransferData(handle, buffers, 1, image.data(), 0, 0)) << buffers;
        EXPECT_EQ(Bytes(image.begin() + static_cast<long>(size), image.end()), Bytes(8, 0xA5)) << buffers;
        // The pieces: 512 bytes each, the last the rest, then the stop.
        const std::vector<Bytes> requests = takeRequests();
        // The 512-byte pieces plus two more requests, the last being the stop. 1 buffer gives 3
        // requests; 1000 buffers give 625 pieces and 627 requests.
        ASSERT_EQ(requests.size(), 2 + (buffers * 320 + 511) / 512) << buffers;
        EXPECT_EQ(requests.back().at(4), 9);
        image.resize(size);
        // 320 bytes per buffer are 160 two-byte samples, so the oracle must report buffers × 160
        // frames.
        EXPECT_EQ(oracle("wav", hex(image) + "\n"),
            std::vector<std::string>{"1 8000 2 " + std::to_string(buffers * 160) + " samples-match"})
            << buffers;
    }
}

// Whole pictures in pieces, checked by Python's hashlib against the phone's
// picture; a phone that sends more than asked never writes past the buffer.
TEST_F(FtmRequestsTest, TheWholePictureArrivesInPiecesAndNeverPastItsBuffer)
{
    begin();
    struct Case {
        std::uint32_t size;
        std::uint16_t piece;
        std::uint32_t extra;
    };
    std::string input;
    std::vector<Bytes> got;
    // Sizes of 0, 1, exactly one piece, one piece plus a byte, and 100 KiB, then a phone adding 7
    // bytes beyond each request.
    for (const Case c : {Case{0, 300, 0}, Case{1, 300, 0}, Case{300, 300, 0}, Case{301, 300, 0},
             Case{100 * 1024, 300, 0}, Case{1000, 300, 7}}) {
        withFactoryTest([&](vemo::sim::FactoryTestState& s) {
            s.values["picture_size"] = c.size;
            s.values["picture_extra"] = c.extra;
        });
        // 16 guard bytes past the picture must stay 0xA5.
        Bytes buffer(c.size + 16, 0xA5);
        std::uint16_t status = 9;
        takeRequests();
        ASSERT_TRUE(SARN_FTM_CAMERA_GetEntirePicture(handle, c.size, c.piece, buffer.data(), &status)) << c.size;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Bytes(buffer.begin() + c.size, buffer.end()), Bytes(16, 0xA5)) << c.size;
        const std::vector<Bytes> requests = takeRequests();
        // The pieces plus the stop. 0 bytes give only the stop, 301 give 3 requests, and 102400
        // give 342 reads and 343 requests.
        ASSERT_EQ(requests.size(), (c.size + c.piece - 1) / c.piece + 1) << c.size;
        EXPECT_EQ(requests.back().at(4), 1); // the stop
        buffer.resize(c.size);
        got.push_back(buffer);
        Bytes expected;
        withFactoryTest([&](vemo::sim::FactoryTestState& s) { expected = s.picture(); });
        // Each case adds the received picture and the phone's picture, so the oracle's hashes come
        // in pairs.
        input += hex(buffer) + "\n" + hex(expected) + "\n";
    }
    const std::vector<std::string> sums = oracle("sha1", input);
    ASSERT_EQ(sums.size(), 2 * got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(sums[2 * i], sums[2 * i + 1]) << got[i].size();
    }
    // The pieces the Part names: 300, 300, 300 and 100 bytes asked for.
    withFactoryTest([](vemo::sim::FactoryTestState& s) {
        s.values["picture_size"] = 1000;
        s.values["picture_extra"] = 0;
    });
    Bytes buffer(1000);
    std::uint16_t status = 9;
    takeRequests();
    ASSERT_TRUE(SARN_FTM_CAMERA_GetEntirePicture(handle, 1000, 300, buffer.data(), &status));
    std::vector<int> asked;
    for (const Bytes& r : takeRequests()) {
        if (r.at(4) == 7) {
            // The length asked for is at bytes 14 and 15, little-endian, in requests with command
            // 7.
            asked.push_back(r.at(14) | r.at(15) << 8);
        }
    }
    EXPECT_EQ(asked, (std::vector<int>{300, 300, 300, 100}));
    // A transfer size of 0 is refused without a request.
    EXPECT_FALSE(SARN_FTM_CAMERA_GetEntirePicture(handle, 1000, 0, buffer.data(), &status));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(takeRequests().empty());
    // A single read hands back no more than it asked for.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["picture_extra"] = 50; });
    Bytes piece(20, 0xA5);
    std::uint16_t size = 10;
    // The phone sends 50 bytes more than asked; size stays 10, and the buffer past 10 bytes is
    // untouched.
    ASSERT_TRUE(SARN_FTM_CAMERA_GET_PICTURE(handle, 0, &size, piece.data(), &status));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(Bytes(piece.begin() + 10, piece.end()), Bytes(10, 0xA5));
}

// The sequence's commands depend on the start flag and on the camera's last start, and failing
// statuses end it.
TEST_F(FtmRequestsTest, TheTakePictureSequenceStartsTheCameraOnlyWhenItIsStopped)
{
    begin();
    // The command byte, byte 4, of each request since the last take.
    const auto commands = [&] {
        std::vector<int> out;
        for (const Bytes& r : takeRequests()) {
            out.push_back(r.at(4));
        }
        return out;
    };
    std::uint32_t size = 0;
    std::uint16_t status = 9;
    takeRequests();
    // With the first argument 1, the sequence sends seven commands and begins with 0.
    ASSERT_TRUE(SARN_FTM_CAMERA_PerformTakePictureSequence(handle, 1, 10, 20, 1, 90, 2, &size, &status));
    EXPECT_EQ(commands(), (std::vector<int>{0, 2, 9, 3, 4, 5, 6}));
    EXPECT_EQ(size, 1000U);
    EXPECT_EQ(status, 0);
    // With 0 it sends five requests, and none is the start.
    ASSERT_TRUE(SARN_FTM_CAMERA_PerformTakePictureSequence(handle, 0, 10, 20, 1, 90, 2, &size, &status));
    const std::vector<Bytes> second = takeRequests();
    ASSERT_EQ(second.size(), 5U);
    EXPECT_EQ(second[0].at(4), 2); // no start
    // The dimensions: the information's 640 x 480 when read, else the given.
    EXPECT_EQ(second[1], (Bytes{0x4B, 0x0B, 15, 0, 3, 0, 14, 0, 12, 0, 10, 0, 20, 0, 160, 0}));
    // A failed start is stopped and started again; a failing status fails.
    std::uint16_t started = 9;
    // The phone's status for command 0 is set to 4, so the start fails and hands out 4.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["camera_status_0"] = 4; });
    EXPECT_FALSE(SARN_FTM_CAMERA_START(handle, &started));
    EXPECT_EQ(started, 4);
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_FTM_CAMERA_START(): FAIL, status: 4"));
    takeRequests();
    // Unlike the earlier call with 0, this one begins with a start, then sends a stop and a second
    // start whose failure ends the sequence.
    EXPECT_FALSE(SARN_FTM_CAMERA_PerformTakePictureSequence(handle, 0, 10, 20, 1, 90, 2, &size, &status));
    EXPECT_EQ(commands(), (std::vector<int>{0, 1, 0}));
    // The parameter read hands out the phone's values in order.
    std::uint32_t v[5] = {};
    // Parameter 17's five values come back in order.
    ASSERT_TRUE(SARN_FTM_CAMERA_GET_PARM(handle, 17, &v[0], &v[1], &v[2], &v[3], &v[4], &status));
    EXPECT_EQ((std::array<std::uint32_t, 5>{v[0], v[1], v[2], v[3], v[4]}),
        (std::array<std::uint32_t, 5>{100, 101, 102, 103, 104}));
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_FTM_CAMERA_GET_PARM(): PASS, status: 0"));
}

// The ready-made HCI commands against packets built from the HCI layout in
// Python, the local-version record, and events of every awkward size.
TEST_F(FtmRequestsTest, BluetoothCommandsAndTheirEvents)
{
    begin();
    // Joins with spaces the hex of each HCI packet: bytes 10 onward of 0x4B 11 4 requests at least
    // 10 bytes long.
    const auto hciPackets = [&] {
        std::string line;
        for (const Bytes& r : takeRequests()) {
            if (r.size() >= 10 && r[0] == 0x4B && r[1] == 11 && r[2] == 4) {
                line += (line.empty() ? "" : " ") + hex(Bytes(r.begin() + 10, r.end()));
            }
        }
        return line;
    };
    std::vector<std::string> sent;
    takeRequests();
    ASSERT_TRUE(SARN_FTM_BT_Enable_Bluetooth(handle));
    sent.push_back(hciPackets());
    ASSERT_TRUE(SARN_FTM_BT_SetCW(handle, 39));
    sent.push_back(hciPackets());
    const std::uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_TRUE(SARN_FTM_BT_SetAddr(handle, address));
    sent.push_back(hciPackets());
    withFactoryTest([](vemo::sim::FactoryTestState& s) {
        s.values["bt_hci_revision"] = 0xBEEF;
        s.values["bt_manufacturer"] = 0x0102;
    });
    Bluetooth_LocalVersion_struct version{};
    ASSERT_TRUE(SARN_BT_GetModuleVersion(handle, &version));
    sent.push_back(hciPackets());
    // The oracle builds the same four lines from the HCI layout; the address is given in decimal.
    EXPECT_EQ(oracle("hci", "enable\ncw 39\naddr 17 34 51 68 85 102\nversion\n"), sent);
    EXPECT_EQ(sent[2], "010bfc06112233445566");
    Bytes record(sizeof version);
    std::memcpy(record.data(), &version, sizeof version);
    // The record as copied: 0xBEEF appears as ef be and 0x0102 as 02 01, both little-endian.
    EXPECT_EQ(hex(record), "040e0c0101100006efbe0602017856");

    // An event of 14 bytes: false, the record untouched.
    withFactoryTest([](vemo::sim::FactoryTestState& s) { s.values["bt_event_size"] = 14; });
    Bluetooth_LocalVersion_struct kept;
    std::memset(&kept, 0x5A, sizeof kept);
    EXPECT_FALSE(SARN_BT_GetModuleVersion(handle, &kept));
    EXPECT_EQ(kept.packet_type, 0x5A);
    EXPECT_EQ(kept.lmp_subversion[1], 0x5A);
    EXPECT_TRUE(logLines().has(LOG_RET, "    Size of bluetooth log was incorrect: 16"));

    // Events of 0, 1 and 300 bytes: the copy never passes the largest event.
    const std::uint8_t noop[] = {0x01, 0x00, 0x00, 0x00};
    // For 0, 1 and 300 bytes the reported size is the copied part plus 2, with the copy capped at
    // SARN_BT_MAX_EVENT_SIZE. The 8 guard bytes past that size stay 0xA5.
    for (const std::uint32_t size : {0U, 1U, 300U}) {
        withFactoryTest([&](vemo::sim::FactoryTestState& s) { s.values["bt_event_size"] = size; });
        Bytes event(SARN_BT_MAX_EVENT_SIZE + 8, 0xA5);
        std::uint16_t eventSize = 0xFFFF;
        ASSERT_TRUE(
            SARN_FTM_BT_HCI_USER_CMD_WithEventResponse(handle, noop, sizeof noop, event.data(), &eventSize, 2000))
            << size;
        const std::size_t copied = std::min<std::size_t>(size, SARN_BT_MAX_EVENT_SIZE);
        EXPECT_EQ(eventSize, copied + 2) << size;
        EXPECT_EQ(Bytes(event.begin() + static_cast<long>(SARN_BT_MAX_EVENT_SIZE), event.end()), Bytes(8, 0xA5));
        if (size > 0) {
            EXPECT_EQ(event[0], 0x04) << size;
        }
    }

    // A failed first packet: the other two are not sent.
    script(Bytes{0x4B, 0x0B, 0x04, 0x00}, {Bytes{0x13, 0x4B}});
    takeRequests();
    EXPECT_FALSE(SARN_FTM_BT_Enable_Bluetooth(handle));
    EXPECT_EQ(hciPackets(), "01031800");
}

// Key messages become key events through the map; everything else in the
// phone-log queue is dropped.
TEST_F(FtmRequestsTest, KeyMessagesBecomeKeyEventsThroughTheMap)
{
    begin();
    // Ten messages follow: two key messages for 0xE02B, six that must be dropped, one FTM log and
    // a key message for 0xE021.
    ASSERT_TRUE(SARN_DIAG_KeyPress_StartCapture(handle));
    const auto message = [&](const std::string& format) {
        vemo::sim::ExtendedMessage m;
        m.format = format;
        m.file = "keypad.c";
        phone->engine().emit(vemo::sim::makeExtendedMessage(m));
    };
    const auto events = [&] {
        std::uint32_t size = 0;
        EXPECT_TRUE(SARN_DIAG_KeyPress_GetQueueSize(handle, &size));
        std::vector<std::pair<int, int>> out;
        for (std::uint32_t i = 0; i < size; ++i) {
            std::uint16_t key = 0;
            std::uint8_t type = 0;
            EXPECT_TRUE(SARN_DIAG_KeyPress_GetNextKeyEvent(handle, &key, &type));
            out.emplace_back(key, type);
        }
        return out;
    };
    using Events = std::vector<std::pair<int, int>>;
    ASSERT_TRUE(SARN_DIAG_KeyPress_ClearQueue(handle));
    phone->engine().emit(vemo::sim::makeKeyMessage(true, 0xE02B));
    phone->engine().emit(vemo::sim::makeKeyMessage(false, 0xE02B));
    for (const char* dropped : {"OMUKey_AddPressed: 0x1234", "Other: 0xE02B", "OMUKey_AddPressed: ",
             "OMUKey_AddPressed: 0", "OMUKey_RemovePressed: no code", "OMUKey_AddPressed: %s%n%x"}) {
        message(dropped);
    }
    emitFtmLog(1, Bytes{1, 2});
    phone->engine().emit(vemo::sim::makeKeyMessage(true, 0xE021));
    ASSERT_TRUE(waitQueued(10));
    // 0xE02B maps to 42 and 0xE021 to 48; a press gives type 1 and a release type 2.
    EXPECT_EQ(events(), (Events{{42, 1}, {42, 2}, {48, 1}}));
    // The queue is empty: true, the outputs as they were.
    std::uint16_t key = 777;
    std::uint8_t type = 99;
    // The empty queue still returns true and leaves the outputs.
    EXPECT_TRUE(SARN_DIAG_KeyPress_GetNextKeyEvent(handle, &key, &type));
    EXPECT_EQ(key, 777);
    EXPECT_EQ(type, 99);
    std::uint32_t left = 1;
    // Nothing is left in the phone-log queue either.
    SARN_DIAG_GetPhoneLogQueueSize(handle, &left); // false: empty
    EXPECT_EQ(left, 0U);

    // An empty map queues nothing; of two entries for one code the first wins.
    ASSERT_TRUE(SARN_DIAG_KeyPress_ClearMap(handle));
    phone->engine().emit(vemo::sim::makeKeyMessage(true, 0xE02B));
    // With the map cleared, the key message is queued but yields no event.
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(events(), Events{});
    ASSERT_TRUE(SARN_DIAG_KeyPress_AddMapEntry(handle, 0xE02B, 7));
    // A second entry for 0xE02B does not replace the first.
    ASSERT_TRUE(SARN_DIAG_KeyPress_AddMapEntry(handle, 0xE02B, 8));
    phone->engine().emit(vemo::sim::makeKeyMessage(true, 0xE02B));
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(events(), (Events{{7, 1}}));

    // Prefixes: a 100-character one is refused and the old ones stay.
    const std::string tooLong(100, 'k');
    // A 100-character prefix is refused, and a release message still matches the earlier setting.
    EXPECT_FALSE(SARN_DIAG_KeyPress_ConfigureKeyDetect(handle, tooLong.c_str(), "Dn: ", 0, 8));
    phone->engine().emit(vemo::sim::makeKeyMessage(false, 0xE02B));
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(events(), (Events{{7, 2}}));
    EXPECT_TRUE(SARN_DIAG_KeyPress_ConfigureKeyDetect(handle, std::string(99, 'u').c_str(), "Dn: ", 0, 8));
    // (A format string holds 99 characters: a prefix that long leaves no
    // room for a code.)
    ASSERT_TRUE(SARN_DIAG_KeyPress_ConfigureKeyDetect(handle, std::string(80, 'u').c_str(), "Dn: ", 0, 8));
    message("Dn: 0xE02B");
    message(std::string(80, 'u') + ": 0xE02B");
    ASSERT_TRUE(waitQueued(2));
    EXPECT_EQ(events(), (Events{{7, 1}, {7, 2}}));
    EXPECT_TRUE(SARN_DIAG_KeyPress_StopCapture(handle));
}
