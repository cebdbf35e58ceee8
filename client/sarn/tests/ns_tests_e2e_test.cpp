// The CDMA2000 and EVDO non-signalling tests against the simulated phone's
// test mode through the C functions: a test started, acquired and measured,
// its statistics against an independent computation in Python
// (client/core/tests/ns_oracle.py) over the very logs the phone sent; steps
// refused or never acquired failing within the time-out; the record bytes
// of logs that run past their packet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/sarn/tests/oracle_run.h"
#include "client/sarn/tests/phone_fixture.h"

namespace {

// The records are packed: a member goes to an assertion (which takes its
// arguments by reference) as a copy.
template <typename T> T value(T field)
{
    return field;
}

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes)
{
    return vemo::sarn::test::hexText(bytes);
}

std::vector<std::string> oracle(const std::string& input)
{
    return vemo::sarn::test::runOracle(NS_ORACLE, "stats", input);
}

// The oracle's line for a record value, found by its name.
std::string field(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines) {
        if (line.compare(0, name.size() + 1, name + " ") == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "(missing " + name + ")";
}

std::string fmt(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

class NsTestsTest : public PhoneFixture {
protected:
    void SetUp() override
    {
        start();
        logLines();
        // The log packets as they reach the library, without the frame's
        // CRC, from the moment the test asks for them.
        diag->Listener().ConfigureAsyncMessageCallBack(this, [](unsigned short size, unsigned char* data, void* self) {
            auto* test = static_cast<NsTestsTest*>(self);
            if (size > 2 && data[0] == 16) {
                std::lock_guard lock(test->mutex);
                if (test->capturing) {
                    test->captured.emplace_back(data, data + size - 2);
                }
            }
        });
        ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 3000));
    }
    void TearDown() override
    {
        if (diag) {
            diag->Listener().ConfigureAsyncMessageCallBack(nullptr, nullptr);
        }
        PhoneFixture::TearDown();
    }
    void set(const std::string& name, std::uint32_t value)
    {
        withPhone([&](vemo::sim::PhoneState& state) { state.factoryTest.values[name] = value; });
    }
    void capture()
    {
        std::lock_guard lock(mutex);
        capturing = true;
    }
    std::string logs()
    {
        std::lock_guard lock(mutex);
        std::string text;
        for (const Bytes& packet : captured) {
            text += "log " + hex(packet) + "\n";
        }
        return text;
    }

    std::mutex mutex;
    bool capturing = false;
    std::vector<Bytes> captured;
};

TEST_F(NsTestsTest, ACdma2000TestMeasuresWhatAnIndependentComputationGetsFromThePhonesLogs)
{
    set("ns_fch_rate", 3); // every other decoded rate counts as a frame error
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Start(handle, 0, 12.5));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_SetSER_RCandRS(handle, 3, 0));
    capture();
    ASSERT_TRUE(SARN_FTM_CDMA2000_AcquireSyncAndDemodFCH(handle, 1, 283, 3, 9, 2));
    std::uint32_t symbols = 0, symbolErrors = 0, frames = 0, frameErrors = 0;
    double ser = 0, fer = 0;
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Get_FCH_SER_FER(handle, 0xFFFFFFFF, 4, &symbols, &symbolErrors, &frames,
        &frameErrors, &ser, &fer, 5000));
    EXPECT_GT(frames, 4u);
    EXPECT_EQ(frameErrors, frames);
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Stop(handle));
    // The log codes are cleared: the phone logs none of the test's codes.
    EXPECT_FALSE(withPhone(
        [](vemo::sim::PhoneState& state) { return state.logging.enabled(4508) || state.logging.enabled(4313); }));
    FTM_CDMA2000_NS_Status_Struct status;
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_GetStatus(handle, &status));

    const std::string settings = "range cdma 0 12.5\nrc 3\nrate 0\nswitch cdma 0 1\nswitch cdma 1 1\n"
                                 "switch cdma 2 1\nswitch cdma 3 1\nclear cdma 1\n";
    const std::vector<std::string> expected = oracle(settings + logs());
    const auto rates = [](const FTM_CDMA2000_SER_Statistics& s) {
        return std::to_string(s.iTotalFrames) + " " + std::to_string(s.iTotalSymbols) + " "
            + std::to_string(s.iFrameErrors) + " " + std::to_string(s.iSymbolErrors) + " " + fmt(s.dFER) + " "
            + fmt(s.dSER);
    };
    EXPECT_EQ(rates(status.FCH_Total), field(expected, "cdma.fch"));
    EXPECT_EQ(rates(status.FCH_ByRate[3]), field(expected, "cdma.byrate3"));
    EXPECT_EQ(std::to_string(status.AGC_C0_Average.iCount), field(expected, "cdma.avg0.count"));
    EXPECT_GT(value(status.AGC_C0_Average.iCount), 0u);
    for (int slot : {0, 1, 2, 4, 5, 7, 9, 10, 13}) {
        EXPECT_EQ(fmt(status.AGC_C0_Average.dSlot[slot]), field(expected, "cdma.avg0." + std::to_string(slot))) << slot;
        EXPECT_EQ(fmt(status.AGC_C1_Average.dSlot[slot]), field(expected, "cdma.avg1." + std::to_string(slot))) << slot;
    }
    EXPECT_EQ(value(status.iSearcherState), 8u);
    EXPECT_EQ(status.bEventReceived[FTM_CDMA2000_NS_Event_Traffic], 1);
}

TEST_F(NsTestsTest, AnEvdoTestReadsItsPacketErrorRateAfterTheSeventhLog)
{
    ASSERT_TRUE(SARN_FTM_EVDO_NS_Start(handle, 1, 0));
    capture();
    ASSERT_TRUE(SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    ASSERT_TRUE(SARN_FTM_EVDO_SYS_TIME_ACQ(handle));
    std::uint32_t packets = 0;
    double per = 0;
    ASSERT_TRUE(SARN_FTM_EVDO_NS_GetPER(handle, 100, &packets, &per, 5000));
    EXPECT_GT(packets, 100u);
    EXPECT_EQ(packets % 16, 0u);
    EXPECT_NEAR(per, 1638 / 163.84, 1e-9);
    ASSERT_TRUE(SARN_FTM_EVDO_NS_Stop(handle));
    FTM_EVDO_NS_Status_Struct status;
    ASSERT_TRUE(SARN_FTM_EVDO_NS_GetStatus(handle, &status));
    const std::vector<std::string> expected = oracle(
        "range evdo 1 0\nswitch evdo 0 1\nswitch evdo 1 1\nswitch evdo 2 1\nswitch evdo 3 1\nclear evdo\n" + logs());
    EXPECT_EQ("evdo.c2i_db1 " + fmt(status.dC2I_A), "evdo.c2i_db1 " + field(expected, "evdo.c2i_db1"));
    EXPECT_EQ(fmt(status.dC2I_C), field(expected, "evdo.c2i_db3"));
    EXPECT_EQ(fmt(status.AGC_C0_Average.dSlot[2]), field(expected, "evdo.avg0.2"));
    EXPECT_EQ(fmt(status.AGC_C1_Average.dSlot[7]), field(expected, "evdo.avg1.7"));
    EXPECT_EQ(std::to_string(status.iPER_LogCount) + " " + std::to_string(status.iPER_PacketCount) + " "
            + fmt(status.dPER_Sum) + " " + fmt(status.dPER) + " " + std::to_string(status.iPER_LogWord),
        field(expected, "evdo.per"));
    EXPECT_GT(value(status.iC2I_Count), 0u);
}

TEST_F(NsTestsTest, RefusedAndNeverAcquiredStepsFailWithinTheTimeOut)
{
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 150));
    // A refused CDMA2000 request is answered by the bad-command reply, which
    // the request never matches: its send ends at time-out id 0.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, 0, 300));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Start(handle, 0, 0));
    set("ns_never_acquire", 1);
    EXPECT_FALSE(SARN_FTM_CDMA2000_PILOT_ACQ(handle, 1, 283, 0));
    set("ns_never_acquire", 0);
    EXPECT_TRUE(SARN_FTM_CDMA2000_PILOT_ACQ(handle, 1, 283, 0));
    // The phone refuses the next acquisition, but the state it reported
    // before still answers the wait.
    set("ns_refuse_100", 1);
    EXPECT_TRUE(SARN_FTM_CDMA2000_PILOT_ACQ(handle, 1, 283, 0));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_ClearStatus(handle, 1));
    set("ns_refuse_101", 1);
    EXPECT_FALSE(SARN_FTM_CDMA2000_DEMOD_SYNC(handle));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Stop(handle));
    // Without a test the refusal is the result.
    EXPECT_FALSE(SARN_FTM_CDMA2000_PILOT_ACQ(handle, 1, 283, 0));

    ASSERT_TRUE(SARN_FTM_EVDO_NS_Start(handle, 0, 0));
    set("ns_refuse_113", 2);
    EXPECT_FALSE(SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    set("ns_refuse_113", 0);
    set("ns_never_acquire", 1);
    EXPECT_FALSE(SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    ASSERT_TRUE(SARN_FTM_EVDO_NS_Stop(handle));

    EXPECT_FALSE(SARN_FTM_CDMA2000_NS_SetSER_RCandRS(handle, 6, 0));
    EXPECT_TRUE(log->has(LOG_RET, "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS() -- invalid radio configuration"));
    std::uint8_t values[6] = {1, 0, 2, 3, 4, 5};
    EXPECT_TRUE(
        SARN_FTM_EVDO_DEMOD_CC_MAC_FTC(handle, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]));
    EXPECT_EQ(values[3], 3);
}

// After a release the phone reports another searcher state: the flags of
// the acquisition before it do not pass a new acquisition the phone never
// makes.
TEST_F(NsTestsTest, AStateLeftFromAnEarlierAcquisitionDoesNotAnswerForANewOne)
{
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 150));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Start(handle, 0, 0));
    ASSERT_TRUE(SARN_FTM_CDMA2000_AcquireSyncAndDemodFCH(handle, 1, 283, 3, 9, 2));
    ASSERT_TRUE(SARN_FTM_CDMA2000_CMD_RELEASE(handle));
    set("ns_never_acquire", 1);
    EXPECT_FALSE(SARN_FTM_CDMA2000_PILOT_ACQ(handle, 1, 283, 0));
    EXPECT_FALSE(SARN_FTM_CDMA2000_DEMOD_SYNC(handle));
    EXPECT_FALSE(SARN_FTM_CDMA2000_DEMOD_FCH(handle, 3, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0));
    // The statistics the test gathered stay.
    FTM_CDMA2000_NS_Status_Struct status;
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_GetStatus(handle, &status));
    EXPECT_GT(value(status.AGC_C0_Average.iCount), 0u);
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Stop(handle));

    set("ns_never_acquire", 0);
    ASSERT_TRUE(SARN_FTM_EVDO_NS_Start(handle, 0, 0));
    ASSERT_TRUE(SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    ASSERT_TRUE(SARN_FTM_EVDO_SYS_TIME_ACQ(handle));
    ASSERT_TRUE(SARN_FTM_EVDO_CMD_RELEASE(handle));
    set("ns_never_acquire", 1);
    EXPECT_FALSE(SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    EXPECT_FALSE(SARN_FTM_EVDO_SYS_TIME_ACQ(handle));
    ASSERT_TRUE(SARN_FTM_EVDO_NS_Stop(handle));
}

TEST_F(NsTestsTest, RateLogsThatClaimMoreThanTheyHoldCountOnlyTheirWholeRecords)
{
    set("ns_rda_entries", 255);
    set("ns_rda_frames", 1);
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Start(handle, 0, 0));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_SetSER_RCandRS(handle, 1, 0));
    ASSERT_TRUE(SARN_FTM_CDMA2000_AcquireSyncAndDemodFCH(handle, 1, 283, 1, 9, 2));
    std::uint32_t symbols = 0, symbolErrors = 0, frames = 0, frameErrors = 0;
    double ser = 0, fer = 0;
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Get_FCH_SER_FER(handle, 384 * 3, 0, &symbols, &symbolErrors, &frames, &frameErrors,
        &ser, &fer, 5000));
    EXPECT_EQ(symbols, frames * 384);
    EXPECT_EQ(frameErrors, 0u);
    // A mask that selects no channel adds no frames.
    set("ns_rda_mask", 0);
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_ClearStatus(handle, 0));
    FTM_CDMA2000_NS_Status_Struct status;
    // Several logs go by (one every 20 ms) while this waits for a frame.
    EXPECT_FALSE(SARN_FTM_CDMA2000_NS_Get_FCH_SER_FER(handle, 0, 1, &symbols, &symbolErrors, &frames, &frameErrors,
        &ser, &fer, 100));
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_GetStatus(handle, &status));
    EXPECT_EQ(value(status.FCH_Total.iTotalFrames), 0);
    EXPECT_EQ(status.bEventReceived[FTM_CDMA2000_NS_Event_RDA_Update], 1);
    ASSERT_TRUE(SARN_FTM_CDMA2000_NS_Stop(handle));
}

} // namespace
