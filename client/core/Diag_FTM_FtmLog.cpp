// FTM log collection: the FTM log switched on (its row in
// ftm_requests.def), log code 0x117C in the phone's log mask, phone logging
// on and the asynchronous queue emptied; and the wait for the next record
// of one FTM log id, which sleeps on the queue until a packet arrives.
#include <algorithm>
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "platform/tick.h"
#include "protocol/byte_io.h"

namespace {

constexpr std::uint16_t kFtmLogCode = CSarnEventListener::kFactoryTestLogCode;
constexpr std::uint8_t kFtmLogEquipment = CSarnEventListener::kFactoryTestLogEquipment;
constexpr std::size_t kRecordOffset = CSarnEventListener::kLogPayloadOffset;
// FTM_LOG_StartFTM_Log passes this interval and this buffer count to FTM_LOG_ENABLE.
constexpr std::uint32_t kStartInterval = 20;
constexpr std::uint32_t kStartBuffers = 1;

} // namespace

bool Diag_FTM::FTM_LOG_StartFTM_Log(std::uint16_t iLogCode)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_LOG_StartFTM_Log( iLogCode = %d )", iLogCode);
    // The first failure stops the start, leaving the logging state and the queue untouched.
    if (!FTM_LOG_ENABLE(iLogCode, kStartInterval, kStartBuffers)
        || !DIAG_AddExtendedLogCode(kFtmLogEquipment, kFtmLogCode)) {
        return false;
    }
    DIAG_SetPhoneLoggingState(true);
    // Clearing the queue after enabling means later waits see only records that arrive from now
    // on.
    m_asyncQueue.clear();
    return true;
}

bool Diag_FTM::FTM_LOG_StopFTM_Log(std::uint16_t iLogCode)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_LOG_StopFTM_Log( iLogCode = %d )", iLogCode);
    if (!FTM_LOG_DISABLE(iLogCode)) {
        return false;
    }
    DIAG_SetPhoneLoggingState(true);
    // Clearing here keeps records queued before the stop from being returned by a later wait.
    m_asyncQueue.clear();
    return true;
}

bool Diag_FTM::FTM_LOG_WaitForNextLog(std::uint16_t iLogCode, FTM2LogMessage* pMessage, std::uint16_t* piSize,
    std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_LOG_WaitForNextLog( iLogCode = %d, iTimeOut_ms = %d)", iLogCode,
        static_cast<int>(iTimeOut_ms));
    if (pMessage == nullptr || piSize == nullptr) {
        return false;
    }
    const vemo::platform::Stopwatch watch;
    const bool found = takeFtmLog(iLogCode, pMessage, piSize, iTimeOut_ms, false);
    const auto elapsed = static_cast<int>(watch.elapsed().count());
    // The time spent is logged only when it is non-zero.
    if (elapsed > 0) {
        m_log.LogMessage(LOG_RET, "%s%d", "Total time waiting for log: ", elapsed);
    }
    m_log.LogMessage(LOG_RET, "SARN_FTM_LOG_WaitForNextLog( ) -- Log code found: %s", found ? "YES" : "NO");
    return found;
}

bool Diag_FTM::takeFtmLog(std::uint16_t iLogCode, FTM2LogMessage* pMessage, std::uint16_t* piSize,
    std::uint32_t iTimeOut_ms, bool queuedOnly)
{
    const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(iTimeOut_ms)};
    *piSize = 0;
    bool found = false;
    ResponseMessage packet;
    for (;;) {
        // Outside queuedOnly mode, the queue is drained even after the deadline. Each match
        // overwrites pMessage, so the last matching record wins, and packets that do not match are
        // dropped.
        while ((!queuedOnly || !deadline.expired()) && m_asyncQueue.pop(&packet)) {
            const std::size_t length = phoneLength(packet);
            const unsigned char* bytes = packet.aData;
            // A record must hold at least its 2-byte id at kRecordOffset to be compared.
            if (length < kRecordOffset + 2 || bytes[0] != CSarnEventListener::kLogCode
                || vemo::protocol::loadU16(bytes + CSarnEventListener::kLogCodeOffset) != kFtmLogCode
                || vemo::protocol::loadU16(bytes + kRecordOffset) != iLogCode) {
                continue;
            }
            // The copy is capped at sizeof(FTM2LogMessage), and *piSize reports the bytes actually
            // copied.
            const std::size_t size = std::min(length - kRecordOffset, sizeof(FTM2LogMessage));
            std::memcpy(pMessage, bytes + kRecordOffset, size);
            *piSize = static_cast<std::uint16_t>(size);
            found = true;
        }
        if (found || queuedOnly || deadline.expired()) {
            break;
        }
        // This sleeps until a packet arrives or the time left runs out, then loops back to drain
        // the queue.
        m_asyncQueue.waitForMessage(deadline.remaining());
    }
    return found;
}

bool Diag_FTM::startFrontendsFtmLog(std::uint16_t iLogId, std::uint32_t iPeriod)
{
    // Phone logging is switched on even when enabling fails, and the result reports only the
    // enable and the log-code setting.
    const bool enabled = FTM_LOG_ENABLE(iLogId, iPeriod, 1) && setFtmLogCodeOnly();
    DIAG_SetPhoneLoggingState(true);
    return enabled;
}

bool Diag_FTM::setFtmLogCodeOnly()
{
    return DIAG_SetExtendedLogCode(kFtmLogEquipment, kFtmLogCode, kFtmLogLastItem);
}
