// Phone logging of the command object: the phone's extended log masks (log
// ranges, setting, adding and clearing codes), message level and filter,
// event reports, and the readers of the asynchronous queue that the own
// listener fills while logging is on (next log, logs of one code, search
// for a debug message), with the parser of extended debug messages.
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"
#include "platform/tick.h"

using vemo::protocol::ByteReader;
using vemo::protocol::storeU32;

namespace {

// Command byte that DIAG_SetExtendedLogMask writes first in every extended log mask request, ahead
// of three zero bytes and the 32-bit operation.
constexpr std::uint8_t kExtendedLogMaskCode = 115;
// The message level request has the code of the messages it asks for, the
// event report switch that of the reports.
constexpr std::uint8_t kMessageLevelCode = CSarnEventListener::kMessageCode;
constexpr std::uint8_t kMessageFilterCode = 125;
constexpr std::uint8_t kMessageFilterSetMask = 4;
constexpr std::uint8_t kEventReportCode = CSarnEventListener::kEventCode;

// The value goes out as the request's 32-bit operation. Read ranges and read mask get their answer
// back in the caller's data buffer, because DIAG_SetExtendedLogMask copies the reply's tail into
// it. Set mask sends equipment id, last item and mask bytes.
enum LogMaskOperation : std::uint32_t {
    kReadRanges = 1,
    kSetMask = 3,
    kReadMask = 4,
};

// The ranges answer holds one 32-bit last item per equipment, so 16 equipments give 64 bytes, and
// equipment n's entry starts at byte 4 × n.
constexpr std::size_t kEquipmentCount = 16;
constexpr std::size_t kRangeBytes = kEquipmentCount * 4;
// Extended log mask request: code, three padding bytes, the operation.
constexpr std::size_t kLogMaskHeader = 8;
// Mask data: equipment id and last item before the mask bytes.
constexpr std::size_t kMaskDataHeader = 8;

// Bytes needed for bits 0 through lastItem: lastItem 15 gives 15 / 8 + 1 = 2 bytes, and lastItem
// 100 gives 13.
std::uint32_t maskBytesFor(std::uint32_t lastItem)
{
    return lastItem / 8 + 1;
}

// True only when the packet has the two code bytes at kLogCodeOffset, its first byte is the
// listener's log command, and the 16-bit code there equals logCode. A packet too short for the
// code is rejected before anything is read.
bool isLogOf(const unsigned char* packet, unsigned short length, std::uint16_t logCode)
{
    const ByteReader view(packet, length);
    return view.has(CSarnEventListener::kLogCodeOffset, 2) && view.u8(0) == CSarnEventListener::kLogCode
        && view.u16(CSarnEventListener::kLogCodeOffset) == logCode;
}

} // namespace

// Only switches the listener's flag. Nothing is sent to the phone, and the call always returns
// true.
bool Diag_FTM::DIAG_SetPhoneLoggingState(bool bEnableLogging)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SetPhoneLoggingState(bEnableLogging=%d)", bEnableLogging ? 1 : 0);
    m_listener.SetLoggingEnabled(bEnableLogging);
    return true;
}

// The same buffer is both request data and answer: it goes out after the 8-byte header, and on
// success the last iOperationDataSize reply bytes overwrite it. A null buffer is accepted only
// with size 0.
bool Diag_FTM::DIAG_SetExtendedLogMask(std::uint32_t iOperation, unsigned char* piOperationData,
    unsigned short iOperationDataSize)
{
    m_log.LogMessage(LOG_FN,
        "SARN_DIAG_SetExtendedLogMask( iOperation = 0x%X, piOperationData[0] = 0x%X, "
        "iOperationDataSize=%d)",
        iOperation, piOperationData != nullptr && iOperationDataSize > 0 ? piOperationData[0] : 0u, iOperationDataSize);
    // Refused before the packet is touched, so an oversized request leaves the previous packet's
    // contents in place.
    if ((piOperationData == nullptr && iOperationDataSize != 0)
        || kLogMaskHeader + iOperationDataSize > CommandPacket::kCapacity) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kExtendedLogMaskCode);
    m_packet.Append8(0);
    m_packet.Append16(0);
    m_packet.Append32(iOperation);
    if (iOperationDataSize > 0) {
        m_packet.AppendBytes(piOperationData, iOperationDataSize);
    }
    if (!Send()) {
        return false;
    }
    // The answer ends with the operation's data; a reply too short to hold
    // it has none to give back.
    const unsigned short length = m_packet.ReplyLength();
    if (length < kLogMaskHeader + iOperationDataSize) {
        return false;
    }
    if (iOperationDataSize > 0) {
        // Copied from the reply's end rather than from byte 8, so any reply bytes between the
        // header and the data are skipped.
        std::memcpy(piOperationData, m_packet.Reply() + length - iOperationDataSize, iOperationDataSize);
    }
    return true;
}

// Sends read ranges with a zeroed 64-byte buffer that the reply refills, then takes the chosen
// equipment's entry: equipment 1 is read from bytes 4 to 7. An id of 16 or more, or a null
// out-pointer, fails without a request.
bool Diag_FTM::DIAG_GetLogRanges(std::uint8_t iEquipmentID, std::uint32_t* piLastItem)
{
    if (iEquipmentID >= kEquipmentCount || piLastItem == nullptr) {
        return false;
    }
    unsigned char ranges[kRangeBytes] = {};
    if (!DIAG_SetExtendedLogMask(kReadRanges, ranges, sizeof ranges)) {
        return false;
    }
    *piLastItem = ByteReader(ranges, sizeof ranges).u32(4 * static_cast<std::size_t>(iEquipmentID));
    return true;
}

// Shared by the add and clear calls. sCaller only names the caller in the failure lines, and the
// last item is written out even when it is then refused.
bool Diag_FTM::readLogRangeLastItem(std::uint8_t iEquipmentID, const char* sCaller, std::uint32_t* piLastItem)
{
    if (!DIAG_GetLogRanges(iEquipmentID, piLastItem)) {
        m_log.LogMessage(LOG_RET, "%s() -- failed to get log range", sCaller);
        return false;
    }
    // The masks hold 4096 items; a larger range would overflow them.
    if (*piLastItem >= kMaxLogItems) {
        m_log.LogMessage(LOG_RET, "%s() -- log range %u of equipment %d exceeds %u items", sCaller, *piLastItem,
            iEquipmentID, kMaxLogItems);
        return false;
    }
    return true;
}

// The code's top four bits must equal the equipment, and its low twelve bits are the item. Code
// 0x1123 on equipment 1 is item 291, which sets bit 3 of byte 36. Bits are only ever added, and
// the caller must supply at least item / 8 + 1 bytes.
bool Diag_FTM::DIAG_MakeLogMask(std::uint16_t iLogCode, std::uint8_t iEquipmentID, unsigned char* piMask)
{
    if (piMask == nullptr || (iLogCode >> 12) != iEquipmentID) {
        return false;
    }
    const unsigned item = iLogCode & 0x0FFFu;
    piMask[item / 8] = static_cast<unsigned char>(piMask[item / 8] | 1u << (item % 8));
    return true;
}

// ORs mask A into B byte by byte and reports whether B held a bit A lacked. With A = 0x01 and B =
// 0x03, the result is true and B stays 0x03. With B = 0x01 the result is false.
bool Diag_FTM::DIAG_CombineMasks(const unsigned char* piMaskA, unsigned char* piMaskB, std::uint32_t iLength)
{
    bool added = false;
    for (std::uint32_t i = 0; i < iLength; ++i) {
        added = added || (piMaskB[i] & ~piMaskA[i]) != 0;
        piMaskB[i] = static_cast<unsigned char>(piMaskB[i] | piMaskA[i]);
    }
    return added;
}

// The set carries a mask holding only this code's bit, so the phone stops logging every other code
// of the equipment. Use DIAG_AddExtendedLogCodes to keep those codes.
bool Diag_FTM::DIAG_SetExtendedLogCode(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint16_t iLastItem)
{
    m_log.LogMessage(LOG_RET, "SARN_DIAG_SetExtendedLogCode(0x%X,0x%X)", iEquipmentID, iLogCode);
    const std::uint32_t maskBytes = (static_cast<std::uint32_t>(iLastItem) + 7) / 8;
    const unsigned item = iLogCode & 0x0FFFu;
    // A code of another equipment, or one whose bit the mask does not hold,
    // cannot be set.
    if ((iLogCode >> 12) != iEquipmentID || iLastItem >= kMaxLogItems || item > iLastItem || item / 8 >= maskBytes) {
        return false;
    }
    // Zeroed so that the one bit from DIAG_MakeLogMask is the only one set. The header is
    // equipment id, then last item.
    unsigned char data[kMaskDataHeader + kLogMaskBytes] = {};
    storeU32(data, iEquipmentID);
    storeU32(data + 4, iLastItem);
    DIAG_MakeLogMask(iLogCode, iEquipmentID, data + kMaskDataHeader);
    return DIAG_SetExtendedLogMask(kSetMask, data, static_cast<unsigned short>(kMaskDataHeader + maskBytes));
}

// Reads the range, then the phone's mask, then ORs in the listed codes. A set is sent only when a
// listed code is new. Phone logging is switched on at the end whether or not the set succeeded.
bool Diag_FTM::DIAG_AddExtendedLogCodes(std::uint8_t iEquipmentID, const std::uint16_t* piLogCodeList,
    std::uint16_t iLogCodeListSize)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_AddExtendedLogCodes( iEquipmentID = %d,iLogCodeListSize = %d)", iEquipmentID,
        iLogCodeListSize);
    if (piLogCodeList == nullptr && iLogCodeListSize != 0) {
        return false;
    }
    std::uint32_t lastItem = 0;
    if (!readLogRangeLastItem(iEquipmentID, "SARN_DIAG_AddExtendedLogCodes", &lastItem)) {
        return false;
    }
    // Example: last item 100 gives 13 mask bytes, so every request here carries 8 + 13 = 21 bytes
    // of data.
    const std::uint32_t maskBytes = maskBytesFor(lastItem);
    const auto dataSize = static_cast<unsigned short>(kMaskDataHeader + maskBytes);

    // The phone's current mask. Without it a set request would clear every
    // code the phone logs now, so a failed read fails the call.
    unsigned char current[kMaskDataHeader + kLogMaskBytes] = {};
    // The read request names the equipment and range, and the reply's tail then overwrites all of
    // current, including these two words.
    storeU32(current, iEquipmentID);
    storeU32(current + 4, lastItem);
    if (!DIAG_SetExtendedLogMask(kReadMask, current, dataSize)) {
        m_log.LogMessage(LOG_RET, "SARN_DIAG_AddExtendedLogCodes: Error fetching current log mask");
        return false;
    }
    // A reply for another equipment is not a failure: its mask is dropped and only the listed
    // codes are set.
    if (ByteReader(current, sizeof current).u32(0) != iEquipmentID) {
        m_log.LogMessage(LOG_RET, "SARN_DIAG_AddExtendedLogCodes: Error fetching current log mask");
        std::memset(current + kMaskDataHeader, 0, kLogMaskBytes);
    }

    unsigned char combined[kMaskDataHeader + kLogMaskBytes] = {};
    // Checked one code at a time. One code of another equipment, or beyond the last item, fails
    // the whole call before any set is sent, so the valid codes before it are not added either.
    for (std::uint16_t i = 0; i < iLogCodeListSize; ++i) {
        const std::uint16_t code = piLogCodeList[i];
        if ((code >> 12) != iEquipmentID || (code & 0x0FFFu) > lastItem) {
            m_log.LogMessage(LOG_RET, "SARN_DIAG_AddExtendedLogCodes() -- log code 0x%X is not one of equipment %d",
                code, iEquipmentID);
            return false;
        }
        m_log.LogMessage(LOG_RET, "SARN_DIAG_AddExtendedLogCodes() -- adding log code 0x%X", code);
        DIAG_MakeLogMask(code, iEquipmentID, combined + kMaskDataHeader);
    }
    bool result = true;
    // When every listed code is already logged, no request goes out and the result stays true.
    if (DIAG_CombineMasks(current + kMaskDataHeader, combined + kMaskDataHeader, maskBytes)) {
        storeU32(combined, iEquipmentID);
        storeU32(combined + 4, lastItem);
        result = DIAG_SetExtendedLogMask(kSetMask, combined, dataSize);
    }
    DIAG_SetPhoneLoggingState(true);
    return result;
}

bool Diag_FTM::DIAG_AddExtendedLogCode(std::uint8_t iEquipmentID, std::uint16_t iLogCode)
{
    return DIAG_AddExtendedLogCodes(iEquipmentID, &iLogCode, 1);
}

// Sends set mask with all mask bits zero over the equipment's whole range, which turns off every
// code of that equipment.
bool Diag_FTM::DIAG_ClearAllLogCodes(std::uint8_t iEquipmentID)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_ClearAllLogCodes( iEquipmentID = %d )", iEquipmentID);
    std::uint32_t lastItem = 0;
    if (!readLogRangeLastItem(iEquipmentID, "SARN_DIAG_ClearAllLogCodes", &lastItem)) {
        return false;
    }
    unsigned char data[kMaskDataHeader + kLogMaskBytes] = {};
    storeU32(data, iEquipmentID);
    storeU32(data + 4, lastItem);
    return DIAG_SetExtendedLogMask(kSetMask, data,
        static_cast<unsigned short>(kMaskDataHeader + maskBytesFor(lastItem)));
}

// Two-byte request: the event code, then 1 to switch reports on or 0 to switch them off.
bool Diag_FTM::DIAG_EventReportControl(bool bOperationSwitch)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_EventReportControl( bOperationSwitch = %d)", bOperationSwitch ? 1 : 0);
    m_packet.Clear();
    m_packet.Append8(kEventReportCode);
    m_packet.Append8(bOperationSwitch ? 1 : 0);
    return Send();
}

bool Diag_FTM::DIAG_SetMessageLevel(std::uint16_t iMessageLevel)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SetMessageLevel(iMessageLevel=%d)", iMessageLevel);
    m_packet.Clear();
    m_packet.Append8(kMessageLevelCode);
    m_packet.Append16(iMessageLevel);
    return Send();
}

// iSSID is written twice, followed by a zero 16-bit field and the 32-bit mask.
bool Diag_FTM::DIAG_SetMessageFilter(std::uint16_t iSSID, std::uint32_t iRT_MASK)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SetMessageFilter(iSSID=%d, iRT_MASK=%d)", iSSID, static_cast<int>(iRT_MASK));
    m_packet.Clear();
    m_packet.Append8(kMessageFilterCode);
    m_packet.Append8(kMessageFilterSetMask);
    m_packet.Append16(iSSID);
    m_packet.Append16(iSSID);
    m_packet.Append16(0);
    m_packet.Append32(iRT_MASK);
    return Send();
}

// Drops every queued packet without reading it and always returns true.
bool Diag_FTM::DIAG_ClearPhoneLogQueue()
{
    m_asyncQueue.clear();
    return true;
}

bool Diag_FTM::DIAG_GetPhoneLogQueueSize(std::uint32_t* piSize)
{
    return queueSize(m_asyncQueue, piSize);
}

// Gives true only when popIfFits answers Taken; an empty queue or any other outcome gives false.
bool Diag_FTM::DIAG_GetNextPhoneLog(unsigned short* piSize, unsigned char* piBuffer, std::uint32_t iBufferSize)
{
    if (piSize == nullptr || piBuffer == nullptr) {
        return false;
    }
    return m_asyncQueue.popIfFits(iBufferSize, piSize, piBuffer) == CSarnMessageQueue::PopResult::Taken;
}

// *piNumLogs is both the count wanted and the count found. The code is added first, which also
// switches phone logging on. The call returns true even when fewer logs arrive before the
// time-out.
bool Diag_FTM::DIAG_GetMultipleLogs(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint16_t* piNumLogs,
    std::uint32_t iTimeOut_ms, unsigned char (*paLogBuffers)[SARN_MAX_PACKET_SIZE], unsigned short* piLogSizes)
{
    if (piNumLogs == nullptr) {
        return false;
    }
    m_log.LogMessage(LOG_FN,
        "SARN_DIAG_GetMultipleLogs( iEquipmentID = %d, iLogCode = 0x%X, iNumLogs = %d, "
        "iTimeOut_ms = %d )",
        iEquipmentID, iLogCode, *piNumLogs, static_cast<int>(iTimeOut_ms));
    const std::uint16_t wanted = *piNumLogs;
    // With zero wanted, the buffers may be null: the code is still added and the loop never runs.
    if (wanted > 0 && (paLogBuffers == nullptr || piLogSizes == nullptr)) {
        return false;
    }
    if (!DIAG_AddExtendedLogCode(iEquipmentID, iLogCode)) {
        return false;
    }
    ScopedTimer timer(m_timers);
    // Woken by each queued packet instead of spinning on the queue.
    const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(iTimeOut_ms)};
    std::uint16_t found = 0;
    while (found < wanted) {
        unsigned short length = 0;
        // A packet of another code is popped into the same slot and overwritten by the next pop,
        // so it leaves the queue for good.
        while (found < wanted && m_asyncQueue.pop(&length, paLogBuffers[found])) {
            if (isLogOf(paLogBuffers[found], length, iLogCode)) {
                piLogSizes[found++] = length;
                m_log.LogMessage(LOG_RET, "SARN_DIAG_GetMultipleLogs() -- Found log code 0x%X", iLogCode);
            }
        }
        // Stops when every log is found, the deadline has passed, or waitForMessage returns false.
        if (found == wanted || deadline.expired() || !m_asyncQueue.waitForMessage(deadline.remaining())) {
            break;
        }
    }
    const std::uint32_t elapsed = timer.elapsed();
    if (elapsed > 0) {
        m_log.LogMessage(LOG_RET, "%s%d", "Wait for Multiple Logs took (ms):", static_cast<int>(elapsed));
    }
    *piNumLogs = found;
    return true;
}

// piBuffer is used as one slot of SARN_MAX_PACKET_SIZE bytes, so the caller's buffer must be that
// large. The call succeeds only when that one log arrives in time.
bool Diag_FTM::DIAG_GetSingleLog(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint32_t iTimeOut_ms,
    unsigned char* piBuffer, unsigned short* piSize)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GetSingleLog( iEquipmentID = %d, iLogCode = 0x%X, iTimeOut_ms = %d )",
        iEquipmentID, iLogCode, static_cast<int>(iTimeOut_ms));
    if (piBuffer == nullptr || piSize == nullptr) {
        return false;
    }
    std::uint16_t count = 1;
    auto* buffers = reinterpret_cast<unsigned char(*)[SARN_MAX_PACKET_SIZE]>(piBuffer);
    return DIAG_GetMultipleLogs(iEquipmentID, iLogCode, &count, iTimeOut_ms, buffers, piSize) && count == 1;
}

// Does not wait: it drains the queue until a packet parses as an extended message whose format
// equals the search string exactly. Every packet before the match is consumed, logs included. The
// call returns true whether or not a match is found; *pbFound tells which.
bool Diag_FTM::DIAG_FindDebugMessage(const char* sSearchString, bool* pbFound, std::uint32_t* piArg1,
    std::uint32_t* piArg2, std::uint32_t* piArg3)
{
    if (pbFound != nullptr) {
        *pbFound = false;
    }
    m_log.LogMessage(LOG_FN, "SARN_DIAG_FindDebugMessage(sSearchString=%s )",
        sSearchString != nullptr ? sSearchString : "");
    if (sSearchString == nullptr) {
        return false;
    }
    ResponseMessage message;
    while (m_asyncQueue.pop(&message)) {
        ExtendedMessage parsed;
        if (!CSarnEventListener::ParseExtendedMessage(message.aData, message.iLength, &parsed)
            || std::strcmp(parsed.sFormat, sSearchString) != 0) {
            continue;
        }
        if (pbFound != nullptr) {
            *pbFound = true;
        }
        // Each argument pointer is optional; a null one is skipped.
        std::uint32_t* const arguments[3] = {piArg1, piArg2, piArg3};
        for (int i = 0; i < 3; ++i) {
            if (arguments[i] != nullptr) {
                *arguments[i] = parsed.iArgs[i];
            }
        }
        m_log.LogMessage(LOG_RET, "SARN_DIAG_FindDebugMessage() found match with arguments: %d, %d, %d",
            static_cast<int>(parsed.iArgs[0]), static_cast<int>(parsed.iArgs[1]), static_cast<int>(parsed.iArgs[2]));
        break;
    }
    return true;
}

// False for a null output without parsing; otherwise the listener's parser decides.
bool Diag_FTM::DIAG_ParseExtendedMessage(const unsigned char* piPacket, unsigned short iPacketSize,
    ExtendedMessage* pMessage)
{
    return pMessage != nullptr && CSarnEventListener::ParseExtendedMessage(piPacket, iPacketSize, pMessage);
}
