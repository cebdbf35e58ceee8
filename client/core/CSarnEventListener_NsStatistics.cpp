// The listener's CDMA2000 and EVDO non-signalling statistics: the parsers of
// the finger, AGC, rate-determination and packet-error logs, and the
// computations GetStatus makes from the sums. Offsets count from the first
// byte of the diagnostic log packet; values are little-endian.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/core/CSarnEventListener.h"
#include "client/core/DataLogFileHandler.h"
#include "client/core/ns_event_names.h"
#include "protocol/byte_io.h"

namespace {

using Packet = std::span<const std::uint8_t>;

constexpr int kAgcResolution = 1024;
constexpr double kEvdoAgcDivisor = 64.0;
// Each AGC statistics record carries 21 double slots, summed per log and divided by the count when
// averaged; slotsOf checks that dSlot has exactly this size.
constexpr int kSlotCount = 21;

// The first byte past the last field each AGC log is read for.
constexpr std::size_t kCdma2000AgcC0Length = 37;
// EVDO chain 0 also reads byte 37 (slot 20), so it needs one byte more than CDMA2000 chain 0;
// chain 1 reads as far as byte 39.
constexpr std::size_t kEvdoAgcC0Length = 38;
constexpr std::size_t kAgcC1Length = 40;

// Finger logs.
constexpr std::size_t kSubRecordCountOffset = 17;
// Sub-records follow from byte 20, each starting with a type byte and a 16-bit length at +2 that
// counts the 4-byte header too.
constexpr std::size_t kFirstSubRecord = 20;
constexpr std::size_t kSubRecordHeader = 4;
constexpr std::uint8_t kSearcherSubRecord = 1;
// The EVDO finger log holds its entry count at byte 25 and the reference pilot at byte 23, then up
// to 12 entries of 14 bytes.
constexpr std::size_t kEvdoFingerHeader = 26;
constexpr std::size_t kEvdoFingerEntry = 14;
constexpr unsigned kEvdoFingerMaxEntries = 12;
// GetStatus divides each C2I sum by the number of counted fingers and by 512 before taking
// decibels.
constexpr double kC2I_Scale = 512.0;

// Rate-determination log.
constexpr std::size_t kRdaHeader = 20;
// Record sizes of one frame's FCH, SCH and DCCH parts, which follow the 20-byte header in that
// order.
constexpr std::size_t kFchRecord = 32;
constexpr std::size_t kSchRecord = 20;
constexpr std::size_t kDcchRecord = 18;
// Symbols per SCH frame, indexed by the SCH rate field; rates 0 to 4 only.
constexpr std::uint32_t kSchSymbolsPerFrame[5] = {384, 1536, 3072, 6144, 12288};

// Packet-error log.
constexpr std::size_t kPerValueOffset = 93;
// The PER value is a signed 16-bit field, so the log must reach byte 94.
constexpr std::size_t kPerLogLength = kPerValueOffset + 2;
constexpr std::uint32_t kPacketsPerPerLog = 16;
// Each PER log counts as 16 packets; dPER is the summed value divided by 163.84 times the number
// of logs.
constexpr double kPerScale = 163.84;

// std::span's operator[] does no bounds check, so each caller checks that the packet length covers
// the offset first.
std::uint8_t u8(Packet packet, std::size_t at)
{
    return packet[at];
}
std::uint16_t u16(Packet packet, std::size_t at)
{
    return vemo::protocol::loadU16(packet.data() + at);
}
// Reinterprets the two bytes as two's complement, so 0xFFFF reads as -1.
std::int16_t s16(Packet packet, std::size_t at)
{
    return static_cast<std::int16_t>(u16(packet, at));
}

// Counters stop at their largest value rather than wrap on a long run.
// The records are packed as the phone lays them out: their members are
// read and written by value, never through a reference or a pointer, which
// would be misaligned.
template <typename Counter> Counter saturatedSum(Counter counter, std::uint64_t value)
{
    // The counter value cannot exceed top, so top - now never wraps; for example, with a 32-bit
    // counter at max - 2, adding 5 finds 5 >= 2 and returns max instead of wrapping to 2.
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<Counter>::max());
    const auto now = static_cast<std::uint64_t>(counter);
    return static_cast<Counter>(value >= top - now ? top : now + value);
}

using Slots = std::array<double, kSlotCount>;

// Copies the whole slot array out byte by byte, so the sums are handled as an aligned array and
// written back with putSlots after changing.
Slots slotsOf(const FTM_NS_AGC_Statistics& statistics)
{
    static_assert(sizeof(statistics.dSlot) == sizeof(Slots));
    Slots slots;
    std::memcpy(slots.data(),
        reinterpret_cast<const unsigned char*>(&statistics) + offsetof(FTM_NS_AGC_Statistics, dSlot), sizeof slots);
    return slots;
}

void putSlots(FTM_NS_AGC_Statistics& statistics, const Slots& slots)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&statistics) + offsetof(FTM_NS_AGC_Statistics, dSlot), slots.data(),
        sizeof slots);
}

// Type 0 selects an 85.3 dB span with floor -106, which puts the midpoint at -63.35; any other
// type gives 102.4 dB from -115, midpoint -63.8. The transmit offset minus that midpoint is stored
// for transmitLevel.
FTM_NS_DynamicRange dynamicRange(int type, double transmitOffset)
{
    FTM_NS_DynamicRange range{};
    range.dOffset = transmitOffset;
    range.dRange = type == 0 ? 85.3 : 102.4;
    range.dFloor = type == 0 ? -106.0 : -115.0;
    range.dMidPoint = range.dFloor + range.dRange / 2;
    range.dOffsetMinusMidPoint = range.dOffset - range.dMidPoint;
    return range;
}

// The raw count is a signed step from the midpoint, each step being range / resolution dB.
double receiveLevel(const FTM_NS_DynamicRange& range, double raw, int resolution)
{
    return range.dMidPoint + raw * range.dRange / resolution;
}
// The transmit level runs opposite to the raw count: a higher count gives a lower level below
// offset minus midpoint.
double transmitLevel(const FTM_NS_DynamicRange& range, double raw, int resolution)
{
    return range.dOffsetMinusMidPoint - raw * range.dRange / resolution;
}
// Converts decibels to a power ratio, for example 20 dB to 100, so that levels are averaged in the
// linear domain.
double linear(double level)
{
    return std::pow(10.0, level / 10.0);
}
// A zero or negative value yields 0 dB instead of minus infinity or NaN.
double decibel(double value)
{
    return value > 0 ? 10.0 * std::log10(value) : 0.0;
}
// The raw count's span in dB, without the midpoint or offset.
double scaled(const FTM_NS_DynamicRange& range, double raw, int resolution)
{
    return raw * range.dRange / resolution;
}

// Divides every slot sum by the count. Slots 2, 5 and 10 are then replaced by the decibels of the
// averaged linear slots 1, 4 and 9, and slot 7 by a scaled average. For example, linear sums of 1
// and 100 over two logs average 50.5, giving 17.03 dB rather than the 10 dB mean of 0 and 20 dB.
void computeAverages(const FTM_NS_AGC_Statistics& sum, FTM_NS_AGC_Statistics& average, const FTM_NS_DynamicRange& range,
    bool evdo, int chain)
{
    // Cleared first, so that a zero count returns an all-zero average instead of dividing by zero.
    average = FTM_NS_AGC_Statistics{};
    if (sum.iCount == 0) {
        return;
    }
    average.iCount = sum.iCount;
    const Slots sums = slotsOf(sum);
    Slots slot{};
    for (int i = 0; i < kSlotCount; ++i) {
        slot[i] = sums[i] / sum.iCount;
    }
    slot[2] = decibel(slot[1]);
    slot[5] = decibel(slot[4]);
    slot[10] = decibel(slot[9]);
    if (!evdo) {
        slot[7] = scaled(range, slot[6], kAgcResolution);
    } else {
        // EVDO chain 0 scales slot 11 in 128 steps. EVDO chain 1 never sums slot 11, so its slot 7
        // stays 0.
        slot[7] = scaled(range, slot[11], chain == 0 ? 128 : kAgcResolution);
    }
    // Slot 15 is reported as 0 whatever was summed into it.
    slot[15] = 0;
    putSlots(average, slot);
}

// Both rates are percentages, and 0 when nothing was counted; for example, 3 frame errors in 200
// frames give a dFER of 1.5.
void recomputeRates(FTM_CDMA2000_SER_Statistics& channel)
{
    channel.dFER = channel.iFrameErrors > 0 && channel.iTotalFrames > 0
        ? channel.iFrameErrors * 100.0 / channel.iTotalFrames
        : 0.0;
    channel.dSER = channel.iTotalSymbols > 0 ? channel.iSymbolErrors * 100.0 / channel.iTotalSymbols : 0.0;
}

// Each call counts one frame, adds its symbols and symbol errors, and adds a frame error when one
// is flagged.
void countFrame(FTM_CDMA2000_SER_Statistics& channel, std::uint32_t symbols, std::uint32_t symbolErrors,
    bool frameError)
{
    channel.iTotalFrames = saturatedSum(channel.iTotalFrames, 1);
    channel.iTotalSymbols = saturatedSum(channel.iTotalSymbols, symbols);
    channel.iSymbolErrors = saturatedSum(channel.iSymbolErrors, symbolErrors);
    channel.iFrameErrors = saturatedSum(channel.iFrameErrors, frameError ? 1 : 0);
}

// A frame's fundamental-channel record, in the total and, for a decoded
// rate below 5, by that rate.
void countFchRecord(FTM_CDMA2000_NS_Status_Struct& record, Packet fch, std::uint32_t symbols, std::uint32_t rate)
{
    int entry = -1;
    // Byte 6 chooses where in the record this frame's fields lie: 0 and 4 share offset 0. Any
    // value above 4 skips the record, so it is not counted at all.
    switch (u8(fch, 6)) {
    case 0:
    case 4: entry = 0; break;
    case 1: entry = 24; break;
    case 2: entry = 16; break;
    case 3: entry = 8; break;
    default: break;
    }
    if (entry < 0) {
        return;
    }
    const std::uint16_t symbolErrors = u16(fch, entry + 4);
    const std::uint8_t decoded = u8(fch, entry + 6);
    // The frame counts as an error whenever the decoded rate differs from the configured rate,
    // even for a decoded rate of 5 or more.
    const bool frameError = decoded != rate;
    countFrame(record.FCH_Total, symbols, symbolErrors, frameError);
    if (decoded < 5) {
        countFrame(record.FCH_ByRate[decoded], symbols, symbolErrors, frameError);
    }
}

// A frame's supplemental-channel record; a rate without a known number of
// symbols counts its symbol errors as its symbols and is kept in
// `unknownRate` for the log.
void countSchRecord(FTM_CDMA2000_NS_Status_Struct& record, Packet sch, int& unknownRate)
{
    record.SCH.iTotalFrames = saturatedSum(record.SCH.iTotalFrames, 1);
    // When byte 19 is nonzero the frame adds no symbols and is an error only if byte 7 is 0.
    if (u8(sch, 19) != 0) {
        record.SCH.iFrameErrors = saturatedSum(record.SCH.iFrameErrors, u8(sch, 7) == 0 ? 1 : 0);
        return;
    }
    const std::uint16_t schRate = u16(sch, 16);
    const std::uint16_t symbolErrors = u16(sch, 6);
    // For example, SCH rate 2 adds 3072 symbols per frame.
    if (schRate < 5) {
        record.SCH.iTotalSymbols = saturatedSum(record.SCH.iTotalSymbols, kSchSymbolsPerFrame[schRate]);
    } else {
        unknownRate = schRate;
        // Counting the errors as the symbols makes such frames read as a 100% symbol error rate.
        record.SCH.iTotalSymbols = saturatedSum(record.SCH.iTotalSymbols, symbolErrors);
    }
    record.SCH.iSymbolErrors = saturatedSum(record.SCH.iSymbolErrors, symbolErrors);
    // Any value of byte 8 other than 3 is a frame error.
    record.SCH.iFrameErrors = saturatedSum(record.SCH.iFrameErrors, u8(sch, 8) != 3 ? 1 : 0);
}

// The frames of a rate-determination log into the channels' counts (a
// record is read only when the packet holds it whole; the first that is
// not ends the frames), then every channel's rates recomputed.
void countRdaFrames(FTM_CDMA2000_NS_Status_Struct& record, Packet packet, std::uint32_t fchSymbols,
    std::uint32_t dcchSymbols, std::uint32_t rate, int& unknownSchRate)
{
    const std::uint16_t mask = u16(packet, 16);
    const std::uint8_t flags = u8(packet, 18);
    const unsigned entries = u8(packet, 19);
    // The mask's three bit groups add 4, 1 and 1 entries per frame. For example, mask 0x03F with
    // 10 entries gives 5 per frame and 2 frames; a remainder is dropped.
    const unsigned perFrame = ((mask & 0x007) != 0 ? 4u : 0u) + ((mask & 0x038) != 0 ? 1u : 0u)
        + ((mask & 0x1C0) != 0 ? 1u : 0u);
    // A mask that selects no channel derives no frames.
    const unsigned frames = perFrame == 0 ? 0 : entries / perFrame;
    // Which records each frame holds comes from the flags (0x02 FCH, 0x08 SCH, 0x04 DCCH),
    // independently of the mask that set the frame count.
    std::size_t at = kRdaHeader;
    auto whole = [&](std::size_t length) { return at + length <= packet.size(); };
    for (unsigned frame = 0; frame < frames; ++frame) {
        if ((flags & 0x02) != 0) {
            if (!whole(kFchRecord)) {
                break;
            }
            countFchRecord(record, packet.subspan(at, kFchRecord), fchSymbols, rate);
            at += kFchRecord;
        }
        if ((flags & 0x08) != 0) {
            if (!whole(kSchRecord)) {
                break;
            }
            countSchRecord(record, packet.subspan(at, kSchRecord), unknownSchRate);
            at += kSchRecord;
        }
        if ((flags & 0x04) != 0) {
            if (!whole(kDcchRecord)) {
                break;
            }
            const Packet dcch = packet.subspan(at, kDcchRecord);
            // The DCCH record holds the symbol errors at byte 12 and the decoded rate at byte 14.
            countFrame(record.DCCH, dcchSymbols, u16(dcch, 12), u8(dcch, 14) != rate);
            at += kDcchRecord;
        }
    }
    // Rates are recomputed for every channel even when no frame was read, so they always match the
    // current counts.
    recomputeRates(record.FCH_Total);
    for (auto& byRate : record.FCH_ByRate) {
        recomputeRates(byRate);
    }
    recomputeRates(record.DCCH);
    recomputeRates(record.SCH);
}

} // namespace

void CSarnEventListener::ParseNS_AGC_Log(Packet packet, bool evdo, int chain, DataLogFileHandler*)
{
    // The length check covers the farthest byte read for that chain and technology, since the
    // later reads go unchecked.
    const std::size_t needed = chain == 1 ? kAgcC1Length : (evdo ? kEvdoAgcC0Length : kCdma2000AgcC0Length);
    if (packet.size() < needed) {
        return;
    }
    std::lock_guard lock(m_recordLock);
    const FTM_NS_DynamicRange& range = evdo ? m_EVDO_DynamicRange : m_CDMA2000_DynamicRange;
    // The enable flags are indexed by chain + 1: chain 0 uses entry 1 and chain 1 uses entry 2.
    const bool enabled = evdo ? m_bEVDO_Statistics[chain + 1] : m_bCDMA2000_Statistics[chain + 1];
    FTM_NS_AGC_Statistics& sum = evdo
        ? (chain == 0 ? m_EVDO_NS_Status.AGC_C0_Sum : m_EVDO_NS_Status.AGC_C1_Sum)
        : (chain == 0 ? m_CDMA2000_NS_Status.AGC_C0_Sum : m_CDMA2000_NS_Status.AGC_C1_Sum);
    // The log word and the received event are recorded even when statistics for this chain are
    // disabled; only the sums depend on the flag.
    const std::uint32_t logWord = vemo::protocol::loadU32(packet.data() + kLogPayloadOffset);
    if (evdo && chain == 0) {
        m_EVDO_NS_Status.iAGC_C0_LogWord = logWord;
    } else if (evdo) {
        m_EVDO_NS_Status.iAGC_C1_LogWord = logWord;
    } else if (chain == 0) {
        m_CDMA2000_NS_Status.iAGC_C0_LogWord = logWord;
    } else {
        m_CDMA2000_NS_Status.iAGC_C1_LogWord = logWord;
    }
    if (enabled) {
        // EVDO reports its levels 64 times finer before the conversions.
        const double divisor = evdo ? kEvdoAgcDivisor : 1.0;
        // The count and the slot sums are updated together, so computeAverages divides by the
        // number of logs that were summed.
        sum.iCount = saturatedSum(sum.iCount, 1);
        Slots slot = slotsOf(sum);
        // Slot 0 reads the chain's own field: byte 18 for chain 0, byte 37 for chain 1.
        slot[0] += s16(packet, chain == 0 ? 18 : 37);
        // The secondary chain's linear sum reads the primary chain's field.
        slot[1] += linear(receiveLevel(range, s16(packet, 18) / divisor, kAgcResolution));
        slot[3] += s16(packet, 20);
        // For example, an EVDO raw 640 becomes 10 counts after dividing by 64 before the level
        // conversion.
        slot[4] += linear(transmitLevel(range, s16(packet, 20) / divisor, kAgcResolution));
        slot[6] += s16(packet, 22);
        slot[8] += s16(packet, 24);
        slot[9] += linear(transmitLevel(range, s16(packet, 24) / divisor, kAgcResolution));
        if (!evdo || chain == 0) {
            // EVDO chain 1 leaves slot 11 unsummed; computeAverages relies on this for its slot 7.
            slot[11] += u16(packet, 26);
        }
        slot[12] += u8(packet, 28);
        slot[13] += u8(packet, chain == 0 ? 29 : 39);
        slot[14] += u8(packet, 30);
        slot[15] += u8(packet, 31);
        slot[16] += u16(packet, 32);
        slot[17] += u8(packet, 34);
        slot[18] += u8(packet, 35);
        slot[19] += u8(packet, 36);
        if (evdo && chain == 0) {
            slot[20] += u8(packet, 37);
        }
        putSlots(sum, slot);
    }
    if (evdo) {
        m_EVDO_NS_Status.bEventReceived[chain == 0 ? FTM_EVDO_NS_Event_PrimaryAGC : FTM_EVDO_NS_Event_SecondaryAGC] = 1;
    } else {
        m_CDMA2000_NS_Status
            .bEventReceived[chain == 0 ? FTM_CDMA2000_NS_Event_PrimaryAGC : FTM_CDMA2000_NS_Event_SecondaryAGC] = 1;
    }
    // Every accepted AGC log reaches this update, whether or not it was summed.
    recordUpdatedLocked();
}

void CSarnEventListener::ParseCDMA2000_FingerLog(Packet packet, DataLogFileHandler* log)
{
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "FTM_CDMA2000_NS_Log_FingerInfo");
    }
    // The packet must reach byte 17 to read the sub-record count.
    if (packet.size() <= kSubRecordCountOffset) {
        return;
    }
    int state = -1;
    int event = -1;
    {
        std::lock_guard lock(m_recordLock);
        // Unlike the other parsers, a disabled finger log changes nothing, not even the searcher
        // state or events.
        if (!m_bCDMA2000_Statistics[FTM_CDMA2000_NS_Log_FingerInfo]) {
            return;
        }
        // Only a searcher sub-record that lies whole inside the packet counts.
        std::size_t at = kFirstSubRecord;
        const unsigned count = u8(packet, kSubRecordCountOffset);
        // The walk stops at the first header that does not fit, so the length at +2 is always read
        // inside the packet.
        for (unsigned i = 0; i < count && at + kSubRecordHeader <= packet.size(); ++i) {
            const std::size_t length = u16(packet, at + 2);
            // A length below 4 would not move past the header, and an overlong one would leave the
            // packet; either ends the search.
            if (length < kSubRecordHeader || at + length > packet.size()) {
                break;
            }
            if (u8(packet, at) == kSearcherSubRecord) {
                // A searcher sub-record with no byte after its header yields no state and so no
                // update.
                if (length > kSubRecordHeader) {
                    state = u8(packet, at + 4);
                }
                break;
            }
            at += length;
        }
        if (state < 0) {
            return;
        }
        m_CDMA2000_NS_Status.iSearcherState = static_cast<std::uint32_t>(state);
        // For example, searcher state 8 raises the Traffic event; states other than 3, 4 and 8
        // only store the state.
        switch (state) {
        case 3: event = FTM_CDMA2000_NS_Event_PilotAcq; break;
        case 4: event = FTM_CDMA2000_NS_Event_RecSync; break;
        case 8: event = FTM_CDMA2000_NS_Event_Traffic; break;
        default: break;
        }
        if (event >= 0) {
            m_CDMA2000_NS_Status.bEventReceived[event] = 1;
        }
        recordUpdatedLocked();
    }
    // Logging happens after the lock is released, using the state and event copied out under it.
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "CDMA2000 NS Searcher state = %d", state);
        if (event >= 0) {
            log->LogMessage(LOG_ASYNC, "CDMA2000 NS Event: %s", kCdma2000NsEventNames[event]);
        }
    }
}

void CSarnEventListener::ParseCDMA2000_RDA_Log(Packet packet, DataLogFileHandler* log)
{
    if (packet.size() < kRdaHeader) {
        return;
    }
    bool skipped = false;
    // Carried out of the locked block so the log message can be written without holding the lock.
    int unknownSchRate = -1;
    {
        std::lock_guard lock(m_recordLock);
        FTM_CDMA2000_NS_Status_Struct& record = m_CDMA2000_NS_Status;
        // The RDA update event is raised and reported for every log at least 20 bytes long, before
        // any counting decision.
        record.bEventReceived[FTM_CDMA2000_NS_Event_RDA_Update] = 1;
        recordUpdatedLocked();
        // Counting is gated by the PER statistics flag.
        if (!m_bCDMA2000_Statistics[FTM_CDMA2000_NS_Log_PER]) {
            // Nothing counted: only the event is reported.
        } else if (m_bSkipNextRDA_Log) {
            m_bSkipNextRDA_Log = false;
            skipped = true;
        } else {
            // The decoded rates in each record are compared with the configured data rate, which
            // Set_CurrentCDMA2000_SetDataRate stores as 4 - rate.
            countRdaFrames(record, packet, m_iSymbolsPerFCH_Frame, m_iSymbolsPerDCCH_Frame,
                static_cast<std::uint32_t>(m_iCDMA2000_DataRate), unknownSchRate);
        }
    }
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "CDMA2000 NS Event: %s", kCdma2000NsEventNames[FTM_CDMA2000_NS_Event_RDA_Update]);
        if (skipped) {
            log->LogMessage(LOG_ASYNC, "1st RDA log ignored");
        }
        if (unknownSchRate >= 0) {
            log->LogMessage(LOG_ASYNC, "Could not determine symbols per frame for rate #%d", unknownSchRate);
        }
    }
}

void CSarnEventListener::ParseEVDO_FingerLog(Packet packet, DataLogFileHandler* log)
{
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "FTM_EVDO_NS_Log_FingerInfo");
    }
    if (packet.size() < kEvdoFingerHeader) {
        return;
    }
    // The state is read outside the lock because it depends only on the packet, which was checked
    // to hold 26 bytes.
    const std::uint8_t state = u8(packet, 16);
    int event = -1;
    switch (state) {
    case 2: event = FTM_EVDO_NS_Event_Synchronization; break;
    case 3: event = FTM_EVDO_NS_Event_Idle; break;
    case 4: event = FTM_EVDO_NS_Event_Traffic; break;
    case 0: event = FTM_EVDO_NS_Event_Deassign; break;
    default: break;
    }
    {
        std::lock_guard lock(m_recordLock);
        FTM_EVDO_NS_Status_Struct& record = m_EVDO_NS_Status;
        record.iSearcherState = state;
        if (m_bEVDO_Statistics[FTM_EVDO_NS_Log_FingerInfo]) {
            // At most 12 entries are read, and fewer if the packet ends first.
            const unsigned count = std::min<unsigned>(u8(packet, 25), kEvdoFingerMaxEntries);
            const std::uint16_t reference = u16(packet, 23);
            for (unsigned i = 0; i < count; ++i) {
                const std::size_t at = kEvdoFingerHeader + i * kEvdoFingerEntry;
                if (at + kEvdoFingerEntry > packet.size()) {
                    break;
                }
                // Only entries whose pilot at +0 matches the reference and whose byte at +8 has
                // bit 0 set add to the three C2I sums, from +6, +10 and +12.
                if (u16(packet, at) == reference && (u8(packet, at + 8) & 1) != 0) {
                    record.iC2I_SumA = saturatedSum(record.iC2I_SumA, u16(packet, at + 6));
                    record.iC2I_SumB = saturatedSum(record.iC2I_SumB, u16(packet, at + 10));
                    record.iC2I_SumC = saturatedSum(record.iC2I_SumC, u16(packet, at + 12));
                    record.iC2I_Count = saturatedSum(record.iC2I_Count, 1);
                }
            }
            // The C2I update event is raised for every enabled finger log, even when no entry
            // matched.
            record.bEventReceived[FTM_EVDO_NS_Event_C2I_Update] = 1;
        }
        if (event >= 0) {
            record.bEventReceived[event] = 1;
        }
        recordUpdatedLocked();
    }
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "Searcher state = %d", state);
        if (event >= 0) {
            log->LogMessage(LOG_ASYNC, "1XEVDO NS Event: %s", kEvdoNsEventNames[event]);
        }
    }
}

void CSarnEventListener::ParseEVDO_PER_Log(Packet packet, DataLogFileHandler* log)
{
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "FTM_EVDO_NS_Log_PER");
    }
    if (packet.size() < kPerLogLength) {
        return;
    }
    {
        std::lock_guard lock(m_recordLock);
        FTM_EVDO_NS_Status_Struct& record = m_EVDO_NS_Status;
        // The log word is stored even when PER statistics are disabled.
        record.iPER_LogWord = vemo::protocol::loadU32(packet.data() + kLogPayloadOffset);
        if (m_bEVDO_Statistics[FTM_EVDO_NS_Log_PER]
            && record.iPER_LogCount < std::numeric_limits<std::uint32_t>::max()) {
            ++record.iPER_LogCount;
            record.iPER_PacketCount = saturatedSum(record.iPER_PacketCount, kPacketsPerPerLog);
            record.dPER_Sum += s16(packet, kPerValueOffset);
        }
        record.bEventReceived[FTM_EVDO_NS_Event_PER_Update] = 1;
        recordUpdatedLocked();
    }
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "1XEVDO NS Event: %s", kEvdoNsEventNames[FTM_EVDO_NS_Event_PER_Update]);
    }
}

bool CSarnEventListener::FTM_CDMA2000_NS_ClearStatus(bool skipFirstRdaLog)
{
    std::lock_guard lock(m_recordLock);
    // Only the statistics record is reset; the enable flags, dynamic ranges, radio configuration
    // and data rate are kept.
    m_CDMA2000_NS_Status = FTM_CDMA2000_NS_Status_Struct{};
    // When true, the next RDA log that would be counted is ignored and consumed.
    m_bSkipNextRDA_Log = skipFirstRdaLog;
    return true;
}

bool CSarnEventListener::FTM_CDMA2000_NS_GetStatus(FTM_CDMA2000_NS_Status_Struct* status)
{
    if (status == nullptr) {
        return false;
    }
    std::lock_guard lock(m_recordLock);
    // The averages are recomputed from the sums into the stored record under the lock, and the
    // whole record is then copied out.
    FTM_CDMA2000_NS_Status_Struct& record = m_CDMA2000_NS_Status;
    computeAverages(record.AGC_C0_Sum, record.AGC_C0_Average, m_CDMA2000_DynamicRange, false, 0);
    computeAverages(record.AGC_C1_Sum, record.AGC_C1_Average, m_CDMA2000_DynamicRange, false, 1);
    *status = record;
    return true;
}

bool CSarnEventListener::FTM_CDMA2000_NS_SetStatisticsState(int logType, bool enable)
{
    if (logType < 0 || logType >= FTM_CDMA2000_NS_Log_Count) {
        return false;
    }
    std::lock_guard lock(m_recordLock);
    // The CDMA2000 AGC parser reads entries 1 and 2 of this same array for chains 0 and 1.
    m_bCDMA2000_Statistics[logType] = enable;
    return true;
}

bool CSarnEventListener::Set_CurrentCDMA2000_SetRadioConfiguration(int radioConfiguration)
{
    std::uint32_t fch = 0;
    std::uint32_t dcch = 0;
    // RC 1 and 2 give 384 FCH symbols and no DCCH symbols per frame, so DCCH frames add no symbols
    // there; RC 3 and 5 give 768 for both, and RC 4 gives 384 for both. Any other value changes
    // nothing.
    switch (radioConfiguration) {
    case 1:
    case 2: fch = 384; break;
    case 3:
    case 5: fch = dcch = 768; break;
    case 4: fch = dcch = 384; break;
    default: return false;
    }
    std::lock_guard lock(m_recordLock);
    m_iCDMA2000_RadioConfiguration = static_cast<std::uint32_t>(radioConfiguration);
    m_iSymbolsPerFCH_Frame = fch;
    m_iSymbolsPerDCCH_Frame = dcch;
    return true;
}

bool CSarnEventListener::Set_CurrentCDMA2000_SetDataRate(int rate)
{
    if (rate < 0 || rate > 3) {
        return false;
    }
    std::lock_guard lock(m_recordLock);
    // The stored rate is reversed: rate 0 is stored as 4 and rate 3 as 1, and RDA frames are
    // compared with it.
    m_iCDMA2000_DataRate = 4 - rate;
    return true;
}

bool CSarnEventListener::FTM_CDMA2000_NS_SetDynamicRangeParams(int type, double transmitOffset)
{
    std::lock_guard lock(m_recordLock);
    // Applies to logs parsed after this call; AGC sums already taken keep the earlier conversion.
    m_CDMA2000_DynamicRange = dynamicRange(type, transmitOffset);
    return true;
}

bool CSarnEventListener::FTM_EVDO_NS_ClearStatus()
{
    std::lock_guard lock(m_recordLock);
    m_EVDO_NS_Status = FTM_EVDO_NS_Status_Struct{};
    return true;
}

bool CSarnEventListener::FTM_EVDO_NS_GetStatus(FTM_EVDO_NS_Status_Struct* status)
{
    if (status == nullptr) {
        return false;
    }
    std::lock_guard lock(m_recordLock);
    FTM_EVDO_NS_Status_Struct& record = m_EVDO_NS_Status;
    auto carrierToInterference = [&](std::uint32_t sum) {
        if (record.iC2I_Count == 0) {
            return 0.0;
        }
        // For example, a sum of 2048 over 2 fingers gives 1024 / 512 = 2, which is 3.01 dB; a
        // ratio of 0 or less reports 0.
        const double value = static_cast<double>(sum) / record.iC2I_Count / kC2I_Scale;
        return value > 0 ? 10.0 * std::log10(value) : 0.0;
    };
    record.dC2I_A = carrierToInterference(record.iC2I_SumA);
    record.dC2I_B = carrierToInterference(record.iC2I_SumB);
    record.dC2I_C = carrierToInterference(record.iC2I_SumC);
    computeAverages(record.AGC_C0_Sum, record.AGC_C0_Average, m_EVDO_DynamicRange, true, 0);
    computeAverages(record.AGC_C1_Sum, record.AGC_C1_Average, m_EVDO_DynamicRange, true, 1);
    // For example, a summed value of 16384 over 10 logs gives 16384 / 1638.4 = 10.
    record.dPER = record.iPER_LogCount != 0 ? record.dPER_Sum / (record.iPER_LogCount * kPerScale) : 0.0;
    *status = record;
    return true;
}

bool CSarnEventListener::FTM_EVDO_NS_SetStatisticsState(int logType, bool enable)
{
    if (logType < 0 || logType >= FTM_EVDO_NS_Log_Count) {
        return false;
    }
    std::lock_guard lock(m_recordLock);
    m_bEVDO_Statistics[logType] = enable;
    return true;
}

bool CSarnEventListener::FTM_EVDO_NS_SetDynamicRangeParams(int type, double transmitOffset)
{
    std::lock_guard lock(m_recordLock);
    // Only the EVDO range changes; the CDMA2000 range is separate.
    m_EVDO_DynamicRange = dynamicRange(type, transmitOffset);
    return true;
}
