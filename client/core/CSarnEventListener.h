// The client library's own listener: every packet that reaches a command
// object passes through its messageReceived once, on the dispatcher's thread
// (direct road) or the server client's event thread (server road). It sorts
// each packet into the command object's synchronous or asynchronous queue,
// keeps the radio test status records that the test sessions poll from the
// caller's thread (guarded by a short lock, handed out by copy), calls the
// program's raw message callback, and writes readable lines for logs, debug
// messages and events into the text log. It never sends to the phone.
// Embedded in the command object, which owns the two queues and the log.
#pragma once

#include "client/core/sarn_build.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "client/core/CSarnEvents_Listener.h"
#include "client/core/radio_status_records.h"
#include "protocol/diag_commands.h"

class CSarnMessageQueue;
class DataLogFileHandler;

// The program's raw message callback: every packet, with its size, as it
// arrives; the bytes are valid during the call only.
using SarnAsyncMessageCallBack = void (*)(unsigned short size, unsigned char* data, void* userContext);

class CSarnEventListener : public CSarnEvents_Listener {
public:
    // First bytes of the packets the phone sends on its own.
    static constexpr std::uint8_t kLogCode = vemo::protocol::kDiagLogPacket;
    static constexpr std::uint8_t kMessageCode = vemo::protocol::DIAG_MSG_F;
    static constexpr std::uint8_t kEventCode = vemo::protocol::kDiagEventReport;
    static constexpr std::uint8_t kExtendedMessageCode = vemo::protocol::kDiagExtendedMessage;
    // A log packet: its code, a byte, two lengths, the log code at 6, the
    // time stamp; the log's own fields start at 16 (a factory-test log's id
    // first, its record handed out from there).
    static constexpr std::size_t kLogCodeOffset = 6;
    static constexpr std::size_t kLogPayloadOffset = 16;
    // Log code of the factory-test logs (an item of equipment 1) and the ids
    // the listener reads.
    static constexpr std::uint16_t kFactoryTestLogCode = 4476;
    static constexpr std::uint8_t kFactoryTestLogEquipment = 1;
    static constexpr std::uint16_t kWcdmaAgcLogId = 4100;
    static constexpr std::uint16_t kGsmBerLogId = 4101;
    static constexpr std::uint16_t kWcdmaBerLogId = 4102;
    // Log codes of the non-signalling statistics, and their factory-test
    // AGC log ids (chains 0 and 1).
    static constexpr std::uint16_t kEvdoPerLogCode = 4200;
    static constexpr std::uint16_t kEvdoFingerLogCode = 4234;
    static constexpr std::uint16_t kCdma2000RdaLogCode = 4313;
    static constexpr std::uint16_t kCdma2000FingerLogCode = 4506;
    static constexpr std::uint16_t kCdma2000FingerLogCode2 = 4508;
    static constexpr std::uint16_t kCdma2000AgcC0 = 4;
    static constexpr std::uint16_t kEvdoAgcC0 = 5;
    static constexpr std::uint16_t kCdma2000AgcC1 = 6;
    static constexpr std::uint16_t kEvdoAgcC1 = 7;
    // GetEventText's buffer: the longest name and its terminator.
    static constexpr int kEventTextSize = 46;
    // No request waits for a reply (SetAwaitedReplyCode).
    static constexpr int kNoAwaitedReply = -1;

    CSarnEventListener(CSarnMessageQueue* asyncQueue, CSarnMessageQueue* syncQueue);
    // Which build of the library the listener behaves as; set by its owner
    // before the first message.
    void SetBuild(SarnBuild build) { m_build = build; }
    CSarnEventListener(const CSarnEventListener& other);
    CSarnEventListener& operator=(const CSarnEventListener& other);
    ~CSarnEventListener() override;

    void messageReceived(long PacketSize, unsigned char* Data, unsigned int Cat, long EventType,
        short RequesterInstanceId, unsigned long RequesterCallbackCode) override;

    // Null switches the callback off.
    void ConfigureAsyncMessageCallBack(void* userContext, SarnAsyncMessageCallBack callback);
    // When off, logs, debug messages and event reports are parsed but not queued.
    void SetLoggingEnabled(bool enabled) { m_bLoggingEnabled = enabled; }
    bool IsLoggingEnabled() const { return m_bLoggingEnabled; }
    void SetDataLogHandler(DataLogFileHandler* log) { m_pLog = log; }
    // Bytes at the end of each packet that are not the phone's (the frame's
    // CRC, which the direct road delivers with the packet): the parsers stop
    // before them, so a record cut short never reads them as its values.
    // Queues and the raw callback still get the packet whole.
    void SetTrailerSize(std::size_t bytes) { m_iTrailerSize = bytes; }
    CSarnMessageQueue* GetAsyncQueue() const { return m_pAsyncQueue; }
    CSarnMessageQueue* GetSyncQueue() const { return m_pSyncQueue; }

    // Set by the direct road while a request waits for its reply. A reply
    // whose code the phone also sends unasked (31, the message level) would
    // otherwise land in the asynchronous queue, where the waiting request
    // never sees it: while a request waits for code 31, packets with that
    // code go to the synchronous queue.
    void SetAwaitedReplyCode(int code) { m_iAwaitedReplyCode = code; }
    int GetAwaitedReplyCode() const { return m_iAwaitedReplyCode; }

    bool FTM_GSM_BER_ClearStatus();
    bool FTM_GSM_BER_GetStatus(GSM_BER_State* state);
    bool FTM_EGPRS_BER_ClearStatus();
    bool FTM_EGPRS_BER_GetStatus(EGPRS_BER_State* state);
    bool FTM_WCDMA_BER_ClearStatus();
    bool FTM_WCDMA_BER_GetStatus(WCDMA_BER_State* state);
    bool FTM_HSDPA_BER_ClearStatus();
    bool FTM_HSDPA_BER_GetStatus(HSDPA_BER_State* state);

    // The records whose received flags the test sessions wait for.
    enum class StatusRecord { Gsm, Egprs, Wcdma, Hsdpa, Cdma2000, Evdo };
    // Sets one received flag back to 0 (by sub-log id for GSM and WCDMA, id
    // - 64 for EGPRS and HSDPA, by event for CDMA2000 and EVDO); the
    // record's values and other flags stay, and an entry the record does
    // not have changes nothing. A session calls it just before the request
    // whose confirmation it then waits for, so that a confirmation left from
    // an earlier request cannot answer for this one.
    void ForgetConfirmation(StatusRecord record, unsigned entry);

    // The non-signalling statistics. ClearStatus zeroes a record (CDMA2000:
    // and stores whether the next RDA log is skipped); GetStatus computes
    // the averages, dB values and rates into the record and copies it
    // (false for a null destination). Statistics switches: CDMA2000 types
    // 0 to 4, EVDO 0 to 3, others false. The radio configuration (1 to 5)
    // and reverse rate (0 to 3) steer the symbol and frame counting; a value
    // out of range returns false and keeps the setting. The dynamic range
    // (type 0: 85.3 dB from -106; others: 102.4 from -115) with the
    // transmit offset converts raw AGC values; zero until first set.
    bool FTM_CDMA2000_NS_ClearStatus(bool skipFirstRdaLog);
    bool FTM_CDMA2000_NS_GetStatus(FTM_CDMA2000_NS_Status_Struct* status);
    bool FTM_CDMA2000_NS_SetStatisticsState(int logType, bool enable);
    bool Set_CurrentCDMA2000_SetRadioConfiguration(int radioConfiguration);
    bool Set_CurrentCDMA2000_SetDataRate(int rate);
    bool FTM_CDMA2000_NS_SetDynamicRangeParams(int type, double transmitOffset);
    bool FTM_EVDO_NS_ClearStatus();
    bool FTM_EVDO_NS_GetStatus(FTM_EVDO_NS_Status_Struct* status);
    bool FTM_EVDO_NS_SetStatisticsState(int logType, bool enable);
    bool FTM_EVDO_NS_SetDynamicRangeParams(int type, double transmitOffset);

    // How many packets have updated a record so far. A caller that copied
    // a record after reading the count sleeps in WaitForRecordUpdate until
    // a later packet updates one (true) or the time-out passes (false).
    std::uint64_t RecordUpdateCount() const;
    bool WaitForRecordUpdate(std::uint64_t seen, std::chrono::milliseconds timeout) const;

    // The text-log name of a sub-log of the bit-error-rate logs (4101 or
    // 4102); null for one the parsers do not know.
    static const char* BerSubLogName(std::uint16_t ftmLogId, unsigned subLog);
    // Writes the event's name, or "EVENT_NOT_FOUND", into `text`, which
    // holds kEventTextSize characters.
    static void GetEventText(int id, char* text);
    // Parses an extended debug message of `size` bytes; false when it is not
    // one (first byte not 121) or too short for its header. Arguments and
    // texts that the packet does not hold read as 0 and empty; each text
    // keeps what fits its field.
    static bool ParseExtendedMessage(const unsigned char* packet, long size, ExtendedMessage* message);

private:
    using Packet = std::span<const std::uint8_t>;

    void parseLogPacket(Packet packet, DataLogFileHandler* log);
    void parseWcdmaAgcLog(Packet packet, DataLogFileHandler* log);
    void ParseGSM_BER_Message(Packet packet, DataLogFileHandler* log);
    void ParseWCDMA_BER_Message(Packet packet, DataLogFileHandler* log);
    void writeExtendedMessage(Packet packet, DataLogFileHandler* log);
    bool parseEventReport(Packet packet, DataLogFileHandler* log);
    void route(Packet packet, bool synchronous, DataLogFileHandler* log);

    // The non-signalling statistics of CDMA2000 and EVDO
    // (CSarnEventListener_NsStatistics.cpp). A log too short for the fields
    // it is read for changes nothing; records that run past the packet end
    // the walk at the last whole one.
    void ParseNS_AGC_Log(Packet packet, bool evdo, int chain, DataLogFileHandler* log);
    void ParseCDMA2000_FingerLog(Packet packet, DataLogFileHandler* log);
    void ParseCDMA2000_RDA_Log(Packet packet, DataLogFileHandler* log);
    void ParseEVDO_FingerLog(Packet packet, DataLogFileHandler* log);
    void ParseEVDO_PER_Log(Packet packet, DataLogFileHandler* log);

    void copyFrom(const CSarnEventListener& other);
    // Counts an update (the record lock held) and wakes the waiters.
    void recordUpdatedLocked();
    // Copies a record under the record lock; false for a null destination.
    template <typename Record> bool copyRecord(const Record& record, Record* copy) const;

    CSarnMessageQueue* m_pAsyncQueue;
    CSarnMessageQueue* m_pSyncQueue;
    std::atomic<bool> m_bLoggingEnabled{false};

    // The records, written on the delivering thread and read by copy on the
    // caller's thread; every access holds the lock.
    mutable std::mutex m_recordLock;
    mutable std::condition_variable m_recordUpdated;
    std::uint64_t m_iRecordUpdates = 0;
    GSM_BER_State m_GSM_BER_State{};
    EGPRS_BER_State m_EGPRS_BER_State{};
    WCDMA_BER_State m_WCDMA_BER_State{};
    HSDPA_BER_State m_HSDPA_BER_State{};
    FTM_CDMA2000_NS_Status_Struct m_CDMA2000_NS_Status{};
    bool m_bCDMA2000_Statistics[FTM_CDMA2000_NS_Log_Count]{};
    FTM_EVDO_NS_Status_Struct m_EVDO_NS_Status{};
    bool m_bEVDO_Statistics[FTM_EVDO_NS_Log_Count]{};
    std::uint32_t m_iCDMA2000_RadioConfiguration = 0;
    std::int32_t m_iCDMA2000_DataRate = 0;
    std::uint32_t m_iSymbolsPerFCH_Frame = 0;
    std::uint32_t m_iSymbolsPerDCCH_Frame = 0;
    FTM_NS_DynamicRange m_CDMA2000_DynamicRange{};
    FTM_NS_DynamicRange m_EVDO_DynamicRange{};
    bool m_bSkipNextRDA_Log = false;

    // The callback pair changes from the caller's thread while packets arrive.
    mutable std::mutex m_callbackLock;
    SarnAsyncMessageCallBack m_pAsyncCallBack = nullptr;
    void* m_pAsyncCallBackUser = nullptr;

    std::atomic<DataLogFileHandler*> m_pLog{nullptr};
    std::atomic<int> m_iAwaitedReplyCode{kNoAwaitedReply};
    std::atomic<std::size_t> m_iTrailerSize{0};
    SarnBuild m_build = SarnBuild::Main;
};
