// The radio bit-error-rate sessions against the simulated phone's test
// mode: every step's request bytes against the independent decoding in
// Python (ftm_oracle.py), GSM, EGPRS, WCDMA and HSDPA sessions end to end
// through the C functions (the phone's record of the requests in the order
// sent), steps refused, confirmed late, never or with a failing status, and
// cut confirmations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/sarn/tests/oracle_run.h"
#include "client/sarn/tests/phone_fixture.h"
#include "sim/ber_test_mode.h"

namespace {

// The records are packed: a member goes to an assertion (which takes its
// arguments by reference) as a copy.
template <typename T> T value(T field)
{
    return field;
}

using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<long long>;
using namespace std::chrono_literals;

// The request bytes as text in the oracle's format, so each sent request compares as one string
// with the oracle's line and a mismatch prints whole.
std::string hex(const Bytes& bytes)
{
    return vemo::sarn::test::hexText(bytes);
}

// All step lines go to the oracle in one run; it answers one expected hex line per input line, in
// the same order.
std::vector<std::string> oracle(const std::string& input)
{
    return vemo::sarn::test::runOracle(FTM_ORACLE, "requests", input);
}

// A step of a session as the phone saw it: command group and command.
struct Seen {
    // As the case table shows, the GSM and EGPRS steps use group 13 and the WCDMA and HSDPA ones
    // group 16.
    std::uint16_t group;
    std::uint16_t command;
    // Defaulted equality lets whole step lists be compared with EXPECT_EQ, and the stream operator
    // below prints each as group/command on a mismatch.
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << seen.group << "/" << seen.command;
}

class BerSessionsTest : public PhoneFixture {
protected:
    void begin(bool bothForms = false)
    {
        start([&](vemo::sim::PhoneConfig& config) { config.ftmType59 = bothForms; });
        logLines();
    }
    // A phone of its own and a new command object on it.
    void restart()
    {
        // The test's own command object goes first, then every context, then the phone, so the
        // next case starts on a fresh phone that no late confirmation from the last one can reach.
        diag.reset();
        SARN_DestroyAll();
        phone.reset();
        seen = 0;
        start();
        // The text log follows the new command object and is cleared, so log checks see only the
        // new case's lines.
        if (log) {
            log->attach(diag->TextLog());
            log->clear();
        }
        logLines();
    }
    // Writes a named value into the phone's factory-test state; the tests use it to fix readings
    // and to make a chosen step fail.
    void set(const std::string& name, std::uint32_t value)
    {
        withPhone([&](vemo::sim::PhoneState& state) { state.factoryTest.values[name] = value; });
    }
    // The radio test steps the phone received since the last call.
    std::vector<Seen> steps()
    {
        // Every request taken is consumed, so a call reports only steps sent since the previous
        // call.
        std::vector<Seen> seen;
        for (const Bytes& request : takeRequests()) {
            // Six bytes are needed for the four read; either command form counts. Group and
            // command are little-endian 16-bit values: bytes 75 11 13 0 4 0 give {13, 4}.
            if (request.size() >= 6 && (request[0] == 75 || request[0] == 59) && request[1] == 11) {
                const auto group = static_cast<std::uint16_t>(request[2] | request[3] << 8);
                // Requests of any other group are skipped, so only the radio test steps are
                // listed.
                if (group == 13 || group == 16) {
                    seen.push_back({group, static_cast<std::uint16_t>(request[4] | request[5] << 8)});
                }
            }
        }
        return seen;
    }
};

// Each step member with its arguments in the oracle's order.
struct StepRow {
    const char* name;
    // Calls the member with the arguments read by index and cast to its parameter types, the
    // status byte as output, and answers the member's result.
    std::function<bool(Diag_FTM&, const Args&, std::uint8_t&)> call;
    // Two argument sets per step, all zeros and a high set, each with as many values as the call
    // reads, e.g. 11 for CONFIG_HS_DSCH.
    Args low;
    Args high;
};

template <typename T> T as(long long value)
{
    // A plain narrowing cast: the table's values are chosen to fit each parameter, so nothing is
    // cut.
    return static_cast<T>(value);
}

std::vector<StepRow> stepRows()
{
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    // Wraps a member that takes only the status pointer; the arguments are ignored, which fits
    // rows with empty argument sets.
    const auto none = [](auto member) { return [member](Diag_FTM& d, const Args&, u8& s) { return (d.*member)(&s); }; };
    return {
        {"FTM_GSM_START_MODE_REQ", none(&Diag_FTM::FTM_GSM_START_MODE_REQ), {}, {}},
        {"FTM_GSM_SELECT_SPECIFIC_BCCH_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_GSM_SELECT_SPECIFIC_BCCH_REQ(as<u16>(a[0]), as<u8>(a[1]), &s);
            },
            {0, 0}, {65535, 255}},
        {"FTM_GSM_START_IDLE_MODE_REQ", none(&Diag_FTM::FTM_GSM_START_IDLE_MODE_REQ), {}, {}},
        {"FTM_GSM_CONFIG_LOOPBACK_TYPE_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) { return d.FTM_GSM_CONFIG_LOOPBACK_TYPE_REQ(as<u8>(a[0]), &s); }, {0},
            {255}},
        {"FTM_GSM_CHANNEL_ASSIGN_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_GSM_CHANNEL_ASSIGN_REQ(as<u8>(a[0]), as<u8>(a[1]), &s);
            },
            {0, 0}, {7, 255}},
        {"FTM_GSM_CHANNEL_RELEASE_REQ", none(&Diag_FTM::FTM_GSM_CHANNEL_RELEASE_REQ), {}, {}},
        {"FTM_GSM_STOP_GSM_MODE_REQ", none(&Diag_FTM::FTM_GSM_STOP_GSM_MODE_REQ), {}, {}},
        {"FTM_GSM_BER_CHANNEL_ASSIGN_V2_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) {
                // The high set puts 0xFEDC in the 16-bit first parameter and small distinct values
                // in the byte ones, so a swapped field would show in the bytes.
                return d.FTM_GSM_BER_CHANNEL_ASSIGN_V2_REQ(as<u16>(a[0]), as<u8>(a[1]), as<u8>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u8>(a[5]), &s);
            },
            {0, 0, 0, 0, 0, 0}, {0xFEDC, 1, 2, 3, 4, 255}},
        {"FTM_EGPRS_BER_START_GPRS_IDLE_MODE_REQ", none(&Diag_FTM::FTM_EGPRS_BER_START_GPRS_IDLE_MODE_REQ), {}, {}},
        {"FTM_EGPRS_BER_ESTABLISH_SRB_LOOPBACK", none(&Diag_FTM::FTM_EGPRS_BER_ESTABLISH_SRB_LOOPBACK), {}, {}},
        {"FTM_EGPRS_BER_CONFIGURE_DL_TBF",
            [](Diag_FTM& d, const Args& a, u8& s) {
                // 0xABCD goes in the third, 16-bit, parameter, small distinct values in the byte
                // ones.
                return d.FTM_EGPRS_BER_CONFIGURE_DL_TBF(as<u8>(a[0]), as<u8>(a[1]), as<u16>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u8>(a[5]), as<u8>(a[6]), as<u8>(a[7]), &s);
            },
            {0, 0, 0, 0, 0, 0, 0, 0}, {7, 31, 0xABCD, 3, 1, 6, 1, 7}},
        {"FTM_EGPRS_BER_CONFIGURE_UL_TBF",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_EGPRS_BER_CONFIGURE_UL_TBF(as<u8>(a[0]), as<u8>(a[1]), as<u8>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u8>(a[5]), as<u8>(a[6]), &s);
            },
            {0, 0, 0, 0, 0, 0, 0}, {7, 6, 255, 1, 2, 1, 3}},
        {"FTM_EGPRS_BER_RELEASE_ALL_TBF", none(&Diag_FTM::FTM_EGPRS_BER_RELEASE_ALL_TBF), {}, {}},
        {"FTM_EGPRS_BER_RELEASE_UL_TBF", none(&Diag_FTM::FTM_EGPRS_BER_RELEASE_UL_TBF), {}, {}},
        {"FTM_WCDMA_START_MODE_REQ", none(&Diag_FTM::FTM_WCDMA_START_MODE_REQ), {}, {}},
        {"FTM_WCDMA_STOP_MODE_REQ", none(&Diag_FTM::FTM_WCDMA_STOP_MODE_REQ), {}, {}},
        {"FTM_WCDMA_START_IDLE_MODE_REQ", none(&Diag_FTM::FTM_WCDMA_START_IDLE_MODE_REQ), {}, {}},
        {"FTM_WCDMA_ACQUIRE_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) {
                // The high set spans each width: 255 for a byte, 0xFFFF for 16 bits, 0xFFFFFFFF
                // for 32.
                return d.FTM_WCDMA_ACQUIRE_REQ(as<u8>(a[0]), as<u8>(a[1]), as<u16>(a[2]), as<u16>(a[3]), as<u32>(a[4]),
                    &s);
            },
            {0, 0, 0, 0, 0}, {255, 1, 10700, 0xFFFF, 0xFFFFFFFF}},
        {"FTM_WCDMA_RMC_DCH_SETUP_REQ",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_WCDMA_RMC_DCH_SETUP_REQ(as<u8>(a[0]), as<u8>(a[1]), as<u32>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u16>(a[5]), as<u16>(a[6]), &s);
            },
            {0, 0, 0, 0, 0, 0, 0}, {2, 24, 0x12345678, 1, 2, 511, 0xFFFF}},
        {"FTM_WCDMA_RMC_DCH_SETUP_REQ_V2",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_WCDMA_RMC_DCH_SETUP_REQ_V2(as<u8>(a[0]), as<u8>(a[1]), as<u32>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u16>(a[5]), as<u16>(a[6]), as<u8>(a[7]), as<u8>(a[8]), as<u16>(a[9]), &s);
            },
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"FTM_WCDMA_RMC_DCH_SETUP_REQ_V2B",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_WCDMA_RMC_DCH_SETUP_REQ_V2B(as<u8>(a[0]), as<u8>(a[1]), as<u32>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u16>(a[5]), as<u16>(a[6]), as<u8>(a[7]), as<u8>(a[8]), as<u16>(a[9]),
                    as<u8>(a[10]), as<u8>(a[11]), as<u8>(a[12]), as<u8>(a[13]), as<u8>(a[14]), as<u16>(a[15]), &s);
            },
            Args(16, 0), {1, 2, 0xFFFFFFFF, 4, 5, 6, 7, 8, 9, 0xBEEF, 11, 12, 13, 14, 15, 0xFFFF}},
        {"FTM_HSDPA_BLER_CMD_START_HS", none(&Diag_FTM::FTM_HSDPA_BLER_CMD_START_HS), {}, {}},
        {"FTM_HSDPA_BLER_CMD_STOP_HS", none(&Diag_FTM::FTM_HSDPA_BLER_CMD_STOP_HS), {}, {}},
        {"FTM_HSDPA_BLER_CMD_RECONFIG_HS",
            [](Diag_FTM& d, const Args& a, u8& s) { return d.FTM_HSDPA_BLER_CMD_RECONFIG_HS(as<u8>(a[0]), &s); }, {0},
            {255}},
        {"FTM_HSDPA_BLER_CMD_CONFIG_HS_PDSCH",
            [](Diag_FTM& d, const Args& a, u8& s) { return d.FTM_HSDPA_BLER_CMD_CONFIG_HS_PDSCH(as<u16>(a[0]), &s); },
            {0}, {0xFFFF}},
        {"FTM_HSDPA_BLER_CMD_CONFIG_HS_SCCH",
            [](Diag_FTM& d, const Args& a, u8& s) {
                // The four codes come from arguments 1 to 4, after the first argument.
                const u8 codes[4] = {as<u8>(a[1]), as<u8>(a[2]), as<u8>(a[3]), as<u8>(a[4])};
                return d.FTM_HSDPA_BLER_CMD_CONFIG_HS_SCCH(as<u8>(a[0]), codes, &s);
            },
            {0, 0, 0, 0, 0}, {4, 1, 2, 3, 255}},
        {"FTM_HSDPA_BLER_CMD_CONFIG_HS_DSCH",
            [](Diag_FTM& d, const Args& a, u8& s) {
                // Arguments 3 to 10 fill the eight-byte info block, so this row needs 11 values.
                u8 info[8];
                for (int i = 0; i < 8; ++i) {
                    info[i] = as<u8>(a[3 + i]);
                }
                return d.FTM_HSDPA_BLER_CMD_CONFIG_HS_DSCH(as<u16>(a[0]), as<u8>(a[1]), as<u8>(a[2]), info, &s);
            },
            Args(11, 0), {0xFFFF, 8, 1, 1, 2, 3, 4, 5, 6, 7, 255}},
        {"FTM_HSDPA_BLER_CMD_CONFIG_HS_DPCCH",
            [](Diag_FTM& d, const Args& a, u8& s) {
                return d.FTM_HSDPA_BLER_CMD_CONFIG_HS_DPCCH(as<u8>(a[0]), as<u8>(a[1]), as<u8>(a[2]), as<u8>(a[3]),
                    as<u8>(a[4]), as<u8>(a[5]), as<u8>(a[6]), &s);
            },
            Args(7, 0), {1, 2, 3, 4, 5, 6, 255}},
    };
}

TEST_F(BerSessionsTest, EveryStepRequestMatchesItsIndependentDecodingInBothForms)
{
    // Both forms are sent below, so the phone is started with ftmType59 set.
    begin(true);
    // Stops here if starting the phone in the fixture already failed.
    ASSERT_FALSE(HasFailure());
    std::string input;
    std::vector<Bytes> sent;
    std::vector<std::string> labels;
    // The input line, its label and the request just sent are appended together, so index i of
    // each list refers to the same call.
    const auto note = [&](const std::string& line) {
        input += line + "\n";
        labels.push_back(line);
        sent.push_back(lastRequest());
    };
    // Builds the oracle line: name, form, 0, then the arguments; the low CHANNEL_ASSIGN row in
    // form 75 reads "FTM_GSM_CHANNEL_ASSIGN_REQ 75 0 0 0".
    const auto line = [](const std::string& name, int type, const Args& args) {
        std::string text = name + " " + std::to_string(type) + " 0";
        for (const long long value : args) {
            text += " " + std::to_string(value);
        }
        return text;
    };
    for (const int type : {75, 59}) {
        // 'K' and ';' are 75 and 59 in ASCII, the two forms the loop runs through.
        ASSERT_TRUE(SARN_SetCommandType(handle, type == 75 ? 'K' : ';'));
        for (const StepRow& row : stepRows()) {
            for (const Args* args : {&row.low, &row.high}) {
                // Earlier requests are taken away before each call.
                takeRequests();
                // Status starts at 9 so the check for 0 proves the call wrote it.
                std::uint8_t status = 9;
                // The row name and form label a failure, since the same call repeats across forms
                // and argument sets.
                EXPECT_TRUE(row.call(*diag, *args, status)) << row.name << " " << type;
                EXPECT_EQ(status, 0) << row.name << " " << type;
                note(line(row.name, type, *args));
            }
        }
    }
    // The HSET and secondary-chain functions are sent in form 75 only.
    ASSERT_TRUE(SARN_SetCommandType(handle, 'K'));
    // The HSET form's table (5: six processes of 11; 12: twelve, no
    // partitions) and the secondary chain's switch.
    for (const std::uint8_t set : {1, 3, 5, 7, 12, 255, 0}) {
        takeRequests();
        // The set values include 255 and 0 alongside the table's ones, all compared with the
        // oracle.
        EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_HS_DSCH_HSET(handle, 0x4321, set));
        note(line("FTM_HSDPA_BLER_Configure_HS_DSCH_HSET", 75, {0x4321, set}));
    }
    for (const SarnBool enable : {1, 0}) {
        takeRequests();
        EXPECT_TRUE(SARN_FTM_SET_WCDMA_SECONDARY_CHAIN(handle, enable));
        note(line("FTM_SET_WCDMA_SECONDARY_CHAIN", 75, {enable}));
    }
    const std::vector<std::string> expected = oracle(input);
    // Equal counts are required before pairing sent requests with expected lines by index.
    ASSERT_EQ(expected.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // A mismatch is labelled with the input line that produced it.
        EXPECT_EQ(hex(sent[i]), expected[i]) << labels[i];
    }
}

TEST_F(BerSessionsTest, AGsmSessionRunsInOrderAndReadsThePhonesReceiveMetrics)
{
    begin();
    ASSERT_FALSE(HasFailure());
    set("gsm_rxlev", 41);
    set("gsm_rxqual", 3);
    // No session yet: refused, nothing sent.
    EXPECT_FALSE(SARN_FTM_EGPRS_BER_StartIdleMode(handle));
    EXPECT_TRUE(diag->IsEgprsBerSessionStarted()) << "a refused idle mode flags EGPRS all the same";
    EXPECT_FALSE(SARN_FTM_GSM_BER_AssignBCCH(handle, 20, 1));
    EXPECT_FALSE(diag->IsEgprsBerSessionStarted()) << "the broadcast channel clears the EGPRS flag even when refused";
    EXPECT_FALSE(SARN_FTM_GSM_BER_AssignTraffic(handle, 2, 3, 1));
    // None of the three refused calls sent a request.
    EXPECT_TRUE(steps().empty());
    EXPECT_TRUE(log->has(LOG_RET, "    SARN_FTM_GSM_BER_AssignBCCH -- Error, session is not started"));

    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 3000));
    // The session's time-out becomes the radio-status wait time-out.
    EXPECT_EQ(diag->GetTimeOut(BREK_TIMEOUT_RADIO_STATUS), 3000u);
    ASSERT_TRUE(SARN_FTM_GSM_BER_AssignBCCH(handle, 20, 1));
    ASSERT_TRUE(SARN_FTM_GSM_BER_AssignTraffic(handle, 2, 3, 1));
    std::uint8_t lev = 0;
    std::uint8_t qual = 0;
    ASSERT_TRUE(SARN_FTM_GSM_BER_GetRxMetrics(handle, &lev, &qual));
    // lev and qual come from the gsm_rxlev and gsm_rxqual values set above.
    EXPECT_EQ(lev, 41);
    EXPECT_EQ(qual, 3);
    EXPECT_TRUE(SARN_FTM_GSM_BER_GetEventStatus(handle, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT));
    // Id 8 answers false, unlike the dedicated report id.
    EXPECT_FALSE(SARN_FTM_GSM_BER_GetEventStatus(handle, static_cast<log_FTM2_GSM_BER_log_id_enum>(8)));
    GSM_BER_State state{};
    ASSERT_TRUE(SARN_FTM_GSM_BER_GetStatus(handle, &state));
    EXPECT_EQ(value(state.iDED_RPtRxLev_Full), 41);
    ASSERT_TRUE(SARN_FTM_GSM_BER_Handover(handle, 30, 1, 5, 3, 1, 7, 2));
    ASSERT_TRUE(SARN_FTM_GSM_BER_ReleaseTCH(handle));
    // A second start within the session stops GSM mode first; 0 keeps the time-out.
    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 0));
    EXPECT_EQ(diag->GetTimeOut(BREK_TIMEOUT_RADIO_STATUS), 3000u);
    ASSERT_TRUE(SARN_FTM_GSM_BER_StopSession(handle));
    EXPECT_FALSE(diag->IsGsmBerSessionStarted());
    // Start 0, BCCH 1 and 2, traffic 4 and 3, hand-over 7, release 5, then the second start's stop
    // 6 and start 0, and the final stop 6.
    EXPECT_EQ(steps(),
        (std::vector<Seen>{{13, 0}, {13, 1}, {13, 2}, {13, 4}, {13, 3}, {13, 7}, {13, 5}, {13, 6}, {13, 0}, {13, 6}}));
    // The waits' lines, elapsed time included.
    EXPECT_TRUE(log->has(LOG_RET, " Starting wait for GSM BER message LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF..."));
    EXPECT_EQ(log->starting(LOG_RET, "Wait for GSM BER message LOG_FTM2_STOP_GSM_MODE_CNF took").size(), 1u);
    EXPECT_TRUE(log->has(LOG_RET, "    WaitForGSM_BER_Update( LOG_FTM2_CHANNEL_ASSIGN_CNF ) = PASS"));
    EXPECT_TRUE(log->has(LOG_RET, "    FTM_GSM_START_MODE_REQ = PASS, status = 0"));
    // Stopping leaves phone logging on.
    EXPECT_TRUE(diag->Listener().IsLoggingEnabled());
}

TEST_F(BerSessionsTest, EgprsRunsInsideAGsmSession)
{
    begin();
    ASSERT_FALSE(HasFailure());
    set("egprs_rxlev", 33);
    EXPECT_FALSE(SARN_FTM_EGPRS_BER_StartIdleMode(handle));
    EXPECT_FALSE(SARN_FTM_EGPRS_BER_AssignBCCH(handle, 20, 1));
    EXPECT_TRUE(steps().empty()) << "idle mode without a GSM session sent a request";

    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 3000));
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_AssignBCCH(handle, 20, 1));
    // The EGPRS broadcast channel flags the EGPRS session.
    EXPECT_TRUE(diag->IsEgprsBerSessionStarted());
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_Configure_DL_TBF(handle, 1, 2, 30, 1, 1, 3, 0, 0));
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_Configure_UL_TBF(handle, 1, 4, 9, 1, 3, 0, 0));
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_Establish_SRB_LOOPBACK(handle));
    std::uint8_t lev = 0;
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_GetRxMetrics(handle, &lev));
    // The EGPRS level is the egprs_rxlev value set above.
    EXPECT_EQ(lev, 33);
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_Release_All_TBF(handle));
    ASSERT_TRUE(diag->FTM_EGPRS_BER_Release_UL_TBF());
    // The second wait of the loopback takes the downlink indication too.
    set("srb_uplink_indication", 0);
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_Establish_SRB_LOOPBACK(handle));
    EGPRS_BER_State state{};
    ASSERT_TRUE(SARN_FTM_EGPRS_BER_GetStatus(handle, &state));
    EXPECT_EQ(value(state.iDL_TBF_State), FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED);
    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 0));
    // The broadcast channel of a GSM session ends the EGPRS one.
    ASSERT_TRUE(SARN_FTM_GSM_BER_AssignBCCH(handle, 20, 1));
    EXPECT_FALSE(diag->IsEgprsBerSessionStarted());
    // The refused idle mode flagged EGPRS all the same: the start releases
    // the flows first, and so does the idle mode; a new start releases them,
    // stops GSM mode, then starts.
    EXPECT_EQ(steps(),
        (std::vector<Seen>{{13, 260}, {13, 0}, {13, 1}, {13, 260}, {13, 256}, {13, 258}, {13, 259}, {13, 257},
            {13, 260}, {13, 261}, {13, 257}, {13, 260}, {13, 6}, {13, 0}, {13, 1}, {13, 2}}));
}

TEST_F(BerSessionsTest, AWcdmaSessionWithItsRetriedStartHandoversHsdpaAndAgcLog)
{
    begin();
    ASSERT_FALSE(HasFailure());
    // No WCDMA session yet: the HSDPA start is refused before anything is sent.
    EXPECT_FALSE(SARN_FTM_HSDPA_BER_StartSession(handle));
    EXPECT_TRUE(steps().empty());
    EXPECT_TRUE(log->has(LOG_RET, "    SARN_FTM_HSDPA_BER_StartSession -- Error, WCDMA BER session is not active"));

    // The first start goes unconfirmed: the stop that follows is confirmed
    // and the session goes on to idle mode.
    set("wcdma_start_failures", 1);
    // With a 300 ms wait the unconfirmed start costs little time; the steps show start 0, stop 1
    // and idle 2.
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_StartSession(handle, 300));
    EXPECT_EQ(steps(), (std::vector<Seen>{{16, 0}, {16, 1}, {16, 2}}));
    // The wait is raised again for the steps that follow.
    diag->ConfigureTimeOut(BREK_TIMEOUT_RADIO_STATUS, 3000);
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_AcquirePilot(handle, 10700));
    WCDMA_BER_State state{};
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_GetStatus(handle, &state));
    // The state keeps the frequency's low byte only: 10700 & 0xFF is 204.
    EXPECT_EQ(value(state.iFrequency), 10700u & 0xFF);
    EXPECT_EQ(value(state.iScrCode), 7u);
    EXPECT_TRUE(SARN_FTM_WCDMA_BER_GetEventStatus(handle, LOG_FTM2_WCDMA_ACQUIRE_CNF));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_Handover(handle, 0, 24, 1, 0, 1, 2, 3, 8, 9, 10));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_Handover_V2B(handle, 0, 24, 1, 0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    // The acquisition sends idle mode 2 before its own 3; both hand-over forms send command 5.
    EXPECT_EQ(steps(), (std::vector<Seen>{{16, 2}, {16, 3}, {16, 4}, {16, 5}, {16, 5}}));

    ASSERT_TRUE(SARN_FTM_HSDPA_BER_StartSession(handle));
    ASSERT_TRUE(SARN_FTM_HSDPA_BLER_Reconfigure_HS(handle, 5));
    const std::uint8_t codes[4] = {1, 2, 3, 4};
    const std::uint8_t partitions[8] = {11, 11, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_PDSCH(handle, 7));
    EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_HS_SCCH(handle, 4, codes));
    EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_HS_DSCH(handle, 0x1234, 2, 1, partitions));
    EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_HS_DSCH_HSET(handle, 0x1234, 5));
    EXPECT_TRUE(SARN_FTM_HSDPA_BLER_Configure_HS_DPCCH(handle, 1, 2, 3, 4, 5, 6, 7));
    // A null code array is refused before sending: command 260 appears once in the list below.
    EXPECT_FALSE(SARN_FTM_HSDPA_BLER_Configure_HS_SCCH(handle, 4, nullptr));
    ASSERT_TRUE(SARN_FTM_HSDPA_BER_StopSession(handle));
    EXPECT_FALSE(SARN_FTM_HSDPA_BLER_Reconfigure_HS(handle, 5)) << "reconfigured without an HSDPA session";
    // Start 256, reconfigure 258, PDSCH 259, SCCH 260, DSCH 261 twice (the HSET form too), DPCCH
    // 262, stop 257.
    EXPECT_EQ(steps(),
        (std::vector<Seen>{{16, 256}, {16, 258}, {16, 259}, {16, 260}, {16, 261}, {16, 261}, {16, 262}, {16, 257}}));

    // The AGC log: ten records, each its id and 14 counting bytes.
    ASSERT_TRUE(SARN_FTM_WCDMA_AGC_Start_Log(handle));
    int previous = -1;
    for (int i = 0; i < 10; ++i) {
        FTM2LogMessage_WCDMA_AGC agc{};
        // 3000 ms per record; the loop stops at the first record that does not come.
        ASSERT_TRUE(SARN_FTM_WCDMA_AGC_WaitForNextLog(handle, &agc, 3000)) << i;
        EXPECT_EQ(value(agc.ftm_log_id), 4100);
        // Each record's bytes count up from its first, so byte 13 is byte 0 plus 13, wrapped to 8
        // bits as the cast does.
        EXPECT_EQ(agc.data[13], static_cast<std::uint8_t>(agc.data[0] + 13));
        // Consecutive records differ in their first byte, so the same record is not handed out
        // twice.
        EXPECT_NE(static_cast<int>(agc.data[0]), previous);
        previous = agc.data[0];
    }
    ASSERT_TRUE(SARN_FTM_WCDMA_AGC_Stop_Log(handle));

    // The secondary chain: mode 21 for its request, back to 1 only when enabling.
    ASSERT_TRUE(SARN_FTM_SET_WCDMA_SECONDARY_CHAIN(handle, 1));
    EXPECT_EQ(diag->GetSystemMode(), 1);
    ASSERT_TRUE(SARN_FTM_SET_WCDMA_SECONDARY_CHAIN(handle, 0));
    EXPECT_EQ(diag->GetSystemMode(), 21);
    set("secondary_chain_status", 2);
    // Status 2 from the phone fails the enable.
    EXPECT_FALSE(SARN_FTM_SET_WCDMA_SECONDARY_CHAIN(handle, 1));
    // System mode goes back to 0 before the sessions that follow.
    diag->SetSystemMode(static_cast<FTM_Mode_Id_Enum>(0));

    // A GSM start stops the running WCDMA session, a WCDMA start the GSM one.
    steps();
    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 0));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_StartSession(handle, 0));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_StopSession(handle));
    EXPECT_FALSE(diag->IsWcdmaBerSessionStarted());
    // GSM start: WCDMA stop 1, GSM start 0; WCDMA start: GSM stop 6, then 1, 0 and idle 2; WCDMA
    // stop: 1.
    EXPECT_EQ(steps(), (std::vector<Seen>{{16, 1}, {13, 0}, {13, 6}, {16, 1}, {16, 0}, {16, 2}, {16, 1}}));
}

// Each step refused, confirmed late, never confirmed, confirmed with a
// failing status or by a cut record: the operation fails within the BER
// wait time-out, and a refused step is the last request it sent. Each case
// runs on a phone of its own, so that no late confirmation reaches the next.
TEST_F(BerSessionsTest, StepsThatAreNotConfirmedFailWithinTheTimeOut)
{
    // 150 ms, so the late confirmation, four times this, comes long after the bound checked below.
    constexpr std::uint32_t kWait = 150;
    // Each helper chains the steps a case needs before its own, failing at the first that fails.
    const std::function<bool()> gsm = [&] { return SARN_FTM_GSM_BER_StartSession(handle, kWait) != 0; };
    const std::function<bool()> gsmIdle = [&] { return gsm() && SARN_FTM_GSM_BER_AssignBCCH(handle, 1, 1); };
    const std::function<bool()> traffic = [&] { return gsmIdle() && SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1); };
    const std::function<bool()> egprs = [&] { return gsm() && SARN_FTM_EGPRS_BER_AssignBCCH(handle, 1, 1); };
    const std::function<bool()> wcdma = [&] { return SARN_FTM_WCDMA_BER_StartSession(handle, kWait) != 0; };
    const std::function<bool()> hsdpa = [&] { return wcdma() && SARN_FTM_HSDPA_BER_StartSession(handle); };
    const std::function<bool()> nothing = [] { return true; };
    // Steps that leave the confirmation of a later step in the record: a
    // restart stops the running session first (its stop is confirmed), a
    // hand-over assigns a channel, a first set-up sets up.
    const std::function<bool()> gsmTwice = [&] { return gsm() && gsm(); };
    const std::function<bool()> handedOver = [&] {
        return traffic() && SARN_FTM_GSM_BER_Handover(handle, 2, 1, 0, 1, 2, 3, 0);
    };
    const std::function<bool()> wcdmaTwice = [&] { return wcdma() && wcdma(); };
    const std::function<bool()> setUp = [&] { return wcdma() && SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle); };
    const std::function<bool()> hsdpaTwice = [&] { return hsdpa() && SARN_FTM_HSDPA_BER_StartSession(handle); };
    // before points at one of the helpers above, run on the fresh phone; ways lists how the phone
    // is told to fail the step.
    struct Case {
        const char* step;
        Seen request;
        const std::function<bool()>* before;
        std::function<bool()> run;
        std::vector<const char*> ways;
    };
    const std::vector<Case> cases = {
        {"gsm_start", {13, 0}, &nothing, gsm, {"refuse", "late", "silent"}},
        {"gsm_bcch", {13, 1}, &gsm, [&] { return SARN_FTM_GSM_BER_AssignBCCH(handle, 1, 1) != 0; },
            {"refuse", "late", "silent", "fail", "cut"}},
        {"gsm_idle", {13, 2}, &gsm, [&] { return SARN_FTM_GSM_BER_AssignBCCH(handle, 1, 1) != 0; },
            {"refuse", "silent"}},
        {"gsm_assign", {13, 4}, &gsmIdle, [&] { return SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1) != 0; },
            {"refuse", "late", "silent", "fail", "cut"}},
        // The loopback has no confirmation: the phone's refusal is the fault.
        {"gsm_loopback", {13, 3}, &gsmIdle, [&] { return SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1) != 0; },
            {"refuse"}},
        {"gsm_handover", {13, 7}, &traffic, [&] { return SARN_FTM_GSM_BER_Handover(handle, 2, 1, 0, 1, 2, 3, 0) != 0; },
            {"refuse", "silent", "fail"}},
        {"gsm_release", {13, 5}, &traffic, [&] { return SARN_FTM_GSM_BER_ReleaseTCH(handle) != 0; }, {"refuse"}},
        {"gsm_stop", {13, 6}, &gsm, [&] { return SARN_FTM_GSM_BER_StopSession(handle) != 0; },
            {"refuse", "late", "silent"}},
        {"egprs_idle", {13, 256}, &gsm, [&] { return SARN_FTM_EGPRS_BER_AssignBCCH(handle, 1, 1) != 0; },
            {"refuse", "late", "silent"}},
        {"egprs_dl", {13, 258}, &egprs,
            [&] { return SARN_FTM_EGPRS_BER_Configure_DL_TBF(handle, 1, 1, 1, 1, 1, 1, 0, 0) != 0; }, {"refuse"}},
        {"egprs_srb", {13, 257}, &egprs, [&] { return SARN_FTM_EGPRS_BER_Establish_SRB_LOOPBACK(handle) != 0; },
            {"refuse", "late", "silent", "cut"}},
        {"egprs_release_all", {13, 260}, &egprs, [&] { return SARN_FTM_EGPRS_BER_Release_All_TBF(handle) != 0; },
            {"refuse", "silent"}},
        {"wcdma_idle", {16, 2}, &nothing, wcdma, {"refuse", "late", "silent"}},
        {"wcdma_acquire", {16, 3}, &wcdma, [&] { return SARN_FTM_WCDMA_BER_AcquirePilot(handle, 10) != 0; },
            {"refuse", "late", "silent", "fail", "cut"}},
        {"wcdma_rmc", {16, 4}, &wcdma, [&] { return SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle) != 0; },
            {"refuse", "silent", "fail"}},
        {"wcdma_handover", {16, 5}, &wcdma,
            [&] { return SARN_FTM_WCDMA_BER_Handover(handle, 0, 24, 1, 0, 1, 2, 3, 8, 9, 10) != 0; },
            {"refuse", "silent", "fail"}},
        {"wcdma_stop", {16, 1}, &wcdma, [&] { return SARN_FTM_WCDMA_BER_StopSession(handle) != 0; },
            {"refuse", "silent"}},
        {"hs_start", {16, 256}, &wcdma, [&] { return SARN_FTM_HSDPA_BER_StartSession(handle) != 0; }, {"refuse"}},
        {"hs_reconfig", {16, 258}, &hsdpa, [&] { return SARN_FTM_HSDPA_BLER_Reconfigure_HS(handle, 1) != 0; },
            {"refuse", "late", "silent"}},
        {"hs_stop", {16, 257}, &hsdpa, [&] { return SARN_FTM_HSDPA_BER_StopSession(handle) != 0; },
            {"refuse", "silent"}},
        // The earlier confirmation must not answer for the silent step.
        {"gsm_stop", {13, 6}, &gsmTwice, [&] { return SARN_FTM_GSM_BER_StopSession(handle) != 0; }, {"silent"}},
        {"gsm_assign", {13, 4}, &handedOver, [&] { return SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1) != 0; },
            {"silent"}},
        {"egprs_idle", {13, 256}, &gsmIdle, [&] { return SARN_FTM_EGPRS_BER_StartIdleMode(handle) != 0; }, {"silent"}},
        {"wcdma_stop", {16, 1}, &wcdmaTwice, [&] { return SARN_FTM_WCDMA_BER_StopSession(handle) != 0; }, {"silent"}},
        {"wcdma_rmc", {16, 4}, &setUp, [&] { return SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle) != 0; }, {"silent"}},
        {"hs_stop", {16, 257}, &hsdpaTwice, [&] { return SARN_FTM_HSDPA_BER_StopSession(handle) != 0; }, {"silent"}},
        {"hs_dpcch", {16, 262}, &nothing,
            [&] { return SARN_FTM_HSDPA_BLER_Configure_HS_DPCCH(handle, 1, 2, 3, 4, 5, 6, 7) != 0; }, {"refuse"}},
    };
    for (const Case& c : cases) {
        for (const char* way : c.ways) {
            const std::string label = std::string(c.step) + " " + way;
            restart();
            ASSERT_TRUE(handle != nullptr);
            // A set-up failure stops the whole test, naming the case.
            ASSERT_TRUE((*c.before)()) << label << ": the steps before it failed";
            // The phone's value is named ber_<way>_<step>, e.g. ber_late_gsm_bcch set to 600
            // (kWait times 4); refuse sets 3, cut 2, any other way 1.
            const std::string what(way);
            set(std::string("ber_") + way + "_" + c.step,
                what == "refuse"     ? 3
                    : what == "late" ? kWait * 4
                    : what == "cut"  ? 2
                                     : 1);
            // Drains the set-up's steps so the list read after the run holds only what the failing
            // call sent.
            steps();
            // The run is timed from just before the failing step.
            const auto started = std::chrono::steady_clock::now();
            EXPECT_FALSE(c.run()) << label;
            // At most two waits run out (an unconfirmed stop after an
            // unconfirmed step), well before the late confirmation.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kWait * 4)) << label;
            const std::vector<Seen> seen = steps();
            // The failing step must have been sent at least once.
            ASSERT_FALSE(seen.empty()) << label;
            if (what == "refuse") {
                EXPECT_EQ(seen.back(), c.request) << label << ": something was sent after the refused step";
            }
            if (std::string(c.step) == "gsm_start") {
                // Flagged all the same: the next start stops GSM mode first.
                EXPECT_TRUE(diag->IsGsmBerSessionStarted()) << label;
            }
        }
    }
    // The loopback's refusal, which the traffic channel used to report as
    // success, fails it after the assignment was confirmed.
    restart();
    // A GSM session in idle mode, so the traffic call reaches the loopback.
    ASSERT_TRUE(gsmIdle());
    set("ber_refuse_gsm_loopback", 1);
    // Fails even though the assignment's wait passed, as the log lines below show.
    EXPECT_FALSE(SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1));
    EXPECT_TRUE(log->has(LOG_RET, "    WaitForGSM_BER_Update( LOG_FTM2_CHANNEL_ASSIGN_CNF ) = PASS"));
    EXPECT_TRUE(log->has(LOG_RET, "    FTM_GSM_CONFIG_LOOPBACK_TYPE_REQ = FAIL, status = 1"));
}

TEST_F(BerSessionsTest, WithTheWaitTimeOutAtZeroGsmWaitsFailUnlookedAndWcdmaWaitsLookOnce)
{
    begin();
    ASSERT_FALSE(HasFailure());
    // A running traffic channel before the waits lose their time.
    ASSERT_TRUE(SARN_FTM_GSM_BER_StartSession(handle, 3000));
    ASSERT_TRUE(SARN_FTM_GSM_BER_AssignBCCH(handle, 1, 1));
    ASSERT_TRUE(SARN_FTM_GSM_BER_AssignTraffic(handle, 1, 2, 1));
    // Time-out 0 for the radio-status waits from here on.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 0));
    log->clear();
    std::uint8_t lev = 0;
    std::uint8_t qual = 0;
    EXPECT_FALSE(SARN_FTM_GSM_BER_GetRxMetrics(handle, &lev, &qual));
    // A GSM wait with no time fails before reading the status, so no GetStatus line was logged.
    EXPECT_TRUE(log->starting(LOG_FN, "SARN_FTM_GSM_BER_GetStatus").empty()) << "the GSM wait looked";
    EXPECT_FALSE(SARN_FTM_EGPRS_BER_GetRxMetrics(handle, &lev));
    // Both failed reads leave lev at its starting 0.
    EXPECT_EQ(lev, 0);

    // The WCDMA waits look once: a record that does not hold the
    // confirmation fails without waiting.
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_StartSession(handle, 3000));
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle));
    // Zero again, after the session start and set-up ran with 3000.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 0));
    // A second set-up forgets the first one's confirmations before it goes
    // out: with no time to wait for its own, it fails.
    EXPECT_FALSE(SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle));
    const auto started = std::chrono::steady_clock::now();
    // The acquisition fails on its first look, well under two seconds.
    EXPECT_FALSE(SARN_FTM_WCDMA_BER_AcquirePilot(handle, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // The acquisition's wait is for the idle mode it sends first, logged as failing, started and
    // timed.
    EXPECT_TRUE(log->has(LOG_RET, "    WaitForWCDMA_BER_Update( LOG_FTM2_WCDMA_START_IDLE_MODE_REQ ) = FAIL"));
    EXPECT_TRUE(log->has(LOG_RET, " Starting wait for WCDMA BER message LOG_FTM2_WCDMA_START_IDLE_MODE_REQ..."));
    EXPECT_FALSE(log->starting(LOG_RET, "Wait for WCDMA BER message LOG_FTM2_WCDMA_START_IDLE_MODE_REQ took").empty());
}

TEST_F(BerSessionsTest, ShortAgcRecordsAreCopiedOnlyAsFarAsTheyGo)
{
    begin();
    ASSERT_FALSE(HasFailure());
    set("agc_bytes", 1); // the id and one byte: a record of 3 bytes
    ASSERT_TRUE(SARN_FTM_WCDMA_AGC_Start_Log(handle));
    FTM2LogMessage_WCDMA_AGC agc;
    // Every byte starts as 0xEE, so any byte written past the short record shows.
    std::memset(&agc, 0xEE, sizeof agc);
    // The record is accepted though it holds one byte; only the id and that byte are copied.
    ASSERT_TRUE(SARN_FTM_WCDMA_AGC_WaitForNextLog(handle, &agc, 3000));
    EXPECT_EQ(value(agc.ftm_log_id), 4100);
    // Byte 0 is the record's one data byte; bytes 1 to 13 must be untouched.
    for (int i = 1; i < 14; ++i) {
        EXPECT_EQ(agc.data[i], 0xEE) << "byte " << i << " was written past the record";
    }
    // The listener keeps no AGC record from it either.
    WCDMA_BER_State state{};
    ASSERT_TRUE(SARN_FTM_WCDMA_BER_GetStatus(handle, &state));
    EXPECT_EQ(value(state.bAGC_LogReceived), 0);
    ASSERT_TRUE(SARN_FTM_WCDMA_AGC_Stop_Log(handle));
    // After the log stops, a 10 ms wait with a null record fails.
    EXPECT_FALSE(SARN_FTM_WCDMA_AGC_WaitForNextLog(handle, nullptr, 10));
}

} // namespace
