// The SIM (GSDI) requests of the command object and the display capture.
// A SIM request is a delayed-response request of the GSDI subsystem (128,
// 33, 72): the phone answers at once with a header that announces a
// delayed response, and the SIM's result follows as one delayed response
// (count 1), which the second packet buffer keeps: its GSDI status at byte
// 20 and, for the reads, the data length at 24 and the data from 28. The
// on-chip activation is a plain exchange.
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "client/core/delayed_header.h"
#include "platform/tick.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace {

using vemo::client::DelayedHeader;
using vemo::client::readDelayedHeader;

constexpr std::uint32_t kGsdiRequest = 1; // the first 32-bit field of every GSDI request
enum GsdiCommand : std::uint32_t {
    kSecureDeviceInfo = 86,
    kSimSecureStore = 87,
    kRootKeyWrite = 88,
    kRootKeyRead = 89,
    kSimSecureRead = 90,
    kActivateOnChipSim = 97,
};
// The request's GSDI header: 128, 33, 72 (u16), 1 (u32), the command (u32),
// slot, id length, the 16-byte id; a store's data length follows.
constexpr std::size_t kGsdiHeaderLength = 30;
constexpr std::size_t kGsdiDataLengthField = 4;
// The delayed response: the GSDI status, the data length and the data.
constexpr std::size_t kGsdiStatusAt = 20;
constexpr std::size_t kGsdiDataLengthAt = 24;
constexpr std::size_t kGsdiDataAt = 28;
// The on-chip activation's plain reply.
constexpr std::size_t kCommandStatusAt = 4;
constexpr std::size_t kActivationReplyLength = 24;

// The display capture: 128, 16, 2 (u16), display id, row, column, height,
// width (u16 each), the file name with its terminator.
constexpr std::uint8_t kDisplaySubsystem = 16;
constexpr std::uint16_t kDisplayCapture = 2;
constexpr std::size_t kCaptureHeaderLength = 4 + 1 + 4 * 2;

} // namespace

bool Diag_FTM::GSDI_SendAndWait(std::uint32_t* piCommandStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDI_SendAndWait() - enter");
    if (!Send()) {
        return false;
    }
    m_log.LogMessage(LOG_RET, "SARN_GSDI_SendAndWait()--send successful");
    DelayedHeader immediate{};
    if (!readDelayedHeader(m_packet.Reply(), m_packet.ReplyLength(), immediate)) {
        return false;
    }
    *piCommandStatus = immediate.status;
    if (immediate.responseId == 0 || immediate.responseCount != 0) {
        return false;
    }

    // One deadline for the whole wait; other messages are dropped. The
    // response id is not compared with the immediate reply's.
    const vemo::platform::Deadline deadline(vemo::platform::fromDword(m_aTimeOuts[4]));
    ResponseMessage message;
    while (m_syncQueue.waitForMessage(deadline.remaining())) {
        if (!m_syncQueue.pop(&message)) {
            continue;
        }
        m_log.LogMessage(LOG_RET, "SARN_GSDI_SendAndWait()-delayed response detected");
        DelayedHeader header{};
        if (!readDelayedHeader(message.aData, message.iLength, header) || header.responseId == 0
            || header.responseCount != 1) {
            continue;
        }
        m_log.LogMessage(LOG_RET, "SARN_GSDI_SendAndWait()--delayed response match");
        // The response without the frame's CRC, so that its length bounds
        // the data on both roads.
        const std::uint16_t length = phoneLength(message);
        m_delayedPacket.Clear();
        std::memcpy(m_delayedPacket.Reply(), message.aData, length);
        *m_delayedPacket.ReplyLengthSlot() = length;
        m_delayedPacket.ReplyArrived();
        return true;
    }
    return false;
}

bool Diag_FTM::gsdiStatus(std::uint32_t* piGsdiStatus) const
{
    if (m_delayedPacket.ReplyLength() < kGsdiStatusAt + 4) {
        return false;
    }
    *piGsdiStatus = vemo::protocol::loadU32(m_delayedPacket.Reply() + kGsdiStatusAt);
    return true;
}

bool Diag_FTM::formatGsdiRequest(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, const std::uint32_t* piCommandStatus, const std::uint32_t* piGsdiStatus)
{
    if (piCommandStatus == nullptr || piGsdiStatus == nullptr) {
        return false;
    }
    FormatGSDI_DiagHeader(kGsdiRequest, iCommand, iSlotId, iSimAppIdLen, piSimAppId);
    return true;
}

bool Diag_FTM::gsdiRead(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t* piLength, std::uint8_t* piData, std::size_t iCapacity,
    std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    if (piLength == nullptr || piData == nullptr
        || !formatGsdiRequest(iCommand, iSlotId, iSimAppIdLen, piSimAppId, piCommandStatus, piGsdiStatus)) {
        return false;
    }
    if (!GSDI_SendAndWait(piCommandStatus) || !gsdiStatus(piGsdiStatus) || *piGsdiStatus != 0) {
        return false;
    }
    const std::size_t replyLength = m_delayedPacket.ReplyLength();
    if (replyLength < kGsdiDataAt) {
        return false;
    }
    // The phone's length, bounded by the response and by the caller's room.
    const std::uint32_t length = vemo::protocol::loadU32(m_delayedPacket.Reply() + kGsdiDataLengthAt);
    if (length > replyLength - kGsdiDataAt || length > iCapacity) {
        return false;
    }
    std::memcpy(piData, m_delayedPacket.Reply() + kGsdiDataAt, length);
    *piLength = length;
    return true;
}

bool Diag_FTM::gsdiStore(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t iLength, const std::uint8_t* piData, std::uint32_t* piCommandStatus,
    std::uint32_t* piGsdiStatus)
{
    // A length the request cannot carry would go out without its data (the
    // packet takes n bytes while its length is below 4096 - n).
    if ((iLength != 0 && piData == nullptr)
        || iLength >= CommandPacket::kCapacity - kGsdiHeaderLength - kGsdiDataLengthField
        || !formatGsdiRequest(iCommand, iSlotId, iSimAppIdLen, piSimAppId, piCommandStatus, piGsdiStatus)) {
        return false;
    }
    m_packet.Append32(iLength);
    if (iLength != 0) {
        m_packet.AppendBytes(piData, iLength);
    }
    const bool exchanged = GSDI_SendAndWait(piCommandStatus);
    // The secret stays in no buffer of the library after its request.
    std::memset(m_packet.Request() + kGsdiHeaderLength + kGsdiDataLengthField, CommandPacket::kRequestFill, iLength);
    return exchanged && gsdiStatus(piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_ROOT_KEY_WRITE_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t iRootKeyLen, const std::uint8_t* piRootKey,
    std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD( iRootKeyLen = %d)", static_cast<int>(iRootKeyLen));
    return gsdiStore(kRootKeyWrite, iSlotId, iSimAppIdLen, piSimAppId, iRootKeyLen, piRootKey, piCommandStatus,
        piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_SIM_SECURE_STORE_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t iSimSecureDataLen, const std::uint8_t* piSimSecureData,
    std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_SIM_SECURE_STORE_CMD( iSIM_SecureDataLen = %d )",
        static_cast<int>(iSimSecureDataLen));
    return gsdiStore(kSimSecureStore, iSlotId, iSimAppIdLen, piSimAppId, iSimSecureDataLen, piSimSecureData,
        piCommandStatus, piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_ROOT_KEY_READ_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t* piRootKeyLen, std::uint8_t* piRootKey, std::size_t iRootKeyCapacity,
    std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_ROOT_KEY_READ_CMD()");
    return gsdiRead(kRootKeyRead, iSlotId, iSimAppIdLen, piSimAppId, piRootKeyLen, piRootKey, iRootKeyCapacity,
        piCommandStatus, piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_SIM_SECURE_READ_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t* piSimSecureDataLen, std::uint8_t* piSimSecureData,
    std::size_t iSimSecureDataCapacity, std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_SIM_SECURE_READ_CMD()");
    return gsdiRead(kSimSecureRead, iSlotId, iSimAppIdLen, piSimAppId, piSimSecureDataLen, piSimSecureData,
        iSimSecureDataCapacity, piCommandStatus, piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_SECURE_DEVICE_INFO_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD()");
    return formatGsdiRequest(kSecureDeviceInfo, iSlotId, iSimAppIdLen, piSimAppId, piCommandStatus, piGsdiStatus)
        && GSDI_SendAndWait(piCommandStatus) && gsdiStatus(piGsdiStatus);
}

bool Diag_FTM::GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
    const std::uint8_t* piSimAppId, std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD()");
    if (!formatGsdiRequest(kActivateOnChipSim, iSlotId, iSimAppIdLen, piSimAppId, piCommandStatus, piGsdiStatus)
        || !Send() || m_packet.ReplyLength() < kActivationReplyLength) {
        return false;
    }
    *piCommandStatus = vemo::protocol::loadU32(m_packet.Reply() + kCommandStatusAt);
    *piGsdiStatus = vemo::protocol::loadU32(m_packet.Reply() + kGsdiStatusAt);
    return true;
}

bool Diag_FTM::HS_DISPLAY_CAPTURE_DELAYED_CMD(std::uint8_t iDisplayID, std::uint16_t iStartingRow,
    std::uint16_t iStartingCol, std::uint16_t iHeight, std::uint16_t iWidth, const char* sFileName)
{
    // The first line is the one callers have always seen; the request is
    // sent all the same.
    m_log.LogMessage(LOG_FN, "SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD( ) -- NOT IMPLEMENTED!!!");
    m_log.LogMessage(LOG_FN,
        "SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD( iDisplayID = %d, iStartingRow = %d, iStartingCol = %d, iHeight = %d, "
        "iWidth = %d, sFileName = %s)",
        iDisplayID, iStartingRow, iStartingCol, iHeight, iWidth, sFileName != nullptr ? sFileName : "(null)");
    if (sFileName == nullptr) {
        return false;
    }
    // A name the request cannot carry whole would lose its terminator.
    const std::size_t nameSize = std::strlen(sFileName) + 1;
    if (nameSize > CommandPacket::kCapacity - kCaptureHeaderLength - 1) {
        return false;
    }
    FormatSubsystemDiagHeader(vemo::protocol::kDiagDelayedResponse, kDisplaySubsystem, kDisplayCapture);
    m_packet.Append8(iDisplayID);
    m_packet.Append16(iStartingRow);
    m_packet.Append16(iStartingCol);
    m_packet.Append16(iHeight);
    m_packet.Append16(iWidth);
    m_packet.AppendBytes(sFileName, nameSize);
    return SendDiag2WithMultipleResponse(1, m_aTimeOuts[5]);
}
