// The CDMA2000 and EVDO non-signalling tests without a phone: the listener's
// statistics against an independent computation in Python (ns_oracle.py,
// struct and math) over scripted log sequences, the edge cases of the
// formulas, logs cut short or garbled, and the command object's requests,
// waits and polls on the server road (a fake connection whose answers can
// deliver the phone's logs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/core/tests/fake_vemo_server.h"
#include "client/core/tests/log_lines.h"

namespace {

// The records are packed: a member goes to an assertion (which takes its
// arguments by reference) as a copy.
template <typename T> T value(T field)
{
    return field;
}

using Bytes = std::vector<unsigned char>;

// A diagnostic log packet: code 16, length, log code, time stamp, then the
// payload from byte 16.
Bytes logPacket(std::uint16_t logCode, const Bytes& payload)
{
    // The length counts everything from the length field on: 2 length bytes, 2 code bytes, 8
    // time-stamp bytes and the payload. For example, a 24-byte payload gives 36 in a 40-byte
    // packet.
    const auto length = static_cast<std::uint16_t>(12 + payload.size());
    Bytes packet = {16, 0, 0, 0, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(logCode), static_cast<unsigned char>(logCode >> 8)};
    // Bytes 8 to 15 are the time stamp, filled with 0x33.
    packet.resize(16, 0x33);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Writes little-endian. The caller must make sure that at + 1 is inside the packet, since
// operator[] does no bounds check.
void put16(Bytes& packet, std::size_t at, unsigned value)
{
    packet[at] = static_cast<unsigned char>(value);
    packet[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Deterministic bytes that cover negative and large 16-bit values.
struct Noise {
    std::uint32_t state;
    unsigned char next()
    {
        // A linear congruential step. The byte returned is bits 16 to 23 of the new state, so one
        // seed always yields the same bytes, and the listener and the oracle get identical
        // packets.
        state = state * 1103515245u + 12345u;
        return static_cast<unsigned char>(state >> 16);
    }
    Bytes bytes(std::size_t count)
    {
        Bytes out(count);
        for (auto& b : out) {
            b = next();
        }
        return out;
    }
};

// A factory-test AGC log (ids 4 to 7) of `size` bytes.
Bytes agcLog(std::uint16_t id, Noise& noise, std::size_t size = 40)
{
    // The payload is size - 16 noise bytes, so the packet is exactly size bytes long. The id then
    // overwrites bytes 16 and 17.
    Bytes packet = logPacket(4476, noise.bytes(size - 16));
    put16(packet, 16, id);
    // The levels as a phone reports them: -512 to 511 (times 64 for EVDO).
    const int scale = id == 5 || id == 7 ? 64 : 1;
    // Offset 37 is written only when bytes 37 and 38 exist. So logs cut to 37 or 38 bytes keep
    // noise there. A 38-byte log gets four levels, a 40-byte log gets five.
    for (const std::size_t at : {18, 20, 22, 24, 37}) {
        if (at + 2 <= packet.size()) {
            // Ten random bits, from 0 to 1023, shifted down by 512. With EVDO's factor of 64 the
            // extremes are -32768 and 32704, which still fit in 16 bits.
            const int level = (noise.next() << 2 | (noise.next() & 3)) - 512;
            put16(packet, at, static_cast<std::uint16_t>(level * scale));
        }
    }
    return packet;
}

// A CDMA2000 finger log: other sub-records first, then the searcher one.
Bytes cdmaFinger(std::uint8_t state, int othersFirst = 1)
{
    // Byte 1 holds the sub-record count, which includes the searcher. Each sub-record built here
    // starts with a 16-bit id and a 16-bit length that covers the whole sub-record. The others
    // have id 2 and length 6; the searcher has id 1 and length 8, with the state in its fifth
    // byte.
    Bytes payload = {0, static_cast<unsigned char>(othersFirst + 1), 0, 0};
    for (int i = 0; i < othersFirst; ++i) {
        payload.insert(payload.end(), {2, 0, 6, 0, 9, 9});
    }
    payload.insert(payload.end(), {1, 0, 8, 0, state, 0, 0, 0});
    return logPacket(4508, payload);
}

// A rate-determination log: mask, record flags, entry count, records.
Bytes rdaLog(std::uint16_t mask, std::uint8_t flags, std::uint8_t entries, const Bytes& records)
{
    // The channel mask goes in payload bytes 0 and 1, little-endian, then the flags byte, then the
    // entry count. The records follow without any check that they match the count.
    Bytes payload = {static_cast<unsigned char>(mask), static_cast<unsigned char>(mask >> 8), flags, entries};
    payload.insert(payload.end(), records.begin(), records.end());
    return logPacket(4313, payload);
}

// An FCH record: the byte at 6 selects the entry (0 and 4 the first, whose
// decoded rate is that same byte); the entry's symbol errors and rate.
Bytes fchRecord(std::uint8_t select, std::uint16_t symbolErrors, std::uint8_t rate)
{
    Bytes record(32, 0);
    // Select values 1, 2 and 3 put the entry at 24, 16 and 8. Any other value, 0, 4 or 5, puts it
    // at 0, where the entry's rate byte is byte 6. Because record[6] is written last, the select
    // byte replaces the rate. So fchRecord(4, 5, 4) and fchRecord(4, 5, 0) are the same bytes.
    const std::size_t entry = select == 1 ? 24 : select == 2 ? 16 : select == 3 ? 8 : 0;
    put16(record, entry + 4, symbolErrors);
    record[entry + 6] = rate;
    record[6] = select;
    return record;
}

Bytes schRecord(std::uint16_t rate, std::uint16_t symbolErrors, std::uint8_t quality, std::uint8_t erased)
{
    // A 20-byte SCH record. Symbol errors sit at 6 and 7, quality at 8, rate at 16 and 17, and the
    // erasure flag at 19.
    Bytes record(20, 0);
    put16(record, 6, symbolErrors);
    record[8] = quality;
    put16(record, 16, rate);
    record[19] = erased;
    return record;
}

Bytes dcchRecord(std::uint16_t symbolErrors, std::uint8_t rate)
{
    // An 18-byte DCCH record, with symbol errors at 12 and 13 and the rate at 14.
    Bytes record(18, 0);
    put16(record, 12, symbolErrors);
    record[14] = rate;
    return record;
}

// An EVDO finger log: state, reference pilot and 14-byte entries.
Bytes evdoFinger(std::uint8_t state, std::uint16_t reference, std::uint8_t count, const std::vector<Bytes>& entries)
{
    // The 10-byte header holds the state at 0, the reference pilot at 7 and 8, and the count at 9.
    // The count is written as given, apart from entries.size(), so a log can claim more or fewer
    // entries than it carries.
    Bytes payload(10, 0);
    payload[0] = state;
    put16(payload, 7, reference);
    payload[9] = count;
    for (const Bytes& entry : entries) {
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    return logPacket(4234, payload);
}

Bytes fingerEntry(std::uint16_t pilot, std::uint8_t locked, std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    // A 14-byte entry: pilot at 0 and 1, value a at 6 and 7, lock byte at 8, b at 10 and 11, c at
    // 12 and 13.
    Bytes entry(14, 0);
    put16(entry, 0, pilot);
    put16(entry, 6, a);
    entry[8] = locked;
    put16(entry, 10, b);
    put16(entry, 12, c);
    return entry;
}

Bytes perLog(std::int16_t value, std::uint32_t word = 0x04030201)
{
    // With a 79-byte payload the packet is 16 + 79 = 95 bytes, which is the wholeFrom of the PER
    // case below. The word goes in bytes 0 to 3, little-endian, and the signed value in 77 and 78.
    Bytes payload(79, 0);
    for (int i = 0; i < 4; ++i) {
        payload[i] = static_cast<unsigned char>(word >> (8 * i));
    }
    put16(payload, 77, static_cast<std::uint16_t>(value));
    return logPacket(4200, payload);
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    char pair[3];
    for (const unsigned char byte : bytes) {
        // A buffer of 3 holds exactly two hex digits and the terminating NUL.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::vector<std::string> oracle(const char* mode, const std::string& input)
{
    char path[] = "/tmp/vemo-ns-oracle-XXXXXX";
    // mkstemp replaces the six X's and creates the file. The input reaches the oracle through the
    // shell's redirection from this file, not through the pipe.
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* file = ::fdopen(fd, "w");
    std::fputs(input.c_str(), file);
    std::fclose(file);
    const std::string command = std::string("/usr/bin/python3 ") + NS_ORACLE + " " + mode + " < " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char line[8192];
    // A failed popen yields no lines, and the pclose check below then compares -1 with 0 and
    // fails. Lines longer than 8191 characters would be split across two reads.
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // Both \n and \r are stripped, so the comparison does not depend on the oracle's line
        // endings.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        lines.push_back(text);
    }
    // pclose returns the shell's exit status. A nonzero status, such as a Python error, fails the
    // test and shows the command.
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << command;
    ::unlink(path);
    return lines;
}

std::string fmt(double value)
{
    char text[64];
    // The records are compared as text, so floating-point values count as equal when their nine
    // significant digits printed here are equal.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void printBlock(std::vector<std::string>& out, const std::string& prefix, const FTM_NS_AGC_Statistics& block)
{
    // Each block prints a count followed by its 21 slots, one line per slot.
    out.push_back(prefix + ".count " + std::to_string(block.iCount));
    for (int i = 0; i < 21; ++i) {
        out.push_back(prefix + "." + std::to_string(i) + " " + fmt(block.dSlot[i]));
    }
}

std::string rates(const FTM_CDMA2000_SER_Statistics& s)
{
    return std::to_string(s.iTotalFrames) + " " + std::to_string(s.iTotalSymbols) + " " + std::to_string(s.iFrameErrors)
        + " " + std::to_string(s.iSymbolErrors) + " " + fmt(s.dFER) + " " + fmt(s.dSER);
}

// Both records as the oracle prints them.
std::vector<std::string> printRecords(CSarnEventListener& listener)
{
    // The tests compare these lines with the oracle's by index, so the order of the lines pushed
    // here is part of the contract with the oracle.
    FTM_CDMA2000_NS_Status_Struct c;
    FTM_EVDO_NS_Status_Struct e;
    EXPECT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_TRUE(listener.FTM_EVDO_NS_GetStatus(&e));
    std::vector<std::string> out;
    std::string events = "cdma.events ";
    // The event flags are joined into one string of digits, one digit per event.
    for (const auto flag : c.bEventReceived) {
        events += std::to_string(flag);
    }
    out.push_back(events);
    out.push_back("cdma.state " + std::to_string(c.iSearcherState));
    out.push_back("cdma.word0 " + std::to_string(c.iAGC_C0_LogWord));
    out.push_back("cdma.word1 " + std::to_string(c.iAGC_C1_LogWord));
    printBlock(out, "cdma.sum0", c.AGC_C0_Sum);
    printBlock(out, "cdma.avg0", c.AGC_C0_Average);
    printBlock(out, "cdma.sum1", c.AGC_C1_Sum);
    printBlock(out, "cdma.avg1", c.AGC_C1_Average);
    out.push_back("cdma.fch " + rates(c.FCH_Total));
    for (int i = 0; i < 5; ++i) {
        out.push_back("cdma.byrate" + std::to_string(i) + " " + rates(c.FCH_ByRate[i]));
    }
    out.push_back("cdma.dcch " + rates(c.DCCH));
    out.push_back("cdma.sch " + rates(c.SCH));
    events = "evdo.events ";
    for (const auto flag : e.bEventReceived) {
        events += std::to_string(flag);
    }
    out.push_back(events);
    out.push_back("evdo.state " + std::to_string(e.iSearcherState));
    out.push_back("evdo.c2i " + std::to_string(e.iC2I_Count) + " " + std::to_string(e.iC2I_SumA) + " "
        + std::to_string(e.iC2I_SumB) + " " + std::to_string(e.iC2I_SumC));
    out.push_back("evdo.c2i_db1 " + fmt(e.dC2I_A));
    out.push_back("evdo.c2i_db2 " + fmt(e.dC2I_B));
    out.push_back("evdo.c2i_db3 " + fmt(e.dC2I_C));
    out.push_back("evdo.word0 " + std::to_string(e.iAGC_C0_LogWord));
    out.push_back("evdo.word1 " + std::to_string(e.iAGC_C1_LogWord));
    printBlock(out, "evdo.sum0", e.AGC_C0_Sum);
    printBlock(out, "evdo.avg0", e.AGC_C0_Average);
    printBlock(out, "evdo.sum1", e.AGC_C1_Sum);
    printBlock(out, "evdo.avg1", e.AGC_C1_Average);
    out.push_back("evdo.per " + std::to_string(e.iPER_LogCount) + " " + std::to_string(e.iPER_PacketCount) + " "
        + fmt(e.dPER_Sum) + " " + fmt(e.dPER) + " " + std::to_string(e.iPER_LogWord));
    return out;
}

// A script run on the listener and, as text, by the oracle.
struct Script {
    CSarnEventListener& listener;
    std::string text;

    // Each method performs one action on the listener and appends the same action as a text line.
    // The oracle then replays exactly the sequence the listener saw.
    void range(bool evdo, int type, double offset)
    {
        if (evdo) {
            listener.FTM_EVDO_NS_SetDynamicRangeParams(type, offset);
        } else {
            listener.FTM_CDMA2000_NS_SetDynamicRangeParams(type, offset);
        }
        text += std::string("range ") + (evdo ? "evdo " : "cdma ") + std::to_string(type) + " " + fmt(offset) + "\n";
    }
    void radio(int rc, int rate)
    {
        // ASSERT_TRUE in a void member returns only from this member on failure. The text line is
        // then not added, and the test goes on.
        ASSERT_TRUE(listener.Set_CurrentCDMA2000_SetRadioConfiguration(rc));
        ASSERT_TRUE(listener.Set_CurrentCDMA2000_SetDataRate(rate));
        text += "rc " + std::to_string(rc) + "\nrate " + std::to_string(rate) + "\n";
    }
    void allSwitches(bool on)
    {
        // Five CDMA2000 switches, 0 to 4, and four EVDO ones, 0 to 3: the ranges the edge-case
        // test shows being accepted.
        for (int t = 0; t < 5; ++t) {
            listener.FTM_CDMA2000_NS_SetStatisticsState(t, on);
            text += "switch cdma " + std::to_string(t) + (on ? " 1\n" : " 0\n");
        }
        for (int t = 0; t < 4; ++t) {
            listener.FTM_EVDO_NS_SetStatisticsState(t, on);
            text += "switch evdo " + std::to_string(t) + (on ? " 1\n" : " 0\n");
        }
    }
    void clearCdma(bool skip)
    {
        listener.FTM_CDMA2000_NS_ClearStatus(skip);
        text += std::string("clear cdma ") + (skip ? "1\n" : "0\n");
    }
    void log(Bytes packet)
    {
        // The listener gets the packet's length and bytes. The other four arguments are 0 here and
        // wherever a packet is delivered below.
        listener.messageReceived(static_cast<long>(packet.size()), packet.data(), 0, 0, 0, 0);
        text += "log " + hex(packet) + "\n";
    }
};

struct NsListenerTest : ::testing::Test {
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    // Members are built in declaration order, so both queues exist before the listener takes their
    // addresses, and the listener exists before the script binds to it.
    CSarnEventListener listener{&asyncQueue, &syncQueue};
    Script script{listener, {}};

    void deliver(Bytes packet)
    {
        listener.messageReceived(static_cast<long>(packet.size()), packet.data(), 0, 0, 0, 0);
    }
};

TEST_F(NsListenerTest, StatisticsEqualAnIndependentComputationOverScriptedLogs)
{
    // A fixed seed makes every run send the same bytes.
    Noise noise{7};
    script.range(false, 0, 23.5);
    script.range(true, 1, -3.25);
    script.radio(3, 1);
    script.allSwitches(true);
    script.clearCdma(true);
    for (int round = 0; round < 12; ++round) {
        // All four AGC ids, 4 to 7, are sent each round, so both CDMA2000 blocks and both EVDO
        // blocks take sums.
        script.log(agcLog(4, noise));
        script.log(agcLog(6, noise));
        script.log(agcLog(5, noise));
        script.log(agcLog(7, noise));
        // The searcher state alternates between 3 and 8, and othersFirst cycles through 0, 1 and
        // 2. So some finger logs carry the searcher sub-record alone and others carry it after one
        // or two other sub-records.
        script.log(cdmaFinger(round % 2 == 0 ? 3 : 8, round % 3));
        Bytes records;
        // Records for one frame more than the entry count says.
        for (int frame = 0; frame < 4; ++frame) {
            // The select value cycles through 0 to 5, which reaches all four entry offsets,
            // including the case where select and rate share byte 6. The rate cycles through 0 to
            // 5 independently.
            const Bytes fch = fchRecord(static_cast<std::uint8_t>((round + frame) % 6), noise.next(),
                static_cast<std::uint8_t>((round * 3 + frame) % 6));
            const Bytes sch = schRecord(static_cast<std::uint16_t>((round + frame) % 7), noise.next(),
                static_cast<std::uint8_t>(frame + 2), static_cast<std::uint8_t>(round % 4 == 3));
            const Bytes dcch = dcchRecord(noise.next(), static_cast<std::uint8_t>((round + frame) % 5));
            records.insert(records.end(), fch.begin(), fch.end());
            records.insert(records.end(), sch.begin(), sch.end());
            records.insert(records.end(), dcch.begin(), dcch.end());
        }
        // The mask 0x1FF and flags 0x0E make all three channels' records present. The listener and
        // the oracle must agree on how the entry count limits what is read.
        script.log(rdaLog(0x1FF, 0x0E, 18, records));
        std::vector<Bytes> entries;
        for (int i = 0; i < 14; ++i) {
            // Entries 0, 3, 6, 9 and 12 carry pilot 77, the log's reference. The lock byte cycles
            // through 0 to 3.
            entries.push_back(fingerEntry(i % 3 == 0 ? 77 : 12, static_cast<std::uint8_t>(i % 4),
                static_cast<std::uint16_t>(noise.next() * 200), static_cast<std::uint16_t>(noise.next() * 90),
                static_cast<std::uint16_t>(noise.next() * 300)));
        }
        script.log(evdoFinger(static_cast<std::uint8_t>(round % 5), 77, 14, entries));
        // The values range from -9000 to 15735 (255 × 97 - 9000), and the word changes each round.
        script.log(perLog(static_cast<std::int16_t>(noise.next() * 97 - 9000), 0x01020304u + round));
    }
    // The counts are compared first, so a missing or extra line stops the test before the
    // line-by-line comparison.
    const std::vector<std::string> expected = oracle("stats", script.text);
    const std::vector<std::string> actual = printRecords(listener);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]);
    }
}

TEST_F(NsListenerTest, EdgeCasesOfTheFormulas)
{
    FTM_CDMA2000_NS_Status_Struct c;
    // No AGC log: both average blocks read 0.
    listener.FTM_CDMA2000_NS_SetStatisticsState(1, true);
    ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_EQ(value(c.AGC_C0_Average.iCount), 0u);
    EXPECT_EQ(value(c.AGC_C1_Average.dSlot[0]), 0.0);

    // Type 0 with offset 0: raw 0 is -63.35 dBm; type 1: -63.8 dBm.
    for (const auto& [type, level] : {std::pair{0, -63.35}, std::pair{1, -63.8}}) {
        listener.FTM_CDMA2000_NS_SetDynamicRangeParams(type, 0);
        listener.FTM_CDMA2000_NS_ClearStatus(false);
        // A 24-byte all-zero payload gives a 40-byte AGC log with id 4 and all levels 0. This
        // isolates the offset that each type adds.
        Bytes agc = logPacket(4476, Bytes(24, 0));
        put16(agc, 16, 4);
        deliver(agc);
        ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
        EXPECT_NEAR(value(c.AGC_C0_Average.dSlot[2]), level, 1e-9) << type;
        EXPECT_EQ(value(c.bEventReceived[FTM_CDMA2000_NS_Event_PrimaryAGC]), 1);
    }

    // The first RDA log after a clear with the skip flag sets the event only.
    listener.FTM_CDMA2000_NS_SetStatisticsState(3, true);
    ASSERT_TRUE(listener.Set_CurrentCDMA2000_SetRadioConfiguration(1));
    ASSERT_TRUE(listener.Set_CurrentCDMA2000_SetDataRate(0)); // decoded rate 4 is no error
    // The skip flag makes the next RDA log count only as an event, which the two deliveries below
    // show.
    listener.FTM_CDMA2000_NS_ClearStatus(true);
    // Mask 0x001 and flags 0x02 select FCH only. Select 4 puts the entry at 0, with 5 symbol
    // errors and decoded rate 4.
    const Bytes fchAtRate = rdaLog(0x001, 0x02, 4, fchRecord(4, 5, 4));
    deliver(fchAtRate);
    ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_EQ(value(c.bEventReceived[FTM_CDMA2000_NS_Event_RDA_Update]), 1);
    EXPECT_EQ(value(c.FCH_Total.iTotalFrames), 0);
    // The second is counted: symbols and symbol errors, no frame error.
    deliver(fchAtRate);
    ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_EQ(value(c.FCH_Total.iTotalFrames), 1);
    EXPECT_EQ(value(c.FCH_Total.iTotalSymbols), 384);
    EXPECT_EQ(value(c.FCH_Total.iSymbolErrors), 5);
    EXPECT_EQ(value(c.FCH_Total.iFrameErrors), 0);
    EXPECT_EQ(value(c.FCH_ByRate[4].iTotalFrames), 1);
    // SER is a percentage: 5 errors over 384 symbols × 100 = 500/384, about 1.302.
    EXPECT_NEAR(value(c.FCH_Total.dSER), 500.0 / 384, 1e-12);

    // Radio configuration 1: DCCH records add frames, no symbols.
    deliver(rdaLog(0x040, 0x04, 2, [] {
        Bytes two = dcchRecord(7, 1);
        const Bytes second = dcchRecord(2, 4);
        two.insert(two.end(), second.begin(), second.end());
        return two;
    }()));
    ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_EQ(value(c.DCCH.iTotalFrames), 2);
    EXPECT_EQ(value(c.DCCH.iTotalSymbols), 0);
    EXPECT_EQ(value(c.DCCH.dSER), 0.0);
    EXPECT_EQ(value(c.DCCH.iFrameErrors), 1);

    // An SCH record of rate 2 adds 3072 symbols.
    deliver(rdaLog(0x008, 0x08, 1, schRecord(2, 11, 3, 0)));
    ASSERT_TRUE(listener.FTM_CDMA2000_NS_GetStatus(&c));
    EXPECT_EQ(value(c.SCH.iTotalSymbols), 3072);
    EXPECT_EQ(value(c.SCH.iFrameErrors), 0);
    // Event 4 is never set.
    EXPECT_EQ(value(c.bEventReceived[FTM_CDMA2000_NS_Event_RDA2_Update]), 0);

    // An EVDO finger log with 20 entries looks at the first 12.
    listener.FTM_EVDO_NS_SetStatisticsState(0, true);
    // Twenty identical entries on pilot 9, the log's reference, each locked. Values a, b and c are
    // 512, 1024 and 5120, and with these the A reading is 0 and the C reading is 10.
    std::vector<Bytes> entries(20, fingerEntry(9, 1, 512, 1024, 5120));
    deliver(evdoFinger(4, 9, 20, entries));
    FTM_EVDO_NS_Status_Struct e;
    ASSERT_TRUE(listener.FTM_EVDO_NS_GetStatus(&e));
    EXPECT_EQ(value(e.iC2I_Count), 12u);
    EXPECT_NEAR(value(e.dC2I_A), 0.0, 1e-12);
    EXPECT_NEAR(value(e.dC2I_C), 10.0, 1e-12);
    EXPECT_EQ(value(e.bEventReceived[FTM_EVDO_NS_Event_Traffic]), 1);
    EXPECT_EQ(value(e.bEventReceived[FTM_EVDO_NS_Event_C2I_Update]), 1);

    // Settings out of range are refused and keep the earlier ones.
    EXPECT_FALSE(listener.Set_CurrentCDMA2000_SetRadioConfiguration(6));
    EXPECT_FALSE(listener.Set_CurrentCDMA2000_SetRadioConfiguration(0));
    EXPECT_FALSE(listener.Set_CurrentCDMA2000_SetDataRate(4));
    EXPECT_FALSE(listener.FTM_CDMA2000_NS_SetStatisticsState(5, true));
    EXPECT_TRUE(listener.FTM_CDMA2000_NS_SetStatisticsState(4, true));
    EXPECT_FALSE(listener.FTM_EVDO_NS_SetStatisticsState(4, true));
    EXPECT_FALSE(listener.FTM_CDMA2000_NS_GetStatus(nullptr));
}

TEST_F(NsListenerTest, LogsCutShortOrGarbledChangeNothingOutsideThePacket)
{
    Noise noise{99};
    // Zero offsets and all switches on make every parser active for the cut and garbled logs
    // below.
    script.range(false, 0, 0);
    script.range(true, 0, 0);
    script.radio(3, 0);
    script.allSwitches(true);
    // A settled state to compare against.
    script.log(agcLog(4, noise));
    script.log(rdaLog(0x1FF, 0x0E, 6, [] {
        Bytes r = fchRecord(1, 3, 2);
        const Bytes s = schRecord(1, 4, 3, 0);
        const Bytes d = dcchRecord(5, 4);
        r.insert(r.end(), s.begin(), s.end());
        r.insert(r.end(), d.begin(), d.end());
        return r;
    }()));
    // The snapshot that every cut log must leave unchanged, compared line for line through the
    // same printout as the oracle test.
    const std::vector<std::string> settled = printRecords(listener);

    struct Case {
        const char* what;
        Bytes packet;
        std::size_t wholeFrom; // lengths from here on are whole logs, not checked
    };
    std::vector<Case> cases = {
        {"CDMA2000 AGC C0", agcLog(4, noise, 37), 37},
        {"CDMA2000 AGC C1", agcLog(6, noise, 40), 40},
        {"EVDO AGC C0", agcLog(5, noise, 38), 38},
        {"EVDO AGC C1", agcLog(7, noise, 40), 40},
        {"EVDO PER", perLog(-300), 95},
        {"EVDO finger", evdoFinger(2, 5, 1, {fingerEntry(5, 1, 600, 600, 600)}), 26},
    };
    for (const Case& c : cases) {
        // Every prefix from 2 bytes up to wholeFrom - 1 is delivered. For the EVDO finger case
        // that is up to 25 bytes, within the log header and the 10-byte finger header.
        for (std::size_t size = 2; size < c.wholeFrom; ++size) {
            deliver(Bytes(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(size)));
            ASSERT_EQ(printRecords(listener), settled) << c.what << " cut to " << size;
        }
    }
    // Records past the packet's end: the entry count says 255 in a 40-byte
    // log, sub-record lengths run past it, the mask selects no channel.
    const std::vector<std::pair<const char*, Bytes>> garbled = {
        {"RDA count 255 in 40 bytes", rdaLog(0x001, 0x02, 255, Bytes(20, 0))},
        {"RDA mask 0", rdaLog(0x000, 0x0E, 200, Bytes(200, 1))},
        {"RDA cut inside its first record", rdaLog(0x1FF, 0x0E, 6, Bytes(31, 0))},
        {"finger sub-record past the end", logPacket(4508, Bytes{0, 1, 0, 0, 1, 0, 200, 0, 3})},
        {"finger sub-record of length 0", logPacket(4508, Bytes{0, 3, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 3})},
        {"finger without a searcher record", logPacket(4508, Bytes{0, 1, 0, 0, 2, 0, 5, 0, 3})},
    };
    for (const auto& [what, packet] : garbled) {
        FTM_CDMA2000_NS_Status_Struct before;
        FTM_CDMA2000_NS_Status_Struct after;
        listener.FTM_CDMA2000_NS_GetStatus(&before);
        deliver(packet);
        listener.FTM_CDMA2000_NS_GetStatus(&after);
        // The RDA event flag may be set by a garbled log, so it is copied over before the
        // comparison. Every other byte of the packed record must be unchanged.
        before.bEventReceived[FTM_CDMA2000_NS_Event_RDA_Update] =
            after.bEventReceived[FTM_CDMA2000_NS_Event_RDA_Update];
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << what;
    }
    // A whole record followed by a cut one: the whole one counts.
    FTM_CDMA2000_NS_Status_Struct c;
    listener.FTM_CDMA2000_NS_GetStatus(&c);
    const int frames = c.FCH_Total.iTotalFrames;
    // One whole 32-byte FCH record, then 20 zero bytes, too short for a second record, although
    // the entry count says 8.
    Bytes records = fchRecord(4, 1, 4);
    records.resize(32 + 20, 0);
    deliver(rdaLog(0x001, 0x02, 8, records));
    listener.FTM_CDMA2000_NS_GetStatus(&c);
    EXPECT_EQ(value(c.FCH_Total.iTotalFrames), frames + 1);
}

// The command object on a fake server road: echoes every request (EVDO
// replies carry status 0 at byte 6) and, for the acquisition requests,
// delivers the searcher log that reports the state asked for.
class NsDiagTest : public ::testing::Test {
protected:
    // server and log are declared before diag, so diag is built with a connection that already
    // exists. Its text log is attached here so that its lines can be searched.
    NsDiagTest()
    {
        log.attach(diag.TextLog());
        server.answer = [this](const Bytes& request) -> std::optional<Bytes> {
            // With refuse set, the fake throws the connection's exception instead of replying. It
            // can first deliver a searcher log, so the listener holds a state even though the send
            // failed.
            if (refuse) {
                if (reportWhenRefusing) {
                    // The phone still reports the state it holds.
                    Bytes report = *reportWhenRefusing;
                    diag.Listener().messageReceived(static_cast<long>(report.size()), report.data(), 0, 0, 0, 0);
                }
                return std::nullopt;
            }
            Bytes reply = request;
            // Only requests of at least 8 bytes with 75 in byte 0 and 8 in byte 2 get status 0
            // written at byte 6 of the echo.
            if (request.size() >= 8 && request[0] == 75 && request[2] == 8) {
                reply[6] = 0;
            }
            if (acquire && request.size() >= 6 && request[0] == 75) {
                // The id sits in bytes 4 and 5, little-endian. Ids 100, 101 and 102 bring CDMA2000
                // searcher states 3, 4 and 8, and ids 113, 114 and 117 bring EVDO states 2, 3 and
                // 4. The log reaches the listener before the send returns, so the state is already
                // present when the command waits.
                const unsigned id = request[4] | (request[5] << 8);
                std::optional<Bytes> log;
                switch (id) {
                case 100: log = cdmaFinger(3); break;
                case 101: log = cdmaFinger(4); break;
                case 102: log = cdmaFinger(8); break;
                case 113: log = evdoFinger(2, 0, 0, {}); break;
                case 114: log = evdoFinger(3, 0, 0, {}); break;
                case 117: log = evdoFinger(4, 0, 0, {}); break;
                default: break;
                }
                if (log) {
                    diag.Listener().messageReceived(static_cast<long>(log->size()), log->data(), 0, 0, 0, 0);
                }
            }
            return reply;
        };
        diag.ConfigureTimeOut(3, 200);
    }

    FakeVemoServer server;
    LogLines log;
    Diag_FTM diag{&server, 5};
    bool acquire = true;
    bool refuse = false;
    std::optional<Bytes> reportWhenRefusing;
};

TEST_F(NsDiagTest, RequestBytesEqualTheOracleAndRangesSendNothing)
{
    struct Call {
        std::string line;
        std::function<bool(Diag_FTM&)> call;
    };
    // The six bytes are passed by pointer. The check after the loop confirms the call left them as
    // they were.
    std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    const std::vector<Call> calls = {
        {"FTM_CDMA2000_PILOT_ACQ 5 283 2", [](Diag_FTM& d) { return d.FTM_CDMA2000_PILOT_ACQ(5, 283, 2); }},
        {"FTM_CDMA2000_PILOT_ACQ 5 283 3", [](Diag_FTM& d) { return d.FTM_CDMA2000_PILOT_ACQ(5, 283, 3); }},
        {"FTM_CDMA2000_DEMOD_SYNC", [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_SYNC(); }},
        {"FTM_CDMA2000_DEMOD_FCH 5 2 3 1 4 6 1 2 7 8 9 10",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_FCH(5, 2, 3, 1, 4, 6, 1, 2, 7, 8, 9, 10); }},
        {"FTM_CDMA2000_DEMOD_FCH 6 2 3 1 4 6 1 2 7 8 9 10",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_FCH(6, 2, 3, 1, 4, 6, 1, 2, 7, 8, 9, 10); }},
        {"FTM_CDMA2000_DEMOD_FCH 3 2 4 1 4 6 1 2 7 8 9 10",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_FCH(3, 2, 4, 1, 4, 6, 1, 2, 7, 8, 9, 10); }},
        {"FTM_CDMA2000_DEMOD_FSCH 3 9 1 4 1 1 70000 2 3 4 5",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_FSCH(3, 9, 1, 4, 1, 1, 70000, 2, 3, 4, 5); }},
        {"FTM_CDMA2000_DEMOD_FSCH 3 9 1 5 1 1 7 2 3 4 5",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_FSCH(3, 9, 1, 5, 1, 1, 7, 2, 3, 4, 5); }},
        {"FTM_CDMA2000_MOD_FCH 4 1 3 1 300 123456",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_FCH(4, 1, 3, 1, 300, 123456); }},
        {"FTM_CDMA2000_MOD_FCH 4 1 4 1 300 123456",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_FCH(4, 1, 4, 1, 300, 123456); }},
        {"FTM_CDMA2000_MOD_SCH 3 7 1 99", [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_SCH(3, 7, 1, 99); }},
        {"FTM_CDMA2000_MOD_SCH 4 7 1 99", [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_SCH(4, 7, 1, 99); }},
        {"FTM_CDMA2000_MOD_SCH 3 8 1 99", [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_SCH(3, 8, 1, 99); }},
        {"FTM_CDMA2000_FCH_LOOPBACK", [](Diag_FTM& d) { return d.FTM_CDMA2000_FCH_LOOPBACK(); }},
        {"FTM_CDMA2000_SCH_LOOPBACK", [](Diag_FTM& d) { return d.FTM_CDMA2000_SCH_LOOPBACK(); }},
        {"FTM_CDMA2000_CMD_RELEASE", [](Diag_FTM& d) { return d.FTM_CDMA2000_CMD_RELEASE(); }},
        {"FTM_CDMA2000_SET_MODE 1", [](Diag_FTM& d) { return d.FTM_CDMA2000_SET_MODE(1); }},
        {"FTM_CDMA2000_SET_MODE 2", [](Diag_FTM& d) { return d.FTM_CDMA2000_SET_MODE(2); }},
        {"FTM_CDMA2000_DEMOD_DCCH 3 4 1 0 3000 40000 1 1 2 3 4 5",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_DEMOD_DCCH(3, 4, 1, 0, 3000, 40000, 1, 1, 2, 3, 4, 5); }},
        {"FTM_CDMA2000_MOD_DCCH 3 1 1 4 1 20000 5 6 7",
            [](Diag_FTM& d) { return d.FTM_CDMA2000_MOD_DCCH(3, 1, 1, 4, 1, 20000, 5, 6, 7); }},
        {"FTM_CDMA2000_DCCH_LOOPBACK", [](Diag_FTM& d) { return d.FTM_CDMA2000_DCCH_LOOPBACK(); }},
        {"FTM_EVDO_PILOT_ACQ 1 500 2 1", [](Diag_FTM& d) { return d.FTM_EVDO_PILOT_ACQ(1, 500, 2, 1); }},
        {"FTM_EVDO_SYS_TIME_ACQ", [](Diag_FTM& d) { return d.FTM_EVDO_SYS_TIME_ACQ(); }},
        {"FTM_EVDO_DEMOD_CC_MAC_FTC 1 2 3 4 5 6",
            [&mac](Diag_FTM& d) {
                return d.FTM_EVDO_DEMOD_CC_MAC_FTC(&mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]);
            }},
        {"FTM_EVDO_MOD_ACC 1 2 3 4 5 6 7 8 9 10 11",
            [](Diag_FTM& d) { return d.FTM_EVDO_MOD_ACC(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
        {"FTM_EVDO_MOD_TRA 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",
            [](Diag_FTM& d) {
                return d.FTM_EVDO_MOD_TRA(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                    22);
            }},
        {"FTM_EVDO_CMD_RELEASE", [](Diag_FTM& d) { return d.FTM_EVDO_CMD_RELEASE(); }},
    };
    // The oracle gets one line per call and returns either the request's hex or "none".
    std::string input;
    for (const Call& call : calls) {
        input += call.line + "\n";
    }
    const std::vector<std::string> expected = oracle("requests", input);
    ASSERT_EQ(expected.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::size_t before = server.requests.size();
        const bool result = calls[i].call(diag);
        // "none" means the command object must return false without sending anything.
        if (expected[i] == "none") {
            EXPECT_FALSE(result) << calls[i].line;
            EXPECT_EQ(server.requests.size(), before) << calls[i].line;
        } else {
            EXPECT_TRUE(result) << calls[i].line;
            ASSERT_EQ(server.requests.size(), before + 1) << calls[i].line;
            EXPECT_EQ(hex(server.requests.back()), expected[i]) << calls[i].line;
        }
    }
    EXPECT_EQ((std::vector<std::uint8_t>(mac, mac + 6)), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    // Under command type 59 the EVDO requests have no header: nothing goes out.
    diag.SetCommandType(FTM_COMMAND_59);
    const std::size_t before = server.requests.size();
    EXPECT_FALSE(diag.FTM_EVDO_CMD_RELEASE());
    EXPECT_EQ(server.requests.size(), before);
    EXPECT_TRUE(log.has(LOG_FN, "SARN_FTM_CDMA2000_SET_MODE iMode=1"));
    EXPECT_FALSE(log.has(LOG_FN, "SARN_FTM_CDMA2000_SET_MODE iMode=2"));
}

TEST_F(NsDiagTest, AcquisitionsWaitForThePhoneStateWhileATestRuns)
{
    // Statistic 0 must be on, and a test must be running, for the acquisition below to wait for
    // the phone's state.
    ASSERT_TRUE(diag.FTM_CDMA2000_NS_SetStatisticsState(0, true));
    diag.FTM_CDMA2000_NS_Start(0, 0); // sends to the fake road; its result is not the point here
    ASSERT_TRUE(diag.IsCdma2000NsTestStarted());
    // The fake delivers a searcher log for each acquisition step it recognises, so the chain ends
    // with the state 8 report checked next.
    EXPECT_TRUE(diag.FTM_CDMA2000_AcquireSyncAndDemodFCH(1, 283, 3, 9, 2));
    FTM_CDMA2000_NS_Status_Struct status;
    diag.FTM_CDMA2000_NS_GetStatus(&status);
    EXPECT_EQ(value(status.iSearcherState), 8u);

    // A step the phone never confirms fails within the time-out.
    diag.FTM_CDMA2000_NS_ClearStatus(false);
    // With acquire off the fake still echoes but delivers no log. DEMOD_SYNC then waits for its
    // event until the time-out and logs how long the wait took.
    acquire = false;
    EXPECT_FALSE(diag.FTM_CDMA2000_DEMOD_SYNC());
    EXPECT_FALSE(log.starting(LOG_RET, "Wait for CDMA2000 NS message FTM_CDMA2000_NS_Event_RecSync took").empty());

    // A pilot acquisition whose send fails still waits: true when the phone
    // reports the acquired state, not on a flag left from before.
    Bytes pilot = cdmaFinger(3);
    diag.Listener().messageReceived(static_cast<long>(pilot.size()), pilot.data(), 0, 0, 0, 0);
    refuse = true;
    EXPECT_FALSE(diag.FTM_CDMA2000_PILOT_ACQ(1, 283, 0));
    reportWhenRefusing = pilot;
    EXPECT_TRUE(diag.FTM_CDMA2000_PILOT_ACQ(1, 283, 0));
    reportWhenRefusing.reset();
    refuse = false;
    diag.FTM_CDMA2000_NS_Stop();
    EXPECT_FALSE(diag.IsCdma2000NsTestStarted());
    // Without a test the send's result counts.
    refuse = true;
    EXPECT_FALSE(diag.FTM_CDMA2000_PILOT_ACQ(1, 283, 0));
    refuse = false;

    // EVDO: a refused send does not wait; accepted ones wait for their state.
    diag.FTM_EVDO_NS_Start(1, 0);
    acquire = true;
    EXPECT_TRUE(diag.FTM_EVDO_PILOT_ACQ(1, 500, 0, 0));
    EXPECT_TRUE(diag.FTM_EVDO_SYS_TIME_ACQ());
    // After the clear, with no log coming, the system-time acquisition waits and fails.
    diag.FTM_EVDO_NS_ClearStatus();
    acquire = false;
    EXPECT_FALSE(diag.FTM_EVDO_SYS_TIME_ACQ());
    refuse = true;
    // The log is cleared so that the check below sees only the refused send's lines. A refused
    // EVDO send starts no wait at all.
    log.clear();
    EXPECT_FALSE(diag.FTM_EVDO_PILOT_ACQ(1, 500, 0, 0));
    EXPECT_TRUE(log.starting(LOG_RET, "Starting wait for EVDO NS message").empty());
}

TEST_F(NsDiagTest, PollsStopAtTheirMinimumsOrTheirTimeOut)
{
    CSarnEventListener& listener = diag.Listener();
    // EVDO statistic 3 is turned on, under which the PER logs below are counted, as the assertions
    // show.
    listener.FTM_EVDO_NS_SetStatisticsState(3, true);
    std::uint32_t packets = 0;
    double per = 0;
    // Minimum 0: the first read.
    EXPECT_TRUE(diag.FTM_EVDO_NS_GetPER(0, &packets, &per, 0));
    EXPECT_EQ(packets, 0u);
    // Minimum 100 at 16 packets per log: true after the seventh log, and
    // not after six.
    for (int i = 0; i < 6; ++i) {
        Bytes p = perLog(1638);
        listener.messageReceived(static_cast<long>(p.size()), p.data(), 0, 0, 0, 0);
    }
    // Six logs give 96 packets, below 100, so the poll fails after 20 ms but still reports 96.
    EXPECT_FALSE(diag.FTM_EVDO_NS_GetPER(100, &packets, &per, 20));
    EXPECT_EQ(packets, 96u);
    std::thread seventh([&] {
        Bytes p = perLog(1638);
        listener.messageReceived(static_cast<long>(p.size()), p.data(), 0, 0, 0, 0);
    });
    EXPECT_TRUE(diag.FTM_EVDO_NS_GetPER(100, &packets, &per, 5000));
    seventh.join();
    EXPECT_EQ(packets, 112u);
    // Every log carries 1638, so the result equals one log's 1638/163.84, about 9.998.
    EXPECT_NEAR(per, 1638 / 163.84, 1e-9);

    std::uint32_t symbols = 0, symbolErrors = 0, frames = 0, frameErrors = 0;
    double ser = 0, fer = 0;
    // With minimums of 0 the first read succeeds. With minimums of 10 and 1 and nothing counted,
    // the next poll fails within 10 ms.
    EXPECT_TRUE(
        diag.FTM_CDMA2000_NS_Get_FCH_SER_FER(0, 0, &symbols, &symbolErrors, &frames, &frameErrors, &ser, &fer, 0));
    EXPECT_FALSE(
        diag.FTM_CDMA2000_NS_Get_FCH_SER_FER(10, 1, &symbols, &symbolErrors, &frames, &frameErrors, &ser, &fer, 10));
    listener.FTM_CDMA2000_NS_SetStatisticsState(3, true);
    ASSERT_TRUE(diag.FTM_CDMA2000_NS_SetSER_RCandRS(3, 0));
    // Two FCH records: select 4 with rate 4 and 10 symbol errors, and select 3 with its entry at
    // 8, rate 3 and 2 errors. Together they give 2 frames, 1536 symbols, 12 errors and one frame
    // error, so FER is 1/2 = 50%.
    Bytes rda = rdaLog(0x001, 0x02, 8, [] {
        Bytes r = fchRecord(4, 10, 4);
        const Bytes s = fchRecord(3, 2, 3);
        r.insert(r.end(), s.begin(), s.end());
        return r;
    }());
    listener.messageReceived(static_cast<long>(rda.size()), rda.data(), 0, 0, 0, 0);
    EXPECT_TRUE(
        diag.FTM_CDMA2000_NS_Get_FCH_SER_FER(10, 1, &symbols, &symbolErrors, &frames, &frameErrors, &ser, &fer, 10));
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(symbols, 1536u);
    EXPECT_EQ(symbolErrors, 12u);
    EXPECT_EQ(frameErrors, 1u);
    EXPECT_NEAR(fer, 50.0, 1e-12);

    // A refused radio configuration or rate is reported, not hidden.
    EXPECT_FALSE(diag.FTM_CDMA2000_NS_SetSER_RCandRS(6, 0));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS() -- invalid radio configuration"));
    EXPECT_FALSE(diag.FTM_CDMA2000_NS_SetSER_RCandRS(3, 4));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS() -- invalid rate set"));
}

} // namespace
