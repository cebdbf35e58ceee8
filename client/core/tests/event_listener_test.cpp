/*
 * Tests CSarnEventListener, which takes raw diagnostic packets, routes each by its first byte to
 * an asynchronous or synchronous CSarnMessageQueue, parses factory-test logs into GSM, EGPRS,
 * WCDMA and HSDPA BER records, and writes text log lines. Helpers build packets in the byte layout
 * the listener reads: logPacket wraps a payload in a log header, factoryLog adds an id and a
 * sub-log id, and extendedMessage builds a debug message. The fixture delivers by calling
 * messageReceived directly on the test thread and pops queue entries back as bytes. Further cases
 * cover truncated input, trailing CRC bytes, update waits, the front ends' build, extended-message
 * parsing, the event-name table and copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/event_names.h"
#include "client/core/tests/log_lines.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A diagnostic log packet: code 16, length, log code, time stamp, payload.
Bytes logPacket(std::uint16_t logCode, const Bytes& payload)
{
    // The length field counts everything after the first four bytes. For a 3-byte payload the
    // packet is 19 bytes and the length is 15.
    const auto length = static_cast<std::uint16_t>(12 + payload.size());
    Bytes packet = {16, 0, 0, 0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(logCode), static_cast<std::uint8_t>(logCode >> 8)};
    // Fills offsets 8 to 15, so every payload starts at offset 16.
    packet.resize(16, 0x33); // time stamp
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// A factory-test log with its id, a sub-log id and the values after it.
Bytes factoryLog(std::uint16_t id, std::uint8_t subLog, const Bytes& values)
{
    // Puts the id little-endian at offsets 16 and 17, the sub-log at 18, and the values from 19.
    // The tests send GSM and EGPRS sub-logs under id 4101 and WCDMA and HSDPA ones under 4102, all
    // under log code 4476.
    Bytes payload = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), subLog};
    payload.insert(payload.end(), values.begin(), values.end());
    return logPacket(4476, payload);
}

struct ListenerTest : ::testing::Test {
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    // Declared after both queues so their addresses refer to constructed members, since members
    // initialize in declaration order.
    CSarnEventListener listener{&asyncQueue, &syncQueue};
    LogLines log;

    void deliver(Bytes packet)
    {
        // The packet is taken by value, so the listener gets a mutable buffer of its own.
        listener.messageReceived(static_cast<long>(packet.size()), packet.data(), 0, 0, 0, 0);
    }
    static Bytes pop(CSarnMessageQueue& queue)
    {
        ResponseMessage message;
        // An empty queue yields an empty vector, so comparing it with the expected packet fails
        // visibly.
        if (!queue.pop(&message)) {
            return {};
        }
        return Bytes(message.aData, message.aData + message.iLength);
    }
};

// All cases share one listener and both queues. Expecting exactly 0 or 1 entries per queue also
// confirms that the previous case's entry was popped.
TEST_F(ListenerTest, PacketsAreRoutedByTheirFirstByte)
{
    struct Case {
        const char* what;
        Bytes packet;
        bool loggingEnabled;
        int awaitedCode;
        // A 0x1F message goes to the synchronous queue only while the awaited code is 31 (0x1F).
        // While 75 is awaited, it stays asynchronous.
        int queue; // 0 none, 1 asynchronous, 2 synchronous
    } cases[] = {
        {"reply", {0x4B, 0x0B, 0x01}, false, -1, 2},
        {"unknown code", {0xEE, 0x01}, false, -1, 2},
        {"log, logging on", {0x10, 0, 0, 0}, true, -1, 1},
        {"log, logging off", {0x10, 0, 0, 0}, false, -1, 0},
        {"message", {0x1F, 1, 2}, true, -1, 1},
        {"message while a request waits for 31", {0x1F, 1, 2}, false, 31, 2},
        {"message while a request waits for 75", {0x1F, 1, 2}, true, 75, 1},
        {"extended message", {0x79, 0}, true, -1, 1},
        {"empty event report, logging off", {0x60, 0, 0}, false, -1, 2},
        {"event report", {0x60, 4, 0, 0x16, 0x04, 0, 0}, true, -1, 1},
        {"event report, logging off", {0x60, 4, 0, 0x16, 0x04, 0, 0}, false, -1, 0},
        {"two-byte event report", {0x60, 0}, true, -1, 1},
        {"one byte", {0x4B}, true, -1, 0},
        {"oversized", Bytes(4097, 0x4B), true, -1, 0},
    };
    for (const auto& c : cases) {
        // Both settings persist on the listener, so each case sets them again.
        listener.SetLoggingEnabled(c.loggingEnabled);
        listener.SetAwaitedReplyCode(c.awaitedCode);
        deliver(c.packet);
        EXPECT_EQ(asyncQueue.count(), c.queue == 1 ? 1u : 0u) << c.what;
        EXPECT_EQ(syncQueue.count(), c.queue == 2 ? 1u : 0u) << c.what;
        if (c.queue != 0) {
            EXPECT_EQ(pop(c.queue == 1 ? asyncQueue : syncQueue), c.packet) << c.what;
        }
    }
}

TEST_F(ListenerTest, RawCallbackSeesEveryPacketOfTwoBytesOrMore)
{
    std::vector<Bytes> seen;
    // Receives the raw bytes and size of every packet of two bytes or more, whatever routing later
    // does with it.
    listener.ConfigureAsyncMessageCallBack(&seen, [](unsigned short size, unsigned char* data, void* user) {
        static_cast<std::vector<Bytes>*>(user)->emplace_back(data, data + size);
    });
    deliver({0x4B});
    deliver({0x4B, 1});
    deliver({0x10, 0, 0}); // logging is off: dropped, but the callback saw it
    // Clearing the callback stops further calls, so {0x4B, 2} is not recorded.
    listener.ConfigureAsyncMessageCallBack(nullptr, nullptr);
    deliver({0x4B, 2});
    EXPECT_EQ(seen, (std::vector<Bytes>{{0x4B, 1}, {0x10, 0, 0}}));
}

TEST_F(ListenerTest, BerLogsFillTheirRecords)
{
    deliver(factoryLog(4101, LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF, {1, 0x9C}));
    deliver(factoryLog(4101, LOG_FTM2_CHANNEL_ASSIGN_CNF, {0}));
    deliver(factoryLog(4101, LOG_FTM2_PH_DATA_IND, {5, 1}));
    deliver(factoryLog(4101, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT, {40, 3}));
    deliver(factoryLog(4101, LOG_FTM2_STOP_GSM_MODE_CNF, {}));
    deliver(factoryLog(4101, 9, {1, 1})); // unknown sub-log: nothing
    GSM_BER_State gsm;
    ASSERT_TRUE(listener.FTM_GSM_BER_GetStatus(&gsm));
    // bMessageReceived is indexed by sub-log id. The unknown sub-log 9 sets no flag.
    EXPECT_EQ(Bytes(gsm.bMessageReceived, gsm.bMessageReceived + 8), (Bytes{0, 1, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(gsm.bSCCH_Found, 1);
    EXPECT_EQ(std::uint32_t{gsm.iSchData}, 0x9Cu);
    EXPECT_EQ(gsm.iCHANNEL_ASSIGN_CNF_status, 1);
    EXPECT_EQ(gsm.iPH_ChannelType, 5);
    EXPECT_EQ(gsm.iPH_CRC_Pass, 1);
    EXPECT_EQ(gsm.iDED_RPtRxLev_Full, 40);
    EXPECT_EQ(gsm.iDED_RPtRxQual_Full, 3);
    deliver(factoryLog(4101, LOG_FTM2_CHANNEL_ASSIGN_CNF, {7}));
    // Clearing resets the flags and the channel-assign status but keeps measured values such as
    // RxLev.
    listener.FTM_GSM_BER_ClearStatus();
    listener.FTM_GSM_BER_GetStatus(&gsm);
    EXPECT_EQ(gsm.iCHANNEL_ASSIGN_CNF_status, 0);
    EXPECT_EQ(std::count(gsm.bMessageReceived, gsm.bMessageReceived + 8, 0), 8);
    EXPECT_EQ(gsm.iDED_RPtRxLev_Full, 40); // clearing keeps the values

    // EGPRS: the TBF kind picks the state it changes.
    EGPRS_BER_State egprs;
    listener.FTM_EGPRS_BER_ClearStatus();
    // The first value byte picks the TBF (0 downlink, 1 uplink) and the second is its new state.
    // The kind 7 below changes neither.
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {0, 1}));
    listener.FTM_EGPRS_BER_GetStatus(&egprs);
    EXPECT_EQ(egprs.iDL_TBF_State, 1);
    EXPECT_EQ(egprs.iUL_TBF_State, 2);
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {1, 0}));
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {7, 1}));
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_SERVING_MEAS_IND, {55}));
    listener.FTM_EGPRS_BER_GetStatus(&egprs);
    EXPECT_EQ(egprs.iDL_TBF_State, 1);
    EXPECT_EQ(egprs.iUL_TBF_State, 0);
    EXPECT_EQ(egprs.iRxLev_average, 55);
    EXPECT_EQ(Bytes(egprs.bMessageReceived, egprs.bMessageReceived + 4), (Bytes{1, 0, 1, 0}));
    listener.FTM_EGPRS_BER_ClearStatus();
    listener.FTM_EGPRS_BER_GetStatus(&egprs);
    // In the main build, clearing sets both TBF states to 2.
    EXPECT_EQ(egprs.iDL_TBF_State, 2);
    EXPECT_EQ(egprs.iUL_TBF_State, 2);
    EXPECT_EQ(egprs.iRxLev_average, 55);
    // The front ends' build clears the counters and keeps both states.
    listener.SetBuild(SarnBuild::Frontends);
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {0, 1}));
    deliver(factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {1, 0}));
    listener.FTM_EGPRS_BER_ClearStatus();
    listener.FTM_EGPRS_BER_GetStatus(&egprs);
    EXPECT_EQ(egprs.iDL_TBF_State, 1);
    EXPECT_EQ(egprs.iUL_TBF_State, 0);
    EXPECT_EQ(std::count(egprs.bMessageReceived, egprs.bMessageReceived + 3, 0), 3);
    listener.SetBuild(SarnBuild::Main);

    // WCDMA: only the byte at offset 20 is the frequency (10700 gives 204).
    deliver(factoryLog(4102, LOG_FTM2_WCDMA_ACQUIRE_CNF, {0, 0xCC, 0x29, 0x17, 0x01}));
    deliver(factoryLog(4102, LOG_FTM2_WCDMA_CPHY_SETUP_CNF, {2}));
    deliver(factoryLog(4102, LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND, {3}));
    // A 4476 log whose payload begins 0x04, 0x10 is an AGC record. The record keeps the first 16
    // payload bytes, leading two included, so the last two of these 18 are dropped.
    Bytes agc = {0x04, 0x10};
    for (std::uint8_t i = 0; i < 16; ++i) {
        agc.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    deliver(logPacket(4476, agc));
    WCDMA_BER_State wcdma;
    listener.FTM_WCDMA_BER_GetStatus(&wcdma);
    EXPECT_EQ(std::uint32_t{wcdma.iFrequency}, 204u);
    // The scrambling code is the byte at offset 22 (0x17).
    EXPECT_EQ(std::uint32_t{wcdma.iScrCode}, 0x17u);
    EXPECT_EQ(wcdma.iCPHY_SetupStatus, 2);
    EXPECT_EQ(wcdma.iPhyChanEstablishedStatus, 3);
    EXPECT_EQ(wcdma.bAGC_LogReceived, 1);
    EXPECT_EQ(Bytes(wcdma.aAGC_Log, wcdma.aAGC_Log + 16), Bytes(agc.begin(), agc.begin() + 16));
    EXPECT_EQ(Bytes(wcdma.bMessageReceived, wcdma.bMessageReceived + 8), (Bytes{0, 0, 0, 1, 1, 1, 0, 0}));
    listener.FTM_WCDMA_BER_ClearStatus();
    listener.FTM_WCDMA_BER_GetStatus(&wcdma);
    EXPECT_EQ(wcdma.bAGC_LogReceived, 0);
    EXPECT_EQ(std::uint32_t{wcdma.iFrequency}, 204u);

    deliver(factoryLog(4102, FTM_LOG_HSDPA_HS_CHANNEL_START_IND, {4}));
    deliver(factoryLog(4102, FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND, {6}));
    HSDPA_BER_State hsdpa;
    listener.FTM_HSDPA_BER_GetStatus(&hsdpa);
    EXPECT_EQ(Bytes(hsdpa.bMessageReceived, hsdpa.bMessageReceived + 3), (Bytes{1, 0, 1}));
    EXPECT_EQ(hsdpa.iStartStatus, 4);
    EXPECT_EQ(hsdpa.iReconfigureStatus, 6);
}

// Each log cut one byte short of what it is read for changes nothing.
TEST_F(ListenerTest, ShortPacketsLeaveTheRecordsUnchanged)
{
    // Every sub-log the sessions wait for, with the values it is read for.
    const Bytes full[] = {
        factoryLog(4101, LOG_FTM2_START_GSM_MODE_CNF, {}),
        factoryLog(4101, LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF, {1, 2}),
        factoryLog(4101, LOG_FTM2_START_IDLE_MODE_CNF, {}),
        factoryLog(4101, LOG_FTM2_CHANNEL_ASSIGN_CNF, {0}),
        factoryLog(4101, LOG_FTM2_CHANNEL_RELEASE_CNF, {}),
        factoryLog(4101, LOG_FTM2_STOP_GSM_MODE_CNF, {}),
        factoryLog(4101, LOG_FTM2_PH_DATA_IND, {1, 2}),
        factoryLog(4101, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT, {40, 2}),
        factoryLog(4101, FTM_LOG_EGPRS_BER_TBF_IND, {0, 1}),
        factoryLog(4101, FTM_LOG_EGPRS_BER_MAC_PH_DATA_IND, {}),
        factoryLog(4101, FTM_LOG_EGPRS_BER_SERVING_MEAS_IND, {9}),
        factoryLog(4102, LOG_FTM2_WCDMA_START_MODE_CNF, {}),
        factoryLog(4102, LOG_FTM2_WCDMA_STOP_MODE_CNF, {}),
        factoryLog(4102, LOG_FTM2_WCDMA_START_IDLE_MODE_REQ, {}),
        factoryLog(4102, LOG_FTM2_WCDMA_ACQUIRE_CNF, {1, 2, 3, 4}),
        factoryLog(4102, LOG_FTM2_WCDMA_CPHY_SETUP_CNF, {1}),
        factoryLog(4102, LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND, {1}),
        factoryLog(4102, FTM_LOG_HSDPA_HS_CHANNEL_START_IND, {1}),
        factoryLog(4102, FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND, {1}),
        factoryLog(4102, FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND, {1}),
        logPacket(4476, Bytes{0x04, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
    };
    // Concatenates the raw bytes of all four records, so any changed field makes two snapshots
    // differ.
    const auto snapshot = [this] {
        Bytes all;
        GSM_BER_State gsm;
        EGPRS_BER_State egprs;
        WCDMA_BER_State wcdma;
        HSDPA_BER_State hsdpa;
        listener.FTM_GSM_BER_GetStatus(&gsm);
        listener.FTM_EGPRS_BER_GetStatus(&egprs);
        listener.FTM_WCDMA_BER_GetStatus(&wcdma);
        listener.FTM_HSDPA_BER_GetStatus(&hsdpa);
        for (const auto& [data, size] : {std::pair<const void*, std::size_t>{&gsm, sizeof gsm}, {&egprs, sizeof egprs},
                 {&wcdma, sizeof wcdma}, {&hsdpa, sizeof hsdpa}}) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            all.insert(all.end(), bytes, bytes + size);
        }
        return all;
    };
    const Bytes before = snapshot();
    for (const auto& packet : full) {
        // Tries every prefix from 2 bytes to one short of the whole. For a 19-byte log with no
        // values, that is cuts 2 through 18.
        for (std::size_t cut = 2; cut < packet.size(); ++cut) {
            deliver(Bytes(packet.begin(), packet.begin() + static_cast<long>(cut)));
        }
        ASSERT_EQ(snapshot(), before) << "a short form of a packet of " << packet.size() << " bytes changed a record";
    }
    // Sub-log ids the parsers do not know, and an AGC record of 3 bytes.
    for (const std::uint16_t id : {4101, 4102}) {
        for (const std::uint8_t subLog : {8, 63, 67, 128, 255}) {
            deliver(factoryLog(id, subLog, {1, 2, 3, 4, 5}));
        }
    }
    deliver(logPacket(4476, Bytes{0x04, 0x10, 7}));
    ASSERT_EQ(snapshot(), before) << "an unknown sub-log or a short AGC record changed a record";
    // No update was counted, so a waiter on RecordUpdateCount would not have been woken by any of
    // these.
    EXPECT_EQ(listener.RecordUpdateCount(), 0u);
    // Each whole packet changes them, so the cuts above were the only reason.
    for (const auto& packet : full) {
        const Bytes previous = snapshot();
        deliver(packet);
        EXPECT_NE(snapshot(), previous) << "a packet of " << packet.size() << " bytes";
    }
    // One update per whole packet, so each sub-log in full is both parsed and counted.
    EXPECT_EQ(listener.RecordUpdateCount(), std::size(full));
}

// The direct road delivers each packet with its frame's two CRC bytes: a
// record cut short by up to two bytes must not read them as its values.
TEST_F(ListenerTest, TheFramesCrcIsNeverReadAsARecordsValue)
{
    // Tells the listener that the last two bytes of each packet are not record data.
    listener.SetTrailerSize(2);
    const Bytes crc = {0xC1, 0xC2};
    // Three values where the acquire log reads four. With the CRC, the raw packet would be long
    // enough, so an unset flag shows the trailer is excluded.
    Bytes acquire = factoryLog(4102, LOG_FTM2_WCDMA_ACQUIRE_CNF, {1, 200, 0});
    acquire.insert(acquire.end(), crc.begin(), crc.end());
    deliver(acquire);
    WCDMA_BER_State wcdma{};
    listener.FTM_WCDMA_BER_GetStatus(&wcdma);
    EXPECT_EQ(wcdma.bMessageReceived[LOG_FTM2_WCDMA_ACQUIRE_CNF], 0) << "the CRC was taken for the scrambling code";
    Bytes report = factoryLog(4101, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT, {40, 2});
    report.insert(report.end(), crc.begin(), crc.end());
    // The report carries both its values, so it is still parsed with the trailer attached.
    deliver(report);
    GSM_BER_State gsm{};
    listener.FTM_GSM_BER_GetStatus(&gsm);
    EXPECT_EQ(gsm.iDED_RPtRxLev_Full, 40);
    EXPECT_EQ(gsm.iDED_RPtRxQual_Full, 2);
    // The queue still gets the packet whole.
    listener.SetLoggingEnabled(true);
    deliver(report);
    // Only parsing ignores the trailer. The queued copy includes the two CRC bytes.
    EXPECT_EQ(pop(asyncQueue).size(), report.size());
}

// A wait sleeps until the listener updates a record: woken by a packet from
// another thread, or let go at its time-out.
TEST_F(ListenerTest, UpdatesWakeAWaitAndNothingElseDoes)
{
    const std::uint64_t seen = listener.RecordUpdateCount();
    // Sub-log 200 is unknown and updates nothing, so the 20 ms wait times out and returns false.
    deliver(factoryLog(4101, 200, {1}));
    EXPECT_FALSE(listener.WaitForRecordUpdate(seen, std::chrono::milliseconds(20)));
    std::thread feeder([&] { deliver(factoryLog(4102, LOG_FTM2_WCDMA_STOP_MODE_CNF, {})); });
    // Returns true once the count passes seen. The feeder's stop-mode log is that update.
    EXPECT_TRUE(listener.WaitForRecordUpdate(seen, std::chrono::seconds(30)));
    feeder.join();
    EXPECT_EQ(listener.RecordUpdateCount(), seen + 1);
}

TEST_F(ListenerTest, TextLogLinesForLogsEventsAndDebugMessages)
{
    listener.SetDataLogHandler(&log.log);
    listener.SetLoggingEnabled(true);
    deliver(factoryLog(4101, LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF, {1, 7}));
    deliver(factoryLog(4102, LOG_FTM2_WCDMA_ACQUIRE_CNF, {0, 0xCC, 0x29, 0x17}));
    // The event id is read little-endian from bytes 3 and 4, so 0x16, 0x04 gives 1046, which is
    // absent from the table.
    deliver({0x60, 4, 0, 0x16, 0x04, 0, 0}); // id 1046
    deliver({0x60, 4, 0, 0x00, 0x01, 0, 0}); // id 256
    deliver({0x4B, 0x0B});
    EXPECT_TRUE(log.has(LOG_ASYNC, "LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "         LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF.bSCCH_Found = 1"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "            LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF.iSchData = 7"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "LOG_FTM2_WCDMA_ACQUIRE_CNF "));
    EXPECT_TRUE(log.has(LOG_ASYNC, "     LOG_FTM2_WCDMA_ACQUIRE_CNF.frequency = 204"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "Event ID: 1046, EVENT_NOT_FOUND"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "Event ID: 256, EVENT_BAND_CLASS_CHANGE"));
    // Async packets are dumped as hex with their byte count. The 0x4B reply is logged as a sync
    // receive by the listener.
    EXPECT_TRUE(log.has(LOG_IO, "ASYNC REC (7 bytes): 60 04 00 16 04 00 00 "));
    EXPECT_TRUE(log.has(LOG_IO, "SYNC REC--listener--(2 bytes): 4B 0B "));
}

// An extended debug message: header, arguments, format text, file name.
Bytes extendedMessage(std::uint8_t count, const std::vector<std::uint32_t>& arguments, const std::string& format,
    const std::string& file)
{
    // The header is 20 bytes, with the argument count in byte 2. The tests expect line number 42
    // and the prefix 5.16 from it. The arguments follow as little-endian 32-bit words, then the
    // format text and the file name, each NUL-terminated.
    Bytes packet = {121, 0, count, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x2A, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00, 0x00};
    for (std::uint32_t argument : arguments) {
        for (int shift = 0; shift < 32; shift += 8) {
            packet.push_back(static_cast<std::uint8_t>(argument >> shift));
        }
    }
    packet.insert(packet.end(), format.begin(), format.end());
    packet.push_back(0);
    packet.insert(packet.end(), file.begin(), file.end());
    packet.push_back(0);
    return packet;
}

// The front ends' build parses the three FTM logs only: a CDMA2000 AGC log,
// a debug message and an event report change no record and write no line
// there, while the main build takes them; both route every packet alike.
TEST(ListenerBuildTest, TheFrontEndsBuildParsesOnlyTheFtmLogs)
{
    // Each build gets fresh queues, listener and log, so nothing carries over between the two
    // passes.
    for (const SarnBuild build : {SarnBuild::Main, SarnBuild::Frontends}) {
        SCOPED_TRACE(build == SarnBuild::Main ? "main" : "frontends");
        CSarnMessageQueue asyncQueue;
        CSarnMessageQueue syncQueue;
        CSarnEventListener listener{&asyncQueue, &syncQueue};
        LogLines log;
        listener.SetBuild(build);
        listener.SetDataLogHandler(&log.log);
        listener.SetLoggingEnabled(true);
        Bytes packets[] = {
            factoryLog(4, 0, Bytes(30, 0x11)), // CDMA2000 AGC, chain 0
            extendedMessage(1, {17}, "rx %d", "rf.c"),
            {0x60, 4, 0, 0x00, 0x01, 0, 0},
            factoryLog(4101, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT, {40, 2}),
        };
        for (Bytes& packet : packets) {
            listener.messageReceived(static_cast<long>(packet.size()), packet.data(), 0, 0, 0, 0);
        }
        const bool main = build == SarnBuild::Main;
        FTM_CDMA2000_NS_Status_Struct ns{};
        listener.FTM_CDMA2000_NS_GetStatus(&ns);
        EXPECT_EQ(ns.iAGC_C0_LogWord != 0, main);
        EXPECT_EQ(log.starting(LOG_ASYNC, "Debug Msg:").size(), main ? 1u : 0u);
        EXPECT_EQ(log.starting(LOG_ASYNC, "Event ID:").size(), main ? 1u : 0u);
        GSM_BER_State gsm{};
        listener.FTM_GSM_BER_GetStatus(&gsm);
        EXPECT_EQ(gsm.iDED_RPtRxLev_Full, 40);
        // Routing ignores the build: all four packets reach the asynchronous queue in both.
        EXPECT_EQ(asyncQueue.count(), std::size(packets));
    }
}

TEST_F(ListenerTest, DebugMessageFormatTextsFromThePhoneAreNeverHandedToPrintf)
{
    listener.SetDataLogHandler(&log.log);
    // Two specifiers have no argument and print as 0.
    deliver(extendedMessage(1, {17}, "rx %d tx %d lvl %u", "rf.c"));
    deliver(extendedMessage(3, {0x41414141, 0x1000, 5}, "%s %n %d", "attack.c"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "Debug Msg: 5.16 - rf.c-42\trx 17 tx 0 lvl 0"));
    // %s and %n are copied as text, yet each still uses up one argument, so %d prints the third
    // argument, 5.
    EXPECT_TRUE(log.has(LOG_ASYNC, "Debug Msg: 5.16 - attack.c-42\t%s %n 5"));
}

TEST(ExtendedMessageTest, ParsingIsBoundedByThePacket)
{
    ExtendedMessage message;
    const Bytes good = extendedMessage(5, {1, 2, 3, 4, 5}, "after five %d", "five.c");
    ASSERT_TRUE(CSarnEventListener::ParseExtendedMessage(good.data(), static_cast<long>(good.size()), &message));
    EXPECT_EQ(message.iNumArgs, 5);
    EXPECT_EQ(message.iArgs[2], 3u);
    // With five arguments of four bytes, the format starts at offset 20 + 5 * 4 = 40.
    EXPECT_STREQ(message.sFormat, "after five %d"); // begins after all five arguments
    EXPECT_STREQ(message.sFileName, "five.c");
    EXPECT_EQ(message.iLineNumber, 42);

    const std::string longText(150, 'x');
    const Bytes longOne = extendedMessage(0, {}, longText, longText);
    ASSERT_TRUE(CSarnEventListener::ParseExtendedMessage(longOne.data(), static_cast<long>(longOne.size()), &message));
    // Each 150-character text is cut to 99 characters, keeping a terminator within 100 bytes.
    EXPECT_EQ(std::string(message.sFormat), std::string(99, 'x'));
    EXPECT_EQ(std::string(message.sFileName), std::string(99, 'x'));

    // Cut inside the arguments, inside the text, without terminators.
    for (std::size_t cut : {std::size_t{20}, std::size_t{25}, std::size_t{30}, std::size_t{36}, good.size() - 1}) {
        // Cuts fall at the header's end, inside arguments, inside the text and before the final
        // terminator. Each still parses, with both strings terminated.
        ASSERT_TRUE(CSarnEventListener::ParseExtendedMessage(good.data(), static_cast<long>(cut), &message)) << cut;
        EXPECT_LT(std::strlen(message.sFormat), 100u);
        EXPECT_LT(std::strlen(message.sFileName), 100u);
    }
    // A packet shorter than the 20-byte header is refused, as is one whose first byte is not 121.
    EXPECT_FALSE(CSarnEventListener::ParseExtendedMessage(good.data(), 19, &message));
    const Bytes notOne = {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(CSarnEventListener::ParseExtendedMessage(notOne.data(), static_cast<long>(notOne.size()), &message));
}

TEST(EventNameTest, TableSampleAndMisses)
{
    const auto names = vemo::client::eventNames();
    ASSERT_EQ(names.size(), 919u);
    // Rows must be sorted by id. Every id absent from the table, including negative ones, yields
    // EVENT_NOT_FOUND.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
    std::size_t longest = 0;
    for (const auto& row : names) {
        longest = std::max(longest, std::strlen(row.name));
    }
    // kLongestEventName must match the table, since output buffers such as kEventTextSize depend
    // on it.
    EXPECT_EQ(longest, vemo::client::kLongestEventName);

    const std::pair<int, const char*> sample[] = {
        {0, "EVENT_DROP_ID"},
        {256, "EVENT_BAND_CLASS_CHANGE"},
        {300, "EVENT_INACTIVITY_TIMER_EXPIRED"},
        {646, "EVENT_VASK_ERROR"},
        {647, "EVENT_VASK_UNDEFINED_647"},
        {655, "EVENT_VASK_UNDEFINED_655"},
        {656, "EVENT_VASK_USER_656"},
        {661, "EVENT_VASK_UNDEFINED_661"},
        {895, "EVENT_VASK_UNDEFINED_895"},
        {896, "EVENT_WCDMA_PS_DATA_RATE"},
        {967, "EVENT_ZTV_UNDEFINED_967"},
        {981, "EVENT_SEC_RESERVED_981"},
        {1045, "EVENT_GSDI_PERM_DISBALE_FEATURE_IND"},
        {1049, "EVENT_HDR_AMAC_PERSISTENCE_FAILED"},
        {1050, "EVENT_HDR_AMAC_PERSISTENCE_PASSED"},
        {1071, "EVENT_CM_LCS_MOLR_CONF"},
        {1133, "EVENT_LINUX_APP_STOP"},
        {2049, "EVENT_T_HDR_STATE"},
        {2111, "EVENT_T_HDR_BCMCS_FLOW_STATE_ENTRY"},
        {1, "EVENT_NOT_FOUND"},
        {255, "EVENT_NOT_FOUND"},
        {1046, "EVENT_NOT_FOUND"},
        {1070, "EVENT_NOT_FOUND"},
        {1134, "EVENT_NOT_FOUND"},
        {2048, "EVENT_NOT_FOUND"},
        {2112, "EVENT_NOT_FOUND"},
        {-1, "EVENT_NOT_FOUND"},
    };
    for (const auto& [id, name] : sample) {
        char text[CSarnEventListener::kEventTextSize];
        CSarnEventListener::GetEventText(id, text);
        EXPECT_STREQ(text, name) << id;
    }
}

TEST_F(ListenerTest, CopiesCarryTheRecordsAndPollingRacesNoWrites)
{
    deliver(factoryLog(4101, LOG_FTM2_PH_DATA_IND, {5, 1}));
    // A copy carries the parsed records and the same queue pointers.
    CSarnEventListener copy(listener);
    GSM_BER_State gsm;
    copy.FTM_GSM_BER_GetStatus(&gsm);
    EXPECT_EQ(gsm.iPH_ChannelType, 5);
    EXPECT_EQ(copy.GetSyncQueue(), &syncQueue);

    // A session polls while logs arrive; the values it sees always go with
    // the flag that announces them.
    listener.FTM_GSM_BER_ClearStatus();
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 1; i <= 2000; ++i) {
            // Each report sets RxLev and RxQual to the same value i. The poll below checks that a
            // copied record never mixes values from two reports.
            deliver(factoryLog(4101, LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT,
                {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)}));
        }
        done = true;
    });
    while (!done) {
        listener.FTM_GSM_BER_GetStatus(&gsm);
        ASSERT_EQ(gsm.iDED_RPtRxLev_Full, gsm.iDED_RPtRxQual_Full);
    }
    feeder.join();
}

} // namespace
