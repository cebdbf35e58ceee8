// Subsystem requests of the command object that are not factory-test
// families: the GSM status and call requests, the two requests answered by
// delayed responses (the in-phone NV backup and the GPS test-mode
// parameters) with the exchange that waits for them, and the download
// protocol's hello and ping.
#include <cstring>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/core/delayed_header.h"
#include "platform/tick.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/streaming.h"

namespace {

// Subsystem ids and commands.
constexpr std::uint8_t kGsmSubsystem = 8;
constexpr std::uint16_t kGsmStatus = 1;
constexpr std::uint16_t kGsmCallOrigination = 3;
constexpr std::uint16_t kGsmCallEnd = 4;
constexpr std::uint8_t kNvBackupSubsystem = 55;
constexpr std::uint16_t kNvBackupCommand = 0;
constexpr std::uint8_t kGpsSubsystem = 13;
constexpr std::uint16_t kGpsTestModeParameters = 18;

// GSM status fields after the reply's header.
constexpr std::size_t kImeiLength = 5;
constexpr std::size_t kImsiLength = 9;
constexpr std::size_t kLaiLength = 9;
constexpr std::size_t kDialledDigitsLength = 32;

using vemo::client::DelayedHeader;
using vemo::client::readDelayedHeader;

// The download protocol: the host's hello and the one-byte request after it.
constexpr std::uint8_t kHello = vemo::protocol::streaming::kHello;
constexpr std::uint8_t kHelloReply = vemo::protocol::streaming::kHelloReply;
constexpr std::uint8_t kAfterHello = 6;
constexpr char kHelloText[] = "DREL Fast download protocol host";
static_assert(sizeof kHelloText - 1 == 32);

} // namespace

bool Diag_FTM::DIAG_GSM_STATUS_F(std::uint8_t* piIMEI, std::uint8_t* piIMSI, std::uint8_t* piLAI,
    std::uint16_t* piCellID, std::uint8_t* piCM_CallState, std::uint8_t* piCM_OperationalMode,
    std::uint8_t* piCM_SystemMode)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GSM_GSM_STATUS_F( )");
    if (piIMEI == nullptr || piIMSI == nullptr || piLAI == nullptr || piCellID == nullptr || piCM_CallState == nullptr
        || piCM_OperationalMode == nullptr || piCM_SystemMode == nullptr) {
        return false;
    }
    FormatSubsystemDiagHeader(kGsmSubsystem, kGsmStatus);
    if (!Send()) {
        return false;
    }
    // Read from the reply's end, last field first; nothing is handed out
    // unless every field was there.
    std::uint8_t imei[kImeiLength];
    std::uint8_t imsi[kImsiLength];
    std::uint8_t lai[kLaiLength];
    std::uint16_t cellId = 0;
    std::uint8_t callState = 0;
    std::uint8_t operationalMode = 0;
    std::uint8_t systemMode = 0;
    if (!m_packet.Read8(systemMode) || !m_packet.Read8(operationalMode) || !m_packet.Read8(callState)
        || !m_packet.Read16(cellId) || !m_packet.ReadBytes(lai, sizeof lai) || !m_packet.ReadBytes(imsi, sizeof imsi)
        || !m_packet.ReadBytes(imei, sizeof imei)) {
        m_log.LogMessage(LOG_RET, "SARN_DIAG_GSM_STATUS_F() -- response packet size is not valid");
        return false;
    }
    std::memcpy(piIMEI, imei, sizeof imei);
    std::memcpy(piIMSI, imsi, sizeof imsi);
    std::memcpy(piLAI, lai, sizeof lai);
    *piCellID = cellId;
    *piCM_CallState = callState;
    *piCM_OperationalMode = operationalMode;
    *piCM_SystemMode = systemMode;
    m_log.LogMessage(LOG_RET,
        "SARN_DIAG_GSM_STATUS_F(iIMEI[0] = 0x%X, iIMSI[0] = 0x%X, iLAI[0] = 0x%X,  iCellID = 0x%X, "
        "iCM_CallState = 0x%X, iCM_OperationalMode = 0x%X, iCM_SystemMode = 0x%X)",
        imei[0], imsi[0], lai[0], cellId, callState, operationalMode, systemMode);
    return true;
}

bool Diag_FTM::DIAG_GSM_CALL_ORIG_F(std::uint8_t iNumDigits, const std::uint8_t* piDigits)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GSM_CALL_ORIG_F( iNumDigits = %d )", iNumDigits);
    if (piDigits == nullptr) {
        return false;
    }
    FormatSubsystemDiagHeader(kGsmSubsystem, kGsmCallOrigination);
    m_packet.Append8(iNumDigits);
    m_packet.AppendBytes(piDigits, kDialledDigitsLength);
    return Send();
}

bool Diag_FTM::DIAG_GSM_CALL_END_F()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GSM_CALL_END_F( )");
    FormatSubsystemDiagHeader(kGsmSubsystem, kGsmCallEnd);
    return Send();
}

bool Diag_FTM::DIAG_NV_CNV_DIAG_BACKUP_F()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_CNV_DIAG_BACKUP_F()");
    FormatSubsystemDiagHeader(vemo::protocol::kDiagDelayedResponse, kNvBackupSubsystem, kNvBackupCommand);
    return SendDiag2WithMultipleResponse(1, m_aTimeOuts[5]);
}

bool Diag_FTM::GPS_SET_TEST_MODE_PARAMS(std::uint8_t iParam1, std::uint8_t iParam2, std::uint8_t iParam3,
    std::uint8_t iParam4, std::uint8_t iParam5, std::uint32_t iValue1, std::uint32_t iValue2, std::uint32_t iValue3,
    std::uint32_t iValue4)
{
    m_log.LogMessage(LOG_FN, "SARN_GPS_SET_TEST_MODE_PARAMS()");
    FormatSubsystemDiagHeader(vemo::protocol::DIAG_SUBSYS_CMD_F, kGpsSubsystem, kGpsTestModeParameters);
    for (const std::uint8_t parameter : {iParam1, iParam2, iParam3, iParam4, iParam5}) {
        m_packet.Append8(parameter);
    }
    // The phone's record has five 32-bit fields; the fourth value fills the
    // last two, as it always has.
    for (const std::uint32_t value : {iValue1, iValue2, iValue3, iValue4, iValue4}) {
        m_packet.Append32(value);
    }
    return SendDiag2WithMultipleResponse(1, m_aTimeOuts[5]);
}

bool Diag_FTM::SendDiag2WithMultipleResponse(int iCount, unsigned long /*iTimeout*/)
{
    m_log.LogMessage(LOG_FN, "SARN_SendDiag2WithMultipleResponse()");
    m_delayedQueue.clear();
    if (!Send()) {
        return false;
    }
    // The immediate reply announces the delayed responses: a response id,
    // no response yet, status 0.
    DelayedHeader immediate{};
    if (!readDelayedHeader(m_packet.Reply(), m_packet.ReplyLength(), immediate) || immediate.responseId == 0
        || immediate.responseCount != 0 || immediate.status != 0) {
        return false;
    }
    m_log.LogMessage(LOG_RET, "SARN_SendDiag2WithMultipleResponse()--send successful");

    ResponseMessage message;
    int received = 0;
    while (received < iCount) {
        // Each response has its own wait; messages with another status are
        // dropped and the wait goes on within the same deadline.
        const vemo::platform::Deadline deadline(vemo::platform::fromDword(m_aTimeOuts[5]));
        bool matched = false;
        while (!matched && m_syncQueue.waitForMessage(deadline.remaining())) {
            if (!m_syncQueue.pop(&message)) {
                continue;
            }
            m_log.LogMessage(LOG_RET, "SARN_SendDiag2WithMultipleResponse()-delayed response detected");
            m_log.LogMessage(LOG_RET, "SARN_SendDiag2WithMultipleResponse()--delayed response check match");
            DelayedHeader header{};
            if (!readDelayedHeader(message.aData, message.iLength, header)) {
                continue; // too short to be a delayed response
            }
            m_log.LogMessage(LOG_RET, "SARN_SendDiag2WithMultipleResponse()-- Status: %d, RespID: %d, Count: %d ",
                static_cast<int>(header.status), header.responseId, header.responseCount);
            if (header.status == 0) {
                m_delayedQueue.push(message);
                matched = true;
            }
        }
        if (!matched) {
            m_log.LogMessage(LOG_RET, "SARN_SendDiag2WithMultipleResponse()--exit after %d response messages received",
                received);
            return false;
        }
        ++received;
    }
    return true;
}

bool Diag_FTM::DOWNLOAD_Hello(std::uint8_t iVersionNumber, std::uint8_t iCompatibleVersion, std::uint8_t iFeatureBits,
    std::uint8_t* piReplyData)
{
    m_log.LogMessage(LOG_FN, "SARN_DOWNLOAD_Hello( iVersionNumber = %d, iCompatibleVersion = %d, iFeatureBits = %d )",
        iVersionNumber, iCompatibleVersion, iFeatureBits);
    m_packet.Clear();
    m_packet.Append8(kHello);
    m_packet.AppendBytes(kHelloText, sizeof kHelloText - 1);
    m_packet.Append8(iVersionNumber);
    m_packet.Append8(iCompatibleVersion);
    m_packet.Append8(iFeatureBits);
    const bool greeted = SendWithDifferentResponseCmd(kHelloReply);
    std::vector<std::uint8_t> helloReply;
    if (greeted && piReplyData != nullptr) {
        helloReply.assign(m_packet.Reply(), m_packet.Reply() + m_packet.ReplyLength());
    }

    // The one-byte request after the hello; its outcome is not the hello's.
    m_packet.Clear();
    m_packet.Append8(kAfterHello);
    const bool answered = Send();

    if (greeted && piReplyData != nullptr) {
        // Its reply when it had one, else the hello's (a boot loader does
        // not answer it in kind), never the packet's fill bytes.
        if (answered) {
            std::memcpy(piReplyData, m_packet.Reply(), m_packet.ReplyLength());
        } else {
            std::memcpy(piReplyData, helloReply.data(), helloReply.size());
        }
    }
    return greeted;
}

bool Diag_FTM::DOWNLOAD_Ping()
{
    return DOWNLOAD_Hello(3, 2, 1, nullptr);
}
