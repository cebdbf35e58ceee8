// The Bluetooth requests written as algorithms: the ready-made HCI command
// packets (packet type 1, the opcode little-endian, the parameter length,
// the parameters) and the user command whose controller event comes back
// as FTM log 1.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/core/Diag_FTM.h"

namespace {

constexpr std::uint16_t kEventLog = 1;
constexpr std::uint32_t kVersionTimeOut_ms = 1000;

const char* passFail(bool passed)
{
    return passed ? "PASS" : "FAIL";
}

} // namespace

bool Diag_FTM::FTM_BT_Enable_Bluetooth()
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_BT_Enable_Bluetooth( )");
    // Device-under-test mode; scan enable (inquiry and page scan); event
    // filter: connection setup, all devices, automatic accept.
    static constexpr std::uint8_t kDeviceUnderTest[] = {0x01, 0x03, 0x18, 0x00};
    static constexpr std::uint8_t kScanEnable[] = {0x01, 0x1A, 0x0C, 0x01, 0x03};
    static constexpr std::uint8_t kEventFilter[] = {0x01, 0x05, 0x0C, 0x03, 0x02, 0x00, 0x02};
    return FTM_BT_HCI_USER_CMD(kDeviceUnderTest, sizeof kDeviceUnderTest)
        && FTM_BT_HCI_USER_CMD(kScanEnable, sizeof kScanEnable)
        && FTM_BT_HCI_USER_CMD(kEventFilter, sizeof kEventFilter);
}

bool Diag_FTM::FTM_BT_SetCW(std::uint8_t iChannel)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_BT_SetCW( iChannel )");
    const std::uint8_t packet[] = {0x01, 0x1E, 0xFC, 0x01, iChannel};
    return FTM_BT_HCI_USER_CMD(packet, sizeof packet);
}

bool Diag_FTM::FTM_BT_SetAddr(const std::uint8_t* piAddr)
{
    if (piAddr == nullptr) {
        return false;
    }
    m_log.LogMessage(LOG_FN, "SARN_FTM_BT_SetAddr( iAddr[6] = {%d, %d, %d, %d, %d, %d })", piAddr[0], piAddr[1],
        piAddr[2], piAddr[3], piAddr[4], piAddr[5]);
    std::uint8_t packet[10] = {0x01, 0x0B, 0xFC, 0x06};
    std::memcpy(packet + 4, piAddr, 6);
    return FTM_BT_HCI_USER_CMD(packet, sizeof packet);
}

bool Diag_FTM::FTM_BT_HCI_USER_CMD_WithEventResponse(const std::uint8_t* piPacket, std::uint8_t iLength,
    std::uint8_t* piEvent, std::uint16_t* piEventSize, std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_BT_HCI_USER_CMD_WithEventResponse()");
    m_log.LogMessage(LOG_FN, " Diag_FTM::FTM_BT_HCI_USER_CMD_WithEventResponse() ");
    if (piPacket == nullptr || piEvent == nullptr || piEventSize == nullptr) {
        return false;
    }
    *piEventSize = 0;
    const bool frontends = m_build == SarnBuild::Frontends;
    if (!(frontends ? startFrontendsFtmLog(kEventLog, kFrontendsFtmLogPeriod) : FTM_LOG_StartFTM_Log(kEventLog))) {
        return false;
    }
    const bool cleared = DIAG_ClearPhoneLogQueue();
    m_log.LogMessage(LOG_FN, "    DIAG_ClearPhoneLogQueue = %s", passFail(cleared));
    if (!cleared) {
        return false;
    }
    const bool sent = FTM_BT_HCI_USER_CMD(piPacket, iLength);
    m_log.LogMessage(LOG_FN, "    FTM_BT_HCI_USER_CMD = %s", passFail(sent));
    if (!sent) {
        return false;
    }
    FTM2LogMessage record{};
    std::uint16_t size = 0;
    const bool found = frontends ? takeFtmLog(kEventLog, &record, &size, iTimeOut_ms, false)
                                 : FTM_LOG_WaitForNextLog(kEventLog, &record, &size, iTimeOut_ms);
    if (found) {
        // The event after the record's 2-byte log id, bounded by the record
        // and by the largest event packet (size counts the id too).
        const std::size_t event = std::min<std::size_t>(size < 2 ? 0 : size - 2U, kMaxBtEventSize);
        std::memcpy(piEvent, record.data, event);
        *piEventSize = static_cast<std::uint16_t>(size < 2 ? size : event + 2);
    }
    // The front ends' build only marks phone logging off.
    if (frontends) {
        DIAG_SetPhoneLoggingState(false);
    } else {
        FTM_LOG_StopFTM_Log(kEventLog);
    }
    return found;
}

bool Diag_FTM::BT_GetModuleVersion(Bluetooth_LocalVersion_struct* pVersion)
{
    m_log.LogMessage(LOG_FN, "SARN_BT_GetModuleVersion( )");
    if (pVersion == nullptr) {
        return false;
    }
    static constexpr std::uint8_t kReadLocalVersion[] = {0x01, 0x01, 0x10, 0x00};
    std::uint8_t event[kMaxBtEventSize];
    std::uint16_t size = 0;
    const bool found = FTM_BT_HCI_USER_CMD_WithEventResponse(kReadLocalVersion, sizeof kReadLocalVersion, event, &size,
        kVersionTimeOut_ms);
    m_log.LogMessage(LOG_FN, "    FTM_BT_HCI_USER_CMD_WithEventResponse = %s", passFail(found));
    // The record is the event's first 15 bytes (size counts the log id).
    if (size < sizeof(Bluetooth_LocalVersion_struct) + 2) {
        m_log.LogMessage(LOG_RET, "    Size of bluetooth log was incorrect: %d", size);
        return false;
    }
    std::memcpy(pVersion, event, sizeof(Bluetooth_LocalVersion_struct));
    return found;
}
