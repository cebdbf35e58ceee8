/*
 * Turns each message the dispatcher delivers into work for the command object. The async callback,
 * when set, sees every packet of two or more bytes. Log packets update the factory-test records
 * under the record lock, while extended debug messages and event reports become text-log lines.
 * route then puts the packet into the asynchronous queue (unasked traffic, and only while logging
 * is on) or into the synchronous queue that SendSync reads. Each record change bumps an update
 * counter and wakes WaitForRecordUpdate; a BER sub-log changes its record only when the packet
 * holds every byte read for it.
 */
#include "client/core/CSarnEventListener.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "client/core/CSarnMessageQueue.h"
#include "client/core/DataLogFileHandler.h"
#include "client/core/event_names.h"
#include "client/core/safe_format.h"
#include "platform/log.h"
#include "protocol/byte_io.h"

namespace {

using Packet = std::span<const std::uint8_t>;

// Offsets of a factory-test log's fields.
constexpr std::size_t kSubLogOffset = 18; // the BER logs' sub-log id
// The two value bytes right after the sub-log id. The length functions below ask for one byte past
// the last value a sub-log reads.
constexpr std::size_t kFirstValue = 19;
constexpr std::size_t kSecondValue = 20;
constexpr std::size_t kAgcLogEnd = 32; // the WCDMA AGC log copies bytes 16 to 31
// Header layout read by ParseExtendedMessage: code, timestamp type, argument count and drop count
// at 0 to 3, the timestamp from 4, the line at 12, the subsystem id at 14 and the mask at 16 to
// 19.
constexpr std::size_t kExtendedHeader = 20; // through the subsystem mask

// Fields the packet does not hold read as 0.
std::uint16_t u16At(Packet packet, std::size_t at)
{
    // A fresh reader per call, so these helpers suit single reads that may run past the end of a
    // short packet.
    return vemo::protocol::ByteReader(packet).u16(at);
}
std::uint32_t u32At(Packet packet, std::size_t at)
{
    return vemo::protocol::ByteReader(packet).u32(at);
}
std::uint8_t byteAt(Packet packet, std::size_t at)
{
    return vemo::protocol::ByteReader(packet).u8(at);
}

// The names the text log gives the sub-logs.
constexpr const char* kGsmSubLogNames[8] = {
    "LOG_FTM2_START_GSM_MODE_CNF",
    "LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF",
    "LOG_FTM2_START_IDLE_MODE_CNF",
    "LOG_FTM2_CHANNEL_ASSIGN_CNF",
    "LOG_FTM2_CHANNEL_RELEASE_CNF",
    "LOG_FTM2_STOP_GSM_MODE_CNF",
    "LOG_FTM2_PH_DATA_IND",
    "LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT",
};
// Indexed by the sub-log id minus the family's first id, as are the HSDPA names below; the GSM and
// WCDMA tables are indexed by the id itself.
constexpr const char* kEgprsSubLogNames[3] = {
    "FTM_LOG_EGPRS_BER_TBF_IND",
    "FTM_LOG_EGPRS_BER_MAC_PH_DATA_IND",
    "FTM_LOG_EGPRS_BER_SERVING_MEAS_IND",
};
constexpr const char* kWcdmaSubLogNames[8] = {
    "LOG_FTM2_WCDMA_START_MODE_CNF",
    "LOG_FTM2_WCDMA_STOP_MODE_CNF",
    "LOG_FTM2_WCDMA_START_IDLE_MODE_REQ",
    "LOG_FTM2_WCDMA_ACQUIRE_CNF ",
    "LOG_FTM2_WCDMA_CPHY_SETUP_CNF",
    "LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND",
    "LOG_FTM2_WCDMA_CPHY_ERROR_IND",
    "LOG_FTM2_WCDMA_RL_FAILURE_IND",
};
constexpr const char* kHsdpaSubLogNames[3] = {
    "FTM_LOG_HSDPA_HS_CHANNEL_START_IND",
    "FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND",
    "FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND",
};

// How many bytes a sub-log needs for everything it is read for: a packet
// that ends earlier changes nothing.
std::size_t gsmSubLogLength(unsigned subLog)
{
    // Example: PH_DATA_IND reads bytes 19 and 20, so it needs 21 bytes. CHANNEL_ASSIGN_CNF reads
    // only byte 19 and needs 20. Every other sub-log reads just its id and needs 19.
    switch (subLog) {
    case LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF:
    case LOG_FTM2_PH_DATA_IND:
    case LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT:
    case FTM_LOG_EGPRS_BER_TBF_IND: return kSecondValue + 1;
    case LOG_FTM2_CHANNEL_ASSIGN_CNF:
    case FTM_LOG_EGPRS_BER_SERVING_MEAS_IND: return kFirstValue + 1;
    default: return kSubLogOffset + 1;
    }
}

std::size_t wcdmaSubLogLength(unsigned subLog)
{
    // ACQUIRE_CNF reads bytes 19, 20 and 22, so it needs 23. The setup, channel-established and
    // three HSDPA sub-logs read byte 19 and need 20.
    switch (subLog) {
    case LOG_FTM2_WCDMA_ACQUIRE_CNF: return 23; // the scrambling code's byte at 22
    case LOG_FTM2_WCDMA_CPHY_SETUP_CNF:
    case LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND:
    case FTM_LOG_HSDPA_HS_CHANNEL_START_IND:
    case FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND:
    case FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND: return kFirstValue + 1;
    default: return kSubLogOffset + 1;
    }
}

// The sub-log id of a BER log: one of the eight of the first family or the
// three of the second (from `secondFamily` on), in a packet that holds every
// byte the sub-log is read for. Nothing otherwise: such a packet changes no
// record.
std::optional<unsigned> berSubLog(Packet packet, unsigned secondFamily, std::size_t (*length)(unsigned))
{
    // Byte 18 must exist before the id can be read, so a packet of 18 bytes or fewer is dropped
    // here.
    if (packet.size() <= kSubLogOffset) {
        return std::nullopt;
    }
    const unsigned subLog = packet[kSubLogOffset];
    // Ids from 8 up to below secondFamily, and from secondFamily + 3 on, are unknown. The callers'
    // tables have no entry for them.
    const bool known = subLog < 8 || (subLog >= secondFamily && subLog < secondFamily + 3);
    if (!known || packet.size() < length(subLog)) {
        return std::nullopt;
    }
    return subLog;
}

// Copies a NUL-terminated text that starts at `at` into a field, keeping
// what fits; returns where the text's terminator is (or the packet's end).
std::size_t copyText(Packet packet, std::size_t at, char* field, std::size_t fieldSize)
{
    // length + 1 < fieldSize keeps room for the terminator: with fieldSize 8, at most 7 characters
    // are kept. `at` still walks to the real terminator, so the next text is found even after
    // truncation.
    std::size_t length = 0;
    while (at < packet.size() && packet[at] != 0) {
        if (length + 1 < fieldSize) {
            field[length++] = static_cast<char>(packet[at]);
        }
        ++at;
    }
    field[length] = '\0';
    // With no terminator this is packet.size(). The caller's +1 then starts the next text past the
    // end, and that text comes out empty.
    return at;
}

} // namespace

// Either queue may be null; route then skips that push.
CSarnEventListener::CSarnEventListener(CSarnMessageQueue* asyncQueue, CSarnMessageQueue* syncQueue)
    : m_pAsyncQueue(asyncQueue)
    , m_pSyncQueue(syncQueue)
{
}

// The base, the queues and the build are copied here. copyFrom copies the rest under the locks.
CSarnEventListener::CSarnEventListener(const CSarnEventListener& other)
    : CSarnEvents_Listener(other)
    , m_pAsyncQueue(other.m_pAsyncQueue)
    , m_pSyncQueue(other.m_pSyncQueue)
    , m_build(other.m_build)
{
    copyFrom(other);
}

CSarnEventListener& CSarnEventListener::operator=(const CSarnEventListener& other)
{
    // Skipped on self-assignment: copyFrom's scoped_lock would otherwise be given the same mutex
    // twice.
    if (this != &other) {
        m_pAsyncQueue = other.m_pAsyncQueue;
        m_pSyncQueue = other.m_pSyncQueue;
        m_build = other.m_build;
        copyFrom(other);
    }
    return *this;
}

CSarnEventListener::~CSarnEventListener() = default;

void CSarnEventListener::copyFrom(const CSarnEventListener& other)
{
    // The atomics are read one by one, not as a single snapshot of the other object.
    m_bLoggingEnabled = other.m_bLoggingEnabled.load();
    m_iTrailerSize = other.m_iTrailerSize.load();
    m_pLog = other.m_pLog.load();
    // A copy never inherits a pending wait for a reply code; it starts awaiting none.
    m_iAwaitedReplyCode = kNoAwaitedReply;
    {
        // scoped_lock takes both callback locks without deadlocking, whichever side another thread
        // is copying at the same time.
        std::scoped_lock lock(m_callbackLock, other.m_callbackLock);
        m_pAsyncCallBack = other.m_pAsyncCallBack;
        m_pAsyncCallBackUser = other.m_pAsyncCallBackUser;
    }
    // Both record locks are held, so neither object is seen with a half-copied set of records.
    std::scoped_lock lock(m_recordLock, other.m_recordLock);
    m_GSM_BER_State = other.m_GSM_BER_State;
    m_EGPRS_BER_State = other.m_EGPRS_BER_State;
    m_WCDMA_BER_State = other.m_WCDMA_BER_State;
    m_HSDPA_BER_State = other.m_HSDPA_BER_State;
    m_CDMA2000_NS_Status = other.m_CDMA2000_NS_Status;
    std::copy(std::begin(other.m_bCDMA2000_Statistics), std::end(other.m_bCDMA2000_Statistics), m_bCDMA2000_Statistics);
    m_EVDO_NS_Status = other.m_EVDO_NS_Status;
    std::copy(std::begin(other.m_bEVDO_Statistics), std::end(other.m_bEVDO_Statistics), m_bEVDO_Statistics);
    m_iCDMA2000_RadioConfiguration = other.m_iCDMA2000_RadioConfiguration;
    m_iCDMA2000_DataRate = other.m_iCDMA2000_DataRate;
    m_iSymbolsPerFCH_Frame = other.m_iSymbolsPerFCH_Frame;
    m_iSymbolsPerDCCH_Frame = other.m_iSymbolsPerDCCH_Frame;
    m_CDMA2000_DynamicRange = other.m_CDMA2000_DynamicRange;
    m_EVDO_DynamicRange = other.m_EVDO_DynamicRange;
    m_bSkipNextRDA_Log = other.m_bSkipNextRDA_Log;
}

void CSarnEventListener::ConfigureAsyncMessageCallBack(void* userContext, SarnAsyncMessageCallBack callback)
{
    // The callback and its context change together, so messageReceived always reads a matching
    // pair.
    std::lock_guard lock(m_callbackLock);
    m_pAsyncCallBack = callback;
    m_pAsyncCallBackUser = userContext;
}

void CSarnEventListener::messageReceived(long PacketSize, unsigned char* Data, unsigned int, long, short, unsigned long)
{
    // Null data or fewer than 2 bytes: no callback, no parsing and no queueing.
    if (PacketSize < 2 || Data == nullptr) {
        return;
    }
    SarnAsyncMessageCallBack callback;
    void* user;
    {
        // The pair is copied out under the lock and called outside it, so a callback may call
        // ConfigureAsyncMessageCallBack without deadlocking on this mutex.
        std::lock_guard lock(m_callbackLock);
        callback = m_pAsyncCallBack;
        user = m_pAsyncCallBackUser;
    }
    if (callback != nullptr) {
        // The size is clamped for the 16-bit parameter: a 70000-byte packet is reported as 65535.
        callback(static_cast<unsigned short>(std::min<long>(PacketSize, 0xFFFF)), Data, user);
    }

    const Packet packet(Data, static_cast<std::size_t>(PacketSize));
    // Read once, so the whole message uses one handler even if the handler is replaced meanwhile.
    DataLogFileHandler* const log = m_pLog;
    // The front ends' build parses the FTM logs only: no debug messages, no
    // event lines, no CDMA2000 or 1xEVDO logs.
    const bool frontends = m_build == SarnBuild::Frontends;
    bool synchronous = false;
    switch (packet[0]) {
    case kLogCode: {
        // The configured trailer is cut off before parsing. A packet no longer than the trailer,
        // such as 2 bytes against a trailer of 2, is not parsed but is still routed.
        const std::size_t trailer = m_iTrailerSize;
        if (packet.size() > trailer) {
            parseLogPacket(packet.first(packet.size() - trailer), log);
        }
        break;
    }
    case kExtendedMessageCode:
        if (log != nullptr && !frontends) {
            writeExtendedMessage(packet, log);
        }
        break;
    // The front ends' build passes no log, which suppresses event lines while still telling
    // whether the report was the empty reply.
    case kEventCode: synchronous = parseEventReport(packet, frontends ? nullptr : log); break;
    default: break;
    }
    // Every packet that passed the size check is routed, whether or not it was parsed.
    route(packet, synchronous, log);
}

void CSarnEventListener::route(Packet packet, bool synchronous, DataLogFileHandler* log)
{
    const std::uint8_t code = packet[0];
    // Log packets, plain messages, extended messages and every event report but the empty reply
    // count as unasked. Any other first byte is taken as a reply.
    bool unasked = code == kLogCode || code == kMessageCode || code == kExtendedMessageCode
        || (code == kEventCode && !synchronous);
    // A plain message counts as a reply while a send waits for exactly that code.
    if (code == kMessageCode && m_iAwaitedReplyCode == kMessageCode) {
        unasked = false;
    }
    // Oversized packets reach neither queue, although the callback and the parsers have already
    // seen them.
    if (packet.size() > ResponseMessage::kMaxLength) {
        VEMO_LOG_WARN("listener: a packet of %zu bytes does not fit a queue and is dropped", packet.size());
        return;
    }
    const auto length = static_cast<unsigned short>(packet.size());
    const int size = static_cast<int>(packet.size());
    char dump[DataLogFileHandler::kHexDumpBufferSize];
    if (unasked) {
        // While logging is off, unasked traffic is dropped before reaching the asynchronous queue.
        if (!m_bLoggingEnabled) {
            return;
        }
        if (m_pAsyncQueue != nullptr) {
            m_pAsyncQueue->push(packet.data(), length);
        }
        if (log != nullptr && log->WantsLine(LOG_IO)) {
            DataLogFileHandler::FormatHexDump(dump, packet.data(), size);
            log->LogMessage(LOG_IO, "ASYNC REC (%d bytes): %s", size, dump);
        }
        return;
    }
    if (log != nullptr && log->WantsLine(LOG_IO)) {
        DataLogFileHandler::FormatHexDump(dump, packet.data(), size);
        log->LogMessage(LOG_IO, "SYNC REC--listener--(%d bytes): %s", size, dump);
    }
    // Replies reach the synchronous queue whether logging is on or not.
    if (m_pSyncQueue != nullptr) {
        m_pSyncQueue->push(packet.data(), length);
    }
}

bool CSarnEventListener::parseEventReport(Packet packet, DataLogFileHandler* log)
{
    // An empty report (length 0) is the phone's reply to the event switch.
    if (packet.size() >= 3 && u16At(packet, 1) == 0) {
        // Reading the length field needs 3 bytes; a shorter event packet is not taken as the
        // reply.
        return true;
    }
    // The event id sits at bytes 3 and 4, so 5 bytes are needed. Unknown ids are logged as
    // EVENT_NOT_FOUND.
    if (log != nullptr && packet.size() >= 5 && log->WantsLine(LOG_ASYNC)) {
        const int id = u16At(packet, 3);
        char name[kEventTextSize];
        GetEventText(id, name);
        log->LogMessage(LOG_ASYNC, "Event ID: %d, %s", id, name);
    }
    return false;
}

void CSarnEventListener::parseLogPacket(Packet packet, DataLogFileHandler* log)
{
    // Without the two bytes of the log code nothing is parsed.
    if (packet.size() < kLogCodeOffset + 2) {
        return;
    }
    // The front ends' build parses the three FTM logs only.
    const bool ftmOnly = m_build == SarnBuild::Frontends;
    const std::uint16_t code = u16At(packet, kLogCodeOffset);
    // Factory-test logs are told apart by the id at the payload offset; other logs by the log
    // code.
    if (code == kFactoryTestLogCode) {
        if (packet.size() < kLogPayloadOffset + 2) {
            return;
        }
        const std::uint16_t id = u16At(packet, kLogPayloadOffset);
        switch (id) {
        // These three ids are parsed in both builds and end the dispatch here.
        case kWcdmaAgcLogId: parseWcdmaAgcLog(packet, log); return;
        case kGsmBerLogId: ParseGSM_BER_Message(packet, log); return;
        case kWcdmaBerLogId: ParseWCDMA_BER_Message(packet, log); return;
        default: break;
        }
        if (ftmOnly) {
            return;
        }
        switch (id) {
        case kCdma2000AgcC0: ParseNS_AGC_Log(packet, false, 0, log); break;
        case kCdma2000AgcC1: ParseNS_AGC_Log(packet, false, 1, log); break;
        case kEvdoAgcC0: ParseNS_AGC_Log(packet, true, 0, log); break;
        case kEvdoAgcC1: ParseNS_AGC_Log(packet, true, 1, log); break;
        default: break;
        }
        return;
    }
    // Log codes other than the factory-test one are parsed in the main build only.
    if (ftmOnly) {
        return;
    }
    switch (code) {
    case kEvdoPerLogCode: ParseEVDO_PER_Log(packet, log); break;
    case kEvdoFingerLogCode: ParseEVDO_FingerLog(packet, log); break;
    case kCdma2000RdaLogCode: ParseCDMA2000_RDA_Log(packet, log); break;
    case kCdma2000FingerLogCode:
    case kCdma2000FingerLogCode2: ParseCDMA2000_FingerLog(packet, log); break;
    default: break;
    }
}

void CSarnEventListener::parseWcdmaAgcLog(Packet packet, DataLogFileHandler* log)
{
    // A packet shorter than 32 bytes leaves both the AGC bytes and the flag as they were.
    if (packet.size() < kAgcLogEnd) {
        return;
    }
    if (log != nullptr) {
        log->LogMessage(LOG_ASYNC, "        LOG_FTM2_LOG_WCDMA_AGC detected");
    }
    std::lock_guard lock(m_recordLock);
    std::memcpy(m_WCDMA_BER_State.aAGC_Log, packet.data() + kLogPayloadOffset, sizeof m_WCDMA_BER_State.aAGC_Log);
    // The flag stays set until FTM_WCDMA_BER_ClearStatus.
    m_WCDMA_BER_State.bAGC_LogReceived = 1;
    recordUpdatedLocked();
}

void CSarnEventListener::ParseGSM_BER_Message(Packet packet, DataLogFileHandler* log)
{
    // Only a packet long enough for its sub-log gets past here. Ids below 8 belong to GSM, the
    // others to EGPRS.
    const auto known = berSubLog(packet, FTM_LOG_EGPRS_BER_TBF_IND, gsmSubLogLength);
    if (!known) {
        return;
    }
    const unsigned subLog = *known;
    const bool gsm = subLog < 8;
    // Both bytes are read for every sub-log, and a byte past the packet reads as 0. Only the
    // sub-logs that need a value store it.
    const std::uint8_t first = byteAt(packet, kFirstValue);
    const std::uint8_t second = byteAt(packet, kSecondValue);
    {
        std::lock_guard lock(m_recordLock);
        if (gsm) {
            GSM_BER_State& record = m_GSM_BER_State;
            switch (subLog) {
            case LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF:
                record.bSCCH_Found = first;
                record.iSchData = second;
                break;
            // The stored status is inverted: a first byte of 0 stores 1, and any other value
            // stores 0.
            case LOG_FTM2_CHANNEL_ASSIGN_CNF: record.iCHANNEL_ASSIGN_CNF_status = first == 0 ? 1 : 0; break;
            case LOG_FTM2_PH_DATA_IND:
                record.iPH_ChannelType = first;
                record.iPH_CRC_Pass = second;
                break;
            case LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT:
                record.iDED_RPtRxLev_Full = first;
                record.iDED_RPtRxQual_Full = second;
                break;
            default: break;
            }
            // The confirmation flag is set for every known GSM sub-log, including those that carry
            // no value.
            record.bMessageReceived[subLog] = 1;
        } else {
            EGPRS_BER_State& record = m_EGPRS_BER_State;
            if (subLog == FTM_LOG_EGPRS_BER_TBF_IND) {
                // The first byte selects the direction. Any other value changes neither TBF state
                // but still sets the flag below.
                if (first == FTM_LOG_EGPRS_BER_TBF_DL) {
                    record.iDL_TBF_State = second;
                } else if (first == FTM_LOG_EGPRS_BER_TBF_UL) {
                    record.iUL_TBF_State = second;
                }
            } else if (subLog == FTM_LOG_EGPRS_BER_SERVING_MEAS_IND) {
                record.iRxLev_average = first;
            }
            record.bMessageReceived[subLog - FTM_LOG_EGPRS_BER_TBF_IND] = 1;
        }
        // Waiters are woken under the lock, before any log line is written.
        recordUpdatedLocked();
    }
    // The record is updated even when no log is attached.
    if (log == nullptr) {
        return;
    }
    if (gsm) {
        log->LogMessage(LOG_ASYNC, "%s", kGsmSubLogNames[subLog]);
        switch (subLog) {
        case LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF:
            log->LogMessage(LOG_ASYNC, "         LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF.bSCCH_Found = %d", first);
            log->LogMessage(LOG_ASYNC, "            LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF.iSchData = %d", second);
            break;
        case LOG_FTM2_CHANNEL_ASSIGN_CNF:
            log->LogMessage(LOG_ASYNC, "         LOG_FTM2_CHANNEL_ASSIGN_CNF.iCHANNEL_ASSIGN_CNF_status = %d",
                first == 0 ? 1 : 0);
            break;
        case LOG_FTM2_PH_DATA_IND:
            log->LogMessage(LOG_ASYNC, "      LOG_FTM2_PH_DATA_IND.iPH_ChannelType = %d", first);
            log->LogMessage(LOG_ASYNC, "         LOG_FTM2_PH_DATA_IND.iPH_CRC_Pass = %d", second);
            break;
        case LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT:
            log->LogMessage(LOG_ASYNC, "      LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT.iDED_RPtRxLev_Full = %d", first);
            log->LogMessage(LOG_ASYNC, "     LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT.iDED_RPtRxQual_Full = %d", second);
            break;
        default: break;
        }
        return;
    }
    log->LogMessage(LOG_ASYNC, "%s", kEgprsSubLogNames[subLog - FTM_LOG_EGPRS_BER_TBF_IND]);
    if (subLog == FTM_LOG_EGPRS_BER_TBF_IND) {
        log->LogMessage(LOG_ASYNC, "         FTM_LOG_EGPRS_BER_TBF_IND.type = %d", first);
        log->LogMessage(LOG_ASYNC, "        FTM_LOG_EGPRS_BER_TBF_IND.event = %d", second);
    } else if (subLog == FTM_LOG_EGPRS_BER_SERVING_MEAS_IND) {
        log->LogMessage(LOG_ASYNC, "         FTM_LOG_EGPRS_BER_SERVING_MEAS_IND.RxLev_average = %d", first);
    }
}

void CSarnEventListener::ParseWCDMA_BER_Message(Packet packet, DataLogFileHandler* log)
{
    const auto known = berSubLog(packet, FTM_LOG_HSDPA_HS_CHANNEL_START_IND, wcdmaSubLogLength);
    if (!known) {
        return;
    }
    const unsigned subLog = *known;
    const bool wcdma = subLog < 8;
    const std::uint8_t first = byteAt(packet, kFirstValue);
    // The frequency at 20 and the scrambling code at 22 are stored only for ACQUIRE_CNF, the one
    // sub-log required to hold byte 22.
    const std::uint8_t frequency = byteAt(packet, 20);
    const std::uint8_t scramblingCode = byteAt(packet, 22);
    {
        std::lock_guard lock(m_recordLock);
        if (wcdma) {
            WCDMA_BER_State& record = m_WCDMA_BER_State;
            switch (subLog) {
            case LOG_FTM2_WCDMA_ACQUIRE_CNF:
                record.iAcquireStatus = first;
                record.iFrequency = frequency;
                record.iScrCode = scramblingCode;
                break;
            case LOG_FTM2_WCDMA_CPHY_SETUP_CNF: record.iCPHY_SetupStatus = first; break;
            case LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND: record.iPhyChanEstablishedStatus = first; break;
            default: break;
            }
            record.bMessageReceived[subLog] = 1;
        } else {
            HSDPA_BER_State& record = m_HSDPA_BER_State;
            switch (subLog) {
            case FTM_LOG_HSDPA_HS_CHANNEL_START_IND: record.iStartStatus = first; break;
            case FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND: record.iStopStatus = first; break;
            // Any HSDPA sub-log other than start and stop is the third one, the reconfiguration.
            default: record.iReconfigureStatus = first; break;
            }
            record.bMessageReceived[subLog - FTM_LOG_HSDPA_HS_CHANNEL_START_IND] = 1;
        }
        recordUpdatedLocked();
    }
    if (log == nullptr) {
        return;
    }
    if (wcdma) {
        log->LogMessage(LOG_ASYNC, "%s", kWcdmaSubLogNames[subLog]);
        switch (subLog) {
        case LOG_FTM2_WCDMA_ACQUIRE_CNF:
            log->LogMessage(LOG_ASYNC, "        LOG_FTM2_WCDMA_ACQUIRE_CNF.status = %d", first);
            log->LogMessage(LOG_ASYNC, "     LOG_FTM2_WCDMA_ACQUIRE_CNF.frequency = %d", frequency);
            log->LogMessage(LOG_ASYNC, "      LOG_FTM2_WCDMA_ACQUIRE_CNF.scr_code = %d", scramblingCode);
            break;
        case LOG_FTM2_WCDMA_CPHY_SETUP_CNF:
            log->LogMessage(LOG_ASYNC, "         LOG_FTM2_WCDMA_CPHY_SETUP_CNF.status = %d", first);
            break;
        case LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND:
            log->LogMessage(LOG_ASYNC, "      LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND.status = %d", first);
            break;
        default: break;
        }
        return;
    }
    log->LogMessage(LOG_ASYNC, "%s", kHsdpaSubLogNames[subLog - FTM_LOG_HSDPA_HS_CHANNEL_START_IND]);
    switch (subLog) {
    case FTM_LOG_HSDPA_HS_CHANNEL_START_IND:
        log->LogMessage(LOG_ASYNC, "        FTM_LOG_HSDPA_HS_CHANNEL_START_IND.status = %d", first);
        break;
    case FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND:
        log->LogMessage(LOG_ASYNC, "        FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND.status = %d", first);
        break;
    default:
        log->LogMessage(LOG_ASYNC, "        FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND.ReconfigureStatus = %d", first);
        break;
    }
}

bool CSarnEventListener::ParseExtendedMessage(const unsigned char* data, long size, ExtendedMessage* message)
{
    // On failure *message is left untouched; it is reset only once the header is known to be
    // there.
    if (data == nullptr || size < static_cast<long>(kExtendedHeader) || data[0] != kExtendedMessageCode) {
        return false;
    }
    const Packet packet(data, static_cast<std::size_t>(size));
    *message = ExtendedMessage{};
    message->iCommandCode = packet[0];
    message->iTimeStampType = packet[1];
    message->iNumArgs = packet[2];
    message->iDropCount = packet[3];
    std::memcpy(message->aTimeStamp, packet.data() + 4, sizeof message->aTimeStamp);
    message->iLineNumber = u16At(packet, 12);
    message->iSubsystemId = u16At(packet, 14);
    message->iSubsystemMask = u32At(packet, 16);
    // At most three arguments are kept. For a count of 5, arguments 0 to 2 are read and the format
    // starts at 20 + 4 * 5 = 40.
    const std::size_t taken = std::min<std::size_t>(message->iNumArgs, 3);
    for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t at = kExtendedHeader + 4 * i;
        // An argument that runs past the packet reads as 0.
        message->iArgs[i] = at + 4 <= packet.size() ? u32At(packet, at) : 0;
    }
    // The texts follow every argument the count announces, taken or not.
    const std::size_t formatStart = kExtendedHeader + 4 * static_cast<std::size_t>(message->iNumArgs);
    const std::size_t formatEnd = copyText(packet, formatStart, message->sFormat, sizeof message->sFormat);
    // The file name starts right after the format's terminator.
    copyText(packet, formatEnd + 1, message->sFileName, sizeof message->sFileName);
    return true;
}

void CSarnEventListener::writeExtendedMessage(Packet packet, DataLogFileHandler* log)
{
    // Nothing is parsed when the log takes no ASYNC lines.
    if (!log->WantsLine(LOG_ASYNC)) {
        return;
    }
    ExtendedMessage message;
    if (!ParseExtendedMessage(packet.data(), static_cast<long>(packet.size()), &message)) {
        return;
    }
    // The format text is the phone's: it goes through the safe formatter and
    // never reaches printf as a format.
    const std::string text = vemo::client::formatPhoneText(message.sFormat, message.iArgs);
    // The 32-bit mask is printed through an int conversion.
    log->LogMessage(LOG_ASYNC, "Debug Msg: %d.%d - %s-%d\t%s", message.iSubsystemId,
        static_cast<int>(message.iSubsystemMask), message.sFileName, message.iLineNumber, text.c_str());
}

void CSarnEventListener::GetEventText(int id, char* text)
{
    // Negative ids are never looked up.
    const char* name = id < 0 ? nullptr : vemo::client::findEventName(static_cast<std::uint32_t>(id));
    // The name is truncated to kEventTextSize, terminator included.
    std::snprintf(text, kEventTextSize, "%s", name != nullptr ? name : "EVENT_NOT_FOUND");
}

template <typename Record> bool CSarnEventListener::copyRecord(const Record& record, Record* copy) const
{
    // A null destination returns false without taking the lock.
    if (copy == nullptr) {
        return false;
    }
    // The copy is made under the record lock, so it never mixes fields from before and after a
    // parser's update.
    std::lock_guard lock(m_recordLock);
    *copy = record;
    return true;
}

const char* CSarnEventListener::BerSubLogName(std::uint16_t ftmLogId, unsigned subLog)
{
    const bool gsm = ftmLogId == kGsmBerLogId;
    if (!gsm && ftmLogId != kWcdmaBerLogId) {
        return nullptr;
    }
    // The second family is fixed at ids 64 to 66 here, and the tables are indexed from 64.
    if (subLog < 8) {
        return gsm ? kGsmSubLogNames[subLog] : kWcdmaSubLogNames[subLog];
    }
    if (subLog >= 64 && subLog < 67) {
        return gsm ? kEgprsSubLogNames[subLog - 64] : kHsdpaSubLogNames[subLog - 64];
    }
    return nullptr;
}

void CSarnEventListener::recordUpdatedLocked()
{
    // Callers hold m_recordLock, which the waiters in WaitForRecordUpdate also use.
    ++m_iRecordUpdates;
    m_recordUpdated.notify_all();
}

std::uint64_t CSarnEventListener::RecordUpdateCount() const
{
    std::lock_guard lock(m_recordLock);
    return m_iRecordUpdates;
}

bool CSarnEventListener::WaitForRecordUpdate(std::uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_recordLock);
    // True once the counter differs from `seen`. Reading RecordUpdateCount before sending, say 7,
    // and waiting with 7 catches an update that lands before the wait begins.
    return m_recordUpdated.wait_for(lock, timeout, [&] { return m_iRecordUpdates != seen; });
}

bool CSarnEventListener::FTM_GSM_BER_ClearStatus()
{
    std::lock_guard lock(m_recordLock);
    // Only the confirmation flags are cleared; the stored values stay.
    std::fill(std::begin(m_GSM_BER_State.bMessageReceived), std::end(m_GSM_BER_State.bMessageReceived), 0);
    return true;
}

bool CSarnEventListener::FTM_GSM_BER_GetStatus(GSM_BER_State* state)
{
    return copyRecord(m_GSM_BER_State, state);
}

bool CSarnEventListener::FTM_EGPRS_BER_ClearStatus()
{
    std::lock_guard lock(m_recordLock);
    // Entry 3 and the receive level keep their values; the front ends' build
    // keeps the two TBF states too.
    std::fill(m_EGPRS_BER_State.bMessageReceived, m_EGPRS_BER_State.bMessageReceived + 3, 0);
    if (m_build == SarnBuild::Main) {
        m_EGPRS_BER_State.iUL_TBF_State = FTM_LOG_EGPRS_TBF_EVENT_NONE;
        m_EGPRS_BER_State.iDL_TBF_State = FTM_LOG_EGPRS_TBF_EVENT_NONE;
    }
    return true;
}

bool CSarnEventListener::FTM_EGPRS_BER_GetStatus(EGPRS_BER_State* state)
{
    return copyRecord(m_EGPRS_BER_State, state);
}

bool CSarnEventListener::FTM_WCDMA_BER_ClearStatus()
{
    std::lock_guard lock(m_recordLock);
    std::fill(std::begin(m_WCDMA_BER_State.bMessageReceived), std::end(m_WCDMA_BER_State.bMessageReceived), 0);
    // The AGC flag is cleared too; the AGC bytes themselves stay.
    m_WCDMA_BER_State.bAGC_LogReceived = 0;
    return true;
}

bool CSarnEventListener::FTM_WCDMA_BER_GetStatus(WCDMA_BER_State* state)
{
    return copyRecord(m_WCDMA_BER_State, state);
}

bool CSarnEventListener::FTM_HSDPA_BER_ClearStatus()
{
    std::lock_guard lock(m_recordLock);
    std::fill(std::begin(m_HSDPA_BER_State.bMessageReceived), std::end(m_HSDPA_BER_State.bMessageReceived), 0);
    return true;
}

bool CSarnEventListener::FTM_HSDPA_BER_GetStatus(HSDPA_BER_State* state)
{
    return copyRecord(m_HSDPA_BER_State, state);
}

void CSarnEventListener::ForgetConfirmation(StatusRecord record, unsigned entry)
{
    const auto forget = [entry](auto& flags) {
        // An entry beyond the record's flag array changes nothing.
        if (entry < std::size(flags)) {
            flags[entry] = 0;
        }
    };
    std::lock_guard lock(m_recordLock);
    switch (record) {
    case StatusRecord::Gsm: forget(m_GSM_BER_State.bMessageReceived); break;
    case StatusRecord::Egprs: forget(m_EGPRS_BER_State.bMessageReceived); break;
    case StatusRecord::Wcdma: forget(m_WCDMA_BER_State.bMessageReceived); break;
    case StatusRecord::Hsdpa: forget(m_HSDPA_BER_State.bMessageReceived); break;
    case StatusRecord::Cdma2000: forget(m_CDMA2000_NS_Status.bEventReceived); break;
    case StatusRecord::Evdo: forget(m_EVDO_NS_Status.bEventReceived); break;
    }
}
